/*
 * Ends a failed start with a message and an exit status, puts the host's state under the shell's
 * management, and works out whether this process may write the history.
 */
#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include "host_managed_state.h"

namespace velmora {

void fail_startup(std::string_view message) {
  // The precision bounds the read, since a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // _Exit: other threads may already run; nothing of theirs is worth tearing down in order.
  std::_Exit(kStartupFailureStatus);
}

common::Result<std::shared_ptr<core::AppState>> register_host_state(shell::ManagedState& managed) {
  auto state = std::make_shared<HostManagedState>();
  // Taken before `state` is moved into `managed`; the caller and the managed object then share one
  // cancellation set.
  auto cancelled = state->cancelled;
  if (auto registered = managed.manage(std::move(state)); !registered) {
    return common::Result<std::shared_ptr<core::AppState>>::failure(registered.error());
  }
  return cancelled;
}

history::StoreOptions history_options(const std::filesystem::path& data_folder,
                                      const std::shared_ptr<storage::HostStores>& stores) {
  history::StoreOptions options;
  options.folder = data_folder / "store";
  if (!stores) {
    options.read_only_reason = std::string(storage::kNoStoresText);
  } else if (!stores->writable()) {
    options.read_only_reason = stores->read_only_reason().empty()
                                   ? std::string(storage::kStoresClosedText)
                                   : stores->read_only_reason();
  }
  return options;
}

}  // namespace velmora
