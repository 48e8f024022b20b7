// The per-user 256-bit data key with which the UI seals API keys at rest. Its bytes are wiped
// when the object goes away; it never appears in a log line or an error text.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace keystore {

class DataKey {
 public:
  static constexpr std::size_t kSize = 32;

  // A fresh key from the kernel's random source; nullopt only when that source fails.
  static std::optional<DataKey> generate();
  // Reads standard Base64 (with padding) of exactly kSize bytes; anything else is nullopt.
  static std::optional<DataKey> from_base64(std::string_view text);

  DataKey(const DataKey&) = default;
  DataKey& operator=(const DataKey&) = default;
  ~DataKey();

  std::string to_base64() const;
  bool operator==(const DataKey& other) const = default;

 private:
  DataKey() = default;
  std::array<unsigned char, kSize> bytes_{};
};

// Overwrites a string holding key material before it is released.
void wipe(std::string& text) noexcept;

}  // namespace keystore
