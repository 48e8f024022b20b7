// Which shell operations the page may call. The shell knows a fixed set of operations of its
// own; the capability grants some of them to the main window. Names that are not shell
// operations are the host's commands, which permissions do not govern.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace shell {

// The shell's own operations, by name.
namespace ops {
inline constexpr std::string_view kEventListen = "shell:event.listen";
inline constexpr std::string_view kEventUnlisten = "shell:event.unlisten";
inline constexpr std::string_view kEventEmit = "shell:event.emit";
inline constexpr std::string_view kAppName = "shell:app.name";
inline constexpr std::string_view kAppVersion = "shell:app.version";
inline constexpr std::string_view kAppIdentifier = "shell:app.identifier";
}  // namespace ops

// Every operation the shell implements; a grant may name only these.
std::span<const std::string_view> known_shell_operations();

enum class Access {
  granted,      // a shell operation the capability grants
  not_allowed,  // a shell operation the capability does not grant
  host_command  // not a shell operation: the host's dispatcher decides
};

class PermissionTable {
 public:
  // Fails (with a text naming the grant) when a grant names no shell operation.
  static common::Result<PermissionTable> build(std::span<const std::string_view> granted);

  Access check(std::string_view name) const;

 private:
  std::set<std::string, std::less<>> granted_;
};

// The texts the page's invoke rejects with.
std::string not_allowed_text(std::string_view name);  // "Command X not allowed by ACL"
std::string not_found_text(std::string_view name);    // "Command X not found"

}  // namespace shell
