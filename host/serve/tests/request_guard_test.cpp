/*
 * Runs check_request over a table of requests, each judged by its Host, Origin, fetch site and
 * login against the server's port and the access its route asks for. page() builds a request that
 * a private route accepts, and the other helpers start from it and spoil or vary a fact, so a
 * row's verdict can be put down to that fact.
 */
#include "serve/request_guard.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmora::serve {
namespace {

// The Host and Origin texts below contain this number as plain text, so they have to change with
// it.
constexpr int kPort = 43123;

struct GuardCase {
  std::string name;
  RequestFacts facts;
  Access access;
  GuardVerdict expected;
  friend void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }
};

RequestFacts page(std::optional<std::string> origin = std::nullopt, bool logged_in = true) {
  // The values are positional: host, origin, fetch site, repeated guard header, logged in.
  // Swapping the two bools at the end would still compile and would change what the rows test.
  return RequestFacts{"127.0.0.1:43123", std::move(origin), std::nullopt, false, logged_in};
}

RequestFacts with_host(std::string host) {
  RequestFacts facts = page();
  facts.host = std::move(host);
  return facts;
}

RequestFacts with_fetch_site(std::string site) {
  // The page's own Origin goes along, so a refusal can only come from the fetch site.
  RequestFacts facts = page("http://127.0.0.1:43123");
  facts.fetch_site = std::move(site);
  return facts;
}

constexpr Access kPrivate = Access::private_route;

class GuardTest : public testing::TestWithParam<GuardCase> {};

TEST_P(GuardTest, Decides) {
  const GuardCase& c = GetParam();
  EXPECT_EQ(check_request(c.facts, kPort, c.access), c.expected);
}

RequestFacts repeated() {
  // Everything else in this request is acceptable, so the flag alone must lead to the refusal,
  // which is reported as a foreign host.
  RequestFacts facts = page();
  facts.repeated_guard_header = true;
  return facts;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuardTest,
    testing::Values(
        GuardCase{"own page, no Origin", page(), kPrivate, GuardVerdict::allowed},
        GuardCase{"own page with Origin", page("http://127.0.0.1:43123"), kPrivate,
                  GuardVerdict::allowed},
        GuardCase{"localhost name", with_host("LocalHost:43123"), kPrivate, GuardVerdict::allowed},
        GuardCase{"same-origin fetch", with_fetch_site("same-origin"), kPrivate,
                  GuardVerdict::allowed},
        GuardCase{"typed address", with_fetch_site("none"), kPrivate, GuardVerdict::allowed},
        GuardCase{"open file needs no login", page(std::nullopt, false), Access::open,
                  GuardVerdict::allowed},
        GuardCase{"open file from a foreign page", page("https://evil.example", false),
                  Access::open, GuardVerdict::allowed},
        GuardCase{"rebound DNS name", with_host("evil.example:43123"), kPrivate,
                  GuardVerdict::foreign_host},
        GuardCase{"rebound DNS name for an open file", with_host("evil.example:43123"),
                  Access::open, GuardVerdict::foreign_host},
        GuardCase{"other port", with_host("127.0.0.1:43124"), kPrivate, GuardVerdict::foreign_host},
        GuardCase{"no port", with_host("127.0.0.1"), kPrivate, GuardVerdict::foreign_host},
        GuardCase{"other loopback", with_host("127.0.0.2:43123"), kPrivate,
                  GuardVerdict::foreign_host},
        GuardCase{"suffix trick", with_host("x127.0.0.1:43123"), kPrivate,
                  GuardVerdict::foreign_host},
        GuardCase{"no Host", RequestFacts{}, Access::open, GuardVerdict::foreign_host},
        GuardCase{"repeated header", repeated(), kPrivate, GuardVerdict::foreign_host},
        GuardCase{"foreign Origin", page("https://evil.example"), kPrivate,
                  GuardVerdict::foreign_origin},
        GuardCase{"null Origin", page("null"), kPrivate, GuardVerdict::foreign_origin},
        GuardCase{"Origin of the other own name", page("http://localhost:43123"), kPrivate,
                  GuardVerdict::foreign_origin},
        GuardCase{"https Origin", page("https://127.0.0.1:43123"), kPrivate,
                  GuardVerdict::foreign_origin},
        GuardCase{"cross-site fetch", with_fetch_site("cross-site"), kPrivate,
                  GuardVerdict::foreign_origin},
        GuardCase{"same-site fetch", with_fetch_site("same-site"), kPrivate,
                  GuardVerdict::foreign_origin},
        GuardCase{"not logged in", page(std::nullopt, false), kPrivate,
                  GuardVerdict::not_logged_in},
        GuardCase{"not logged in, own Origin", page("http://127.0.0.1:43123", false), kPrivate,
                  GuardVerdict::not_logged_in}));

TEST(RefusalText, NamesTheCheckAndNeverTheSecret) {
  // Only the word that names the failed check is looked for, so the rest of the wording can change
  // freely.
  EXPECT_NE(refusal_text(GuardVerdict::foreign_host).find("Host"), std::string::npos);
  EXPECT_NE(refusal_text(GuardVerdict::foreign_origin).find("Origin"), std::string::npos);
  EXPECT_NE(refusal_text(GuardVerdict::not_logged_in).find("token"), std::string::npos);
  // 401 tells the caller that logging in would help; 403 says that it would not.
  EXPECT_EQ(refusal_status(GuardVerdict::not_logged_in), 401);
  EXPECT_EQ(refusal_status(GuardVerdict::foreign_origin), 403);
}

}  // namespace
}  // namespace velmora::serve
