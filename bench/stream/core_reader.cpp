/*
 * Sends one request and reads its streamed answer, either through LlmStreams or on a single
 * libcurl easy handle, and returns pieces, bytes and elapsed time. On the core path callbacks add
 * to a shared state while the calling thread sleeps on a future that the end callback fulfils. The
 * plain path blocks in curl_easy_perform while a write callback fills a state on the caller's
 * stack. Both clocks start just before the request is issued, and a failed transfer ends the
 * process instead of returning figures.
 */
#include "core_reader.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "core/chunk_event.h"
#include "core/curl_handles.h"
#include "stats.h"

namespace bench {

namespace {

// A figure over a stream that failed would mean nothing: the run ends with the reason.
[[noreturn]] void stream_failed(const char* reader, const std::string& reason) {
  std::fprintf(stderr, "stream bench: a stream read %s failed: %s\n", reader, reason.c_str());
  std::exit(1);
}

}  // namespace

ReadFigures read_through_core(core::LlmStreams& streams, const std::string& url,
                              const std::string& body, bool serialise,
                              const std::function<void(std::string_view)>& on_data) {
  struct State {
    ReadFigures figures;
    std::size_t json_bytes = 0;
    std::string error;  // the stream's end, when it failed
    std::promise<void> finished;
  };
  // Both callbacks hold a reference as well as this function, so the state lives until the last of
  // them lets go.
  auto state = std::make_shared<State>();
  auto ended = state->finished.get_future();
  core::StreamCallbacks callbacks{[state, serialise, on_data](const core::ChunkEvent& event) {
                                    if (event.done || event.error) return;
                                    ++state->figures.chunks;
                                    state->figures.bytes += event.data.size();
                                    if (serialise)
                                      state->json_bytes += core::chunk_event_json(event).size();
                                    if (on_data) on_data(event.data);
                                  },
                                  [state](const common::Status& outcome) {
                                    if (!outcome) state->error = outcome.error();
                                    // This comes last because the waiting thread reads the figures
                                    // and the error without a lock once wait() returns. A promise
                                    // can be fulfilled once; a second call would throw.
                                    state->finished.set_value();
                                  }};
  const auto start = Clock::now();
  // The state's address closes the request: reads running at the same time have live states at
  // different addresses, so this field differs between them.
  streams.stream(core::LlmRequest{url,
                                  {{"Content-Type", "application/json"}},
                                  body,
                                  "bench",
                                  std::to_string(reinterpret_cast<std::uintptr_t>(state.get()))},
                 std::move(callbacks));
  ended.wait();
  state->figures.seconds = seconds_since(start);
  if (!state->error.empty()) stream_failed("through the core", state->error);
  return state->figures;
}

namespace {

struct PlainState {
  ReadFigures figures;
  const std::function<void(std::string_view)>* on_data;
};

// A chunk here is one call by libcurl, which may carry part of an event or several. Returning
// anything but size * count would abort the transfer.
size_t count_piece(char* data, size_t size, size_t count, void* target) {
  auto* state = static_cast<PlainState*>(target);
  ++state->figures.chunks;
  state->figures.bytes += size * count;
  if (*state->on_data) (*state->on_data)(std::string_view(data, size * count));
  return size * count;
}

}  // namespace

ReadFigures read_with_plain_libcurl(const std::string& url, const std::string& body,
                                    const std::function<void(std::string_view)>& on_data) {
  PlainState state{{}, &on_data};
  core::EasyHandle easy(curl_easy_init());
  core::SlistHandle headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl keeps this pointer without copying the text, so `body` must stay alive until
  // curl_easy_perform returns.
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &count_piece);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &state);
  const auto start = Clock::now();
  const CURLcode performed = curl_easy_perform(easy.get());
  state.figures.seconds = seconds_since(start);
  if (performed != CURLE_OK) stream_failed("with plain libcurl", curl_easy_strerror(performed));
  return state.figures;
}

}  // namespace bench
