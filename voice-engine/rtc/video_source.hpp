// A video source the call worker feeds with frames it makes itself (the camera, a shared screen).
// Until the first real frame arrives a keep-alive feeds it a black frame of its initial size every
// 100 ms, the first at once, so a published track never stays without frames; after the first
// real frame, or once every handle is gone, the keep-alive ends for good.
//
// The keep-alive runs on a thread of its own (the typed layer has no runtime to spawn on); it
// holds the counter weakly and the native source strongly, so a dropped source lives on at most
// until its next tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "native/video_source.hpp"
#include "rtc/video_frame.hpp"

namespace rtc {

struct VideoResolution {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const VideoResolution &) const = default;
};

class NativeVideoSource {
public:
  NativeVideoSource(VideoResolution resolution, bool is_screencast);

  // False when the native source dropped the frame.
  bool capture_frame(const VideoFrame &frame) const;
  VideoResolution video_resolution() const;
  void set_packet_trailer_handler(std::shared_ptr<livekit_ffi::PacketTrailerHandler> handler) const;

  const std::shared_ptr<livekit_ffi::VideoTrackSource> &native() const { return native_; }

private:
  std::shared_ptr<std::atomic<uint64_t>> captured_;
  std::shared_ptr<livekit_ffi::VideoTrackSource> native_;
};

// Microseconds since the Unix epoch, as a frame with timestamp 0 is stamped.
int64_t wall_clock_us();

} // namespace rtc
