// Only one process writes a data folder's stores: the one holding an exclusive lock on
// `store/.lock`. With a session bus the app is a unique application and a second start only
// hands over to the first; this lock covers what the bus cannot: no session bus at all, and the
// browser mode, which shares the data folder.
#pragma once

#include <filesystem>
#include <string>

#include "common/unique_fd.h"

namespace storage {

class StoreLock {
 public:
  enum class State {
    Held,           // this process may write the stores
    HeldElsewhere,  // another process holds the lock: this one must not write
    Unavailable,    // no lock file could be made (unwritable folder): writes will say why
  };

  // Takes the lock without waiting. The lock file is opened close-on-exec, so the web view's
  // helper processes never inherit it and it ends with this process, however it ends. The
  // holder writes its process id into the file, so a refused process can name it.
  static StoreLock acquire(const std::filesystem::path& store_folder);

  StoreLock(StoreLock&&) noexcept = default;
  StoreLock& operator=(StoreLock&&) noexcept = default;

  State state() const noexcept { return state_; }
  // Why the lock is not held (Chinese text, then the technical reason in parentheses); empty
  // while it is.
  const std::string& problem() const noexcept { return problem_; }

 private:
  StoreLock(State state, common::UniqueFd fd, std::string problem)
      : state_(state), fd_(std::move(fd)), problem_(std::move(problem)) {}

  State state_;
  common::UniqueFd fd_;
  std::string problem_;
};

// The file name of the lock inside the store folder.
inline constexpr const char* kStoreLockName = ".lock";

}  // namespace storage
