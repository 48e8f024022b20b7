/*
 * Sorts names into granted, known but not granted, and foreign to the shell, by looking first in
 * the table's own set and then in the fixed list of operations. build checks grants against that
 * same list, so a finished table holds known names only.
 */
#include "permissions.h"

#include <algorithm>
#include <array>

namespace shell {

std::span<const std::string_view> known_shell_operations() {
  // Static, so the returned span stays valid after the call.
  static constexpr std::array kKnown = {ops::kEventListen, ops::kEventUnlisten,
                                        ops::kEventEmit,   ops::kAppName,
                                        ops::kAppVersion,  ops::kAppIdentifier};
  return kKnown;
}

common::Result<PermissionTable> PermissionTable::build(std::span<const std::string_view> granted) {
  const auto known = known_shell_operations();
  PermissionTable table;
  for (const std::string_view name : granted) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      // The first unknown name fails the whole build, and no partly filled table gets out.
      return common::Result<PermissionTable>::failure(
          "capability grants an unknown shell operation: " + std::string(name));
    }
    // A name granted twice is stored once.
    table.granted_.emplace(name);
  }
  return table;
}

Access PermissionTable::check(std::string_view name) const {
  if (granted_.contains(name)) return Access::granted;
  const auto known = known_shell_operations();
  if (std::find(known.begin(), known.end(), name) != known.end()) return Access::not_allowed;
  return Access::host_command;
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace shell
