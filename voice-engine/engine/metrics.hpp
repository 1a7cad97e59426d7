// Stream metrics: one video stream's report reduced to the record the main program shows, every
// two seconds while a share is sent or watched.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "client_core/media_protocol.hpp"
#include "rtc/stats.hpp"

namespace metrics {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds sampling_period{2};
inline constexpr std::chrono::seconds stats_deadline{1};

// What a task keeps between samples; the bitrate is the byte growth since the last one.
class Meter {
public:
  explicit Meter(Clock::time_point created = Clock::now()) : last_at(created) {}

  media_protocol::StreamMetrics sample(std::vector<rtc::stats::RtcStats> stats, int64_t user_id,
                                       bool sending, Clock::time_point now = Clock::now());

  std::optional<uint64_t> last_bytes;
  Clock::time_point last_at;
};

} // namespace metrics
