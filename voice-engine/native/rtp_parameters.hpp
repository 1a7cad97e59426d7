// RTP parameters, codecs, transceiver set-up and capabilities as they cross between the typed
// layer (bridge records, namespace livekit_ffi) and the media engine's own records (namespace
// webrtc, shaped like WebRTC's). The conversions are pure: they touch no object.
//
// Bridge records carry an optional value as a `has_` flag and the value (0 or empty when absent)
// and enumerations as i32 in the engine's numbering. Format parameters are a list towards the
// engine (the first of a repeated key wins) and come back in ascending byte order of their keys.
//
// webrtcbin 1.22 keeps no RTP parameters of its own: a sender's are read from and applied to its
// branch (encoder bit rate, `videorate`, `videoscale`, the gate valve) by the peer connection.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace webrtc {

enum class MediaType : int32_t { AUDIO = 0, VIDEO = 1 };

struct RtcpFeedback {
  int32_t type = 0;
  std::optional<int32_t> message_type;
  bool operator==(const RtcpFeedback &) const = default;
};

struct RtpCodec {
  std::string name;
  MediaType kind = MediaType::AUDIO;
  std::optional<int32_t> clock_rate;
  std::optional<int32_t> num_channels;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::map<std::string, std::string> parameters;
  // The kind word, a slash and the name: "audio/opus".
  std::string mime_type() const;
  bool operator==(const RtpCodec &) const = default;
};

struct RtpCodecCapability : RtpCodec {
  std::optional<int32_t> preferred_payload_type;
  bool operator==(const RtpCodecCapability &) const = default;
};

struct RtpCodecParameters : RtpCodec {
  int32_t payload_type = 0;
  bool operator==(const RtpCodecParameters &) const = default;
};

struct RtpExtension {
  std::string uri;
  int32_t id = 0;
  bool encrypt = false;
  bool operator==(const RtpExtension &) const = default;
};

struct RtcpParameters {
  std::optional<uint32_t> ssrc;
  std::string cname;
  bool reduced_size = false;
  bool mux = true;
  bool operator==(const RtcpParameters &) const = default;
};

inline constexpr double kDefaultBitratePriority = 1.0;

struct RtpEncodingParameters {
  std::optional<uint32_t> ssrc;
  double bitrate_priority = kDefaultBitratePriority;
  int32_t network_priority = 1; // low
  std::optional<int32_t> max_bitrate_bps;
  std::optional<int32_t> min_bitrate_bps;
  std::optional<double> max_framerate;
  std::optional<int32_t> num_temporal_layers;
  std::optional<double> scale_resolution_down_by;
  std::optional<std::string> scalability_mode;
  bool active = true;
  std::string rid;
  bool adaptive_ptime = false;
  bool operator==(const RtpEncodingParameters &) const = default;
};

enum class DegradationPreference : int32_t {
  DISABLED = 0,
  MAINTAIN_FRAMERATE = 1,
  MAINTAIN_RESOLUTION = 2,
  BALANCED = 3,
};

struct RtpParameters {
  std::string transaction_id;
  std::string mid;
  std::vector<RtpCodecParameters> codecs;
  std::vector<RtpExtension> header_extensions;
  std::vector<RtpEncodingParameters> encodings;
  RtcpParameters rtcp;
  std::optional<DegradationPreference> degradation_preference;
  bool operator==(const RtpParameters &) const = default;
};

struct RtpTransceiverInit {
  int32_t direction = 0;
  std::vector<std::string> stream_ids;
  std::vector<RtpEncodingParameters> send_encodings = {};
};

struct RtpHeaderExtensionCapability {
  std::string uri;
  std::optional<int32_t> preferred_id;
  bool preferred_encrypt = false;
  int32_t direction = 0;
};

struct RtpCapabilities {
  std::vector<RtpCodecCapability> codecs;
  std::vector<RtpHeaderExtensionCapability> header_extensions;
  std::vector<int32_t> fec;
};

} // namespace webrtc

