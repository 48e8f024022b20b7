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
  // Host times on the stream's own monotonic clock, in milliseconds since its request started
  // (before connecting): when this chunk arrived, or, in the done and error forms, when the
  // stream ended. The page takes every figure from these, never from its own busy clock.
  double at_ms = 0;
  // When the response head arrived; absent until it has (and for a request that never got one).
  std::optional<double> head_ms;
};

// {"roundId":…,"llmId":…,"data":…,"done":…,"error":…,"atMs":…,"headMs":…}: all seven keys,
// always in this order (the first five are the original form; readers of it ignore the rest).
// Times are written with microsecond precision.
// Strings are escaped so the text is valid JSON and also safe as JavaScript source (control
// characters and U+2028/U+2029 are written as \u escapes).
std::string chunk_event_json(const ChunkEvent& event);
// The same text appended to `out`, for callers that reuse a buffer.
void append_chunk_event_json(const ChunkEvent& event, std::string& out);
// A host time in milliseconds as the events write it: fixed, three decimals.
void append_milliseconds(double ms, std::string& out);
// The members from "done" to "headMs" and the closing brace, as both event forms end.
void append_end_members(const ChunkEvent& event, std::string& out);
// Appends `text` (valid UTF-8) as a quoted JSON string.
void append_json_string(std::string_view text, std::string& out);

}  // namespace core
