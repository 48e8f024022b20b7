// Page messages too large to parse on the main thread (a store text of tens of megabytes), and
// the boot data each document gets.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording_shell.h"
#include "shell/bridge_script.h"
#include "startup.h"

namespace shell {
namespace {

using testing::RecordingShell;
using testing::test_config;

// The hook's commands, such as store_write, are not listed here and still reach the hook.
constexpr std::array<std::string_view, 2> kGrants = {"shell:event.listen", "shell:event.unlisten"};

// Records which command the hook saw, on which thread, and answers at once.
struct HookLog {
  // The hook runs on a worker for queued messages and on the main thread for small ones, so both
  // may append.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> calls;

  CommandHook hook() {
    return [this](const std::string& name, const Json&, Responder responder) {
      {
        std::lock_guard lock(mutex);
        calls.emplace_back(name, std::this_thread::get_id());
      }
      // Answered after the entry is logged, so a test that has seen the reply also finds the call.
      // The value is the command's own name, which shows in the replies which command each one
      // answers.
      responder.resolve(name);
      return true;
    };
  }
};

class LargeMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-empty text would mean the grants were refused at construction.
    ASSERT_EQ(shell_.start_error(), "");
    shell_.set_command_hook(log_.hook());
  }

  std::string message(const std::string& cmd, Json args) {
    return Json{{"token", shell_.bridge_token()}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
  }
  // The reply texts the page got, in order.
  std::vector<Json> replies() const {
    std::vector<Json> texts;
    // Event scripts share this list with the replies and are skipped. Nothing is cleared between
    // calls, so counts include earlier replies of the same test.
    for (const auto& item : shell_.sent) {
      if (item.is_reply) texts.push_back(Json::parse(item.reply.json));
    }
    return texts;
  }

  // Declared before the shell, so it is destroyed after it: the hook holds a pointer to this log,
  // and a worker may still call it while the shell goes away.
  HookLog log_;
  RecordingShell shell_{test_config(kGrants)};
  // As long as the limit by itself, so a message that carries it is over the limit whatever else
  // it holds.
  const std::string padding_ = std::string(kLargeMessageBytes, 'x');
};

TEST_F(LargeMessages, AreParsedOffTheMainThreadAndAnsweredInOrder) {
  // Only this message is large. The two small ones after it would be handled at once on an idle
  // shell, but must queue here to keep their order.
  shell_.post(1, message("store_write", {{"key", "velmora-sessions"}, {"value", padding_}}));
  shell_.post(1, message("shell:event.listen", {{"event", "stream-chunk"}, {"handler", 3}}));
  shell_.post(1, message("cancel_stream", {{"key", "k"}}));
  ASSERT_TRUE(
      shell_.run_until([&] { return replies().size() == 3 && shell_.messages_on_worker() == 0; }));

  EXPECT_EQ(replies(), (std::vector<Json>{{{"ok", true}, {"value", "store_write"}},
                                          {{"ok", true}, {"value", 3}},
                                          {{"ok", true}, {"value", "cancel_stream"}}}));
  // Three messages but two calls: the listen command is a shell operation and is answered without
  // the hook.
  ASSERT_EQ(log_.calls.size(), 2u);
  EXPECT_EQ(log_.calls[0].first, "store_write");
  EXPECT_NE(log_.calls[0].second, std::this_thread::get_id());
  // Queued behind the large one, so it also ran after it.
  EXPECT_EQ(log_.calls[1].first, "cancel_stream");

  // Once the queue is empty, small messages are handled on the main thread again.
  shell_.post(1, message("cancel_stream", {{"key", "k2"}}));
  shell_.run_drain();
  // Three replies from before plus this one. A single drain is enough because no worker is
  // involved.
  EXPECT_EQ(replies().size(), 4u);
  EXPECT_EQ(log_.calls.back().second, std::this_thread::get_id());
}

TEST_F(LargeMessages, RunShellOperationsWithThePageListeners) {
  // The unused member only makes the message large. It is parsed on a worker, but the listener
  // registry belongs to the main thread, so the worker hands the operation over and waits;
  // run_until has to keep the main thread's work going or no reply would come.
  shell_.post(1, message("shell:event.listen",
                         {{"event", "stream-chunk"}, {"handler", 5}, {"unused", padding_}}));
  ASSERT_TRUE(shell_.run_until([&] { return replies().size() == 1; }));
  EXPECT_EQ(replies()[0], (Json{{"ok", true}, {"value", 5}}));

  // The reply alone would not prove that the listener landed in the page's registry; a delivered
  // event does.
  shell_.emitter()("stream-chunk", R"({"n":1})");
  shell_.run_drain();
  ASSERT_FALSE(shell_.sent.back().is_reply);
  EXPECT_NE(shell_.sent.back().eval.script.find(R"({"n":1})"), std::string::npos);
}

TEST_F(LargeMessages, WithoutTheTokenAreRefused) {
  // The padding stands directly as the arguments, so the refusal comes from the worker path, and
  // the hook never sees the command.
  shell_.post(1, Json{{"token", "guess"}, {"cmd", "store_write"}, {"args", padding_}}.dump());
  ASSERT_TRUE(shell_.run_until([&] { return replies().size() == 1; }));
  EXPECT_EQ(replies()[0], (Json{{"ok", false}, {"error", std::string(kForeignMessageText)}}));
  EXPECT_TRUE(log_.calls.empty());
}

TEST_F(LargeMessages, SentAsARequestBodyAreAnsweredLikePostedOnes) {
  const std::uint64_t reply_id = 77;
  shell_.upload(
      1,
      [this] {
        // This runs on the worker, as reading a request body does.
        return std::optional<std::string>(
            message("store_write", {{"key", "velmora-sessions"}, {"value", padding_}}));
      },
      reply_id);
  // A body that could not be read still gets a reply, an error under its own id, and keeps its
  // place behind the first upload.
  shell_.upload(
      1, [] { return std::optional<std::string>(); }, reply_id + 1);
  ASSERT_TRUE(shell_.run_until([&] { return replies().size() == 2; }));

  EXPECT_EQ(shell_.sent[0].reply.id, reply_id);
  EXPECT_EQ(replies()[0], (Json{{"ok", true}, {"value", "store_write"}}));
  EXPECT_EQ(shell_.sent[1].reply.id, reply_id + 1);
  EXPECT_EQ(replies()[1], (Json{{"ok", false}, {"error", "the message could not be read"}}));
  ASSERT_EQ(log_.calls.size(), 1u);
  EXPECT_NE(log_.calls[0].second, std::this_thread::get_id());
}

TEST_F(LargeMessages, AreFinishedBeforeWhatTheirCommandsReachGoesAway) {
  // A large stream command is still being read on a worker when the window's run ends.
  std::promise<void> reading;
  std::promise<void> release;
  // Shared because the reader is stored in a std::function, which needs a copyable callable; a
  // plain future can only be moved.
  auto released = release.get_future().share();
  shell_.upload(
      1,
      [&, released] {
        reading.set_value();
        released.wait();
        return std::optional<std::string>(message("stream_llm", {{"padding", padding_}}));
      },
      1);
  // Waits until the worker is inside the reader. Otherwise the guard could stop the queue before
  // the job had begun, and the test would not cover a command in progress.
  ASSERT_EQ(reading.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The release needs its own thread: the main thread is blocked in the guard's destructor until
  // the worker is done.
  std::thread releaser([&release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.set_value();
  });
  {
    // In the window this guard is declared after the stream pool, so it ends first.
    const velmora::StopShellWorkersFirst stop_workers(shell_);
  }
  // The guard waited for the command: the hook ran before the guard's scope was left.
  ASSERT_EQ(log_.calls.size(), 1u);
  EXPECT_EQ(log_.calls[0].first, "stream_llm");
  releaser.join();
}

struct JoinCase {
  const char* first;
  const char* second;
  const char* joined;
};

class JoinJsonObjects : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinJsonObjects, GivesOneObjectWithTheMembersOfBoth) {
  EXPECT_EQ(join_json_objects(GetParam().first, GetParam().second), GetParam().joined);
}

// The expected texts are compared exactly: an empty side adds no comma, outer blanks are dropped,
// and an empty text or null counts as an object without members.
INSTANTIATE_TEST_SUITE_P(Texts, JoinJsonObjects,
                         ::testing::Values(JoinCase{R"({"a":1})", R"({"b":{"c":null}})",
                                                    R"({"a":1,"b":{"c":null}})"},
                                           JoinCase{"{}", R"({"b":2})", R"({"b":2})"},
                                           JoinCase{R"({"a":1})", "{ }", R"({"a":1})"},
                                           JoinCase{R"( {"a":1} )", "", R"({"a":1})"},
                                           JoinCase{"null", R"({"b":2})", R"({"b":2})"}));

// A shell whose options are given, to see the script a document gets.
class DocumentShell final : public ShellCore {
 public:
  explicit DocumentShell(ShellOptions options)
      : ShellCore(test_config(kGrants), std::move(options)) {}
  // Stops the workers while this class's hooks still exist; by the time the base destructor runs,
  // its overrides are gone.
  ~DocumentShell() override { stop_workers(); }
  using ShellCore::document_script;
  using ShellCore::set_fixed_boot;

