// Forwarding throughput: chunks/s and bytes/s through the core's event sink against a plain
// libcurl reader of the same stream.
#include <cstdio>
#include <string>
#include <vector>

#include "benches.h"
#include "core/app_state.h"
#include "core_reader.h"
#include "loopback_server.h"
#include "plain_fetch.h"
#include "stats.h"

namespace bench {
namespace {

constexpr int kRounds = 5;

// One reader's rates, one entry per round. Each round is divided by its own time before the median
// is taken, so a single slow round cannot drag the result as it would a total.
struct Rates {
  std::vector<double> chunks_per_second;
  std::vector<double> bytes_per_second;
  void add(const ReadFigures& figures) {
    chunks_per_second.push_back(figures.chunks / figures.seconds);
    bytes_per_second.push_back(figures.bytes / figures.seconds);
  }
};

// Prints the medians of both readers and their ratio. `has_goal` changes just the note after the
// ratio; nothing is enforced here.
void print_comparison(const char* source, const Rates& core_rates, const Rates& plain_rates,
                      const char* core_label, bool has_goal = true) {
  const double core_chunks = median(core_rates.chunks_per_second);
  const double core_bytes = median(core_rates.bytes_per_second);
  const double plain_chunks = median(plain_rates.chunks_per_second);
  const double plain_bytes = median(plain_rates.bytes_per_second);
  std::printf("  %s\n", source);
  std::printf("    %-28s %10schunks/s %10sB/s\n", core_label, si(core_chunks).c_str(),
              si(core_bytes).c_str());
  std::printf("    %-28s %10schunks/s %10sB/s\n", "plain libcurl (baseline)",
              si(plain_chunks).c_str(), si(plain_bytes).c_str());
  // Core over baseline, so 950 k against 1000 k chunks/s prints 0.950 and just meets the goal.
  std::printf("    ratio core/baseline: chunks %.3f, bytes %.3f%s\n", core_chunks / plain_chunks,
              core_bytes / plain_bytes,
              has_goal ? " (goal >= 0.95)" : " (CPU-bound: the per-chunk work itself, no goal)");
}

// A source faster than any client: a chunked event stream written as fast as the socket takes
// it, so the reader, not the server, sets the pace.
std::string blast_events(int events) {
  std::string body;
  const std::string payload =
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"流式输出的一小段文字\"}}]}\n\n";
  // HTTP chunked framing announces the payload's length in hexadecimal, without the CRLF that
  // follows it: 26 bytes would be announced as 1a.
  char size_line[16];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", payload.size());
  // Each event is an HTTP chunk of its own. The closing zero-length chunk is left to the caller,
  // so the result can be sent repeatedly within one response.
  for (int i = 0; i < events; ++i) body.append(size_line).append(payload).append("\r\n");
  return body;
}

}  // namespace

void run_throughput(const test_support::SimProcess& sim) {
  std::printf("\n-- forwarding throughput (median of %d rounds, alternating)\n", kRounds);
  const std::string model = "sim?tps=0&ttft=0&len=20000&chunk=1";
  const std::string body = test_support::chat_body(model);

  // One loop and one LlmStreams serve all rounds, so their start-up stays outside the timed reads.
  // The loop is declared first and therefore outlives the streams that use it.
  core::NetworkLoop network_loop;
  core::LlmStreams streams(network_loop, std::make_shared<core::AppState>());
  Rates sink_rates, hook_rates, plain_rates;
  // The three readers take turns within each round, so a slow spell of the machine tends to touch
  // all of them rather than one reader's whole series.
  for (int round = 0; round < kRounds; ++round) {
    sink_rates.add(read_through_core(streams, sim.chat_url(), body, false));
    hook_rates.add(read_through_core(streams, sim.chat_url(), body, true));
    plain_rates.add(read_with_plain_libcurl(sim.chat_url(), body));
  }
  // Both comparisons use the same plain rates as baseline, so the gap between their ratios is what
  // the JSON step costs.
  print_comparison(("velmora-sim stream, " + model).c_str(), sink_rates, plain_rates, "core sink");
  print_comparison("  (same, with each event serialised to its JSON payload)", hook_rates,
                   plain_rates, "core sink + payload JSON");
}

void run_fast_source_throughput() {
  std::printf("\n-- forwarding throughput from a source faster than any reader (median of %d)\n",
              kRounds);
  core::NetworkLoop network_loop;
  core::LlmStreams streams(network_loop, std::make_shared<core::AppState>());
  // 10 000 events written 100 times over: a million events, about 96 MB.
  const std::string blast = blast_events(10000);
  test_support::LoopbackServer server([&blast](int fd) {
    test_support::read_request_head(fd);
    test_support::send_all(fd,
                           "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < 100; ++i) {
      // A failed send ends the handler at once, without the closing chunk.
      if (!test_support::send_all(fd, blast)) return;
    }
    // The zero-length chunk ends the body; without it the reader would not see the response as
    // complete.
    test_support::send_all(fd, "0\r\n\r\n");
  });
  Rates sink_rates, hook_rates, plain_rates;
  for (int round = 0; round < kRounds; ++round) {
    // This source does not look at the request body, so an empty JSON object is enough.
    sink_rates.add(read_through_core(streams, server.url(), "{}", false));
    hook_rates.add(read_through_core(streams, server.url(), "{}", true));
    plain_rates.add(read_with_plain_libcurl(server.url(), "{}"));
  }
  print_comparison("loopback chunked source, 1 M events of 96 bytes", sink_rates, plain_rates,
                   "core sink", false);
  print_comparison("  (same, with each event serialised to its JSON payload)", hook_rates,
                   plain_rates, "core sink + payload JSON", false);
}

}  // namespace bench
