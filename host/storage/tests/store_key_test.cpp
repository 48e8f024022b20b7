/*
 * Checks how key names from outside are turned into a StoreKey and how an unknown name is shown in
 * an error text. Parsing is an exact match, and the display text replaces control characters,
 * direction marks and broken UTF-8 with "?".
 */
#include "storage/store_key.h"

#include <gtest/gtest.h>

#include <string>

namespace storage {
namespace {

TEST(StoreKey, OnlyTheTwoExactNamesAreKnown) {
  EXPECT_EQ(parse_store_key("velmora-sessions"), StoreKey::Sessions);
  EXPECT_EQ(parse_store_key("velmora-config"), StoreKey::Config);
  // Near misses in case, trailing space, file extension and path parts must all fail, so parsing
  // may neither trim nor normalise.
  for (const char* other : {"", "velmora", "Velmora-config", "velmora-config ",
                            "velmora-config.json", "../velmora-config", "velmora-sessions/x"}) {
    EXPECT_EQ(parse_store_key(other), std::nullopt) << other;
  }
  EXPECT_EQ(key_name(StoreKey::Sessions), "velmora-sessions");
  EXPECT_EQ(file_name(StoreKey::Config), "velmora-config.json");
}

struct ShownKey {
  std::string key;
  std::string text;
};

void PrintTo(const ShownKey& c, std::ostream* out) { *out << c.text; }

class UnknownKeyText : public ::testing::TestWithParam<ShownKey> {};

TEST_P(UnknownKeyText, ShowsTheKeyWithoutAnythingThatCouldForgeText) {
  EXPECT_EQ(unknown_key_text(GetParam().key), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, UnknownKeyText,
    ::testing::Values(
        ShownKey{"velmora-other", "未知的存储键: velmora-other"},
        ShownKey{"会话", "未知的存储键: 会话"}, ShownKey{"", "未知的存储键: "},
        ShownKey{"a\nb\r\tc\x1b[31m", "未知的存储键: a?b??c?[31m"},
        ShownKey{std::string("a\0b", 3), "未知的存储键: a?b"},
        ShownKey{"x\u2028y\u202Ez\u2066w", "未知的存储键: x?y?z?w"},
        ShownKey{"bad\xff\xc3(utf8",
                 "未知的存储键: bad?"
                 "?(utf8"},
        ShownKey{"\xed\xa0\x80", "未知的存储键: ???"},  // an encoded surrogate is not UTF-8
        ShownKey{std::string(70, 'k'), "未知的存储键: " + std::string(64, 'k') + "…"}));

}  // namespace
}  // namespace storage
