// Start-up helpers shared by every way the host starts (window, browser mode).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "core/app_state.h"
#include "history/history_store.h"
#include "shell/command.h"
#include "shell/managed_state.h"
#include "shell/shell.h"
#include "storage/host_stores.h"

namespace velmora {

// Stops the shell's worker threads when it goes away. Declared after everything a command
// reaches (the stream pool, the stores), it ends first: a large message still being routed on a
// worker may start a stream, and must find the pool alive.
class StopShellWorkersFirst {
 public:
  explicit StopShellWorkersFirst(shell::Shell& app) : app_(app) {}
  ~StopShellWorkersFirst() { app_.stop_workers(); }
  StopShellWorkersFirst(const StopShellWorkersFirst&) = delete;
  StopShellWorkersFirst& operator=(const StopShellWorkersFirst&) = delete;

 private:
  shell::Shell& app_;
};

// Exit status of a failed start-up.
inline constexpr int kStartupFailureStatus = 101;

// Writes `message` to standard error and ends the process with status 101.
[[noreturn]] void fail_startup(std::string_view message);

// Creates the HostManagedState and registers it as managed state (once per application); returns
// its cancellation set for the command hook, or the shell's duplicate-registration error.
common::Result<std::shared_ptr<core::AppState>> register_host_state(shell::ManagedState& managed);

// Where the history lives and whether this process may write it: beside the two store files, in
// the data folder's `store/`, under the same lock (a second process only reads it). `stores`
// null: the store folder could not be opened at all; the history is then only read.
history::StoreOptions history_options(const std::filesystem::path& data_folder,
                                      const std::shared_ptr<storage::HostStores>& stores);

}  // namespace velmora
