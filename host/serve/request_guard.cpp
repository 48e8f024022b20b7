/*
 * Judges a request from header facts gathered beforehand and turns a refusal into a status and a
 * text. check_request tests the host first, since is_own_origin compares Origin with that same
 * Host value and means nothing until it is accepted. The first check that fails decides the
 * verdict, which refusal_status and refusal_text then translate for the answer. No state is kept
 * between calls.
 */
#include "request_guard.h"

#include <cctype>

namespace velmora::serve {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative char values, and a header may hold
    // bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_own_host(std::string_view host, int port) {
  std::string suffix = ":";  // built in two steps: GCC 12 warns wrongly on ":" + std::string
  suffix += std::to_string(port);
  // For port 8080, "localhost:18080" fails because it does not end in ":8080", and a bare ":8080"
  // fails for having no name.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

bool is_own_origin(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  // The size test comes first: substr(7) would throw on a shorter origin.
  return origin.size() == kScheme.size() + host.size() &&
         equals_ignoring_case(origin.substr(0, kScheme.size()), kScheme) &&
         equals_ignoring_case(origin.substr(kScheme.size()), host);
}

GuardVerdict check_request(const RequestFacts& facts, int port, Access access) {
  if (facts.repeated_guard_header || !facts.host || !is_own_host(*facts.host, port)) {
    return GuardVerdict::foreign_host;
  }
  if (access == Access::open) return GuardVerdict::allowed;
  if (facts.origin && !is_own_origin(*facts.origin, *facts.host)) {
    return GuardVerdict::foreign_origin;
  }
  if (facts.fetch_site && *facts.fetch_site != "same-origin" && *facts.fetch_site != "none") {
    return GuardVerdict::foreign_origin;
  }
  // Login comes last, so a foreign page gets 403 whether or not it has the cookie.
  if (!facts.logged_in) return GuardVerdict::not_logged_in;
  return GuardVerdict::allowed;
}

int refusal_status(GuardVerdict verdict) {
  return verdict == GuardVerdict::not_logged_in ? 401 : 403;
}

std::string refusal_text(GuardVerdict verdict) {
  switch (verdict) {
    case GuardVerdict::foreign_host:
      return "refused: the Host header does not name this server (127.0.0.1 or localhost with "
             "its port)";
    case GuardVerdict::foreign_origin:
      return "refused: the request does not come from this server's own page (Origin)";
    case GuardVerdict::not_logged_in:
      return "refused: not logged in (open the address browser mode printed at start, with its "
             "token)";
    case GuardVerdict::allowed:
      break;
  }
  return "refused";
}

}  // namespace velmora::serve
