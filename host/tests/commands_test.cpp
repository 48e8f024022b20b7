// The dispatcher hook: which names it handles, argument checks, the chain of hooks, and both
// commands end to end against the simulator.
#include "commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/network_loop.h"
#include "plain_fetch.h"
#include "stream_harness.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;
using test_support::shared_sim;

// Everything the hook sends out, in order: events and the answer of each invocation.
class Outbox {
 public:
  // For an event the payload is its JSON text; for an answer it is JSON text when ok and the bare
  // error text otherwise.
  struct Item {
    std::string kind;  // "event" or "answer"
    std::string name;  // event name; for answers "ok" or "error"
    std::string payload;
  };

  // The returned closure holds a plain pointer to this outbox, as does the one from responder(),
  // so the outbox has to outlive whatever can still send.
  shell::Emitter emitter() {
    return [this](std::string_view event, std::string payload) {
      push({"event", std::string(event), std::move(payload)});
    };
  }
  shell::Responder responder() {
    return shell::Responder([this](bool ok, std::string payload) {
      push({"answer", ok ? "ok" : "error", std::move(payload)});
    });
  }
  // Waits until at least `count` answers have come in; events do not count towards it. Returns
  // false on timeout, so callers assert on it before they read items().
  bool wait_answers(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return answers_ >= count; });
  }
  // Hands out a copy made under the lock, because the network thread may still be pushing while a
  // test looks at the items.
  std::vector<Item> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  void push(Item item) {
    std::lock_guard lock(mutex_);
    // The comparison adds 1 for an answer and 0 for an event. It happens under the same lock as
    // the push_back, so a waiter that sees the count also finds the item.
    answers_ += item.kind == "answer";
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> items_;
  std::size_t answers_ = 0;
};

// Member order matters: the hook's initializer uses the state, the loop and the outbox, so they
// have to be declared before it. Destruction runs the other way round, which lets the outbox
// outlive the hook and the loop that send into it.
struct HookHarness {
  Outbox outbox;
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::NetworkLoop network_loop;
  shell::CommandHook hook = velmora::make_command_hook(state, network_loop, outbox.emitter());

  // Each invocation gets its own responder, but all of them write to the one outbox, so answers of
  // several commands mix there in order of arrival.
  bool invoke(const std::string& name, const Json& args) {
    return hook(name, args, outbox.responder());
  }
};

TEST(ChainedHooks, AsksEachInTurnUntilOneHandlesTheName) {
  std::vector<std::string> asked;
  // Builds a hook that handles just the name `own`. `own` is captured by value because the hook
  // outlives this call, while `asked` is shared by reference between both hooks.
  const auto handles = [&asked](std::string own) {
    return [&asked, own](const std::string& name, const Json&, shell::Responder responder) {
      // Noted before the name is compared, so hooks that decline show up in `asked` too.
      asked.push_back(own);
      if (name != own) return false;
      responder.resolve(own);
      return true;
    };
  };
  const auto hook = velmora::chain_command_hooks({handles("first"), handles("second")});
  Outbox outbox;
  EXPECT_TRUE(hook("second", Json::object(), outbox.responder()));
  ASSERT_TRUE(outbox.wait_answers(1));
  const std::vector<Outbox::Item> items = outbox.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "ok");
  // The quotes belong to the payload: a resolved value is sent as JSON text, so the text second
  // arrives as "second" in quotes.
  EXPECT_EQ(items[0].payload, R"("second")");
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));
  // Comes after the check of `asked`, since this call appends both names again and would make it
  // four entries long.
  EXPECT_FALSE(hook("third", Json::object(), outbox.responder()));
}

// Arguments of a stream_llm invocation. The dispatcher table uses a URL that is never contacted
// (its invocations never get past the argument check), so no simulator starts while tests are
// being registered.
Json stream_args_for(const std::string& url, const std::string& model_id,
                     const std::string& round = "r1", const std::string& llm = "m1") {
  return Json{{"url", url},
              {"headers", {{"Content-Type", "application/json"}}},
              {"body", test_support::chat_body(model_id)},
              {"roundId", round},
              {"llmId", llm}};
}

// Asks the shared simulator for its address, so it belongs in test bodies and not in the tables
// built at registration.
Json stream_args(const std::string& model_id, const std::string& round = "r1",
                 const std::string& llm = "m1") {
  return stream_args_for(shared_sim().chat_url(), model_id, round, llm);
}

Json table_args() { return stream_args_for("http://127.0.0.1:9/v1/chat/completions", "sim"); }

