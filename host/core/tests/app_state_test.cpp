/*
 * Checks the set of cancellation keys: one-time removal, whole-key comparison, the age limit at a
 * stream's start and the sweep of old entries. The age tests pass chosen times instead of
 * sleeping, so they do not depend on how fast the machine runs.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using Clock = core::AppState::Clock;
using std::chrono::seconds;

TEST(AppState, RequestThenTakeRemovesTheKeyOnce) {
  core::AppState state;
  state.request("r1-m1");
  // The repeated request adds no second entry, so one take uses up both.
  state.request("r1-m1");
  EXPECT_EQ(state.size(), 1u);
  EXPECT_TRUE(state.take("r1-m1"));
  EXPECT_FALSE(state.take("r1-m1"));
  EXPECT_EQ(state.size(), 0u);
}

TEST(AppState, KeysAreComparedWhole) {
  core::AppState state;
  state.request("round-model");
  EXPECT_FALSE(state.take("round"));
  EXPECT_FALSE(state.take("round-model-2"));
  EXPECT_TRUE(state.contains("round-model"));
}

TEST(AppState, ClearForgetsARequest) {
  core::AppState state;
  state.request("k");
  state.clear("k");
  // Clearing an absent key must be harmless.
  state.clear("never-there");
  EXPECT_FALSE(state.contains("k"));
}

TEST(AppState, AFreshRequestStopsAStreamAtItsStart) {
  core::AppState state;
  const auto now = Clock::now();
  state.request("k", now);
  EXPECT_TRUE(state.take_at_start("k", now + seconds(9)));
  EXPECT_FALSE(state.contains("k"));
}

TEST(AppState, AStaleRequestIsClearedAtStartWithoutStopping) {
  core::AppState state;
  const auto now = Clock::now();
  state.request("k", now);
  // Together with the 9-second case above, this pins the limit: at exactly 10 seconds a request is
  // already stale.
  EXPECT_FALSE(state.take_at_start("k", now + seconds(10)));
  EXPECT_FALSE(state.contains("k"));
  EXPECT_FALSE(state.take_at_start("absent", now));
}

TEST(AppState, StaleRequestsNeverTakenAreSweptAsTheSetGrows) {
  core::AppState state;
  const auto old_time = Clock::now();
  for (int i = 0; i < 300; ++i) state.request("old-" + std::to_string(i), old_time);
  const auto later = old_time + seconds(11);
  for (int i = 0; i < 300; ++i) state.request("new-" + std::to_string(i), later);
  EXPECT_FALSE(state.contains("old-0"));
  EXPECT_TRUE(state.contains("new-0"));
  EXPECT_TRUE(state.contains("new-299"));
  // Of 600 requested keys, no more than the 300 new ones may remain.
  EXPECT_LE(state.size(), 300u);
}

}  // namespace
