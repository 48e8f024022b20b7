// The network thread's wait, two ways, in one run: the core's own loop (libcurl names its sockets
// and timeout, an epoll set waits on them) against libcurl's curl_multi_poll / curl_multi_wakeup.
// Throughput of one fast stream, added latency of 8 paced streams, CPU of 200 paced streams;
// rounds alternate between the two, so both see the same machine.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benches.h"
#include "core/app_state.h"
#include "core/llm_stream.h"
#include "core/stream_pool.h"
#include "core_reader.h"
#include "loopback_server.h"
#include "plain_fetch.h"
#include "stamped_stream.h"
#include "stats.h"

namespace bench {
namespace {

using Loop = core::StreamPool::Loop;

constexpr int kRounds = 5;
constexpr int kLatencyStreams = 8;
constexpr int kPacedStreams = 200;

// One loop's results over all rounds. The throughput and paced vectors gain one entry per round
// and are summarised by their median; latencies_ms pools the samples of every stream and round, so
// its percentiles are taken over single chunks.
struct LoopFigures {
  std::vector<double> chunks_per_second;
  std::vector<double> throughput_cpu_us_per_chunk;
  std::vector<double> latencies_ms;
  std::vector<double> paced_cpu_seconds;
  std::vector<double> paced_wall_seconds;
};

// The 1, 5 and 15 minute averages as the kernel prints them. If the file cannot be read the
// strings stay empty and the result is just two spaces.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Reads one unpaced stream on a fresh pool. The pool is built before the first CPU reading, so its
// start-up is not charged to the chunks.
void measure_throughput(Loop loop, const std::string& url, const std::string& body,
                        LoopFigures& figures) {
  core::StreamPool pool(loop);
  core::LlmStreams streams(pool, std::make_shared<core::AppState>());
  const double cpu_before = cpu_seconds();
  const ReadFigures read = read_through_core(streams, url, body, false);
  const double cpu = cpu_seconds() - cpu_before;
  figures.chunks_per_second.push_back(read.chunks / read.seconds);
  // CPU time is that of the whole process, in microseconds per chunk: 0.04 s over 20000 chunks
  // gives 2 us.
  figures.throughput_cpu_us_per_chunk.push_back(1e6 * cpu / static_cast<double>(read.chunks));
}

void measure_latency(Loop loop, const std::string& url, LoopFigures& figures) {
  // Declared before the pool, so it is destroyed after it; the data callbacks write to this log
  // from the network thread.
  LatencyLog log;
  core::StreamPool pool(loop);
  core::LlmStreams streams(pool, std::make_shared<core::AppState>());
  std::vector<std::thread> readers;
  for (int i = 0; i < kLatencyStreams; ++i) {
    readers.emplace_back([&] {
      read_through_core(streams, url, "{}", true,
                        [&log](std::string_view data) { log.record(data); });
    });
  }
  // The readers capture locals by reference, so they must be joined before this function returns,
  // and before the log is taken so that no sample is missed.
  for (auto& reader : readers) reader.join();
  for (const double ms : log.take()) figures.latencies_ms.push_back(ms);
}

// 200 streams paced by the simulator at 50 chunks/s: the network thread's CPU is what the wait
// costs when many sockets are open and few are ready.
void measure_paced(Loop loop, const test_support::SimProcess& sim, LoopFigures& figures) {
  const std::string body = test_support::chat_body("sim?tps=50&ttft=0&len=150&chunk=1");
  // Lives outside the block below because the end callbacks refer to it for as long as the pool
  // exists.
  std::atomic<int> finished{0};
  // Unlike in measure_throughput, this reading precedes the pool's construction and the closing
  // one follows its destruction, so set-up and teardown count towards both the CPU and the wall
  // time.
  const double cpu_before = cpu_seconds();
  const auto started = Clock::now();
  {
    core::StreamPool pool(loop);
    core::LlmStreams streams(pool, std::make_shared<core::AppState>());
    for (int i = 0; i < kPacedStreams; ++i) {
      // The calls are issued from this one thread, without a reader thread per stream whose own
      // CPU would blur the figure. Names run from model-0 to model-199, so no two requests are
      // alike.
      streams.stream(
          core::LlmRequest{sim.chat_url(),
                           {{"Content-Type", "application/json"}},
                           body,
                           "round",
                           "model-" + std::to_string(i)},
          core::StreamCallbacks{[](const core::ChunkEvent&) {},
                                [&finished](const common::Status&) { finished.fetch_add(1); }});
    }
    // Waiting inside the block keeps the pool alive until every stream has ended. The outcome is
    // not inspected, so a failed stream counts as finished too. Polling every 5 ms costs little
    // CPU but can lengthen the wall time by about that much.
    while (finished.load() < kPacedStreams)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  figures.paced_wall_seconds.push_back(seconds_since(started));
  figures.paced_cpu_seconds.push_back(cpu_seconds() - cpu_before);
}

void print_loop(const char* label, const LoopFigures& figures) {
  // si() ends in the metric prefix and the format adds the unit directly, so 12.3 k prints as
  // "12.3 kchunks/s".
  std::printf(
      "    %-34s %9schunks/s  %.2f us CPU/chunk | latency p50 %.3f ms p99 %.3f ms (%zu)"
      " | %d paced streams: CPU %.2f s over %.2f s\n",
      label, si(median(figures.chunks_per_second)).c_str(),
      median(figures.throughput_cpu_us_per_chunk), percentile(figures.latencies_ms, 50),
      percentile(figures.latencies_ms, 99), figures.latencies_ms.size(), kPacedStreams,
      median(figures.paced_cpu_seconds), median(figures.paced_wall_seconds));
}

}  // namespace

void run_loop_trial(const test_support::SimProcess& sim) {
  std::printf(
      "\n-- the network thread's wait: epoll loop vs curl_multi_poll (median of %d rounds,"
      " alternating)\n",
      kRounds);
  // Taken before the first round, so that the closing line can show how busy the machine was
  // before and after the trial.
  const std::string before = load_average();
  const std::string fast_body = test_support::chat_body("sim?tps=0&ttft=0&len=20000&chunk=1");
  test_support::LoopbackServer stamped(serve_stamped_stream);
  LoopFigures epoll_figures, poll_figures;
  for (int round = 0; round < kRounds; ++round) {
    // Which loop goes first alternates, so neither always meets a warmer machine.
    const bool epoll_first = round % 2 == 0;
    for (const Loop loop : epoll_first ? std::vector{Loop::kSocketEvents, Loop::kMultiPoll}
                                       : std::vector{Loop::kMultiPoll, Loop::kSocketEvents}) {
      LoopFigures& figures = loop == Loop::kSocketEvents ? epoll_figures : poll_figures;
      measure_throughput(loop, sim.chat_url(), fast_body, figures);
      measure_latency(loop, stamped.url(), figures);
      measure_paced(loop, sim, figures);
    }
  }
  print_loop("epoll loop (core, baseline)", epoll_figures);
  print_loop("curl_multi_poll / wakeup", poll_figures);
  // Each ratio is poll over epoll: above 1 favours curl_multi_poll for throughput, but favours the
  // epoll loop for CPU and latency.
  std::printf(
      "    ratio poll/epoll: throughput %.3f, CPU per chunk %.3f, latency p50 %.2f p99 %.2f, "
      "paced CPU %.2f\n",
      median(poll_figures.chunks_per_second) / median(epoll_figures.chunks_per_second),
      median(poll_figures.throughput_cpu_us_per_chunk) /
          median(epoll_figures.throughput_cpu_us_per_chunk),
      percentile(poll_figures.latencies_ms, 50) / percentile(epoll_figures.latencies_ms, 50),
      percentile(poll_figures.latencies_ms, 99) / percentile(epoll_figures.latencies_ms, 99),
      median(poll_figures.paced_cpu_seconds) / median(epoll_figures.paced_cpu_seconds));
  std::printf("    load average before %s, after %s\n", before.c_str(), load_average().c_str());
}

}  // namespace bench
