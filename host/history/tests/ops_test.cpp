// history_apply: ops in order in one transaction, streamed text folded exactly, retries that
// never double text, ops for records that are gone, paging.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "history_fixture.h"

namespace history_test {
namespace {

Json batch(std::initializer_list<Json> ops) { return Json(ops); }

// The pieces a page would send for `text`: every `step` characters, never inside one.
std::vector<std::string> pieces_of(const std::string& text, std::size_t step) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xc0) != 0x80 && characters == step) {
      pieces.push_back(current);
      current.clear();
      characters = 0;
    }
    if ((byte & 0xc0) != 0x80) ++characters;
    current.push_back(text[i]);
  }
  if (!current.empty()) pieces.push_back(current);
  return pieces;
}

class Ops : public HistoryTest {};

TEST_F(Ops, ABatchIsAppliedWholeOrNotAtAll) {
  auto store = open_store();
  const Json good = batch({add_session("s"), add_round("s", round_record("r", "问", {"a", "b"})),
                           append_text("s", "r", "a", "你好", 0)});
  Json with_bad = good;
  with_bad.push_back(Json{{"op", "nope"}});
  const auto refused = store->apply(with_bad);
  ASSERT_FALSE(refused) << "a batch with an unknown op was applied";
  EXPECT_EQ(refused.error(), "保存失败：数据格式无效 (ops[3]: unknown op `nope`)");
  EXPECT_TRUE(must(store->session_list()).empty());
  EXPECT_TRUE(store->live().empty());

  const history::ApplyCounts counts = must(store->apply(good));
  EXPECT_EQ(counts.applied, 3);
  const Json rounds = rounds_of(*store, "s");
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0]["responses"][0]["content"], "你好");
  EXPECT_EQ(rounds[0]["responses"][0]["status"], "streaming");
  EXPECT_EQ(rounds[0]["responses"][1]["content"], "");
}

TEST_F(Ops, OpsRunInTheOrderSent) {
  auto store = open_store();
  // Renamed, then given a first round whose title replaces the name, then renamed again.
  Json round_op = add_round("s", round_record("r", "第一个问题", {"a"}));
  round_op["title"] = "第一个问题";
  must(store->apply(
      batch({add_session("s"), Json{{"op", "renameSession"}, {"sessionId", "s"}, {"title", "甲"}},
             round_op, Json{{"op", "renameSession"}, {"sessionId", "s"}, {"title", "乙"}}})));
  EXPECT_EQ(must(store->session_list())[0]["title"], "乙");
  must(store->apply(batch({Json{{"op", "deleteSession"}, {"sessionId", "s"}}, add_session("s")})));
  EXPECT_EQ(must(store->session_list())[0]["roundCount"], 0);
}

TEST_F(Ops, StreamedPiecesFoldToExactlyTheText) {
  const std::string answer = kTrickyText + kTrickyText + "末尾";
  for (const std::size_t step : {1u, 3u, 7u}) {
    SCOPED_TRACE(step);
    auto store = open_store();
    const std::string round = std::string("r").append(std::to_string(step));
    must(store->apply(
        batch({add_session(round), add_round(round, round_record(round, "问", {"a"}))})));
    std::uint64_t at = 0;
    std::string sent;
    for (const std::string& piece : pieces_of(answer, step)) {
      Json op = append_text(round, round, "a", piece, at);
      op["dotRuns"] = Json::array({Json::array({"#4ade80", 1})});
      must(store->apply(batch({op})));
      at += history::utf16_length(piece);
      sent += piece;
      EXPECT_EQ(rounds_of(*store, round)[0]["responses"][0]["content"], sent);
    }
    const std::uintmax_t logged =
        std::filesystem::file_size(store_folder() / history::kTextLogName);
    EXPECT_GT(logged, answer.size());
    must(store->apply(batch({finalize(round, round, "a")})));
    const Json response = rounds_of(*store, round)[0]["responses"][0];
    EXPECT_EQ(response["content"], answer);
    EXPECT_EQ(response["status"], "done");
    EXPECT_EQ(response["totalTime"], 900);
    EXPECT_EQ(response["totalTokens"], 1);
    EXPECT_EQ(response["dotRuns"],
              Json::array({Json::array({"#4ade80", pieces_of(answer, step).size()})}));
    EXPECT_EQ(std::filesystem::file_size(store_folder() / history::kTextLogName), 0u);
    EXPECT_TRUE(store->live().empty());
  }
}

