// Streaming cache files filled while they play: the waits of a download, and the background
// threads that complete files.
//
// A streaming download (`ClientCore::download_media_cache_until`) fetches the missing sealed
// chunks with up to six worker threads by ranged requests, stages them on disk and appends them
// in order on its own thread; it stops and joins its workers before it returns, on every path. A
// second caller of the same file waits for the first (8 s for the first MiB, else 300 s). All
// waits read `MediaWaits`, so tests drive them with a clock of their own.
//
// Completion threads (`ClientCore::spawn_media_cache_completion`) grow one file each in 6 MiB
// steps while `MEDIA_PREVIEWS_ENABLED` holds. Life cycle of the process's set of them: accepting
// → (`stop_media_cache_completions`) stopped: every thread has ended and none starts again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace client_core::service::media_streaming {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t max_workers = 6;
inline constexpr auto append_poll = 80ms;
inline constexpr auto waiter_poll = 120ms;
inline constexpr auto range_retry_pause = 120ms;
inline constexpr uint64_t first_piece_target = 1'048'576;
inline constexpr std::chrono::seconds first_piece_wait{8};
inline constexpr std::chrono::seconds long_wait{300};
inline constexpr uint64_t completion_step = 6'291'456;

// The clock and sleep of a download's waits; empty members mean the steady clock and the
// thread's own sleep. `cancel`, when given, ends waits and stops workers once it is true.
struct MediaWaits {
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  const std::atomic<bool> *cancel = nullptr;

  Clock::time_point current() const { return now ? now() : Clock::now(); }
  void pause(std::chrono::milliseconds span) const;
  bool cancelled() const { return cancel != nullptr && cancel->load(); }
};

// Ends the completion threads after their current step and waits for them; none starts again.
void stop_media_cache_completions();

// Completion threads started and not yet ended.
std::size_t running_media_cache_completions();

} // namespace client_core::service::media_streaming
