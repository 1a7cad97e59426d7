// Shared handles on media streams and tracks, and the video sink that carries decoded frames out
// of a peer connection. Track wrappers come only from the runtime's registry, so one track has at
// most one live wrapper; a received video track hands each decoded frame to its sinks on the
// streaming thread that decoded it (its appsink keeps only the newest frame and drops the rest).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "native/vaapi/video_encoder_api.hpp"

namespace livekit_ffi {

class RtcRuntime;
struct TrackCore;

// One picture, I420 planes packed without padding; or, with `buffer` set, a buffer the sender's
// encoder takes as it is (an access unit encoded elsewhere), with `i420` empty.
struct VideoFrame {
  int width = 0;
  int height = 0;
  int64_t timestamp_us = 0;
  // The RTP timestamp a received frame was sent with (0 when unknown).
  uint32_t rtp_timestamp = 0;
  // Degrees clockwise, 0, 90, 180 or 270, as the capturer saw the picture.
  int rotation = 0;
  std::vector<uint8_t> i420;
  std::shared_ptr<const webrtc::VideoFrameBuffer> buffer;
};

struct VideoTrackSourceConstraints {
  bool has_min_fps = false;
  double min_fps = 0;
  bool has_max_fps = false;
  double max_fps = 0;
};

// The typed layer's receiver of frames; called on a streaming thread, so it must not block.
class VideoSinkWrapper {
public:
  virtual ~VideoSinkWrapper() = default;
  virtual void on_frame(std::unique_ptr<VideoFrame> frame) = 0;
  virtual void on_discarded_frame() {}
  virtual void on_constraints_changed(VideoTrackSourceConstraints) {}
};

class NativeVideoSink {
public:
  explicit NativeVideoSink(std::unique_ptr<VideoSinkWrapper> wrapper);
  void OnFrame(const VideoFrame &frame) const;
  void OnDiscardedFrame() const;

private:
  std::unique_ptr<VideoSinkWrapper> wrapper_;
};

std::shared_ptr<NativeVideoSink> new_native_video_sink(std::unique_ptr<VideoSinkWrapper> wrapper);

enum class TrackState : int32_t { Live = 0, Ended = 1 };

class MediaStreamTrack {
public:
  MediaStreamTrack(std::shared_ptr<RtcRuntime> runtime, std::shared_ptr<TrackCore> core);
  virtual ~MediaStreamTrack();
  MediaStreamTrack(const MediaStreamTrack &) = delete;
  MediaStreamTrack &operator=(const MediaStreamTrack &) = delete;

  std::string kind() const;
  std::string id() const;
  bool enabled() const;
  // True when the flag changed.
  bool set_enabled(bool enabled) const;
  TrackState state() const;

  const std::shared_ptr<TrackCore> &core() const { return core_; }

protected:
  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<TrackCore> core_;
};

class AudioTrack : public MediaStreamTrack {
public:
  using MediaStreamTrack::MediaStreamTrack;
  // The playout gain of a received track; the typed layer clamps it first.
  void set_volume(double volume) const;
};

class VideoTrack : public MediaStreamTrack {
public:
  using MediaStreamTrack::MediaStreamTrack;
  ~VideoTrack() override;

  void add_sink(const std::shared_ptr<NativeVideoSink> &sink);
  void remove_sink(const std::shared_ptr<NativeVideoSink> &sink);
  std::size_t sink_count() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<NativeVideoSink>> sinks_;
};

class MediaStream {
public:
  MediaStream(std::shared_ptr<RtcRuntime> runtime, std::string id,
              std::vector<std::shared_ptr<TrackCore>> tracks);

  std::string id() const { return id_; }
  std::vector<std::shared_ptr<VideoTrack>> get_video_tracks() const;
  std::vector<std::shared_ptr<AudioTrack>> get_audio_tracks() const;

private:
  std::shared_ptr<RtcRuntime> runtime_;
  std::string id_;
  std::vector<std::shared_ptr<TrackCore>> tracks_;
};

// A local track whose media comes from a GStreamer launch line that ends in raw audio or video
// ("videotestsrc is-live=true", or an appsrc description). Nothing runs until a peer connection
// sends it.
std::shared_ptr<MediaStreamTrack> create_local_track(const std::shared_ptr<RtcRuntime> &runtime,
                                                     const std::string &kind, const std::string &id,
                                                     const std::string &source_description);

std::shared_ptr<AudioTrack> media_to_audio(std::shared_ptr<MediaStreamTrack> track);
std::shared_ptr<VideoTrack> media_to_video(std::shared_ptr<MediaStreamTrack> track);

} // namespace livekit_ffi