// Writes of each answer's row, counted by a trigger of this connection alone.
std::int64_t row_writes(history::HistoryStore& store, const std::string& llm) {
  history::Statement select = store.connection()->prepare(
      "SELECT count(*) FROM temp.row_writes JOIN responses ON responses.id = row_writes.id "
      "WHERE llm_id = ?");
  select.bind(1, llm);
  return must(select.step()) ? select.integer(0) : -1;
}

TEST_F(Ops, AStreamingAnswerIsWrittenIntoItsRowOnceWhenItEnds) {
  auto store = open_store();
  must(
      store->apply(batch({add_session("s"), add_round("s", round_record("r", "问", {"a", "b"}))})));
  must(
      store->connection()->exec("CREATE TEMP TABLE row_writes (id INTEGER);"
                                "CREATE TEMP TRIGGER counted AFTER UPDATE ON main.responses "
                                "BEGIN INSERT INTO row_writes VALUES (new.id); END;"));
  // The page's batches while "a" streams: its first figures come one batch at a time beside
  // its text.
  must(store->apply(batch({update_response("a", {{"status", "streaming"}, {"headTime", 120}})})));
  must(store->apply(
      batch({append_text("s", "r", "a", "甲", 0), update_response("a", {{"ttft", 201.5}})})));
  must(store->apply(batch(
      {append_text("s", "r", "a", kTrickyText, 1), update_response("a", {{"answerTtft", 260}})})));
  // A pending answer's figures go into its row (it does not stream yet).
  must(store->apply(batch({update_response("b", {{"headTime", 5}})})));
  EXPECT_EQ(row_writes(*store, "a"), 0);
  EXPECT_EQ(row_writes(*store, "b"), 1);
  Json read = rounds_of(*store, "s")[0]["responses"];
  EXPECT_EQ(read[0]["status"], "streaming");
  EXPECT_EQ(read[0]["content"], "甲" + kTrickyText);
  EXPECT_EQ(read[0]["headTime"], 120);
  EXPECT_EQ(read[0]["ttft"], 201.5);
  EXPECT_EQ(read[0]["answerTtft"], 260);
  EXPECT_EQ(read[1]["status"], "pending");
  EXPECT_EQ(read[1]["headTime"], 5);

  Json end = finalize("s", "r", "a");
  end["fields"] = {{"outputTokens", 9}};
  must(store->apply(batch({end})));
  EXPECT_EQ(row_writes(*store, "a"), 1);
  EXPECT_TRUE(store->live().empty());
  // The row itself, not the live overlay: every figure and the text, byte for byte.
  history::Statement row = store->connection()->prepare(
      "SELECT status, content, figures FROM responses WHERE llm_id = 'a'");
  ASSERT_TRUE(must(row.step()));
  EXPECT_EQ(row.text(0), "done");
  EXPECT_EQ(row.text(1), "甲" + kTrickyText);
  const Json figures = Json::parse(row.text(2));
  EXPECT_EQ(figures["headTime"], 120);
  EXPECT_EQ(figures["ttft"], 201.5);
  EXPECT_EQ(figures["answerTtft"], 260);
  EXPECT_EQ(figures["outputTokens"], 9);
  EXPECT_EQ(figures["totalTime"], 900);
}

// Whether `needle` is anywhere in the file's bytes.
bool file_holds(const std::filesystem::path& path, const std::string& needle) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return bytes.find(needle) != std::string::npos;
}

