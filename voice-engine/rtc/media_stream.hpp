// Track handles of either kind, and the streams a received track belongs to. Copies share the
// native track. A video track handle also carries a packet-trailer slot, shared by its copies
// and fresh for every handle built from a native track, so two handles built apart for one
// track do not share it.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "native/media_stream.hpp"
#include "rtc/audio_source.hpp"
#include "rtc/packet_trailer.hpp"

namespace rtc {

class RtcVideoTrack {
public:
  explicit RtcVideoTrack(std::shared_ptr<livekit_ffi::VideoTrack> native)
      : trailer_(std::make_shared<TrailerSlot>()), native_(std::move(native)) {}
  std::string id() const { return native_->id(); }
  bool enabled() const { return native_->enabled(); }
  bool set_enabled(bool enabled) const { return native_->set_enabled(enabled); }
  RtcTrackState state() const { return track_state(native_->state()); }
  const std::shared_ptr<livekit_ffi::VideoTrack> &native() const { return native_; }

  // Replaces (and releases) the handler in the slot.
  void set_packet_trailer_handler(PacketTrailerHandler handler) const {
    std::optional<PacketTrailerHandler> released;
    std::lock_guard lock(trailer_->mutex);
    released = std::exchange(trailer_->handler, std::move(handler));
  }
  std::optional<PacketTrailerHandler> packet_trailer_handler() const {
    std::lock_guard lock(trailer_->mutex);
    return trailer_->handler;
  }

private:
  struct TrailerSlot {
    std::mutex mutex;
    std::optional<PacketTrailerHandler> handler;
  };
  std::shared_ptr<TrailerSlot> trailer_;
  std::shared_ptr<livekit_ffi::VideoTrack> native_;
};

using MediaStreamTrack = std::variant<RtcAudioTrack, RtcVideoTrack>;

// "unknown track kind" for a kind other than "audio" and "video".
std::expected<MediaStreamTrack, std::string>
new_media_stream_track(std::shared_ptr<livekit_ffi::MediaStreamTrack> native);

class MediaStream {
public:
  explicit MediaStream(std::shared_ptr<livekit_ffi::MediaStream> native)
      : native_(std::move(native)) {}
  std::string id() const { return native_->id(); }
  std::vector<RtcAudioTrack> audio_tracks() const;
  std::vector<RtcVideoTrack> video_tracks() const;

private:
  std::shared_ptr<livekit_ffi::MediaStream> native_;
};

// The descriptions log lines use.
std::string debug_text(RtcTrackState state);
std::string debug_text(const RtcAudioTrack &track);
std::string debug_text(const RtcVideoTrack &track);
std::string debug_text(const MediaStreamTrack &track);
std::string debug_text(const MediaStream &stream);

} // namespace rtc
