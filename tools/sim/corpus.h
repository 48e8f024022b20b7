// Fixed texts the simulated answers are cut from, so the same request always gets the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

enum class AnswerKind {
  Plain,     // Chinese prose in paragraphs
  Markdown,  // headings, lists, a GFM table, a fenced code block, inline and block math
  Emoji,     // emoji (4-byte UTF-8, ZWJ sequences, flags), CJK and accented Latin
};

// An answer of exactly `tokens` estimated tokens (tokens * 4 UTF-16 units; one unit less when the
// cut would fall inside a 2-unit emoji). Markdown stops at the end of a section instead, so fences
// and tables stay closed; it is at least `tokens` long. `seed` picks where in the corpus it starts.
std::string answer_text(AnswerKind kind, std::size_t tokens, std::uint64_t seed);

// Reasoning ("thinking") text of exactly `tokens` estimated tokens.
std::string reasoning_text(std::size_t tokens, std::uint64_t seed);

}  // namespace sim
