/*
 * Takes captured frames, checks and re-times them, trims raw pictures to multiples of 4 and passes
 * the result to the registered sinks. `on_captured_frame` runs the whole path on the capturer's
 * thread under one mutex, which also guards the sink list, the trailer handler, the clock state
 * and the reusable crop picture. Metadata is stored under the new timestamp before a sink sees the
 * frame. Encoded units take the same path but skip the size check on pixels and the crop.
 */
#include "native/video_source.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace livekit_ffi {

namespace {

// A monotonic clock, so changes to the system time do not disturb frame times. The values are not
// wall-clock dates.
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Copies the centred `width` x `height` part of a packed I420 picture.
void crop_i420(const VideoFrame &from, int width, int height, VideoFrame &to) {
  // Offsets are rounded down to even so that `left / 2` and `top / 2` hit the matching chroma
  // sample. Trimming 1283 columns to 1280 gives 3 / 2 = 1, rounded to 0, so the surplus comes off
  // the right edge. The target size must be even, and `to` must be a different frame from `from`.
  const int left = ((from.width - width) / 2) & ~1;
  const int top = ((from.height - height) / 2) & ~1;
  to.width = width;
  to.height = height;
  to.i420.resize(static_cast<std::size_t>(width) * height +
                 2 * static_cast<std::size_t>(width / 2) * (height / 2));
  uint8_t *out = to.i420.data();
  const uint8_t *y = from.i420.data();
  for (int row = 0; row < height; ++row, out += width) {
    std::memcpy(out, y + static_cast<std::size_t>(top + row) * from.width + left,
                static_cast<std::size_t>(width));
  }
  // The source's chroma planes round up, unlike the cropped ones: a 1283-wide picture has 642
  // chroma columns. This width is the row step, so rounding down would shift each row further.
  const int from_chroma_width = (from.width + 1) / 2;
  const int from_chroma_height = (from.height + 1) / 2;
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t *chroma =
        from.i420.data() + static_cast<std::size_t>(from.width) * from.height +
        static_cast<std::size_t>(plane) * from_chroma_width * from_chroma_height;
    for (int row = 0; row < height / 2; ++row, out += width / 2) {
      std::memcpy(out,
                  chroma + static_cast<std::size_t>(top / 2 + row) * from_chroma_width + left / 2,
                  static_cast<std::size_t>(width / 2));
    }
  }
}

// The least number of bytes a packed picture can have, with chroma rounded up: 5x3 needs 15 + 12 =
// 27.
std::size_t i420_size(int width, int height) {
  return static_cast<std::size_t>(width) * height +
         2 * static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
}

} // namespace

VideoTrackSource::VideoTrackSource(VideoResolution resolution, bool is_screencast)
    : resolution_(resolution), is_screencast_(is_screencast) {}

VideoResolution VideoTrackSource::video_resolution() const {
  std::lock_guard lock(mutex_);
  return resolution_;
}

// Expects the mutex to be held, as it changes the clock state without locking. If the first frame
// is stamped 1000 when the local clock reads 5000, the offset is 4000 from then on. A second frame
// also stamped 1000 maps to 5000 again and is raised to 5001, so results strictly increase and can
// identify a frame.
int64_t VideoTrackSource::translate(int64_t timestamp_us) {
  // The capturer's clock onto ours: a fixed offset from the first frame, never backwards and
  // never ahead of now.
  const int64_t now = now_us();
  if (!offset_us_) {
    offset_us_ = now - timestamp_us;
  }
  const int64_t translated = std::min(timestamp_us + *offset_us_, now);
  last_us_ = std::max(translated, last_us_ + 1);
  return last_us_;
}

void VideoTrackSource::set_packet_trailer_handler(std::shared_ptr<PacketTrailerHandler> handler) {
  std::lock_guard lock(mutex_);
  trailer_handler_ = std::move(handler);
}

bool VideoTrackSource::on_captured_frame(VideoFrame frame, const FrameMetadata &metadata) {
  std::lock_guard lock(mutex_);
  const bool encoded = frame.buffer != nullptr;
  // An encoded unit has no I420 bytes to measure, but still needs positive dimensions. For raw
  // frames this check keeps the crop from reading past the end of the pixels.
  if (frame.width <= 0 || frame.height <= 0 ||
      (!encoded && frame.i420.size() < i420_size(frame.width, frame.height))) {
    return false;
  }
  const int64_t timestamp = translate(frame.timestamp_us);
  if (metadata.present && trailer_handler_) {
    trailer_handler_->store_frame_metadata(timestamp, metadata.user_timestamp, metadata.frame_id,
                                           metadata.user_data);
  }
  // A source created without a size takes that of the first accepted frame, before trimming. Later
  // frames do not change it.
  if (resolution_.width == 0 || resolution_.height == 0) {
    resolution_ = {static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height)};
  }
  VideoFrame stamped;
  stamped.timestamp_us = timestamp;
  stamped.rotation = frame.rotation;
  if (encoded) {
    // An encoded unit is sent as it came: nothing here can crop it.
    stamped.width = frame.width;
    stamped.height = frame.height;
    stamped.buffer = frame.buffer;
  } else {
    // Clears the two low bits: 1283 becomes 1280, and anything below 4 becomes 0 and is refused.
    const int width = frame.width & ~3;
    const int height = frame.height & ~3;
    if (width == 0 || height == 0) {
      return false;
    }
    const VideoFrame *delivered = &frame;
    if (width != frame.width || height != frame.height) {
      crop_i420(frame, width, height, adapted_);
      delivered = &adapted_;
    }
    stamped.width = delivered->width;
    stamped.height = delivered->height;
    // An untrimmed frame gives up its pixels without a copy, so `frame.i420` must not be read
    // after this. The trimmed picture is copied because `adapted_` stays with the source for the
    // next crop.
    stamped.i420 = delivered == &frame ? std::move(frame.i420) : adapted_.i420;
  }
  if (trailer_handler_) {
    trailer_handler_->emit_publish_timing(VideoPublishTimingStage::Captured,
                                          metadata.present ? metadata.user_timestamp : 0,
                                          metadata.present ? metadata.frame_id : 0);
  }
  // The sinks share one local frame by reference, so a sink that needs it after `OnFrame` returns
  // must keep its own copy.
  for (const std::shared_ptr<VideoSourceSink> &sink : sinks_) {
    sink->OnFrame(stamped);
  }
  return true;
}

// Duplicates are not filtered: a sink added twice gets each frame twice.
void VideoTrackSource::AddSink(const std::shared_ptr<VideoSourceSink> &sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(sink);
}

// Removes all entries for the sink. As delivery holds the same mutex, this waits for a frame in
// progress, and the source makes no call to the sink after it returns unless it is added again.
void VideoTrackSource::RemoveSink(const std::shared_ptr<VideoSourceSink> &sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, sink);
}

std::shared_ptr<VideoTrackSource> new_video_track_source(VideoResolution resolution,
                                                         bool is_screencast) {
  return std::make_shared<VideoTrackSource>(resolution, is_screencast);
}

} // namespace livekit_ffi
