/*
 * Checks the three ways of handling UTF-8 in core: decoding a whole string, decoding a stream
 * piece by piece, and cutting text at a byte limit. The whole-string and prefix checks are tables
 * of parameterized cases. The stream checks go through decode_pieces, which uses a fresh decoder
 * per call and records the output after every piece and after the final flush, so they pin down
 * when text comes out as well as what it is.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// The name becomes the suffix of the generated test name, so it must be unique in the table and
// use only letters, digits and underscores.
struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class LossyDecode : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyDecode, ReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(core::decode_utf8_lossy(GetParam().bytes), GetParam().text);
}

// The number of replacements follows from where a sequence first fails. In ED A0 80 the lead ED
// allows a second byte up to 9F only, so ED fails alone, then A0 and 80 fail as leads: three
// marks. E4 BD before "A" is a valid prefix of two bytes, so it gives one mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, LossyDecode,
    testing::Values(LossyCase{"ascii", "data: {}\n\n", "data: {}\n\n"},
                    LossyCase{"cjk_and_emoji", "你好 😀", "你好 😀"},
                    LossyCase{"lone_continuation", "a\x80z", "a" + kFffd + "z"},
                    LossyCase{"truncated_three_byte_then_ascii",
                              "\xE4\xBD"
                              "A",
                              kFffd + "A"},
                    LossyCase{"overlong_two_byte", "\xC0\xAF", kFffd + kFffd},
                    LossyCase{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                    LossyCase{"above_max_code_point", "\xF4\x90\x80\x80",
                              kFffd + kFffd + kFffd + kFffd},
                    LossyCase{"f0_bad_second", "\xF0\x80", kFffd + kFffd},
                    LossyCase{"invalid_lead_ff", "\xFF", kFffd},
                    LossyCase{"incomplete_at_end", "ok\xF0\x9F\x98", "ok" + kFffd},
                    LossyCase{"empty", "", ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Feeds `pieces` one by one and returns the text of each piece plus the final flush.
std::vector<std::string> decode_pieces(const std::vector<std::string>& pieces) {
  core::Utf8StreamDecoder decoder;
  std::vector<std::string> texts;
  std::string out;
  for (const auto& piece : pieces) {
    decoder.decode(piece, out);
    texts.push_back(out);
  }
  // The flush adds one entry even when nothing was held back, so the result is always one longer
  // than the input.
  decoder.finish(out);
  texts.push_back(out);
  return texts;
}

TEST(Utf8StreamDecoder, JoinsACharacterSplitAcrossPieces) {
  // 😀 = F0 9F 98 80, split 1 + 3, then 你 = E4 BD A0 split 2 + 1.
  EXPECT_EQ(decode_pieces({"a\xF0",
                           "\x9F\x98\x80"
                           "b\xE4\xBD",
                           "\xA0"}),
            (std::vector<std::string>{"a", "😀b", "你", ""}));
}

TEST(Utf8StreamDecoder, HoldsBackAcrossSeveralOneBytePieces) {
  EXPECT_EQ(decode_pieces({"\xF0", "\x9F", "\x98", "\x80"}),
            (std::vector<std::string>{"", "", "", "😀", ""}));
}

// The decoder joins E4 BD with "Ay" and finds an invalid subpart of length 2. Both bytes were held
// back, so none of the new piece is consumed and "Ay" is decoded in full.
TEST(Utf8StreamDecoder, HeldBackBytesThatTurnOutInvalidBecomeOneReplacement) {
  EXPECT_EQ(decode_pieces({"x\xE4\xBD", "Ay"}), (std::vector<std::string>{"x", kFffd + "Ay", ""}));
}

TEST(Utf8StreamDecoder, TailLeftAtTheEndBecomesOneReplacement) {
  EXPECT_EQ(decode_pieces({"end\xE4\xBD"}), (std::vector<std::string>{"end", kFffd}));
}

// FF can't start a character and 80 can't either, so neither is held back and the final flush is
// empty.
TEST(Utf8StreamDecoder, InvalidBytesInsideAPieceAreReplacedAtOnce) {
  EXPECT_EQ(decode_pieces({"a\xFF"
                           "b",
                           "\x80"}),
            (std::vector<std::string>{"a" + kFffd + "b", kFffd, ""}));
}

struct PrefixCase {
  std::string text;
  std::size_t limit;
  std::string kept;
};

class Utf8Prefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(Utf8Prefix, EndsBeforeACharacterThatCrossesTheLimit) {
  EXPECT_EQ(core::utf8_prefix(GetParam().text, GetParam().limit), GetParam().kept);
}

// 你 takes three bytes, so "ab你" is five long. With limit 4 the cut starts at index 4, steps back
// over two continuation bytes to the lead at index 2, and keeps "ab".
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Prefix,
                         testing::Values(PrefixCase{"abc", 3, "abc"}, PrefixCase{"abcd", 3, "abc"},
                                         PrefixCase{"ab你", 3, "ab"}, PrefixCase{"ab你", 4, "ab"},
                                         PrefixCase{"ab你", 5, "ab你"}, PrefixCase{"你", 2, ""}));

}  // namespace
