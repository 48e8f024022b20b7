// 200 concurrent streams: how many threads the host needs, and how evenly the streams progress.
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "benches.h"
#include "core/app_state.h"
#include "core/llm_stream.h"
#include "core/network_loop.h"
#include "core_reader.h"
#include "plain_fetch.h"
#include "stats.h"

namespace bench {
namespace {

constexpr int kStreams = 200;

// One stream's record, written by its callbacks and read by the benchmark thread once the streams
// are done. With no chunks, first and last keep the same default value, which gives a span of
// zero.
struct StreamProgress {
  Clock::time_point first;
  Clock::time_point last;
  std::size_t bytes = 0;
  std::size_t chunks = 0;
  bool failed = false;
};

}  // namespace

// Runs the same load twice, first through one network loop and then with a blocking thread per
// stream, sampling thread count and CPU time around each run.
void run_concurrency(const test_support::SimProcess& sim) {
  // Has to match the tps in the model string below, since the rates are compared with it; 150
  // chunks at 50 per second give the 3 s printed.
  constexpr double kChunksPerSecond = 50;
  const std::string model = "sim?tps=50&ttft=0&len=150&chunk=1";
  std::printf("\n-- %d concurrent streams (%s, ~3 s each)\n", kStreams, model.c_str());
  const int threads_before = thread_count();
  // Sized once and not resized, because the callbacks keep pointers to its elements. It is
  // declared outside the block so that it outlives the streams and the loop.
  std::vector<StreamProgress> progress(kStreams);
  std::atomic<int> finished{0};
  int threads_max = threads_before;
  const double cpu_before = cpu_seconds();
  const auto started = Clock::now();
  {
    // The block ends before the clocks are read, so shutting down the streams and the loop is part
    // of the measured wall and CPU time.
    core::NetworkLoop network_loop;
    core::LlmStreams streams(network_loop, std::make_shared<core::AppState>());
    const std::string body = test_support::chat_body(model);
    for (int i = 0; i < kStreams; ++i) {
      StreamProgress* mine = &progress[i];
      streams.stream(core::LlmRequest{sim.chat_url(),
                                      {{"Content-Type", "application/json"}},
                                      body,
                                      "round",
                                      "model-" + std::to_string(i)},
                     core::StreamCallbacks{[mine](const core::ChunkEvent& event) {
                                             if (event.done || event.error) return;
                                             const auto now = Clock::now();
                                             // The old count is tested, so only the first chunk
                                             // sets the start time.
                                             if (mine->chunks++ == 0) mine->first = now;
                                             mine->last = now;
                                             mine->bytes += event.data.size();
                                           },
                                           [mine, &finished](const common::Status& answer) {
                                             mine->failed = !answer;
                                             // Comes last on purpose: the atomic increment makes
                                             // this stream's earlier writes visible to the thread
                                             // that polls the counter.
                                             finished.fetch_add(1);
                                           }});
    }
    while (finished.load() < kStreams) {
      // A sampled maximum: a thread that lives for less than the 20 ms between samples can go
      // unseen.
      threads_max = std::max(threads_max, thread_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const double wall = seconds_since(started);
  const double cpu = cpu_seconds() - cpu_before;
  std::vector<double> rates;
  int failures = 0;
  for (const auto& stream : progress) {
    failures += stream.failed;
    const double seconds = std::chrono::duration<double>(stream.last - stream.first).count();
    // Streams with fewer than two chunks have no span and are left out, which also avoids dividing
    // by zero. The rate counts chunks rather than gaps, so 150 chunks paced at 50 per second span
    // 149 gaps, or 2.98 s, and give about 50.3.
    if (seconds > 0) rates.push_back(stream.chunks / seconds);
  }
  // Only threads added since the start count: 12 at the peak against 10 before gives 2, a ratio of
  // 0.010 to 200.
  const int host_threads = threads_max - threads_before;
  std::printf(
      "    host threads while streaming: %d (goal <= 4); a thread per stream would need %d "
      "(ratio %.3f)\n",
      host_threads, kStreams, static_cast<double>(host_threads) / kStreams);
  // A min/p50 near 1 means the slowest stream kept up with the typical one; p50/source near 1
  // means the host kept up with the sender.
  std::printf(
      "    per-stream chunks/s: min %.1f  p50 %.1f  max %.1f (source paces %.0f): "
      "min/p50 %.3f, p50/source %.3f, variation %.3f; failed streams %d\n",
      percentile(rates, 0), median(rates), percentile(rates, 100), kChunksPerSecond,
      percentile(rates, 0) / median(rates), median(rates) / kChunksPerSecond, variation(rates),
      failures);

  // Baseline: the same streams read by plain libcurl, one blocking thread per stream.
  const double plain_cpu_before = cpu_seconds();
  const auto plain_started = Clock::now();
  int plain_threads_max = 0;
  {
    std::atomic<int> plain_finished{0};
    std::vector<std::thread> readers;
    const std::string body = test_support::chat_body(model);
    for (int i = 0; i < kStreams; ++i) {
      readers.emplace_back([&] {
        read_with_plain_libcurl(sim.chat_url(), body);
        plain_finished.fetch_add(1);
      });
    }
    while (plain_finished.load() < kStreams) {
      // Measured against the same starting count as the first run, so the two thread figures can
      // be compared.
      plain_threads_max = std::max(plain_threads_max, thread_count() - threads_before);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A reader may still be returning after it has been counted, and destroying a std::thread that
    // was not joined ends the program. Joining here also keeps the captured body and counter alive
    // long enough.
    for (auto& reader : readers) reader.join();
  }
  const double plain_wall = seconds_since(plain_started);
  const double plain_cpu = cpu_seconds() - plain_cpu_before;
  std::printf("    host CPU while streaming: %.2f s over %.2f s (%.1f%% of one core)\n", cpu, wall,
              100 * cpu / wall);
  // A CPU ratio below 1 means the network loop used less CPU than the threads: 0.5 s against 2 s
  // prints 0.25.
  std::printf(
      "    plain libcurl, thread per stream (baseline): %d threads, CPU %.2f s over %.2f s; "
      "CPU ratio core/baseline %.2f\n",
      plain_threads_max, plain_cpu, plain_wall, cpu / plain_cpu);
}

}  // namespace bench
