/*
 * Takes an exclusive flock on a file in the store folder and reports one of three states: held,
 * held by another process, or unavailable. The lock belongs to the open descriptor, so the held
 * state carries it along, and the system drops the lock when the process ends, even after a crash.
 * The process id in the file only serves the message; no decision rests on it.
 */
#include "storage/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/atomic_file.h"

namespace storage {
namespace {

// The Chinese text a refused process shows, before the technical reason.
constexpr std::string_view kHeldElsewhereText =
    "另一个 Velmora 进程正在使用这些数据，这里的更改不会保存";
constexpr std::string_view kUnavailableText = "无法锁定存储文件夹";

std::string with_reason(std::string_view text, const std::string& reason) {
  return std::string(text) + " (" + reason + ")";
}

// The holder's process id as it wrote it, or empty when the file holds none (yet).
std::string holder_pid(int fd) {
  char buffer[32] = {};
  const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
  // Nothing can be read between the holder's truncate and its write, and the message then says
  // "another process".
  if (got <= 0) return {};
  std::string pid;
  for (ssize_t i = 0; i < got && buffer[i] >= '0' && buffer[i] <= '9'; ++i) pid += buffer[i];
  return pid;
}

void record_holder(int fd) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Without the truncate, writing "123\n" over "45678\n" would leave "123\n8\n" in the file.
  if (::ftruncate(fd, 0) == 0) {
    const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    static_cast<void>(written);  // only informative: the lock is what counts
  }
}

}  // namespace

StoreLock StoreLock::acquire(const std::filesystem::path& store_folder) {
  const std::filesystem::path path = store_folder / kStoreLockName;
  if (const storage::WriteResult made = storage::make_private_folder(store_folder); !made.ok()) {
    return StoreLock(State::Unavailable, {}, with_reason(kUnavailableText, made.error->detail));
  }
  // There is no O_TRUNC, because a refused process still has to read the holder's id. O_CLOEXEC
  // keeps the descriptor out of programs this process starts, which could otherwise hold the lock
  // after it ends.
  common::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd) {
    const int error_number = errno;
    return StoreLock(State::Unavailable, {},
                     with_reason(kUnavailableText,
                                 "open " + path.string() + ": " + std::strerror(error_number)));
  }
  // LOCK_NB makes a taken lock fail with EWOULDBLOCK instead of waiting, so start-up goes on in
  // read-only mode.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    if (error_number == EINTR) continue;
    if (error_number == EWOULDBLOCK) {
      const std::string pid = holder_pid(fd.get());
      const std::string holder = pid.empty() ? "another process" : "process " + pid;
      // The local descriptor closes on return; it never got the lock, so the holder's lock stays
      // in force.
      return StoreLock(State::HeldElsewhere, {},
                       with_reason(kHeldElsewhereText, path.string() + " is held by " + holder +
                                                           "; this process does not write the "
                                                           "stores"));
    }
    return StoreLock(State::Unavailable, {},
                     with_reason(kUnavailableText,
                                 "lock " + path.string() + ": " + std::strerror(error_number)));
  }
  // Only after the lock is won, or a refused process would overwrite the holder's id.
  record_holder(fd.get());
  return StoreLock(State::Held, std::move(fd), {});
}

}  // namespace storage
