// Server-sent-event framing and compact JSON text for both wire formats.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim {

// Text a piece of answer may carry to ask for raw invalid UTF-8 on the wire: after the JSON is
// written, the marker becomes the bytes FF, C3 28, 80 (three invalid sequences, "(" survives).
inline constexpr std::string_view kBadUtf8Marker = "\x01sim-bad-utf8\x01";

// Compact JSON with the bad-UTF-8 marker turned into its raw bytes.
std::string json_text(const nlohmann::ordered_json& value);

// "data: <json>\n\n"
std::string sse_data(const nlohmann::ordered_json& value);

// "event: <name>\ndata: <json>\n\n"
std::string sse_event(std::string_view name, const nlohmann::ordered_json& value);

}  // namespace sim