namespace livekit_ffi {

enum class MediaType : int32_t { Audio = 0, Video = 1 };

enum class RtpTransceiverDirection : int32_t {
  SendRecv = 0,
  SendOnly = 1,
  RecvOnly = 2,
  Inactive = 3,
  Stopped = 4,
};

struct RtcpFeedback {
  int32_t feedback_type = 0;
  bool has_message_type = false;
  int32_t message_type = 0;
};

struct StringKeyValue {
  std::string key;
  std::string value;
};

struct RtpCodecCapability {
  std::string mime_type; // filled on the way out, not read on the way in
  std::string name;
  int32_t kind = 0;
  bool has_clock_rate = false;
  int32_t clock_rate = 0;
  bool has_preferred_payload_type = false;
  int32_t preferred_payload_type = 0;
  bool has_num_channels = false;
  int32_t num_channels = 0;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::vector<StringKeyValue> parameters;
};

struct RtpCodecParameters {
  std::string mime_type;
  std::string name;
  int32_t kind = 0;
  int32_t payload_type = 0;
  bool has_clock_rate = false;
  int32_t clock_rate = 0;
  bool has_num_channels = false;
  int32_t num_channels = 0;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::vector<StringKeyValue> parameters;
};

struct RtpExtension {
  std::string uri;
  int32_t id = 0;
  bool encrypt = false;
};

struct RtcpParameters {
  bool has_ssrc = false;
  uint32_t ssrc = 0;
  std::string cname;
  bool reduced_size = false;
  bool mux = false;
};

struct RtpEncodingParameters {
  bool has_ssrc = false;
  uint32_t ssrc = 0;
  double bitrate_priority = 1.0;
  int32_t network_priority = 1;
  bool has_max_bitrate_bps = false;
  int32_t max_bitrate_bps = 0;
  bool has_min_bitrate_bps = false;
  int32_t min_bitrate_bps = 0;
  bool has_max_framerate = false;
  double max_framerate = 0.0;
  bool has_num_temporal_layers = false;
  int32_t num_temporal_layers = 0;
  bool has_scale_resolution_down_by = false;
  double scale_resolution_down_by = 0.0;
  bool has_scalability_mode = false;
  std::string scalability_mode;
  bool active = true;
  std::string rid;
  bool adaptive_ptime = false;
};

struct RtpParameters {
  std::string transaction_id;
  std::string mid;
  std::vector<RtpCodecParameters> codecs;
  std::vector<RtpExtension> header_extensions;
  std::vector<RtpEncodingParameters> encodings;
  RtcpParameters rtcp;
  bool has_degradation_preference = false;
  int32_t degradation_preference = 0;
};

struct RtpTransceiverInit {
  RtpTransceiverDirection direction = RtpTransceiverDirection::SendRecv;
  std::vector<std::string> stream_ids;
  std::vector<RtpEncodingParameters> send_encodings = {};
};

struct RtpHeaderExtensionCapability {
  std::string uri;
  bool has_preferred_id = false;
  int32_t preferred_id = 0;
  bool preferred_encrypt = false;
  int32_t direction = 0;
};

using FecMechanism = int32_t;

struct RtpCapabilities {
  std::vector<RtpCodecCapability> codecs;
  std::vector<RtpHeaderExtensionCapability> header_extensions;
  std::vector<FecMechanism> fec;
};

// Towards the engine. Texts are taken as zero-terminated: an embedded zero byte ends them.
webrtc::RtpCodecCapability to_native_rtp_codec_capability(RtpCodecCapability capability);
webrtc::RtpCodecParameters to_native_rtp_codec_parameters(RtpCodecParameters codec);
webrtc::RtpEncodingParameters to_native_rtp_encoding_paramters(RtpEncodingParameters encoding);
webrtc::RtcpParameters to_native_rtcp_paramaters(RtcpParameters rtcp);
webrtc::RtpParameters to_native_rtp_parameters(RtpParameters parameters);
webrtc::RtpTransceiverInit to_native_rtp_transceiver_init(RtpTransceiverInit init);

// Back from the engine. A text that is not UTF-8 fails the conversion with the text type's error.
std::expected<RtpCodecCapability, std::string>
from_native_rtp_codec_capability(const webrtc::RtpCodecCapability &capability);
std::expected<RtpCodecParameters, std::string>
from_native_rtp_codec_parameters(const webrtc::RtpCodecParameters &codec);
std::expected<RtpEncodingParameters, std::string>
from_native_rtp_encoding_parameters(const webrtc::RtpEncodingParameters &encoding);
std::expected<RtpParameters, std::string>
from_native_rtp_parameters(const webrtc::RtpParameters &parameters);
std::expected<RtpCapabilities, std::string>
from_native_rtp_capabilities(const webrtc::RtpCapabilities &capabilities);

} // namespace livekit_ffi
