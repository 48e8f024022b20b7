// The history's bridge commands (history_apply, history_sessions, history_session, history_rounds,
// history_search, history_voted_rounds, history_export, history_import) behind the shell's
// dispatcher hook, the same in the window and in browser mode. The handler only queues the
// command on the history thread and returns; the answer comes from there.
#pragma once

#include <functional>
#include <memory>

#include "history_service.h"
#include "shell/command.h"

namespace history {

using ServiceSource = std::function<std::shared_ptr<HistoryService>()>;

// Handles exactly the history commands; every other name is left to the next hook.
shell::CommandHook make_history_command_hook(ServiceSource service);

}  // namespace history
