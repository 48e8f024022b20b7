// The host's reading of a provider's server-sent events into pieces: what it reads itself, what
// it leaves whole to the page's reader, lines cut across chunks, and the fragment's text.
#include "core/piece_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace core {
namespace {

using Json = nlohmann::json;

// The items of a read as texts, and its count of data lines.
struct Seen {
  std::vector<std::string> items;
  std::size_t lines = 0;
};

Seen read_all(PieceReader& reader, const std::vector<std::string>& chunks) {
  Seen seen;
  for (const std::string& chunk : chunks) {
    const PieceReader::Read read = reader.read(chunk);
    for (const Json& item : Json::parse("[" + read.items + "]")) {
      seen.items.push_back(item.get<std::string>());
    }
    seen.lines += read.lines;
  }
  return seen;
}

Seen read_all(Dialect dialect, const std::vector<std::string>& chunks) {
  PieceReader reader(dialect);
  return read_all(reader, chunks);
}

std::string openai_delta(const std::string& delta_members) {
  return R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{)" +
         delta_members + R"(},"finish_reason":null}],"usage":null})" + "\n\n";
}

TEST(PieceReader, ReadsOpenAiPiecesAndLeavesCountsAndErrorsToThePage) {
  const std::string usage =
      R"(data: {"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":12}})";
  const std::string error = R"(data: {"error":{"message":"boom","type":"server_error"}})";
  const Seen seen = read_all(
      Dialect::openai,
      {openai_delta(R"("role":"assistant","content":"")"), openai_delta(R"("content":"你好")"),
       openai_delta(R"("reasoning_content":"想一想")"), openai_delta(R"("reasoning":"换个名字")"),
       openai_delta(R"("reasoning_content":"","reasoning":"后备","content":"并且")"),
       openai_delta(R"("content":"引号\"、换行\n与\u2028")"), usage + "\n\n", error + "\n",
       "data: [DONE]\n\n"});
  const std::vector<std::string> expected = {"a你好",     "r想一想",  "r换个名字",
                                             "r后备",     "a并且",    "a引号\"、换行\n与\u2028",
                                             "l" + usage, "l" + error};
  EXPECT_EQ(seen.items, expected);
  EXPECT_EQ(seen.lines, 9u);
}

TEST(PieceReader, ReadsAnthropicPiecesAndLeavesCountsAndErrorsToThePage) {
  const std::string start =
      R"(data: {"type":"message_start","message":{"usage":{"input_tokens":7,"output_tokens":1}}})";
  const std::string delta = R"(data: {"type":"message_delta","usage":{"output_tokens":30}})";
  const std::string error = R"(data: {"type":"error","error":{"type":"overloaded_error"}})";
  const Seen seen = read_all(
      Dialect::anthropic,
      {"event: message_start\n" + start + "\n\n", "event: ping\ndata: {\"type\":\"ping\"}\n\n",
       R"(data: {"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"嗯"}})"
       "\n\n",
       R"(data: {"type":"content_block_delta","delta":{"type":"signature_delta","signature":"x"}})"
       "\n\n",
       R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"答"}})"
       "\n\n",
       delta + "\n\n", error + "\n\n"});
  const std::vector<std::string> expected = {"l" + start, "r嗯", "a答", "l" + delta, "l" + error};
  EXPECT_EQ(seen.items, expected);
  EXPECT_EQ(seen.lines, 7u);
}

// Lines the host cannot read exactly as the page would go to the page whole; lines that carry
// nothing for the answer give nothing.
TEST(PieceReader, LeavesWhatItCannotReadExactlyToThePage) {
  const struct {
    const char* line;
    bool to_page;
  } cases[] = {
      {R"(data: {"choices":[{"delta":{"content":"x"})", true},                  // cut short
      {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\xC2\xA0", true},  // wide space
      {R"(data: {"error":"rate limited"})", true},
      {R"(data: {"error":null,"choices":[]})", false},
      {R"(data: [1,2])", false},
      {R"(: keep-alive)", false},
      {R"(data: {"choices":[{"delta":{"content":7}}]})", false},
  };
  // Texts go on as the JSON tokens they are, so the page decodes even a lone surrogate as its
  // own parse would (a full parse here would refuse it); U+2028 is escaped for older script.
  PieceReader reader(Dialect::openai);
  EXPECT_EQ(
      reader.read("data: {\"choices\":[{\"delta\":{\"content\":\"\\ud800\u2028\"}}]}\n").items,
      "\"a\\ud800\\u2028\"");
  for (const auto& c : cases) {
    const Seen seen = read_all(Dialect::openai, {std::string(c.line) + "\n"});
    if (c.to_page) {
      EXPECT_EQ(seen.items, std::vector<std::string>{"l" + std::string(c.line)}) << c.line;
    } else {
      EXPECT_TRUE(seen.items.empty()) << c.line;
    }
  }
}

TEST(PieceReader, JoinsALineCutAcrossChunksAndNeverReadsOneThatDoesNotEnd) {
  const std::string line = openai_delta(R"("content":"完整的一行")");
  PieceReader reader(Dialect::openai);
  Seen seen = read_all(reader, {line.substr(0, 10), line.substr(10, 30), line.substr(40)});
  EXPECT_EQ(seen.items, std::vector<std::string>{"a完整的一行"});
  EXPECT_EQ(seen.lines, 1u);
  // A trailing carriage return is whitespace; the unfinished last line waits.
  seen = read_all(reader, {"data: {\"choices\":[{\"delta\":{\"content\":\"甲\"}}]}\r\n"
                           "data: {\"choices\":[{\"delta\":{\"content\":\"乙\"}}]}"});
  EXPECT_EQ(seen.items, std::vector<std::string>{"a甲"});
  seen = read_all(reader, {"\n"});
  EXPECT_EQ(seen.items, std::vector<std::string>{"a乙"});
}

TEST(PieceReader, AFragmentCarriesTheIdsTimesAndItemsOrTheEnd) {
  const ChunkEvent event{"r1", "m\"1", "ignored", false, std::nullopt, 12.5, 3.25};
  PieceReader::Read read;
  read.items = R"("aone","rtwo")";
  read.lines = 2;
  EXPECT_EQ(piece_fragment_json(event, read), R"(["r1","m\"1",3.250,12.500,2,"aone","rtwo"])");
  EXPECT_EQ(piece_fragment_json(event, {}), R"(["r1","m\"1",3.250,12.500,0])");
  const ChunkEvent failed{"r1", "m1", "", false, std::string("超时"), 40, std::nullopt};
  EXPECT_EQ(piece_fragment_json(failed, {}), R"(["r1","m1",null,40.000,false,"超时"])");
  const ChunkEvent done{"r1", "m1", "", true, std::nullopt, 41, 3};
  EXPECT_EQ(piece_fragment_json(done, {}), R"(["r1","m1",3.000,41.000,true,null])");
  EXPECT_EQ(dialect_named("openai"), Dialect::openai);
  EXPECT_EQ(dialect_named("anthropic"), Dialect::anthropic);
  EXPECT_EQ(dialect_named("gemini"), std::nullopt);
}

}  // namespace
}  // namespace core
