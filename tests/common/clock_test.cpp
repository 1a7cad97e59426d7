/*
 * Checks that both clock readings are Unix time, one in seconds and one in milliseconds.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

TEST(Clock, NowIsUnixSeconds) {
  const int64_t now = common::clock::now_unix();
  EXPECT_GT(now, 1'700'000'000); // after 2023
  EXPECT_LT(now, 4'102'444'800); // before 2100: seconds, not milliseconds
}

TEST(Clock, MillisAgreeWithSeconds) {
  // Readings on both sides allow for the second changing in between.
  const int64_t before = common::clock::now_unix();
  const int64_t millis = common::clock::now_unix_millis();
  const int64_t after = common::clock::now_unix();
  EXPECT_GE(millis / 1000, before);
  EXPECT_LE(millis / 1000, after);
}
