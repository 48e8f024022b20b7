/*
 * Builds error texts from fixed prefixes and, for HTTP errors, a body excerpt limited in bytes.
 */
#include "core/error_text.h"

#include <algorithm>

#include "core/utf8.h"

namespace core {

std::string request_failed_text(std::string_view description) {
  return std::string("请求失败: ").append(description);
}

std::string stream_failed_text(std::string_view description) {
  return std::string("流传输错误: ").append(description);
}

std::string http_status_text(int status, std::string_view body_text) {
  std::string text = "HTTP " + std::to_string(status) + ": ";
  text.append(utf8_prefix(body_text, kErrorBodyLimit));
  return text;
}

void ErrorBodyPrefix::append(std::string_view bytes) {
  // The kept text never exceeds kKeptBytes, so this cannot wrap; once full, later pieces add
  // nothing.
  const std::size_t room = kKeptBytes - kept_.size();
  kept_.append(bytes.substr(0, std::min(room, bytes.size())));
}

std::string ErrorBodyPrefix::text() const {
  std::string decoded = decode_utf8_lossy(kept_);
  // Decoding can change the length, so the limit is applied to the decoded text.
  decoded.resize(utf8_prefix(decoded, kErrorBodyLimit).size());
  return decoded;
}

}  // namespace core
