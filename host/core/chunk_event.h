// The payload of the "stream-chunk" event, and its JSON text.
#pragma once

#include <optional>
#include <string>

namespace core {

// Three forms: data (data = chunk text, done false, error null), done (data "", done true,
// error null) and error (data "", done false, error = text).
struct ChunkEvent {
  std::string round_id;
  std::string llm_id;
  std::string data;
  bool done = false;
  std::optional<std::string> error;
};

// {"roundId":…,"llmId":…,"data":…,"done":…,"error":…}: all five keys, always in this order.
// Strings are escaped so the text is valid JSON and also safe as JavaScript source (control
// characters and U+2028/U+2029 are written as \u escapes).
std::string chunk_event_json(const ChunkEvent& event);
// The same text appended to `out`, for callers that reuse a buffer.
void append_chunk_event_json(const ChunkEvent& event, std::string& out);
// Appends `text` (valid UTF-8) as a quoted JSON string.
void append_json_string(std::string_view text, std::string& out);

}  // namespace core
