// Asking the user where to save a file: what the dialog shows and how its answer comes back.
// Toolkit-free, so the host command that saves files can be built and tested without a window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace shell {

struct SaveFileRequest {
  // The name the dialog proposes: a plain file name, never a path.
  std::string suggested_name;
  // The file type filter: its label ("CSV 文件") and glob ("*.csv").
  std::string filter_name;
  std::string filter_pattern;
};

// The chosen path, or nullopt when the user cancelled (or no window could ask).
using SaveChoice = std::function<void(std::optional<std::filesystem::path>)>;

}  // namespace shell
