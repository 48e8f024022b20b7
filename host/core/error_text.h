// The user-visible error texts of a stream, all formed here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// "请求失败: " + the client's description: the request never got a final response head.
std::string request_failed_text(std::string_view description);
// "流传输错误: " + the client's description: the body failed after a 2xx head.
std::string stream_failed_text(std::string_view description);
// "HTTP " + status + ": " + at most kErrorBodyLimit bytes of the decoded body, never ending
// inside a character.
std::string http_status_text(int status, std::string_view body_text);

inline constexpr std::size_t kErrorBodyLimit = 300;

// Collects what an error status body contributes to its text: the whole body is read, but only
// the first bytes are kept. Keeping a few bytes past the limit is enough to decode every
// character that starts inside it exactly as the whole body would.
class ErrorBodyPrefix {
 public:
  void append(std::string_view bytes);
  // The decoded text, already cut to at most kErrorBodyLimit bytes on a character boundary.
  std::string text() const;

 private:
  static constexpr std::size_t kKeptBytes = kErrorBodyLimit + 4;
  std::string kept_;
};

}  // namespace core
