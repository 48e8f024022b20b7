/*
 * Sends events that carry their own send time and, on the reading side, turns each stamp back into
 * a latency. Both sides use the same steady clock, so the subtraction holds only when sender and
 * reader share a machine.
 */
#include "stamped_stream.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "loopback_server.h"
#include "stats.h"

namespace bench {
namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

void serve_stamped_stream(int fd) {
  test_support::read_request_head(fd);
  test_support::send_all(fd,
                         "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n");
  const auto start = Clock::now();
  char chunk[96];
  for (int i = 0; i < kStampedChunks; ++i) {
    // Deadlines count from the start, so a late chunk does not delay the rest: chunk 3 is due at 6
    // ms whatever happened before.
    std::this_thread::sleep_until(start + i * kStampInterval);
    const std::string payload = "data: " + std::to_string(now_ns()) + "\n\n";
    const int length =
        std::snprintf(chunk, sizeof chunk, "%zx\r\n%s\r\n", payload.size(), payload.c_str());
    if (!test_support::send_all(fd, std::string_view(chunk, length))) return;
  }
  test_support::send_all(fd, "0\r\n\r\n");
}

void LatencyLog::record(std::string_view text) {
  // Read before taking the lock, so waiting for other readers is not counted as latency.
  const std::int64_t now = now_ns();
  std::lock_guard lock(mutex_);
  std::size_t at = 0;
  while ((at = text.find("data: ", at)) != std::string_view::npos) {
    at += 6;
    std::int64_t sent = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), sent);
    if (error == std::errc()) latencies_ms_.push_back((now - sent) / 1e6);
    // Without digits `end` is where parsing began, already past the prefix, so the search still
    // advances.
    at = static_cast<std::size_t>(end - text.data());
  }
}

std::vector<double> LatencyLog::take() {
  std::lock_guard lock(mutex_);
  return std::move(latencies_ms_);
}

}  // namespace bench
