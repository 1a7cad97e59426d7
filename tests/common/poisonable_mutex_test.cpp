/*
 * Checks when `lock()` yields a guard and when it yields nothing because the mutex is poisoned.
 * Poison comes from an exception that passes through a live guard or from a call to `poison()`,
 * and later locks then fail.
 */
#include "common/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using common::PoisonableMutex;

TEST(PoisonableMutex, LocksAgainAfterANormalRelease) {
  PoisonableMutex mutex;
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
  }
  auto again = mutex.lock();
  EXPECT_TRUE(again);
}

TEST(PoisonableMutex, AnExceptionThroughTheGuardPoisonsForGood) {
  PoisonableMutex mutex;
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    // Unwinding destroys the guard while this exception is in flight, and that is what poisons the
    // mutex.
    throw std::runtime_error("midway");
  } catch (const std::runtime_error &) {
  }
  EXPECT_TRUE(mutex.poisoned());
  EXPECT_FALSE(mutex.lock());
  EXPECT_FALSE(mutex.lock());
}

TEST(PoisonableMutex, AGuardMadeDuringUnwindingIsNotBlamedForIt) {
  PoisonableMutex mutex;
  struct LocksWhileUnwinding {
    PoisonableMutex &mutex;
    // This guard begins and ends inside unwinding already under way, so an exception merely being
    // in flight must not count against it.
    ~LocksWhileUnwinding() { auto guard = mutex.lock(); }
  };
  try {
    LocksWhileUnwinding locker{mutex};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error &) {
  }
  EXPECT_FALSE(mutex.poisoned());
}

TEST(PoisonableMutex, ExplicitPoisonAfterACaughtFailure) {
  PoisonableMutex mutex;
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  EXPECT_FALSE(mutex.lock());
}

TEST(PoisonableMutex, MovedGuardReleasesOnce) {
  PoisonableMutex mutex;
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    PoisonableMutex::Guard moved = std::move(*guard);
    // Destroys the moved-from guard, which must release nothing because `moved` now owns the lock.
    guard.reset();
    // Still held by `moved`: another thread cannot take it until this scope ends.
  }
  std::thread other([&] { EXPECT_TRUE(mutex.lock()); });
  other.join();
}

} // namespace
