/*
 * Checks the fixed prefixes of the error messages and how an HTTP error body is cut to length. The
 * cut cases feed the body to ErrorBodyPrefix piece by piece, so the limit has to hold across
 * several append calls.
 */
#include "core/error_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// With 7-byte pieces, 42 of them make 294 bytes, so the 300-byte limit falls inside the 43rd
// instead of between two. An empty body makes no append call at all.
std::string status_text_for_body(int status, const std::string& body, std::size_t piece = 7) {
  core::ErrorBodyPrefix prefix;
  for (std::size_t at = 0; at < body.size(); at += piece) prefix.append(body.substr(at, piece));
  return core::http_status_text(status, prefix.text());
}

TEST(ErrorText, Prefixes) {
  EXPECT_EQ(core::request_failed_text("builder error"), "请求失败: builder error");
  EXPECT_EQ(core::stream_failed_text("error decoding response body"),
            "流传输错误: error decoding response body");
  // An empty body still leaves the colon and the space after it.
  EXPECT_EQ(core::http_status_text(500, ""), "HTTP 500: ");
}

struct BodyCase {
  const char* name;
  std::string body;
  std::string kept;
};

class ErrorBodyCut : public testing::TestWithParam<BodyCase> {};

TEST_P(ErrorBodyCut, KeepsAtMost300BytesOnACharacterBoundary) {
  // The limit covers the body alone; "HTTP 429: " comes on top of the 300 bytes.
  EXPECT_EQ(status_text_for_body(429, GetParam().body), "HTTP 429: " + GetParam().kept);
}

const std::string k300(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBodyCut,
    testing::Values(BodyCase{"exactly_300", k300, k300},
                    BodyCase{"301_loses_last_byte", k300 + "y", k300},
                    BodyCase{"long", std::string(5000, 'z'), std::string(300, 'z')},
                    // 298 + a 3-byte character ending at byte 301: left out whole.
                    BodyCase{"character_across_cut", std::string(298, 'a') + "你" + "tail",
                             std::string(298, 'a')},
                    // 297 + a 3-byte character ending exactly at 300: kept.
                    BodyCase{"character_at_end", std::string(297, 'a') + "你" + "tail",
                             std::string(297, 'a') + "你"},
                    // Each invalid byte becomes three bytes of U+FFFD before the cut.
                    BodyCase{"invalid_bytes_expand", std::string(200, '\xFF'),
                             [] {
                               std::string s;
                               // 100 replacement characters of 3 bytes fill the 300 exactly, so
                               // only half of the 200 invalid bytes are represented.
                               for (int i = 0; i < 100; ++i) s += "\xEF\xBF\xBD";
                               return s;
                             }()},
                    BodyCase{"empty", "", ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
