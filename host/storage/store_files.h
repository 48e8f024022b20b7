#pragma once

#include <array>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store_error.h"
#include "store_key.h"

namespace storage {

// What start-up found for one store.
struct LoadedStore {
  std::optional<std::string> text;                  // the current text; empty: start from scratch
  std::optional<std::filesystem::path> kept_aside;  // where a damaged file was moved
  std::optional<StoreError> problem;                // a file that could not be read or kept aside
};

struct LoadedStores {
  std::array<LoadedStore, 2> stores;  // indexed by StoreKey

  LoadedStore& at(StoreKey key) { return stores[static_cast<std::size_t>(key)]; }
  const LoadedStore& at(StoreKey key) const { return stores[static_cast<std::size_t>(key)]; }
};

// The two store files, `store/velmora-sessions.json` and `store/velmora-config.json`, under the
// app's data folder. load() runs once at start-up; write() may then be called from any one
// thread per key (the StoreWriter's thread).
class StoreFiles {
 public:
  explicit StoreFiles(const std::filesystem::path& data_folder);

  StoreFiles(const StoreFiles&) = delete;
  StoreFiles& operator=(const StoreFiles&) = delete;

  const std::filesystem::path& store_folder() const noexcept { return store_folder_; }
  std::filesystem::path file_path(StoreKey key) const;

  // Reads both stores. A damaged file (not JSON, or a `version` that is a number other than 0)
  // is renamed to "<name>.damaged-<UTC time>" and reads as empty, so the page starts from its
  // initial state and nothing is destroyed. A file that can be neither read nor moved aside
  // reads as empty and blocks later writes of that key, so it is never overwritten unseen.
  // Temporary files left by a killed write are removed.
  LoadedStores load();

  // Replaces the store file atomically (see replace_file_atomically); creates the folders
  // (0700) when missing. On failure the previous file is untouched.
  WriteResult write(StoreKey key, std::string_view text);

  // The same for a key given by the page: anything but the two store keys is refused.
  WriteResult write(std::string_view key, std::string_view text);

 private:
  std::filesystem::path store_folder_;
  std::array<std::atomic<bool>, 2> write_blocked_{};
};

// "20261216T011500Z" for the given time (UTC).
std::string utc_timestamp(std::time_t time);

}  // namespace storage
