#include "core/proxy_env.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace core {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
           return p == std::tolower(static_cast<unsigned char>(t));
         });
}

bool is_set(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

std::optional<std::string> explicit_http_proxy(std::string_view url) {
  if (!starts_with_ignoring_case(url, "http://")) return std::nullopt;
  if (is_set(std::getenv("http_proxy"))) return std::nullopt;
  if (std::getenv("REQUEST_METHOD") != nullptr) return std::nullopt;
  const char* upper = std::getenv("HTTP_PROXY");
  if (!is_set(upper)) return std::nullopt;
  // Copied because getenv's pointer may not survive a later environment change.
  return std::string(upper);
}

}  // namespace core
