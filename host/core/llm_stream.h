// Streams one model request: forwards every body chunk as a ChunkEvent the moment it arrives and
// ends with exactly one final answer after the last event. Cancellation goes through the shared
// AppState key set and is honoured promptly while the body streams; before the response head it
// waits up to kHeadWaitAfterCancel for that head, and an error status is always reported.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/app_state.h"
#include "core/chunk_event.h"
#include "core/network_loop.h"
#include "core/transfer_types.h"

namespace core {

struct LlmRequest {
  std::string url;
  HeaderList headers;  // sent in this order
  std::string body;    // sent byte for byte
  std::string round_id;
  std::string llm_id;
};

// How long a stream cancelled before its response head still waits for that head: an error
// status that comes within it is reported (the page records a failed request even after a
// stop), a silent server no longer holds the stream.
inline constexpr std::chrono::milliseconds kHeadWaitAfterCancel{1000};

// roundId + "-" + llmId: names one model's stream in one round.
std::string stream_key(std::string_view round_id, std::string_view llm_id);

// Where a stream reports. Both run on the network loop's thread, except for a stream cancelled
// before it started, which reports on the thread that called LlmStreams::stream. Neither is
// called once the network loop shuts down with the stream still running.
struct StreamCallbacks {
  // Zero or more data forms, then one done form or one error form.
  std::function<void(const ChunkEvent&)> on_event;
  // Called once, after the last event: success (answer null), or a failure with the error text
  // (the same text as the error form's).
  std::function<void(const common::Status& finished)> on_finish;
};

class StreamRegistry;  // running streams by key; shared with their observers

class LlmStreams {
 public:
  // `network_loop` must outlive every stream started here.
  LlmStreams(NetworkLoop& network_loop, std::shared_ptr<AppState> state);
  ~LlmStreams();
  LlmStreams(const LlmStreams&) = delete;
  LlmStreams& operator=(const LlmStreams&) = delete;

  // Starts a stream and returns at once. A fresh cancellation already pending for its key stops
  // it before any request is sent (done form, answer null); a stale one is cleared.
  void stream(LlmRequest request, StreamCallbacks callbacks);
  // Records a cancellation for `key` and wakes the running stream(s) with that key. A stream
  // still waiting for its head waits up to kHeadWaitAfterCancel for it, unless `wait_for_head`
  // is false (nobody is left to hear of an error status, e.g. the page went away).
  void cancel(const std::string& key, bool wait_for_head = true);
  // Streams started here and not yet ended.
  std::size_t running() const;

 private:
  NetworkLoop& network_loop_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<StreamRegistry> registry_;
};

}  // namespace core
