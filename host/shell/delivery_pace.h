// How often the page is handed events. Each delivery is one script evaluation in the page, and
// every evaluation costs the page a task of its own, a store change and a redraw: eight fast
// streams delivered as fast as the main loop idles would cost it hundreds a second. So a
// delivery carries everything that waits, and the next one follows no sooner than one interval
// after it; an event after a quiet spell still goes at once.
#pragma once

#include <atomic>
#include <chrono>

namespace shell {

class DeliveryPace {
 public:
  using Clock = std::chrono::steady_clock;
  // About half a frame: events wait at most this long, and the page takes at most two
  // deliveries per frame.
  static constexpr std::chrono::milliseconds kInterval{8};

  // Any thread: how long a drain scheduled at `now` waits before it runs.
  std::chrono::milliseconds wait_at(Clock::time_point now) const;
  // Main thread: a delivery ran at `now`.
  void delivered_at(Clock::time_point now);

 private:
  // Nanoseconds on Clock of the last delivery; "never" is far enough back to need no wait.
  std::atomic<Clock::rep> last_{0};
  std::atomic<bool> has_delivered_{false};
};

}  // namespace shell
