// The host's managed state as the shell registers it. Its full type name is what the shell's
// duplicate-registration message names.
#pragma once

#include <memory>

#include "core/app_state.h"

namespace velmora_lib {

struct AppState {
  // The cancellation key set, shared by every command handler and stream.
  std::shared_ptr<core::AppState> cancelled = std::make_shared<core::AppState>();
};

}  // namespace velmora_lib
