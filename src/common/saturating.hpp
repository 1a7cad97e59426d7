// Differences of Unix times that stay at the limits of the 64-bit range instead of wrapping, and
// sums of byte counts that stay at the largest value.
#pragma once

#include <cstdint>
#include <limits>

namespace common::saturating {

constexpr int64_t sub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

static_assert(sub(std::numeric_limits<int64_t>::min(), 1) == std::numeric_limits<int64_t>::min());
static_assert(sub(std::numeric_limits<int64_t>::max(), -1) == std::numeric_limits<int64_t>::max());
static_assert(sub(5, 7) == -2);

constexpr uint64_t add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return std::numeric_limits<uint64_t>::max();
}

static_assert(add(std::numeric_limits<uint64_t>::max(), 1) == std::numeric_limits<uint64_t>::max());
static_assert(add(2, 3) == 5);

} // namespace common::saturating
