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

std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = make_crc_table();
  std::uint32_t c = 0xffffffffu;
  for (const char byte : bytes) c = table[(c ^ static_cast<unsigned char>(byte)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

// Reads from a record body; any overrun marks it bad.
struct Reader {
  std::string_view rest;
  bool bad = false;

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
  kStartsAgain = 128,
};

// A record whose body names colours by their place in the whole log (each record brings only
// colours new to it) carries this in its length field.
constexpr std::uint32_t kLogColorsFlag = 0x80000000u;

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

std::string encode_log_record(const std::vector<LogPiece>& pieces, LogEnds& ends,
                              LogColors* log_colors) {
  // The pieces name colours by index: a batch's dots are a few bytes, not a colour text per
  // answer. Colours come once per record, or (with `log_colors`) once per log.
  LogColors record_colors;
  LogColors& colors = log_colors != nullptr ? *log_colors : record_colors;
  const std::size_t known_colors = log_colors != nullptr ? log_colors->size() : 0;
  const bool one_run_form = log_colors != nullptr;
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
    previous_id = piece.response_id;
    const auto known = ends.find(piece.response_id);
    unsigned char flags = 0;
    if (!piece.content.empty()) flags |= kHasContent;
    if (!piece.reasoning.empty()) flags |= kHasReasoning;
    if (!piece.dots.empty()) flags |= kHasDots;
    if (one_run_form && piece.dots.size() == 1) flags |= kOneRun;
    if (!piece.figures.empty()) flags |= kHasFigures;
    if (piece.starts_again) flags |= kStartsAgain;
    if (known != ends.end() && known->second.first == piece.content_at) flags |= kContentFollows;
    if (known != ends.end() && known->second.second == piece.reasoning_at) {
      flags |= kReasoningFollows;
    }
    body_pieces.push_back(static_cast<char>(flags));
    auto& end = ends[piece.response_id];
    if (flags & kHasContent) {
      if (!(flags & kContentFollows)) put_varint(body_pieces, piece.content_at);
      put_varint(body_pieces, piece.content.size());
      body_pieces.append(piece.content);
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
  std::string body;
  put_varint(body, colors.size() - known_colors);
  for (std::size_t i = known_colors; i < colors.size(); ++i) {
    put_varint(body, colors[i].size());
    body.append(colors[i]);
  }
  body.append(body_pieces);
  std::string record;
  record.reserve(8 + body.size());
  put_u32(record,
          static_cast<std::uint32_t>(body.size()) | (log_colors != nullptr ? kLogColorsFlag : 0u));
  put_u32(record, crc32(body));
  record.append(body);
  return record;
}

common::Result<std::unique_ptr<TextLog>> TextLog::open(const std::filesystem::path& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return log_failure(errno, "open " + path.string());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return log_failure(errno, "stat " + path.string());
  return std::unique_ptr<TextLog>(
      new TextLog(std::move(fd), path, static_cast<std::uint64_t>(info.st_size)));
}

namespace {

// Every byte of the open file `fd`, from its start.
std::string read_whole(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

// The whole records of `bytes`; `valid_size` is where they end, `valid_ends` the answers' ends,
// `valid_colors` the colours the log's records have named by their place in it.
std::vector<LogPiece> parse_log(std::string_view bytes, LogEnds& valid_ends,
                                LogColors& valid_colors, std::size_t& valid_size) {
  std::vector<LogPiece> pieces;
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
    if (color_count > body.size()) break;
    LogColors record_colors;
    LogColors& colors = log_wide ? log_colors : record_colors;
    for (std::uint64_t i = 0; i < color_count && !reader.bad; ++i) colors.push_back(reader.bytes());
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
    valid_ends = ends;
    valid_colors = log_colors;
    valid_size = bytes.size() - rest.size();
  }
  return pieces;
}

}  // namespace

std::vector<LogPiece> read_log_file(const std::filesystem::path& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return {};
  const std::string bytes = read_whole(fd.get());
  LogEnds ends;
  LogColors colors;
  std::size_t size = 0;
  return parse_log(bytes, ends, colors, size);
}

common::Result<std::vector<LogPiece>> TextLog::read_all() {
  const std::string bytes = read_whole(fd_.get());
  LogEnds valid_ends;
  LogColors valid_colors;
  std::size_t valid_size = 0;
  std::vector<LogPiece> pieces = parse_log(bytes, valid_ends, valid_colors, valid_size);
  size_ = bytes.size();
  // A torn or damaged tail is cut off, so what is appended next can be read.
  if (valid_size < size_) HISTORY_TRY(truncate(valid_size));
  ends_ = std::move(valid_ends);
  colors_ = std::move(valid_colors);
  colors_known_ = true;
  return pieces;
}

common::Status TextLog::append(const std::vector<LogPiece>& pieces) {
  if (pieces.empty()) return common::Done{};
  LogEnds ends = ends_;
  LogColors colors = colors_;
  // Colours named by their place in the log only while this object knows every one it holds.
  const std::string bytes = encode_log_record(pieces, ends, colors_known_ ? &colors : nullptr);
  const std::uint64_t before = size_;
  std::size_t written = 0;
  while (written < bytes.size()) {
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
  ends_before_append_ = std::exchange(ends_, std::move(ends));
  colors_before_append_ = std::exchange(colors_, std::move(colors));
  last_append_at_ = before;
  return common::Done{};
}

common::Status TextLog::truncate(std::uint64_t size) {
  if (size == size_) return common::Done{};
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
    return log_failure(errno, "truncate " + path_.string());
  }
  size_ = size;
  if (size == 0) {
    ends_.clear();
    colors_.clear();
    colors_known_ = true;
  } else if (size == last_append_at_) {
    ends_ = ends_before_append_;
    colors_ = colors_before_append_;
  } else {
    // Anywhere else: offsets and colours are written out in full until the log is emptied.
    ends_.clear();
    colors_known_ = false;
  }
  return common::Done{};
}

}  // namespace history
