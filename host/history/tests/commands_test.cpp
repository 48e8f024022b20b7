// The bridge commands through the history thread, and the boot data.
#include <chrono>
#include <future>
#include <thread>

#include "history/history_commands.h"
#include "history_fixture.h"

namespace history_test {
namespace {

// Sends bridge commands by name with JSON arguments through the command hook to a running history
// service, waits for each answer and checks its JSON or its error text. Boot data is read straight
// from the service instead. Some tests also look past the commands, at the store's files or
// through a second read-only SQLite connection, to see what the service's idle work and its close
// leave on disk. A test's later steps build on the sessions and rounds its earlier commands
// stored.
struct Answer {
  bool ok;
  std::string payload;
};

class Commands : public HistoryTest {
 protected:
  void SetUp() override {
    service_ = std::make_shared<history::HistoryService>();
    service_->start([this] { return options(); });
    // The hook gets a getter rather than the service, and the fixture keeps the service after a
    // close, so a late command still reaches it and is refused.
    hook_ = history::make_history_command_hook([this] { return service_; });
  }

  // Blocks until the responder runs, with no time limit, so use it only for names the hook
  // handles. The promise is shared because the callback may outlive the hook call, and it takes
  // one answer: a second set_value would throw.
  Answer invoke(const std::string& name, const Json& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
    const bool handled = hook_(name, args, shell::Responder([promise](bool ok, std::string text) {
                                 promise->set_value({ok, std::move(text)});
                               }));
    EXPECT_TRUE(handled);
    return future.get();
  }

