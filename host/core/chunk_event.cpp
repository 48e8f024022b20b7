#include "core/chunk_event.h"

#include <array>
#include <charconv>
#include <string_view>

namespace core {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unicode_escape(unsigned code, std::string& out) {
  const char escape[6] = {'\\',
                          'u',
                          kHexDigits[(code >> 12) & 0xF],
                          kHexDigits[(code >> 8) & 0xF],
                          kHexDigits[(code >> 4) & 0xF],
                          kHexDigits[code & 0xF]};
  out.append(escape, sizeof escape);
}

// Bytes that need a look: control characters, the quote, the backslash, and 0xE2, the lead byte
// of U+2028 and U+2029. Every other byte is copied as it is.
constexpr auto kNeedsLook = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = table[0xE2] = true;
  return table;
}();

}  // namespace

// Fixed notation with three decimals: microseconds, enough for any figure and short to send.
void append_milliseconds(double ms, std::string& out) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, 3);
  out.append(text, result.ptr);
}

void append_json_string(std::string_view text, std::string& out) {
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char byte = bytes[i];
    if (!kNeedsLook[byte]) continue;
    std::string_view short_escape;
    switch (byte) {
      case '"':
        short_escape = "\\\"";
        break;
      case '\\':
        short_escape = "\\\\";
        break;
      case '\b':
        short_escape = "\\b";
        break;
      case '\f':
        short_escape = "\\f";
        break;
      case '\n':
        short_escape = "\\n";
        break;
      case '\r':
        short_escape = "\\r";
        break;
      case '\t':
        short_escape = "\\t";
        break;
      default:
        break;
    }
    if (byte == 0xE2) {
      // U+2028 and U+2029 are valid in JSON but end a line in older JavaScript source.
      if (i + 2 >= size || bytes[i + 1] != 0x80 || (bytes[i + 2] != 0xA8 && bytes[i + 2] != 0xA9)) {
        continue;
      }
      out.append(text.data() + run_start, i - run_start);
      append_unicode_escape(bytes[i + 2] == 0xA8 ? 0x2028 : 0x2029, out);
      i += 2;
    } else {
      out.append(text.data() + run_start, i - run_start);
      if (!short_escape.empty()) {
        out.append(short_escape);
      } else {
        append_unicode_escape(byte, out);
      }
    }
    run_start = i + 1;
  }
  out.append(text.data() + run_start, size - run_start);
  out.push_back('"');
}

void append_chunk_event_json(const ChunkEvent& event, std::string& out) {
  out.append("{\"roundId\":");
  append_json_string(event.round_id, out);
  out.append(",\"llmId\":");
  append_json_string(event.llm_id, out);
  out.append(",\"data\":");
  append_json_string(event.data, out);
  append_end_members(event, out);
}

void append_end_members(const ChunkEvent& event, std::string& out) {
  out.append(event.done ? ",\"done\":true" : ",\"done\":false");
  out.append(",\"error\":");
  if (event.error) {
    append_json_string(*event.error, out);
  } else {
    out.append("null");
  }
  out.append(",\"atMs\":");
  append_milliseconds(event.at_ms, out);
  out.append(",\"headMs\":");
  if (event.head_ms) {
    append_milliseconds(*event.head_ms, out);
  } else {
    out.append("null");
  }
  out.push_back('}');
}

std::string chunk_event_json(const ChunkEvent& event) {
  std::string out;
  // Room for the keys and for a fair share of escapes, so the text is rarely reallocated.
  const std::size_t texts = event.round_id.size() + event.llm_id.size() + event.data.size() +
                            (event.error ? event.error->size() : 0);
  out.reserve(96 + texts + texts / 4);
  append_chunk_event_json(event, out);
  return out;
}

}  // namespace core
