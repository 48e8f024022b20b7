/*
 * Answers one shell command that reads or changes whether the data key is also kept in a file. The
 * hook checks the name and arguments on the calling thread, then hands the file work to `run`,
 * where `answer` takes the key from the shared `LoadedDataKey`. That holder is locked because the
 * start's key load and the commands may touch it from different threads.
 */
#include "key_file_copy_command.h"

#include <string>
#include <utility>

#include "keystore/key_file_copy.h"

namespace velmora {
namespace {

constexpr std::string_view kIsOn = "isOn";

std::string_view copy_name(keystore::KeyFileCopy copy) {
  switch (copy) {
    case keystore::KeyFileCopy::on:
      return "on";
    case keystore::KeyFileCopy::off:
      return "off";
    case keystore::KeyFileCopy::file_is_home:
      return "file_is_home";
  }
  return "no_key";
}

// Without a loaded key a query still resolves, as "no_key", while a change is rejected.
void answer(const LoadedDataKey& key, std::optional<bool> is_on, shell::Responder responder) {
  const std::optional<keystore::LoadedKey> loaded = key.get();
  if (!loaded) {
    if (is_on) return responder.reject("本次启动没有可用的数据密钥，无法更改密钥副本设置");
    return responder.resolve(shell::Json{{"copy", "no_key"}});
  }
  if (is_on) {
    if (std::string error = keystore::keep_key_file_copy(key.folder(), *loaded, *is_on);
        !error.empty()) {
      return responder.reject(std::move(error));
    }
  }
  // Read back after a change instead of derived from `is_on`, which cannot tell "off" from
  // "file_is_home".
  const keystore::KeyFileCopy copy = keystore::key_file_copy_of(key.folder(), loaded->key);
  responder.resolve(shell::Json{{"copy", std::string(copy_name(copy))}});
}

}  // namespace

void LoadedDataKey::set(const keystore::KeyResult& result) {
  std::lock_guard lock(mutex_);
  loaded_ = result.loaded;
}

// Returns a copy, so the lock is not held during the file work that follows.
std::optional<keystore::LoadedKey> LoadedDataKey::get() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

shell::CommandHook make_key_file_copy_command_hook(std::shared_ptr<const LoadedDataKey> key,
                                                   RunFileWork run) {
  return [key = std::move(key), run = std::move(run)](
             const std::string& name, const shell::Json& args, shell::Responder responder) {
    if (name != kDataKeyFileCopy) return false;
    std::optional<bool> is_on;
    if (args.is_object()) {
      // A missing `isOn` leaves `is_on` empty, a plain query; a present null is not a boolean and
      // is rejected.
      if (const auto found = args.find(kIsOn); found != args.end()) {
        if (!found->is_boolean()) {
          responder.reject(shell::argument_error_text(
              kDataKeyFileCopy, kIsOn,
              "expected a boolean, got " + std::string(found->type_name())));
          return true;
        }
        is_on = found->get<bool>();
      }
    }
    run([key, is_on, responder]() mutable { answer(*key, is_on, std::move(responder)); });
    return true;
  };
}

}  // namespace velmora
