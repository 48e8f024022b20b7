// The answer one request gets: its text pieces (one per streamed event) and its token counts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controls.h"

namespace sim {

// What the answer depends on in the request body.
struct Conversation {
  std::string last_user_text;    // seeds the text
  std::size_t prompt_units = 0;  // UTF-16 units of every message and the system prompt
  std::optional<std::size_t> max_tokens;
};

// Reads the conversation from an OpenAI or Anthropic request body (missing parts are empty).
Conversation read_conversation(const nlohmann::json& body);

struct Answer {
  std::string id;  // stable per text, e.g. "sim-1a2b3c4d5e6f7a8b"
  std::vector<std::string> reasoning_pieces;
  std::vector<std::string> content_pieces;
  std::size_t prompt_tokens = 0;
  std::size_t completion_tokens = 0;  // reasoning included
  std::size_t reasoning_tokens = 0;
  bool hit_max_tokens = false;

  std::string reasoning() const;
  std::string content() const;
};

Answer make_answer(const Controls& controls, const Conversation& conversation);

}  // namespace sim
