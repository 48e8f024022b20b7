// Who may use the server's private endpoints (/api/boot, /api/proxy, /api/store): only its own
// page. Host must name the server itself (a page on another site that rebinds its DNS name to
// 127.0.0.1 still sends its own name), Origin, when the browser sends one, must be the server's
// own, and the proxy and store need the per-run secret that only /api/boot hands out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::serve {

struct RequestFacts {
  std::optional<std::string> host;        // nullopt: missing; repeated headers count as missing
  std::optional<std::string> origin;      // nullopt: not sent
  std::optional<std::string> secret;      // X-Velmora-Secret
  std::optional<std::string> fetch_site;  // Sec-Fetch-Site, sent by current browsers
  bool repeated_guard_header = false;     // Host, Origin or the secret header sent more than once
};

enum class GuardVerdict { allowed, foreign_host, foreign_origin, bad_secret };

// "127.0.0.1:<port>" or "localhost:<port>" (host name case-insensitive).
bool is_own_host(std::string_view host, int port);

// The origin of a page served under `host`: "http://" + host, compared case-insensitively.
bool is_own_origin(std::string_view origin, std::string_view host);

// Checks Host, Origin and Sec-Fetch-Site (when sent, only "same-origin" and "none" — typed into
// the address bar — are the server's own), and the secret when `secret` is given (compared in
// constant time).
GuardVerdict check_request(const RequestFacts& facts, int port,
                           std::optional<std::string_view> secret);

// The 403 text for a refused request; it names the failed check, never the secret.
std::string refusal_text(GuardVerdict verdict);

}  // namespace velmora::serve
