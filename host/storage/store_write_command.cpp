#include "storage/store_write_command.h"

#include <optional>
#include <utility>

#include "storage/store_text_check.h"

namespace storage {
namespace {

// A store text is the envelope object the page's persist layer writes; anything else (an array,
// null, a damaged text) would replace the user's data with something no page can read back.
bool is_store_envelope(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{' &&
         storage::check_store_text(text) == storage::StoreTextVerdict::Usable;
}

}  // namespace

common::Result<StoreWriteArguments> store_write_arguments(const shell::Json& args) {
  using Failure = common::Result<StoreWriteArguments>;
  auto key = shell::text_argument(args, kStoreWrite, "key");
  if (!key) return Failure::failure(key.error());
  // The value is checked in place and copied once: store texts run to tens of megabytes.
  const auto value = args.find("value");
  if (value == args.end()) {
    return Failure::failure(shell::argument_error_text(kStoreWrite, "value", "missing"));
  }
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
    if (!is_store_envelope(arguments.value().value)) {
      responder.reject(std::string(kNotAnEnvelopeText));
      return true;
    }
    const std::shared_ptr<HostStores> stores = source ? source() : nullptr;
    if (!stores) {
      responder.reject(std::string(kNoStoresText));
      return true;
    }
    stores->write(arguments.value().key, std::move(arguments.value().value),
                  [responder](const common::Status& written) mutable {
                    if (!written) {
                      responder.reject(written.error());
                    } else {
                      responder.resolve(nullptr);
                    }
                  });
    return true;
  };
}

}  // namespace storage