// One row of the table. `args` is passed on as it stands, even when it is not an object, and
// `error` is not looked at when `handled` is false.
struct DispatchCase {
  const char* name;
  std::string command;
  Json args;
  bool handled;
  std::optional<std::string> error;  // the argument error; nothing when the answer is null
};

class Dispatcher : public testing::TestWithParam<DispatchCase> {};

// The simulator's request log is shared between tests, so it is emptied first; otherwise requests
// of an earlier test would fail the last check.
TEST_P(Dispatcher, HandlesOnlyItsCommandsAndChecksArgumentsFirst) {
  test_support::clear_sim_requests(shared_sim().base_url());
  HookHarness harness;
  const DispatchCase& c = GetParam();
  EXPECT_EQ(harness.invoke(c.command, c.args), c.handled);
  if (!c.handled) {
    // A declined name must leave no trace, not even an error answer, because the next hook in a
    // chain may still answer it.
    EXPECT_TRUE(harness.outbox.items().empty());
    return;
  }
  ASSERT_TRUE(harness.outbox.wait_answers(1, 2s));
  const auto items = harness.outbox.items();
  ASSERT_EQ(items.size(), 1u);  // no event: the handler did not run
  if (c.error) {
    EXPECT_EQ(items[0].name, "error");
    EXPECT_EQ(items[0].payload, *c.error);
  } else {
    EXPECT_EQ(items[0].name, "ok");
    EXPECT_EQ(items[0].payload, "null");
  }
  // Together with the single item above, this shows that a rejected stream_llm was stopped before
  // a stream was started on the loop.
  EXPECT_EQ(harness.network_loop.active_count(), 0u);
  EXPECT_TRUE(test_support::sim_requests(shared_sim().base_url()).empty());
}

// Takes `args` by value, so the caller's object stays whole. Erasing a key that is not there
// changes nothing.
Json without(Json args, const std::string& key) {
  args.erase(key);
  return args;
}

// Replaces the whole value under `key` and merges nothing: with {"X-Retry": 3} as headers,
// Content-Type is gone and X-Retry is the one header left to complain about.
Json with(Json args, const std::string& key, Json value) {
  args[key] = std::move(value);
  return args;
}

// The rows also fix the order of the checks: given an array instead of an object, stream_llm
// complains about `url`, the first argument it looks for. Row names become part of the test names,
// so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatcher,
    testing::Values(
        DispatchCase{"unknown_command", "store_read", Json{{"key", "k"}}, false, std::nullopt},
        DispatchCase{"names_are_case_sensitive", "Stream_llm", table_args(), false, std::nullopt},
        DispatchCase{"cancel_stream_answers_null", "cancel_stream", Json{{"key", "r-m"}}, true,
                     std::nullopt},
        DispatchCase{"cancel_stream_missing_key", "cancel_stream", Json::object(), true,
                     "argument `key` of command `cancel_stream`: missing"},
        DispatchCase{"cancel_stream_key_not_text", "cancel_stream", Json{{"key", 7}}, true,
                     "argument `key` of command `cancel_stream`: expected text, got number"},
        DispatchCase{"stream_llm_missing_url", "stream_llm", without(table_args(), "url"), true,
                     "argument `url` of command `stream_llm`: missing"},
        DispatchCase{
            "stream_llm_headers_not_a_map", "stream_llm",
            with(table_args(), "headers", Json::array()), true,
            "argument `headers` of command `stream_llm`: expected a map of text, got array"},
        DispatchCase{"stream_llm_header_value_a_number", "stream_llm",
                     with(table_args(), "headers", Json{{"X-Retry", 3}}), true,
                     "argument `headers` of command `stream_llm`: expected text for `X-Retry`, "
                     "got number"},
        DispatchCase{"stream_llm_body_not_text", "stream_llm",
                     with(table_args(), "body", Json{{"model", "sim"}}), true,
                     "argument `body` of command `stream_llm`: expected text, got object"},
        DispatchCase{"stream_llm_missing_llm_id", "stream_llm", without(table_args(), "llmId"),
                     true, "argument `llmId` of command `stream_llm`: missing"},
        DispatchCase{"arguments_not_an_object", "stream_llm", Json::array(), true,
                     "argument `url` of command `stream_llm`: the arguments are not an object"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A cancel for a key without a stream still succeeds and leaves the key in the shared state.
TEST(CancelStreamCommand, RecordsTheKeyWhenNoStreamRuns) {
  HookHarness harness;
  harness.invoke("cancel_stream", Json{{"key", "round-model"}});
  ASSERT_TRUE(harness.outbox.wait_answers(1));
  EXPECT_TRUE(harness.state->contains("round-model"));
}

// Waiting for the one answer is enough to have all the events, because the answer has to be the
// last item.
TEST(StreamLlmCommand, EmitsPayloadJsonThenAnswersNullAfterTheLastEvent) {
  HookHarness harness;
  EXPECT_TRUE(harness.invoke("stream_llm", stream_args("sim?tps=0&ttft=0&len=20", "R", "L")));
  ASSERT_TRUE(harness.outbox.wait_answers(1));
  const auto items = harness.outbox.items();
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items.back().kind, "answer");
  EXPECT_EQ(items.back().name, "ok");
  EXPECT_EQ(items.back().payload, "null");
  std::string text;
  double previous_at = 0;
  // Stops one short of the end, where the answer is. With five items the loop visits 0 to 3.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    ASSERT_EQ(items[i].kind, "event");
    EXPECT_EQ(items[i].name, "stream-chunk");
    const auto payload = shell::Json::parse(items[i].payload);
    std::vector<std::string> keys;
    // The order of the keys is compared as well as their presence; a Json type that sorts its keys
    // would put atMs first and fail.
    for (const auto& item : payload.items()) keys.push_back(item.key());
    // The five keys of the form, then the host's times.
    EXPECT_EQ(keys, (std::vector<std::string>{"roundId", "llmId", "data", "done", "error", "atMs",
                                              "headMs"}));
    EXPECT_EQ(payload["roundId"], "R");
    EXPECT_EQ(payload["llmId"], "L");
    EXPECT_TRUE(payload["error"].is_null());
    // True for the last event alone: with five items that is i = 3, as 3 + 2 == 5, and an earlier
    // event with done set fails.
    EXPECT_EQ(payload["done"], i + 2 == items.size());
    // Equal times pass, since two chunks may carry the same time; going backwards does not.
    EXPECT_GE(payload["atMs"].get<double>(), previous_at);
    EXPECT_TRUE(payload["headMs"].is_number());
    previous_at = payload["atMs"].get<double>();
    // The pieces are joined before the search because a chunk boundary may fall inside the end
    // marker.
    text += payload["data"].get<std::string>();
  }
  EXPECT_NE(text.find("data: [DONE]"), std::string::npos);
}

