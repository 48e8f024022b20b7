/*
 * Checks that Result and Status give back exactly the value or error text they were built from.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(Result, HoldsTheValueAndMovesItOut) {
  // unique_ptr cannot be copied, so this compiles only while Result moves its value in and value()
  // returns a reference that can be moved from.
  common::Result<std::unique_ptr<int>> result(std::make_unique<int>(7));
  ASSERT_TRUE(result);
  const std::unique_ptr<int> taken = std::move(result.value());
  EXPECT_EQ(*taken, 7);
}

TEST(Result, AFailureKeepsItsTextExactly) {
  const std::string text =
      "保存失败：磁盘已满 (write velmora-config.json: No space left on device)";
  const auto result = common::Result<int>::failure(text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), text);
}

TEST(Status, IsDoneOrAFailure) {
  const common::Status done = common::Done{};
  const common::Status failed = common::Status::failure("not a folder: /tmp/x");
  EXPECT_TRUE(done);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "not a folder: /tmp/x");
}

}  // namespace
