/*
 * Appends the identifier to the per-user base folders GLib reports; neither function creates
 * anything on disk.
 */
#include "app_paths.h"

#include <glib.h>

namespace shell {

std::filesystem::path app_data_folder(std::string_view identifier) {
  return std::filesystem::path(g_get_user_data_dir()) / identifier;
}

std::filesystem::path app_cache_folder(std::string_view identifier) {
  return std::filesystem::path(g_get_user_cache_dir()) / identifier;
}

}  // namespace shell
