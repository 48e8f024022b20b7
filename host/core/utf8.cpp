#include "core/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class SequenceStatus { kValid, kInvalid, kIncomplete };

struct Sequence {
  SequenceStatus status;
  std::size_t length;  // bytes that form the character, the invalid subpart, or the prefix seen
};

// Looks at the sequence starting at `bytes[0]` (size >= 1). The allowed range of the second
// byte depends on the lead byte; that is what rules out overlong forms, surrogates and values
// above U+10FFFF.
Sequence read_sequence(const unsigned char* bytes, std::size_t size) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {SequenceStatus::kValid, 1};
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {SequenceStatus::kInvalid, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= size) return {SequenceStatus::kIncomplete, i};
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (bytes[i] < low || bytes[i] > high) return {SequenceStatus::kInvalid, i};
  }
  return {SequenceStatus::kValid, length};
}

// Appends the decoded text of `bytes` to `out`. With `hold_incomplete`, an incomplete sequence
// at the very end is not decoded; its length is returned so the caller can keep it.
std::size_t append_decoded(std::string_view bytes, bool hold_incomplete, std::string& out) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t run_start = 0;  // start of valid bytes not yet copied
  std::size_t i = 0;
  while (i < size) {
    if (data[i] < 0x80) {
      ++i;
      // Skip ASCII eight bytes at a time: most event-stream text is ASCII.
      std::uint64_t word = 0;
      while (i + sizeof word <= size) {
        std::memcpy(&word, data + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += sizeof word;
      }
      continue;
    }
    const Sequence sequence = read_sequence(data + i, size - i);
    if (sequence.status == SequenceStatus::kValid) {
      i += sequence.length;
      continue;
    }
    out.append(bytes.data() + run_start, i - run_start);
    if (sequence.status == SequenceStatus::kIncomplete && hold_incomplete) {
      return size - i;
    }
    out.append(kReplacement);
    i += sequence.length;
    run_start = i;
  }
  out.append(bytes.data() + run_start, size - run_start);
  return 0;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_decoded(bytes, false, out);
  return out;
}

void Utf8StreamDecoder::decode(std::string_view bytes, std::string& out) {
  out.clear();
  if (pending_size_ > 0) {
    // Complete the held-back character with the first bytes of this piece.
    char joined[8];
    std::size_t joined_size = pending_size_;
    for (std::size_t i = 0; i < pending_size_; ++i) joined[i] = pending_[i];
    const std::size_t borrowed = std::min<std::size_t>(4 - pending_size_, bytes.size());
    for (std::size_t i = 0; i < borrowed; ++i) joined[joined_size++] = bytes[i];
    const Sequence sequence =
        read_sequence(reinterpret_cast<const unsigned char*>(joined), joined_size);
    if (sequence.status == SequenceStatus::kIncomplete) {
      // Still not whole: the piece was shorter than what the character needs.
      // joined_size is below the character's length, so it fits the four-byte buffer.
      std::memcpy(pending_, joined, std::min(joined_size, sizeof pending_));
      pending_size_ = std::min(joined_size, sizeof pending_);
      return;
    }
    if (sequence.status == SequenceStatus::kValid) {
      out.append(joined, sequence.length);
    } else {
      out.append(kReplacement);
    }
    // The held-back bytes always lie inside the sequence just read (they were a valid prefix).
    bytes.remove_prefix(sequence.length - pending_size_);
    pending_size_ = 0;
  }
  // A held-back sequence is a valid prefix, so it is at most three bytes long.
  const std::size_t held = std::min(append_decoded(bytes, true, out), sizeof pending_);
  std::memcpy(pending_, bytes.data() + bytes.size() - held, held);
  pending_size_ = held;
}

bool Utf8StreamDecoder::finish(std::string& out) {
  out.clear();
  if (pending_size_ == 0) return false;
  out.append(kReplacement);  // a valid prefix cut short is one maximal subpart
  pending_size_ = 0;
  return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace core
