/*
 * Builds the simulated answer to one request. The request body is first reduced to a Conversation:
 * the last user text, the prompt's size and an optional token limit. make_answer then seeds the
 * text generators from that user text, cuts the result into pieces and derives the id and token
 * counts from them, so equal controls and conversations give equal answers.
 */
#include "answer.h"

#include <algorithm>
#include <cstdio>

#include "corpus.h"
#include "sse.h"
#include "text_units.h"

namespace sim {
namespace {

// Text of a message content: a string, or the text parts of a list of content blocks.
std::string content_text(const nlohmann::json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  // Blocks without a text string add nothing, and content that is neither a string nor an array
  // gives an empty text.
  if (content.is_array()) {
    for (const auto& part : content) {
      if (part.is_object() && part.contains("text") && part["text"].is_string()) {
        text += part["text"].get<std::string>();
      }
    }
  }
  return text;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += piece;
  return text;
}

std::size_t rounded_up_tokens(std::size_t units) {
  // Rounds up, so a single leftover unit counts as a whole token while zero units stay zero.
  return (units + kUnitsPerToken - 1) / kUnitsPerToken;
}

std::string long_line_text(std::size_t bytes, std::uint64_t seed) {
  const std::string text = answer_text(AnswerKind::Plain, bytes / kUnitsPerToken + 1, seed);
  std::size_t end = 0;
  while (end < text.size()) {
    const auto next = next_code_point(text, end);
    // Stops before the code point that would pass the limit, so no character is split: with
    // three-byte characters and a limit of 10, the text ends at 9 bytes.
    if (next > bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

Conversation read_conversation(const nlohmann::json& body) {
  Conversation conversation;
  if (!body.is_object()) return conversation;
  if (body.contains("system"))
    conversation.prompt_units += utf16_length(content_text(body["system"]));
  if (body.contains("messages") && body["messages"].is_array()) {
    for (const auto& message : body["messages"]) {
      if (!message.is_object() || !message.contains("content")) continue;
      const auto text = content_text(message["content"]);
      conversation.prompt_units += utf16_length(text);
      // Overwritten on each user message, so the last one wins.
      if (message.value("role", "") == "user") conversation.last_user_text = text;
    }
  }
  // When both limits are valid, max_completion_tokens wins because it is read last. Zero, negative
  // and non-integer values are ignored.
  for (const char* key : {"max_tokens", "max_completion_tokens"}) {
    if (body.contains(key) && body[key].is_number_integer() && body[key].get<long long>() > 0) {
      conversation.max_tokens = body[key].get<std::size_t>();
    }
  }
  return conversation;
}

std::string Answer::reasoning() const { return joined(reasoning_pieces); }
std::string Answer::content() const { return joined(content_pieces); }

Answer make_answer(const Controls& controls, const Conversation& conversation) {
  Answer answer;
  const std::uint64_t seed = fnv1a(conversation.last_user_text);
  std::size_t length = controls.length_tokens;
  // A limit equal to the configured length does not count as hit; only a smaller one shortens the
  // text.
  if (conversation.max_tokens && *conversation.max_tokens < length) {
    length = *conversation.max_tokens;
    answer.hit_max_tokens = true;
  }
  const std::size_t piece_units = controls.chunk_tokens * kUnitsPerToken;
  if (controls.reasoning) {
    answer.reasoning_pieces =
        split_units(reasoning_text(controls.reasoning_tokens, seed), piece_units);
  }
  if (controls.long_line_bytes) {
    answer.content_pieces = {long_line_text(*controls.long_line_bytes, seed)};
  } else {
    answer.content_pieces = split_units(answer_text(controls.kind, length, seed), piece_units);
  }
  // The prefix, 16 zero-padded hex digits and the terminator take 21 bytes, so the buffer has room
  // to spare.
  char id[32];
  std::snprintf(id, sizeof id, "sim-%016llx",
                static_cast<unsigned long long>(seed ^ fnv1a(answer.content())));
  answer.id = id;
  answer.prompt_tokens = rounded_up_tokens(conversation.prompt_units);
  answer.reasoning_tokens = rounded_up_tokens(utf16_length(answer.reasoning()));
  // The two lengths are added before rounding, so the total can be one less than the sum of
  // separately rounded counts.
  answer.completion_tokens =
      rounded_up_tokens(utf16_length(answer.reasoning()) + utf16_length(answer.content()));
  if (controls.usage_tokens) {
    answer.completion_tokens = *controls.usage_tokens;
    // Reasoning is part of the completion count, so it must not exceed an overridden total.
    answer.reasoning_tokens = std::min(answer.reasoning_tokens, answer.completion_tokens);
  }
  // Done last, so that the marker changes neither the id nor the token counts. With five pieces it
  // goes to the front of the third.
  if (controls.bad_utf8 && !answer.content_pieces.empty()) {
    auto& middle = answer.content_pieces[answer.content_pieces.size() / 2];
    middle.insert(0, kBadUtf8Marker);
  }
  return answer;
}

}  // namespace sim
