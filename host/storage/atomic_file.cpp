/*
 * Saves a file so that a reader of its name finds either the old text or the new one, never a
 * part. The text goes to a uniquely named temporary file in the same folder, is forced to disk and
 * is then renamed over the target; a guard deletes the temporary on an early return. The save
 * works relative to a folder descriptor that stays the caller's. Temporaries share a prefix per
 * target, by which a later clean-up finds those a killed process left.
 */
#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace storage {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Writes every byte, retrying short writes and interrupted calls. Returns 0 or an errno.
int write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no error would loop forever, so it is reported as an I/O error.
    if (written == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int fsync_retrying(int fd) noexcept {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Creates a fresh temporary file next to `name`; O_EXCL so a leftover is never reused.
common::UniqueFd create_temporary(int folder_fd, std::string_view name, std::string& temp_name,
                                  int& error_number) {
  // The process id keeps processes apart and the counter keeps calls within one process apart, as
  // in `.a.json.tmp-4242-0`.
  static std::atomic<unsigned> counter{0};
  const std::string prefix = temporary_prefix(name) + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_name = prefix + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    const int fd = ::openat(folder_fd, temp_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return common::UniqueFd(fd);
    // Only a name clash is worth trying again with the next number.
    if (errno != EEXIST) break;
  }
  error_number = errno;
  temp_name.clear();
  return common::UniqueFd();
}

// Removes the temporary file unless it was renamed into place.
struct TemporaryGuard {
  int folder_fd;
  const std::string& temp_name;
  bool keep = false;
  ~TemporaryGuard() {
    if (!keep && !temp_name.empty()) ::unlinkat(folder_fd, temp_name.c_str(), 0);
  }
};

}  // namespace

std::string temporary_prefix(std::string_view name) {
  std::string prefix = ".";
  prefix.append(name).append(".tmp-");
  return prefix;
}

WriteResult make_private_folder(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    // Tries to create without looking first, so another process making the same folder at that
    // moment does no harm. For `/data/store` the steps are `/`, `/data` and `/data/store`.
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // The new folder's own entry must reach the disk too, or a crash could lose it.
      if (common::UniqueFd parent =
              open_folder(partial.parent_path().empty() ? "." : partial.parent_path())) {
        fsync_retrying(parent.get());
      }
      continue;
    }
    // Saved before stat() can overwrite errno.
    const int mkdir_error = errno;
    struct stat info {};
    // stat() follows links, so a link to a folder passes as a folder.
    if (mkdir_error == EEXIST && ::stat(partial.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      return WriteResult::failure(save_error_from_errno(ENOTDIR, "mkdir", partial.native()));
    }
    return WriteResult::failure(save_error_from_errno(mkdir_error, "mkdir", partial.native()));
  }
  return WriteResult::success();
}

common::UniqueFd open_folder(const std::filesystem::path& path) {
  return common::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

WriteResult replace_file_atomically(int folder_fd, std::string_view name, std::string_view text) {
  const std::string target(name);
  std::string temp_name;
  int error_number = 0;
  common::UniqueFd file = create_temporary(folder_fd, name, temp_name, error_number);
  if (!file) return WriteResult::failure(save_error_from_errno(error_number, "create", target));
  TemporaryGuard guard{folder_fd, temp_name};

  if (int e = write_all(file.get(), text); e != 0) {
    return WriteResult::failure(save_error_from_errno(e, "write", target));
  }
  if (int e = fsync_retrying(file.get()); e != 0) {
    return WriteResult::failure(save_error_from_errno(e, "fsync", target));
  }
  // Closing can still report a failed write, so it is checked before the old file is replaced.
  if (int e = file.close_checked(); e != 0) {
    return WriteResult::failure(save_error_from_errno(e, "close", target));
  }
  if (::renameat(folder_fd, temp_name.c_str(), folder_fd, target.c_str()) != 0) {
    return WriteResult::failure(save_error_from_errno(errno, "rename", target));
  }
  // The temporary name is gone after the rename, so the guard has nothing left to remove. An error
  // from here on leaves the new text in place.
  guard.keep = true;
  // The new name is only durable once the folder entry is on disk.
  if (int e = fsync_retrying(folder_fd); e != 0) {
    return WriteResult::failure(save_error_from_errno(e, "fsync folder of", target));
  }
  return WriteResult::success();
}

// Matches by prefix alone, whichever process made the file, so it must not run while a save of
// `name` is under way.
void remove_stale_temporaries(int folder_fd, std::string_view name) {
  // A second descriptor is opened because closedir() closes the one it was given, and `folder_fd`
  // belongs to the caller.
  common::UniqueFd listing_fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return;
  // fdopendir takes over listing_fd on success; closedir then closes both.
  DirHandle dir(::fdopendir(listing_fd.get()));
  if (!dir) return;
  listing_fd.release();
  const std::string prefix = temporary_prefix(name);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name.starts_with(prefix)) ::unlinkat(folder_fd, entry->d_name, 0);
  }
}

}  // namespace storage
