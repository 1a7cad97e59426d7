#include "common/clock.hpp"

#include <gtest/gtest.h>

TEST(Clock, NowIsUnixSeconds) {
  const int64_t now = common::clock::now_unix();
  EXPECT_GT(now, 1'700'000'000);        // after 2023
  EXPECT_LT(now, 4'102'444'800);        // before 2100: seconds, not milliseconds
}
