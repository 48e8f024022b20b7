/*
 * Draws two independent random secrets and checks what a browser presents against them.
 * login_address() hands out the first, which token_matches() later accepts; set_cookie() hands out
 * the second, which cookie_matches() looks for. Both cookie methods build the name through
 * cookie_name(), so they must be given the same port.
 */
#include "login.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace velmora::serve {
namespace {

// An empty expected value matches nothing, not even an empty input. The sizes are compared first
// because CRYPTO_memcmp reads the same number of bytes from both sides.
bool same_secret(std::string_view given, std::string_view expected) {
  return !expected.empty() && given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> random_hex_secret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  secret.reserve(bytes.size() * 2);
  // High half first: byte 0xa7 gives kHex[10] and kHex[7], so "a7".
  for (const unsigned char byte : bytes) {
    secret += kHex[byte >> 4];
    secret += kHex[byte & 0xf];
  }
  // Wiped with OPENSSL_cleanse because the compiler may drop a plain memset of an array that is
  // not read again.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return secret;
}

std::optional<Login> Login::create() {
  std::optional<std::string> token = random_hex_secret();
  std::optional<std::string> session = random_hex_secret();
  if (!token || !session) return std::nullopt;
  return Login(std::move(*token), std::move(*session));
}

Login::~Login() {
  OPENSSL_cleanse(token_.data(), token_.size());
  OPENSSL_cleanse(session_.data(), session_.size());
}

bool Login::token_matches(std::string_view token) const { return same_secret(token, token_); }

bool Login::cookie_matches(std::string_view cookie_header, int port) const {
  const std::string name = cookie_name(port);
  // "a=1; b=2": every pair is looked at, so a cookie of the same name set by another page of
  // 127.0.0.1 (cookies ignore ports) cannot hide ours by coming first.
  while (!cookie_header.empty()) {
    const std::size_t end = cookie_header.find(';');
    const std::string_view pair = trimmed(cookie_header.substr(0, end));
    // Without the npos case, npos + 1 would wrap to 0 and the last pair would be read again for
    // ever.
    cookie_header =
        end == std::string_view::npos ? std::string_view() : cookie_header.substr(end + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || trimmed(pair.substr(0, equals)) != name) continue;
    if (same_secret(trimmed(pair.substr(equals + 1)), session_)) return true;
  }
  return false;
}

std::string Login::set_cookie(int port) const {
  return cookie_name(port) + "=" + session_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string Login::login_address(int port) const {
  return "http://127.0.0.1:" + std::to_string(port) + "/?" + std::string(kTokenParameter) + "=" +
         token_;
}

std::string Login::cookie_name(int port) { return "velmora-session-" + std::to_string(port); }

}  // namespace velmora::serve
