/*
 * Collects raw bytes from a socket in a loop that stops at the first of five outcomes. Each pass
 * asks about stopping, checks the deadline, polls briefly, receives one chunk and has the new
 * bytes searched for the empty line. The buffer grows across passes and is returned whatever the
 * outcome.
 */
#include "request_head.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace velmora::serve {
namespace {

constexpr std::chrono::milliseconds kStopCheck{100};
constexpr std::size_t kReadSize = 4096;

}  // namespace

// For "GET / HTTP/1.1\r\n\r\n" the first "\n" is at 15, the "\r" at 16 is skipped, and the "\n" at
// 17 gives 18.
std::size_t head_end(const std::string& bytes, std::size_t search_from) {
  for (std::size_t at = bytes.find('\n', search_from); at != std::string::npos;
       at = bytes.find('\n', at + 1)) {
    // An empty line: "\n" right after the previous line's "\n", with or without "\r" between.
    std::size_t next = at + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') return next + 1;
  }
  return std::string::npos;
}

HeadRead read_request_head(int socket, const HeadLimits& limits,
                           const std::function<bool()>& is_stopping) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limits.time_limit;
  HeadRead read;
  // The search resumes a little before the new bytes: an empty line may straddle two reads.
  std::size_t searched = 0;
  for (;;) {
    if (is_stopping && is_stopping()) {
      read.outcome = HeadOutcome::stopping;
      return read;
    }
    // Rounded up, so a remainder under 1 ms still polls for 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      read.outcome = HeadOutcome::too_slow;
      return read;
    }
    pollfd waiting{socket, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min(left, kStopCheck).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      read.outcome = HeadOutcome::closed;
      return read;
    }
    if (ready == 0) continue;

    const std::size_t before = read.bytes.size();
    read.bytes.resize(before + kReadSize);
    const ssize_t received = ::recv(socket, read.bytes.data() + before, kReadSize, 0);
    // Cuts the unused room off again; an error or a close adds nothing.
    read.bytes.resize(before + static_cast<std::size_t>(std::max<ssize_t>(received, 0)));
    if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (received <= 0) {
      read.outcome = HeadOutcome::closed;
      return read;
    }
    if (const std::size_t end = head_end(read.bytes, searched); end != std::string::npos) {
      // Judges the head's own length, so body bytes from the same read don't count against the
      // limit.
      read.outcome = end <= limits.max_bytes ? HeadOutcome::complete : HeadOutcome::too_large;
      return read;
    }
    searched = read.bytes.size() >= 2 ? read.bytes.size() - 2 : 0;
    if (read.bytes.size() >= limits.max_bytes) {
      read.outcome = HeadOutcome::too_large;
      return read;
    }
  }
}

}  // namespace velmora::serve
