// A copy of the keyring's data key in the private key file, kept only when the user allows it:
// with it a start whose keyring does not answer still opens the stored API keys (the loader uses
// a key file that holds the very key the keyring marker names); without it the key is only in
// the keyring. Off unless turned on. The file holding the key is the copy's only trace, so the
// choice and what is on disk never disagree.
#pragma once

#include <filesystem>
#include <string>

#include "keystore.h"

namespace keystore {

enum class KeyFileCopy {
  on,            // the keyring holds the key and the key file holds the same key
  off,           // the keyring holds the key, the file does not
  file_is_home,  // no keyring holds the key: the file is where it lives, and must stay
};

// What `folder` keeps of `key`, the key this start loaded.
KeyFileCopy key_file_copy_of(const std::filesystem::path& folder, const DataKey& key);

// Writes (`keep`) or removes the copy of `loaded.key`. Returns why it could not, in Chinese with
// any technical reason in parentheses; empty on success (also when nothing had to change).
// - A file holding another key is never overwritten: that key may still open something.
// - The copy is removed only when this start had the key from the keyring, which therefore
//   answers for it; while the keyring is silent the copy may be the one key there is.
// - The key's own home (no keyring) is never removed.
std::string keep_key_file_copy(const std::filesystem::path& folder, const LoadedKey& loaded,
                               bool keep);

}  // namespace keystore
