/*
 * Writes the simulator's answers in the OpenAI chat-completions format, either as a list of
 * server-sent events or as one JSON body. stream_events sends the role, then reasoning, content,
 * the finish reason, optional usage and the closing [DONE]; completion_body puts the same answer
 * into a single object. Both take usage and the finish reason from the same helpers, so the two
 * forms agree. Keys come out in the order written here, because ordered_json keeps insertion
 * order.
 */
#include "openai_format.h"

#include "error_body.h"
#include "sse.h"
#include "text_units.h"

namespace sim::openai {
namespace {

using json = nlohmann::ordered_json;

json chunk(const Answer& answer, const Options& options, json choices) {
  json value = {{"id", "chatcmpl-" + answer.id},  {"object", "chat.completion.chunk"},
                {"created", options.created},     {"model", options.model},
                {"system_fingerprint", "fp_sim"}, {"choices", std::move(choices)}};
  // With usage requested, chunks carry a null usage, except the last one, where stream_events
  // fills in the counts.
  if (options.include_usage) value["usage"] = nullptr;
  return value;
}

json choice(json delta, json finish_reason = nullptr) {
  return json::array({{{"index", 0},
                       {"delta", std::move(delta)},
                       {"logprobs", nullptr},
                       {"finish_reason", std::move(finish_reason)}}});
}

// reasoning_tokens is a detail beside completion_tokens and isn't added to the total: 10 prompt
// and 50 completion tokens give 60, with or without reasoning.
json usage(const Answer& answer) {
  json value = {{"prompt_tokens", answer.prompt_tokens},
                {"completion_tokens", answer.completion_tokens},
                {"total_tokens", answer.prompt_tokens + answer.completion_tokens}};
  if (!answer.reasoning_pieces.empty()) {
    value["completion_tokens_details"] = {{"reasoning_tokens", answer.reasoning_tokens}};
  }
  return value;
}

const char* finish_reason(const Answer& answer) {
  return answer.hit_max_tokens ? "length" : "stop";
}

std::string error_type(int status) {
  switch (status) {
    case 401:
      return "invalid_request_error";
    case 403:
      return "permission_error";
    case 404:
      return "invalid_request_error";
    case 429:
      return "requests";
    default:
      return status >= 500 ? "server_error" : "invalid_request_error";
  }
}

// nullptr becomes a JSON null, so the code key is present even for a status without a code of its
// own.
json error_code(int status) {
  switch (status) {
    case 401:
      return "invalid_api_key";
    case 404:
      return "model_not_found";
    case 429:
      return "rate_limit_exceeded";
    default:
      return nullptr;
  }
}

}  // namespace

// The number in each event is the estimated token count of its piece, or 0 for events that carry
// no answer text. Three content pieces with usage and no reasoning give seven events: role, three
// pieces, finish, usage and [DONE].
std::vector<BodyEvent> stream_events(const Answer& answer, const Options& options) {
  std::vector<BodyEvent> events;
  events.push_back(
      {sse_data(chunk(answer, options, choice({{"role", "assistant"}, {"content", ""}}))), 0});
  for (const auto& piece : answer.reasoning_pieces) {
    events.push_back({sse_data(chunk(answer, options,
                                     choice({{"content", nullptr}, {"reasoning_content", piece}}))),
                      estimated_tokens(piece)});
  }
  for (const auto& piece : answer.content_pieces) {
    events.push_back(
        {sse_data(chunk(answer, options, choice({{"content", piece}}))), estimated_tokens(piece)});
  }
  events.push_back(
      {sse_data(chunk(answer, options, choice(json::object(), finish_reason(answer)))), 0});
  if (options.include_usage) {
    // The usage chunk has an empty choices list, so a client can't count on choices[0] being
    // there.
    json last = chunk(answer, options, json::array());
    last["usage"] = usage(answer);
    events.push_back({sse_data(last), 0});
  }
  events.push_back({"data: [DONE]\n\n", 0});
  return events;
}

std::string completion_body(const Answer& answer, const Options& options) {
  json message = {{"role", "assistant"}, {"content", answer.content()}};
  if (!answer.reasoning_pieces.empty()) message["reasoning_content"] = answer.reasoning();
  const json body = {{"id", "chatcmpl-" + answer.id},
                     {"object", "chat.completion"},
                     {"created", options.created},
                     {"model", options.model},
                     {"system_fingerprint", "fp_sim"},
                     {"choices", json::array({{{"index", 0},
                                               {"message", std::move(message)},
                                               {"logprobs", nullptr},
                                               {"finish_reason", finish_reason(answer)}}})},
                     {"usage", usage(answer)}};
  return json_text(body);
}

BodyEvent stream_error_event() {
  return {sse_data(json{{"error",
                         {{"message", "The server had an error while processing your request."},
                          {"type", "server_error"},
                          {"param", nullptr},
                          {"code", nullptr}}}}),
          0};
}

std::string invalid_request_body(const std::string& message) {
  return json_text(json{{"error",
                         {{"message", message},
                          {"type", "invalid_request_error"},
                          {"param", nullptr},
                          {"code", nullptr}}}});
}

// The lambda runs once for a short body and twice for a padded one. Type and code depend on status
// alone, so the frame measured first is the frame sent.
std::string error_body(int status, ErrorBodySize size) {
  return sized_error_body(status, size, [status](const std::string& message) {
    return json{{"error",
                 {{"message", message},
                  {"type", error_type(status)},
                  {"param", nullptr},
                  {"code", error_code(status)}}}};
  });
}

}  // namespace sim::openai
