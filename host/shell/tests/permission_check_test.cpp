// What the page may call: every invocation passes the bridge token check and the permission
// table of the app's capability before anything runs; host commands reach the real dispatcher.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands.h"
#include "core/app_state.h"
#include "core/curl_global.h"
#include "core/network_loop.h"
#include "recording_shell.h"
#include "shell/app_config.h"
#include "shell/permissions.h"

namespace shell {
namespace {

using testing::RecordingShell;

// Joins a fresh shell, network loop and state for each test through the real command hook. The
// hook and the fixture share `state_`, so a test can see what a host command did as well as what
// it answered.
class PermissionCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_ = std::make_unique<core::CurlGlobal>(); }
  static void TearDownTestSuite() { curl_.reset(); }

  void SetUp() override {
    network_loop_ = std::make_unique<core::NetworkLoop>();
    shell_ = std::make_unique<RecordingShell>(app_config());
    ASSERT_EQ(shell_->start_error(), "");
    shell_->set_command_hook(velmora::make_command_hook(state_, *network_loop_, shell_->emitter()));
  }
  void TearDown() override {
    // The loop goes first because the command hook was given the shell's emitter along with it;
    // the shell is still there while the loop shuts down.
    network_loop_.reset();
    shell_.reset();
  }

  // Posts one message from page 1 and returns the reply the page gets.
  Json post(const std::string& message) {
    // Counting before the post lets the checks below demand exactly one new entry, so a missing
    // reply, a second reply or a stray evaluation fails.
    const std::size_t before = shell_->sent.size();
    shell_->post(1, message);
    shell_->run_drain();
    EXPECT_EQ(shell_->sent.size(), before + 1);
    // A null value equals neither shape built by refused() and answered(), so the caller's
    // comparison fails too instead of reading an older reply.
    if (shell_->sent.size() != before + 1 || !shell_->sent.back().is_reply) return nullptr;
    return Json::parse(shell_->sent.back().reply.json);
  }
  Json invoke(const std::string& cmd, const Json& args) {
    return post(Json{{"token", shell_->bridge_token()}, {"cmd", cmd}, {"args", args}}.dump());
  }

  static inline std::unique_ptr<core::CurlGlobal> curl_;
  std::shared_ptr<core::AppState> state_ = std::make_shared<core::AppState>();
  std::unique_ptr<core::NetworkLoop> network_loop_;
  std::unique_ptr<RecordingShell> shell_;
};

Json refused(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }
Json answered(const Json& value) { return Json{{"ok", true}, {"value", value}}; }

struct Case {
  // Becomes the last part of the GoogleTest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* cmd;
  const char* args;  // JSON text
  Json reply;
};

class PermissionTableCase : public PermissionCheck, public ::testing::WithParamInterface<Case> {};

TEST_P(PermissionTableCase, AnswersAsTheTableSays) {
  const Case& c = GetParam();
  EXPECT_EQ(invoke(c.cmd, Json::parse(c.args)), c.reply);
  // Nothing the table refuses, and no host command with bad arguments, starts a transfer.
  EXPECT_EQ(network_loop_->active_count(), 0u);
}

