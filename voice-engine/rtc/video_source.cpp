/*
 * Feeds captured frames, stamped and with their metadata, to a native video source, and fills the
 * time before the first one with black frames from a detached thread. The two sides share one
 * atomic counter: capture_frame raises it, and keep_alive ends once it is no longer zero or no
 * longer exists. Both wrap their pixels with native_frame before handing them over.
 */
#include "rtc/video_source.hpp"

#include <chrono>
#include <thread>

namespace rtc {

namespace {

constexpr std::chrono::milliseconds keep_alive_period{100};

// The enum values are the degrees themselves, so the cast gives 90 for R90; rotation_of on the
// receiving side turns them back.
livekit_ffi::VideoFrame native_frame(const I420Buffer &buffer, int64_t timestamp_us,
                                     VideoRotation rotation) {
  // The native frame owns packed planes; one copy per frame, as the sender's appsrc takes one
  // buffer of its own anyway.
  return livekit_ffi::VideoFrameBuilder()
      .set_video_frame_buffer(buffer.sys_handle())
      .set_timestamp_us(timestamp_us)
      .set_rotation(static_cast<int>(rotation))
      .build();
}

void keep_alive(std::weak_ptr<std::atomic<uint64_t>> weak_counter,
                std::shared_ptr<livekit_ffi::VideoTrackSource> native, VideoResolution size) {
  // The counter is locked only for the length of the check. Holding it longer would keep it alive
  // from this thread, and the loss of the last handle would go unnoticed.
  auto captured = [&] {
    const std::shared_ptr<std::atomic<uint64_t>> counter = weak_counter.lock();
    return !counter || counter->load() != 0;
  };
  // A source without a size has no picture to fill, so it gets no black frames at all.
  if (captured() || size.width == 0 || size.height == 0) {
    return;
  }
  // One black buffer serves every tick; only the timestamp is new each time.
  const I420Buffer black = I420Buffer::new_black(size.width, size.height, size.width,
                                                 (size.width + 1) / 2, (size.width + 1) / 2);
  // Ticks are set from the start time, not from the end of the last send: they stay at 0, 100 and
  // 200 ms even if a send takes 5 ms. The steady clock keeps them free of wall clock changes.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_until(next);
    next += keep_alive_period;
    if (captured()) {
      return;
    }
    (void)native->on_captured_frame(native_frame(black, wall_clock_us(), VideoRotation::R0), {});
  }
}

} // namespace

// Whole seconds and the rest are converted apart, and the rest is cut, not rounded: 1.234567891 s
// gives 1000000 + 234567 = 1234567. The system clock can be set back, so later calls may return
// smaller values.
int64_t wall_clock_us() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return seconds.count() * 1'000'000 + nanos.count() / 1000;
}

NativeVideoSource::NativeVideoSource(VideoResolution resolution, bool is_screencast)
    : captured_(std::make_shared<std::atomic<uint64_t>>(0)),
      native_(livekit_ffi::new_video_track_source({resolution.width, resolution.height},
                                                  is_screencast)) {
  // The thread gets its own copies of its arguments and never touches this object, which may
  // therefore be moved or destroyed while the thread runs.
  std::thread(keep_alive, std::weak_ptr<std::atomic<uint64_t>>(captured_), native_, resolution)
      .detach();
}

// Const because only the shared counter and native source change, not the handle. A timestamp of 0
// means now and so cannot be sent as a real time.
bool NativeVideoSource::capture_frame(const VideoFrame &frame) const {
  const int64_t timestamp = frame.timestamp_us != 0 ? frame.timestamp_us : wall_clock_us();
  livekit_ffi::FrameMetadata metadata;
  if (frame.frame_metadata) {
    metadata.present = true;
    // The native struct has no absent state for these fields, so a missing value travels as 0;
    // VideoTrackObserver turns 0 back into absent.
    metadata.user_timestamp = frame.frame_metadata->user_timestamp.value_or(0);
    metadata.frame_id = frame.frame_metadata->frame_id.value_or(0);
    if (frame.frame_metadata->user_data) {
      metadata.user_data = *frame.frame_metadata->user_data;
    }
  }
  // Counted before the native side sees it, so the keep-alive stops even for a dropped frame.
  captured_->fetch_add(1);
  return native_->on_captured_frame(native_frame(frame.buffer, timestamp, frame.rotation),
                                    metadata);
}

// Asks the native source each time instead of keeping the size given to the constructor.
VideoResolution NativeVideoSource::video_resolution() const {
  const livekit_ffi::VideoResolution resolution = native_->video_resolution();
  return {resolution.width, resolution.height};
}

void NativeVideoSource::set_packet_trailer_handler(
    std::shared_ptr<livekit_ffi::PacketTrailerHandler> handler) const {
  native_->set_packet_trailer_handler(std::move(handler));
}

} // namespace rtc
