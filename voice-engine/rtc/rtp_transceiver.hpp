// Typed handles of a connection's RTP sender, receiver and transceiver. Each owns one shared
// pointer to its native object and nothing else; copies share it. A transceiver's `sender()` and
// `receiver()` wrap the same native sender anew on every call.
#pragma once

#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/peer_connection.hpp"
#include "rtc/errors.hpp"
#include "rtc/media_stream.hpp"
#include "rtc/rtp_parameters.hpp"
#include "rtc/stats.hpp"

namespace rtc {

class RtpSender {
public:
  explicit RtpSender(std::shared_ptr<livekit_ffi::RtpSender> native);
  std::optional<MediaStreamTrack> track() const;
  RtpParameters parameters() const;
  std::expected<void, RtcError> set_parameters(const RtpParameters &parameters) const;
  void set_video_encoder_backend(VideoEncoderBackend backend) const;
  // This sender's statistics report, answered asynchronously.
  std::future<stats::StatsResult> get_stats() const;
  const std::shared_ptr<livekit_ffi::RtpSender> &native() const { return native_; }

private:
  std::shared_ptr<livekit_ffi::RtpSender> native_;
};

class RtpReceiver {
public:
  explicit RtpReceiver(std::shared_ptr<livekit_ffi::RtpReceiver> native);
  std::optional<MediaStreamTrack> track() const;
  std::vector<MediaStream> streams() const;
  RtpParameters parameters() const;
  // This receiver's statistics report, answered asynchronously.
  std::future<stats::StatsResult> get_stats() const;
  const std::shared_ptr<livekit_ffi::RtpReceiver> &native() const { return native_; }

private:
  std::shared_ptr<livekit_ffi::RtpReceiver> native_;
};

class RtpTransceiver {
public:
  explicit RtpTransceiver(std::shared_ptr<livekit_ffi::RtpTransceiver> native);
  // None while no mid is assigned.
  std::optional<std::string> mid() const;
  RtpTransceiverDirection direction() const;
  RtpSender sender() const;
  RtpReceiver receiver() const;
  std::expected<void, RtcError>
  set_codec_preferences(const std::vector<RtpCodecCapability> &codecs) const;
  const std::shared_ptr<livekit_ffi::RtpTransceiver> &native() const { return native_; }

private:
  std::shared_ptr<livekit_ffi::RtpTransceiver> native_;
};

// Log texts, read live from the native objects.
std::string debug_text(const RtpSender &sender);
std::string debug_text(const RtpReceiver &receiver);
std::string debug_text(const RtpTransceiver &transceiver);

} // namespace rtc
