/*
 * Pins down which target addresses the proxy takes and which of a page's headers it passes on.
 * Addresses go through a table, where target_url_problem returns nothing for a good one and a text
 * for a bad one. Headers are compared as one whole list, so a change of order or spelling fails as
 * surely as a missing or extra entry.
 */
#include "serve/proxy_request.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmora::serve {
namespace {

struct UrlCase {
  std::string url;
  bool accepted;
  friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }
};

class TargetUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(TargetUrlTest, AcceptsOnlyAbsoluteHttpAddresses) {
  const auto problem = target_url_problem(GetParam().url);
  // The function reports a problem, not success, so the result is negated; the problem text is
  // printed when a row fails.
  EXPECT_EQ(!problem.has_value(), GetParam().accepted) << problem.value_or("");
  if (problem) {
    EXPECT_FALSE(problem->empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetUrlTest,
    testing::Values(UrlCase{"http://127.0.0.1:8787/v1/chat/completions", true},
                    UrlCase{"https://api.example.com/v1/messages?beta=true", true},
                    UrlCase{"HTTPS://API.EXAMPLE.COM", true}, UrlCase{"", false},
                    UrlCase{"ftp://example.com/x", false}, UrlCase{"file:///etc/passwd", false},
                    UrlCase{"javascript:alert(1)", false}, UrlCase{"/api/proxy", false},
                    UrlCase{"example.com/v1", false}, UrlCase{"http://", false},
                    UrlCase{"https:///path", false}, UrlCase{"http://a b/", false},
                    UrlCase{"http://host/\r\nX: y", false}));

TEST(ForwardedHeaders, KeepTheRequestsOwnHeadersInOrderAndDropTheConnectionsOnes) {
  // Names come in mixed case, as in "Sec-Fetch-Mode" and "sec-ch-ua", and both must go.
  // "Proxy-Authorization" is dropped while "Authorization" stays, so the filter cannot work by
  // looking for part of a name.
  const std::vector<std::pair<std::string, std::string>> page_headers = {
      {"Authorization", "Bearer k"},
      {"Host", "127.0.0.1:1"},
      {"Content-Type", "application/json"},
      {"Origin", "http://127.0.0.1:1"},
      {"x-api-key", "k2"},
      {"Referer", "http://127.0.0.1:1/"},
      {"Cookie", "a=b"},
      {"X-Velmora-Secret", "s"},
      {"Sec-Fetch-Mode", "cors"},
      {"sec-ch-ua", "x"},
      {"Accept-Encoding", "gzip, br"},
      {"Connection", "keep-alive"},
      {"Content-Length", "12"},
      {"Transfer-Encoding", "chunked"},
      {"TE", "trailers"},
      {"Upgrade", "h2c"},
      {"Proxy-Authorization", "p"},
      {"REMOTE_ADDR", "127.0.0.1"},
      {"LOCAL_PORT", "1"},
      {"anthropic-version", "2023-06-01"},
      {"Accept", "text/event-stream"},
      {"User-Agent", "Mozilla/5.0"},
  };
  // Six of the 22 headers remain, in the order the page gave them and with their spelling
  // untouched.
  const core::HeaderList expected = {
      {"Authorization", "Bearer k"},
      {"Content-Type", "application/json"},
      {"x-api-key", "k2"},
      {"anthropic-version", "2023-06-01"},
      {"Accept", "text/event-stream"},
      {"User-Agent", "Mozilla/5.0"},
  };
  EXPECT_EQ(forwarded_headers(page_headers), expected);
}

}  // namespace
}  // namespace velmora::serve
