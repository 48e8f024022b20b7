#include "bridge_script.h"

#include <nlohmann/json.hpp>

#include "page_events.h"
#include "permissions.h"

namespace shell {
namespace {

// Placeholders are replaced once; the template itself is plain script.
constexpr std::string_view kTemplate = R"JS((() => {
  "use strict";
  const token = @TOKEN@;
  const send = @SENDER@;
  const listenOp = @LISTEN@;
  const unlistenOp = @UNLISTEN@;

  // Every reply is {ok, value} or {ok: false, error}; a refusal rejects with its text.
  const call = (cmd, args) =>
    Promise.resolve()
      .then(() => send(JSON.stringify({ token, cmd, args })))
      .then((reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      });

  const listeners = new Map(); // event name -> Map(listener id -> handler)
  let nextListenerId = 1;

  const ipc = Object.freeze({
    invoke(cmd, args) {
      return call(String(cmd), args === undefined ? {} : args);
    },
    listen(event, handler) {
      if (typeof handler !== "function") {
        return Promise.reject("listen needs a handler function");
      }
      const name = String(event);
      const id = nextListenerId++;
      let handlers = listeners.get(name);
      if (!handlers) listeners.set(name, (handlers = new Map()));
      handlers.set(id, handler);
      return call(listenOp, { event: name, handler: id }).then(
        () => id,
        (error) => {
          handlers.delete(id);
          throw error;
        },
      );
    },
    unlisten(event, id) {
      const name = String(event);
      listeners.get(name)?.delete(id);
      return call(unlistenOp, { event: name, eventId: id }).then(() => undefined);
    },
  });

  // One call per batch from the host; one handler call per event and listener, in order.
  const deliver = (batch) => {
    for (const [name, payload] of batch) {
      const handlers = listeners.get(name);
      if (!handlers) continue;
      for (const handler of Array.from(handlers.values())) {
        try {
          handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    }
  };

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__VELMORA_IPC__", fixed(ipc));
  Object.defineProperty(window, "__VELMORA_BOOT__", fixed(Object.freeze(@BOOT@)));
  Object.defineProperty(window, @DELIVER@, fixed(deliver));
})();
)JS";

std::string quoted(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string bridge_script(const BridgeScriptParts& parts) {
  std::string script(kTemplate);
  // Values go in last to first in the template, so no inserted text is searched again.
  replace_once(script, "@DELIVER@", quoted(kDeliverFunction));
  replace_once(script, "@BOOT@", parts.boot_json.empty() ? "{}" : parts.boot_json);
  replace_once(script, "@UNLISTEN@", quoted(ops::kEventUnlisten));
  replace_once(script, "@LISTEN@", quoted(ops::kEventListen));
  replace_once(script, "@SENDER@", parts.sender_expression);
  replace_once(script, "@TOKEN@", quoted(parts.token));
  return script;
}

}  // namespace shell
