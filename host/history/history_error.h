// Failures inside the history are values: a common::Result or common::Status whose error text is
// a Chinese reason the page can show, then the technical one in parentheses
// ("保存失败：磁盘已满 (commit: database or disk is full)"). The service hands each text on as
// the answer of the command that met it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace history {

inline constexpr std::string_view kDiskFullText = "保存失败：磁盘已满";
inline constexpr std::string_view kReadOnlyText = "保存失败：磁盘为只读";
inline constexpr std::string_view kCannotOpenText = "保存失败：无法打开历史记录数据库";
inline constexpr std::string_view kDamagedText = "历史记录数据库已损坏";
inline constexpr std::string_view kWriteFailedText = "保存失败：写入文件出错";
inline constexpr std::string_view kBadOpsText = "保存失败：数据格式无效";
inline constexpr std::string_view kBadImportText = "导入失败：文件格式无效";
inline constexpr std::string_view kBadArgumentText = "参数无效";
inline constexpr std::string_view kImportMismatchText = "导入失败：校验不一致";
inline constexpr std::string_view kNoSessionText = "会话不存在";
inline constexpr std::string_view kNoRoundText = "轮次不存在";
inline constexpr std::string_view kClosedText = "保存失败：应用正在退出";

// "<user text> (<detail>)", the form of every error text of the history.
inline std::string failure_text(std::string_view user_text, std::string_view detail) {
  std::string text(user_text);
  text += " (";
  text += detail;
  text += ")";
  return text;
}

// The detail of a text made by failure_text (no user text holds " ("); the whole text for any
// other.
inline std::string_view failure_detail(std::string_view text) {
  const std::size_t open = text.find(" (");
  if (open == std::string_view::npos || !text.ends_with(")")) return text;
  return text.substr(open + 2, text.size() - open - 3);
}

// An error text on its way out of a function: becomes the failure of whatever Result it
// returns (`return Failed{status.error()};`).
struct Failed {
  std::string text;
  template <typename T>
  operator common::Result<T>() && {  // NOLINT: implicit by design
    return common::Result<T>::failure(std::move(text));
  }
};

inline Failed fail(std::string_view user_text, std::string_view detail) {
  return Failed{failure_text(user_text, detail)};
}

}  // namespace history

#define HISTORY_CONCAT_INNER(a, b) a##b
#define HISTORY_CONCAT(a, b) HISTORY_CONCAT_INNER(a, b)

// Returns the failure of `expression` (a common::Result or Status) from the enclosing function,
// which returns a common::Result of any type.
#define HISTORY_TRY(expression) \
  HISTORY_TRY_NAMED(HISTORY_CONCAT(history_try_, __COUNTER__), expression)
#define HISTORY_TRY_NAMED(result, expression)                           \
  do {                                                                  \
    auto&& result = (expression);                                       \
    if (!result) return ::history::Failed{std::string(result.error())}; \
  } while (false)

// `target` (a declaration or a variable) takes the value of `expression`, or the enclosing
// function returns its failure. Several statements: never the body of an unbraced `if`.
#define HISTORY_TRY_ASSIGN(target, expression) \
  HISTORY_TRY_ASSIGN_NAMED(HISTORY_CONCAT(history_try_, __COUNTER__), target, expression)
#define HISTORY_TRY_ASSIGN_NAMED(result, target, expression)          \
  auto result = (expression);                                         \
  if (!result) return ::history::Failed{std::string(result.error())}; \
  target = std::move(result.value())

// The existing `target` takes the value of `expression`, or the enclosing function returns its
// failure; one statement (fit for an unbraced `if`).
#define HISTORY_TRY_SET(target, expression) \
  HISTORY_TRY_SET_NAMED(HISTORY_CONCAT(history_try_, __COUNTER__), target, expression)
#define HISTORY_TRY_SET_NAMED(result, target, expression)               \
  do {                                                                  \
    auto result = (expression);                                         \
    if (!result) return ::history::Failed{std::string(result.error())}; \
    target = std::move(result.value());                                 \
  } while (false)