// The rows go through the outcomes in turn: granted operations, known operations without a grant,
// unknown names, then bad arguments. Each bad-argument row has a single fault, so the error text
// can be tied to one field: `stream_llm_url_missing` gives headers, body and both ids but no url.
// For a granted listen, the handler number sent by the page, 7, comes back as the value.
INSTANTIATE_TEST_SUITE_P(
    Invocations, PermissionTableCase,
    ::testing::Values(
        Case{"listen_granted", "shell:event.listen", R"({"event":"stream-chunk","handler":7})",
             answered(7)},
        Case{"unlisten_granted", "shell:event.unlisten", R"({"event":"stream-chunk","eventId":7})",
             answered(nullptr)},
        Case{"emit_known_not_granted", "shell:event.emit", R"({"event":"stream-chunk"})",
             refused("Command shell:event.emit not allowed by ACL")},
        Case{"app_version_not_granted", "shell:app.version", "{}",
             refused("Command shell:app.version not allowed by ACL")},
        Case{"unknown_name", "open_file", "{}", refused("Command open_file not found")},
        Case{"names_are_case_sensitive", "Stream_LLM", "{}",
             refused("Command Stream_LLM not found")},
        Case{"listen_event_wrong_type", "shell:event.listen", R"({"event":5,"handler":1})",
             refused(argument_error_text("shell:event.listen", "event",
                                         "expected text, got number"))},
        Case{"listen_handler_missing", "shell:event.listen", R"({"event":"stream-chunk"})",
             refused(argument_error_text("shell:event.listen", "handler", "missing"))},
        Case{"unlisten_id_not_whole", "shell:event.unlisten", R"({"event":"x","eventId":"1"})",
             refused(argument_error_text("shell:event.unlisten", "eventId",
                                         "expected a whole number, got string"))},
        Case{"cancel_stream_key_missing", "cancel_stream", "{}",
             refused(argument_error_text("cancel_stream", "key", "missing"))},
        Case{"stream_llm_url_missing", "stream_llm",
             R"({"headers":{},"body":"{}","roundId":"r","llmId":"m"})",
             refused(argument_error_text("stream_llm", "url", "missing"))},
        Case{
            "stream_llm_headers_not_text", "stream_llm",
            R"({"url":"http://127.0.0.1:9/","headers":{"a":1},"body":"{}","roundId":"r","llmId":"m"})",
            refused(argument_error_text("stream_llm", "headers",
                                        "expected text for `a`, got number"))}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST_F(PermissionCheck, CancelStreamReachesTheHostCommand) {
  EXPECT_EQ(invoke("cancel_stream", Json{{"key", "round-model"}}), answered(nullptr));
}

TEST_F(PermissionCheck, MessagesWithoutTheBridgeTokenAreRefusedBeforeAnythingRuns) {
  // One text answers all four messages: a wrong token, no token, text that is not JSON, and JSON
  // that is not an object.
  const Json foreign = refused(std::string(kForeignMessageText));
  EXPECT_EQ(post(R"({"token":"guess","cmd":"cancel_stream","args":{"key":"k"}})"), foreign);
  EXPECT_EQ(post(R"({"cmd":"shell:event.listen","args":{"event":"e","handler":1}})"), foreign);
  EXPECT_EQ(post("not json"), foreign);
  EXPECT_EQ(post(R"(["cancel_stream"])"), foreign);
  // The listen above did not register anything: an event finds no listener in page 1.
  shell_->emitter()("e", "1");
  // Counted after the event is emitted but before the drain, so an evaluation sent to a listener
  // by the drain would show up as growth.
  const std::size_t before = shell_->sent.size();
  shell_->run_drain();
  EXPECT_EQ(shell_->sent.size(), before);
}

TEST_F(PermissionCheck, ALoneSurrogateIsReadAsAReplacementCharacterNotAsAForgery) {
  // What the page's JSON.stringify makes of a key holding half of a surrogate pair.
  const std::string token = Json(shell_->bridge_token()).dump();
  // The key is spliced in as raw JSON text, because half a surrogate pair has no valid UTF-8 form
  // from which a Json string could be built. The token was dumped above, so it already carries its
  // quotes.
  const auto cancel = [&](const std::string& key_json) {
    return post(R"({"token":)" + token + R"(,"cmd":"cancel_stream","args":{"key":)" + key_json +
                "}}");
  };
  EXPECT_EQ(cancel(R"("a\ud800b")"), answered(nullptr));
  // The literal is split in two because `b` is a hex digit and would otherwise be read as part of
  // the \xBD escape. The three bytes before it are U+FFFD in UTF-8.
  EXPECT_TRUE(
      state_->contains("a\xEF\xBF\xBD"
                       "b"));
  EXPECT_EQ(cancel(R"("\udc00")"), answered(nullptr));
  EXPECT_TRUE(state_->contains("\xEF\xBF\xBD"));
  // A whole pair is left as it is, and the next message is read as usual.
  EXPECT_EQ(cancel(R"("\ud83d\ude00")"), answered(nullptr));
  EXPECT_TRUE(state_->contains("\xF0\x9F\x98\x80"));
  // A lone surrogate never stands in for the token.
  EXPECT_EQ(post(R"({"token":"\ud800","cmd":"cancel_stream","args":{"key":"k"}})"),
            refused(std::string(kForeignMessageText)));
}

TEST_F(PermissionCheck, InvocationWithoutCommandNameIsRefused) {
  EXPECT_EQ(post(Json{{"token", shell_->bridge_token()}, {"args", Json::object()}}.dump()),
            refused("invalid invocation: the command name is missing"));
}

TEST(PermissionTable, GrantOfAnUnknownOperationFailsTheStart) {
  // The configuration holds a span over this array, not a copy, so the array is declared before
  // the shell and outlives it.
  constexpr std::array<std::string_view, 2> grants = {"shell:event.listen", "shell:fs.read"};
  RecordingShell shell(testing::test_config(grants));
  EXPECT_EQ(shell.start_error(), "capability grants an unknown shell operation: shell:fs.read");
  // The recording run_impl() would return success, so the failure has to come from the shared
  // shell code in front of it.
  EXPECT_FALSE(shell.run());
}

TEST(PermissionTable, TheAppGrantsOnlyEventSubscription) {
  const auto built = PermissionTable::build(app_config().granted_operations);
  ASSERT_TRUE(built);
  // Walking the known operations rather than a fixed list means that a newly added one must be
  // refused here unless it is one of the two subscription names.
  for (const std::string_view op : known_shell_operations()) {
    const bool subscription = op == ops::kEventListen || op == ops::kEventUnlisten;
    EXPECT_EQ(built.value().check(op), subscription ? Access::granted : Access::not_allowed) << op;
  }
  EXPECT_EQ(built.value().check("stream_llm"), Access::host_command);
  EXPECT_EQ(built.value().check("store_write"), Access::host_command);
}

}  // namespace
}  // namespace shell
