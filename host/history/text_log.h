// The append-only log of streamed text. While an answer streams, each batch's new text is
// appended here (one write, no page rewritten) instead of to the answer's row; the text is folded
// into the row when the answer closes, and at the next start the log is replayed into the rows of
// answers a crash left open, then emptied. Each record carries the byte offset its text starts
// at, so replaying a record twice changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"
#include "dot_runs.h"

namespace history {

struct LogPiece {
  std::int64_t response_id = 0;
  std::uint64_t content_at = 0;  // byte offset in the answer's stored text
  std::string content;
  std::uint64_t reasoning_at = 0;
  std::string reasoning;
  DotRuns dots;
  // Live figures the page sent while the answer streams (a JSON object's text, or empty): held
  // here instead of rewriting the answer's row, and written into it when it closes.
  std::string figures;
  // What the log held for this answer before this piece no longer applies: it started again
  // (a retry) or its text was replaced whole.
  bool starts_again = false;
};

// The pieces of the log at `path`, read without changing it (another process writes it); empty
// when there is none.
std::vector<LogPiece> read_log_file(const std::filesystem::path& path);

// Where each answer's logged text ends (answer, reasoning), by response id: a piece that starts
// there leaves its offset out.
using LogEnds = std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>>;
// The dot colours the log's records have named so far, in the order they were first named.
using LogColors = std::vector<std::string>;

// How a fresh log frames its records. `Compact` (the log starts with a mark saying so): a
// record's length is a varint, each answer and each dot colour is named once per log and then
// referred to by a small number, and a piece that goes on where its answer's text ended, with
// dots of the colour before it, costs two bytes besides its text. `Earlier` is the framing of
// logs without the mark, still read and appended to when a log an earlier build left could not
// be emptied; it is chosen for new logs only to measure against.
enum class LogFraming { Compact, Earlier };

// What a compact log's records have named so far: answers by slot, colours by index.
struct LogNames {
  std::vector<std::int64_t> answers;
  std::map<std::int64_t, std::size_t> slot_of;
  LogColors colors;
  // The colour of the last run of dots logged, which the next piece's dots most often share.
  std::optional<std::size_t> last_color;
  bool operator==(const LogNames&) const = default;
};

class TextLog {
 public:
  // Opens (creating it, 0600) the log at `path`; an empty log gets `framing`.
  static common::Result<std::unique_ptr<TextLog>> open(const std::filesystem::path& path,
                                                       LogFraming framing = LogFraming::Compact);

  // Every whole record, in order; a torn or damaged tail (a crash mid-write) ends the list and
  // is cut off.
  common::Result<std::vector<LogPiece>> read_all();
  // Appends the pieces as one record with one write. On failure the log is cut back to what it
  // held before.
  common::Status append(const std::vector<LogPiece>& pieces);
  std::uint64_t size() const { return size_; }
  // Cuts the log back to `size` bytes (0: empties it).
  common::Status truncate(std::uint64_t size);

 private:
  TextLog(common::UniqueFd fd, const std::filesystem::path& path, std::uint64_t size,
          LogFraming framing, LogFraming fresh_framing)
      : fd_(std::move(fd)),
        path_(path),
        size_(size),
        framing_(framing),
        fresh_framing_(fresh_framing),
        colors_known_(size == 0) {}
  // The record `pieces` make at the log's end, with `ends`, `colors` and `names` brought up to
  // date.
  std::string encode(const std::vector<LogPiece>& pieces, LogEnds& ends, LogColors& colors,
                     LogNames& names) const;

  common::UniqueFd fd_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  // The framing of the records in the log, and that of a fresh one.
  LogFraming framing_ = LogFraming::Compact;
  LogFraming fresh_framing_ = LogFraming::Compact;
  LogEnds ends_;
  LogColors colors_;  // the earlier framing's
  LogNames names_;    // the compact framing's
  // False after a cut to anywhere but the last append's start, or before the records of a log
  // that was not empty are read: records bring their own colours (and, compact, answers).
  bool colors_known_ = true;
  // The ends and names before the last append, and where it started: a cut back to there
  // restores them.
  LogEnds ends_before_append_;
  LogColors colors_before_append_;
  LogNames names_before_append_;
  std::uint64_t last_append_at_ = 0;
};

// One record holds one batch's pieces, exposed for tests: u32 body length, u32 CRC-32 of the
// body, body (dot colours, then each piece: response, offsets, texts, dots, figures). `ends`
// (what the log before this record holds) is brought up to date. Without `colors` the record
// names the colours its dots use; with them, only those the log has not named yet (they are
// added), which the length's top bit says, and a piece's single run of dots goes without a
// count of runs.
std::string encode_log_record(const std::vector<LogPiece>& pieces, LogEnds& ends,
                              LogColors* colors = nullptr);

// The first bytes of a log in the compact framing.
inline constexpr std::string_view kCompactLogMark = "VLP2";

// One record of the compact framing: varint (body length << 1 | the record names its own
// answers and colours), u32 CRC-32 of the body, body (each piece: a flags byte, a second one
// for the rare fields, the answer's slot unless it is the one after the piece before, offsets
// only where the text does not go on where it ended, texts, dots, figures). Without `names` the
// record names what it uses itself; with them, only what the log has not named yet.
std::string encode_compact_record(const std::vector<LogPiece>& pieces, LogEnds& ends,
                                  LogNames* names);

}  // namespace history
