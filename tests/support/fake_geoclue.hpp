// GeoClue2 as the desktop's location service plays it, on the test's own bus (which the test
// names as the system bus through DBUS_SYSTEM_BUS_ADDRESS). Typed from GeoClue2's interfaces:
// the manager hands out one client; the client takes DesktopId and RequestedAccuracyLevel, is
// started and stopped, and shows its current fix in "Location" ("/" while it has none); a fix is
// an object with Timestamp (seconds, microseconds), Latitude, Longitude and Accuracy.
//
// The test scripts what each read of "Location" finds; every call and property access is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

class FakeBusService;

class FakeGeoClue {
public:
  struct Fix {
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0;
    int64_t age_seconds = 0; // the fix's timestamp this long before the moment it is read
    bool unreadable = false; // its property reads are refused
  };
  struct Script {
    // One entry per read of "Location": a fix, or none for "/". The last entry repeats.
    std::vector<std::optional<Fix>> polls;
    bool refuse_start = false;
    bool refuse_get_client = false;
  };

  explicit FakeGeoClue(Script script);
  ~FakeGeoClue();
  FakeGeoClue(const FakeGeoClue &) = delete;
  FakeGeoClue &operator=(const FakeGeoClue &) = delete;

  // Owns "org.freedesktop.GeoClue2" on the session bus; false when it cannot.
  bool start();

  // Every call in arrival order: "GetClient", "Start", "Stop", "Set DesktopId 'velmora'",
  // "Set RequestedAccuracyLevel uint32 8", "Get Location", "Get Timestamp", …
  std::vector<std::string> calls() const;
  size_t location_reads() const;

private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<FakeBusService> bus_;
};

} // namespace velmora::testing
