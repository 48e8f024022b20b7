/*
 * Builds the text of the page's bridge script by filling placeholders in one JavaScript template,
 * and joins JSON object texts without parsing them. In the script, `invoke`, `listen` and
 * `unlisten` all go through `call`, which wraps the request with the token, picks the sender or
 * the upload by length, and turns the reply into a value or a rejection. A listener's handler is
 * stored before the host is asked, so an event that comes ahead of the reply still reaches it, and
 * is removed if the host refuses. Only confirmed listeners still present enter `registered`, the
 * map from which a new connection's registrations are replayed.
 */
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
  // A message this long (a store text of a long history runs to tens of megabytes) goes to the
  // host as a request body, which it reads off its main thread, instead of as a page message,
  // which it would have to convert on its main thread. Captured now, as the sender is. A request
  // that fails is refused like a call, so the caller's next attempt is not held up.
  const uploadFrom = @UPLOAD_FROM@;
  const upload = ((fetchNow, path) => (text) =>
    fetchNow(path, { method: "PUT", body: text, headers: { "Content-Type": "application/json" } })
      .then(
        (response) => response.text(),
        (error) => JSON.stringify({ ok: false, error: `the host did not take the message: ${error}` }),
      ))(window.fetch.bind(window), @UPLOAD_PATH@);

  // Every reply is {ok, value} or {ok: false, error}; a refusal rejects with its text. A call
  // that comes back with no reply at all was dropped because the window is closing: it stays
  // unanswered, so the page does not record a made-up failure while it is torn down.
  const call = (cmd, args) =>
    Promise.resolve()
      .then(() => {
        const text = JSON.stringify({ token, cmd, args });
        return text.length >= uploadFrom ? upload(text) : send(text);
      })
      .then((reply) => {
        if (typeof reply !== "string") return new Promise(() => {});
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      });

  const listeners = new Map(); // event name -> Map(listener id -> handler)
  const registered = new Map(); // listener id -> event name, once the host has registered it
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
        () => {
          if (handlers.has(id)) registered.set(id, name);
          return id;
        },
        (error) => {
          handlers.delete(id);
          throw error;
        },
      );
    },
    unlisten(event, id) {
      const name = String(event);
      listeners.get(name)?.delete(id);
      registered.delete(id);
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

  // A sender whose connection to the host can end and be made anew (browser mode: a new
  // connection is a new page to the host, without listeners) registers the page's listeners
  // again on it, with the messages this gives, before anything else is sent.
  if (typeof send.setListenerReplay === "function") {
    send.setListenerReplay(() =>
      Array.from(registered, ([id, name]) =>
        JSON.stringify({ token, cmd: listenOp, args: { event: name, handler: id } }),
      ),
    );
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__VELMORA_IPC__", fixed(ipc));
  Object.defineProperty(window, "__VELMORA_BOOT__", fixed(Object.freeze(@BOOT@)));
  Object.defineProperty(window, @DELIVER@, fixed(deliver));
})();
)JS";

// Yields a complete script literal, quotes included, which is why the template has no quotes
// around these placeholders: a"b becomes "a\"b".
std::string quoted(std::string_view text) {
  // With the `replace` handler, invalid UTF-8 becomes U+FFFD; the default handler would throw
  // here. Other non-ASCII text stays as it is, since ASCII-only output is off.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Searches from the start of the text and changes the first match only, so text inserted earlier
// in the script than a later placeholder is searched too. A placeholder that isn't found leaves
// the text unchanged.
void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

// The members of an object text without its braces, or nothing when it is not an object.
std::string_view object_members(std::string_view text) {
  const std::size_t open = text.find_first_not_of(" \t\r\n");
  const std::size_t close = text.find_last_not_of(" \t\r\n");
  // The test for npos must come first: a blank text has no position to index. Only the outer
  // braces are checked, so what lies between them must already be valid JSON members.
  if (open == std::string_view::npos || text[open] != '{' || text[close] != '}' || close <= open) {
    return {};
  }
  // For ` {"a":1} `, open is 1 and close is 7, so five characters from position 2 remain: `"a":1`.
  // The view points into the caller's text.
  std::string_view members = text.substr(open + 1, close - open - 1);
  const std::size_t first = members.find_first_not_of(" \t\r\n");
  // Blank insides, as in `{ }`, count as no members; otherwise the join would put a comma beside
  // nothing.
  return first == std::string_view::npos ? std::string_view() : members;
}

}  // namespace

std::string join_json_objects(std::string_view first, std::string_view second) {
  const std::string_view a = object_members(first);
  const std::string_view b = object_members(second);
  std::string joined;
  // The 3 covers two braces and a comma: members of 5 and 5 characters give at most 13.
  joined.reserve(a.size() + b.size() + 3);
  joined.push_back('{');
  joined.append(a);
  // A comma goes in only between two non-empty sides: `null` with `{"b":2}` gives `{"b":2}`, and
  // two empty sides give `{}`.
  if (!a.empty() && !b.empty()) joined.push_back(',');
  joined.append(b);
  joined.push_back('}');
  return joined;
}

std::string bridge_script(const BridgeScriptParts& parts) {
  std::string script(kTemplate);
  // Values go in last to first in the template, so no inserted text is searched again. The
  // boot object (tens of megabytes with a long history) goes in after the rest, so it is moved
  // once; everything inserted before it is fixed text the host chose.
  replace_once(script, "@DELIVER@", quoted(kDeliverFunction));
  replace_once(script, "@UPLOAD_PATH@", quoted(kUploadPath));
  // Zero becomes `Infinity` because the script tests `text.length >= uploadFrom`; a literal 0
  // would upload every message. With the default of 65536, a message of 65535 units still goes to
  // the sender.
  replace_once(script, "@UPLOAD_FROM@",
               parts.upload_from_chars == 0 ? std::string("Infinity")
                                            : std::to_string(parts.upload_from_chars));
  replace_once(script, "@UNLISTEN@", quoted(ops::kEventUnlisten));
  // The leading @ keeps this search from matching inside `@UNLISTEN@`.
  replace_once(script, "@LISTEN@", quoted(ops::kEventListen));
  // Inserted unquoted, because the script evaluates it to get the function; it must be a valid
  // expression by itself.
  replace_once(script, "@SENDER@", parts.sender_expression);
  replace_once(script, "@TOKEN@", quoted(parts.token));
  // Also unquoted, so the JSON text is read as an object literal. An empty text becomes `{}`, so
  // the page finds an object there rather than undefined.
  replace_once(script, "@BOOT@", parts.boot_json.empty() ? "{}" : parts.boot_json);
  return script;
}

}  // namespace shell
