/*
 * Claims history commands and turns the service's later reply into a resolve or reject. Returning
 * false passes a name on; a missing service still counts as handled, with a rejection.
 */
#include "history_commands.h"

#include <utility>

namespace history {

shell::CommandHook make_history_command_hook(ServiceSource source) {
  return [source = std::move(source)](const std::string& name, const shell::Json& args,
                                      shell::Responder responder) {
    if (!is_history_command(name)) return false;
    // Asked for anew with each command; the shared pointer keeps the service alive during the
    // call.
    const std::shared_ptr<HistoryService> service = source ? source() : nullptr;
    if (!service) {
      responder.reject(std::string(kClosedText) + " (no history)");
      return true;
    }
    service->call(name, args, [responder](common::Result<Json> answer) mutable {
      if (answer) {
        responder.resolve(answer.value());
      } else {
        responder.reject(answer.error());
      }
    });
    return true;
  };
}

}  // namespace history
