// The skim of a provider's event against a full parse of the same text: the same members, the
// same texts once decoded, and no strict-JSON text taken that a parse refuses.
#include "core/event_skim.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace core {
namespace {

using Json = nlohmann::json;

// What a token decodes to ("" for an empty view), as the page would read it.
std::string decoded(std::string_view token) {
  // Json::parse gets the token with its quotes and undoes its escapes. The empty view is kept
  // apart because it is no JSON text and parse would throw on it.
  return token.empty() ? std::string() : Json::parse(token).get<std::string>();
}

// The reference reading: a member that is absent or not a string counts as empty text, so a
// content of 7 or null must come out of the skim as an empty view too.
std::string text_at(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

const Json* object_at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_object() ? &*found : nullptr;
}

// Each payload is read by the skim and by a full parse, and the results are compared field by
// field. Several payloads repeat a member: nlohmann's parser keeps the last value, so with usage
// given as an object and then as null the expected has_usage is false, and with two delta members
// the content of the first must be forgotten.
TEST(EventSkim, FindsWhatAFullParseFinds) {
  const char* payloads[] = {
      R"({"id":"c","choices":[{"index":0,"delta":{"content":"你好"},"finish_reason":null}],"usage":null})",
      R"({"choices":[{"delta":{"role":"assistant","content":""}}]})",
      R"({"choices":[{"delta":{"reasoning_content":"想","content":null}}]})",
      R"({"choices":[{"delta":{"reasoning":"后备","content":7}}]})",
      R"({"choices":[{"delta":{"content":"引号\"与\\和\n\u00e9\ud83d\ude00\u2028"}}]})",
      R"( { "choices" : [ { "delta" : { "content" : "空 白" } } , {"delta":{"content":"第二个"}} ] } )",
      R"({"choices":[{"delta":{"content":"先"}},1],"choices":[{"delta":{}}]})",
      R"({"choices":[{"delta":{"content":"先"},"delta":{"reasoning":"后"}}]})",
      R"({"choices":[[1],{"delta":{"content":"不是第一个"}}]})",
      R"({"choices":{"delta":{"content":"不是数组"}}})",
      R"({"choices":[],"usage":{"completion_tokens":12}})",
      R"({"usage":{"completion_tokens":1},"usage":null,"error":null})",
      R"({"error":{"message":"boom"}})",
      R"({"error":"","x":[true,false,null,-0.5e+3,10E-2,{"a":[]}]})",
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"答"}})",
      R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"嗯"}})",
      R"({"type":"message_delta","usage":{"output_tokens":30}})",
      R"({"type":7,"delta":[1]})",
      R"([1,2])",
      R"("just a text")",
      R"(12)",
  };
  for (const char* payload : payloads) {
    const std::optional<SkimmedEvent> skim = skim_event(payload);
    ASSERT_TRUE(skim.has_value()) << payload;
    const Json event = Json::parse(payload);
    EXPECT_EQ(skim->is_object, event.is_object()) << payload;
    // An array, a string or a number has no members to look up, so is_object is all that is
    // compared for it.
    if (!event.is_object()) continue;
    EXPECT_EQ(skim->has_error, event.contains("error") && !event["error"].is_null()) << payload;
    EXPECT_EQ(skim->has_usage, object_at(event, "usage") != nullptr) << payload;
    const Json* delta = nullptr;
    if (event.contains("choices") && event["choices"].is_array() && !event["choices"].empty()) {
      // Just the first choice counts: where it is the array [1], delta stays null even though the
      // second choice has one.
      delta = object_at(event["choices"][0], "delta");
    }
    EXPECT_EQ(skim->has_choice_delta, delta != nullptr) << payload;
    // Takes the place of a missing delta, so that each text expected from it is empty.
    const Json none = Json::object();
    EXPECT_EQ(decoded(skim->content), text_at(delta ? *delta : none, "content")) << payload;
    EXPECT_EQ(decoded(skim->reasoning_content), text_at(delta ? *delta : none, "reasoning_content"))
        << payload;
    EXPECT_EQ(decoded(skim->reasoning), text_at(delta ? *delta : none, "reasoning")) << payload;
    EXPECT_EQ(decoded(skim->type), text_at(event, "type")) << payload;
    const Json* anthropic = object_at(event, "delta");
    EXPECT_EQ(skim->has_delta, anthropic != nullptr) << payload;
    EXPECT_EQ(decoded(skim->delta_type), text_at(anthropic ? *anthropic : none, "type")) << payload;
    EXPECT_EQ(decoded(skim->text), text_at(anthropic ? *anthropic : none, "text")) << payload;
    EXPECT_EQ(decoded(skim->thinking), text_at(anthropic ? *anthropic : none, "thinking"))
        << payload;
  }
}

// Texts a strict parse refuses are refused here too (the page's parse would have read nothing);
// a member name with escapes is left to the full parse.
TEST(EventSkim, RefusesWhatIsNoStrictJsonAndNamesWithEscapes) {
  // The whole payload must be one value: the empty text, a surplus closing brace and text after
  // the object are refused just like a malformed number or escape.
  const char* payloads[] = {
      R"({"choices":[{"delta":{"content":"x"}}])",
      R"({"choices":[{"delta":{"content":"x"}}]}})",
      R"({"a":1,})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":-})",
      R"({"a":tru})",
      R"({"a":"\x"})",
      R"({"a":"\u12G4"})",
      "{\"a\":\"tab\there\"}",
      R"({'a':1})",
      R"({"a" 1})",
      R"({"con\u0074ent":"x"})",
      "",
      R"({"a":1} x)",
  };
  for (const char* payload : payloads) {
    EXPECT_FALSE(skim_event(payload).has_value()) << payload;
  }
  // This is valid JSON, as the 100 opened arrays are closed again. The skim must still refuse it,
  // which in PieceReader sends nesting this deep to the full parse.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "[";
  for (int i = 0; i < 100; ++i) deep += "]";
  EXPECT_FALSE(skim_event(R"({"a":)" + deep + "}").has_value());
}

}  // namespace
}  // namespace core