 protected:
  Result<int> run_impl() override { return 0; }
  // Runs the work on the calling thread, which is enough here because these tests post no
  // messages.
  void dispatch_impl(std::function<void()> work) override { work(); }
  void quit_impl() override {}
  void schedule_drain_impl() override {}
  void eval_impl(PageId, const std::string&) override {}
  void reply_impl(std::uint64_t, const std::string&) override {}
};

TEST(DocumentScript, CarriesTheFixedBootAndTheNewestDocumentMembers) {
  int documents = 0;
  ShellOptions options;
  // The counter goes up on each call, so the number in a script tells which call supplied it: 1 in
  // the first document, 2 in the second. A cached result would repeat the 1.
  options.document_boot = [&documents] {
    return R"({"stores":{"velmora-sessions":")" + std::to_string(++documents) +
           R"(","velmora-config":null}})";
  };
  DocumentShell shell(std::move(options));
  shell.set_fixed_boot({{"dataKey", "a2V5"}});

  const std::string first = shell.document_script("sender");
  const std::string second = shell.document_script("sender");
  const std::string boot_one =
      R"({"dataKey":"a2V5","stores":{"velmora-sessions":"1","velmora-config":null}})";
  const std::string boot_two =
      R"({"dataKey":"a2V5","stores":{"velmora-sessions":"2","velmora-config":null}})";
  EXPECT_NE(first.find("Object.freeze(" + boot_one + ")"), std::string::npos) << first;
  EXPECT_NE(second.find("Object.freeze(" + boot_two + ")"), std::string::npos) << second;
}

TEST(DocumentScript, FallsBackToTheFixedBootWhenTheMembersFail) {
  ShellOptions options;
  // The return type is spelled out because a lambda that only throws would deduce void, which does
  // not convert to a function returning a string.
  options.document_boot = []() -> std::string { throw std::runtime_error("disk gone"); };
  DocumentShell shell(std::move(options));
  shell.set_fixed_boot({{"dataKey", "a2V5"}});
  // The exception does not leave document_script, and the parenthesis right after the fixed object
  // shows that no members were joined to it.
  EXPECT_NE(shell.document_script("sender").find(R"(Object.freeze({"dataKey":"a2V5"}))"),
            std::string::npos);
}

}  // namespace
}  // namespace shell
