/*
 * Wraps the native sender, receiver and transceiver in handles whose pointer is checked once, at
 * construction, so that methods can dereference it without asking again. Calls go straight to the
 * native object; parameters and codec preferences pass through the bridge conversions, and
 * statistics requests go to the stats module. Native failures come back as an RtcError built from
 * the native error text. The handles cache nothing, so two reads in a row may differ.
 */
#include "rtc/rtp_transceiver.hpp"

#include <cstdio>
#include <cstdlib>

namespace rtc {

namespace {

// A null pointer ends the process here, with the type's name on stderr, and not later in some
// unrelated method. The pointer is passed on unchanged otherwise.
template <typename Native>
std::shared_ptr<Native> not_null(std::shared_ptr<Native> native, const char *name) {
  if (!native) {
    std::fprintf(stderr, "called deref on a null SharedPtr<%s>\n", name);
    std::abort();
  }
  return native;
}

// Two cases give no track: the native object has none, or new_media_stream_track could not make a
// typed track from it. Callers cannot tell them apart.
std::optional<MediaStreamTrack> track_of(std::shared_ptr<livekit_ffi::MediaStreamTrack> native) {
  if (!native) {
    return std::nullopt;
  }
  auto track = new_media_stream_track(std::move(native));
  if (!track) {
    return std::nullopt;
  }
  return std::move(*track);
}

} // namespace

RtpSender::RtpSender(std::shared_ptr<livekit_ffi::RtpSender> native)
    : native_(not_null(std::move(native), "RtpSender")) {}

std::optional<MediaStreamTrack> RtpSender::track() const { return track_of(native_->track()); }

RtpParameters RtpSender::parameters() const { return from_bridge(native_->get_parameters()); }

// Start from what parameters() returned and change that: the record carries the native transaction
// id, and a record built from nothing has an empty one.
std::expected<void, RtcError> RtpSender::set_parameters(const RtpParameters &parameters) const {
  auto result = native_->set_parameters(to_bridge(parameters));
  if (!result) {
    return std::unexpected(error_from_text(result.error()));
  }
  return {};
}

// Goes by number, with no range check on the way to the native side.
void RtpSender::set_video_encoder_backend(VideoEncoderBackend backend) const {
  native_->set_video_encoder_backend(static_cast<livekit_ffi::VideoEncoderBackend>(backend));
}

std::future<stats::StatsResult> RtpSender::get_stats() const {
  return stats::request_stats(*native_);
}

RtpReceiver::RtpReceiver(std::shared_ptr<livekit_ffi::RtpReceiver> native)
    : native_(not_null(std::move(native), "RtpReceiver")) {}

std::optional<MediaStreamTrack> RtpReceiver::track() const { return track_of(native_->track()); }

std::vector<MediaStream> RtpReceiver::streams() const {
  std::vector<MediaStream> out;
  for (std::shared_ptr<livekit_ffi::MediaStream> &stream : native_->streams()) {
    // Moves each pointer out of the returned list, so the new MediaStream takes over that
    // reference.
    out.emplace_back(std::move(stream));
  }
  return out;
}

RtpParameters RtpReceiver::parameters() const { return from_bridge(native_->get_parameters()); }

std::future<stats::StatsResult> RtpReceiver::get_stats() const {
  return stats::request_stats(*native_);
}

RtpTransceiver::RtpTransceiver(std::shared_ptr<livekit_ffi::RtpTransceiver> native)
    : native_(not_null(std::move(native), "RtpTransceiver")) {}

// The native side reports an unassigned mid as an empty string, which becomes nullopt here.
std::optional<std::string> RtpTransceiver::mid() const {
  std::string mid = native_->mid();
  if (mid.empty()) {
    return std::nullopt;
  }
  return mid;
}

RtpTransceiverDirection RtpTransceiver::direction() const {
  return static_cast<RtpTransceiverDirection>(static_cast<int32_t>(native_->direction()));
}

// The handle constructor refuses null, so a transceiver without a native sender would stop the
// process here.
RtpSender RtpTransceiver::sender() const { return RtpSender(native_->sender()); }

RtpReceiver RtpTransceiver::receiver() const { return RtpReceiver(native_->receiver()); }

std::expected<void, RtcError>
RtpTransceiver::set_codec_preferences(const std::vector<RtpCodecCapability> &codecs) const {
  std::vector<livekit_ffi::RtpCodecCapability> bridge;
  bridge.reserve(codecs.size());
  for (const RtpCodecCapability &codec : codecs) {
    // Every codec is converted before the native call. One malformed mime type therefore stops the
    // process before any preference is applied.
    bridge.push_back(to_bridge(codec));
  }
  auto result = native_->set_codec_preferences(std::move(bridge));
  if (!result) {
    return std::unexpected(error_from_text(result.error()));
  }
  return {};
}

// Fetches and converts the full parameters just to read the cname, so it costs more than a plain
// field read.
std::string debug_text(const RtpSender &sender) {
  return "RtpSender { cname: \"" + sender.parameters().rtcp.cname + "\" }";
}

std::string debug_text(const RtpReceiver &receiver) {
  const std::optional<MediaStreamTrack> track = receiver.track();
  return "RtpReceiver { track: " +
         (track ? "Some(" + debug_text(*track) + ")" : std::string("None")) + ", cname: \"" +
         receiver.parameters().rtcp.cname + "\" }";
}

// Nests the texts of both ends, for example: RtpTransceiver { mid: Some("0"), direction: SendRecv,
// sender: RtpSender { cname: "a" }, receiver: RtpReceiver { track: None, cname: "" } }. The parts
// are read one after another, not as one snapshot.
std::string debug_text(const RtpTransceiver &transceiver) {
  const std::optional<std::string> mid = transceiver.mid();
  return "RtpTransceiver { mid: " + (mid ? "Some(\"" + *mid + "\")" : std::string("None")) +
         ", direction: " + std::string(debug_text(transceiver.direction())) +
         ", sender: " + debug_text(transceiver.sender()) +
         ", receiver: " + debug_text(transceiver.receiver()) + " }";
}

} // namespace rtc
