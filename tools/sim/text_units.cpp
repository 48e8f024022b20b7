/*
 * Measures and cuts UTF-8 text by UTF-16 length, reading lead bytes without validating the
 * sequences. Counting and cutting both step through next_code_point, so they agree on boundaries.
 * split_units repeats take_units until the text is used up.
 */
#include "text_units.h"

#include <algorithm>

namespace sim {

std::size_t next_code_point(std::string_view utf8, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(utf8[pos]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  // Clamped because a sequence truncated at the end of the text would otherwise step past it.
  return std::min(pos + length, utf8.size());
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size(); pos = next_code_point(utf8, pos)) {
    units += static_cast<unsigned char>(utf8[pos]) >= 0xF0 ? 2 : 1;
  }
  return units;
}

double estimated_tokens(std::string_view utf8) {
  return static_cast<double>(utf16_length(utf8)) / static_cast<double>(kUnitsPerToken);
}

std::string_view take_units(std::string_view utf8, std::size_t units) {
  std::size_t taken = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t width = static_cast<unsigned char>(utf8[pos]) >= 0xF0 ? 2 : 1;
    // With units 3, two emoji of width 2 yield only the first. Testing pos admits the first code
    // point even if too wide.
    if (taken + width > units && pos > 0) break;
    taken += width;
    pos = next_code_point(utf8, pos);
    if (taken >= units) break;
  }
  return utf8.substr(0, pos);
}

std::vector<std::string> split_units(std::string_view utf8, std::size_t units) {
  std::vector<std::string> pieces;
  while (!utf8.empty()) {
    const auto piece = take_units(utf8, units);
    pieces.emplace_back(piece);
    utf8.remove_prefix(piece.size());
  }
  return pieces;
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    // Without the cast, a signed char of 0x80 or above would sign-extend into the upper bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace sim
