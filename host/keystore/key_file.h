// The data key's fallback home when no Secret Service answers: a file readable by the user only
// (0600) inside the app's data folder (0700).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "data_key.h"

namespace keystore {

inline constexpr const char* kKeyFileName = "data-key";

enum class KeyFileState { missing, valid, damaged };

struct KeyFileRead {
  KeyFileState state = KeyFileState::missing;
  std::optional<DataKey> key;
  std::string error;  // set when the file exists but could not be read
};

// Creates `folder` (and missing parents) with mode 0700, or narrows an existing folder of ours
// to 0700, or fails with an error text.
common::Status make_private_folder(const std::filesystem::path& folder);

// A small private file of `folder` (at most 128 bytes are read; trailing line ends dropped).
// Used for the key file and the keyring marker. The text may be key material: wipe it.
struct PrivateFileRead {
  bool exists = false;
  std::string text;
  std::string error;  // set when the file exists but could not be read
};
PrivateFileRead read_private_file(const std::filesystem::path& folder, const char* name);
// Writes `text` atomically (temporary 0600 file, fsync, rename), or fails with an error text.
common::Status write_private_file(const std::filesystem::path& folder, const char* name,
                                  std::string_view text);

// Reads the key file of `folder`. A file that others may read is narrowed to 0600 first.
KeyFileRead read_key_file(const std::filesystem::path& folder);

// Writes the key file atomically (temporary 0600 file, fsync, rename), or fails with an error
// text.
common::Status write_key_file(const std::filesystem::path& folder, const DataKey& key);

}  // namespace keystore
