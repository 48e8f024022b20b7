// Reads a provider's server-sent events into the pieces the page records, so that the page
// receives a few bytes of text per piece instead of the provider's whole event, and parses none
// of the common ones itself. What the host cannot read exactly as the page would (token counts,
// error events, anything unusual) it hands over as the line itself, for the page's own reader.
//
// Each item is a JSON text whose first character says what it is: "a" answer text, "r"
// reasoning text, "l" a whole line for the page's reader. The host's delivery packs one stream's
// chunks into one "stream-pieces" record per delivery (shell/page_events.h; the page's side in
// docs/bridge-events.md).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/chunk_event.h"

namespace core {

enum class Dialect { openai, anthropic };

// "openai" or "anthropic", as the page names them; nullopt for anything else.
std::optional<Dialect> dialect_named(std::string_view name);

// One stream's reader: it keeps the unfinished last line between chunks. One thread at a time.
class PieceReader {
 public:
  explicit PieceReader(Dialect dialect) : dialect_(dialect) {}

  struct Read {
    std::string items;  // JSON array elements, comma separated ("" when none)
    std::size_t lines = 0;
  };
  // The items of the lines `chunk` completes, in order. A line that never ends is never read.
  Read read(std::string_view chunk);

 private:
  void read_line(std::string_view line, Read& out) const;
  bool read_skimmed(std::string_view payload, std::string_view raw, Read& out) const;
  void read_parsed(std::string_view payload, std::string_view raw, Read& out) const;

  Dialect dialect_;
  std::string pending_;
};

// One chunk's share of a "stream-pieces" record, as the delivery packs it (the fragment form
// of shell/page_events.h): [roundId,llmId,headMs,atMs,lines,items…] for a chunk's pieces,
// [roundId,llmId,headMs,atMs,done,error] for the done and error forms.
std::string piece_fragment_json(const ChunkEvent& event, const PieceReader::Read& read);

}  // namespace core
