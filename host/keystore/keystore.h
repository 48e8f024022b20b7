// Where the per-user data key comes from. On first start a key is made and kept in the Secret
// Service, or, when no Secret Service answers in time, in a private file in the app's data
// folder. Once a key file exists it stays the key's home, so the key never changes under data
// sealed with it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "data_key.h"

namespace keystore {

enum class KeySource { secret_service, file };

struct LoadedKey {
  DataKey key;
  KeySource source;
};

struct KeyResult {
  std::optional<LoadedKey> loaded;
  std::string error;  // set when no key could be had; never contains key material
};

// How long one Secret Service call may take before it counts as unavailable.
inline constexpr std::chrono::milliseconds kSecretServiceTimeout{2000};

// Blocks the calling thread for at most two Secret Service calls. Run it before the window's
// main loop starts (it iterates a private main context, never the default one).
KeyResult load_data_key(const std::filesystem::path& data_folder,
                        std::chrono::milliseconds secret_timeout = kSecretServiceTimeout);

}  // namespace keystore
