/*
 * Loads the store files at start-up and replaces them on later writes. load() gives each file one
 * of four outcomes: its text is used, it does not exist yet, it is renamed aside, or it stays in
 * place because the rename failed. The last outcome sets the key's write_blocked_ flag, which
 * write() checks before it touches the disk. So load() has to come before the first write(), and
 * under the store lock, because it changes the folder.
 */
#include "store_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "atomic_file.h"
#include "common/unique_fd.h"
#include "store_text_check.h"

namespace storage {

namespace {

std::size_t index_of(StoreKey key) { return static_cast<std::size_t>(key); }

// Reads the whole file into `text`. Returns 0 or an errno.
int read_whole_file(int fd, std::string& text) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  // Only a regular file is read; a directory or device under the store's name becomes an error and
  // is handled like a failed read.
  if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  text.clear();
  // The size is only a hint for the buffer. The loop reads to the end of the file, so a size that
  // changed since fstat does no harm.
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Renames `name` to "<name>.damaged-<time>" without replacing anything already there.
// Returns the new name, or nothing with errno set.
std::optional<std::string> move_aside(int folder_fd, std::string_view name) {
  const std::string base = std::string(name) + ".damaged-" + utc_timestamp(std::time(nullptr));
  const std::string source(name);
  // The first try has no suffix and later ones count from 2:
  // "velmora-config.json.damaged-20261216T011500Z", then the same name with "-2", up to "-100".
  // This matters when two files are moved within one second.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(folder_fd, source.c_str(), folder_fd, candidate.c_str(), RENAME_NOREPLACE) ==
        0) {
      ::fsync(folder_fd);
      return candidate;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL) return std::nullopt;
    // The file system cannot refuse to replace: check first, then rename.
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes even a dangling symbolic link count as a taken name.
    if (::fstatat(folder_fd, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(folder_fd, source.c_str(), folder_fd, candidate.c_str()) != 0) {
      return std::nullopt;
    }
    ::fsync(folder_fd);
    return candidate;
  }
  // Set by hand because the caller builds its message from errno, and the fallback check can end
  // the loop with no EEXIST in it.
  errno = EEXIST;
  return std::nullopt;
}

StoreError load_error(ErrorKind kind, std::string detail) {
  return StoreError{kind, std::string(user_text_for(kind)), std::move(detail)};
}

}  // namespace

std::string utc_timestamp(std::time_t time) {
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  // The result is 16 characters plus the terminator, so 32 bytes are enough.
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return std::string(text, length);
}

StoreFiles::StoreFiles(const std::filesystem::path& data_folder)
    : store_folder_(data_folder / "store") {}

std::filesystem::path StoreFiles::file_path(StoreKey key) const {
  return store_folder_ / file_name(key);
}

LoadedStores StoreFiles::load() {
  LoadedStores loaded;
  common::UniqueFd folder = open_folder(store_folder_);
  if (!folder) {
    // Saved at once, since later calls may change errno. ENOENT means the folder does not exist
    // yet: both stores load as empty with no problem reported.
    const int error_number = errno;
    if (error_number != ENOENT) {
      // Nothing can be read, and writes will fail the same way and say so.
      for (StoreKey key : kAllStoreKeys) {
        loaded.at(key).problem = save_error_from_errno(error_number, "open", "store");
      }
    }
    return loaded;
  }

  for (StoreKey key : kAllStoreKeys) {
    LoadedStore& store = loaded.at(key);
    const std::string name(file_name(key));
    remove_stale_temporaries(folder.get(), name);

    std::string text;
    int read_error = 0;
    common::UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
      read_error = errno;
      if (read_error == ENOENT) continue;  // first start: no file yet
    } else {
      // A file that opens but cannot be read takes the same path as one with bad content: the
      // reason goes into `why` and the file is moved aside.
      read_error = read_whole_file(file.get(), text);
    }

    std::string why;
    if (read_error != 0) {
      why = save_error_from_errno(read_error, "read", name).detail;
    } else {
      switch (check_store_text(text)) {
        case StoreTextVerdict::Usable:
          store.text = std::move(text);
          // Continues the for loop with the next key, while the `break`s below only leave the
          // switch and go on to moving the file aside.
          continue;
        case StoreTextVerdict::NotJson:
          why = name + " is not JSON";
          break;
        case StoreTextVerdict::WrongVersion:
          why = name + " has an unknown version";
          break;
      }
    }

    file.reset();
    if (std::optional<std::string> aside = move_aside(folder.get(), name)) {
      store.kept_aside = store_folder_ / *aside;
      continue;
    }
    const int move_error = errno;
    // Nothing clears this flag, so writes to this key are refused for the life of this object. The
    // other key is not affected.
    write_blocked_[index_of(key)] = true;
    store.problem =
        load_error(ErrorKind::ExistingUnreadable,
                   why + "; " + save_error_from_errno(move_error, "keep aside", name).detail);
  }
  return loaded;
}

WriteResult StoreFiles::write(StoreKey key, std::string_view text) {
  const std::string name(file_name(key));
  if (write_blocked_[index_of(key)]) {
    return WriteResult::failure(
        load_error(ErrorKind::ExistingUnreadable, name + " could not be read at start-up"));
  }
  // Done for each write because load() accepts a missing folder without creating it and keeps no
  // descriptor open.
  if (WriteResult made = make_private_folder(store_folder_); !made.ok()) return made;
  common::UniqueFd folder = open_folder(store_folder_);
  if (!folder) return WriteResult::failure(save_error_from_errno(errno, "open", "store"));
  return replace_file_atomically(folder.get(), name, text);
}

WriteResult StoreFiles::write(std::string_view key, std::string_view text) {
  const std::optional<StoreKey> known = parse_store_key(key);
  if (!known) return WriteResult::failure(unknown_key_error(key));
  return write(*known, text);
}

}  // namespace storage
