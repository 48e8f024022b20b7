// Collects what one stream reports and lets a test wait for its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/chunk_event.h"
#include "core/llm_stream.h"

namespace test_support {

struct StreamRecord {
  std::vector<core::ChunkEvent> events;
  bool finished = false;
  std::optional<std::string> error;  // the final answer's error text
  bool event_after_finish = false;   // an event arrived after the answer (must never happen)

  // The data forms joined.
  std::string text() const;
  std::size_t data_count() const;
};

class StreamRecorder {
 public:
  // Callbacks that record into this object; it must outlive the stream.
  core::StreamCallbacks callbacks();
  // Waits until the answer arrived; false on timeout.
  bool wait_finished(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until at least `count` data forms arrived; false on timeout.
  bool wait_data(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  StreamRecord snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  StreamRecord record_;
};

}  // namespace test_support
