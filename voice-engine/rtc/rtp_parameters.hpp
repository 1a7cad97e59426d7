// The typed RTP records: what a sender sends with, what the engine can send, the codec
// preferences of a transceiver, the video encoder backends, and the conversions between each
// typed record and its bridge record (native/rtp_parameters.hpp).
//
// Converting an encoding to the typed record and back resets its bitrate priority to 1.0 and
// clears its minimum bit rate, temporal layer count and adaptive ptime: the typed record does not
// carry them. A native value outside its enumeration stops the process with a fixed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/rtp_parameters.hpp"

namespace rtc {

enum class RtpTransceiverDirection {
  SendRecv = 0,
  SendOnly = 1,
  RecvOnly = 2,
  Inactive = 3,
  Stopped = 4
};
enum class DegradationPreference {
  MaintainFramerateAndResolution = 0,
  MaintainFramerate = 1,
  MaintainResolution = 2,
  Balanced = 3,
};
enum class Priority { VeryLow = 0, Low = 1, Medium = 2, High = 3 };
enum class MediaType { Audio = 0, Video = 1 };

std::string_view debug_text(RtpTransceiverDirection direction);
std::string_view debug_text(DegradationPreference preference);

struct RtcpFeedback {
  uint32_t feedback_type = 0;
  std::optional<uint32_t> message_type;
  bool operator==(const RtcpFeedback &) const = default;
};

struct RtpCodecParameters {
  uint8_t payload_type = 0;
  std::string mime_type;
  std::string name;
  MediaType kind = MediaType::Audio;
  std::optional<uint64_t> clock_rate;
  std::optional<uint16_t> channels;
  std::optional<uint32_t> max_ptime;
  std::optional<uint32_t> ptime;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::vector<std::pair<std::string, std::string>> parameters;
  bool operator==(const RtpCodecParameters &) const = default;
};

struct RtpHeaderExtensionParameters {
  std::string uri;
  int32_t id = 0;
  bool encrypted = false;
  bool operator==(const RtpHeaderExtensionParameters &) const = default;
};

struct RtcpParameters {
  std::string cname;
  std::optional<uint32_t> ssrc;
  bool reduced_size = false;
  bool mux = false;
  bool operator==(const RtcpParameters &) const = default;
};

struct RtpEncodingParameters {
  bool active = true;
  std::optional<uint64_t> max_bitrate; // bits per second
  std::optional<double> max_framerate;
  Priority priority = Priority::Low;
  std::string rid;
  std::optional<double> scale_resolution_down_by;
  std::optional<std::string> scalability_mode; // such as "L1T3"
  std::optional<uint32_t> ssrc;
  bool operator==(const RtpEncodingParameters &) const = default;
};

struct RtpParameters {
  std::string transaction_id;
  std::string mid;
  std::vector<RtpCodecParameters> codecs;
  std::vector<RtpHeaderExtensionParameters> header_extensions;
  std::vector<RtpEncodingParameters> encodings;
  RtcpParameters rtcp;
  std::optional<DegradationPreference> degradation_preference;
  bool operator==(const RtpParameters &) const = default;
};

struct RtpCodecCapability {
  std::string mime_type; // "audio" or "video", a slash, the codec name
  std::optional<uint64_t> clock_rate;
  std::optional<uint16_t> channels;
  std::optional<std::string> sdp_fmtp_line; // key=value items joined by ";"
  bool operator==(const RtpCodecCapability &) const = default;
};

struct RtpHeaderExtensionCapability {
  std::string uri;
  RtpTransceiverDirection direction = RtpTransceiverDirection::SendRecv;
  bool operator==(const RtpHeaderExtensionCapability &) const = default;
};

struct RtpCapabilities {
  std::vector<RtpCodecCapability> codecs;
  std::vector<RtpHeaderExtensionCapability> header_extensions;
};

// The one byte the bridge carries, with the word of the video format parameter
// "x-livekit-video-encoder-backend".
enum class VideoEncoderBackend : uint8_t {
  Auto = 0,
  Software = 1,
  Hardware = 2,
  Nvenc = 3,
  Vaapi = 4,
  VideoToolbox = 5,
  Preencoded = 6,
};
std::string_view to_text(VideoEncoderBackend backend);
// A native value above 6 stops the process with "unknown VideoEncoderBackend".
VideoEncoderBackend video_encoder_backend_from_native(int32_t value);
// Auto, Software, Preencoded, then Nvenc and Vaapi where this machine can use them, then
// Hardware when either was added.
std::vector<VideoEncoderBackend> list_available_video_encoder_backends();

// Conversions. The fmtp line splits at every ";" into items, each at every "=": exactly two
// pieces are a key and a value, any other count an empty key and the first piece as the value.
RtpParameters from_bridge(const livekit_ffi::RtpParameters &parameters);
livekit_ffi::RtpParameters to_bridge(const RtpParameters &parameters);
RtpCodecParameters from_bridge(const livekit_ffi::RtpCodecParameters &codec);
livekit_ffi::RtpCodecParameters to_bridge(const RtpCodecParameters &codec);
RtpEncodingParameters from_bridge(const livekit_ffi::RtpEncodingParameters &encoding);
livekit_ffi::RtpEncodingParameters to_bridge(const RtpEncodingParameters &encoding);
// A mime type that is not "audio" or "video", a slash and a name stops the process with
// "invalid media type".
livekit_ffi::RtpCodecCapability to_bridge(const RtpCodecCapability &capability);
RtpCodecCapability from_bridge(const livekit_ffi::RtpCodecCapability &capability);
RtpHeaderExtensionCapability
from_bridge(const livekit_ffi::RtpHeaderExtensionCapability &capability);
RtpCapabilities from_bridge(const livekit_ffi::RtpCapabilities &capabilities);

std::vector<livekit_ffi::StringKeyValue> fmtp_pairs(std::string_view line);
std::optional<std::string> fmtp_line(const std::vector<livekit_ffi::StringKeyValue> &pairs);

} // namespace rtc
