// The head of a request (request line and header lines, up to the empty line that ends them),
// read off a connected socket within a size and a time bound, before any parser sees a byte of
// it. The server library reads a line for as long as it grows and waits for each next byte anew,
// so one client could make it hold a request line of any size, or a worker for as long as it
// trickles; reading the head here first keeps both bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace velmora::serve {

struct HeadLimits {
  // Far above what a browser sends (its cookies for 127.0.0.1 included), far below harm.
  std::size_t max_bytes = std::size_t{64} << 10;
  // For the whole head, from the moment the connection was taken up.
  std::chrono::milliseconds time_limit{10'000};
};

enum class HeadOutcome {
  complete,   // the head is in; the bytes read hold it and possibly the start of a body
  too_large,  // no end of the head within max_bytes
  too_slow,   // no end of the head within time_limit
  closed,     // the client closed the connection (or it broke) before the head was in
  stopping,   // the server is stopping
};

struct HeadRead {
  HeadOutcome outcome = HeadOutcome::closed;
  // Everything received: on `complete` the head and whatever followed it in the same reads
  // (at most one read's worth); otherwise what came before the read stopped.
  std::string bytes;
};

// Where the head within `bytes` ends (just past its empty line), or npos when it has not ended.
// Lines may end with "\r\n" or a bare "\n", as the server library reads them.
std::size_t head_end(const std::string& bytes, std::size_t search_from = 0);

// Reads from `socket` until the head is in or a bound is reached. `is_stopping` is asked at
// least every 100 ms while waiting.
HeadRead read_request_head(int socket, const HeadLimits& limits,
                           const std::function<bool()>& is_stopping);

}  // namespace velmora::serve
