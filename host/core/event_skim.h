// Reads the few members of a provider's event that its pieces come from, straight from the
// event's JSON text, without building the document: the host's common case (one text delta per
// event) costs a pass over the text instead of a parse into objects. The whole text is checked
// as strict JSON on the way, as the page's JSON.parse would check it; texts are kept as the JSON
// string tokens they are, so the page decodes them exactly as it would have.
#pragma once

#include <optional>
#include <string_view>

namespace core {

// The members found. A token is a whole JSON string token, quotes included; an empty view
// means the member is absent or not a text (which the page reads as no text).
struct SkimmedEvent {
  bool is_object = false;
  bool has_error = false;  // "error" present and not null
  // OpenAI-compatible: "usage" is an object; choices[0].delta is one, and its texts.
  bool has_usage = false;
  bool has_choice_delta = false;
  std::string_view content;
  std::string_view reasoning_content;
  std::string_view reasoning;
  // Anthropic: "type"; "delta" is an object, and its "type", "text" and "thinking".
  std::string_view type;
  bool has_delta = false;
  std::string_view delta_type;
  std::string_view text;
  std::string_view thinking;
};

// The members of `payload`, or nullopt when it is no strict JSON or when reading it exactly
// would take a full parse (a member name written with escapes, nesting deeper than 64).
std::optional<SkimmedEvent> skim_event(std::string_view payload);

// Whether a token from skim_event is a text with at least one character.
inline bool has_text(std::string_view token) { return token.size() > 2; }

}  // namespace core
