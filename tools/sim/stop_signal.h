// Lets every paced wait end at once when the server stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sim {

class StopSignal {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits until `deadline`; false when the server stopped first.
  bool sleep_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_until(lock, deadline, [this] { return stopped_; });
  }

  bool sleep_for(Clock::duration duration) { return sleep_until(Clock::now() + duration); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

}  // namespace sim
