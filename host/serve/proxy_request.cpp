/*
 * Decides with plain text checks what of a page's request may go upstream. target_url_problem()
 * looks at the address and forwarded_headers() filters the header list through
 * is_forwarded_header(); neither changes what it lets through, and they share no state.
 */
#include "proxy_request.h"

#include <array>
#include <cctype>

namespace velmora::serve {
namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> target_url_problem(std::string_view url) {
  if (url.empty()) return "missing query parameter 'url' (the address to forward to)";
  for (const char c : url) {
    // Without the cast, bytes above 0x7f would be negative where char is signed and be refused as
    // control characters; they pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return "the 'url' parameter holds spaces or control characters";
    }
  }
  const std::string lowered = lowercase(url.substr(0, 8));
  std::size_t host_start = 0;
  if (lowered.starts_with("http://")) {
    host_start = 7;
  } else if (lowered.starts_with("https://")) {
    host_start = 8;
  } else {
    return "only http:// and https:// addresses can be forwarded";
  }
  const std::size_t host_end = url.find_first_of("/?#", host_start);
  if (url.substr(host_start, host_end - host_start).empty()) {
    return "the 'url' parameter has no host";
  }
  return std::nullopt;
}

bool is_forwarded_header(std::string_view name) {
  static constexpr std::array<std::string_view, 20> kDropped = {
      // Hop-by-hop (RFC 9110 7.6.1) and their common relatives.
      "connection", "keep-alive", "proxy-connection", "proxy-authenticate", "proxy-authorization",
      "te", "trailer", "transfer-encoding", "upgrade",
      // About the page's connection to this server, not about the upstream request.
      "host", "origin", "referer", "cookie", "content-length", "accept-encoding",
      "x-velmora-secret",
      // Connection facts the HTTP server library records as if they were headers.
      "remote_addr", "remote_port", "local_addr", "local_port"};
  // kDropped holds lowercase names, so the name has to be lowered before the comparison.
  const std::string lowered = lowercase(name);
  if (lowered.starts_with("sec-")) return false;
  for (const std::string_view dropped : kDropped) {
    if (lowered == dropped) return false;
  }
  return true;
}

core::HeaderList forwarded_headers(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  core::HeaderList out;
  for (const auto& [name, value] : headers) {
    if (is_forwarded_header(name)) out.emplace_back(name, value);
  }
  return out;
}

}  // namespace velmora::serve
