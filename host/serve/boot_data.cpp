#include "boot_data.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <nlohmann/json.hpp>

namespace velmora::serve {

std::optional<std::string> make_proxy_secret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  secret.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    secret += kHex[byte >> 4];
    secret += kHex[byte & 0xf];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return secret;
}

std::string boot_json(const std::string& data_key_base64, const std::string& proxy_secret,
                      const BrowserStores* stores) {
  nlohmann::ordered_json boot = {{"dataKey", data_key_base64}, {"proxySecret", proxy_secret}};
  if (stores != nullptr) {
    nlohmann::ordered_json texts = nlohmann::ordered_json::object();
    for (const auto& [key, text] : stores->snapshot()) {
      texts[key] = text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    }
    boot["stores"] = std::move(texts);
    // The page says so from the start instead of at its first refused write.
    if (std::string reason = stores->read_only_reason(); !reason.empty()) {
      boot["storesReadOnly"] = std::move(reason);
    }
  }
  // Stored texts may hold invalid UTF-8 only if a file was damaged; never fail the boot for it.
  return boot.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora::serve
