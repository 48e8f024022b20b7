// Per-user folders derived from the application identifier.
#pragma once

#include <filesystem>
#include <string_view>

namespace shell {

// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>): the data key's file, the
// web view's data (local storage) and the host's stores.
std::filesystem::path app_data_folder(std::string_view identifier);

// $XDG_CACHE_HOME/<identifier> (default ~/.cache/<identifier>): the web view's caches.
std::filesystem::path app_cache_folder(std::string_view identifier);

}  // namespace shell