TEST_F(Ops, DeletedTextLeavesNoByteInTheDatabaseFile) {
  // Long enough to fill pages of its own (overflow pages, freed whole by the delete).
  std::string secret;
  for (int i = 0; secret.size() < 40000; ++i) secret += "机密段落" + std::to_string(i) + "；";
  const std::string needle = secret.substr(secret.size() / 2, 64);
  const std::filesystem::path database = store_folder() / history::kDatabaseName;
  for (const char* removal : {"deleteSession", "deleteRound", "resetResponse"}) {
    SCOPED_TRACE(removal);
    auto store = open_store();
    Json round = round_record("r", "问", {});
    round["responses"].push_back(response_record("a", secret, "done"));
    must(store->apply(batch({add_session("s"), add_round("s", round)})));
    store->checkpoint();
    ASSERT_TRUE(file_holds(database, needle));
    Json op = {{"op", removal}, {"sessionId", "s"}, {"roundId", "r"}, {"llmId", "a"}};
    must(store->apply(batch({op})));
    ASSERT_TRUE(store->checkpoint());
    EXPECT_FALSE(file_holds(database, needle));
    must(store->apply(batch({{{"op", "deleteSession"}, {"sessionId", "s"}}})));
  }
}

TEST_F(Ops, ABatchSentAgainNeverDoublesText) {
  auto store = open_store();
  must(store->apply(batch({add_session("s"), add_round("s", round_record("r", "问", {"a"}))})));
  Json first = append_text("s", "r", "a", "一二🧪", 0);
  first["dotRuns"] = Json::array({Json::array({"#fff", 2})});
  first["reasoning"] = "想";
  first["at"]["reasoning"] = 0;
  must(store->apply(batch({first})));
  must(store->apply(batch({first})));  // the same batch again, after a refusal the page saw
  // Overlapping: starts inside what is stored and brings one new character.
  must(store->apply(batch({append_text("s", "r", "a", "🧪三", 3)})));
  Json response = rounds_of(*store, "s")[0]["responses"][0];
  EXPECT_EQ(response["content"], "一二🧪三");
  EXPECT_EQ(response["reasoning"], "想");
  EXPECT_EQ(response["dotRuns"], Json::array({Json::array({"#fff", 2})}));

  const auto refused = store->apply(batch({append_text("s", "r", "a", "后", 99)}));
  ASSERT_FALSE(refused) << "text beyond the stored end was taken";
  EXPECT_EQ(refused.error(),
            "保存失败：数据格式无效 (ops[0]: text does not follow the stored text)");
  must(store->apply(batch({finalize("s", "r", "a")})));
  response = rounds_of(*store, "s")[0]["responses"][0];
  EXPECT_EQ(response["content"], "一二🧪三");
  EXPECT_EQ(response["reasoning"], "想");
  // The last piece once more after the close: the answer stays closed.
  must(store->apply(batch({append_text("s", "r", "a", "三", 4)})));
  EXPECT_EQ(rounds_of(*store, "s")[0]["responses"][0]["status"], "done");
  EXPECT_TRUE(store->live().empty());
}

// A page reloaded mid-stream: the new page settles the cut-off answer from what the host had,
// and the last write of the page that went arrives only after that. Its text is kept in the
// answer, which stays settled: nothing reads it as streaming again, and its row holds the text
// at once (not only after the next close or start).
TEST_F(Ops, TextArrivingAfterTheAnswerWasSettledIsKeptAndItStaysSettled) {
  const std::string before = "衡量一个模型，不";
  const std::string late = "只看它答得对不对🧪，还要看它多快开始回答。";
  const struct {
    const char* name;
    Json fields;
    std::string status;
  } settlings[] = {
      {"stopped", Json{{"status", "done"}, {"stopped", true}}, "done"},
      {"failed", Json{{"status", "error"}, {"error", "连接中断"}, {"stopped", true}}, "error"},
  };
  for (const auto& settling : settlings) {
    SCOPED_TRACE(settling.name);
    const std::string s = settling.name;
    {
      auto store = open_store();
      must(store->apply(batch({add_session(s), add_round(s, round_record("r", "问", {"a"})),
                               append_text(s, "r", "a", before, 0)})));
      must(store->apply(batch({Json{{"op", "updateResponse"},
                                    {"sessionId", s},
                                    {"roundId", "r"},
                                    {"llmId", "a"},
                                    {"fields", settling.fields}}})));
      // The late piece starts two characters inside what is stored, as a piece sent beside an
      // unanswered batch may.
      Json last = append_text(s, "r", "a", "，不" + late, history::utf16_length(before) - 2, 9);
      last["dotRuns"] = Json::array({Json::array({"#4ade80", 3})});
      must(store->apply(batch({last})));
      const Json response = rounds_of(*store, s)[0]["responses"][0];
      EXPECT_EQ(response["content"], before + late);
      EXPECT_EQ(response["status"], settling.status);
      EXPECT_EQ(response["stopped"], true);
      EXPECT_EQ(response["dotRuns"], Json::array({Json::array({"#4ade80", 3})}));
      EXPECT_TRUE(store->live().empty()) << "the settled answer was opened again";
      EXPECT_EQ(std::filesystem::file_size(store_folder() / history::kTextLogName), 0u);
      // The same piece once more adds nothing.
      must(store->apply(batch({last})));
      EXPECT_EQ(rounds_of(*store, s)[0]["responses"][0]["content"], before + late);
    }
    auto reopened = open_store();
    const Json stored = rounds_of(*reopened, s)[0]["responses"][0];
    EXPECT_EQ(stored["content"], before + late);
    EXPECT_EQ(stored["status"], settling.status);
  }
}

