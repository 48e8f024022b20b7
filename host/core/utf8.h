// Lossy UTF-8 decoding: every maximal invalid subpart becomes one U+FFFD, as the Unicode
// standard recommends, and valid text passes through byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// Decodes a complete byte string; an incomplete sequence at the end becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes a byte stream piece by piece. A multi-byte character split between two pieces is held
// back at the end of the first and joined to the next instead of being replaced, so only truly
// invalid bytes become U+FFFD. At most three bytes are ever held back.
class Utf8StreamDecoder {
 public:
  // Replaces `out` with the text of `bytes` (after any held-back bytes); `out` keeps its capacity.
  void decode(std::string_view bytes, std::string& out);
  // End of the stream: replaces `out` with U+FFFD when bytes were held back (else empty) and
  // reports whether there were any.
  bool finish(std::string& out);
  bool has_pending() const { return pending_size_ > 0; }

 private:
  char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

// The longest prefix of valid UTF-8 `text` that is at most `max_bytes` long and does not split a
// character: a character crossing the limit is left out whole.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace core
