// A note that the data key lives in the Secret Service: a private file in the app's data folder
// holding a fingerprint of that key, never the key. A later start that finds no answering
// keyring learns from it that a key exists (so it makes no new one) and which key a key file
// must hold to stand in for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "data_key.h"

namespace keystore {

inline constexpr const char* kKeyringMarkerName = "data-key.keyring";

// The text the marker holds for `key`: a one-way hash, so the file reveals nothing of the key.
std::string key_fingerprint(const DataKey& key);

struct MarkerRead {
  bool exists = false;
  std::optional<std::string> fingerprint;  // empty when the file exists but cannot be read
};

MarkerRead read_keyring_marker(const std::filesystem::path& folder);
// Written atomically with mode 0600, or fails with an error text.
common::Status write_keyring_marker(const std::filesystem::path& folder, const DataKey& key);

}  // namespace keystore
