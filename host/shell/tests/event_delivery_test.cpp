// Events and replies on their way into the page: one queue, one pending drain, batches of at
// most Outbox::kBatchBytes bytes of payloads per evaluation, order kept, replies after the events
// before them, one delivery per DeliveryPace interval at most.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording_shell.h"
#include "shell/delivery_pace.h"
#include "shell/outbox.h"
#include "shell/page_events.h"

namespace shell {
namespace {

using testing::RecordingShell;

// Checks the way from a push to a script in the page at three levels: the bare Outbox, a
// RecordingShell whose emitter and posted messages feed one queue, and delivery_script alone. In
// the shell tests sent is read after run_drain(), so a test emits or posts first, drains, and then
// compares the recorded scripts and replies in order. Pages become listeners through posted
// commands, which is why the two operations are granted here.
constexpr std::array<std::string_view, 2> kGrants = {"shell:event.listen", "shell:event.unlisten"};

// The [name, payload] pairs one delivery script hands to the page.
Json delivered(const std::string& script) {
  // Cuts off the call around the argument, the prefix in front and the two characters ");" at the
  // end, and parses what is left. The EXPECT checks do not end the function, so a script of
  // another shape is still cut and parsed.
  const std::string prefix = "window." + std::string(kDeliverFunction) + "(";
  EXPECT_TRUE(script.starts_with(prefix)) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  return Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
}

TEST(Outbox, AsksForOneDrainUntilItIsEmptyAgain) {
  Outbox outbox;
  EXPECT_TRUE(outbox.push_event("e", "1"));
  EXPECT_FALSE(outbox.push_event("e", "2"));
  EXPECT_FALSE(outbox.push_reply(9, "{}"));

  // Each item counts its name and payload: two of these make 4 bytes.
  Outbox::Batch first = outbox.take(5);
  ASSERT_EQ(first.items.size(), 2u);
  EXPECT_EQ(first.items[0].event.payload_json, "1");
  EXPECT_EQ(first.items[1].event.payload_json, "2");
  EXPECT_TRUE(first.more);
  EXPECT_FALSE(outbox.push_event("e", "3"));  // the drain is still pending

  Outbox::Batch rest = outbox.take(10);
  ASSERT_EQ(rest.items.size(), 2u);
  EXPECT_EQ(rest.items[0].kind, Outgoing::Kind::reply);
  EXPECT_EQ(rest.items[1].event.payload_json, "3");
  EXPECT_FALSE(rest.more);
  EXPECT_TRUE(outbox.push_event("e", "4"));  // empty again: a new drain is needed
}

// An item longer than the limit still goes, alone; the next batch starts after it.
TEST(Outbox, TakesAnItemLongerThanTheLimitAlone) {
  Outbox outbox;
  outbox.push_event("e", std::string(100, 'x'));
  outbox.push_event("e", "2");
  Outbox::Batch first = outbox.take(10);
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_EQ(first.items[0].event.payload_json.size(), 100u);
  EXPECT_TRUE(first.more);
  Outbox::Batch rest = outbox.take(10);
  ASSERT_EQ(rest.items.size(), 1u);
  EXPECT_EQ(rest.items[0].event.payload_json, "2");
}

// Producers on several threads, one consumer that drains only when a push asked it to: every
// event arrives exactly once and each producer's events keep their order.
TEST(Outbox, NoEventIsLostOrReorderedAcrossThreads) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 20000;
  Outbox outbox;
  std::mutex mutex;
  std::condition_variable wake;
  int drains_requested = 0;
  std::atomic<int> producers_left{kProducers};

  std::vector<std::vector<int>> seen(kProducers);
  std::thread consumer([&] {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return drains_requested > 0 || producers_left == 0; });
        if (drains_requested == 0 && producers_left == 0) break;
        --drains_requested;
      }
      for (bool more = true; more;) {
        Outbox::Batch batch = outbox.take(4096);
        std::size_t bytes = 0;
        for (const Outgoing& item : batch.items) bytes += Outbox::size_of(item);
        EXPECT_LE(bytes, 4096u);
        for (const Outgoing& item : batch.items) {
          const Json payload = Json::parse(item.event.payload_json);
          seen[payload[0].get<int>()].push_back(payload[1].get<int>());
        }
        more = batch.more;
      }
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        if (outbox.push_event("e", Json::array({p, i}).dump())) {
          std::lock_guard lock(mutex);
          ++drains_requested;
          wake.notify_one();
        }
      }
      std::lock_guard lock(mutex);
      --producers_left;
      wake.notify_one();
    });
  }
  for (std::thread& producer : producers) producer.join();
  consumer.join();

  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kPerProducer)) << "producer " << p;
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
  EXPECT_TRUE(outbox.push_event("e", "[0,0]"));  // nothing was left pending
}

