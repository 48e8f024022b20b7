#include "core/piece_reader.h"

#include <nlohmann/json.hpp>

#include "core/event_skim.h"

namespace core {
namespace {

using Json = nlohmann::json;

// Whitespace the page's reader trims around a line and its payload, as far as it is ASCII; a
// line that starts or ends with a byte above ASCII (perhaps other whitespace) goes to the page.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool has_wide_edge(std::string_view text) {
  return !text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 ||
                           static_cast<unsigned char>(text.back()) >= 0x80);
}

void append_item(char kind, std::string_view text, std::string& out) {
  if (!out.empty()) out.push_back(',');
  const std::size_t quote = out.size();
  append_json_string(text, out);
  out.insert(quote + 1, 1, kind);
}

bool has_escape(std::string_view token) { return token.find('\\') != std::string_view::npos; }

// An item from a JSON string token as it stands in the event: the page decodes it exactly as
// its own parse would have. Only U+2028 and U+2029 are escaped, which end a line in older
// script source.
void append_token(char kind, std::string_view token, std::string& out) {
  if (!out.empty()) out.push_back(',');
  out.push_back('"');
  out.push_back(kind);
  std::string_view rest = token.substr(1);
  for (std::size_t at = rest.find('\xE2'); at != std::string_view::npos; at = rest.find('\xE2')) {
    if (at + 2 < rest.size() && rest[at + 1] == '\x80' &&
        (rest[at + 2] == '\xA8' || rest[at + 2] == '\xA9')) {
      out.append(rest.substr(0, at)).append(rest[at + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      rest.remove_prefix(at + 3);
    } else {
      out.append(rest.substr(0, at + 1));
      rest.remove_prefix(at + 1);
    }
  }
  out.append(rest);
}

// A member's text, or "" when it is absent or no text (as the page reads it).
std::string_view text_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

const Json* object_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_object() ? &*found : nullptr;
}

// Whether the member is there with a value other than null.
bool has_value(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && !found->is_null();
}

}  // namespace

std::optional<Dialect> dialect_named(std::string_view name) {
  if (name == "openai") return Dialect::openai;
  if (name == "anthropic") return Dialect::anthropic;
  return std::nullopt;
}

PieceReader::Read PieceReader::read(std::string_view chunk) {
  Read out;
  std::size_t end = chunk.find('\n');
  if (end == std::string_view::npos) {
    pending_.append(chunk);
    return out;
  }
  std::size_t start = 0;
  if (!pending_.empty()) {
    pending_.append(chunk.substr(0, end));
    read_line(pending_, out);
    pending_.clear();
    start = end + 1;
    end = chunk.find('\n', start);
  }
  while (end != std::string_view::npos) {
    read_line(chunk.substr(start, end - start), out);
    start = end + 1;
    end = chunk.find('\n', start);
  }
  pending_.assign(chunk.substr(start));
  return out;
}

void PieceReader::read_line(std::string_view raw, Read& out) const {
  const std::string_view line = trimmed(raw);
  if (has_wide_edge(line)) {
    append_item('l', raw, out.items);
    return;
  }
  if (!line.starts_with("data:")) return;
  ++out.lines;
  if (line == "data: [DONE]") return;
  const std::string_view payload = trimmed(line.substr(5));
  if (has_wide_edge(payload)) {
    append_item('l', raw, out.items);
    return;
  }
  if (read_skimmed(payload, raw, out)) return;
  read_parsed(payload, raw, out);
}

