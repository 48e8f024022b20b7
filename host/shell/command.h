// The GTK-free part of the shell's command interface: how one invocation is answered, how events
// leave, the dispatcher hook, and argument extraction with the shell's own error texts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace shell {

// Ordered, so a header map keeps the page's order.
using Json = nlohmann::ordered_json;

// A value or the error text the page's invoke rejects with.
using common::Result;

// Answers one invocation, from any thread, exactly once: later calls (also through copies) are
// ignored. ok = true carries a JSON text, ok = false the error text.
class Responder {
 public:
  using Fn = std::function<void(bool ok, std::string payload)>;

  explicit Responder(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}

  void resolve(const Json& value) {
    if (claim()) state_->fn(true, value.dump());
  }
  void reject(std::string error_text) {
    if (claim()) state_->fn(false, std::move(error_text));
  }
  bool answered() const { return state_->answered.load(std::memory_order_acquire); }

 private:
  struct State {
    explicit State(Fn f) : fn(std::move(f)) {}
    Fn fn;
    std::atomic<bool> answered{false};
  };
  bool claim() { return !state_->answered.exchange(true, std::memory_order_acq_rel); }

  std::shared_ptr<State> state_;
};

// Sends a named event with a JSON text payload to every listener. Thread-safe, never blocks.
using Emitter = std::function<void(std::string_view event, std::string payload_json)>;

// Called for every invocation from the page; returns whether it handled it (if not, the shell
// answers with its not-found error). A handler answers through the responder, possibly later.
using CommandHook = std::function<bool(const std::string& name, const Json& args, Responder)>;

// The shell's error text for an invocation of a command it does not know.
inline std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// The shell's argument-error text.
inline std::string argument_error_text(std::string_view command, std::string_view key,
                                       std::string_view problem) {
  return "argument `" + std::string(key) + "` of command `" + std::string(command) +
         "`: " + std::string(problem);
}

// A named argument read as text.
inline Result<std::string> text_argument(const Json& args, std::string_view command,
                                         std::string_view key) {
  if (!args.is_object()) {
    return Result<std::string>::failure(
        argument_error_text(command, key, "the arguments are not an object"));
  }
  const auto found = args.find(key);
  if (found == args.end()) {
    return Result<std::string>::failure(argument_error_text(command, key, "missing"));
  }
  if (!found->is_string()) {
    return Result<std::string>::failure(
        argument_error_text(command, key, "expected text, got " + std::string(found->type_name())));
  }
  return found->get<std::string>();
}

using TextMap = std::vector<std::pair<std::string, std::string>>;

// A named argument read as a map of text to text, in the object's order.
inline Result<TextMap> text_map_argument(const Json& args, std::string_view command,
                                         std::string_view key) {
  if (!args.is_object()) {
    return Result<TextMap>::failure(
        argument_error_text(command, key, "the arguments are not an object"));
  }
  const auto found = args.find(key);
  if (found == args.end()) {
    return Result<TextMap>::failure(argument_error_text(command, key, "missing"));
  }
  if (!found->is_object()) {
    return Result<TextMap>::failure(argument_error_text(
        command, key, "expected a map of text, got " + std::string(found->type_name())));
  }
  TextMap entries;
  entries.reserve(found->size());
  for (const auto& [name, value] : found->items()) {
    if (!value.is_string()) {
      return Result<TextMap>::failure(argument_error_text(
          command, key, "expected text for `" + name + "`, got " + std::string(value.type_name())));
    }
    entries.emplace_back(name, value.get<std::string>());
  }
  return entries;
}

}  // namespace shell
