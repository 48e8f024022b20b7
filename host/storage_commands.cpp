/*
 * Turns kStoreWrite invocations into writes on a HostStores and joins several hooks into one. A
 * hook that returns false has left the responder alone, so the next one may take the name; a hook
 * that returns true has taken over the answer. A bad argument or absent stores are rejected at
 * once, while the answer to a write comes from the callback passed along with it.
 */
#include "storage_commands.h"

#include <optional>
#include <utility>

namespace velmora {

shell::Result<StoreWriteArguments> store_write_arguments(const shell::Json& args) {
  using Failure = shell::Result<StoreWriteArguments>;
  auto key = shell::text_argument(args, kStoreWrite, "key");
  if (!key) return Failure::failure(key.error());
  // The value is checked in place and copied once: store texts run to tens of megabytes.
  const auto value = args.find("value");
  if (value == args.end()) {
    return Failure::failure(shell::argument_error_text(kStoreWrite, "value", "missing"));
  }
  // get<std::string>() below throws on any other JSON type, so a number or object has to become an
  // error text here.
  if (!value->is_string()) {
    return Failure::failure(shell::argument_error_text(
        kStoreWrite, "value", "expected text, got " + std::string(value->type_name())));
  }
  return StoreWriteArguments{std::move(key.value()), value->get<std::string>()};
}

shell::CommandHook make_store_command_hook(StoresSource source) {
  return [source = std::move(source)](const std::string& name, const shell::Json& args,
                                      shell::Responder responder) {
    if (name != kStoreWrite) return false;
    auto arguments = store_write_arguments(args);
    if (!arguments) {
      responder.reject(arguments.error());
      return true;
    }
    // The source is asked anew for each invocation, and the local shared_ptr keeps the stores
    // alive during the call. An empty source counts as no stores.
    const std::shared_ptr<HostStores> stores = source ? source() : nullptr;
    if (!stores) {
      responder.reject(std::string(kNoStoresText));
      return true;
    }
    stores->write(arguments.value().key, std::move(arguments.value().value),
                  [responder](std::optional<std::string> error_text) mutable {
                    if (error_text) {
                      responder.reject(std::move(*error_text));
                    } else {
                      responder.resolve(nullptr);
                    }
                  });
    return true;
  };
}

shell::CommandHook chain_command_hooks(std::vector<shell::CommandHook> hooks) {
  return [hooks = std::move(hooks)](const std::string& name, const shell::Json& args,
                                    shell::Responder responder) {
    for (const shell::CommandHook& hook : hooks) {
      // Empty hooks are skipped. The responder is passed as a copy, so a hook that declines leaves
      // one for the next.
      if (hook && hook(name, args, responder)) return true;
    }
    return false;
  };
}

}  // namespace velmora
