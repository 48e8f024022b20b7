#include "serve/request_guard.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmora::serve {
namespace {

constexpr int kPort = 43123;
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct GuardCase {
  std::string name;
  RequestFacts facts;
  bool needs_secret;
  GuardVerdict expected;
  friend void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }
};

RequestFacts page(std::optional<std::string> origin = std::nullopt,
                  std::optional<std::string> secret = kSecret) {
  return RequestFacts{"127.0.0.1:43123", std::move(origin), std::move(secret), std::nullopt, false};
}

RequestFacts with_host(std::string host) {
  RequestFacts facts = page();
  facts.host = std::move(host);
  return facts;
}

RequestFacts with_fetch_site(std::string site) {
  RequestFacts facts = page("http://127.0.0.1:43123");
  facts.fetch_site = std::move(site);
  return facts;
}

class GuardTest : public testing::TestWithParam<GuardCase> {};

TEST_P(GuardTest, Decides) {
  const GuardCase& c = GetParam();
  EXPECT_EQ(check_request(c.facts, kPort,
                          c.needs_secret ? std::optional<std::string_view>(kSecret) : std::nullopt),
            c.expected);
}

RequestFacts repeated() {
  RequestFacts facts = page();
  facts.repeated_guard_header = true;
  return facts;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuardTest,
    testing::Values(
        GuardCase{"own page, no Origin", page(), true, GuardVerdict::allowed},
        GuardCase{"own page with Origin", page("http://127.0.0.1:43123"), true,
                  GuardVerdict::allowed},
        GuardCase{"localhost name", with_host("LocalHost:43123"), true, GuardVerdict::allowed},
        GuardCase{"same-origin fetch", with_fetch_site("same-origin"), true, GuardVerdict::allowed},
        GuardCase{"typed address", with_fetch_site("none"), false, GuardVerdict::allowed},
        GuardCase{"boot needs no secret", page(std::nullopt, std::nullopt), false,
                  GuardVerdict::allowed},
        GuardCase{"rebound DNS name", with_host("evil.example:43123"), true,
                  GuardVerdict::foreign_host},
        GuardCase{"other port", with_host("127.0.0.1:43124"), true, GuardVerdict::foreign_host},
        GuardCase{"no port", with_host("127.0.0.1"), true, GuardVerdict::foreign_host},
        GuardCase{"other loopback", with_host("127.0.0.2:43123"), true, GuardVerdict::foreign_host},
        GuardCase{"suffix trick", with_host("x127.0.0.1:43123"), true, GuardVerdict::foreign_host},
        GuardCase{"no Host", RequestFacts{}, false, GuardVerdict::foreign_host},
        GuardCase{"repeated header", repeated(), true, GuardVerdict::foreign_host},
        GuardCase{"foreign Origin", page("https://evil.example"), true,
                  GuardVerdict::foreign_origin},
        GuardCase{"foreign Origin for boot", page("http://evil.example:43123", std::nullopt), false,
                  GuardVerdict::foreign_origin},
        GuardCase{"null Origin", page("null"), true, GuardVerdict::foreign_origin},
        GuardCase{"Origin of the other own name", page("http://localhost:43123"), true,
                  GuardVerdict::foreign_origin},
        GuardCase{"https Origin", page("https://127.0.0.1:43123"), true,
                  GuardVerdict::foreign_origin},
        GuardCase{"cross-site fetch", with_fetch_site("cross-site"), false,
                  GuardVerdict::foreign_origin},
        GuardCase{"same-site fetch", with_fetch_site("same-site"), true,
                  GuardVerdict::foreign_origin},
        GuardCase{"missing secret", page(std::nullopt, std::nullopt), true,
                  GuardVerdict::bad_secret},
        GuardCase{"wrong secret", page(std::nullopt, std::string(64, '0')), true,
                  GuardVerdict::bad_secret},
        GuardCase{"secret prefix", page(std::nullopt, std::string(kSecret).substr(0, 63)), true,
                  GuardVerdict::bad_secret},
        GuardCase{"empty secret", page(std::nullopt, ""), true, GuardVerdict::bad_secret}));

TEST(RefusalText, NamesTheCheckAndNeverTheSecret) {
  EXPECT_NE(refusal_text(GuardVerdict::foreign_host).find("Host"), std::string::npos);
  EXPECT_NE(refusal_text(GuardVerdict::foreign_origin).find("Origin"), std::string::npos);
  EXPECT_NE(refusal_text(GuardVerdict::bad_secret).find("X-Velmora-Secret"), std::string::npos);
}

}  // namespace
}  // namespace velmora::serve
