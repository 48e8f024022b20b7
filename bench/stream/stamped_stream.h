// A loopback source that stamps every chunk with its send time, and the log of how long each
// stamp took to reach a reader: the added latency of whatever reads the stream.
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr int kStampedChunks = 1500;  // 3 s at 500 chunks/s
inline constexpr auto kStampInterval = std::chrono::microseconds(2000);

// Handles one connection of a test_support::LoopbackServer: kStampedChunks chunked events, one
// every kStampInterval, each "data: <send time in ns>".
void serve_stamped_stream(int fd);

// Records, for every stamp in a piece of body, how long ago it was sent. Any thread.
class LatencyLog {
 public:
  void record(std::string_view text);
  std::vector<double> take();

 private:
  std::mutex mutex_;
  std::vector<double> latencies_ms_;
};

}  // namespace bench
