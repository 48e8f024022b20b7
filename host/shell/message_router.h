// Every message a page posts passes here: it must carry the bridge's token, then the permission
// table decides between the shell's own operations (granted or refused) and the host's
// dispatcher hook. Shell operations check their arguments before they run.
//
// route() does it all on the main thread. For a large message the work splits in two:
// route_off_main() parses and checks it on a worker thread and runs a host command there (the
// hook is thread-safe); only a shell operation, which needs the page's listeners, is left for
// run_on_main().
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/page_events.h"
#include "shell/permissions.h"
#include "shell/shell_config.h"

namespace shell {

// The text a message without the bridge's token is refused with.
inline constexpr std::string_view kForeignMessageText =
    "message refused: it does not come from the app's own page";

class MessageRouter {
 public:
  MessageRouter(std::string token, PermissionTable permissions, AppIdentity identity);

  void set_command_hook(CommandHook hook) { hook_ = std::move(hook); }
  // Used by the shell's event.emit operation.
  void set_emitter(Emitter emitter) { emitter_ = std::move(emitter); }

  // Answers the message through `responder`, now or later; never throws. `listeners` belongs to
  // the page that sent it.
  void route(std::string_view message_text, ListenerRegistry& listeners, Responder responder) const;

  // A shell operation that still has to run on the main thread.
  struct ShellOperation {
    std::string name;
    Json args;
  };
  // Any thread: answers the message, or returns the shell operation it asks for.
  std::optional<ShellOperation> route_off_main(std::string_view message_text,
                                               Responder& responder) const;
  // Main thread: runs what route_off_main() left, with the listeners of the page that sent it.
  void run_on_main(const ShellOperation& operation, ListenerRegistry& listeners,
                   Responder& responder) const;

 private:
  void run_shell_operation(const std::string& name, const Json& args, ListenerRegistry& listeners,
                           Responder& responder) const;

  std::string token_;
  PermissionTable permissions_;
  AppIdentity identity_;
  CommandHook hook_;
  Emitter emitter_;
};

// The reply text the page's bridge reads: {"ok":true,"value":<payload>} for a result (payload is
// JSON text) or {"ok":false,"error":"<text>"}.
std::string reply_json(bool ok, const std::string& payload);

}  // namespace shell
