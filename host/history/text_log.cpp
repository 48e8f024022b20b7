/*
 * Packs pieces of answers (content, reasoning, dots, figures) into checksummed binary records,
 * appends them to a log file, and reads them back up to the first record that is torn or does not
 * parse. Two framings exist, and each encoder has a parser that replays the same bookkeeping of
 * text ends, colours and answer slots, so the two must change together. TextLog keeps that
 * bookkeeping between appends, which lets a record leave out what earlier records already said.
 * read_all rebuilds it from the file, append moves it forward once the bytes are written, and
 * truncate restores or drops it to match what is left.
 */
#include "text_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "history_error.h"

namespace history {
namespace {

// Builds the table of the reflected CRC-32 with polynomial 0xedb88320: each entry is the remainder
// of one byte value after eight shift steps, so crc32 can take a byte at a time.
std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// The usual CRC-32, starting from all ones and inverted at the end: "123456789" gives 0xcbf43926,
// and empty input gives 0. The checksums in stored records depend on it, so another variant would
// make existing logs unreadable.
std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = make_crc_table();
  std::uint32_t c = 0xffffffffu;
  for (const char byte : bytes) c = table[(c ^ static_cast<unsigned char>(byte)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Seven bits a byte, lowest first, with the high bit set on every byte but the last: 300 becomes
// ac 02. Values below 128, zero included, take one byte, and a full 64-bit value takes ten.
void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Folds the sign into the lowest bit so that small distances either way stay short as varints: 0,
// -1, 1, -2 become 0, 1, 2, 3. The shift by 63 gives all ones for a negative value and zero
// otherwise.
std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// Undoes zigzag: 3 is 1 with the low bit set, and 1 ^ -1 is -2.
std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Lowest byte first whatever the machine's byte order: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Needs at least four bytes and does not check: both parsers test the length before calling. The
// cast through unsigned char keeps a byte of 0x80 or more from spreading its sign into the higher
// bits.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

// Reads from a record body; any overrun marks it bad.
struct Reader {
  // The part not read yet. It is a view, so the bytes under it must outlive the reader.
  std::string_view rest;
  // Stays set once set, so a caller can read several fields in a row and test it once before using
  // them.
  bool bad = false;

  // Takes at most ten bytes. Running out of input, or a tenth byte that still asks for more, sets
  // the mark and returns 0, so a 0 means something only while the mark is clear.
  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest.empty()) break;
      const auto byte = static_cast<unsigned char>(rest.front());
      rest.remove_prefix(1);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    bad = true;
    return 0;
  }
  // A length, then that many bytes. The length is held against what is left before anything is
  // copied, so a wrong one cannot cause a huge allocation.
  std::string bytes() {
    const std::uint64_t size = varint();
    if (bad || size > rest.size()) {
      bad = true;
      return {};
    }
    std::string out(rest.substr(0, size));
    rest.remove_prefix(size);
    return out;
  }
};

// The flags byte of a piece in the earlier framing. All eight bits are taken and they are stored
// in the file, so their values cannot change while such logs are to be read.
enum : unsigned char {
  kHasContent = 1,
  kHasReasoning = 2,
  kHasDots = 4,
  // The text starts where the answer's logged text ended: no offset follows.
  kContentFollows = 8,
  kReasoningFollows = 16,
  kHasFigures = 32,
  // Dots of one run: its colour and count follow, without a run count.
  kOneRun = 64,
  // Carries no bytes of its own: the bit is the whole message.
  kStartsAgain = 128,
};

// A record whose body names colours by their place in the whole log (each record brings only
// colours new to it) carries this in its length field.
constexpr std::uint32_t kLogColorsFlag = 0x80000000u;

// Sorts an errno value into one of three user-facing texts, with the system's own wording as
// detail. A quota reached or a file too large counts as a full disk. The number is a parameter so
// a caller can save it before a cleanup call overwrites errno, as append does.
Failed log_failure(int error_number, std::string_view what) {
  const std::string detail = std::string(what) + ": " + std::strerror(error_number);
  if (error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG) {
    return fail(kDiskFullText, detail);
  }
  if (error_number == EROFS || error_number == EACCES || error_number == EPERM) {
    return fail(kReadOnlyText, detail);
  }
  return fail(kWriteFailedText, detail);
}

}  // namespace

// Earlier framing: four bytes of length, four of checksum, then the body, which holds the new
// colours followed by the pieces. Both `ends` and `log_colors` are changed as it goes, before
// anything reaches a file, so a caller that may fail to write should pass copies.
std::string encode_log_record(const std::vector<LogPiece>& pieces, LogEnds& ends,
                              LogColors* log_colors) {
  // The pieces name colours by index: a batch's dots are a few bytes, not a colour text per
  // answer. Colours come once per record, or (with `log_colors`) once per log.
  LogColors record_colors;
  LogColors& colors = log_colors != nullptr ? *log_colors : record_colors;
  // Colours from this place on are new and get written out. With three known and one new, the
  // record carries a count of 1, and its dots name that colour as index 3.
  const std::size_t known_colors = log_colors != nullptr ? log_colors->size() : 0;
  const bool one_run_form = log_colors != nullptr;
  // Gives the colour's place in the list, adding it at the end when it is not there yet.
  const auto color_index = [&colors](const std::string& color) {
    for (std::size_t i = 0; i < colors.size(); ++i) {
      if (colors[i] == color) return i;
    }
    colors.push_back(color);
    return colors.size() - 1;
  };
  std::string body_pieces;
  std::int64_t previous_id = 0;
  for (const LogPiece& piece : pieces) {
    // The answers of one batch are mostly neighbours: each id as its distance from the last.
    put_varint(body_pieces, zigzag(piece.response_id - previous_id));
    // Ids 100, 101, 103 go out as distances 100, 1, 2, which zigzag turns into 200, 2, 4. The
    // first distance in a record is from 0, so a record can be decoded without the ids of the one
    // before.
    previous_id = piece.response_id;
    const auto known = ends.find(piece.response_id);
    unsigned char flags = 0;
    if (!piece.content.empty()) flags |= kHasContent;
    if (!piece.reasoning.empty()) flags |= kHasReasoning;
    if (!piece.dots.empty()) flags |= kHasDots;
    if (one_run_form && piece.dots.size() == 1) flags |= kOneRun;
    if (!piece.figures.empty()) flags |= kHasFigures;
    if (piece.starts_again) flags |= kStartsAgain;
    // Compared with the state before this piece, and looked up before `ends[...]` below adds an
    // entry. An answer not in the map therefore gets its offset written out, even when that offset
    // is 0.
    if (known != ends.end() && known->second.first == piece.content_at) flags |= kContentFollows;
    if (known != ends.end() && known->second.second == piece.reasoning_at) {
      flags |= kReasoningFollows;
    }
    body_pieces.push_back(static_cast<char>(flags));
    // Makes an entry at 0, 0 even for a piece with no text. The parser does the same at this
    // point, so a later text starting at 0 counts as following on both sides.
    auto& end = ends[piece.response_id];
    if (flags & kHasContent) {
      if (!(flags & kContentFollows)) put_varint(body_pieces, piece.content_at);
      put_varint(body_pieces, piece.content.size());
      body_pieces.append(piece.content);
      // Content of 5 bytes at offset 10 moves the end to 15, and the next piece that starts at 15
      // needs no offset.
      end.first = piece.content_at + piece.content.size();
    }
    if (flags & kHasReasoning) {
      if (!(flags & kReasoningFollows)) put_varint(body_pieces, piece.reasoning_at);
      put_varint(body_pieces, piece.reasoning.size());
      body_pieces.append(piece.reasoning);
      end.second = piece.reasoning_at + piece.reasoning.size();
    }
    if (flags & kHasDots) {
      if (!(flags & kOneRun)) put_varint(body_pieces, piece.dots.size());
      for (const DotRun& run : piece.dots) {
        put_varint(body_pieces, color_index(run.color));
        put_varint(body_pieces, static_cast<std::uint64_t>(run.count));
      }
    }
    if (flags & kHasFigures) {
      put_varint(body_pieces, piece.figures.size());
      body_pieces.append(piece.figures);
    }
  }
  // The colours are known only after all pieces are encoded, yet the parser needs them before the
  // first dot, hence the two buffers joined here.
  std::string body;
  put_varint(body, colors.size() - known_colors);
  for (std::size_t i = known_colors; i < colors.size(); ++i) {
    put_varint(body, colors[i].size());
    body.append(colors[i]);
  }
  body.append(body_pieces);
  std::string record;
  record.reserve(8 + body.size());
  // The top bit of the length field says which colour table the indexes refer to, so the body's
  // size has to fit in the other 31 bits.
  put_u32(record,
          static_cast<std::uint32_t>(body.size()) | (log_colors != nullptr ? kLogColorsFlag : 0u));
  put_u32(record, crc32(body));
  record.append(body);
  return record;
}

namespace {

// The compact framing's first flags byte.
enum : unsigned char {
  kPieceContent = 1,
  kPieceReasoning = 2,
  // The dots' form, two bits: none, runs (a count, then colour and count each), one run of the
  // colour logged last (its count follows), one dot of that colour.
  kDotsMask = 4 | 8,
  // The three dot forms are values of a two-bit field, not separate bits: testing `flags &
  // kDotsRuns` alone would also match kDotsOneAsBefore. Mask with kDotsMask and compare.
  kDotsRuns = 4,
  kDotsRunAsBefore = 8,
  kDotsOneAsBefore = 4 | 8,
  // The answer is the one in the slot after the piece before's (the first piece: slot 0).
  kNextSlot = 16,
  // A second flags byte follows.
  kPieceMore = 32,
};
// The second flags byte.
enum : unsigned char {
  // One bit covers both texts: when either does not follow on, the offsets of both are written.
  kPieceOffsets = 1,  // each text's offset precedes it
  kPieceFigures = 2,
  kPieceStartsAgain = 4,
};

}  // namespace

// Compact framing: a varint head, four bytes of checksum, then the pieces. Answers and colours are
// named by their place in `log_names`, and each is spelled out where it first appears. Without
// `log_names` the record uses a table of its own and can be read alone. The log's opening mark is
// not added here but in TextLog::encode.
std::string encode_compact_record(const std::vector<LogPiece>& pieces, LogEnds& ends,
                                  LogNames* log_names) {
  LogNames record_names;
  LogNames& names = log_names != nullptr ? *log_names : record_names;
  std::string body;
  // Adding one wraps round to 0, so a first piece in slot 0 counts as the next slot.
  std::size_t previous_slot = static_cast<std::size_t>(-1);
  for (const LogPiece& piece : pieces) {
    const auto known_slot = names.slot_of.find(piece.response_id);
    const bool named = known_slot != names.slot_of.end();
    // A new answer gets the slot one past the last. Meeting a slot equal to the table's size is
    // how the parser knows that an id follows.
    const std::size_t slot = named ? known_slot->second : names.answers.size();
    const auto known = ends.find(piece.response_id);
    const bool content_follows = known != ends.end() && known->second.first == piece.content_at;
    const bool reasoning_follows =
        known != ends.end() && known->second.second == piece.reasoning_at;
    unsigned char flags = 0;
    unsigned char more = 0;
    if (!piece.content.empty()) flags |= kPieceContent;
    if (!piece.reasoning.empty()) flags |= kPieceReasoning;
    // Only a single run in the colour logged last qualifies. If its count is 1, the flags byte
    // says it all and the dot costs no further bytes.
    const bool as_before = piece.dots.size() == 1 && names.last_color &&
                           names.colors[*names.last_color] == piece.dots.front().color;
    if (as_before) {
      flags |= piece.dots.front().count == 1 ? kDotsOneAsBefore : kDotsRunAsBefore;
    } else if (!piece.dots.empty()) {
      flags |= kDotsRuns;
    }
    // The `named` test matters: after slot 1, a new answer gets slot 2, which is also next in
    // line, but skipping the slot there would skip its id too.
    if (named && slot == previous_slot + 1) flags |= kNextSlot;
    if (((flags & kPieceContent) && !content_follows) ||
        ((flags & kPieceReasoning) && !reasoning_follows)) {
      more |= kPieceOffsets;
    }
    if (!piece.figures.empty()) more |= kPieceFigures;
    if (piece.starts_again) more |= kPieceStartsAgain;
    if (more != 0) flags |= kPieceMore;
    body.push_back(static_cast<char>(flags));
    if (more != 0) body.push_back(static_cast<char>(more));
    if (!(flags & kNextSlot)) {
      put_varint(body, slot);
      if (!named) {
        // A new answer: its id, as its distance from the one named before it.
        const std::int64_t before = names.answers.empty() ? 0 : names.answers.back();
        // New ids 500 and 501 are written as 1000 and 2: the first as its distance from 0, the
        // second from 500.
        put_varint(body, zigzag(piece.response_id - before));
        names.answers.push_back(piece.response_id);
        names.slot_of[piece.response_id] = slot;
      }
    }
    previous_slot = slot;
    auto& end = ends[piece.response_id];
    const bool offsets = (more & kPieceOffsets) != 0;
    if (flags & kPieceContent) {
      if (offsets) put_varint(body, piece.content_at);
      put_varint(body, piece.content.size());
      body.append(piece.content);
      end.first = piece.content_at + piece.content.size();
    }
    if (flags & kPieceReasoning) {
      if (offsets) put_varint(body, piece.reasoning_at);
      put_varint(body, piece.reasoning.size());
      body.append(piece.reasoning);
      end.second = piece.reasoning_at + piece.reasoning.size();
    }
    if ((flags & kDotsMask) == kDotsRunAsBefore) {
      put_varint(body, static_cast<std::uint64_t>(piece.dots.front().count));
    } else if ((flags & kDotsMask) == kDotsRuns) {
      put_varint(body, piece.dots.size());
      for (const DotRun& run : piece.dots) {
        std::size_t index = 0;
        while (index < names.colors.size() && names.colors[index] != run.color) ++index;
        put_varint(body, index);
        if (index == names.colors.size()) {
          // A colour new to the log: its text follows its index.
          put_varint(body, run.color.size());
          body.append(run.color);
          names.colors.push_back(run.color);
        }
        put_varint(body, static_cast<std::uint64_t>(run.count));
        // Follows every run, so the last run's colour is the one a later piece can refer to. The
        // parser updates it at the same place.
        names.last_color = index;
      }
    }
    if (more & kPieceFigures) {
      put_varint(body, piece.figures.size());
      body.append(piece.figures);
    }
  }
  std::string record;
  record.reserve(8 + body.size());
  // The lowest bit is 1 when the record has its own names. A body of 20 bytes gives 40 with the
  // log's names and 41 with its own, and bodies up to 63 bytes need a single head byte.
  put_varint(record, (static_cast<std::uint64_t>(body.size()) << 1) | (log_names ? 0u : 1u));
  put_u32(record, crc32(body));
  record.append(body);
  return record;
}

// Opens the log, creating it readable and writable by its owner only, and refuses a path whose
// last part is a symbolic link. The `framing` asked for applies to an empty file; otherwise the
// first bytes decide.
common::Result<std::unique_ptr<TextLog>> TextLog::open(const std::filesystem::path& path,
                                                       LogFraming framing) {
  common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return log_failure(errno, "open " + path.string());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return log_failure(errno, "stat " + path.string());
  // A log with records keeps its framing; one without the compact mark is of the earlier one.
  LogFraming held = framing;
  if (info.st_size > 0) {
    char mark[kCompactLogMark.size()] = {};
    const ssize_t n = ::pread(fd.get(), mark, sizeof mark, 0);
    // A file shorter than the mark gives a short read and so counts as the earlier framing.
    held = n == static_cast<ssize_t>(sizeof mark) &&
                   std::string_view(mark, sizeof mark) == kCompactLogMark
               ? LogFraming::Compact
               : LogFraming::Earlier;
  }
  return std::unique_ptr<TextLog>(
      new TextLog(std::move(fd), path, static_cast<std::uint64_t>(info.st_size), held, framing));
}

namespace {

// Every byte of the open file `fd`, from its start.
std::string read_whole(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    // The offset moves only after bytes arrive, so an interrupted read is simply repeated at the
    // same place.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

// What the whole records of a log name, and where they end.
struct LogState {
  LogEnds ends;
  LogColors colors;  // the earlier framing's
  LogNames names;    // the compact framing's
  // Counted from the start of the file, the compact mark included; read_all cuts the file to this
  // length.
  std::size_t size = 0;
};

// The whole records of `bytes` in the earlier framing; `valid` is what they name and where they
// end.
std::vector<LogPiece> parse_earlier_log(std::string_view bytes, LogState& valid) {
  std::vector<LogPiece> pieces;
  // Working state, copied into `valid` only after a whole record has parsed, so a record that
  // fails halfway leaves no trace there.
  LogEnds ends;
  LogColors log_colors;
  std::string_view rest(bytes);
  while (rest.size() >= 8) {
    const std::uint32_t field = get_u32(rest);
    const bool log_wide = (field & kLogColorsFlag) != 0;
    const std::uint32_t size = field & ~kLogColorsFlag;
    const std::uint32_t crc = get_u32(rest.substr(4));
    if (rest.size() - 8 < size) break;  // torn tail
    const std::string_view body = rest.substr(8, size);
    if (crc32(body) != crc) break;
    rest.remove_prefix(8 + size);
    Reader reader{body};
    const std::uint64_t color_count = reader.varint();
    // Each colour takes at least its length byte, so a count above the body's size cannot be true.
    if (color_count > body.size()) break;
    LogColors record_colors;
    LogColors& colors = log_wide ? log_colors : record_colors;
    for (std::uint64_t i = 0; i < color_count && !reader.bad; ++i) colors.push_back(reader.bytes());
    // Pieces gather here first: a record is taken whole or not at all.
    std::vector<LogPiece> record;
    std::int64_t previous_id = 0;
    while (!reader.bad && !reader.rest.empty()) {
      LogPiece piece;
      piece.response_id = previous_id + unzigzag(reader.varint());
      previous_id = piece.response_id;
      if (reader.rest.empty()) {
        reader.bad = true;
        break;
      }
      const auto flags = static_cast<unsigned char>(reader.rest.front());
      reader.rest.remove_prefix(1);
      auto& end = ends[piece.response_id];
      if (flags & kHasContent) {
        // Without an offset in the record, the text starts at the end this parser has tracked,
        // which matches the encoder's as long as both handled the same pieces in the same order.
        piece.content_at = (flags & kContentFollows) ? end.first : reader.varint();
        piece.content = reader.bytes();
        end.first = piece.content_at + piece.content.size();
      }
      if (flags & kHasReasoning) {
        piece.reasoning_at = (flags & kReasoningFollows) ? end.second : reader.varint();
        piece.reasoning = reader.bytes();
        end.second = piece.reasoning_at + piece.reasoning.size();
      }
      if (flags & kHasDots) {
        const std::uint64_t runs = (flags & kOneRun) ? 1 : reader.varint();
        for (std::uint64_t i = 0; i < runs && !reader.bad; ++i) {
          const std::uint64_t index = reader.varint();
          const auto count = static_cast<std::int64_t>(reader.varint());
          if (index >= colors.size()) {
            reader.bad = true;
            break;
          }
          piece.dots.push_back(DotRun{colors[index], count});
        }
      }
      if (flags & kHasFigures) piece.figures = reader.bytes();
      piece.starts_again = (flags & kStartsAgain) != 0;
      record.push_back(std::move(piece));
    }
    if (reader.bad) break;  // a record that passed its check yet does not read: stop there
    for (LogPiece& piece : record) pieces.push_back(std::move(piece));
    valid.ends = ends;
    valid.colors = log_colors;
    valid.size = bytes.size() - rest.size();
  }
  return pieces;
}

// The whole records of `bytes` in the compact framing (after its mark).
std::vector<LogPiece> parse_compact_log(std::string_view bytes, LogState& valid) {
  std::vector<LogPiece> pieces;
  LogEnds ends;
  LogNames log_names;
  // A compact log holds at least its mark, even when no record after it can be read.
  valid.size = kCompactLogMark.size();
  Reader file{bytes.substr(kCompactLogMark.size())};
  while (!file.rest.empty()) {
    const std::uint64_t head = file.varint();
    if (file.bad || file.rest.size() < 4) break;
    const std::uint64_t size = head >> 1;
    const std::uint32_t crc = get_u32(file.rest);
    if (file.rest.size() - 4 < size) break;  // torn tail
    const std::string_view body = file.rest.substr(4, size);
    if (crc32(body) != crc) break;
    file.rest.remove_prefix(4 + size);
    LogNames record_names;
    // A record with its own names starts from an empty table and leaves the log's table alone, so
    // later records still find their slots.
    LogNames& names = (head & 1) ? record_names : log_names;
    const LogNames names_before = names;
    Reader reader{body};
    std::vector<LogPiece> record;
    std::size_t previous_slot = static_cast<std::size_t>(-1);
    const auto byte = [&reader]() -> unsigned char {
      if (reader.rest.empty()) {
        reader.bad = true;
        return 0;
      }
      const auto value = static_cast<unsigned char>(reader.rest.front());
      reader.rest.remove_prefix(1);
      return value;
    };
    while (!reader.bad && !reader.rest.empty()) {
      LogPiece piece;
      const unsigned char flags = byte();
      const unsigned char more = (flags & kPieceMore) ? byte() : 0;
      std::size_t slot = previous_slot + 1;
      if (!(flags & kNextSlot)) {
        slot = reader.varint();
        // The slot just past the table introduces an answer, and its id follows as a distance from
        // the last one introduced.
        if (slot == names.answers.size()) {
          const std::int64_t before = names.answers.empty() ? 0 : names.answers.back();
          names.answers.push_back(before + unzigzag(reader.varint()));
          names.slot_of[names.answers.back()] = slot;
        }
      }
      // Also catches a next-slot flag that runs past the last known answer.
      if (reader.bad || slot >= names.answers.size()) {
        reader.bad = true;
        break;
      }
      previous_slot = slot;
      piece.response_id = names.answers[slot];
      auto& end = ends[piece.response_id];
      const bool offsets = (more & kPieceOffsets) != 0;
      if (flags & kPieceContent) {
        piece.content_at = offsets ? reader.varint() : end.first;
        piece.content = reader.bytes();
        end.first = piece.content_at + piece.content.size();
      }
      if (flags & kPieceReasoning) {
        piece.reasoning_at = offsets ? reader.varint() : end.second;
        piece.reasoning = reader.bytes();
        end.second = piece.reasoning_at + piece.reasoning.size();
      }
      const unsigned char dots = flags & kDotsMask;
      if (dots == kDotsRunAsBefore || dots == kDotsOneAsBefore) {
        // The short dot forms refer back to a colour, so they make no sense before one has been
        // logged.
        if (!names.last_color) {
          reader.bad = true;
          break;
        }
        const auto count =
            dots == kDotsOneAsBefore ? 1 : static_cast<std::int64_t>(reader.varint());
        piece.dots.push_back(DotRun{names.colors[*names.last_color], count});
      } else if (dots == kDotsRuns) {
        const std::uint64_t runs = reader.varint();
        // A run takes at least two bytes, an index and a count, so more runs than body bytes is a
        // damaged record.
        if (runs > body.size()) reader.bad = true;
        for (std::uint64_t i = 0; i < runs && !reader.bad; ++i) {
          const std::uint64_t index = reader.varint();
          // The order is index, then the text if the colour is new, then the count, just as the
          // encoder writes it.
          if (index == names.colors.size()) names.colors.push_back(reader.bytes());
          if (reader.bad || index >= names.colors.size()) {
            reader.bad = true;
            break;
          }
          const auto count = static_cast<std::int64_t>(reader.varint());
          piece.dots.push_back(DotRun{names.colors[index], count});
          names.last_color = index;
        }
      }
      if (more & kPieceFigures) piece.figures = reader.bytes();
      piece.starts_again = (more & kPieceStartsAgain) != 0;
      record.push_back(std::move(piece));
    }
    if (reader.bad) {
      names = names_before;
      break;  // a record that passed its check yet does not read: stop there
    }
    for (LogPiece& piece : record) pieces.push_back(std::move(piece));
    valid.ends = ends;
    valid.names = log_names;
    valid.size = bytes.size() - file.rest.size();
  }
  return pieces;
}

bool is_compact(std::string_view bytes) { return bytes.starts_with(kCompactLogMark); }

std::vector<LogPiece> parse_log(std::string_view bytes, LogState& valid) {
  return is_compact(bytes) ? parse_compact_log(bytes, valid) : parse_earlier_log(bytes, valid);
}

}  // namespace

// Reads a log without changing it: a damaged tail is left out of the result but stays in the file.
// A file that cannot be opened gives an empty list, the same as an empty log.
std::vector<LogPiece> read_log_file(const std::filesystem::path& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return {};
  const std::string bytes = read_whole(fd.get());
  LogState state;
  return parse_log(bytes, state);
}

common::Result<std::vector<LogPiece>> TextLog::read_all() {
  const std::string bytes = read_whole(fd_.get());
  LogState valid;
  std::vector<LogPiece> pieces = parse_log(bytes, valid);
  // Set before the cut below, because truncate compares against it and returns early when the
  // sizes agree.
  size_ = bytes.size();
  framing_ = is_compact(bytes) ? LogFraming::Compact : LogFraming::Earlier;
  // A torn or damaged tail is cut off, so what is appended next can be read; a log with no
  // whole record left is emptied and takes the fresh framing.
  if (pieces.empty()) valid.size = 0;
  if (valid.size < size_) HISTORY_TRY(truncate(valid.size));
  // Needed for a file that was empty already: truncate is not called then, so nothing else would
  // set the framing.
  if (size_ == 0) framing_ = fresh_framing_;
  // Comes after the cut on purpose. Cutting to the middle of a log makes truncate clear the ends
  // and mark the colours unknown, and these lines put back what the kept records say.
  ends_ = std::move(valid.ends);
  colors_ = std::move(valid.colors);
  names_ = std::move(valid.names);
  colors_known_ = true;
  return pieces;
}

// Touches only the tables passed in, never the members, so append can drop the result if the write
// fails.
std::string TextLog::encode(const std::vector<LogPiece>& pieces, LogEnds& ends, LogColors& colors,
                            LogNames& names) const {
  if (framing_ == LogFraming::Earlier) {
    // Colours named by their place in the log only while this object knows every one it holds.
    return encode_log_record(pieces, ends, colors_known_ ? &colors : nullptr);
  }
  std::string record = encode_compact_record(pieces, ends, colors_known_ ? &names : nullptr);
  // The mark goes out in front of the first record, so `size_` and later offsets into the file
  // include it.
  if (size_ == 0) record.insert(0, kCompactLogMark);
  return record;
}

common::Status TextLog::append(const std::vector<LogPiece>& pieces) {
  if (pieces.empty()) return common::Done{};
  // Encoding works on copies. If the write fails, the members still describe the file as it was
  // before.
  LogEnds ends = ends_;
  LogColors colors = colors_;
  LogNames names = names_;
  const std::string bytes = encode(pieces, ends, colors, names);
  const std::uint64_t before = size_;
  std::size_t written = 0;
  while (written < bytes.size()) {
    // Writes at an explicit position and goes on after a partial write: with 30 of 100 bytes
    // written at offset 200, the next call writes 70 bytes at 230.
    const ssize_t n = ::pwrite(fd_.get(), bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(before + written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error_number = errno;
      // Whatever part got written would only be a torn record; cut it off.
      (void)::ftruncate(fd_.get(), static_cast<off_t>(before));
      return log_failure(error_number, "write " + path_.string());
    }
    written += static_cast<std::size_t>(n);
  }
  size_ = before + bytes.size();
  // The state from before this append is kept, one step back only, so that truncate can undo
  // exactly this append.
  ends_before_append_ = std::exchange(ends_, std::move(ends));
  colors_before_append_ = std::exchange(colors_, std::move(colors));
  names_before_append_ = std::exchange(names_, std::move(names));
  last_append_at_ = before;
  return common::Done{};
}

// Cuts the file and brings the bookkeeping in line with what remains. `size` should be the end of
// a whole record, since a cut inside one leaves a torn record that stops every later read there.
common::Status TextLog::truncate(std::uint64_t size) {
  if (size == size_) return common::Done{};
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
    return log_failure(errno, "truncate " + path_.string());
  }
  size_ = size;
  if (size == 0) {
    ends_.clear();
    colors_.clear();
    names_ = LogNames{};
    // An empty log names nothing, so an empty table is a complete one and the short forms may be
    // used again.
    colors_known_ = true;
    framing_ = fresh_framing_;
  } else if (size == last_append_at_) {
    // Appending at 200 and then cutting back to 200 lands here: the saved state is exact for that
    // length, so later records can still refer to earlier names.
    ends_ = ends_before_append_;
    colors_ = colors_before_append_;
    names_ = names_before_append_;
  } else {
    // Anywhere else: offsets, answers and colours are written out in full until the log is
    // emptied.
    ends_.clear();
    // Makes encode pass null instead of the tables, so the stale contents of `colors_` and
    // `names_` are not used. Reading the whole log again also ends this state.
    colors_known_ = false;
  }
  return common::Done{};
}

}  // namespace history
