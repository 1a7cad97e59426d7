// A local video source fed with I420 frames by the call worker. Each frame is re-timed onto the
// local clock, aligned to a multiple of 4 in each direction (centred crop; a frame smaller than
// that is dropped) and handed to the source's sinks, the senders' appsrc among them. With a packet
// trailer handler attached, a frame's metadata is recorded with it against the re-timed capture
// time, and every delivered frame is announced as the publish-timing stage "captured".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "native/media_stream.hpp"
#include "native/packet_trailer.hpp"

namespace livekit_ffi {

struct VideoResolution {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const VideoResolution &) const = default;
};

struct FrameMetadata {
  bool present = false;
  uint64_t user_timestamp = 0;
  uint32_t frame_id = 0;
  std::vector<uint8_t> user_data;
};

// A receiver of a source's frames; called with the source's mutex held, so it must not call
// back into the source.
class VideoSourceSink {
public:
  virtual ~VideoSourceSink() = default;
  virtual void OnFrame(const VideoFrame &frame) = 0;
};

class VideoTrackSource {
public:
  VideoTrackSource(VideoResolution resolution, bool is_screencast);

  VideoResolution video_resolution() const;
  bool is_screencast() const { return is_screencast_; }
  // A source of our own never asks the encoder to denoise, and is never remote or ended.
  bool needs_denoising() const { return false; }
  bool remote() const { return false; }
  TrackState state() const { return TrackState::Live; }
  // Attaches or replaces the handler; null detaches it.
  void set_packet_trailer_handler(std::shared_ptr<PacketTrailerHandler> handler);
  // False when the frame is dropped. Taken by value: a frame handed over whole is moved on to
  // the sinks, not copied.
  bool on_captured_frame(VideoFrame frame, const FrameMetadata &metadata);

  void AddSink(const std::shared_ptr<VideoSourceSink> &sink);
  void RemoveSink(const std::shared_ptr<VideoSourceSink> &sink);

private:
  int64_t translate(int64_t timestamp_us);

  mutable std::mutex mutex_;
  VideoResolution resolution_;
  bool is_screencast_;
  std::vector<std::shared_ptr<VideoSourceSink>> sinks_;
  std::shared_ptr<PacketTrailerHandler> trailer_handler_;
  std::optional<int64_t> offset_us_;
  int64_t last_us_ = 0;
  VideoFrame adapted_;
};

std::shared_ptr<VideoTrackSource> new_video_track_source(VideoResolution resolution,
                                                         bool is_screencast);

} // namespace livekit_ffi
