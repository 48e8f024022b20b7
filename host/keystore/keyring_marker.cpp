/*
 * Ties a data folder to the keyring's key through a SHA-256 fingerprint. Writing stores the hash
 * with the private-file helpers, and reading returns text that has the expected prefix. Callers
 * compare it with a candidate key's fingerprint, so both sides must come from the same function.
 */
#include "keyring_marker.h"

#include <glib.h>
#include <string.h>

#include <memory>
#include <string_view>

#include "common/glib_handles.h"
#include "key_file.h"

namespace keystore {
namespace {

// Fixed text hashed in front of the key, so this fingerprint matches no other hash of it.
constexpr std::string_view kFingerprintContext = "velmora data key fingerprint v1\n";
constexpr std::string_view kMarkerPrefix = "sha256:";

}  // namespace

std::string key_fingerprint(const DataKey& key) {
  std::string material = key.to_base64();
  const common::GChecksumPtr owned(g_checksum_new(G_CHECKSUM_SHA256));
  GChecksum* checksum = owned.get();
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(kFingerprintContext.data()),
                    static_cast<gssize>(kFingerprintContext.size()));
  // Hashes the Base64 text, not the raw bytes; another encoding would stop matching existing
  // markers.
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(material.data()),
                    static_cast<gssize>(material.size()));
  std::string fingerprint = std::string(kMarkerPrefix) + g_checksum_get_string(checksum);
  wipe(material);
  return fingerprint;
}

MarkerRead read_keyring_marker(const std::filesystem::path& folder) {
  PrivateFileRead file = read_private_file(folder, kKeyringMarkerName);
  MarkerRead marker;
  marker.exists = file.exists;
  // A read error or wrong prefix leaves `exists` true without a fingerprint, which the loader
  // still treats as marked.
  if (file.exists && file.error.empty() && file.text.starts_with(kMarkerPrefix)) {
    marker.fingerprint = std::move(file.text);
  }
  return marker;
}

common::Status write_keyring_marker(const std::filesystem::path& folder, const DataKey& key) {
  // 7 prefix characters, 64 hex digits and the newline make 72 bytes, within the reader's 128.
  return write_private_file(folder, kKeyringMarkerName, key_fingerprint(key) + "\n");
}

}  // namespace keystore
