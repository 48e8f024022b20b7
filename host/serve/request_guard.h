// Who may use the server: Host must name the server itself on every request (a page on another
// site that rebinds its DNS name to 127.0.0.1 still sends its own name). Private routes (the
// document, /api/*, store texts) also need Origin, when the browser sends one, to be the server's
// own, Sec-Fetch-Site to say the same, and the run's session cookie (see Login).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::serve {

struct RequestFacts {
  std::optional<std::string> host;        // nullopt: missing; repeated headers count as missing
  std::optional<std::string> origin;      // nullopt: not sent
  std::optional<std::string> fetch_site;  // Sec-Fetch-Site, sent by current browsers
  bool repeated_guard_header = false;     // Host or Origin sent more than once
  bool logged_in = false;                 // carries this run's session cookie
};

enum class GuardVerdict { allowed, foreign_host, foreign_origin, not_logged_in };

// "127.0.0.1:<port>" or "localhost:<port>" (host name case-insensitive).
bool is_own_host(std::string_view host, int port);

// The origin of a page served under `host`: "http://" + host, compared case-insensitively.
bool is_own_origin(std::string_view origin, std::string_view host);

enum class Access { open, private_route };

// Checks Host always; for a private route also Origin and Sec-Fetch-Site (when sent, only
// "same-origin" and "none" — typed into the address bar — are the server's own) and the login.
GuardVerdict check_request(const RequestFacts& facts, int port, Access access);

// 401 for a missing login, else 403.
int refusal_status(GuardVerdict verdict);
// The text for a refused request; it names the failed check, never a secret.
std::string refusal_text(GuardVerdict verdict);

}  // namespace velmora::serve
