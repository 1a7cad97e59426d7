// Where this computer is now: the desktop's location service, GeoClue2, asked over the system
// bus. Each call opens its own bus connection and its own GeoClue2 client, starts it, polls its
// "Location" until a fix of 25 m or better arrives or the wait ends, and always stops the client
// it started. No other position source exists: when the service fails, the user picks a point.
//
// `current` blocks for up to the wait plus the bus round trips, so it runs on job threads only;
// any number may run at once, since nothing is shared. Positions are never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "records/location_types.hpp"

namespace location_provider {

using location_ui::location_types::Coordinates;

// How long the wait for a fix lasts and how often it looks.
struct Wait {
  std::chrono::milliseconds deadline{25'000};
  std::chrono::milliseconds poll{200};
};

// A fix this precise ends the wait at once.
inline constexpr double precise_metres = 25;
// A fix is taken when at most this old, and kept as the best one while at most `kept_age` old.
inline constexpr int64_t fresh_age = 10;
inline constexpr int64_t kept_age = 120;
inline constexpr int64_t ahead_limit = 60;

// The checked device position, or a text for the user.
std::expected<Coordinates, std::string> current(const Wait &wait = {});

// The GeoClue2 conversation alone: its fix, or the error's own text.
std::expected<Coordinates, std::string> platform_current(const Wait &wait = {});

// The wall clock in whole Unix seconds.
int64_t now();

} // namespace location_provider
