// Stream metrics: one video stream's report reduced to the record the main program shows, every
// two seconds while a share is sent or watched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media_protocol.hpp"
#include "common/channel.hpp"
#include "rtc/stats.hpp"

namespace room {
class Room;
}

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

// The statistics of one stream, answered within the deadline or failed.
using StatsQuery = std::function<std::expected<std::vector<rtc::stats::RtcStats>, std::string>(
    std::chrono::milliseconds deadline)>;
using EventSender = common::channel::Sender<media_protocol::MediaEvent>;

// One stream's sampling: a report every period, its record offered to the events without
// waiting (dropped when there is no room). A failed or late report sends nothing for that tick
// and leaves the meter as it was; nothing ends the task but its owner dropping it.
class Task {
public:
  Task(StatsQuery query, EventSender events, int64_t user_id, bool sending);
  ~Task(); // at most one deadline's wait for a request under way
  Task(const Task &) = delete;
  Task &operator=(const Task &) = delete;

private:
  void run(StatsQuery query, EventSender events, int64_t user_id, bool sending);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The own share's video track, by its publication's sid.
std::unique_ptr<Task> sending(std::shared_ptr<const room::Room> room, std::string track_sid, EventSender events,
                              int64_t user_id);
// A watched share's video track, by its sid; `user_id` is the sharer's.
std::unique_ptr<Task> receiving(std::shared_ptr<const room::Room> room, std::string track_sid, EventSender events,
                                int64_t user_id);

} // namespace metrics