// A run's samples sent again (the page saw a refusal for a batch the host had taken): samples
// that name how many came before them are appended once; the page's older form appends all.
TEST_F(Ops, ARunsSamplesSentAgainAreAppendedOnce) {
  auto store = open_store();
  const Json run = {{"id", "run1"},
                    {"message", "m"},
                    {"samples", Json::array()},
                    {"texts", Json::array()},
                    {"status", "running"}};
  const auto samples_from = [](int first, int count, std::optional<int> at) {
    Json samples = Json::array();
    for (int i = 0; i < count; ++i) samples.push_back(Json{{"repetition", first + i}});
    Json op = {{"op", "updateRun"}, {"sessionId", "s"}, {"runId", "run1"}, {"samples", samples}};
    if (at) op["at"] = {{"samples", *at}};
    return op;
  };
  const auto repetitions = [&] {
    std::vector<int> seen;
    const Json loaded = must(store->load_session("s", 30));
    for (const Json& sample : loaded["runs"][0]["samples"]) seen.push_back(sample["repetition"]);
    return seen;
  };
  must(store->apply(
      batch({add_session("s"), Json{{"op", "addRun"}, {"sessionId", "s"}, {"run", run}}})));
  must(store->apply(batch({samples_from(0, 2, 0)})));
  must(store->apply(batch({samples_from(0, 2, 0)})));  // the same batch again
  EXPECT_EQ(repetitions(), (std::vector<int>{0, 1}));
  // Overlapping: sent again together with the next samples.
  must(store->apply(batch({samples_from(1, 2, 1)})));
  EXPECT_EQ(repetitions(), (std::vector<int>{0, 1, 2}));

  const auto refused = store->apply(batch({samples_from(9, 1, 9)}));
  ASSERT_FALSE(refused) << "samples beyond the stored ones were taken";
  EXPECT_EQ(refused.error(),
            "保存失败：数据格式无效 (ops[0]: samples do not follow the stored samples)");
  // Without `at` (an import, an older page) every sample is appended.
  must(store->apply(batch({samples_from(3, 1, std::nullopt)})));
  EXPECT_EQ(repetitions(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Ops, OpsForRecordsThatAreGoneAreSkipped) {
  auto store = open_store();
  must(store->apply(batch({add_session("s"), add_round("s", round_record("r", "问", {"a"})),
                           append_text("s", "r", "a", "半", 0)})));
  const history::ApplyCounts counts = must(store->apply(batch({
      Json{{"op", "deleteRound"}, {"sessionId", "s"}, {"roundId", "r"}},
      append_text("s", "r", "a", "句", 1),
      finalize("s", "r", "a"),
      append_text("gone", "r", "a", "x", 0),
      Json{{"op", "renameSession"}, {"sessionId", "gone"}, {"title", "x"}},
  })));
  EXPECT_EQ(counts.applied, 1);
  EXPECT_EQ(counts.skipped, 4);
  EXPECT_TRUE(store->live().empty());
  EXPECT_EQ(must(store->session_list())[0]["roundCount"], 0);
}

TEST_F(Ops, RoundFieldsResponsesAndRuns) {
  auto store = open_store();
  Json round = round_record("r", "问", {"a", "b"});
  round["blindOrder"] = Json::array({"b", "a"});
  const Json vote = {{"kind", "win"}, {"llmId", "b"}, {"at", 5}, {"isBlind", true}};
  const Json run = {{"id", "run1"},
                    {"message", "m"},
                    {"samples", Json::array()},
                    {"texts", Json::array()},
                    {"status", "running"}};
  must(store->apply(batch({
      add_session("s"),
      add_round("s", round),
      Json{{"op", "setChosen"}, {"sessionId", "s"}, {"roundId", "r"}, {"llmId", "a"}},
      Json{{"op", "setVote"}, {"sessionId", "s"}, {"roundId", "r"}, {"vote", vote}},
      Json{{"op", "setError"},
           {"sessionId", "s"},
           {"roundId", "r"},
           {"llmId", "b"},
           {"error", "HTTP 429"}},
      Json{{"op", "markStopped"}, {"sessionId", "s"}, {"roundId", "r"}, {"llmId", "b"}},
      Json{{"op", "updateResponse"},
           {"sessionId", "s"},
           {"roundId", "r"},
           {"llmId", "a"},
           {"fields", {{"ttft", 120}, {"headTime", 80}}}},
      Json{{"op", "addRun"}, {"sessionId", "s"}, {"run", run}},
      Json{{"op", "updateRun"},
           {"sessionId", "s"},
           {"runId", "run1"},
           {"samples", Json::array({Json{{"repetition", 0}}})},
           {"status", "done"}},
  })));
  Json stored = rounds_of(*store, "s")[0];
  EXPECT_EQ(stored["chosenLlmId"], "a");
  EXPECT_EQ(stored["blindOrder"], Json::array({"b", "a"}));
  EXPECT_EQ(stored["isRevealed"], true);
  EXPECT_EQ(stored["vote"], vote);
  EXPECT_EQ(stored["responses"][0]["ttft"], 120);
  EXPECT_EQ(stored["responses"][0]["headTime"], 80);
  EXPECT_EQ(stored["responses"][1]["status"], "error");
  EXPECT_EQ(stored["responses"][1]["error"], "HTTP 429");
  EXPECT_EQ(stored["responses"][1]["stopped"], true);
  const Json loaded = must(store->load_session("s", 30));
  EXPECT_EQ(loaded["runs"][0]["status"], "done");
  EXPECT_EQ(loaded["runs"][0]["samples"].size(), 1u);
  EXPECT_EQ(must(store->voted_rounds(std::nullopt, std::nullopt))["rounds"][0]["roundId"], "r");

  // A retry: the answer starts again and the choice that named it goes.
  must(store->apply(batch(
      {Json{{"op", "resetResponse"}, {"sessionId", "s"}, {"roundId", "r"}, {"llmId", "a"}}})));
  stored = rounds_of(*store, "s")[0];
  EXPECT_FALSE(stored.contains("chosenLlmId"));
  EXPECT_EQ(stored["responses"][0]["status"], "pending");
  EXPECT_FALSE(stored["responses"][0].contains("headTime"));
}

// A page anchored at one round (`member` is before, after or around).
history::RoundsAnchor anchored(std::optional<std::string> history::RoundsAnchor::*member,
                               std::optional<std::string> round) {
  history::RoundsAnchor anchor;
  anchor.*member = std::move(round);
  return anchor;
}

// Session "s" with rounds r0…r74 of one answer each, then `gap` deleted: pages must step over it.
void add_rounds_with_a_gap(history::HistoryStore& store, const std::string& gap) {
  Json ops = batch({add_session("s")});
  for (int i = 0; i < 75; ++i) {
    const std::string number = std::to_string(i);
    ops.push_back(add_round("s", round_record(std::string("r").append(number),
                                              std::string("问").append(number), {"a"})));
  }
  ops.push_back(Json{{"op", "deleteRound"}, {"sessionId", "s"}, {"roundId", gap}});
  must(store.apply(ops));
}

// The ids of a page's rounds, in order.
std::vector<std::string> ids(const Json& page) {
  std::vector<std::string> out;
  for (const Json& round : page["rounds"]) out.push_back(round["id"]);
  return out;
}

// A window opened at a search hit deep in a long session, then paged towards the newest.
TEST_F(Ops, RoundsArePagedAroundARoundAndForwardsFromIt) {
  auto store = open_store();
  add_rounds_with_a_gap(*store, "r13");
  struct Case {
    std::string around;
    int limit;
    std::string first, last;
    bool has_earlier, has_later;
  };
  for (const Case& c : std::vector<Case>{{"r12", 5, "r10", "r15", true, true},
                                         {"r1", 5, "r0", "r4", false, true},
                                         {"r73", 5, "r71", "r74", true, false},
                                         {"r0", 1, "r0", "r0", false, true}}) {
    const Json page =
        must(store->rounds("s", anchored(&history::RoundsAnchor::around, c.around), c.limit));
    const std::vector<std::string> got = ids(page);
    ASSERT_FALSE(got.empty()) << c.around;
    EXPECT_EQ(got.front(), c.first) << c.around;
    EXPECT_EQ(got.back(), c.last) << c.around;
    EXPECT_NE(std::find(got.begin(), got.end(), c.around), got.end()) << c.around;
    EXPECT_LE(got.size(), static_cast<std::size_t>(c.limit)) << c.around;
    EXPECT_EQ(page["hasEarlier"], c.has_earlier) << c.around;
    EXPECT_EQ(page["hasLater"], c.has_later) << c.around;
  }
  // From the hit forwards, page after page, to the newest: every later round once, in order.
  std::vector<std::string> seen;
  std::string after = "r12";
  bool has_later = true;
  while (has_later) {
    const Json page = must(store->rounds("s", anchored(&history::RoundsAnchor::after, after), 30));
    EXPECT_EQ(page["hasEarlier"], true);
    const std::vector<std::string> got = ids(page);
    ASSERT_FALSE(got.empty());
    seen.insert(seen.end(), got.begin(), got.end());
    after = got.back();
    has_later = page["hasLater"];
  }
  ASSERT_EQ(seen.size(), 61u);  // r14..r74
  EXPECT_EQ(seen.front(), "r14");
  EXPECT_EQ(seen.back(), "r74");
  EXPECT_TRUE(must(store->rounds("s", anchored(&history::RoundsAnchor::after, "r74"), 30))["rounds"]
                  .empty());
  EXPECT_EQ(must(store->rounds("s", {}, 30))["hasLater"], false);
  EXPECT_EQ(
      must(store->rounds("s", anchored(&history::RoundsAnchor::before, "r50"), 30))["hasLater"],
      true);
  const auto gone = store->rounds("s", anchored(&history::RoundsAnchor::after, "r13"), 30);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "轮次不存在 (no round r13)");
}

TEST_F(Ops, RoundsArePagedBackwardsFromTheNewest) {
  auto store = open_store();
  add_rounds_with_a_gap(*store, "r10");

  std::vector<std::string> seen;
  std::optional<std::string> before;
  bool has_earlier = true;
  int pages = 0;
  while (has_earlier) {
    const Json page =
        must(store->rounds("s", anchored(&history::RoundsAnchor::before, before), 30));
    ASSERT_FALSE(page["rounds"].empty());
    const std::vector<std::string> got = ids(page);
    seen.insert(seen.begin(), got.begin(), got.end());
    before = got.front();
    has_earlier = page["hasEarlier"];
    ++pages;
  }
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(seen.size(), 74u);
  EXPECT_EQ(seen.front(), "r0");
  EXPECT_EQ(seen.back(), "r74");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "r10"), 0);
  const Json loaded = must(store->load_session("s", 30));
  EXPECT_EQ(loaded["rounds"].size(), 30u);
  EXPECT_EQ(loaded["rounds"][0]["id"], "r45");
  EXPECT_EQ(loaded["hasEarlier"], true);
  EXPECT_EQ(loaded["session"]["roundCount"], 74);
}

}  // namespace
}  // namespace history_test
