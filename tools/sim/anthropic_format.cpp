/*
 * Writes an Answer in the Anthropic messages format, either as a list of streamed events or as one
 * JSON body, and builds the matching error bodies. Both forms put an optional thinking block
 * before the text block and share the same id, signature and stop reason. Events that carry answer
 * text also carry a token estimate, while framing events carry zero.
 */
#include "anthropic_format.h"

#include "error_body.h"
#include "sse.h"
#include "text_units.h"

namespace sim::anthropic {
namespace {

using json = nlohmann::ordered_json;

const char* stop_reason(const Answer& answer) {
  return answer.hit_max_tokens ? "max_tokens" : "end_turn";
}

// Derived from the answer's id, so the streamed and the plain form of one answer carry the same
// signature.
std::string signature(const Answer& answer) { return "sim-signature-" + answer.id; }

std::string error_type(int status) {
  switch (status) {
    case 401:
      return "authentication_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    case 413:
      return "request_too_large";
    case 429:
      return "rate_limit_error";
    case 529:
      return "overloaded_error";
    default:
      // Statuses without a case of their own are split at 500: 503 becomes api_error and 422
      // becomes invalid_request_error.
      return status >= 500 ? "api_error" : "invalid_request_error";
  }
}

BodyEvent framing(std::string_view name, const json& data) { return {sse_event(name, data), 0}; }

}  // namespace

std::vector<BodyEvent> stream_events(const Answer& answer, const std::string& model) {
  std::vector<BodyEvent> events;
  // The input count is already final here, but the output count is only a starting value; the full
  // count follows in message_delta.
  events.push_back(framing("message_start", {{"type", "message_start"},
                                             {"message",
                                              {{"id", "msg_" + answer.id},
                                               {"type", "message"},
                                               {"role", "assistant"},
                                               {"model", model},
                                               {"content", json::array()},
                                               {"stop_reason", nullptr},
                                               {"stop_sequence", nullptr},
                                               {"usage",
                                                {{"input_tokens", answer.prompt_tokens},
                                                 {"cache_creation_input_tokens", 0},
                                                 {"cache_read_input_tokens", 0},
                                                 {"output_tokens", 1}}}}}}));

  // Shared by the three lambdas below. The text block gets index 1 after a thinking block and 0
  // without one.
  int index = 0;
  bool pinged = false;
  const auto start_block = [&](const json& block) {
    events.push_back(
        framing("content_block_start",
                {{"type", "content_block_start"}, {"index", index}, {"content_block", block}}));
    // One ping is sent per stream, right after the first block starts, whichever kind of block
    // that is.
    if (!pinged) {
      events.push_back(framing("ping", {{"type", "ping"}}));
      pinged = true;
    }
  };
  const auto delta = [&](const json& value, double tokens) {
    events.push_back(
        {sse_event("content_block_delta",
                   {{"type", "content_block_delta"}, {"index", index}, {"delta", value}}),
         tokens});
  };
  const auto stop_block = [&] {
    events.push_back(
        framing("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
    // Advanced only after the stop event is built, because start, deltas and stop of one block
    // must carry the same index.
    ++index;
  };

  if (!answer.reasoning_pieces.empty()) {
    start_block({{"type", "thinking"}, {"thinking", ""}});
    for (const auto& piece : answer.reasoning_pieces) {
      delta({{"type", "thinking_delta"}, {"thinking", piece}}, estimated_tokens(piece));
    }
    // The signature must come before the block is stopped. It counts as zero tokens because it is
    // no answer text.
    delta({{"type", "signature_delta"}, {"signature", signature(answer)}}, 0);
    stop_block();
  }
  // Opened even when there are no content pieces, so a stream always has a text block.
  start_block({{"type", "text"}, {"text", ""}});
  for (const auto& piece : answer.content_pieces) {
    delta({{"type", "text_delta"}, {"text", piece}}, estimated_tokens(piece));
  }
  stop_block();

  // The stop reason is known to the client only from this event, since message_start sent null.
  // The output count includes the reasoning.
  events.push_back(
      framing("message_delta",
              {{"type", "message_delta"},
               {"delta", {{"stop_reason", stop_reason(answer)}, {"stop_sequence", nullptr}}},
               {"usage", {{"output_tokens", answer.completion_tokens}}}}));
  events.push_back(framing("message_stop", {{"type", "message_stop"}}));
  return events;
}

std::string message_body(const Answer& answer, const std::string& model) {
  // Blocks are added in the order the stream sends them, and the thinking block is left out when
  // there is no reasoning.
  json content = json::array();
  if (!answer.reasoning_pieces.empty()) {
    content.push_back(
        {{"type", "thinking"}, {"thinking", answer.reasoning()}, {"signature", signature(answer)}});
  }
  content.push_back({{"type", "text"}, {"text", answer.content()}});
  const json body = {
      {"id", "msg_" + answer.id},
      {"type", "message"},
      {"role", "assistant"},
      {"model", model},
      {"content", std::move(content)},
      {"stop_reason", stop_reason(answer)},
      {"stop_sequence", nullptr},
      {"usage",
       {{"input_tokens", answer.prompt_tokens}, {"output_tokens", answer.completion_tokens}}}};
  return json_text(body);
}

// The error type is fixed because no HTTP status is involved: the event travels inside a stream
// that has already begun.
BodyEvent stream_error_event() {
  return framing("error", {{"type", "error"},
                           {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}});
}

std::string invalid_request_body(const std::string& message) {
  return json_text(json{{"type", "error"},
                        {"error", {{"type", "invalid_request_error"}, {"message", message}}}});
}

std::string error_body(int status, ErrorBodySize size) {
  // The callback wraps whatever message it is given, so sized_error_body can vary the body's size
  // through the message while the error type stays tied to the status.
  return sized_error_body(status, size, [status](const std::string& message) {
    return json{{"type", "error"}, {"error", {{"type", error_type(status)}, {"message", message}}}};
  });
}

}  // namespace sim::anthropic
