// The per-run proxy secret and the boot data the server's own page reads from /api/boot.
#pragma once

#include <optional>
#include <string>

#include "serve_options.h"

namespace velmora::serve {

// 32 random bytes from OpenSSL's generator as 64 hex digits; nullopt when it has no entropy.
std::optional<std::string> make_proxy_secret();

// {"dataKey": …, "proxySecret": …, "stores": {…}} — "stores" only when `stores` is given.
std::string boot_json(const std::string& data_key_base64, const std::string& proxy_secret,
                      const BrowserStores* stores);

}  // namespace velmora::serve
