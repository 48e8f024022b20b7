/*
 * Tests the login of one run through what it hands out: the token is cut from the login address
 * and the cookie pair from the Set-Cookie text, and both are fed back to the matching functions.
 * Each test creates its own Login, so the right values are known only at run time.
 */
#include "serve/login.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velmora::serve {
namespace {

// The cookie names below spell this number out, so both have to change together.
constexpr int kPort = 43123;

// The token and session value are only visible through what the login hands out.
std::string token_of(const Login& login) {
  // Skips the six characters of "token=" and takes everything to the end, so the token has to be
  // the last thing in the address.
  const std::string address = login.login_address(kPort);
  return address.substr(address.find("token=") + 6);
}

std::string cookie_pair_of(const Login& login) {
  const std::string set = login.set_cookie(kPort);
  // Keeps "name=value" and drops the attributes, which is the form a browser sends back in its
  // Cookie header.
  return set.substr(0, set.find(';'));
}

TEST(Login, EveryRunHasItsOwnTokenAndSession) {
  const auto first = Login::create();
  const auto second = Login::create();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(token_of(*first).size(), 64u);
  EXPECT_NE(token_of(*first), token_of(*second));
  EXPECT_NE(cookie_pair_of(*first), cookie_pair_of(*second));
  // Compares the bare session value, after the '=', with the token. The whole pair would differ
  // from the token through its name alone.
  EXPECT_NE(token_of(*first), cookie_pair_of(*first).substr(cookie_pair_of(*first).find('=') + 1));
}

TEST(Login, TheTokenMatchesOnlyItself) {
  const auto login = Login::create();
  ASSERT_TRUE(login);
  const std::string token = token_of(*login);
  EXPECT_TRUE(login->token_matches(token));
  EXPECT_FALSE(login->token_matches(""));
  // A prefix of 63 characters and, next, an extension to 65 must both fail, so a match needs the
  // full length as well as equal characters.
  EXPECT_FALSE(login->token_matches(token.substr(0, 63)));
  EXPECT_FALSE(login->token_matches(token + "0"));
  EXPECT_FALSE(login->token_matches(std::string(64, '0')));
}

TEST(Login, TheCookieIsHttpOnlyStrictAndNamedForThePort) {
  const auto login = Login::create();
  ASSERT_TRUE(login);
  const std::string set = login->set_cookie(kPort);
  // Position 0 means the text starts with this name. Browsers do not separate cookies by port, so
  // without the port in the name two servers on one host would overwrite each other's cookie.
  EXPECT_EQ(set.find("velmora-session-43123="), 0u);
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos);
  EXPECT_NE(set.find("; Path=/"), std::string::npos);
}

struct CookieCase {
  std::string name;
  std::string header;  // "@" stands for this run's cookie pair
  bool expected;
  friend void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }
};

class LoginCookie : public testing::TestWithParam<CookieCase> {};

TEST_P(LoginCookie, Decides) {
  const auto login = Login::create();
  ASSERT_TRUE(login);
  std::string header = GetParam().header;
  // Only the first "@" is replaced; rows without one are sent exactly as written.
  if (const std::size_t at = header.find('@'); at != std::string::npos) {
    header.replace(at, 1, cookie_pair_of(*login));
  }
  EXPECT_EQ(login->cookie_matches(header, kPort), GetParam().expected);
}

// In the impostor row the right name comes first with a wrong value, so the matcher has to go on
// to later cookies of the same name instead of deciding on the first.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginCookie,
    testing::Values(CookieCase{"alone", "@", true}, CookieCase{"among others", "a=1; @; b=2", true},
                    CookieCase{"after a same-named impostor", "velmora-session-43123=00; @", true},
                    CookieCase{"no cookie", "", false},
                    CookieCase{"only others", "a=1; b=2", false},
                    CookieCase{"wrong value", "velmora-session-43123=" + std::string(64, '0'),
                               false},
                    CookieCase{"empty value", "velmora-session-43123=", false},
                    CookieCase{"other port's name", "velmora-session-43124=x", false}));

}  // namespace
}  // namespace velmora::serve
