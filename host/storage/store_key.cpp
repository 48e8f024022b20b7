#include "store_key.h"

#include <cstdint>

namespace storage {

std::string_view key_name(StoreKey key) noexcept {
  switch (key) {
    case StoreKey::Sessions:
      return "velmora-sessions";
    case StoreKey::Config:
      return "velmora-config";
  }
  return {};
}

std::string_view file_name(StoreKey key) noexcept {
  switch (key) {
    case StoreKey::Sessions:
      return "velmora-sessions.json";
    case StoreKey::Config:
      return "velmora-config.json";
  }
  return {};
}

std::optional<StoreKey> parse_store_key(std::string_view text) noexcept {
  for (StoreKey key : kAllStoreKeys) {
    if (text == key_name(key)) return key;
  }
  return std::nullopt;
}

namespace {

// Decodes one UTF-8 sequence at `pos`. Returns the code point and its length, or length 0
// for a malformed, overlong or surrogate sequence.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

Decoded decode_utf8(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (pos + length > text.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

// Characters that could break a line, hide text or reorder what surrounds them.
bool is_unsafe_to_show(char32_t cp) noexcept {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // C0, DEL, C1
  if (cp == 0x00AD || cp == 0x061C || cp == 0x180E) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;  // zero-width, LRM/RLM
  if (cp >= 0x2028 && cp <= 0x202E) return true;  // line/paragraph separators, bidi embeddings
  if (cp >= 0x2060 && cp <= 0x206F) return true;  // word joiner, bidi isolates, deprecated formats
  if (cp == 0xFEFF) return true;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;    // interlinear annotations
  if (cp >= 0xE0000 && cp <= 0xE007F) return true;  // tag characters
  return false;
}

}  // namespace

std::string printable_excerpt(std::string_view text, std::size_t max_chars) {
  std::string shown;
  std::size_t chars = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (chars == max_chars) {
      shown += "…";
      break;
    }
    const Decoded d = decode_utf8(text, pos);
    if (d.length == 0) {
      shown += '?';
      pos += 1;
    } else {
      if (is_unsafe_to_show(d.code_point)) {
        shown += '?';
      } else {
        shown.append(text.substr(pos, d.length));
      }
      pos += d.length;
    }
    ++chars;
  }
  return shown;
}

std::string unknown_key_text(std::string_view key) {
  return "未知的存储键: " + printable_excerpt(key, 64);
}

}  // namespace storage
