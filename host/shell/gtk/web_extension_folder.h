// The folder WebKit loads the web process's modules from: the build folder's web-extensions/
// when this is the build's own executable, else the installed one beside it
// (PREFIX/bin/<package> → PREFIX/lib/<package>/web-extensions). Taken from where the executable
// is, never from the environment or anything the page or the user gives. The folder may be
// missing; the app then runs without its modules.
#pragma once

#include <filesystem>
#include <optional>

namespace shell::gtk {

std::optional<std::filesystem::path> web_extension_folder();

}  // namespace shell::gtk
