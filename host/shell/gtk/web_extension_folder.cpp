/*
 * Chooses between a build-time and an installed folder by comparing the kernel's path for the
 * running executable with the build's own, without checking that the folder exists.
 */
#include "web_extension_folder.h"

#include <system_error>

namespace shell::gtk {

std::optional<std::filesystem::path> web_extension_folder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute()) return std::nullopt;
  if (executable == std::filesystem::path(VELMORA_BUILD_EXECUTABLE)) {
    return std::filesystem::path(VELMORA_BUILD_WEB_EXTENSIONS);
  }
  return (executable.parent_path() / VELMORA_INSTALLED_WEB_EXTENSIONS).lexically_normal();
}

}  // namespace shell::gtk
