// The desktop benchmark's baseline for event delivery: N streams at once from velmora-sim
// through the host's core alone (no window, no page), each event turned into its JSON payload as
// the command hook does. Prints one JSON line: chunk events, the server-sent events inside them
// ("data: " lines, which do not depend on how the network cut the body), bytes, and the seconds
// from the first event to the last.
// Usage: velmora-bench-core-streams CHAT_URL BODY_FILE STREAMS [pieces]
// BODY_FILE holds the request body to send (the benchmark passes the one the UI sent). With
// `pieces`, each event is read into its pieces as the window's command does (PieceReader and the
// fragment), instead of being turned into the chunk form's JSON: what the host adds on its
// network thread when the page names the dialect.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/chunk_event.h"
#include "core/curl_global.h"
#include "core/llm_stream.h"
#include "core/network_loop.h"
#include "core/piece_reader.h"

namespace {

std::optional<std::string> read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

using Clock = std::chrono::steady_clock;

std::size_t count_sse_events(std::string_view data) {
  std::size_t count = 0;
  for (std::size_t at = data.find("data: "); at != std::string_view::npos;
       at = data.find("data: ", at + 6)) {
    ++count;
  }
  return count;
}

struct Tally {
  std::mutex mutex;
  std::condition_variable finished_changed;
  std::size_t events = 0;
  std::size_t sse_events = 0;
  std::size_t bytes = 0;
  std::optional<Clock::time_point> first;
  Clock::time_point last;
  int finished = 0;
  int failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool reads_pieces = argc == 5 && std::string_view(argv[4]) == "pieces";
  if (argc != 4 && !reads_pieces) {
    std::fprintf(stderr, "usage: velmora-bench-core-streams CHAT_URL BODY_FILE STREAMS [pieces]\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::optional<std::string> read_body = read_file(argv[2]);
  if (!read_body) {
    std::fprintf(stderr, "velmora-bench-core-streams: cannot read %s\n", argv[2]);
    return 2;
  }
  const std::string body = *read_body;
  const int count = std::atoi(argv[3]);

  const core::CurlGlobal curl;
  core::NetworkLoop network_loop;
  core::LlmStreams streams(network_loop, std::make_shared<core::AppState>());
  auto tally = std::make_shared<Tally>();

  for (int i = 0; i < count; ++i) {
    core::LlmRequest request{url,
                             {{"Content-Type", "application/json"}},
                             body,
                             "7f9c2a1e-0000-4000-8000-000000000000",
                             "model-" + std::to_string(i)};
    core::StreamCallbacks callbacks;
    auto reader = std::make_shared<core::PieceReader>(core::Dialect::openai);
    callbacks.on_event = [tally, reader, reads_pieces](const core::ChunkEvent& event) {
      std::string payload;
      if (!reads_pieces) {
        payload = core::chunk_event_json(event);
      } else {
        const core::PieceReader::Read read =
            event.done || event.error ? core::PieceReader::Read{} : reader->read(event.data);
        payload = core::piece_fragment_json(event, read);
      }
      const Clock::time_point now = Clock::now();
      const std::lock_guard lock(tally->mutex);
      if (!tally->first) tally->first = now;
      tally->last = now;
      if (event.done || event.error) return;
      ++tally->events;
      tally->sse_events += count_sse_events(event.data);
      tally->bytes += event.data.size();
    };
    callbacks.on_finish = [tally](const common::Status& finished) {
      const std::lock_guard lock(tally->mutex);
      ++tally->finished;
      if (!finished) ++tally->failed;
      tally->finished_changed.notify_all();
    };
    streams.stream(std::move(request), std::move(callbacks));
  }
  std::unique_lock lock(tally->mutex);
  tally->finished_changed.wait(lock, [&] { return tally->finished == count; });
  const double seconds =
      tally->first ? std::chrono::duration<double>(tally->last - *tally->first).count() : 0.0;
  std::printf("{\"events\":%zu,\"sseEvents\":%zu,\"bytes\":%zu,\"seconds\":%.6f,\"failed\":%d}\n",
              tally->events, tally->sse_events, tally->bytes, seconds, tally->failed);
  return tally->failed == 0 ? 0 : 1;
}
