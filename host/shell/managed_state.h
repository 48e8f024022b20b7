// Managed state: objects the shell keeps for the life of the application, one per type, shared
// with every command handler that asks for them.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "shell/command.h"

namespace shell {

// The full name of a type as written in source, e.g. "velmora::HostManagedState".
inline std::string type_full_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

struct Registered {};  // the success value of a registration

class ManagedState {
 public:
  // Registers `value` as the one instance of T. A second registration of the same type fails
  // with "state for type '<full name>' is already being managed" and changes nothing.
  template <typename T>
  Result<Registered> manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    const auto [it, inserted] = items_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      return Result<Registered>::failure("state for type '" + type_full_name(typeid(T)) +
                                         "' is already being managed");
    }
    return Registered{};
  }

  // The registered instance of T, or null when none was registered.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(std::type_index(typeid(T)));
    if (found == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace shell