class EventDelivery : public ::testing::Test {
 protected:
  // Drains and clears the listen reply so that sent holds just what the test itself causes. The
  // drain still counts in drains_scheduled.
  void listen(RecordingShell::PageId page, const std::string& event, int id) {
    shell_.post(page, Json{{"token", shell_.bridge_token()},
                           {"cmd", "shell:event.listen"},
                           {"args", {{"event", event}, {"handler", id}}}}
                          .dump());
    shell_.run_drain();
    shell_.sent.clear();
  }

  RecordingShell shell_{testing::test_config(kGrants)};
};

// Events of uneven length, three megabytes in all: each delivery is as full as the byte limit
// lets it be (the next event would not have fitted), and the order is kept across them.
TEST_F(EventDelivery, BatchesKeepOrderAndAreSplitAtTheByteLimit) {
  listen(1, "stream-pieces", 1);
  constexpr int kEvents = 3000;
  std::vector<std::string> payloads;
  for (int i = 0; i < kEvents; ++i) {
    payloads.push_back(Json{{"n", i}, {"text", std::string(200 + (i * 37) % 1600, 'x')}}.dump());
  }
  Emitter emit = shell_.emitter();
  for (const std::string& payload : payloads) emit("stream-pieces", payload);
  EXPECT_EQ(shell_.drains_scheduled, 2);  // one for the listen reply, one for all the events
  shell_.run_drain();

  const auto size = [](const std::string& payload) {
    return std::string_view("stream-pieces").size() + payload.size();
  };
  std::vector<int> order;
  for (const RecordingShell::Sent& sent : shell_.sent) {
    ASSERT_FALSE(sent.is_reply);
    const Json batch = delivered(sent.eval.script);
    std::size_t bytes = 0;
    for (const Json& pair : batch) {
      EXPECT_EQ(pair[0], "stream-pieces");
      order.push_back(pair[1]["n"].get<int>());
      bytes += size(payloads[order.back()]);
    }
    EXPECT_LE(bytes, Outbox::kBatchBytes);
    if (order.size() < payloads.size()) {
      EXPECT_GT(bytes + size(payloads[order.size()]), Outbox::kBatchBytes);
    }
  }
  EXPECT_GE(shell_.sent.size(), 3u);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(EventDelivery, AReplyFollowsTheEventsEmittedBeforeIt) {
  listen(1, "stream-chunk", 1);
  Emitter emit = shell_.emitter();
  emit("stream-chunk", R"({"n":1})");
  emit("stream-chunk", R"({"n":2})");
  // The command's answer comes after its stream's last event, as the host sends it.
  shell_.post(1, Json{{"token", shell_.bridge_token()},
                      {"cmd", "shell:event.unlisten"},
                      {"args", {{"event", "other"}, {"eventId", 5}}}}
                     .dump());
  emit("stream-chunk", R"({"n":3})");
  shell_.run_drain();

  // One delivery for every event of the drain, then the reply: it still follows the events
  // emitted before it, and an event after it costs no script call of its own.
  ASSERT_EQ(shell_.sent.size(), 2u);
  EXPECT_EQ(delivered(shell_.sent[0].eval.script),
            Json::parse(
                R"([["stream-chunk",{"n":1}],["stream-chunk",{"n":2}],["stream-chunk",{"n":3}]])"));
  EXPECT_TRUE(shell_.sent[1].is_reply);
  EXPECT_EQ(Json::parse(shell_.sent[1].reply.json), Json::parse(R"({"ok":true,"value":null})"));
}

TEST_F(EventDelivery, OnlyPagesThatListenGetAnEvent) {
  listen(1, "stream-chunk", 1);
  listen(2, "other", 1);
  Emitter emit = shell_.emitter();
  emit("stream-chunk", "1");
  emit("nobody-listens", "2");
  shell_.run_drain();
  // An event without listeners yields no script at all, and page 2 gets nothing because it listens
  // to another name.
  ASSERT_EQ(shell_.sent.size(), 1u);
  EXPECT_EQ(shell_.sent[0].eval.page, 1u);
  EXPECT_EQ(delivered(shell_.sent[0].eval.script), Json::parse(R"([["stream-chunk",1]])"));
}

TEST_F(EventDelivery, ANewDocumentStartsWithoutListeners) {
  listen(1, "stream-chunk", 1);
  // The change drops the page's registration, so the event emitted afterwards has no one to go to.
  shell_.document_changed(1);
  shell_.emitter()("stream-chunk", "1");
  shell_.run_drain();
  EXPECT_TRUE(shell_.sent.empty());
}

TEST(DeliveryScript, QuotesEventNamesAndKeepsPayloadsAsTheyAre) {
  ListenerRegistry listeners;
  listeners.add("a\"b</script>", 1);
  const std::vector<OutgoingEvent> events = {{"a\"b</script>", R"({"t":"\u2028"})"}};
  const std::string script = delivery_script(events, listeners);
  EXPECT_EQ(script,
            "window." + std::string(kDeliverFunction) + R"(([["a\"b</script>",{"t":"\u2028"}]]);)");
  EXPECT_EQ(delivery_script(events, ListenerRegistry{}), "");
}