// A failed stream gives exactly two items: an error event whose done stays false, then an error
// answer with the same text. The expected text keeps the space after the colon although nothing
// follows it.
TEST(StreamLlmCommand, AnswersWithTheErrorTextOfItsErrorEvent) {
  HookHarness harness;
  harness.invoke("stream_llm", stream_args("sim?fault=status:503:empty"));
  ASSERT_TRUE(harness.outbox.wait_answers(1));
  const auto items = harness.outbox.items();
  ASSERT_EQ(items.size(), 2u);
  const auto payload = shell::Json::parse(items[0].payload);
  EXPECT_EQ(payload["error"], "HTTP 503: ");
  EXPECT_EQ(payload["done"], false);
  EXPECT_EQ(items[1].name, "error");
  EXPECT_EQ(items[1].payload, "HTTP 503: ");
}

TEST(StreamLlmCommand, ReturnsAtOnceAndCancelStreamStopsIt) {
  HookHarness harness;
  const auto started = std::chrono::steady_clock::now();
  harness.invoke("stream_llm", stream_args("sim?fault=silent", "R", "L"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // the hook never waits for the stream
  // Gives the network thread time to take up the stream, so the cancel meets a running one.
  std::this_thread::sleep_for(100ms);
  // The cancel key is the round id and the llm id joined by a hyphen, here R and L.
  harness.invoke("cancel_stream", Json{{"key", "R-L"}});
  ASSERT_TRUE(harness.outbox.wait_answers(2, 10s));
  const auto items = harness.outbox.items();
  // cancel's answer, the done event and stream_llm's answer. cancel answers on the caller's
  // thread while the stream ends on the network thread, so only the stream's own order is fixed:
  // its answer comes after its done event.
  ASSERT_EQ(items.size(), 3u);
  std::size_t events = 0;
  std::size_t answers_after_event = 0;
  for (const auto& item : items) {
    if (item.kind == "event") {
      ++events;
      EXPECT_EQ(shell::Json::parse(item.payload)["done"], true);
    } else {
      EXPECT_EQ(item.name, "ok");
      EXPECT_EQ(item.payload, "null");
      // Counts 1 when cancel's answer comes before the done event and 2 when it comes after, hence
      // the check for at least 1 below.
      if (events > 0) ++answers_after_event;
    }
  }
  EXPECT_EQ(events, 1u);
  EXPECT_GE(answers_after_event, 1u);
}

}  // namespace