// The common case, from the event's text: true when it was read.
bool PieceReader::read_skimmed(std::string_view payload, std::string_view raw, Read& out) const {
  const std::optional<SkimmedEvent> event = skim_event(payload);
  // A type written with escapes is compared after decoding: that takes the full parse.
  if (!event || has_escape(event->type) || has_escape(event->delta_type)) return false;
  if (!event->is_object) return true;
  if (event->has_error) {
    append_item('l', raw, out.items);
    return true;
  }
  if (dialect_ == Dialect::openai) {
    if (event->has_usage) {
      append_item('l', raw, out.items);
      return true;
    }
    if (!event->has_choice_delta) return true;
    const std::string_view reasoning =
        has_text(event->reasoning_content) ? event->reasoning_content : event->reasoning;
    if (has_text(reasoning)) append_token('r', reasoning, out.items);
    if (has_text(event->content)) append_token('a', event->content, out.items);
    return true;
  }
  if (event->type == R"("message_start")" || event->type == R"("message_delta")") {
    append_item('l', raw, out.items);
    return true;
  }
  if (event->type != R"("content_block_delta")" || !event->has_delta) return true;
  if (event->delta_type == R"("thinking_delta")") {
    if (has_text(event->thinking)) append_token('r', event->thinking, out.items);
  } else if (has_text(event->text)) {
    append_token('a', event->text, out.items);
  }
  return true;
}

// Anything else, through a full parse.
void PieceReader::read_parsed(std::string_view payload, std::string_view raw, Read& out) const {
  const Json event = Json::parse(payload, nullptr, false);
  // What does not parse here is left to the page, which then reads exactly what it always did.
  if (event.is_discarded()) {
    append_item('l', raw, out.items);
    return;
  }
  if (!event.is_object()) return;
  // Errors and token counts: the page's reader makes their texts and figures.
  if (has_value(event, "error")) {
    append_item('l', raw, out.items);
    return;
  }
  if (dialect_ == Dialect::openai) {
    if (object_of(event, "usage") != nullptr) {
      append_item('l', raw, out.items);
      return;
    }
    const auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty()) return;
    const Json& choice = choices->front();
    if (!choice.is_object()) return;
    const Json* delta = object_of(choice, "delta");
    if (delta == nullptr) return;
    // Servers name the reasoning delta differently; one chunk carries one of them.
    std::string_view reasoning = text_of(*delta, "reasoning_content");
    if (reasoning.empty()) reasoning = text_of(*delta, "reasoning");
    if (!reasoning.empty()) append_item('r', reasoning, out.items);
    const std::string_view text = text_of(*delta, "content");
    if (!text.empty()) append_item('a', text, out.items);
    return;
  }
  const auto type = event.find("type");
  if (type == event.end() || !type->is_string()) return;
  const std::string& name = type->get_ref<const std::string&>();
  if (name == "message_start" || name == "message_delta") {
    append_item('l', raw, out.items);
    return;
  }
  if (name != "content_block_delta") return;
  const Json* delta = object_of(event, "delta");
  if (delta == nullptr) return;
  // Only thinking deltas carry reasoning; signatures and redacted blocks show nothing.
  const auto delta_type = delta->find("type");
  if (delta_type != delta->end() && delta_type->is_string() &&
      delta_type->get_ref<const std::string&>() == "thinking_delta") {
    const std::string_view thinking = text_of(*delta, "thinking");
    if (!thinking.empty()) append_item('r', thinking, out.items);
    return;
  }
  const std::string_view text = text_of(*delta, "text");
  if (!text.empty()) append_item('a', text, out.items);
}

std::string piece_fragment_json(const ChunkEvent& event, const PieceReader::Read& read) {
  std::string out;
  out.reserve(96 + event.round_id.size() + event.llm_id.size() + read.items.size());
  out.push_back('[');
  append_json_string(event.round_id, out);
  out.push_back(',');
  append_json_string(event.llm_id, out);
  out.push_back(',');
  if (event.head_ms) {
    append_milliseconds(*event.head_ms, out);
  } else {
    out.append("null");
  }
  out.push_back(',');
  append_milliseconds(event.at_ms, out);
  if (event.done || event.error) {
    out.append(event.done ? ",true," : ",false,");
    if (event.error) {
      append_json_string(*event.error, out);
    } else {
      out.append("null");
    }
  } else {
    out.push_back(',');
    out.append(std::to_string(read.lines));
    if (!read.items.empty()) out.push_back(',');
    out.append(read.items);
  }
  out.push_back(']');
  return out;
}

}  // namespace core
