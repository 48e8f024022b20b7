/*
 * Checks on real descriptors when UniqueFd closes and when it leaves the descriptor open, by
 * asking the system about the raw number.
 */
#include "common/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

// F_GETFD fails once the number is closed. The answer holds only while nothing else in the process
// opens a file, since the system reuses the lowest free number.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhenItGoesAway) {
  int raw = -1;
  {
    const common::UniqueFd fd(open_null());
    raw = fd.get();
    ASSERT_TRUE(fd);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, AMoveHandsOverTheOneClose) {
  common::UniqueFd first(open_null());
  const int raw = first.get();
  common::UniqueFd second = std::move(first);
  EXPECT_FALSE(first);  // NOLINT: a moved-from owner is empty by contract
  EXPECT_EQ(second.get(), raw);
  second.reset();
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, ReleaseGivesUpOwnershipWithoutClosing) {
  int raw = -1;
  {
    common::UniqueFd fd(open_null());
    // Leaves -1 behind, so the destructor skips its close.
    raw = fd.release();
    EXPECT_FALSE(fd);
  }
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(UniqueFd, CloseCheckedClosesOnceAndReportsSuccess) {
  common::UniqueFd fd(open_null());
  EXPECT_EQ(fd.close_checked(), 0);
  EXPECT_FALSE(fd);
  EXPECT_EQ(fd.close_checked(), 0);  // nothing left to close
}

}  // namespace
