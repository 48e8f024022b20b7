#include "keystore.h"

#include <string_view>
#include <utility>

#include "key_file.h"
#include "keyring_marker.h"

namespace keystore {
namespace {

constexpr std::string_view kKeyringSilent =
    "系统密钥环没有响应，已保存的密钥暂时无法解密，新输入的密钥本次不会保存";
constexpr std::string_view kKeyringEmpty =
    "系统密钥环中找不到数据密钥，已保存的密钥无法解密，新输入的密钥本次不会保存。"
    "如确认原密钥已丢失，删除 ";
constexpr std::string_view kKeyringEmptyEnd = " 后重新启动即可改用新密钥";

KeyResult use(DataKey key, KeySource source) {
  return {LoadedKey{std::move(key), source}, {}, false};
}

KeyResult locked(std::string_view reason, std::string_view detail) {
  return {std::nullopt, std::string(reason) + " (" + std::string(detail) + ")", true};
}

KeyResult from_file(const std::filesystem::path& folder, DataKey key) {
  if (const common::Status written = write_key_file(folder, key); !written) {
    return {std::nullopt, "data key could not be stored: " + written.error(), false};
  }
  return use(std::move(key), KeySource::file);
}

// A key the keyring holds. The marker says so from now on; should it fail to be written, the
// caller's hint about sealed data still keeps a later start from making another key, so the key
// is used all the same and the marker's failure is dropped on purpose.
KeyResult from_keyring(const std::filesystem::path& folder, DataKey key) {
  static_cast<void>(write_keyring_marker(folder, key));
  return use(std::move(key), KeySource::secret_service);
}

std::optional<DataKey> key_in(SecretLookup& lookup) {
  std::optional<DataKey> key;
  if (lookup.outcome == SecretOutcome::found) key = DataKey::from_base64(lookup.secret);
  wipe(lookup.secret);
  return key;
}

// The marker says the key lives in the keyring: only that key, from there or from a key file
// that holds the same key, is ever used; without it the keys stay locked.
KeyResult load_kept_in_keyring(const std::filesystem::path& folder, const KeyFileRead& file,
                               const MarkerRead& marker, const SecretAccess& secrets) {
  const bool file_holds_it =
      file.key && marker.fingerprint && key_fingerprint(*file.key) == *marker.fingerprint;
  SecretLookup lookup = secrets.lookup();
  const bool answered = lookup.outcome != SecretOutcome::unavailable;
  if (std::optional<DataKey> kept = key_in(lookup)) {
    const bool is_marked = marker.fingerprint && key_fingerprint(*kept) == *marker.fingerprint;
    // The keyring holds another key than the one sealed data was written under, and the file
    // holds that one: the file's key opens the data.
    if (!is_marked && file_holds_it) return use(*file.key, KeySource::file);
    if (is_marked) return use(std::move(*kept), KeySource::secret_service);
    return from_keyring(folder, std::move(*kept));
  }
  if (file_holds_it) {
    // The keyring lost its entry: the file's copy goes back into it.
    if (answered) {
      std::string secret = file.key->to_base64();
      const bool stored = secrets.store(secret);
      wipe(secret);
      if (stored) return use(*file.key, KeySource::secret_service);
    }
    return use(*file.key, KeySource::file);
  }
  if (!answered) {
    return locked(kKeyringSilent,
                  "the Secret Service did not answer and no key file holds the data key");
  }
  // The way out names the marker: a keyring that truly lost its key would lock every start.
  const std::string marker_path = (folder / kKeyringMarkerName).string();
  return locked(std::string(kKeyringEmpty) + marker_path + std::string(kKeyringEmptyEnd),
                "the Secret Service answered and holds no data key");
}

KeyResult load(const std::filesystem::path& folder, const SecretAccess& secrets, KeyHints hints) {
  if (const common::Status made = make_private_folder(folder); !made) {
    return {std::nullopt, "data folder unusable: " + made.error(), false};
  }

  const KeyFileRead file = read_key_file(folder);
  const MarkerRead marker = read_keyring_marker(folder);
  if (marker.exists) return load_kept_in_keyring(folder, file, marker, secrets);
  if (file.state == KeyFileState::valid) return use(*file.key, KeySource::file);

  std::optional<DataKey> fresh = DataKey::generate();
  if (!fresh) return {std::nullopt, "no random source for the data key", false};

  // A damaged key file is replaced: the key it held cannot be read back anyway, and the file
  // stays the key's home so the key does not move between stores from one start to the next.
  if (file.state == KeyFileState::damaged) return from_file(folder, std::move(*fresh));

  SecretLookup lookup = secrets.lookup();
  const SecretOutcome outcome = lookup.outcome;
  if (std::optional<DataKey> kept = key_in(lookup)) {
    return from_keyring(folder, std::move(*kept));  // kept by an earlier start: marked now
  }
  if (outcome != SecretOutcome::unavailable) {
    // No entry (or one that holds no key): the first key of this user.
    std::string secret = fresh->to_base64();
    const bool stored = secrets.store(secret);
    wipe(secret);
    if (stored) return from_keyring(folder, std::move(*fresh));
  } else if (hints.sealed_data_exists) {
    // Keys were sealed before, under a key this folder has no trace of: a keyring that does not
    // answer now may hold it.
    return locked(kKeyringSilent, "the Secret Service did not answer and API keys are sealed");
  }
  return from_file(folder, std::move(*fresh));
}

}  // namespace

SecretAccess secret_service_access(std::chrono::milliseconds timeout) {
  return {[timeout] { return lookup_data_key_secret(timeout); },
          [timeout](const std::string& secret) { return store_data_key_secret(secret, timeout); }};
}

KeyResult load_data_key(const std::filesystem::path& data_folder,
                        std::chrono::milliseconds secret_timeout, KeyHints hints) {
  return load(data_folder, secret_service_access(secret_timeout), hints);
}

KeyResult load_data_key(const std::filesystem::path& data_folder, const SecretAccess& secrets,
                        KeyHints hints) {
  return load(data_folder, secrets, hints);
}

}  // namespace keystore
