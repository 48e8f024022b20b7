// What streams into answers that are still open: the text since the answer's row was last
// written (it is in the text log, not yet in the row) and the live figures. Read together with
// the rows, it gives every reader the text received so far.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dot_runs.h"

namespace history {

using Json = nlohmann::ordered_json;

struct LiveResponse {
  std::int64_t round_row = 0;
  std::int64_t session_row = 0;
  // Text not yet in the row, and how long the row's texts are (bytes).
  std::string content;
  std::string reasoning;
  std::uint64_t stored_content_bytes = 0;
  std::uint64_t stored_reasoning_bytes = 0;
  // Length of the whole text (row and pending) in UTF-16 code units, as the page counts.
  std::uint64_t content_units = 0;
  std::uint64_t reasoning_units = 0;
  bool has_reasoning = false;
  DotRuns dots;
  // The latest live figures (currentTps, totalTokens, decodeTps, and those of updateResponse
  // held in the text log).
  Json figures = Json::object();
  // Figures of updateResponse are held (in the log, not yet in the row).
  bool holds_figures = false;
  // The row's status is "pending" or "streaming": the answer has not closed.
  bool row_open = true;
};

// Keyed by the response's row id.
using LiveResponses = std::map<std::int64_t, LiveResponse>;

// Length of UTF-8 text in UTF-16 code units.
std::uint64_t utf16_length(std::string_view utf8);
// The text after its first `units` UTF-16 code units (empty when it is shorter).
std::string_view skip_utf16(std::string_view utf8, std::uint64_t units);

}  // namespace history
