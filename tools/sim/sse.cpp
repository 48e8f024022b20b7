/*
 * Turns JSON into compact text and wraps it in event-stream framing. Both framing functions go
 * through json_text, where the invalid bytes go in after dumping, because the serializer would
 * replace them.
 */
#include "sse.h"

namespace sim {

std::string json_text(const nlohmann::ordered_json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // dump() escapes the marker's control characters, so the search needs the escaped spelling.
  static const std::string escaped_marker = nlohmann::ordered_json(kBadUtf8Marker).dump();
  // The dumped marker is a quoted JSON string; match it without its quotes.
  const std::string_view needle(escaped_marker.data() + 1, escaped_marker.size() - 2);
  static constexpr std::string_view kInvalid = "\xFF\xC3\x28\x80";
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) {
    text.replace(at, needle.size(), kInvalid);
    at += kInvalid.size();
  }
  return text;
}

std::string sse_data(const nlohmann::ordered_json& value) {
  return "data: " + json_text(value) + "\n\n";
}

std::string sse_event(std::string_view name, const nlohmann::ordered_json& value) {
  return "event: " + std::string(name) + "\ndata: " + json_text(value) + "\n\n";
}

}  // namespace sim
