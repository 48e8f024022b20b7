/*
 * Makes, parses and prints the data key, zeroing the buffers that held it on the way. A key comes
 * from the system's random source or from base64 text, and parsing prints the result again to
 * compare it with the input. Failures return nullopt, never a partly filled key.
 */
#include "data_key.h"

#include <glib.h>
#include <string.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

#include "common/glib_handles.h"

namespace keystore {

std::optional<DataKey> DataKey::generate() {
  DataKey key;
  std::size_t filled = 0;
  while (filled < kSize) {
    // `getrandom` may return fewer bytes than asked or be interrupted by a signal, so the loop
    // asks for the rest from `filled` on.
    const ssize_t got = ::getrandom(key.bytes_.data() + filled, kSize - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return key;
}

std::optional<DataKey> DataKey::from_base64(std::string_view text) {
  // Exactly 32 bytes is 44 characters with one '=' of padding.
  constexpr std::size_t kEncodedSize = (kSize + 2) / 3 * 4;
  if (text.size() != kEncodedSize) return std::nullopt;
  // GLib's decoder skips characters outside the alphabet, so they are refused here first; this
  // also rules out an early '='.
  for (const char c : text.substr(0, kEncodedSize - 1)) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '/') return std::nullopt;
  }
  if (text.back() != '=') return std::nullopt;

  std::string terminated(text);
  gsize length = 0;
  const std::unique_ptr<guchar, common::GFreeDeleter> decoded(
      g_base64_decode(terminated.c_str(), &length));
  wipe(terminated);
  if (!decoded) return std::nullopt;
  std::optional<DataKey> key;
  if (length == kSize) {
    key = DataKey();
    memcpy(key->bytes_.data(), decoded.get(), kSize);
  }
  explicit_bzero(decoded.get(), length);
  // A text whose unused low bits are set decodes too; only the canonical text is accepted.
  if (key) {
    // The 43 characters before '=' carry 258 bits for a 256-bit key, so four spellings decode to
    // the same bytes.
    std::string canonical = key->to_base64();
    const bool is_canonical = canonical == text;
    wipe(canonical);
    if (!is_canonical) return std::nullopt;
  }
  return key;
}

DataKey::~DataKey() { explicit_bzero(bytes_.data(), bytes_.size()); }

// The returned text is the key itself; the caller has to `wipe` it.
std::string DataKey::to_base64() const {
  const common::GCharPtr encoded(g_base64_encode(bytes_.data(), bytes_.size()));
  std::string text(encoded.get());
  explicit_bzero(encoded.get(), text.size());
  return text;
}

// Zeroing comes before `clear`, which sets the size to 0 and would leave nothing to overwrite.
void wipe(std::string& text) noexcept {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace keystore
