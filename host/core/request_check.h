// Checks made before a request may reach the network: the URL and every header.
#pragma once

#include <optional>
#include <string_view>

#include "core/curl_handles.h"
#include "core/transfer_types.h"

namespace core {

// A header name is a non-empty HTTP token.
bool is_valid_header_name(std::string_view name);
// A header value may hold any byte except control characters; tab is allowed.
bool is_valid_header_value(std::string_view value);

// The builder error for a request that must not be sent, or nothing when it may be.
// A URL that does not parse gives "builder error"; one that parses but has no host or is not
// http/https gives "builder error for url (URL)"; an invalid header gives "builder error".
std::optional<Outcome> check_request(const TransferRequest& request);

// The header lines handed to libcurl: the request's headers in order, followed by lines that
// switch off the headers libcurl would add by itself (Accept, Expect, Content-Type) unless the
// request sets them. Returns an empty handle only when memory runs out.
SlistHandle build_header_lines(const HeaderList& headers);

}  // namespace core
