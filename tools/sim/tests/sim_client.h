// A plain HTTP client for the simulator tests, and a reader of server-sent events.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace sim::probe {

struct Reply {
  httplib::Error error = httplib::Error::Unknown;
  int status = 0;
  httplib::Headers headers;
  std::string body;
  std::size_t reads = 0;  // how many pieces the body arrived in
};

// POSTs `body` as JSON and collects the response body piece by piece.
Reply post(int port, const std::string& path, const nlohmann::json& body,
           const httplib::Headers& headers = {});

struct SseEvent {
  std::string name;  // empty when the event has no "event:" line
  std::string data;
};

// Splits a complete event-stream body into its events.
std::vector<SseEvent> parse_events(const std::string& body);

// A chat request for `model` with one user message, streamed unless told otherwise.
nlohmann::json chat_request(const std::string& model, const std::string& question = "你好",
                            bool stream = true);

// The answer text carried by an OpenAI or Anthropic event stream.
std::string openai_text(const std::string& body);
std::string anthropic_text(const std::string& body);

}  // namespace sim::probe
