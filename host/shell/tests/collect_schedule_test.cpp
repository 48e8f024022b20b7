/*
 * Checks when a collection falls due. Activity leaves one owed; check() grants it once the quiet
 * time has passed since the latest activity, and on_hidden() grants it at once. Either grant
 * settles the debt, so the next question gets a no until new activity. Moments are offsets from
 * one start time handed in through at(), so no test sleeps.
 */
#include "shell/gtk/collect_schedule.h"

#include <gtest/gtest.h>

#include <chrono>

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = CollectSchedule::Clock;

constexpr auto kQuiet = 2500ms;

class CollectScheduleTest : public ::testing::Test {
 protected:
  CollectSchedule schedule{kQuiet};
  Clock::time_point start = Clock::now();
  Clock::time_point at(Clock::duration offset) const { return start + offset; }
};

TEST_F(CollectScheduleTest, NothingOwedBeforeAnyActivity) {
  const CollectSchedule::Check check = schedule.check(at(10s));
  EXPECT_FALSE(check.collect_now);
  EXPECT_FALSE(check.check_again_in.has_value());
  EXPECT_FALSE(schedule.on_hidden());
}

TEST_F(CollectScheduleTest, CollectsOnceAfterTheQuietAndNotAgainUntilNewActivity) {
  schedule.note_activity(at(0ms));
  EXPECT_TRUE(schedule.check(at(kQuiet)).collect_now);
  // The check that said collect_now has already cleared the debt: no separate call reports the
  // collection as done, and no further check is asked for.
  const CollectSchedule::Check later = schedule.check(at(kQuiet + 10s));
  EXPECT_FALSE(later.collect_now);
  EXPECT_FALSE(later.check_again_in.has_value());

  schedule.note_activity(at(20s));
  EXPECT_TRUE(schedule.check(at(20s + kQuiet)).collect_now);
}

// Events keep coming while answers stream, and keys while the user types: each one moves the
// collection on, so it lands only once they stop.
TEST_F(CollectScheduleTest, ActivityInsideTheQuietPutsTheCollectionOff) {
  schedule.note_activity(at(0ms));
  for (auto moment = 100ms; moment <= 10s; moment += 100ms) schedule.note_activity(at(moment));
  const CollectSchedule::Check early = schedule.check(at(kQuiet));
  EXPECT_FALSE(early.collect_now);
  ASSERT_TRUE(early.check_again_in.has_value());
  // Due at 10s + 2.5s = 12.5s; asked at 2.5s, the wait left is 10s.
  EXPECT_EQ(*early.check_again_in, 10s);

  const CollectSchedule::Check almost = schedule.check(at(10s + kQuiet - 1ms));
  EXPECT_FALSE(almost.collect_now);
  EXPECT_EQ(almost.check_again_in, std::optional<Clock::duration>(1ms));
  EXPECT_TRUE(schedule.check(at(10s + kQuiet)).collect_now);
}

TEST_F(CollectScheduleTest, HidingCollectsAtOnceWhenOwedAndSettlesTheDebt) {
  schedule.note_activity(at(0ms));
  EXPECT_TRUE(schedule.on_hidden());
  // Hiding took the collection this activity owed, so its quiet time ends without a second one.
  EXPECT_FALSE(schedule.check(at(kQuiet)).collect_now);
  EXPECT_FALSE(schedule.on_hidden());
}

}  // namespace
}  // namespace shell::gtk
