// Browser mode's login, as local notebook servers do it: the address printed at start carries a
// per-run token; a visit with it gets a per-run session cookie (HttpOnly, SameSite=Strict) and is
// sent on to the clean address. Everything private then needs that cookie. Both values are random
// per run, held only by this process, and compared in constant time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::serve {

class Login {
 public:
  // nullopt when the system has no random source.
  static std::optional<Login> create();
  ~Login();
  Login(Login&& other) noexcept = default;
  Login& operator=(Login&& other) noexcept = default;
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  // The query parameter name the printed address uses ("token").
  static constexpr std::string_view kTokenParameter = "token";

  bool token_matches(std::string_view token) const;
  // Whether a Cookie header value holds this run's session cookie for `port`.
  bool cookie_matches(std::string_view cookie_header, int port) const;

  // The Set-Cookie value that logs a browser in at `port`. Cookies are not kept apart by port,
  // so the name carries it: two servers on one machine never overwrite each other's login.
  std::string set_cookie(int port) const;
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string login_address(int port) const;

  static std::string cookie_name(int port);

 private:
  Login(std::string token, std::string session)
      : token_(std::move(token)), session_(std::move(session)) {}
  std::string token_;
  std::string session_;
};

// 32 random bytes as 64 hex digits; nullopt without a random source.
std::optional<std::string> random_hex_secret();

}  // namespace velmora::serve
