// Remote video for the main program. One receiver per shown video track takes the track's newest
// frame, converts it on a thread of its own (never the engine's) and offers the event to the
// engine's capacity-2 queue: a camera as a 320-pixel JPEG in Base64 at most ten times a second,
// a watched share as raw RGBA pixels up to 3840 x 2160. A receiver converts nothing while that
// queue is full, so a busy engine thins the video instead of delaying it.
//
// Receiver states: running from `start` until its stream ends or it is destroyed; destroying it
// takes its sink off the track at once (a frame already in delivery is dropped) and waits for
// the conversion in hand, if any.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client_core/media_protocol.hpp"
#include "common/channel.hpp"
#include "rtc/media_stream.hpp"
#include "rtc/video_frame.hpp"
#include "rtc/video_stream.hpp"

namespace engine::video {

inline constexpr uint32_t camera_side = 320;
inline constexpr uint32_t share_side = 3840;
inline constexpr uint32_t share_max_area = 8'294'400; // 3840 x 2160
inline constexpr int camera_jpeg_quality = 70;
inline constexpr std::size_t camera_jpeg_limit = 2'800'000;
inline constexpr std::chrono::milliseconds camera_spacing{100};
inline constexpr int skipped_per_wake = 64;

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size &) const = default;
};

// The longer side brought down to `limit`, never up; each side at least 2.
Size scaled_size(uint32_t width, uint32_t height, uint32_t limit);
// Each side 2 to 3840 and at most 3840 x 2160 pixels.
bool share_size_fits(Size size);
// A camera frame may be converted once 100 ms have passed since the last conversion began.
bool camera_frame_due(std::chrono::steady_clock::time_point last,
                      std::chrono::steady_clock::time_point now);

// The event for one frame: a camera's JPEG without a track id, a share's pixels with one; none
// for a frame that cannot be shown (empty, oversized share, JPEG failure or too large).
std::optional<media_protocol::MediaEvent> display_frame(const rtc::BoxVideoFrame &frame,
                                                        int64_t user_id,
                                                        const std::optional<std::string> &track_id);

using EventSender = common::channel::Sender<media_protocol::MediaEvent>;

class Receiver {
public:
  // A camera receiver without a track id, a share receiver (remote or the own preview) with one.
  // The stream is on the track before this returns.
  Receiver(rtc::RtcVideoTrack track, int64_t user_id, std::optional<std::string> track_id,
           EventSender events);
  ~Receiver();
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;

  const std::optional<std::string> &track_id() const { return track_id_; }
  // For the tests: frames taken from the stream, and conversions begun.
  uint64_t frames_taken() const { return taken_.load(); }
  uint64_t conversions() const { return conversions_.load(); }

private:
  void run();

  int64_t user_id_;
  std::optional<std::string> track_id_;
  EventSender events_;
  std::unique_ptr<rtc::NativeVideoStream> stream_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> taken_{0};
  std::atomic<uint64_t> conversions_{0};
  std::thread thread_;
};

} // namespace engine::video
