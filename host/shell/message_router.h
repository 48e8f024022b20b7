// Every message a page posts passes here, on the main thread: it must carry the bridge's token,
// then the permission table decides between the shell's own operations (granted or refused)
// and the host's dispatcher hook. Shell operations check their arguments before they run.
#pragma once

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
