#include "core/chunk_event.h"

#include <string_view>

namespace core {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unicode_escape(unsigned code, std::string& out) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(code >> shift) & 0xF]);
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t run_start = 0;
  auto flush = [&](std::size_t end) { out.append(text.data() + run_start, end - run_start); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char* short_escape = nullptr;
    switch (byte) {
      case '"': short_escape = "\\\""; break;
      case '\\': short_escape = "\\\\"; break;
      case '\b': short_escape = "\\b"; break;
      case '\f': short_escape = "\\f"; break;
      case '\n': short_escape = "\\n"; break;
      case '\r': short_escape = "\\r"; break;
      case '\t': short_escape = "\\t"; break;
      default: break;
    }
    if (short_escape != nullptr) {
      flush(i);
      out.append(short_escape);
      run_start = i + 1;
    } else if (byte < 0x20) {
      flush(i);
      append_unicode_escape(byte, out);
      run_start = i + 1;
    } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 are valid in JSON but end a line in older JavaScript source.
      flush(i);
      append_unicode_escape(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029, out);
      i += 2;
      run_start = i + 1;
    }
  }
  flush(text.size());
  out.push_back('"');
}

void append_chunk_event_json(const ChunkEvent& event, std::string& out) {
  out.append("{\"roundId\":");
  append_json_string(event.round_id, out);
  out.append(",\"llmId\":");
  append_json_string(event.llm_id, out);
  out.append(",\"data\":");
  append_json_string(event.data, out);
  out.append(event.done ? ",\"done\":true" : ",\"done\":false");
  out.append(",\"error\":");
  if (event.error) {
    append_json_string(*event.error, out);
  } else {
    out.append("null");
  }
  out.push_back('}');
}

std::string chunk_event_json(const ChunkEvent& event) {
  std::string out;
  out.reserve(64 + event.round_id.size() + event.llm_id.size() + event.data.size() +
              (event.error ? event.error->size() : 0));
  append_chunk_event_json(event, out);
  return out;
}

}  // namespace core
