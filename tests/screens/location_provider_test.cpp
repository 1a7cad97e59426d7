// The device position against GeoClue2 played on the test's private bus, named as the system bus.
#include "screens/location_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fake_geoclue.hpp"
#include "support/scoped_env.hpp"

namespace {

using location_provider::Wait;
using velmora::testing::FakeGeoClue;
using velmora::testing::ScopedEnv;
using Fix = FakeGeoClue::Fix;
using namespace std::chrono_literals;

// The whole message current() returns when the deadline passes without a usable fix. Two tests
// compare it exactly, so a change of wording in the provider has to be repeated here.
constexpr const char *no_fresh_fix = "GeoClue: GeoClue did not provide a fresh location. Choose a "
                                     "point manually if the service is unavailable.";

// A short wait: the deadline and the poll are the program's 25 s and 200 ms scaled down.
constexpr Wait quick{1500ms, 20ms};

// The override is a fixture member, so it is in place before a test body starts the fake or calls
// current(), and both then look for the system bus at the same address.
class DevicePosition : public ::testing::Test {
protected:
  // The session bus of the test's own dbus-run-session plays the system bus.
  ScopedEnv system_bus_{"DBUS_SYSTEM_BUS_ADDRESS",
                        std::getenv("DBUS_SESSION_BUS_ADDRESS")
                            ? std::optional<std::string>(std::getenv("DBUS_SESSION_BUS_ADDRESS"))
                            : std::nullopt};

  // An absent call gives calls.size(), so comparing the result with the size asks whether the call
  // was never made.
  static size_t index_of(const std::vector<std::string> &calls, const std::string &call) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == call) return i;
    return calls.size();
  }
  static size_t count_of(const std::vector<std::string> &calls, const std::string &call) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
};

TEST_F(DevicePosition, PreciseFixOnTheFirstPollEndsTheWaitAndStopsTheClient) {
  // A Fix is written as latitude, longitude, accuracy and age in seconds; a negative age puts the
  // timestamp in the future.
  FakeGeoClue geoclue({.polls = {Fix{55.7558, 37.6173, 10, 0}}});
  ASSERT_TRUE(geoclue.start());
  const auto started = std::chrono::steady_clock::now();
  // A wait far longer than the test: only the precise fix can end it early.
  const auto fix = location_provider::current({60s, 200ms});
  // Half of the 60 s deadline: wide enough for a slow machine, yet still a failure if the wait
  // runs to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_TRUE(fix) << fix.error();
  EXPECT_DOUBLE_EQ(fix->latitude, 55.7558);
  EXPECT_DOUBLE_EQ(fix->longitude, 37.6173);
  EXPECT_EQ(fix->accuracy, 10.0);
  // The two seconds allow for the clock moving on between the fix being stamped and this check.
  EXPECT_LE(std::abs(fix->timestamp - location_provider::now()), 2);
  EXPECT_EQ(geoclue.location_reads(), 1u);

  // The two comparisons below cover the log from first call to last, so one extra or reordered
  // call fails the test. The client's properties must be set before Start.
  const auto calls = geoclue.calls();
  const std::vector<std::string> head(calls.begin(), calls.begin() + 4);
  EXPECT_EQ(head, (std::vector<std::string>{"GetClient", "Set DesktopId 'velmora'",
                                            "Set RequestedAccuracyLevel uint32 8", "Start"}));
  EXPECT_EQ(calls.back(), "Stop");
  // The fix's properties in the order they are read, and nothing else set.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()),
            (std::vector<std::string>{"Get Location", "Get Timestamp", "Get Latitude",
                                      "Get Longitude", "Get Accuracy", "Stop"}));
}

TEST_F(DevicePosition, OnlyCoarseFixesGiveTheBestAtTheDeadline) {
  // The best fix, 40, stands between 60 and 50, so taking either the first or the last fix would
  // fail. The empty first poll must not end the wait.
  FakeGeoClue geoclue(
      {.polls = {std::nullopt, Fix{1, 2, 60, 0}, Fix{3, 4, 40, 0}, Fix{5, 6, 50, 0}}});
  ASSERT_TRUE(geoclue.start());
  // 1500 ms at 20 ms a poll leaves room for about 75 polls, far more than the script holds.
  const auto fix = location_provider::current(quick);
  ASSERT_TRUE(fix) << fix.error();
  EXPECT_EQ(fix->latitude, 3);
  EXPECT_EQ(fix->accuracy, 40.0);
  // It polled until the deadline, well past the four scripted reads.
  EXPECT_GT(geoclue.location_reads(), 4u);
  EXPECT_EQ(geoclue.calls().back(), "Stop");
}

TEST_F(DevicePosition, OfEqualAccuracyTheLaterFixWins) {
  // With ages 5, 2 and 8 the second fix has the newest timestamp. "Later" therefore means the
  // fix's own time, not its order of arrival.
  FakeGeoClue geoclue({.polls = {Fix{1, 1, 40, 5}, Fix{2, 2, 40, 2}, Fix{3, 3, 40, 8}}});
  ASSERT_TRUE(geoclue.start());
  const auto fix = location_provider::current(quick);
  ASSERT_TRUE(fix) << fix.error();
  EXPECT_EQ(fix->latitude, 2);
}

