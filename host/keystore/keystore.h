// Where the per-user data key comes from. On first start a key is made and kept in the Secret
// Service, with a marker file (a fingerprint, never the key) saying so; when no Secret Service
// answers, the key goes to a private file instead. Once a key exists, no start makes another:
// - a key file stays the key's home;
// - a key the marker says lives in the keyring is taken from there, or from a key file that
//   holds that very key; when neither answers, the start goes on with the key locked (the page
//   keeps sealed API keys as they are and says why) and the key returns with the keyring.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "data_key.h"
#include "secret_store.h"

namespace keystore {

enum class KeySource { secret_service, file };

struct LoadedKey {
  DataKey key;
  KeySource source;
};

struct KeyResult {
  std::optional<LoadedKey> loaded;
  // Set when no key could be had; never contains key material. With `locked` the start goes
  // on without a key and this is the reason the page shows (Chinese, then the technical reason
  // in parentheses); otherwise the start fails with it.
  std::string error;
  bool locked = false;
};

// How long one Secret Service call may take before it counts as unavailable.
inline constexpr std::chrono::milliseconds kSecretServiceTimeout{2000};

// The Secret Service as the loader uses it; tests put a keyring that fails in its place.
struct SecretAccess {
  std::function<SecretLookup()> lookup;
  std::function<bool(const std::string& secret)> store;
};
SecretAccess secret_service_access(std::chrono::milliseconds timeout = kSecretServiceTimeout);

// What the caller knows of data sealed under an earlier key.
struct KeyHints {
  // The stores hold API keys sealed under some key: with no marker (an older version kept the
  // key in the keyring without one) and no answering keyring, that key may still exist.
  bool sealed_data_exists = false;
};

// Blocks the calling thread for at most two Secret Service calls. Run it before the window's
// main loop starts (it iterates a private main context, never the default one).
KeyResult load_data_key(const std::filesystem::path& data_folder,
                        std::chrono::milliseconds secret_timeout = kSecretServiceTimeout,
                        KeyHints hints = {});
KeyResult load_data_key(const std::filesystem::path& data_folder, const SecretAccess& secrets,
                        KeyHints hints);

}  // namespace keystore
