// history_search: phrases in any script, characters that are syntax elsewhere taken as text,
// one hit per round, snippets with their marks.
#include <filesystem>

#include "history_fixture.h"

namespace history_test {
namespace {

class Search : public HistoryTest {
 protected:
  void SetUp() override {
    store_ = open_store();
    Json ops = Json::array({add_session("s")});
    const std::vector<std::pair<std::string, std::string>> rounds = {
        {"什么是量子纠缠？", "量子纠缠是一种关联。"},
        {"折扣 50% off 的写法", "写作 50%，下划线 a_b 也行"},
        {"他说 \"你好\" 然后 * 号", "cats AND dogs 都可以"},
        {"Rust 的 Ownership", "ownership 与借用"},
        {"无关的问题", "另一个回答 Ownership"},
    };
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      const std::string id = std::string("r") + std::to_string(i);
      Json round = round_record(id, rounds[i].first, {"a", "b"}, 1000.0 + i);
      round["responses"][0]["content"] = rounds[i].second;
      round["responses"][0]["status"] = "done";
      // The second answer repeats the first: still one hit for the round.
      round["responses"][1]["content"] = rounds[i].second;
      ops.push_back(add_round("s", round));
    }
    must(store_->apply(ops));
  }

  std::unique_ptr<history::HistoryStore> store_;
};

struct Case {
  std::string name;
  std::string query;
  std::vector<std::string> rounds;  // in the order of the hits
  std::string field;                // of the first hit
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SearchCases : public Search, public ::testing::WithParamInterface<Case> {};

TEST_P(SearchCases, FindsTheRoundsThatContainThePhrase) {
  const Case& c = GetParam();
  const Json hits = must(store_->search(c.query, 50))["hits"];
  std::vector<std::string> rounds;
  for (const Json& hit : hits) rounds.push_back(hit["roundId"]);
  EXPECT_EQ(rounds, c.rounds);
  if (!c.rounds.empty()) {
    EXPECT_EQ(hits[0]["field"], c.field);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Queries, SearchCases,
    ::testing::Values(Case{"chinese_phrase", "量子纠缠", {"r0"}, "question"},
                      Case{"two_chinese_characters", "纠缠", {"r0"}, "question"},
                      Case{"percent", "50%", {"r1"}, "question"},
                      Case{"underscore", "a_b", {"r1"}, "answer"},
                      Case{"quotes", "\"你好\"", {"r2"}, "question"},
                      Case{"star", "* 号", {"r2"}, "question"},
                      Case{"and_is_text", "cats AND dogs", {"r2"}, "answer"},
                      Case{"and_alone_finds_no_and", "dogs AND cats", {}, ""},
                      // A match in the question first, then answers, newest first.
                      Case{"latin_any_case", "OWNERSHIP", {"r3", "r4"}, "question"},
                      Case{"nothing", "不存在的短语", {}, ""}, Case{"only_spaces", "   ", {}, ""}),
    [](const auto& case_info) { return case_info.param.name; });

TEST_F(Search, AHitCarriesWhereItIsAndWhatToMark) {
  const Json hit = must(store_->search("ownership", 50))["hits"][1];
  EXPECT_EQ(hit["sessionId"], "s");
  EXPECT_EQ(hit["sessionTitle"], "新对话");
  EXPECT_EQ(hit["roundId"], "r4");
  EXPECT_EQ(hit["roundIndex"], 4);
  EXPECT_EQ(hit["field"], "answer");
  EXPECT_EQ(hit["llmId"], "b");
  EXPECT_EQ(hit["snippet"], "另一个回答 Ownership");
  // UTF-16 offsets: six characters before the match.
  EXPECT_EQ(hit["marks"], Json::array({Json::array({6, 15})}));
}

TEST_F(Search, ALongTextIsCutAroundTheMatch) {
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "前";
  long_text += "🧪目标词";
  for (int i = 0; i < 100; ++i) long_text += "后";
  Json round = round_record("long", "长", {"a"});
  round["responses"][0]["content"] = long_text;
  must(store_->apply(Json::array({add_round("s", round)})));
  const Json hit = must(store_->search("目标词", 50))["hits"][0];
  const std::string snippet = hit["snippet"];
  EXPECT_TRUE(snippet.starts_with("…前"));
  EXPECT_TRUE(snippet.ends_with("后…"));
  // "…", 23 "前" and the emoji (two units) before the match.
  EXPECT_EQ(hit["marks"], Json::array({Json::array({26, 29})}));
}

TEST_F(Search, DeletedAndChangedTextsAreFoundNoMore) {
  must(
      store_->apply(Json::array({Json{{"op", "deleteRound"}, {"sessionId", "s"}, {"roundId", "r0"}},
                                 Json{{"op", "updateResponse"},
                                      {"sessionId", "s"},
                                      {"roundId", "r3"},
                                      {"llmId", "a"},
                                      {"fields", {{"content", "改过了"}}}}})));
  EXPECT_TRUE(must(store_->search("量子纠缠", 50))["hits"].empty());
  EXPECT_EQ(must(store_->search("改过了", 50))["hits"][0]["roundId"], "r3");
}

// Each round and its close are batches of their own, as in use: every question leaves a small
// index segment that waits for the idle writer to merge it, every answer waits to be indexed. A
// just-finished answer is found at once, and every answer still after the idle writer's work.
TEST_F(Search, AJustFinishedAnswerIsFoundBeforeAndAfterTheIdleMerges) {
  const auto phrase = [](int i) { return "编号" + std::to_string(1000 + i) + "的回答"; };
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    const std::string id = "closed" + std::to_string(i);
    must(store_->apply(Json::array({add_round("s", round_record(id, "问题" + id, {"a"}))})));
    must(store_->apply(
        Json::array({append_text("s", id, "a", phrase(i), 0), finalize("s", id, "a")})));
    const Json hits = must(store_->search(phrase(i), 50))["hits"];
    ASSERT_EQ(hits.size(), 1u) << i;
    EXPECT_EQ(hits[0]["roundId"], id);
    EXPECT_EQ(hits[0]["field"], "answer");
  }
  int steps = 0;
  while (must(store_->merge_index_step())) ++steps;
  EXPECT_GT(steps, 1);  // the answers indexed, then twenty question segments merged
  EXPECT_FALSE(must(store_->merge_index_step()));
  // FTS5's integrity check answers with an error when an index disagrees with its rows.
  must(store_->connection()->exec(
      "INSERT INTO answer_index(answer_index) VALUES ('integrity-check');"
      "INSERT INTO question_index(question_index) VALUES ('integrity-check');"));
  for (int i = 0; i < kRounds; ++i) {
    const Json hits = must(store_->search(phrase(i), 50))["hits"];
    ASSERT_EQ(hits.size(), 1u) << i;
    EXPECT_EQ(hits[0]["roundId"], "closed" + std::to_string(i));
  }
  EXPECT_EQ(must(store_->search("量子纠缠", 50))["hits"][0]["roundId"], "r0");
}

// An answer's end leaves its text out of the index: it is found from its row until the idle
// writer indexes every answer that ended meanwhile, and whatever comes first (the idle writer,
// a delete, a retry, a text replaced, a kill and the next start) leaves the index holding what
// the rows hold.
TEST_F(Search, AnAnswerLeftOutOfTheIndexAtItsEndIsFoundAndTheIndexStaysWhole) {
  const auto op = [](const char* name, Json more = Json::object()) {
    Json out = {{"op", name}, {"sessionId", "s"}, {"roundId", "late"}, {"llmId", "a"}};
    for (const auto& [key, value] : more.items()) out[key] = value;
    return out;
  };
  struct Then {
    std::string name;
    Json ops;  // empty: the idle writer's step; null: a kill, then the next start
    bool still_found;
  };
  const std::vector<Then> cases = {
      {"idle writer", Json::array(), true},
      {"kill and start", Json(), true},
      {"delete round", Json::array({op("deleteRound")}), false},
      {"delete session", Json::array({{{"op", "deleteSession"}, {"sessionId", "s"}}}), false},
      {"retry", Json::array({op("resetResponse")}), false},
      {"text replaced", Json::array({op("updateResponse", {{"fields", {{"content", "改写"}}}})}),
       false},
  };
  for (const Then& then : cases) {
    SCOPED_TRACE(then.name);
    store_.reset();
    std::filesystem::remove_all(store_folder());
    SetUp();
    must(store_->apply(Json::array({add_round("s", round_record("late", "问", {"a", "b"}))})));
    must(store_->apply(Json::array({append_text("s", "late", "a", "迟到的编号回答", 0),
                                    append_text("s", "late", "b", "另一个", 0)})));
    must(store_->apply(Json::array({finalize("s", "late", "a")})));
    ASSERT_EQ(store_->unindexed().size(), 1u);
    EXPECT_EQ(must(store_->search("编号回答", 50))["hits"][0]["roundId"], "late");
    if (then.ops.is_null()) {
      store_.reset();  // gone without the clean close's work, as a kill leaves it
      store_ = open_store();
    } else if (then.ops.empty()) {
      EXPECT_TRUE(must(store_->merge_index_step()));
    } else {
      must(store_->apply(then.ops));
    }
    EXPECT_TRUE(store_->unindexed().empty());
    EXPECT_TRUE(must(history::unindexed_answers(*store_->connection())).empty());
    must(store_->connection()->exec(
        "INSERT INTO answer_index(answer_index) VALUES ('integrity-check')"));
    history::Statement indexed = store_->connection()->prepare(
        "SELECT count(*) FROM answer_index WHERE answer_index MATCH '\"编号回答\"'");
    ASSERT_TRUE(must(indexed.step()));
    EXPECT_EQ(indexed.integer(0), then.still_found ? 1 : 0);
    const Json hits = must(store_->search("编号回答", 50))["hits"];
    EXPECT_EQ(hits.size(), then.still_found ? 1u : 0u);
  }
}

}  // namespace
}  // namespace history_test
