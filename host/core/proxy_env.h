// Proxies come from the environment. libcurl reads http_proxy, https_proxy, all_proxy and
// no_proxy (and the upper-case forms of all but the first) by itself; it leaves out upper-case
// HTTP_PROXY on purpose, so that is the one case handled here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The proxy to set explicitly for `url`: HTTP_PROXY for an http:// URL when http_proxy is unset
// or empty. Not used when REQUEST_METHOD is set (a CGI environment, where HTTP_PROXY may come
// from a request header). NO_PROXY still applies: libcurl checks it for explicit proxies too.
// Reads the environment, so call it from the thread that may change it, not the network thread.
std::optional<std::string> explicit_http_proxy(std::string_view url);

}  // namespace core
