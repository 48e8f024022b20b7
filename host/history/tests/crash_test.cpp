// A real SIGKILL while an answer streams: everything acknowledged before the kill is there after
// the next start, and nothing that was not sent.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "history_fixture.h"

namespace history_test {
namespace {

class Crash : public HistoryTest {};

std::string piece_text(int i) { return "第" + std::to_string(i) + "段🧪\u2028;"; }

TEST_F(Crash, AKillMidStreamLosesAtMostTheLastBatch) {
  {
    auto store = open_store();
    must(store->apply(
        Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a"}))})));
  }
  int acks[2];
  ASSERT_EQ(pipe(acks), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(acks[0]);
    auto store = open_store();
    // The first figures, held with the text rather than in the row.
    must(store->apply(Json::array({Json{{"op", "updateResponse"},
                                        {"sessionId", "s"},
                                        {"roundId", "r"},
                                        {"llmId", "a"},
                                        {"fields", {{"status", "streaming"}, {"ttft", 201}}}}})));
    std::uint64_t at = 0;
    for (int i = 0;; ++i) {
      const std::string piece = piece_text(i);
      must(store->apply(Json::array({append_text("s", "r", "a", piece, at)})));
      at += history::utf16_length(piece);
      const int done = i;
      if (write(acks[1], &done, sizeof done) != sizeof done) _exit(2);
    }
  }
  close(acks[1]);
  int last = -1;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(read(acks[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(acks[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto store = open_store();
  const Json response = rounds_of(*store, "s")[0]["responses"][0];
  const std::string content = response["content"];
  std::string acknowledged;
  for (int i = 0; i <= last; ++i) acknowledged += piece_text(i);
  ASSERT_TRUE(content.starts_with(acknowledged)) << content.size() << " < " << acknowledged.size();
  // Beyond that: whole pieces of batches the child was sending, in order, nothing else.
  std::string expected = acknowledged;
  for (int i = last + 1; expected.size() < content.size(); ++i) expected += piece_text(i);
  EXPECT_EQ(content, expected);
  EXPECT_EQ(response["status"], "streaming");  // the page settles it as stopped
  EXPECT_EQ(response["ttft"], 201);
  EXPECT_EQ(std::filesystem::file_size(store_folder() / history::kTextLogName), 0u);
}

// A retried answer's earlier text, or the text before one replaced whole, stays in the log
// while another answer of its round streams; after a crash the answer comes back as it was made
// afterwards, with its own text alone.
TEST_F(Crash, AnAnswersTextFromBeforeARetryOrAReplacementIsNotReplayedIntoIt) {
  struct Case {
    const char* name;
    Json change;
    std::uint64_t at;  // where the next piece follows
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"retry",
       {{"op", "resetResponse"}, {"sessionId", "s"}, {"roundId", "r"}, {"llmId", "a"}},
       0,
       "新"},
      {"text replaced",
       {{"op", "updateResponse"},
        {"sessionId", "s"},
        {"roundId", "r"},
        {"llmId", "a"},
        {"fields", {{"content", "改写"}, {"status", "streaming"}}}},
       2,
       "改写新"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_folder());
    {
      auto store = open_store();
      must(store->apply(
          Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a", "b"}))})));
      must(store->apply(Json::array(
          {append_text("s", "r", "a", "重试之前的回答", 0), append_text("s", "r", "b", "乙", 0)})));
      must(store->apply(Json::array({c.change})));
      must(store->apply(Json::array({append_text("s", "r", "a", "新", c.at)})));
    }  // gone without folding, as a kill would leave it
    auto store = open_store();
    const Json responses = rounds_of(*store, "s")[0]["responses"];
    EXPECT_EQ(responses[0]["content"], c.expected);
    EXPECT_EQ(responses[1]["content"], "乙");
  }
}

// An answer that ended while another still streamed leaves its records in the log; after a
// crash they add nothing to it, its figures included, and the other one comes back as it was.
TEST_F(Crash, RecordsOfAnAnswerThatEndedAreNotReplayedOverIt) {
  {
    auto store = open_store();
    must(store->apply(
        Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a", "b"}))})));
    must(store->apply(Json::array({update_response("a", {{"status", "streaming"}, {"ttft", 1}}),
                                   append_text("s", "r", "a", "甲乙", 0),
                                   update_response("b", {{"status", "streaming"}, {"ttft", 3}}),
                                   append_text("s", "r", "b", kTrickyText, 0)})));
    Json end = finalize("s", "r", "a");
    end["fields"] = {{"ttft", 2}};
    must(store->apply(Json::array({end})));
    ASSERT_GT(std::filesystem::file_size(store_folder() / history::kTextLogName), 0u);
  }  // gone without folding "b", as a kill would leave it
  auto store = open_store();
  const Json responses = rounds_of(*store, "s")[0]["responses"];
  EXPECT_EQ(responses[0]["content"], "甲乙");
  EXPECT_EQ(responses[0]["status"], "done");
  EXPECT_EQ(responses[0]["ttft"], 2);
  EXPECT_EQ(responses[1]["content"], kTrickyText);
  EXPECT_EQ(responses[1]["status"], "streaming");
  EXPECT_EQ(responses[1]["ttft"], 3);
  EXPECT_EQ(std::filesystem::file_size(store_folder() / history::kTextLogName), 0u);
}

}  // namespace
}  // namespace history_test

namespace history_test {
namespace {

// A crash between an answer's fold and the log's truncation leaves records whose text the row
// already has; a record cut off mid-write ends the log.
TEST_F(Crash, ReplayAddsOnlyWhatTheRowsLack) {
  std::int64_t response_id = 0;
  {
    auto store = open_store();
    must(store->apply(
        Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a"})),
                     append_text("s", "r", "a", "甲乙", 0), finalize("s", "r", "a")})));
    response_id = must(store->connection()->pragma_integer("SELECT id FROM responses"));
  }
  {
    const auto log = must(history::TextLog::open(store_folder() / history::kTextLogName));
    history::LogPiece folded{response_id, 0, "甲乙", 0, "", {}, ""};
    history::LogPiece overlapping{response_id, 3, "乙丙", 0, "", {}, ""};  // "乙" is there already
    must(log->append({folded, overlapping}));
    // A torn record: its length says more than the file holds.
    must(log->append({{response_id, 9, "丁", 0, "", {}, ""}}));
    std::filesystem::resize_file(store_folder() / history::kTextLogName, log->size() - 2);
  }
  auto store = open_store();
  EXPECT_EQ(rounds_of(*store, "s")[0]["responses"][0]["content"], "甲乙丙");
  EXPECT_EQ(std::filesystem::file_size(store_folder() / history::kTextLogName), 0u);
}

}  // namespace
}  // namespace history_test

namespace history_test {
namespace {

TEST_F(Crash, TheTextLogReadsBackEveryPieceOfEveryBatch) {
  std::filesystem::create_directories(store_folder());
  const history::DotRuns two = {{"#4ade80", 3}, {"#facc15", 1}};
  const std::vector<history::LogPiece> first = {
      {90001, 0, kTrickyText, 0, "", two, R"({"ttft":201,"headTime":12.5})"},
      {90000, 12, "", 7, "推理\u2028", {{"#facc15", 2}}, ""},  // an id below the one before
      {5, 1u << 20, "x", 0, "", {}, ""},
      {6, 0, "", 0, "", {}, "{}"},  // figures alone
  };
  // Follows on from the first batch's piece (its offset left out of the record), then one that
  // does not.
  const std::vector<history::LogPiece> second = {
      {90001, kTrickyText.size(), "续", 0, "", {{"#4ade80", 1}}, ""},
      {90000, 3, "a", 0, "", {}, R"({"answerTtft":480})"},
  };
  {
    const auto log = must(history::TextLog::open(store_folder() / history::kTextLogName));
    must(log->append(first));
    must(log->append(second));
  }
  const auto log = must(history::TextLog::open(store_folder() / history::kTextLogName));
  const std::vector<history::LogPiece> read = must(log->read_all());
  ASSERT_EQ(read.size(), 6u);
  for (std::size_t i = 0; i < read.size(); ++i) {
    const history::LogPiece& expected = i < 4 ? first[i] : second[i - 4];
    EXPECT_EQ(read[i].response_id, expected.response_id) << i;
    EXPECT_EQ(read[i].content_at, expected.content.empty() ? 0 : expected.content_at) << i;
    EXPECT_EQ(read[i].content, expected.content) << i;
    EXPECT_EQ(read[i].reasoning_at, expected.reasoning.empty() ? 0 : expected.reasoning_at) << i;
    EXPECT_EQ(read[i].reasoning, expected.reasoning) << i;
    EXPECT_EQ(read[i].dots, expected.dots) << i;
    EXPECT_EQ(read[i].figures, expected.figures) << i;
  }
}

}  // namespace
}  // namespace history_test

namespace history_test {
namespace {

// A log left by an earlier build (each record with its own colours), and records appended to it
// when it could not be emptied (in its framing, each colour named once per log), read back alike.
TEST_F(Crash, DotColoursAreNamedOncePerLogAndEitherFramingReadsBack) {
  std::filesystem::create_directories(store_folder());
  const std::filesystem::path path = store_folder() / history::kTextLogName;
  const auto bytes_of = [&path] {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  {
    history::LogEnds ends;
    const std::string earlier =
        history::encode_log_record({{4, 0, "旧", 0, "", {{"#facc15", 2}}, ""}}, ends);
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(earlier.data(), 1, earlier.size(), file);
    std::fclose(file);
  }
  std::size_t before_third = 0;
  {
    const auto log = must(history::TextLog::open(path));
    ASSERT_EQ(must(log->read_all()).size(), 1u);
    must(log->append({{4, 3, "新", 0, "", {{"#4ade80", 1}, {"#facc15", 1}}, ""},
                      {5, 0, "乙", 0, "", {{"#4ade80", 3}}, ""}}));
    before_third = bytes_of().size();
    must(log->append(
        {{4, 6, "再", 0, "", {{"#4ade80", 1}}, ""}, {5, 3, "丙", 0, "", {{"#facc15", 1}}, ""}}));
  }
  // The third record uses colours the second one named: their texts are not in it.
  const std::string third = bytes_of().substr(before_third);
  EXPECT_EQ(third.find("#4ade80"), std::string::npos);
  EXPECT_EQ(third.find("#facc15"), std::string::npos);
  const auto log = must(history::TextLog::open(path));
  const std::vector<history::LogPiece> read = must(log->read_all());
  ASSERT_EQ(read.size(), 5u);
  const std::vector<history::DotRuns> dots = {{{"#facc15", 2}},
                                              {{"#4ade80", 1}, {"#facc15", 1}},
                                              {{"#4ade80", 3}},
                                              {{"#4ade80", 1}},
                                              {{"#facc15", 1}}};
  const std::vector<std::string> texts = {"旧", "新", "乙", "再", "丙"};
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].content, texts[i]) << i;
    EXPECT_EQ(read[i].dots, dots[i]) << i;
  }
  EXPECT_EQ(read[3].content_at, 6u);
}

TEST_F(Crash, WhatIsAppendedAfterATornRecordIsRead) {
  std::filesystem::create_directories(store_folder());
  const std::filesystem::path path = store_folder() / history::kTextLogName;
  {
    const auto log = must(history::TextLog::open(path));
    must(log->append({{7, 0, "甲", 0, "", {}, ""}}));
    must(log->append({{7, 3, "乙", 0, "", {}, ""}}));
    std::filesystem::resize_file(path, log->size() - 1);
  }
  {
    const auto log = must(history::TextLog::open(path));
    ASSERT_EQ(must(log->read_all()).size(), 1u);  // and the torn record is cut off
    must(log->append({{7, 3, "丙", 0, "", {}, ""}}));
  }
  const auto log = must(history::TextLog::open(path));
  const std::vector<history::LogPiece> read = must(log->read_all());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].content, "丙");
  EXPECT_EQ(read[1].content_at, 3u);
}

}  // namespace
}  // namespace history_test

namespace history_test {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Answers streamed by a build that wrote the earlier framing, and by this one, then a kill: the
// next start puts every text byte for byte into its answer, the dots and first figures too.
TEST_F(Crash, ALogOfEitherFramingIsReplayedIntoTheAnswers) {
  for (const auto framing : {history::LogFraming::Earlier, history::LogFraming::Compact}) {
    const bool compact = framing == history::LogFraming::Compact;
    SCOPED_TRACE(compact ? "compact" : "earlier");
    std::filesystem::remove_all(store_folder());
    std::string a_text;
    std::string b_text;
    std::vector<std::pair<std::string, int>> b_dots;
    {
      history::StoreOptions options = this->options();
      options.log_framing = framing;
      history::OpenReport report;
      auto store = must(history::HistoryStore::open(options, report));
      must(store->apply(
          Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a", "b"}))})));
      must(store->apply(
          Json::array({update_response("a", {{"status", "streaming"}, {"ttft", 11}}),
                       update_response("b", {{"status", "streaming"}, {"ttft", 12}})})));
      for (int i = 0; i < 40; ++i) {
        // One or two characters a batch, as at a slow rate; "b" skips batches now and then, and
        // its dots change colour.
        const std::string a_piece = i % 3 ? "字" : piece_text(i);
        const std::string b_piece = i % 5 ? "é" : kTrickyText;
        Json a_op = append_text("s", "r", "a", a_piece, history::utf16_length(a_text));
        a_op["dotRuns"] = Json::array({Json::array({"#4ade80", 1})});
        Json ops = Json::array({a_op});
        a_text += a_piece;
        if (i % 4 != 3) {
          Json b_op = append_text("s", "r", "b", b_piece, history::utf16_length(b_text));
          const char* color = i < 20 ? "#facc15" : "#f87171";
          b_op["dotRuns"] = Json::array({Json::array({color, 2}), Json::array({color, 1})});
          ops.push_back(b_op);
          b_text += b_piece;
          b_dots.emplace_back(color, 3);
        }
        must(store->apply(ops));
      }
      const std::string log = file_bytes(store_folder() / history::kTextLogName);
      EXPECT_EQ(log.starts_with(history::kCompactLogMark), compact);
    }  // gone without folding, as a kill would leave it
    auto store = open_store();
    const Json responses = rounds_of(*store, "s")[0]["responses"];
    EXPECT_EQ(responses[0]["content"], a_text);
    EXPECT_EQ(responses[1]["content"], b_text);
    EXPECT_EQ(responses[0]["ttft"], 11);
    EXPECT_EQ(responses[1]["ttft"], 12);
    EXPECT_EQ(responses[0]["status"], "streaming");
    EXPECT_EQ(responses[0]["dotRuns"], Json::array({Json::array({"#4ade80", 40})}));
    int yellow = 0;
    int red = 0;
    for (const auto& [color, count] : b_dots) (color == "#facc15" ? yellow : red) += count;
    EXPECT_EQ(responses[1]["dotRuns"],
              Json::array({Json::array({"#facc15", yellow}), Json::array({"#f87171", red})}));
    EXPECT_EQ(std::filesystem::file_size(store_folder() / history::kTextLogName), 0u);
  }
}

// A cut to anywhere but the last append's start leaves names the log no longer holds: from
// there on each record names its own answers and colours and gives its offsets.
TEST_F(Crash, RecordsAfterACutElsewhereNameWhatTheyUse) {
  std::filesystem::create_directories(store_folder());
  const std::filesystem::path path = store_folder() / history::kTextLogName;
  std::uint64_t after_first = 0;
  std::uint64_t before_last = 0;
  {
    const auto log = must(history::TextLog::open(path));
    must(log->append({{4, 0, "甲", 0, "", {{"#4ade80", 1}}, ""}, {5, 0, "乙", 0, "", {}, ""}}));
    after_first = log->size();
    must(log->append({{6, 0, "丙", 0, "", {{"#facc15", 2}}, ""}}));
    must(log->append({{4, 3, "丁", 0, "", {{"#facc15", 1}}, ""}}));
    must(log->truncate(after_first));
    before_last = log->size();
    must(log->append({{4, 3, "戊", 0, "", {{"#4ade80", 1}}, ""},
                      {5, 3, "己", 2, "想", {{"#4ade80", 2}, {"#f87171", 1}}, "{}"}}));
    must(log->append({{5, 6, "庚", 0, "", {{"#f87171", 1}}, ""}}));
  }
  EXPECT_NE(file_bytes(path).substr(before_last).find("#4ade80"), std::string::npos);
  const std::vector<history::LogPiece> read = history::read_log_file(path);
  ASSERT_EQ(read.size(), 5u);
  const std::vector<std::int64_t> ids = {4, 5, 4, 5, 5};
  const std::vector<std::string> texts = {"甲", "乙", "戊", "己", "庚"};
  const std::vector<std::uint64_t> offsets = {0, 0, 3, 3, 6};
  const std::vector<history::DotRuns> dots = {
      {{"#4ade80", 1}}, {}, {{"#4ade80", 1}}, {{"#4ade80", 2}, {"#f87171", 1}}, {{"#f87171", 1}}};
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].response_id, ids[i]) << i;
    EXPECT_EQ(read[i].content, texts[i]) << i;
    EXPECT_EQ(read[i].content_at, offsets[i]) << i;
    EXPECT_EQ(read[i].dots, dots[i]) << i;
  }
  EXPECT_EQ(read[3].reasoning, "想");
  EXPECT_EQ(read[3].reasoning_at, 2u);
  EXPECT_EQ(read[3].figures, "{}");
  // Read by the writer again, the log is whole and takes more records.
  const auto log = must(history::TextLog::open(path));
  ASSERT_EQ(must(log->read_all()).size(), 5u);
  must(log->append({{6, 0, "辛", 0, "", {{"#f87171", 1}}, ""}}));
  const std::vector<history::LogPiece> again = history::read_log_file(path);
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(again[5].response_id, 6);
  EXPECT_EQ(again[5].dots, (history::DotRuns{{"#f87171", 1}}));
}

}  // namespace
}  // namespace history_test
