// Collects what one stream reports and lets a test wait for its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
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
  // The last event is the one done or error form, and there is no other.
  bool ends_with_one_terminal_form() const;
};

class StreamRecorder {
 public:
  // Callbacks that record here; they share the record, so they may outlive the recorder.
  core::StreamCallbacks callbacks();
  // Waits until the answer arrived; false on timeout.
  bool wait_finished(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until at least `count` data forms arrived; false on timeout.
  bool wait_data(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  StreamRecord snapshot() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    StreamRecord record;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace test_support
