#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "store_error.h"

namespace storage {

// Creates `path` and any missing parent as folders with mode 0700 (existing folders are left
// as they are). Fails when a part of the path exists but is not a folder.
WriteResult make_private_folder(const std::filesystem::path& path);

// Opens an existing folder for the *at() calls below; errno is kept on failure.
common::UniqueFd open_folder(const std::filesystem::path& path);

// Replaces the file `name` inside the folder `folder_fd` by `text`, atomically: a temporary
// file in the same folder (0600, close-on-exec) gets the whole text and is fsynced, then
// renamed over `name`, then the folder is fsynced. Whatever fails, the previous file stays
// as it was and the temporary file is removed. `name` is a plain file name, never a path.
WriteResult replace_file_atomically(int folder_fd, std::string_view name, std::string_view text);

// Temporary files of `name` start with this prefix (".<name>.tmp-").
std::string temporary_prefix(std::string_view name);

// Removes temporary files of `name` left behind by a process that was killed mid-write.
void remove_stale_temporaries(int folder_fd, std::string_view name);

}  // namespace storage
