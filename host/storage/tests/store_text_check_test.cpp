/*
 * Checks the verdict on a stored text before it is handed back, and the helper that rewrites lone
 * surrogate escapes. A text must be complete, valid JSON in valid UTF-8, and only then does its
 * version count. The table pairs each text with one of three verdicts, and the last test covers
 * the helper alone.
 */
#include "storage/store_text_check.h"

#include <gtest/gtest.h>

#include <string>

namespace storage {
namespace {

struct TextCase {
  std::string name;
  std::string text;
  StoreTextVerdict verdict;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class CheckStoreText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CheckStoreText, JudgesLikeThePageReadsItBack) {
  EXPECT_EQ(check_store_text(GetParam().text), GetParam().verdict);
}

constexpr auto kUsable = StoreTextVerdict::Usable;
constexpr auto kNotJson = StoreTextVerdict::NotJson;
constexpr auto kWrongVersion = StoreTextVerdict::WrongVersion;

// Only a top-level version that is a number other than zero gives WrongVersion; a missing one, a
// string, null or an object passes, and so does an array as the whole text. With duplicates the
// last counts, so 0 then 2 is wrong and 2 then 0 is usable. LoneLowSurrogateEscape carries version
// 1 to show that checking goes on past the escape, and SurrogateButBrokenElsewhere that tolerating
// the escape does not hide a trailing comma.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, CheckStoreText,
    ::testing::Values(
        TextCase{"Envelope", R"({"state":{"sessions":[],"currentSessionId":null},"version":0})",
                 kUsable},
        TextCase{"ChineseText", R"({"state":{"title":"新对话"},"version":0})", kUsable},
        TextCase{"NoVersion", R"({"state":{}})", kUsable},
        TextCase{"VersionNotANumber", R"({"state":{},"version":"1"})", kUsable},
        TextCase{"VersionNull", R"({"state":{},"version":null})", kUsable},
        TextCase{"VersionZeroFloat", R"({"version":0.0})", kUsable},
        TextCase{"VersionNegativeZero", R"({"version":-0})", kUsable},
        TextCase{"VersionOne", R"({"state":{},"version":1})", kWrongVersion},
        TextCase{"VersionNegative", R"({"state":{},"version":-1})", kWrongVersion},
        TextCase{"VersionFraction", R"({"state":{},"version":0.5})", kWrongVersion},
        TextCase{"LastDuplicateWins", R"({"version":0,"version":2})", kWrongVersion},
        TextCase{"LastDuplicateWinsBack", R"({"version":2,"version":0})", kUsable},
        TextCase{"NestedVersionIgnored",
                 R"({"state":{"version":3,"list":[{"version":4}]},"version":0})", kUsable},
        TextCase{"VersionObjectIgnored", R"({"version":{"version":5}})", kUsable},
        TextCase{"NotAnObject", "[1,2,3]", kUsable},
        TextCase{"Whitespace", " {\"version\":0}\n", kUsable},
        TextCase{"LoneHighSurrogateEscape", R"({"state":{"t":"a\ud800b"},"version":0})", kUsable},
        TextCase{"LoneLowSurrogateEscape", R"({"state":{"t":"\udc00"},"version":1})",
                 kWrongVersion},
        TextCase{"SurrogatePair", R"({"state":{"t":"\ud83d\ude00"},"version":0})", kUsable},
        TextCase{"Empty", "", kNotJson},
        TextCase{"Truncated", R"({"state":{"sessions":[{"id":"a")", kNotJson},
        TextCase{"TrailingGarbage", R"({"version":0}x)", kNotJson},
        TextCase{"ZeroBytes", std::string(16, '\0'), kNotJson},
        TextCase{"InvalidUtf8", "{\"t\":\"\xff\"}", kNotJson},
        TextCase{"SurrogateButBrokenElsewhere", R"({"t":"\ud800",})", kNotJson}),
    [](const auto& test_info) { return test_info.param.name; });

TEST(ReplaceLoneSurrogateEscapes, KeepsPairsAndLengthAndEscapedBackslashes) {
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\ud800x\uDC00\ud83d\ude00")"),
            R"("\uFFFDx\uFFFD\ud83d\ude00")");
  // "\\ud800" is a backslash followed by the letters "ud800", not an escape.
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\\ud800")"), R"("\\ud800")");
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\ud800\u0041")"), R"("\uFFFD\u0041")");
  // The text ends after three hex digits, so there is no complete escape to replace and it must
  // not be read past its end.
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\ud80)"), R"("\ud80)");
}

}  // namespace
}  // namespace storage
