#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace storage {

// What went wrong, coarse enough to choose the text the user sees.
enum class ErrorKind {
  UnknownKey,          // the page named a store that does not exist
  DiskFull,            // ENOSPC, EDQUOT, EFBIG
  NoPermission,        // EACCES, EPERM
  ReadOnly,            // EROFS
  FolderUnavailable,   // the data folder path is not a usable folder (ENOTDIR, ENOENT, ELOOP…)
  ExistingUnreadable,  // a store file exists but could not be read or kept aside: not overwritten
  Io,                  // anything else the system reported
};

struct StoreError {
  ErrorKind kind;
  std::string user_text;  // Chinese, e.g. "保存失败：磁盘已满"
  std::string
      detail;  // technical reason, e.g. "write velmora-sessions.json: No space left on device"

  // The text handed to the page: user text plus the technical reason in parentheses.
  std::string message() const;
};

// The outcome of one write: no error means the text is on disk.
struct WriteResult {
  std::optional<StoreError> error;

  bool ok() const noexcept { return !error.has_value(); }
  static WriteResult success() { return {}; }
  static WriteResult failure(StoreError e) { return WriteResult{std::move(e)}; }
};

// The Chinese text shown for each kind ("保存失败：磁盘已满", …).
std::string_view user_text_for(ErrorKind kind) noexcept;

// Error for a failed system call while saving: `operation` and `subject` name what failed
// ("rename", "velmora-config.json"), `error_number` is the errno value.
StoreError save_error_from_errno(int error_number, std::string_view operation,
                                 std::string_view subject);

// Error for a key other than the two store keys; the key is shown safely.
StoreError unknown_key_error(std::string_view key);

}  // namespace storage
