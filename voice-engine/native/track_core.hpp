// The peer connection's own side of a track (what libwebrtc would call the track itself): the
// wrappers of media_stream.hpp point at one of these. Private to the native folder.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "native/media_stream.hpp"

namespace livekit_ffi {

class AudioTrackSource;
class VideoTrackSource;

struct TrackCore {
  std::string kind;
  std::string id;
  // Local tracks: the launch line of the raw media; empty for received tracks.
  std::string source_description;
  // Local audio pushed by the call worker: the sender's appsrc "pushed" takes it from here.
  std::shared_ptr<AudioTrackSource> audio_source;
  // Local video pushed by the call worker, the same way.
  std::shared_ptr<VideoTrackSource> video_source;

  mutable std::mutex mutex;
  bool enabled = true;
  bool ended = false;
  double volume = 1.0;
  std::vector<std::shared_ptr<NativeVideoSink>> sinks;
  // Set by the branch that carries the track, under `mutex`.
  std::function<void(bool)> apply_enabled;
  std::function<void(double)> apply_volume;

  void add_sink(const std::shared_ptr<NativeVideoSink> &sink);
  void remove_sink(const std::shared_ptr<NativeVideoSink> &sink);
  void deliver(const VideoFrame &frame) const;
  void end();
};

} // namespace livekit_ffi