TEST_F(DevicePosition, FixesThatAreNoCandidatesAreSkipped) {
  struct Case {
    const char *name;
    Fix fix;
  };
  // Each case breaks one rule only. Apart from the NaN one, all have accuracy 10, which would end
  // the wait with success if the broken rule were not checked.
  const Case cases[] = {
      {"11 seconds old", Fix{1, 2, 10, 11}},
      {"latitude 91", Fix{91, 2, 10, 0}},
      {"NaN accuracy", Fix{1, 2, std::nan(""), 0}},
      {"more than 60 seconds ahead", Fix{1, 2, 10, -65}},
  };
  for (const Case &c : cases) {
    FakeGeoClue geoclue({.polls = {c.fix}});
    ASSERT_TRUE(geoclue.start()) << c.name;
    // Every case runs to its deadline, so the wait is cut to 200 ms.
    const auto fix = location_provider::current({200ms, 20ms});
    ASSERT_FALSE(fix) << c.name;
    EXPECT_EQ(fix.error(), no_fresh_fix) << c.name;
    EXPECT_EQ(geoclue.calls().back(), "Stop") << c.name;
  }
}

TEST_F(DevicePosition, SkippedFixesLeaveTheGoodOne) {
  // The bad fixes with accuracy 5 would beat the good one at 30 if they were let through. NaN
  // compares false with everything, so it has to be dropped before the fixes are ranked.
  FakeGeoClue geoclue({.polls = {Fix{91, 2, 5, 0}, Fix{1, 2, std::nan(""), 0}, Fix{7, 8, 30, 0},
                                 Fix{9, 9, 5, 12}}});
  ASSERT_TRUE(geoclue.start());
  const auto fix = location_provider::current(quick);
  ASSERT_TRUE(fix) << fix.error();
  EXPECT_EQ(fix->latitude, 7);
}

TEST_F(DevicePosition, NoFixForTheWholeWait) {
  FakeGeoClue geoclue({.polls = {std::nullopt}});
  ASSERT_TRUE(geoclue.start());
  const auto fix = location_provider::current({200ms, 20ms});
  ASSERT_FALSE(fix);
  EXPECT_EQ(fix.error(), no_fresh_fix);
  // More than one read shows that a poll without a location is retried, not treated as an error.
  EXPECT_GT(geoclue.location_reads(), 1u);
  EXPECT_EQ(geoclue.calls().back(), "Stop");
}

TEST_F(DevicePosition, RefusedStartIsReportedAndNothingIsStopped) {
  FakeGeoClue geoclue({.polls = {Fix{1, 2, 10, 0}}, .refuse_start = true});
  ASSERT_TRUE(geoclue.start());
  const auto fix = location_provider::current(quick);
  ASSERT_FALSE(fix);
  // Only the prefix, the reason's key word and the closing advice are checked, which leaves the
  // rest of the reason free to change.
  EXPECT_TRUE(fix.error().starts_with("GeoClue: ")) << fix.error();
  EXPECT_NE(fix.error().find("refused"), std::string::npos) << fix.error();
  EXPECT_TRUE(fix.error().ends_with(". Choose a point manually if the service is unavailable."));
  const auto calls = geoclue.calls();
  // Stop is owed only after a successful Start, and polling must not begin without one.
  EXPECT_EQ(count_of(calls, "Stop"), 0u);
  EXPECT_EQ(index_of(calls, "Get Location"), calls.size());
}

TEST_F(DevicePosition, UnreadableFixEndsTheWaitAndStillStops) {
  Fix broken{1, 2, 10, 0};
  broken.unreadable = true;
  FakeGeoClue geoclue({.polls = {broken}});
  ASSERT_TRUE(geoclue.start());
  const auto fix = location_provider::current(quick);
  ASSERT_FALSE(fix);
  // Timestamp is the first property read after Location, so it is the one named in the error.
  EXPECT_NE(fix.error().find("refused Timestamp"), std::string::npos) << fix.error();
  EXPECT_EQ(geoclue.calls().back(), "Stop");
  // A single read shows that a failed property read ends the wait at once, unlike a fix with bad
  // values, which is skipped and polled past.
  EXPECT_EQ(geoclue.location_reads(), 1u);
}

TEST_F(DevicePosition, MissingServiceAndMissingBus) {
  // No GeoClue2 on the bus at all.
  const auto absent = location_provider::current(quick);
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("org.freedesktop.GeoClue2"), std::string::npos) << absent.error();

  // Declared only after the first call, which needs a working bus to find the service missing.
  // From here on the address leads to no socket, so connecting itself fails.
  const ScopedEnv nowhere("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
  const auto no_bus = location_provider::current(quick);
  ASSERT_FALSE(no_bus);
  EXPECT_TRUE(no_bus.error().starts_with("GeoClue: ")) << no_bus.error();
}

TEST_F(DevicePosition, EveryCallHasItsOwnClientConversation) {
  FakeGeoClue geoclue({.polls = {Fix{1, 2, 10, 0}}});
  ASSERT_TRUE(geoclue.start());
  ASSERT_TRUE(location_provider::current(quick));
  ASSERT_TRUE(location_provider::current(quick));
  const auto calls = geoclue.calls();
  // Counts of two show that the second call neither reuses the first one's client nor leaves it
  // running.
  EXPECT_EQ(count_of(calls, "GetClient"), 2u);
  EXPECT_EQ(count_of(calls, "Start"), 2u);
  EXPECT_EQ(count_of(calls, "Stop"), 2u);
}

} // namespace
