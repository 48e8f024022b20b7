#include "delivery_pace.h"

namespace shell {

std::chrono::milliseconds DeliveryPace::wait_at(Clock::time_point now) const {
  if (!has_delivered_.load(std::memory_order_acquire)) return std::chrono::milliseconds(0);
  const Clock::time_point last{Clock::duration(last_.load(std::memory_order_acquire))};
  const Clock::duration since = now - last;
  if (since >= kInterval || since < Clock::duration::zero()) return std::chrono::milliseconds(0);
  // Rounded up, so the drain never runs a little early and waits a whole interval again.
  return std::chrono::ceil<std::chrono::milliseconds>(kInterval - since);
}

void DeliveryPace::delivered_at(Clock::time_point now) {
  last_.store(now.time_since_epoch().count(), std::memory_order_release);
  has_delivered_.store(true, std::memory_order_release);
}

}  // namespace shell
