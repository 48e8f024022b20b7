// Turning a page's /api/proxy request into the upstream request: which target addresses are
// accepted and which of the page's headers travel on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/transfer_types.h"

namespace velmora::serve {

// Nullopt when `url` may be forwarded (an absolute http:// or https:// address with a host);
// else the 400 text saying what is wrong.
std::optional<std::string> target_url_problem(std::string_view url);

// Whether a header of the page's request goes upstream. Dropped: hop-by-hop headers, headers
// that describe the connection to this server (Host, Origin, Referer, Cookie, Sec-*, Accept-
// Encoding, Content-Length, the proxy secret) and the connection facts the server adds itself.
bool is_forwarded_header(std::string_view name);

// The forwarded subset, order kept.
core::HeaderList forwarded_headers(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace velmora::serve
