/*
 * Hands out track wrappers over shared TrackCore objects and fans video frames out to the sinks
 * registered on a core. A wrapper holds little of its own: the enabled flag, volume, ended flag
 * and sink list live in the core under the core's mutex, so they outlast the wrapper. VideoTrack
 * also remembers the sinks added through it, so that its destructor can take them off the core.
 * Streams and local tracks get their wrappers from the runtime rather than constructing them.
 */
#include "native/media_stream.hpp"

#include <algorithm>

#include "native/runtime.hpp"
#include "native/track_core.hpp"

namespace livekit_ffi {

// ---- track core

void TrackCore::add_sink(const std::shared_ptr<NativeVideoSink> &sink) {
  std::lock_guard lock(mutex);
  // A sink already in the list is not added again, so it gets each frame once.
  if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) {
    sinks.push_back(sink);
  }
}

void TrackCore::remove_sink(const std::shared_ptr<NativeVideoSink> &sink) {
  std::lock_guard lock(mutex);
  std::erase(sinks, sink);
}

// The sink list is copied under the lock and called without it, so a slow sink does not block
// add_sink, remove_sink or the enabled flag. The copied shared pointers keep the sinks alive; a
// sink removed meanwhile can still receive this one frame. While the track is disabled, frames are
// dropped here.
void TrackCore::deliver(const VideoFrame &frame) const {
  std::vector<std::shared_ptr<NativeVideoSink>> targets;
  {
    std::lock_guard lock(mutex);
    if (!enabled) {
      return;
    }
    targets = sinks;
  }
  for (const std::shared_ptr<NativeVideoSink> &sink : targets) {
    sink->OnFrame(frame);
  }
}

void TrackCore::end() {
  std::lock_guard lock(mutex);
  ended = true;
}

// ---- sinks

NativeVideoSink::NativeVideoSink(std::unique_ptr<VideoSinkWrapper> wrapper)
    : wrapper_(std::move(wrapper)) {}

// Each sink's wrapper gets a frame of its own: the I420 bytes are copied, while an encoded
// `buffer` is shared through its pointer.
void NativeVideoSink::OnFrame(const VideoFrame &frame) const {
  if (wrapper_) {
    wrapper_->on_frame(std::make_unique<VideoFrame>(frame));
  }
}

void NativeVideoSink::OnDiscardedFrame() const {
  if (wrapper_) {
    wrapper_->on_discarded_frame();
  }
}

std::shared_ptr<NativeVideoSink> new_native_video_sink(std::unique_ptr<VideoSinkWrapper> wrapper) {
  return std::make_shared<NativeVideoSink>(std::move(wrapper));
}

// ---- tracks

MediaStreamTrack::MediaStreamTrack(std::shared_ptr<RtcRuntime> runtime,
                                   std::shared_ptr<TrackCore> core)
    : runtime_(std::move(runtime)), core_(std::move(core)) {}

MediaStreamTrack::~MediaStreamTrack() = default;

// Kind and id are read without the core's mutex, so they must be set before the core is shared, as
// create_local_track does, and not change afterwards.
std::string MediaStreamTrack::kind() const { return core_ ? core_->kind : std::string(); }

std::string MediaStreamTrack::id() const { return core_ ? core_->id : std::string(); }

bool MediaStreamTrack::enabled() const {
  if (!core_) {
    return false;
  }
  std::lock_guard lock(core_->mutex);
  return core_->enabled;
}

// False means that nothing changed: either there is no core or the flag already had this value.
bool MediaStreamTrack::set_enabled(bool enabled) const {
  if (!core_) {
    return false;
  }
  std::lock_guard lock(core_->mutex);
  if (core_->enabled == enabled) {
    return false;
  }
  core_->enabled = enabled;
  // The hook runs with the core's mutex held, so it sees changes in the same order as the flag
  // takes them.
  if (core_->apply_enabled) {
    core_->apply_enabled(enabled);
  }
  return true;
}

TrackState MediaStreamTrack::state() const {
  if (!core_) {
    // A wrapper without a core counts as ended.
    return TrackState::Ended;
  }
  std::lock_guard lock(core_->mutex);
  return core_->ended ? TrackState::Ended : TrackState::Live;
}

void AudioTrack::set_volume(double volume) const {
  if (!core_) {
    return;
  }
  std::lock_guard lock(core_->mutex);
  // Kept in the core even when no hook is set yet. The value is stored as given, without a range
  // check.
  core_->volume = volume;
  if (core_->apply_volume) {
    core_->apply_volume(volume);
  }
}

// The core can outlive this wrapper, and its list would otherwise keep the sinks alive and fed
// with frames. The lock order is the wrapper's mutex first, then the core's, as in add_sink and
// remove_sink.
VideoTrack::~VideoTrack() {
  std::lock_guard lock(mutex_);
  if (core_) {
    for (const std::shared_ptr<NativeVideoSink> &sink : sinks_) {
      core_->remove_sink(sink);
    }
  }
}

void VideoTrack::add_sink(const std::shared_ptr<NativeVideoSink> &sink) {
  std::lock_guard lock(mutex_);
  if (core_) {
    core_->add_sink(sink);
  }
  // Unlike the core's list, this one keeps duplicates: adding one sink twice makes sink_count 2,
  // though frames reach it once. One remove_sink erases both entries.
  sinks_.push_back(sink);
}

void VideoTrack::remove_sink(const std::shared_ptr<NativeVideoSink> &sink) {
  std::lock_guard lock(mutex_);
  if (core_) {
    core_->remove_sink(sink);
  }
  std::erase(sinks_, sink);
}

std::size_t VideoTrack::sink_count() const {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

MediaStream::MediaStream(std::shared_ptr<RtcRuntime> runtime, std::string id,
                         std::vector<std::shared_ptr<TrackCore>> tracks)
    : runtime_(std::move(runtime)), id_(std::move(id)), tracks_(std::move(tracks)) {}

std::vector<std::shared_ptr<VideoTrack>> MediaStream::get_video_tracks() const {
  std::vector<std::shared_ptr<VideoTrack>> out;
  for (const std::shared_ptr<TrackCore> &track : tracks_) {
    if (track->kind == "video") {
      out.push_back(runtime_->get_or_create_video_track(track));
    }
  }
  return out;
}

std::vector<std::shared_ptr<AudioTrack>> MediaStream::get_audio_tracks() const {
  std::vector<std::shared_ptr<AudioTrack>> out;
  for (const std::shared_ptr<TrackCore> &track : tracks_) {
    // Whatever is not "video" counts as audio, so a track appears in exactly one of the two lists.
    if (track->kind != "video") {
      out.push_back(runtime_->get_or_create_audio_track(track));
    }
  }
  return out;
}

std::shared_ptr<MediaStreamTrack> create_local_track(const std::shared_ptr<RtcRuntime> &runtime,
                                                     const std::string &kind, const std::string &id,
                                                     const std::string &source_description) {
  auto core = std::make_shared<TrackCore>();
  core->kind = kind;
  core->id = id;
  core->source_description = source_description;
  return runtime->get_or_create_media_stream_track(core);
}

// The cast is unchecked: the object must really be an AudioTrack, so callers have to know the kind
// first. A null pointer stays null. The same holds for media_to_video.
std::shared_ptr<AudioTrack> media_to_audio(std::shared_ptr<MediaStreamTrack> track) {
  return std::static_pointer_cast<AudioTrack>(std::move(track));
}

std::shared_ptr<VideoTrack> media_to_video(std::shared_ptr<MediaStreamTrack> track) {
  return std::static_pointer_cast<VideoTrack>(std::move(track));
}

} // namespace livekit_ffi
