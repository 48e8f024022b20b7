// Failures inside the history: a Chinese text the page can show, then the technical reason.
// They travel as exceptions inside this folder and leave it only as error texts (the service
// turns each into the answer of the command that met it).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace history {

enum class Failure {
  DiskFull,
  ReadOnly,
  Damaged,
  Io,
  BadInput,  // a malformed op or import text
  NotFound,  // an unknown session or round asked for
  Closed,    // the app is ending
};

class HistoryError : public std::runtime_error {
 public:
  HistoryError(Failure failure, std::string user_text, std::string detail)
      : std::runtime_error(user_text + " (" + detail + ")"),
        failure_(failure),
        user_text_(std::move(user_text)),
        detail_(std::move(detail)) {}

  Failure failure() const noexcept { return failure_; }
  const std::string& user_text() const noexcept { return user_text_; }
  const std::string& detail() const noexcept { return detail_; }
  // "<user text> (<detail>)", the form every refused command answers with.
  std::string message() const { return what(); }

 private:
  Failure failure_;
  std::string user_text_;
  std::string detail_;
};

inline constexpr std::string_view kBadOpsText = "保存失败：数据格式无效";
inline constexpr std::string_view kBadImportText = "导入失败：文件格式无效";
inline constexpr std::string_view kNoSessionText = "会话不存在";
inline constexpr std::string_view kNoRoundText = "轮次不存在";
inline constexpr std::string_view kClosedText = "保存失败：应用正在退出";

[[noreturn]] inline void fail_bad_input(std::string_view user_text, std::string detail) {
  throw HistoryError(Failure::BadInput, std::string(user_text), std::move(detail));
}

}  // namespace history