// A stream's fragments become one record per delivery: chunks in order, data lines summed, the
// latest head time, and the end after the pieces; streams interleaved keep their own order.
TEST(DeliveryBatch, PacksEachStreamsFragmentsIntoOneRecordWithTheEndAfterItsPieces) {
  ListenerRegistry listeners;
  listeners.add(kPackedStreamEvent, 1);
  const std::string name(kPackedStreamEvent);
  const std::vector<OutgoingEvent> events = {
      {name, R"(["r1","a",null,10.000,1])"},
      {name, R"(["r1","b",null,11.000,2,"a乙一"])"},
      {name, R"(["r1","a",3.500,12.000,1,"a甲一","r想"])"},
      {name, R"(["r1","b",4.000,13.000,1,"l{\"x\":\"],[1\"}"])"},
      {name, R"(["r1","a",3.500,14.000,3,"a甲二"])"},
      {name, R"(["r1","a",3.500,15.000,true,null])"},
      {name, R"(["r1","b",4.000,16.000,false,"超时，\"重试\""])"},
  };
  const Json batch = Json::parse(delivery_batch(events, listeners));
  EXPECT_EQ(batch, Json::parse(R"([
    ["stream-pieces", {"roundId":"r1","llmId":"a","headMs":3.5,"lines":5,
      "chunks":[10.0,[],12.0,["a甲一","r想"],14.0,["a甲二"]],
      "done":true,"error":null,"atMs":15.0}],
    ["stream-pieces", {"roundId":"r1","llmId":"b","headMs":4.0,"lines":3,
      "chunks":[11.0,["a乙一"],13.0,["l{\"x\":\"],[1\"}"]],
      "done":false,"error":"超时，\"重试\"","atMs":16.0}]
  ])"));
}

// Another event between two fragments of a stream closes its record, so each event keeps its
// place; a payload that is no fragment goes as it is; a stream still running ends without end.
TEST(DeliveryBatch, AnotherEventBetweenFragmentsStartsANewRecord) {
  ListenerRegistry listeners;
  listeners.add(kPackedStreamEvent, 1);
  listeners.add("other", 2);
  const std::string name(kPackedStreamEvent);
  const std::vector<OutgoingEvent> events = {
      {name, R"(["r1","a",null,1.000,1,"a一"])"},
      {"other", R"({"n":1})"},
      {name, R"(["r1","a",null,2.000,1,"a二"])"},
      {name, R"({"roundId":"r1","llmId":"a","data":"x"})"},
  };
  const Json batch = Json::parse(delivery_batch(events, listeners));
  EXPECT_EQ(batch, Json::parse(R"([
    ["stream-pieces", {"roundId":"r1","llmId":"a","headMs":null,"lines":1,"chunks":[1.0,["a一"]],
      "done":false,"error":null,"atMs":1.0}],
    ["other", {"n":1}],
    ["stream-pieces", {"roundId":"r1","llmId":"a","headMs":null,"lines":1,"chunks":[2.0,["a二"]],
      "done":false,"error":null,"atMs":2.0}],
    ["stream-pieces", {"roundId":"r1","llmId":"a","data":"x"}]
  ])"));
}

// A delivery after a quiet spell goes at once; one right after another waits out the interval.
TEST(DeliveryPace, WaitsOnlyForWhatIsLeftOfTheIntervalSinceTheLastDelivery) {
  using std::chrono::milliseconds;
  using namespace std::chrono_literals;
  DeliveryPace pace;
  const DeliveryPace::Clock::time_point start = DeliveryPace::Clock::now();
  EXPECT_EQ(pace.wait_at(start), milliseconds(0));  // nothing delivered yet

  pace.delivered_at(start);
  const struct {
    DeliveryPace::Clock::duration since;
    milliseconds wait;
  } cases[] = {
      {0ms, DeliveryPace::kInterval},
      {3ms, DeliveryPace::kInterval - 3ms},
      {2500us, DeliveryPace::kInterval - 2ms},  // rounded up: never a little early
      {DeliveryPace::kInterval, 0ms},
      {1s, 0ms},
      {-1ms, 0ms},  // a time before the last delivery never makes a drain wait longer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pace.wait_at(start + c.since), c.wait)
        << std::chrono::duration_cast<std::chrono::microseconds>(c.since).count() << " us";
  }
  pace.delivered_at(start + 1s);
  EXPECT_EQ(pace.wait_at(start + 1s + 5ms), DeliveryPace::kInterval - 5ms);
}

}  // namespace
}  // namespace shell
