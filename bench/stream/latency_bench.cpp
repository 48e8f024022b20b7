// Added latency per chunk: 8 streams at 500 chunks/s each from a loopback source that stamps
// every chunk with its send time; the time from send to the core's sink, against the time from
// send to a plain libcurl write callback (one blocking reader thread per stream).
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "benches.h"
#include "core/app_state.h"
#include "core_reader.h"
#include "loopback_server.h"
#include "stamped_stream.h"
#include "stats.h"

namespace bench {
namespace {

constexpr int kStreams = 8;

}  // namespace

void run_latency() {
  std::printf("\n-- added latency per chunk (%d streams x 500 chunks/s, %d chunks each)\n",
              kStreams, kStampedChunks);
  test_support::LoopbackServer source(serve_stamped_stream);
  const std::string url = source.url();

  LatencyLog core_log;
  {
    core::NetworkLoop network_loop;
    core::LlmStreams streams(network_loop, std::make_shared<core::AppState>());
    std::vector<std::thread> readers;
    for (int i = 0; i < kStreams; ++i) {
      readers.emplace_back([&] {
        read_through_core(streams, url, "{}", true,
                          [&core_log](std::string_view data) { core_log.record(data); });
      });
    }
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