  std::shared_ptr<history::HistoryService> service_;
  shell::CommandHook hook_;
};

TEST_F(Commands, EveryCommandAnswersThroughTheHook) {
  Json round = round_record("r", "量子纠缠是什么", {"a"});
  // The order within the batch matters: the session, then its round, then text at offset 0 of a
  // still empty answer. All four operations count as applied.
  const Answer applied = invoke(
      "history_apply", {{"ops", Json::array({add_session("s"), add_round("s", round),
                                             Json{{"op", "setCurrentSession"}, {"sessionId", "s"}},
                                             append_text("s", "r", "a", "一种关联", 0)})}});
  ASSERT_TRUE(applied.ok) << applied.payload;
  EXPECT_EQ(Json::parse(applied.payload), (Json{{"applied", 4}, {"skipped", 0}}));

  const Json session = Json::parse(invoke("history_session", {{"sessionId", "s"}}).payload);
  EXPECT_EQ(session["rounds"][0]["responses"][0]["content"], "一种关联");
  const Json page =
      Json::parse(invoke("history_rounds", {{"sessionId", "s"}, {"limit", 1}}).payload);
  // The session has one round and the limit is 1, so the page already starts at the oldest round.
  EXPECT_EQ(page["hasEarlier"], false);
  const Json found = Json::parse(invoke("history_search", {{"query", "量子纠缠"}}).payload);
  EXPECT_EQ(found["hits"][0]["roundId"], "r");
  const Json voted = Json::parse(invoke("history_voted_rounds", Json::object()).payload);
  EXPECT_TRUE(voted["rounds"].empty());
  const Json exported = Json::parse(invoke("history_export", Json::object()).payload);
  // The exported file travels as a string inside the payload, hence the second parse.
  const Json envelope = Json::parse(exported["text"].get<std::string>());
  EXPECT_EQ(envelope["state"]["sessions"][0]["rounds"][0]["responses"][0]["content"], "一种关联");
  const Json imported =
      Json::parse(invoke("history_import", {{"text", envelope_text(1, 2, 1, "新")}}).payload);
  EXPECT_EQ(imported, (Json{{"sessions", 1}, {"rounds", 2}}));

  const Json boot = Json::parse(service_->boot_json());
  EXPECT_EQ(boot["history"]["currentSessionId"], "s");
  // The import adds to what is stored: "s" plus one imported session makes two, and "s" stays the
  // current one.
  EXPECT_EQ(boot["history"]["sessions"].size(), 2u);
  EXPECT_EQ(boot["history"]["open"]["session"]["id"], "s");
  EXPECT_EQ(boot["history"]["open"]["rounds"][0]["responses"][0]["content"], "一种关联");
}

TEST_F(Commands, TheSessionsListComesAloneAndFollowsAnImport) {
  invoke(
      "history_apply",
      {{"ops", Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a"}))})}});
  const Json before = Json::parse(invoke("history_sessions", Json::object()).payload);
  // Compared whole, so a field added to or lost from a list entry fails here.
  EXPECT_EQ(before, (Json{{"sessions", Json::array({Json{{"id", "s"},
                                                         {"title", "新对话"},
                                                         {"createdAt", 1},
                                                         {"updatedAt", 2},
                                                         {"roundCount", 1},
                                                         {"runCount", 0}}})}}));
  ASSERT_TRUE(invoke("history_import", {{"text", envelope_text(2, 3, 1, "新")}}).ok);
  const Json after = Json::parse(invoke("history_sessions", Json::object()).payload);
  const Json boot = Json::parse(service_->boot_json());
  // The same list the boot data gives: the imported sessions first, each with its counts.
  EXPECT_EQ(after["sessions"], boot["history"]["sessions"]);
  // Two imported sessions plus "s". This stops the test before index 2 is read from a shorter
  // list.
  ASSERT_EQ(after["sessions"].size(), 3u);
  EXPECT_EQ(after["sessions"][2]["id"], "s");
  EXPECT_EQ(after["sessions"][0]["roundCount"], 3);
  EXPECT_EQ(after["sessions"][0].contains("rounds"), false);
}

TEST_F(Commands, TheIdleThreadIndexesEndedAnswersAndMergesTheSearchIndex) {
  invoke("history_apply", {{"ops", Json::array({add_session("s")})}});
  // One command per round keeps the index writes apart, which leaves the idle thread something to
  // merge.
  for (int i = 0; i < 20; ++i) {
    const std::string id = std::string("r").append(std::to_string(i));
    const std::string text = std::string("第").append(std::to_string(i)).append("个回答");
    invoke("history_apply",
           {{"ops", Json::array({add_round("s", round_record(id, "问题" + id, {"a"})),
                                 append_text("s", id, "a", text, 0), finalize("s", id, "a")})}});
  }
  // Another connection watches the index: twenty one-question segments, then fewer; the ended
  // answers listed until the idle thread has indexed them.
  const auto watcher = must(history::Connection::open(store_folder() / history::kDatabaseName,
                                                      history::Connection::Mode::ReadOnly));
  // Counts the rows of the table in which SQLite's full-text index keeps its data; merging
  // segments brings the number down.
  const auto pages = [&watcher] {
    return must(watcher->pragma_integer("SELECT count(*) FROM question_index_data"));
  };
  const auto listed = [&watcher] { return must(history::unindexed_answers(*watcher)).size(); };
  // Taken right after the last write, as the size to compare with once the idle thread has merged.
  const std::int64_t unmerged = pages();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for both the merge and the indexing of the answers. On a timeout the loop just ends, and
  // the expectations below show which of the two is missing.
  while ((pages() >= unmerged || listed() > 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(pages(), unmerged);
  EXPECT_EQ(listed(), 0u);
  // The phrases carry their own double quotes, so the index matches the characters as one run in
  // order.
  const auto indexed = [&watcher](const char* phrase) {
    history::Statement select =
        watcher->prepare("SELECT count(*) FROM answer_index WHERE answer_index MATCH ?");
    select.bind(1, std::string_view(phrase));
    return must(select.step()) ? select.integer(0) : -1;
  };
  // Only r7 matches: "第17个回答" has a 1 between "第" and "7".
  EXPECT_EQ(indexed("\"第7个回答\""), 1);
  EXPECT_EQ(indexed("\"个回答\""), 20);
  const Json found = Json::parse(invoke("history_search", {{"query", "第7个回答"}}).payload);
  EXPECT_EQ(found["hits"][0]["roundId"], "r7");
  const Json question = Json::parse(invoke("history_search", {{"query", "问题r12"}}).payload);
  EXPECT_EQ(question["hits"][0]["roundId"], "r12");
}

TEST_F(Commands, TheIdleThreadEmptiesTheWalAndACleanCloseLeavesNone) {
  const std::filesystem::path wal = store_folder() / (std::string(history::kDatabaseName) + "-wal");
  // A missing file counts as empty, so it makes no difference whether the WAL was truncated or
  // deleted.
  const auto wal_size = [&wal] {
    std::error_code error;
    const auto size = std::filesystem::file_size(wal, error);
    return error ? std::uintmax_t{0} : size;
  };
  // Returns the largest size seen after any of the ten rounds, because the idle thread may empty
  // the WAL between two commands and a single look at the end could find 0.
  const auto write_rounds = [this, &wal_size](const std::string& prefix) {
    std::uintmax_t largest = 0;
    for (int i = 0; i < 10; ++i) {
      const std::string id = prefix + std::to_string(i);
      invoke("history_apply", {{"ops", Json::array({add_round("s", round_record(id, "问题", {"a"})),
                                                    append_text("s", id, "a", kTrickyText, 0),
                                                    finalize("s", id, "a")})}});
      largest = std::max(largest, wal_size());
    }
    return largest;
  };
  const auto wait_for_empty_wal = [&wal_size] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (wal_size() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return wal_size();
  };
  invoke("history_apply", {{"ops", Json::array({add_session("s")})}});
  // A second process reads all along; while it is inside a read, the WAL cannot be emptied and
  // the writer neither waits for it nor stops answering.
  const auto reader = must(history::Connection::open(store_folder() / history::kDatabaseName,
                                                     history::Connection::Mode::ReadOnly));
  // The reader is connected but inside no transaction, so it does not hold the WAL back.
  EXPECT_GT(write_rounds("a"), 0u);
  EXPECT_EQ(wait_for_empty_wal(), 0u);

  must(reader->exec("BEGIN"));
  // BEGIN alone takes no snapshot in SQLite; this first SELECT does, and it pins the WAL until the
  // COMMIT.
  EXPECT_EQ(must(reader->pragma_integer("SELECT count(*) FROM rounds")), 10);
  EXPECT_GT(write_rounds("b"), 0u);
  // Twice the idle delay, so the idle work comes due while the read is still open.
  std::this_thread::sleep_for(history::kIdleBeforeMerge * 2);
  const Json found = Json::parse(invoke("history_search", {{"query", "量子纠缠"}}).payload);
  // The questions are just "问题", so the hits come from answer texts: ten of "a" and ten of "b",
  // the latter written while the reader held its snapshot.
  EXPECT_EQ(found["hits"].size(), 20u);
  EXPECT_GT(wal_size(), 0u);
  must(reader->exec("COMMIT"));
  write_rounds("c");
  EXPECT_EQ(wait_for_empty_wal(), 0u);

  // Closing with the reader still there: the writer's close empties the WAL itself (SQLite
  // does it only for the last connection).
  write_rounds("d");
  service_->close();
  EXPECT_EQ(wal_size(), 0u);
  // Four prefixes of ten rounds. With the WAL empty, the reader finds all 40 in the database file
  // itself.
  EXPECT_EQ(must(reader->pragma_integer("SELECT count(*) FROM rounds")), 40);
}

TEST_F(Commands, TheBootDataCarriesTheOpenSessionsNewestRoundsOnly) {
  // Fifteen more than the boot data carries, so r0 to r14 are left out and the first round given
  // is r15.
  constexpr int kRounds = history::kBootOpenRounds + 15;
  const auto round_id = [](int index) { return std::string("r").append(std::to_string(index)); };
  Json ops = Json::array({add_session("s")});
  for (int i = 0; i < kRounds; ++i) {
    ops.push_back(add_round("s", round_record(round_id(i), "问", {"a"})));
  }
  // The boot data opens the current session, so one has to be set.
  ops.push_back(Json{{"op", "setCurrentSession"}, {"sessionId", "s"}});
  ASSERT_TRUE(invoke("history_apply", {{"ops", ops}}).ok);

  const Json open = Json::parse(service_->boot_json())["history"]["open"];
  ASSERT_EQ(open["rounds"].size(), static_cast<std::size_t>(history::kBootOpenRounds));
  EXPECT_EQ(open["rounds"].front()["id"], round_id(kRounds - history::kBootOpenRounds));
  EXPECT_EQ(open["rounds"].back()["id"], round_id(kRounds - 1));
  EXPECT_EQ(open["hasEarlier"], true);
  // A session read on its own still comes with a whole page.
  const Json session = Json::parse(invoke("history_session", {{"sessionId", "s"}}).payload);
  EXPECT_EQ(session["rounds"].size(), static_cast<std::size_t>(kRounds));
}

TEST_F(Commands, TheBootDataIsSafeAsScriptSource) {
  Json session = add_session("s");
  // JSON allows raw U+2028 and U+2029 inside strings, but older JavaScript treats them as line
  // ends, which breaks a string literal.
  session["session"]["title"] = "一\u2028二\u2029三</script>";
  invoke("history_apply", {{"ops", Json::array({session})}});
  const std::string boot = service_->boot_json();
  EXPECT_EQ(boot.find("\u2028"), std::string::npos);
  EXPECT_EQ(boot.find("\u2029"), std::string::npos);
  // The title parses back unchanged, so the two characters were escaped and not dropped.
  EXPECT_EQ(Json::parse(boot)["history"]["sessions"][0]["title"], "一\u2028二\u2029三</script>");
}

TEST_F(Commands, RefusalsCarryTheirText) {
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  // Each payload is compared whole, the detail in parentheses included. The case with both
  // `before` and `around` also names an unknown session, yet the argument error comes back:
  // arguments are checked before the session is looked up.
  const std::vector<Case> cases = {
      {"history_apply", Json::object(),
       "参数无效 (argument `ops` of command `history_apply`: expected a list)"},
      {"history_session", {{"sessionId", "nope"}}, "会话不存在 (no session nope)"},
      {"history_rounds", {{"sessionId", "nope"}}, "会话不存在 (no session nope)"},
      {"history_rounds",
       {{"sessionId", "nope"}, {"before", "a"}, {"around", "b"}},
       "参数无效 (argument `before` of command `history_rounds`: give at most one of before, "
       "after and around)"},
      {"history_search",
       {{"query", "x"}, {"limit", 0}},
       "参数无效 (argument `limit` of command `history_search`: expected a whole number from 1 "
       "to 200)"},
      {"history_import", {{"text", "[]"}}, "导入失败：文件格式无效 (file: not an object)"},
  };
  for (const Case& c : cases) {
    const Answer answer = invoke(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.payload, c.error) << c.name;
  }
  // The hook declines a name that is not its own by returning false. It is called directly because
  // invoke would wait for an answer.
  EXPECT_FALSE(hook_("store_write", Json::object(), shell::Responder([](bool, std::string) {})));
}

TEST_F(Commands, CloseFoldsOpenAnswersAndRefusesLaterCalls) {
  // The answer is never finalized, so it is still open when the service closes.
  invoke("history_apply",
         {{"ops", Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a"})),
                               append_text("s", "r", "a", "未完", 0)})}});
  service_->close();
  EXPECT_EQ(std::filesystem::file_size(store_folder() / history::kTextLogName), 0u);
  // A call after the close is still answered, with a refusal, so the caller does not wait forever.
  const Answer late = invoke("history_session", {{"sessionId", "s"}});
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.payload, "保存失败：应用正在退出 (history closed)");
  // The log was already empty, so the text read here comes from the answer's row.
  auto store = open_store();
  EXPECT_EQ(rounds_of(*store, "s")[0]["responses"][0]["content"], "未完");
}

}  // namespace
}  // namespace history_test
