/*
 * Counts and cuts UTF-8 text in UTF-16 code units from lead bytes alone, without validating it.
 */
#include "live_text.h"

namespace history {

std::uint64_t utf16_length(std::string_view utf8) {
  std::uint64_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xc0) != 0x80) ++units;  // a character starts here
    if (byte >= 0xf0) ++units;           // four bytes: a surrogate pair
  }
  return units;
}

std::string_view skip_utf16(std::string_view utf8, std::uint64_t units) {
  std::size_t at = 0;
  while (units > 0 && at < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
    const std::uint64_t width = length == 4 ? 2 : 1;
    // One unit left before a surrogate pair skips the whole character; plain subtraction would
    // wrap.
    units = units >= width ? units - width : 0;
    at += length;
  }
  // A truncated last character can carry `at` past the end, where substr would throw.
  return at >= utf8.size() ? std::string_view() : utf8.substr(at);
}

}  // namespace history
