/*
 * Turns a page's JSON message into a reply or an effect in up to two steps. The first parses the
 * text, compares the token, reads the command name and asks the permission table; host commands go
 * to the hook from there. A granted shell operation comes back as a copy of its name and
 * arguments, and the second step checks those arguments before it changes listeners, emits an
 * event or returns an identity text. Both steps turn an exception into a rejection.
 */
#include "message_router.h"

#include <cstdint>
#include <exception>

#include "storage/store_text_check.h"

namespace shell {
namespace {

// A named argument read as a whole number (a listener id).
Result<std::int64_t> integer_argument(const Json& args, std::string_view command,
                                      std::string_view key) {
  // find() on a JSON value that is not an object gives end(), so without this test a list as
  // arguments would be reported as a missing key.
  if (!args.is_object()) {
    return Result<std::int64_t>::failure(
        argument_error_text(command, key, "the arguments are not an object"));
  }
  const auto found = args.find(key);
  if (found == args.end()) {
    return Result<std::int64_t>::failure(argument_error_text(command, key, "missing"));
  }
  if (!found->is_number_integer()) {
    return Result<std::int64_t>::failure(argument_error_text(
        command, key, "expected a whole number, got " + std::string(found->type_name())));
  }
  return found->get<std::int64_t>();
}

// The default error handler throws on bytes that are not UTF-8; replace puts U+FFFD there, so an
// error text with broken bytes still gives a reply.
std::string dump_text(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

MessageRouter::MessageRouter(std::string token, PermissionTable permissions, AppIdentity identity)
    : token_(std::move(token)), permissions_(std::move(permissions)), identity_(identity) {}

void MessageRouter::route(std::string_view message_text, ListenerRegistry& listeners,
                          Responder responder) const {
  if (std::optional<ShellOperation> operation = route_off_main(message_text, responder)) {
    run_on_main(*operation, listeners, responder);
  }
}

std::optional<MessageRouter::ShellOperation> MessageRouter::route_off_main(
    std::string_view message_text, Responder& responder) const {
  // The one catch-all at the edge between the page and the host: nothing throws past it.
  try {
    // The false argument makes a syntax error yield a discarded value rather than an exception,
    // which is what lets the second attempt below run.
    Json message = Json::parse(message_text, nullptr, false);
    if (message.is_discarded()) {
      // The page's JSON writer escapes a lone UTF-16 surrogate ("\ud800", half of a pair cut
      // in two) where this reader wants whole pairs. Such a text is the user's, not a forgery:
      // it is read with U+FFFD in place of each lone half, as the page shows it.
      message = Json::parse(storage::replace_lone_surrogate_escapes(message_text), nullptr, false);
    }
    // The order of the tests matters: contains() comes before operator[], which would insert a
    // null for an absent key, and get_ref() throws unless the value is a string.
    const bool from_bridge = message.is_object() && message.contains("token") &&
                             message["token"].is_string() &&
                             message["token"].get_ref<const std::string&>() == token_;
    if (!from_bridge) {
      responder.reject(std::string(kForeignMessageText));
      return std::nullopt;
    }
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
      responder.reject("invalid invocation: the command name is missing");
      return std::nullopt;
    }
    const std::string& name = cmd->get_ref<const std::string&>();
    const auto found_args = message.find("args");
    const Json no_args = Json::object();
    const Json& args = found_args == message.end() ? no_args : *found_args;

    switch (permissions_.check(name)) {
      case Access::granted:
        // name and args refer into message, which ends with this call, so the operation takes
        // copies.
        return ShellOperation{name, args};
      case Access::not_allowed:
        responder.reject(not_allowed_text(name));
        return std::nullopt;
      case Access::host_command:
        if (!hook_ || !hook_(name, args, responder)) responder.reject(command_not_found_text(name));
        return std::nullopt;
    }
  } catch (const std::exception& error) {
    responder.reject(std::string("internal error: ") + error.what());
  } catch (...) {
    responder.reject("internal error");
  }
  return std::nullopt;
}

void MessageRouter::run_on_main(const ShellOperation& operation, ListenerRegistry& listeners,
                                Responder& responder) const {
  try {
    run_shell_operation(operation.name, operation.args, listeners, responder);
  } catch (const std::exception& error) {
    responder.reject(std::string("internal error: ") + error.what());
  } catch (...) {
    responder.reject("internal error");
  }
}

void MessageRouter::run_shell_operation(const std::string& name, const Json& args,
                                        ListenerRegistry& listeners, Responder& responder) const {
  // Both arguments are checked before the registry is touched. Listening with handler 7 answers 7,
  // the number a later unlisten passes as eventId; unlisten answers null even if the id was not
  // registered.
  if (name == ops::kEventListen || name == ops::kEventUnlisten) {
    const auto event = text_argument(args, name, "event");
    if (!event) return responder.reject(event.error());
    const bool listen = name == ops::kEventListen;
    const auto id = integer_argument(args, name, listen ? "handler" : "eventId");
    if (!id) return responder.reject(id.error());
    if (listen) {
      listeners.add(event.value(), id.value());
    } else {
      listeners.remove(event.value(), id.value());
    }
    return responder.resolve(listen ? Json(id.value()) : Json(nullptr));
  }
  if (name == ops::kEventEmit) {
    const auto event = text_argument(args, name, "event");
    if (!event) return responder.reject(event.error());
    const auto payload = args.find("payload");
    // An absent payload is sent as null, and the call resolves even when no emitter is set.
    if (emitter_) emitter_(event.value(), payload == args.end() ? "null" : payload->dump());
    return responder.resolve(nullptr);
  }
  if (name == ops::kAppName) return responder.resolve(Json(std::string(identity_.product_name)));
  if (name == ops::kAppVersion) return responder.resolve(Json(std::string(identity_.version)));
  if (name == ops::kAppIdentifier)
    return responder.resolve(Json(std::string(identity_.identifier)));
  responder.reject(command_not_found_text(name));
}

// A payload of 7 gives {"ok":true,"value":7}. A successful payload goes in unquoted and must
// already be valid JSON, while an error text is quoted and escaped.
std::string reply_json(bool ok, const std::string& payload) {
  if (ok) return R"({"ok":true,"value":)" + (payload.empty() ? std::string("null") : payload) + "}";
  return R"({"ok":false,"error":)" + dump_text(payload) + "}";
}

}  // namespace shell
