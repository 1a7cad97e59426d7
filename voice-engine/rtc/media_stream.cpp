/*
 * Sorts native tracks into typed handles by their kind text, lists a stream's tracks, and renders
 * tracks and streams as text. The stream texts are built from the lists, the lists from the
 * single-track texts.
 */
#include "rtc/media_stream.hpp"

namespace rtc {

std::expected<MediaStreamTrack, std::string>
new_media_stream_track(std::shared_ptr<livekit_ffi::MediaStreamTrack> native) {
  // Read before native is moved away below; the comparison is case-sensitive.
  const std::string kind = native->kind();
  if (kind == "audio") {
    return RtcAudioTrack(livekit_ffi::media_to_audio(std::move(native)));
  }
  if (kind == "video") {
    return RtcVideoTrack(livekit_ffi::media_to_video(std::move(native)));
  }
  return std::unexpected("unknown track kind");
}

std::vector<RtcAudioTrack> MediaStream::audio_tracks() const {
  std::vector<RtcAudioTrack> tracks;
  for (std::shared_ptr<livekit_ffi::AudioTrack> &track : native_->get_audio_tracks()) {
    tracks.emplace_back(std::move(track));
  }
  return tracks;
}

std::vector<RtcVideoTrack> MediaStream::video_tracks() const {
  std::vector<RtcVideoTrack> tracks;
  for (std::shared_ptr<livekit_ffi::VideoTrack> &track : native_->get_video_tracks()) {
    // Each call builds new handles with empty trailer slots, so a handler set on a handle from an
    // earlier call is not seen through these.
    tracks.emplace_back(std::move(track));
  }
  return tracks;
}

namespace {

// The id goes between the quotes unescaped.
template <typename Track> std::string track_text(const char *type, const Track &track) {
  return std::string(type) + " { id: \"" + track.id() +
         "\", enabled: " + (track.enabled() ? "true" : "false") +
         ", state: " + debug_text(track.state()) + " }";
}

// Two tracks give "[first, second]", none gives "[]".
template <typename Track> std::string list_text(const std::vector<Track> &tracks) {
  std::string text = "[";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    text += (i > 0 ? ", " : "") + debug_text(tracks[i]);
  }
  return text + "]";
}

} // namespace

std::string debug_text(RtcTrackState state) {
  // Any state other than Live reads as "Ended".
  return state == RtcTrackState::Live ? "Live" : "Ended";
}

std::string debug_text(const RtcAudioTrack &track) { return track_text("RtcAudioTrack", track); }

std::string debug_text(const RtcVideoTrack &track) { return track_text("RtcVideoTrack", track); }

std::string debug_text(const MediaStreamTrack &track) {
  if (const auto *audio = std::get_if<RtcAudioTrack>(&track)) {
    return "Audio(" + debug_text(*audio) + ")";
  }
  return "Video(" + debug_text(std::get<RtcVideoTrack>(track)) + ")";
}

// Asks the native stream for its tracks anew, so the text shows the state at the time of the call.
std::string debug_text(const MediaStream &stream) {
  return "MediaStream { id: \"" + stream.id() +
         "\", audio_tracks: " + list_text(stream.audio_tracks()) +
         ", video_tracks: " + list_text(stream.video_tracks()) + " }";
}

} // namespace rtc
