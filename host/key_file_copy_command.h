// The host command "data_key_file_copy": the user's switch for keeping a copy of the keyring's
// data key in the private key file (see keystore/key_file_copy.h). Without `isOn` it answers how
// things are; with `isOn` (a boolean) it makes it so first. The answer is {"copy": …}:
// "on" / "off" (the keyring holds the key; the file does or does not hold a copy),
// "file_is_home" (no keyring holds it: the file is its one home and stays), "no_key" (this start
// has no data key: keys are locked). A change that cannot be made is refused with the reason.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "keystore/keystore.h"
#include "shell/command.h"

namespace velmora {

inline constexpr std::string_view kDataKeyFileCopy = "data_key_file_copy";

// The data key this start loaded, for the command. Any thread.
class LoadedDataKey {
 public:
  explicit LoadedDataKey(std::filesystem::path data_folder) : folder_(std::move(data_folder)) {}

  // What the start's key load gave (no key when it failed or the keys are locked).
  void set(const keystore::KeyResult& result);
  std::optional<keystore::LoadedKey> get() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::optional<keystore::LoadedKey> loaded_;
};

// Runs the file work of one call somewhere the caller may block (never the GTK main thread).
using RunFileWork = std::function<void(std::function<void()> work)>;

// Handles exactly "data_key_file_copy".
shell::CommandHook make_key_file_copy_command_hook(std::shared_ptr<const LoadedDataKey> key,
                                                   RunFileWork run);

}  // namespace velmora
