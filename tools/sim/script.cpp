/*
 * Turns events or a finished body into a list of writes with send times. Both builders set the
 * times first, then pass the script through shape(), which rewrites the list in place: splitting,
 * stalling, cutting. Nothing is sent or slept here; a player waits for each time and writes the
 * bytes in list order.
 */
#include "script.h"

#include <algorithm>

#include "text_units.h"

namespace sim {
namespace {

using std::chrono::microseconds;

microseconds tokens_time(double tokens, const Controls& c) {
  if (c.tokens_per_second <= 0) return microseconds{0};
  return microseconds{static_cast<long long>(tokens / c.tokens_per_second * 1e6)};
}

microseconds gap(const Controls& c) { return std::chrono::milliseconds{c.gap_ms}; }

// Splits each write inside its first multi-byte character, so the character's bytes arrive in
// two network chunks.
void split_inside_characters(Script& script, const Controls& c) {
  std::vector<TimedWrite> out;
  for (auto& write : script.writes) {
    const auto lead = std::find_if(write.bytes.begin(), write.bytes.end(),
                                   [](char b) { return static_cast<unsigned char>(b) >= 0xC0; });
    // A lead byte that ends the write is already parted from the rest. Otherwise the cut falls
    // right after it: 61 C3 A9 goes out as 61 C3 and A9.
    if (lead == write.bytes.end() || lead + 1 == write.bytes.end()) {
      out.push_back(std::move(write));
      continue;
    }
    const auto cut = static_cast<std::size_t>(lead - write.bytes.begin()) + 1;
    out.push_back({write.at, write.bytes.substr(0, cut)});
    out.push_back({write.at + gap(c), write.bytes.substr(cut)});
  }
  script.writes = std::move(out);
}

// One byte per write, spread over the time until the next write (at most `gap` apart).
void one_byte_per_write(Script& script, const Controls& c) {
  std::vector<TimedWrite> out;
  for (std::size_t i = 0; i < script.writes.size(); ++i) {
    const auto& write = script.writes[i];
    const auto n = static_cast<microseconds::rep>(write.bytes.size());
    microseconds step = gap(c);
    if (i + 1 < script.writes.size() && n > 0) {
      // Spreads the bytes so they fit before the next write: 4 bytes with 20 ms to go and a 10 ms
      // gap step by 5 ms. The last write has no successor and uses the full gap.
      step = std::min(step, (script.writes[i + 1].at - write.at) / n);
    }
    for (microseconds::rep k = 0; k < n; ++k) {
      out.push_back(
          {write.at + step * k, std::string(1, write.bytes[static_cast<std::size_t>(k)])});
    }
  }
  script.writes = std::move(out);
}

// Makes a write boundary at byte `offset` of the body and returns the index of the first write at
// or after it.
std::size_t boundary_at(Script& script, std::size_t offset) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < script.writes.size(); ++i) {
    const std::size_t size = script.writes[i].bytes.size();
    if (offset == seen) return i;
    // With writes of 4 and 6 bytes, offset 7 splits the second into 3 and 3 and returns 2; offset
    // 4 needs no split and returns 1.
    if (offset < seen + size) {
      TimedWrite tail{script.writes[i].at, script.writes[i].bytes.substr(offset - seen)};
      script.writes[i].bytes.resize(offset - seen);
      script.writes.insert(script.writes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           std::move(tail));
      return i + 1;
    }
    seen += size;
  }
  return script.writes.size();
}

void stall(Script& script, const StallFault& fault) {
  const auto from = boundary_at(script, fault.at_byte.value_or(script.total_bytes() / 2));
  const microseconds pause{static_cast<long long>(fault.seconds * 1e6)};
  for (auto i = from; i < script.writes.size(); ++i) script.writes[i].at += pause;
}

void cut(Script& script, const CutFault& fault) {
  const auto from = boundary_at(script, fault.at_byte.value_or(script.total_bytes() / 2));
  script.writes.resize(from);
  // Set even when the offset lies past the end and no write was dropped.
  script.end = fault.kind == CutKind::Reset ? BodyEnd::Reset : BodyEnd::Close;
}

// Order matters: splitting and stalling keep the byte count, so offsets mean the same in each
// step, and the cut comes last so that a stall's default midpoint is half of the full body.
void shape(Script& script, const Controls& c) {
  if (c.split_chars) split_inside_characters(script, c);
  if (c.bytewise) one_byte_per_write(script, c);
  if (c.stall) stall(script, *c.stall);
  if (c.cut) cut(script, *c.cut);
}

}  // namespace

std::size_t Script::total_bytes() const {
  std::size_t total = 0;
  for (const auto& write : writes) total += write.bytes.size();
  return total;
}

Script stream_script(const std::vector<BodyEvent>& events, const Controls& c) {
  Script script;
  microseconds cursor{0};
  bool first_text = true;
  for (const auto& event : events) {
    if (event.text_tokens > 0) {
      // With 200 ms to first token and 50 tokens per second, one-token events go out at 200, 220
      // and 240 ms. Other events reuse the cursor, so those before the first text go at 0.
      cursor = first_text ? microseconds{std::chrono::milliseconds{c.ttft_ms}}
                          : cursor + tokens_time(event.text_tokens, c);
      first_text = false;
    }
    script.writes.push_back({cursor, event.bytes});
  }
  shape(script, c);
  return script;
}

Script whole_body_script(std::string body, double answer_tokens, const Controls& c) {
  Script script;
  const microseconds at = std::chrono::milliseconds{c.ttft_ms} + tokens_time(answer_tokens, c);
  script.writes.push_back({at, std::move(body)});
  shape(script, c);
  return script;
}

}  // namespace sim
