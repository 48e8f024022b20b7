/*
 * Pins the exact JSON text of a chunk event and the string escaping beneath it. The form tests
 * compare whole strings, so key order, spacing and the three decimals of the times all count. The
 * escape and round-trip tests also feed the output to a JSON reader.
 */
#include "core/chunk_event.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

core::ChunkEvent data_event(std::string data) {
  return core::ChunkEvent{"round-1",    "model-1", std::move(data), false,
                          std::nullopt, 0,         std::nullopt};
}

TEST(ChunkEventJson, DataFormHasTheFiveKeysInOrderThenItsTimes) {
  auto event = data_event("data: {\"x\":1}\n\n");
  // Has four decimals to show rounding: 203.4567 must come out as 203.457, while 1.5 is padded to
  // 1.500.
  event.at_ms = 203.4567;
  event.head_ms = 1.5;
  EXPECT_EQ(
      core::chunk_event_json(event),
      R"({"roundId":"round-1","llmId":"model-1","data":"data: {\"x\":1}\n\n","done":false,"error":null,"atMs":203.457,"headMs":1.500})");
}

TEST(ChunkEventJson, DoneAndErrorForms) {
  core::ChunkEvent done{"r", "m", "", true, std::nullopt, 2500.25, 3.0};
  EXPECT_EQ(
      core::chunk_event_json(done),
      R"({"roundId":"r","llmId":"m","data":"","done":true,"error":null,"atMs":2500.250,"headMs":3.000})");
  // A request that never got a response head has no head time.
  core::ChunkEvent error{"r", "m", "", false, "HTTP 429: 请求过多", 12.0, std::nullopt};
  EXPECT_EQ(
      core::chunk_event_json(error),
      R"({"roundId":"r","llmId":"m","data":"","done":false,"error":"HTTP 429: 请求过多","atMs":12.000,"headMs":null})");
}

struct EscapeCase {
  std::string text;
  std::string json;
};

class JsonStringEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringEscape, EscapesWhatJsonAndJavaScriptNeed) {
  std::string out;
  core::append_json_string(GetParam().text, out);
  EXPECT_EQ(out, GetParam().json);
  // And a JSON reader gets the original text back.
  EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), GetParam().text);
}

// U+2028 and U+2029 are legal in JSON strings but were line ends inside older JavaScript string
// literals, hence their escapes; U+2027, just below them, must stay as it is. The length 3 keeps
// the leading zero byte, which would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringEscape,
    testing::Values(EscapeCase{"plain", "\"plain\""}, EscapeCase{"q\"b\\s/", R"("q\"b\\s/")"},
                    EscapeCase{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
                    EscapeCase{std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
                    EscapeCase{"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
                    EscapeCase{"你好😀\u2027", "\"你好😀\u2027\""}));

TEST(ChunkEventJson, RoundTripsThroughAJsonReader) {
  const auto event = data_event("line\u2028\x7f\x1b end");
  // ordered_json keeps the keys as they appear in the text; the plain json type sorts them, which
  // would hide a change of order.
  const auto parsed = nlohmann::ordered_json::parse(core::chunk_event_json(event));
  EXPECT_EQ(parsed["data"], event.data);
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"roundId", "llmId", "data", "done", "error", "atMs",
                                            "headMs"}));
}

}  // namespace
