/*
 * Reads and writes small files meant for the current user alone, and builds the data key's file on
 * top of them. Content goes to a temporary sibling that is flushed and then renamed, so a reader
 * meets the old text or the new one, not a part. Reading keeps absence apart from failure, and the
 * key reader turns that into missing, damaged or valid. The folder must exist before a write,
 * which does not create it.
 */
#include "key_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "common/unique_fd.h"

namespace keystore {
namespace {

// Takes the error number as a value, so a later call that changes errno cannot alter the message.
std::string errno_text(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::generic_category().message(error);
}

}  // namespace

common::Status make_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    // For /a/b this tries "/", "/a", then "/a/b"; EEXIST is normal for the leading parts and says
    // nothing of the type, hence the checks below.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return common::Status::failure(errno_text("cannot create folder", built, errno));
    }
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return common::Status::failure(errno_text("cannot inspect", folder, errno));
  if (!S_ISDIR(info.st_mode)) return common::Status::failure("not a folder: " + folder.string());
  if (info.st_uid != ::getuid())
    return common::Status::failure("folder belongs to another user: " + folder.string());
  // 0755 is narrowed; a folder already at 0700 needs no chmod.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return common::Status::failure(errno_text("cannot restrict", folder, errno));
  }
  return common::Done{};
}

PrivateFileRead read_private_file(const std::filesystem::path& folder, const char* name) {
  const std::filesystem::path path = folder / name;
  PrivateFileRead read;
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    // ENOENT alone means absent. Other failures, such as the symbolic link O_NOFOLLOW refuses,
    // report an existing file, so a marker that cannot be opened still counts as a marker.
    if (errno == ENOENT) return read;
    read.exists = true;
    read.error = errno_text("cannot open", path, errno);
    return read;
  }
  read.exists = true;
  struct stat info {};
  // Checks the opened descriptor, so the file inspected is the one read below.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    read.error = "not a private regular file: " + path.string();
    return read;
  }
  if ((info.st_mode & 0077) != 0) ::fchmod(fd.get(), 0600);

  std::array<char, 128> buffer{};
  ssize_t length = 0;
  do {
    length = ::read(fd.get(), buffer.data(), buffer.size());
  } while (length < 0 && errno == EINTR);
  if (length < 0) {
    read.error = errno_text("cannot read", path, errno);
    return read;
  }
  std::string_view text(buffer.data(), static_cast<std::size_t>(length));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  read.text = std::string(text);
  // Unlike a plain memset of a buffer no longer used, this clearing is not optimised away.
  explicit_bzero(buffer.data(), buffer.size());
  return read;
}

common::Status write_private_file(const std::filesystem::path& folder, const char* name,
                                  std::string_view text) {
  const std::filesystem::path path = folder / name;
  std::filesystem::path temporary = path;
  // The process id keeps two processes off one temporary name; removing a leftover first lets
  // O_EXCL succeed.
  temporary += ".tmp-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());

  common::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return common::Status::failure(errno_text("cannot create", temporary, errno));

  std::size_t written = 0;
  int error = 0;
  // A short write continues from `written`; EINTR leaves `error` at 0 and so retries.
  while (written < text.size() && error == 0) {
    const ssize_t result = ::write(fd.get(), text.data() + written, text.size() - written);
    if (result < 0 && errno != EINTR) error = errno;
    if (result > 0) written += static_cast<std::size_t>(result);
  }
  // Each step runs only if the ones before succeeded. Flushing before the rename keeps the final
  // name from pointing at data not yet on disk.
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error == 0) error = fd.close_checked();
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return common::Status::failure(errno_text("cannot write", path, error));
  }
  // Flushes the rename itself. Failure is ignored, as the new file is already in place.
  common::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() >= 0) ::fsync(folder_fd.get());
  return common::Done{};
}

KeyFileRead read_key_file(const std::filesystem::path& folder) {
  PrivateFileRead file = read_private_file(folder, kKeyFileName);
  KeyFileRead read;
  if (!file.exists) return read;
  read.error = std::move(file.error);
  // A read error and undecodable text both leave `key` empty, hence damaged.
  if (read.error.empty()) read.key = DataKey::from_base64(file.text);
  wipe(file.text);
  read.state = read.key ? KeyFileState::valid : KeyFileState::damaged;
  return read;
}

common::Status write_key_file(const std::filesystem::path& folder, const DataKey& key) {
  std::string text = key.to_base64() + "\n";
  common::Status written = write_private_file(folder, kKeyFileName, text);
  wipe(text);
  return written;
}

}  // namespace keystore
