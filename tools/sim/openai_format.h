// OpenAI-compatible chat completions: streamed chunks, the plain completion, and error bodies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "answer.h"
#include "body_event.h"
#include "controls.h"

namespace sim::openai {

struct Options {
  std::string model;
  bool include_usage = false;  // stream_options.include_usage
  std::int64_t created = 0;    // seconds since the epoch
};

// Role chunk, reasoning and content deltas, finish chunk, usage chunk (if asked), [DONE].
std::vector<BodyEvent> stream_events(const Answer& answer, const Options& options);

// The error a service sends inside a 200 stream: `data: {"error":{...}}`.
BodyEvent stream_error_event();

// The body of a non-streamed completion.
std::string completion_body(const Answer& answer, const Options& options);

// A 400 error object carrying `message`.
std::string invalid_request_body(const std::string& message);

// {"error":{"message","type","param","code"}} of the given size.
std::string error_body(int status, ErrorBodySize size);

}  // namespace sim::openai
