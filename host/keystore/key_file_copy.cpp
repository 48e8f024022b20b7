/*
 * Works out whether the key file duplicates the keyring's key, and writes or removes that
 * duplicate on request. The state is derived from the marker and the key file at each call, with
 * nothing cached. Without a marker naming this key, the file counts as the key's home and is left
 * alone.
 */
#include "key_file_copy.h"

#include <system_error>

#include "key_file.h"
#include "keyring_marker.h"

namespace keystore {

KeyFileCopy key_file_copy_of(const std::filesystem::path& folder, const DataKey& key) {
  const MarkerRead marker = read_keyring_marker(folder);
  if (!marker.fingerprint || *marker.fingerprint != key_fingerprint(key)) {
    return KeyFileCopy::file_is_home;
  }
  const KeyFileRead file = read_key_file(folder);
  return file.key && *file.key == key ? KeyFileCopy::on : KeyFileCopy::off;
}

std::string keep_key_file_copy(const std::filesystem::path& folder, const LoadedKey& loaded,
                               bool keep) {
  const KeyFileCopy now = key_file_copy_of(folder, loaded.key);
  if (now == KeyFileCopy::file_is_home) {
    return keep ? std::string()
                : std::string("数据密钥只保存在本机文件中（没有可用的系统密钥环），不能删除");
  }
  // Past here the request differs from the disk: keep without a copy, or drop with one.
  if (keep == (now == KeyFileCopy::on)) return {};

  const KeyFileRead file = read_key_file(folder);
  if (keep) {
    // The state was off, so a valid file must hold a different key; a missing or damaged one is
    // written.
    if (file.state == KeyFileState::valid) {
      return "本机密钥文件中保存着另一把密钥，没有覆盖它 (" + (folder / kKeyFileName).string() +
             ")";
    }
    if (const common::Status written = write_key_file(folder, loaded.key); !written) {
      return "密钥副本无法写入本机文件 (" + written.error() + ")";
    }
    return {};
  }
  if (loaded.source != KeySource::secret_service) {
    return "系统密钥环本次没有响应，本机副本是现在唯一能打开已保存密钥的地方，暂不删除";
  }
  std::error_code error;
  std::filesystem::remove(folder / kKeyFileName, error);
  if (error) return "本机密钥副本无法删除 (" + error.message() + ")";
  return {};
}

}  // namespace keystore
