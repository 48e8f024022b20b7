// Added latency per chunk: 8 streams at 500 chunks/s each from a loopback source that stamps
// every chunk with its send time; the time from send to the core's sink, against the time from
// send to a plain libcurl write callback (one blocking reader thread per stream).
#include <charconv>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benches.h"
#include "core/app_state.h"
#include "core_reader.h"
#include "loopback_server.h"
#include "stats.h"

namespace bench {
namespace {

constexpr int kStreams = 8;
constexpr int kChunksPerStream = 1500;  // 3 s at 500 chunks/s
constexpr auto kInterval = std::chrono::microseconds(2000);

// The source stamps chunks and the readers take arrival times with this same clock in the same
// process, so the two can be subtracted directly.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void serve_stamped_stream(int fd) {
  test_support::read_request_head(fd);
  test_support::send_all(fd,
                         "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n");
  const auto start = Clock::now();
  char chunk[96];
  for (int i = 0; i < kChunksPerStream; ++i) {
    // Each send time is computed from the start, not from the previous send, so delays do not add
    // up: chunk 500 is due 1 s after the start however late chunk 499 was. A late chunk goes out
    // at once.
    std::this_thread::sleep_until(start + i * kInterval);
    const std::string payload = "data: " + std::to_string(now_ns()) + "\n\n";
    // Frames the payload as one HTTP chunk, with its size in hex first. A 15-digit stamp makes 6 +
    // 15 + 2 = 23 bytes, sent as "17". Even a 19-digit stamp needs only 33 characters, well within
    // the buffer.
    const int length =
        std::snprintf(chunk, sizeof chunk, "%zx\r\n%s\r\n", payload.size(), payload.c_str());
    if (!test_support::send_all(fd, std::string_view(chunk, length))) return;
  }
  // The zero-length chunk marks the end of the body, so readers finish normally.
  test_support::send_all(fd, "0\r\n\r\n");
}

// Records, for every stamp in a piece of body, how long ago it was sent.
class LatencyLog {
 public:
  void record(std::string_view text) {
    // Taken before the lock, so waiting for another reader's record call does not count as
    // latency. All stamps in one piece share this arrival time.
    const std::int64_t now = now_ns();
    std::lock_guard lock(mutex_);
    std::size_t at = 0;
    while ((at = text.find("data: ", at)) != std::string_view::npos) {
      at += 6;
      std::int64_t sent = 0;
      const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), sent);
      if (error == std::errc()) latencies_ms_.push_back((now - sent) / 1e6);
      // Continues after the parsed digits. If none were found, end still points just past the
      // marker, so the search moves on either way.
      at = static_cast<std::size_t>(end - text.data());
    }
  }
  // Moves the samples out, so it is called once per log, after the readers have been joined.
  std::vector<double> take() {
    std::lock_guard lock(mutex_);
    return std::move(latencies_ms_);
  }

 private:
  std::mutex mutex_;
  std::vector<double> latencies_ms_;
};

}  // namespace

void run_latency() {
  std::printf("\n-- added latency per chunk (%d streams x 500 chunks/s, %d chunks each)\n",
              kStreams, kChunksPerStream);
  test_support::LoopbackServer source(serve_stamped_stream);
  const std::string url = source.url();

  LatencyLog core_log;
  {
    core::StreamPool pool;
    core::LlmStreams streams(pool, std::make_shared<core::AppState>());
    std::vector<std::thread> readers;
    for (int i = 0; i < kStreams; ++i) {
      readers.emplace_back([&] {
        // These threads only wait for their stream to end. As serialise is on, the JSON payload is
        // built before the sink takes its time, so the core's latency includes that work.
        read_through_core(streams, url, "{}", true,
                          [&core_log](std::string_view data) { core_log.record(data); });
      });
    }
    // The readers use streams by reference, so they must end before it and the pool are destroyed.
    for (auto& reader : readers) reader.join();
  }
  LatencyLog plain_log;
  {
    std::vector<std::thread> readers;
    for (int i = 0; i < kStreams; ++i) {
      readers.emplace_back([&] {
        read_with_plain_libcurl(url, "{}",
                                [&plain_log](std::string_view data) { plain_log.record(data); });
      });
    }
    for (auto& reader : readers) reader.join();
  }
  const auto core_ms = core_log.take();
  const auto plain_ms = plain_log.take();
  // Core and baseline ran one after the other, so percentiles are compared, not single chunks: a
  // p99 of 0.9 ms against 0.4 ms prints as +0.5 ms and a ratio of 2.25.
  const double core_p50 = percentile(core_ms, 50), core_p99 = percentile(core_ms, 99);
  const double plain_p50 = percentile(plain_ms, 50), plain_p99 = percentile(plain_ms, 99);
  std::printf("    %-40s p50 %.3f ms  p99 %.3f ms  (%zu chunks)\n",
              "send -> core sink (one network thread)", core_p50, core_p99, core_ms.size());
  std::printf("    %-40s p50 %.3f ms  p99 %.3f ms  (%zu chunks)\n",
              "send -> plain libcurl (thread per stream)", plain_p50, plain_p99, plain_ms.size());
  std::printf(
      "    added by the core: p50 %+.3f ms, p99 %+.3f ms (goal p99 < 2 ms); "
      "ratio p99 core/baseline %.2f\n",
      core_p50 - plain_p50, core_p99 - plain_p99, plain_p99 > 0 ? core_p99 / plain_p99 : 0);
}

}  // namespace bench
