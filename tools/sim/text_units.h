// UTF-8 helpers measured in the units the UI counts: UTF-16 code units, four to a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr std::size_t kUnitsPerToken = 4;

// Position just after the code point that starts at `pos` (stray bytes count as one).
std::size_t next_code_point(std::string_view utf8, std::size_t pos);

// Length in UTF-16 code units: 1 for code points below U+10000, 2 above.
std::size_t utf16_length(std::string_view utf8);

// Estimated tokens of a text, as the UI estimates them (UTF-16 units / 4, fractional).
double estimated_tokens(std::string_view utf8);

// The longest prefix of at most `units` UTF-16 units, never splitting a code point; at least one
// code point when the text is not empty, so repeated cuts always make progress.
std::string_view take_units(std::string_view utf8, std::size_t units);

// Cuts a text into pieces of `units` UTF-16 units each (the last may be shorter).
std::vector<std::string> split_units(std::string_view utf8, std::size_t units);

// 64-bit FNV-1a: a stable seed from request text.
std::uint64_t fnv1a(std::string_view bytes);

}  // namespace sim
