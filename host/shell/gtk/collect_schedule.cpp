/*
 * Activity sets one timestamp; a due check or hiding clears it, so a busy spell is never collected
 * twice.
 */
#include "collect_schedule.h"

namespace shell::gtk {

void CollectSchedule::note_activity(Clock::time_point now) { last_activity_ = now; }

CollectSchedule::Check CollectSchedule::check(Clock::time_point now) {
  if (!last_activity_) return {};
  const Clock::duration quiet_for = now - *last_activity_;
  // With 10 s of quiet required and activity 4 s ago, 6 s remain.
  if (quiet_for < quiet_) return {.collect_now = false, .check_again_in = quiet_ - quiet_for};
  last_activity_.reset();
  return {.collect_now = true, .check_again_in = std::nullopt};
}

bool CollectSchedule::on_hidden() {
  const bool owed = last_activity_.has_value();
  last_activity_.reset();
  return owed;
}

}  // namespace shell::gtk
