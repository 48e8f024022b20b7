#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include "app_state.h"

namespace velmora {

void fail_startup(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // _Exit: other threads may already run; nothing of theirs is worth tearing down in order.
  std::_Exit(kStartupFailureStatus);
}

common::Result<std::shared_ptr<core::AppState>> register_app_state(shell::ManagedState& managed) {
  auto state = std::make_shared<velmora_lib::AppState>();
  auto cancelled = state->cancelled;
  if (auto registered = managed.manage(std::move(state)); !registered) {
    return common::Result<std::shared_ptr<core::AppState>>::failure(registered.error());
  }
  return cancelled;
}

}  // namespace velmora
