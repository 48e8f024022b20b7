/*
 * Sends one JSON POST to a local port and turns the reply into text that tests can compare. The
 * raw body is gathered as it arrives, split at blank lines into named events, and the answer's
 * text pieces are then joined in order. The two text readers parse event data as JSON, so
 * malformed data throws.
 */
#include "sim_client.h"

namespace sim::probe {

Reply post(int port, const std::string& path, const nlohmann::json& body,
           const httplib::Headers& headers) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20, 0);
  Reply reply;
  httplib::Request request;
  request.method = "POST";
  request.path = path;
  request.headers = headers;
  request.set_header("Content-Type", "application/json");
  request.body = body.dump();
  // The receiver takes the body instead of the result, so bytes that arrived before a broken
  // connection stay in the reply.
  request.content_receiver = [&reply](const char* data, size_t length, uint64_t, uint64_t) {
    reply.body.append(data, length);
    ++reply.reads;
    return true;
  };
  const auto result = client.send(request);
  reply.error = result.error();
  // Without a result, the status stays 0 and the headers stay empty.
  if (result) {
    reply.status = result->status;
    reply.headers = result->headers;
  }
  return reply;
}

std::vector<SseEvent> parse_events(const std::string& body) {
  std::vector<SseEvent> events;
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find("\n\n", start);
    // An unterminated last event runs to the end of the body. For "data: {}\n\n", end is 8 and the
    // next start is 10, the body's size, so the loop stops.
    if (end == std::string::npos) end = body.size();
    SseEvent event;
    std::size_t line_start = start;
    while (line_start < end) {
      auto line_end = body.find('\n', line_start);
      if (line_end == std::string::npos || line_end > end) line_end = end;
      const std::string line = body.substr(line_start, line_end - line_start);
      if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
      if (line.rfind("data: ", 0) == 0) event.data = line.substr(6);
      line_start = line_end + 1;
    }
    events.push_back(std::move(event));
    start = end + 2;
  }
  return events;
}

nlohmann::json chat_request(const std::string& model, const std::string& question, bool stream) {
  return {{"model", model},
          {"messages", nlohmann::json::array({{{"role", "user"}, {"content", question}}})},
          {"stream", stream}};
}

std::string openai_text(const std::string& body) {
  std::string text;
  for (const auto& event : parse_events(body)) {
    // The closing "[DONE]" is not JSON, and parsing it would throw.
    if (event.data.empty() || event.data == "[DONE]") continue;
    const auto chunk = nlohmann::json::parse(event.data);
    // An error event has no "choices": a const lookup of a missing member is undefined.
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty()) continue;
    // A missing delta or content becomes null here, so a chunk with only a role adds no text.
    const auto content =
        (*choices)[0].value("delta", nlohmann::json::object()).value("content", nlohmann::json());
    if (content.is_string()) text += content.get<std::string>();
  }
  return text;
}

std::string anthropic_text(const std::string& body) {
  std::string text;
  for (const auto& event : parse_events(body)) {
    if (event.name != "content_block_delta") continue;
    const auto delta = nlohmann::json::parse(event.data)["delta"];
    // Deltas of another type are skipped.
    if (delta["type"] == "text_delta") text += delta["text"].get<std::string>();
  }
  return text;
}

}  // namespace sim::probe
