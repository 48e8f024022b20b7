/*
 * Turns a failed system call into a StoreError with a kind, a Chinese text for the user and a
 * technical detail. The errno picks the kind and the kind picks the text; message() joins text and
 * detail.
 */
#include "store_error.h"

#include <cerrno>
#include <cstring>

#include "store_key.h"

namespace storage {

namespace {

ErrorKind kind_from_errno(int error_number) noexcept {
  switch (error_number) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::DiskFull;
    case EACCES:
    case EPERM:
      return ErrorKind::NoPermission;
    case EROFS:
      return ErrorKind::ReadOnly;
    case ENOTDIR:
    case ENOENT:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
      return ErrorKind::FolderUnavailable;
    default:
      return ErrorKind::Io;
  }
}

}  // namespace

std::string_view user_text_for(ErrorKind kind) noexcept {
  // Without a default label the compiler can warn when a new kind has no text; the last return
  // covers values outside the enumeration.
  switch (kind) {
    case ErrorKind::UnknownKey:
      return "未知的存储键";
    case ErrorKind::DiskFull:
      return "保存失败：磁盘已满";
    case ErrorKind::NoPermission:
      return "保存失败：没有写入权限";
    case ErrorKind::ReadOnly:
      return "保存失败：磁盘为只读";
    case ErrorKind::FolderUnavailable:
      return "保存失败：数据文件夹不可用";
    case ErrorKind::ExistingUnreadable:
      return "保存失败：现有的存储文件无法读取，为避免覆盖已停止写入";
    case ErrorKind::Io:
      return "保存失败：写入文件出错";
  }
  return "保存失败";
}

namespace {

// strerror_r in its GNU form; never shares a buffer between threads.
std::string describe_errno(int error_number) {
  char buffer[256];
  // The GNU form may return a fixed string and leave `buffer` untouched, so the returned pointer
  // is what counts.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : "errno " + std::to_string(error_number);
}

}  // namespace

std::string StoreError::message() const {
  if (detail.empty()) return user_text;
  return user_text + " (" + detail + ")";
}

StoreError save_error_from_errno(int error_number, std::string_view operation,
                                 std::string_view subject) {
  const ErrorKind kind = kind_from_errno(error_number);
  std::string detail;
  // ENOSPC while writing `a.json` gives "write a.json: No space left on device".
  detail.append(operation).append(" ").append(subject).append(": ");
  detail += describe_errno(error_number);
  return StoreError{kind, std::string(user_text_for(kind)), std::move(detail)};
}

StoreError unknown_key_error(std::string_view key) {
  // The detail stays empty, so message() returns the user text without brackets.
  return StoreError{ErrorKind::UnknownKey, unknown_key_text(key), {}};
}

}  // namespace storage
