// Anthropic messages: streamed events, the plain message, and error bodies.
#pragma once

#include <string>
#include <vector>

#include "answer.h"
#include "body_event.h"
#include "controls.h"

namespace sim::anthropic {

// message_start, [thinking block], text block with ping, message_delta with usage, message_stop.
std::vector<BodyEvent> stream_events(const Answer& answer, const std::string& model);

// The error event a service sends inside a 200 stream (`event: error`, an overloaded error).
BodyEvent stream_error_event();

// The body of a non-streamed message.
std::string message_body(const Answer& answer, const std::string& model);

// A 400 error object carrying `message`.
std::string invalid_request_body(const std::string& message);

// {"type":"error","error":{"type","message"}} of the given size.
std::string error_body(int status, ErrorBodySize size);

}  // namespace sim::anthropic
