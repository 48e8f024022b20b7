#include "keystore.h"

#include "key_file.h"
#include "secret_store.h"

namespace keystore {
namespace {

KeyResult from_file(const std::filesystem::path& folder, DataKey key) {
  if (std::string error = write_key_file(folder, key); !error.empty()) {
    return {std::nullopt, "data key could not be stored: " + error};
  }
  return {LoadedKey{std::move(key), KeySource::file}, {}};
}

KeyResult load(const std::filesystem::path& folder, std::chrono::milliseconds secret_timeout) {
  if (std::string error = make_private_folder(folder); !error.empty()) {
    return {std::nullopt, "data folder unusable: " + error};
  }

  KeyFileRead file = read_key_file(folder);
  if (file.state == KeyFileState::valid) return {LoadedKey{*file.key, KeySource::file}, {}};

  std::optional<DataKey> fresh = DataKey::generate();
  if (!fresh) return {std::nullopt, "no random source for the data key"};

  // A damaged key file is replaced: the key it held cannot be read back anyway, and the file
  // stays the key's home so the key does not move between stores from one start to the next.
  if (file.state == KeyFileState::damaged) return from_file(folder, std::move(*fresh));

  SecretLookup lookup = lookup_data_key_secret(secret_timeout);
  if (lookup.outcome == SecretOutcome::found) {
    std::optional<DataKey> stored = DataKey::from_base64(lookup.secret);
    wipe(lookup.secret);
    if (stored) return {LoadedKey{std::move(*stored), KeySource::secret_service}, {}};
    lookup.outcome = SecretOutcome::not_found;  // unreadable entry: replaced below
  }
  if (lookup.outcome == SecretOutcome::not_found) {
    std::string secret = fresh->to_base64();
    const bool stored = store_data_key_secret(secret, secret_timeout);
    wipe(secret);
    if (stored) return {LoadedKey{std::move(*fresh), KeySource::secret_service}, {}};
  }
  return from_file(folder, std::move(*fresh));
}

}  // namespace

KeyResult load_data_key(const std::filesystem::path& data_folder,
                        std::chrono::milliseconds secret_timeout) {
  return load(data_folder, secret_timeout);
}

}  // namespace keystore
