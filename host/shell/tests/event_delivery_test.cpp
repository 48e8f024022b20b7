// Events and replies on their way into the page: one queue, one pending drain, batches of at
// most Outbox::kBatchSize events per evaluation, order kept, replies after the events before them,
// one delivery per DeliveryPace interval at most.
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

constexpr std::array<std::string_view, 2> kGrants = {"shell:event.listen", "shell:event.unlisten"};

// The [name, payload] pairs one delivery script hands to the page.
Json delivered(const std::string& script) {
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

  Outbox::Batch first = outbox.take(2);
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
        Outbox::Batch batch = outbox.take();
        EXPECT_LE(batch.items.size(), Outbox::kBatchSize);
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

TEST_F(EventDelivery, BatchesKeepOrderAndStayWithinTheLimit) {
  listen(1, "stream-chunk", 1);
  constexpr int kEvents = 1000;
  Emitter emit = shell_.emitter();
  for (int i = 0; i < kEvents; ++i) emit("stream-chunk", Json{{"n", i}}.dump());
  EXPECT_EQ(shell_.drains_scheduled, 2);  // one for the listen reply, one for all the events
  shell_.run_drain();

  std::vector<int> order;
  for (const RecordingShell::Sent& sent : shell_.sent) {
    ASSERT_FALSE(sent.is_reply);
    const Json batch = delivered(sent.eval.script);
    EXPECT_LE(batch.size(), Outbox::kBatchSize);
    for (const Json& pair : batch) {
      EXPECT_EQ(pair[0], "stream-chunk");
      order.push_back(pair[1]["n"].get<int>());
    }
  }
  EXPECT_EQ(shell_.sent.size(), (kEvents + Outbox::kBatchSize - 1) / Outbox::kBatchSize);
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

  ASSERT_EQ(shell_.sent.size(), 3u);
  EXPECT_EQ(delivered(shell_.sent[0].eval.script),
            Json::parse(R"([["stream-chunk",{"n":1}],["stream-chunk",{"n":2}]])"));
  EXPECT_TRUE(shell_.sent[1].is_reply);
  EXPECT_EQ(Json::parse(shell_.sent[1].reply.json), Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(delivered(shell_.sent[2].eval.script), Json::parse(R"([["stream-chunk",{"n":3}]])"));
}

TEST_F(EventDelivery, OnlyPagesThatListenGetAnEvent) {
  listen(1, "stream-chunk", 1);
  listen(2, "other", 1);
  Emitter emit = shell_.emitter();
  emit("stream-chunk", "1");
  emit("nobody-listens", "2");
  shell_.run_drain();
  ASSERT_EQ(shell_.sent.size(), 1u);
  EXPECT_EQ(shell_.sent[0].eval.page, 1u);
  EXPECT_EQ(delivered(shell_.sent[0].eval.script), Json::parse(R"([["stream-chunk",1]])"));
}

TEST_F(EventDelivery, ANewDocumentStartsWithoutListeners) {
  listen(1, "stream-chunk", 1);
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
