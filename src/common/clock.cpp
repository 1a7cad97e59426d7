/*
 * Reads the system's wall clock and cuts it to whole seconds or milliseconds; no state is shared,
 * and successive results can go backwards when the clock is set back.
 */
#include "common/clock.hpp"

#include <chrono>

namespace common::clock {

int64_t now_unix() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

int64_t now_unix_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : millis;
}

} // namespace common::clock
