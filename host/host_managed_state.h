// What the host keeps in the shell's managed state, one per application: the cancellation set
// every command handler and stream shares. Its full type name is what the shell's
// duplicate-registration message names.
#pragma once

#include <memory>

#include "core/app_state.h"

namespace velmora {

struct HostManagedState {
  // The cancellation key set, shared by every command handler and stream.
  std::shared_ptr<core::AppState> cancelled = std::make_shared<core::AppState>();
};

}  // namespace velmora
