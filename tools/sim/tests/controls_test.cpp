// The model-id grammar: profiles, parameters, faults and the errors for what it does not know.
#include <gtest/gtest.h>

#include "controls.h"

namespace sim {
namespace {

// Lets a test read fields without unpacking the variant. On an error it records a failure naming
// the id and returns default Controls, so the calling test runs on instead of throwing from
// std::get.
Controls parsed(const std::string& id) {
  const auto result = parse_model_id(id);
  if (const auto* error = std::get_if<ControlsError>(&result)) {
    ADD_FAILURE() << id << ": " << error->message;
    return {};
  }
  return std::get<Controls>(result);
}

TEST(ControlsTest, ProfilesAndParameters) {
  EXPECT_EQ(parsed("sim-slow").tokens_per_second, 12);
  // An id outside the sim family is accepted and gets the same answer length as plain "sim".
  EXPECT_EQ(parsed("gpt-4o").length_tokens, parsed("sim").length_tokens);

  const auto c = parsed("sim?tps=120&ttft=300&chunk=3&len=400&kind=markdown&reasoning=1&rlen=9");
  EXPECT_EQ(c.tokens_per_second, 120);
  EXPECT_EQ(c.ttft_ms, 300);
  EXPECT_EQ(c.chunk_tokens, 3u);
  EXPECT_EQ(c.length_tokens, 400u);
  EXPECT_EQ(c.kind, AnswerKind::Markdown);
  EXPECT_TRUE(c.reasoning);
  EXPECT_EQ(c.reasoning_tokens, 9u);

  // Parameters override the profile; emoji answers split their characters across writes.
  const auto emoji = parsed("sim-slow?tps=30&kind=emoji");
  EXPECT_EQ(emoji.tokens_per_second, 30);
  // Overriding tps leaves the rest of the profile alone, so the delay to the first token still
  // matches sim-slow.
  EXPECT_EQ(emoji.ttft_ms, parsed("sim-slow").ttft_ms);
  EXPECT_TRUE(emoji.split_chars);
}

TEST(ControlsTest, FaultList) {
  const auto c = parsed("sim?fault=status:429,reset@200,stall:2.5@40,bytewise,badutf8,longline");
  ASSERT_TRUE(c.status);
  EXPECT_EQ(c.status->code, 429);
  // No size word was given, so the body kind follows from the code: 429 gets Exact301, while 401
  // below gets Long.
  EXPECT_EQ(c.status->body, ErrorBodySize::Exact301);
  ASSERT_TRUE(c.cut);
  EXPECT_EQ(c.cut->kind, CutKind::Reset);
  // The number after "@" is a byte position. For stall it follows the duration, so "stall:2.5@40"
  // means 2.5 seconds at byte 40.
  EXPECT_EQ(c.cut->at_byte, 200u);
  ASSERT_TRUE(c.stall);
  EXPECT_EQ(c.stall->seconds, 2.5);
  EXPECT_EQ(c.stall->at_byte, 40u);
  EXPECT_TRUE(c.bytewise && c.bad_utf8);
  // Without a size, longline means 1 << 20, or 1,048,576 bytes.
  EXPECT_EQ(c.long_line_bytes, std::size_t{1} << 20);

  EXPECT_EQ(parsed("sim?fault=status:401").status->body, ErrorBodySize::Long);
  EXPECT_EQ(parsed("sim?fault=status:500:split300").status->body, ErrorBodySize::Split300);
  // "empty" is another spelling of a 204 status.
  EXPECT_EQ(parsed("sim?fault=empty").status->code, 204);
  // Without "@" the position stays unset, which is distinct from a cut at byte 0.
  EXPECT_FALSE(parsed("sim?fault=close").cut->at_byte.has_value());
  EXPECT_TRUE(parsed("sim?fault=redirect-loop:307").redirect->loop);
  EXPECT_TRUE(parsed("sim?fault=nohead").close_before_head);
  EXPECT_TRUE(parsed("sim?fault=silent").silent);
}

class BadModelIdTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BadModelIdTest, IsRejectedWithAMessage) {
  const auto result = parse_model_id(GetParam());
  ASSERT_TRUE(std::holds_alternative<ControlsError>(result)) << GetParam();
  EXPECT_FALSE(std::get<ControlsError>(result).message.empty());
}

// The ids cover an unknown profile, parameter, kind and fault, values that are malformed or out of
// range, a missing value or argument, and a position on nohead, which takes none.
INSTANTIATE_TEST_SUITE_P(Ids, BadModelIdTest,
                         ::testing::Values("sim-warp", "sim?speed=3", "sim?tps=fast", "sim?tps=-1",
                                           "sim?chunk=0", "sim?kind=poem", "sim?len",
                                           "sim?fault=explode", "sim?fault=status",
                                           "sim?fault=status:700", "sim?fault=status:429:huge",
                                           "sim?fault=redirect:200", "sim?fault=nohead@5",
                                           "sim?fault=stall", "sim?reasoning=yes"));

TEST(ControlsTest, RedirectTargetDropsOnlyTheRedirectFaults) {
  // When redirect was the sole fault, the whole fault parameter goes with its separator. In the
  // next case bytewise stays in the list and tps keeps its place.
  EXPECT_EQ(without_redirect_faults("sim?len=8&fault=redirect:307"), "sim?len=8");
  EXPECT_EQ(without_redirect_faults("sim?fault=bytewise,redirect&tps=5"),
            "sim?fault=bytewise&tps=5");
  EXPECT_EQ(without_redirect_faults("sim-fast"), "sim-fast");
}

}  // namespace
}  // namespace sim
