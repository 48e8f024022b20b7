// Cancel latency: from cancel_stream to the stream's answer, for streams waiting for their head
// and for streams in the middle of their body. Baseline: the network loop's own round trip (a
// request that fails before the network, from start to answer), which every cancel also pays.
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "benches.h"
#include "core/app_state.h"
#include "core/llm_stream.h"
#include "core/network_loop.h"
#include "plain_fetch.h"
#include "stats.h"

namespace bench {
namespace {

constexpr int kPerPhase = 100;

// State shared by one stream's callbacks and the benchmark thread. The answer carries the time
// taken inside the callback, so the delay in waking the waiting thread is not measured.
struct Ending {
  std::promise<Clock::time_point> answered;
  std::promise<void> first_data;
  // Lets first_data be set once only; a second set_value on a promise throws.
  bool saw_data = false;
};

// Both callbacks hold a copy of the shared pointer, so the state lives as long as either of them,
// even after the caller has let go of its own.
core::StreamCallbacks callbacks_for(const std::shared_ptr<Ending>& ending) {
  return core::StreamCallbacks{
      [ending](const core::ChunkEvent& event) {
        if (!event.done && !event.error && !ending->saw_data) {
          ending->saw_data = true;
          ending->first_data.set_value();
        }
      },
      [ending](const common::Status&) { ending->answered.set_value(Clock::now()); }};
}

// Starts all the streams, brings them to the wanted phase, then cancels them one by one and
// returns one latency in milliseconds per stream. The streams object is declared after the loop it
// uses and so is destroyed before it.
std::vector<double> cancel_latencies(const test_support::SimProcess& sim, const std::string& model,
                                     bool wait_for_data) {
  core::NetworkLoop network_loop;
  core::LlmStreams streams(network_loop, std::make_shared<core::AppState>());
  std::vector<std::shared_ptr<Ending>> endings;
  std::vector<std::future<Clock::time_point>> answers;
  const std::string body = test_support::chat_body(model);
  for (int i = 0; i < kPerPhase; ++i) {
    auto ending = std::make_shared<Ending>();
    answers.push_back(ending->answered.get_future());
    auto data = ending->first_data.get_future();
    streams.stream(core::LlmRequest{sim.chat_url(), {}, body, "round", std::to_string(i)},
                   callbacks_for(ending));
    // Blocks until this stream has delivered data, so each one is in its body before the next
    // starts.
    if (wait_for_data) data.wait();
    endings.push_back(std::move(ending));
  }
  // Streams that stay silent give no signal to wait for, so a fixed pause gives their requests
  // time to go out.
  if (!wait_for_data) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> latencies;
  for (int i = 0; i < kPerPhase; ++i) {
    const auto asked = Clock::now();
    // The name repeats the "round" and index given at the start, for example "round-7". Waiting
    // for each answer before the next cancel keeps the cancels from queueing behind one another.
    streams.cancel("round-" + std::to_string(i));
    latencies.push_back(to_ms(answers[i].get() - asked));
  }
  return latencies;
}

}  // namespace

void run_cancel(const test_support::SimProcess& sim) {
  std::printf("\n-- cancel latency (%d streams per phase, cancelled one after another)\n",
              kPerPhase);
  const auto head_pending = cancel_latencies(sim, "sim?fault=silent", false);
  // 2000 tokens at 20 per second last about 100 s, so these streams do not end by themselves
  // before their cancel arrives.
  const auto streaming = cancel_latencies(sim, "sim?tps=20&ttft=0&len=2000", true);
  // Both phases are pooled, 200 values in all, for the single p99 compared with the goal.
  std::vector<double> all = head_pending;
  all.insert(all.end(), streaming.begin(), streaming.end());

  std::vector<double> round_trips;
  {
    core::NetworkLoop network_loop;
    core::LlmStreams streams(network_loop, std::make_shared<core::AppState>());
    // One request at a time, each answered before the next starts, so a sample holds one trip
    // through an otherwise idle loop.
    for (int i = 0; i < kPerPhase; ++i) {
      auto ending = std::make_shared<Ending>();
      auto answered = ending->answered.get_future();
      const auto asked = Clock::now();
      streams.stream(core::LlmRequest{"not a url", {}, "", "round", std::to_string(i)},
                     callbacks_for(ending));
      round_trips.push_back(to_ms(answered.get() - asked));
    }
  }
  std::printf("    waiting for the head: p50 %.3f ms  p99 %.3f ms\n", percentile(head_pending, 50),
              percentile(head_pending, 99));
  std::printf("    mid-body:             p50 %.3f ms  p99 %.3f ms\n", percentile(streaming, 50),
              percentile(streaming, 99));
  std::printf("    network loop round trip (baseline): p50 %.3f ms  p99 %.3f ms\n",
              percentile(round_trips, 50), percentile(round_trips, 99));
  // A p99 of 5 ms would print a ratio to the goal of 0.05; below 1 meets it.
  const double p99 = percentile(all, 99);
  std::printf(
      "    cancel p99 %.3f ms (goal < 100 ms, ratio to goal %.4f); ratio to baseline p99 %.1f\n",
      p99, p99 / 100.0, p99 / percentile(round_trips, 99));
}

}  // namespace bench
