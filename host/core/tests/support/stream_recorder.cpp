/*
 * Records one stream's events and final answer in a state block shared between the callbacks and
 * the waiting test. The callbacks write under its mutex and notify; the waits sleep on its
 * condition variable until their condition holds or time runs out. A snapshot then copies the
 * record, so its queries run without the lock.
 */
#include "stream_recorder.h"

#include <algorithm>

namespace test_support {
namespace {

bool is_data_form(const core::ChunkEvent& event) { return !event.done && !event.error; }

}  // namespace

std::string StreamRecord::text() const {
  std::string joined;
  for (const auto& event : events) {
    if (is_data_form(event)) joined += event.data;
  }
  return joined;
}

std::size_t StreamRecord::data_count() const {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), is_data_form));
}

bool StreamRecord::ends_with_one_terminal_form() const {
  // Counting alone is not enough: data, done, data has one terminal form but fails because the
  // last event is data.
  const auto terminal = std::count_if(events.begin(), events.end(),
                                      [](const auto& event) { return !is_data_form(event); });
  return terminal == 1 && !events.empty() && !is_data_form(events.back());
}

core::StreamCallbacks StreamRecorder::callbacks() {
  return core::StreamCallbacks{[shared = shared_](const core::ChunkEvent& event) {
                                 std::lock_guard lock(shared->mutex);
                                 // A late event is flagged yet still appended, so it counts in
                                 // text() and data_count().
                                 if (shared->record.finished)
                                   shared->record.event_after_finish = true;
                                 shared->record.events.push_back(event);
                                 shared->changed.notify_all();
                               },
                               [shared = shared_](const common::Status& finished) {
                                 std::lock_guard lock(shared->mutex);
                                 shared->record.finished = true;
                                 if (!finished) shared->record.error = finished.error();
                                 shared->changed.notify_all();
                               }};
}

bool StreamRecorder::wait_finished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  // The predicate is checked before sleeping, so an answer that came earlier returns at once.
  return shared_->changed.wait_for(lock, timeout, [this] { return shared_->record.finished; });
}

bool StreamRecorder::wait_data(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  // Finishing does not end this wait: a stream with fewer data forms uses the whole timeout.
  return shared_->changed.wait_for(lock, timeout,
                                   [&] { return shared_->record.data_count() >= count; });
}

StreamRecord StreamRecorder::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->record;
}

}  // namespace test_support
