#include "stream_recorder.h"

namespace test_support {

std::string StreamRecord::text() const {
  std::string joined;
  for (const auto& event : events) {
    if (!event.done && !event.error) joined += event.data;
  }
  return joined;
}

std::size_t StreamRecord::data_count() const {
  std::size_t count = 0;
  for (const auto& event : events) count += (!event.done && !event.error) ? 1 : 0;
  return count;
}

core::StreamCallbacks StreamRecorder::callbacks() {
  return core::StreamCallbacks{
      [this](const core::ChunkEvent& event) {
        std::lock_guard lock(mutex_);
        if (record_.finished) record_.event_after_finish = true;
        record_.events.push_back(event);
        changed_.notify_all();
      },
      [this](const std::optional<std::string>& error) {
        std::lock_guard lock(mutex_);
        record_.finished = true;
        record_.error = error;
        changed_.notify_all();
      }};
}

bool StreamRecorder::wait_finished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return record_.finished; });
}

bool StreamRecorder::wait_data(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return record_.data_count() >= count; });
}

StreamRecord StreamRecorder::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace test_support
