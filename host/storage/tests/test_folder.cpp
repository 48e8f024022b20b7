/*
 * Gives the storage tests a throwaway folder, small file helpers and ways to make a folder
 * unwritable or full. The three obstacle types are made by static functions that return nothing
 * and fill why when the machine does not allow the setup, so a test can skip. Each undoes its
 * change in its destructor, and must be destroyed before the TestFolder around it, whose clean-up
 * cannot empty a locked folder. An empty path means that there is nothing to undo.
 */
#include "test_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace storage_test {

namespace {

// Reads errno, so call it right after the failing system call.
std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Sets or clears FS_IMMUTABLE_FL; returns false with errno set on failure.
bool change_immutable(const std::filesystem::path& path, bool on) {
  // Opening read-only works for folders too, and O_NONBLOCK keeps the open from hanging on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // The current flags are read first and only one bit is changed, so other attributes stay.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // close may overwrite errno, which the caller turns into the failure text.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

TestFolder::TestFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/velmora-storage-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs the string's own buffer, and pattern then holds
  // the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(errno_text("mkdtemp"));
  path_ = pattern;
}

TestFolder::~TestFolder() {
  std::error_code ignored;
  // A folder without owner write or search permission could not be emptied. Errors are dropped
  // because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty string, which differs from the nullopt of a file that cannot be
  // opened.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_folder(const std::filesystem::path& path) {
  std::vector<std::string> names;
  std::error_code error;
  // With an error code the iterator does not throw on opening but equals the end, so a missing
  // folder gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // Drops the file type bits: 0100600 becomes 0600. A failed stat gives 0 above.
  return info.st_mode & 07777;
}

std::optional<ImmutableFlag> ImmutableFlag::set(const std::filesystem::path& path,
                                                std::string& why) {
  if (!change_immutable(path, true)) {
    why = errno_text("cannot set the immutable attribute on " + path.string());
    return std::nullopt;
  }
  return ImmutableFlag(path);
}

ImmutableFlag::ImmutableFlag(ImmutableFlag&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path has no guaranteed value, so it is cleared; otherwise the old object could
  // lift the attribute early.
  other.path_.clear();
}

ImmutableFlag& ImmutableFlag::operator=(ImmutableFlag&& other) noexcept {
  if (this != &other) {
    // Lifts the attribute from the path held so far, which would stay immutable once path_ is
    // overwritten.
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

ImmutableFlag::~ImmutableFlag() { release(); }

void ImmutableFlag::release() noexcept {
  if (!path_.empty()) change_immutable(path_, false);
  path_.clear();
}

std::optional<LockedFolder> LockedFolder::lock(const std::filesystem::path& path,
                                               std::string& why) {
  LockedFolder locked;
  if (::geteuid() == 0) {
    // Permission bits do not stop root; the immutable attribute does.
    locked.immutable_ = ImmutableFlag::set(path, why);
    if (!locked.immutable_) return std::nullopt;
    return locked;
  }
  if (::chmod(path.c_str(), 0500) != 0) {
    why = errno_text("chmod " + path.string());
    return std::nullopt;
  }
  // Recorded only after chmod succeeded, so the destructor never touches a folder that was not
  // changed.
  locked.chmodded_ = path;
  return locked;
}

LockedFolder::~LockedFolder() {
  // Sets 0700 rather than the earlier mode. The root case needs nothing here, as the immutable_
  // member clears itself.
  if (!chmodded_.empty()) ::chmod(chmodded_.c_str(), 0700);
}

std::optional<TmpfsMount> TmpfsMount::mount(const std::filesystem::path& at, std::string_view size,
                                            std::string& why) {
  std::filesystem::create_directories(at);
  const std::string options = "size=" + std::string(size) + ",mode=0700";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why = errno_text("cannot mount a tmpfs on " + at.string());
    return std::nullopt;
  }
  return TmpfsMount(at);
}

TmpfsMount::TmpfsMount(TmpfsMount&& other) noexcept : at_(std::move(other.at_)) {
  other.at_.clear();
}

TmpfsMount& TmpfsMount::operator=(TmpfsMount&& other) noexcept {
  if (this != &other) {
    release();
    at_ = std::move(other.at_);
    other.at_.clear();
  }
  return *this;
}

TmpfsMount::~TmpfsMount() { release(); }

void TmpfsMount::release() noexcept {
  // MNT_DETACH takes the mount out of the tree even while something still uses it, so an open file
  // cannot block clean-up.
  if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  at_.clear();
}

bool TmpfsMount::remount_read_only(std::string& why) {
  // A remount sets the flags anew, so nosuid and nodev are repeated beside read-only.
  if (::mount("tmpfs", at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) != 0) {
    why = errno_text("cannot remount read-only");
    return false;
  }
  return true;
}

}  // namespace storage_test
