/*
 * Converts the typed RTP records to their bridge records and back, and supplies the enumeration
 * texts and the list of encoder backends. The whole-parameter conversions hand each codec and
 * encoding to its own conversion, so a new field in one of those records has to be handled there,
 * in both directions. Optional numbers that cross the bridge become a flag and a value, and only
 * the flag says whether the value counts. Native enumeration numbers are checked before most
 * casts; depending on the field, one outside its range stops the process or falls back to a
 * default. Nothing is kept between calls.
 */
#include "rtc/rtp_parameters.hpp"

#include <cstdio>
#include <cstdlib>

#include "native/encoder_backend.hpp"

namespace rtc {

namespace {

// Must not return: callers carry on as if their check had passed, as to_bridge does when it reads
// the second piece of a mime type straight after it.
[[noreturn]] void broken(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The flag alone decides. A set flag with value 0 gives an optional that holds 0, and a clear flag
// gives nullopt whatever the value field contains.
template <typename T, typename From> std::optional<T> present(bool has, From value) {
  return has ? std::optional<T>(static_cast<T>(value)) : std::nullopt;
}

// The pieces are views into the given text, so they must not outlive it. There is always at least
// one piece: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    // Has to come before the prefix is removed: npos + 1 wraps to 0, which would remove nothing
    // and keep the loop running forever.
    if (at == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(at + 1);
  }
}

// The range 0 to 4 mirrors RtpTransceiverDirection; a new enumerator needs the upper bound raised
// with it.
RtpTransceiverDirection checked_direction(int32_t value) {
  if (value < 0 || value > 4) {
    broken("unknown RtpTransceiverDirection");
  }
  return static_cast<RtpTransceiverDirection>(value);
}

} // namespace

std::string_view debug_text(RtpTransceiverDirection direction) {
  switch (direction) {
  case RtpTransceiverDirection::SendRecv:
    return "SendRecv";
  case RtpTransceiverDirection::SendOnly:
    return "SendOnly";
  case RtpTransceiverDirection::RecvOnly:
    return "RecvOnly";
  case RtpTransceiverDirection::Inactive:
    return "Inactive";
  case RtpTransceiverDirection::Stopped:
    return "Stopped";
  }
  // Reached only by a value that is none of the enumerators, which a cast from a native number can
  // produce.
  return "Stopped";
}

std::string_view debug_text(DegradationPreference preference) {
  switch (preference) {
  case DegradationPreference::MaintainFramerateAndResolution:
    return "MaintainFramerateAndResolution";
  case DegradationPreference::MaintainFramerate:
    return "MaintainFramerate";
  case DegradationPreference::MaintainResolution:
    return "MaintainResolution";
  case DegradationPreference::Balanced:
    return "Balanced";
  }
  return "Balanced";
}

// The cast goes by number, so both backend enumerations have to keep the same numbering.
std::string_view to_text(VideoEncoderBackend backend) {
  return livekit_ffi::backend_word(static_cast<livekit_ffi::VideoEncoderBackend>(backend));
}

// The check runs on the full int32_t because the enumeration is one byte wide: an unchecked 256
// would wrap to 0 and pass for Auto.
VideoEncoderBackend video_encoder_backend_from_native(int32_t value) {
  if (value < 0 || value > 6) {
    broken("unknown VideoEncoderBackend");
  }
  return static_cast<VideoEncoderBackend>(value);
}

// Keeps the order of the native list and puts each entry through the range check, so a backend
// added on the native side alone stops the process here.
std::vector<VideoEncoderBackend> list_available_video_encoder_backends() {
  std::vector<VideoEncoderBackend> out;
  for (livekit_ffi::VideoEncoderBackend native : livekit_ffi::available_video_encoder_backends()) {
    out.push_back(video_encoder_backend_from_native(static_cast<int32_t>(native)));
  }
  return out;
}

// An empty line still gives one pair, with key and value both empty, because split returns one
// empty piece. The pairs hold copies, so they may outlive the line.
std::vector<livekit_ffi::StringKeyValue> fmtp_pairs(std::string_view line) {
  std::vector<livekit_ffi::StringKeyValue> pairs;
  for (std::string_view item : split(line, ';')) {
    const std::vector<std::string_view> pieces = split(item, '=');
    // For "minptime=10;useinbandfec=1" both items have two pieces. An item without "=", such as
    // "0-15", has one piece and is stored as a value under an empty key.
    if (pieces.size() == 2) {
      pairs.push_back({std::string(pieces[0]), std::string(pieces[1])});
    } else {
      pairs.push_back({std::string(), std::string(pieces[0])});
    }
  }
  return pairs;
}

// Joins what fmtp_pairs took apart: {"minptime", "10"} and {"", "0-15"} give "minptime=10;0-15".
// No pairs means no line at all, which differs from a line that is present but empty.
std::optional<std::string> fmtp_line(const std::vector<livekit_ffi::StringKeyValue> &pairs) {
  if (pairs.empty()) {
    return std::nullopt;
  }
  std::string line;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) {
      line += ';';
    }
    // An empty key marks a bare item, so it is written without "="; otherwise "0-15" would come
    // back as "=0-15".
    line += pairs[i].key.empty() ? pairs[i].value : pairs[i].key + "=" + pairs[i].value;
  }
  return line;
}

RtpCodecParameters from_bridge(const livekit_ffi::RtpCodecParameters &codec) {
  RtpCodecParameters out;
  // Keeps the low eight bits, which leaves every payload type from 0 to 255 as it is.
  out.payload_type = static_cast<uint8_t>(codec.payload_type & 0xff);
  out.mime_type = codec.mime_type;
  out.name = codec.name;
  // Only 1 means video. Any other number is read as audio and does not stop the process, unlike an
  // unknown priority or direction.
  out.kind = codec.kind == 1 ? MediaType::Video : MediaType::Audio;
  out.clock_rate = present<uint64_t>(codec.has_clock_rate, static_cast<int64_t>(codec.clock_rate));
  out.channels = present<uint16_t>(codec.has_num_channels, codec.num_channels & 0xffff);
  // The bridge record carries no packet times: the native side never fills them.
  for (const livekit_ffi::RtcpFeedback &feedback : codec.rtcp_feedback) {
    out.rtcp_feedback.push_back(
        {static_cast<uint32_t>(feedback.feedback_type),
         present<uint32_t>(feedback.has_message_type, feedback.message_type)});
  }
  for (const livekit_ffi::StringKeyValue &pair : codec.parameters) {
    out.parameters.emplace_back(pair.key, pair.value);
  }
  return out;
}

// The typed packet times have no place in the bridge record, so a codec that carries them loses
// them on the way.
livekit_ffi::RtpCodecParameters to_bridge(const RtpCodecParameters &codec) {
  livekit_ffi::RtpCodecParameters out;
  out.mime_type = codec.mime_type;
  out.name = codec.name;
  out.kind = static_cast<int32_t>(codec.kind);
  out.payload_type = codec.payload_type;
  out.has_clock_rate = codec.clock_rate.has_value();
  out.clock_rate = static_cast<int32_t>(static_cast<uint32_t>(codec.clock_rate.value_or(0)));
  out.has_num_channels = codec.channels.has_value();
  out.num_channels = codec.channels.value_or(0);
  for (const RtcpFeedback &feedback : codec.rtcp_feedback) {
    out.rtcp_feedback.push_back({static_cast<int32_t>(feedback.feedback_type),
                                 feedback.message_type.has_value(),
                                 static_cast<int32_t>(feedback.message_type.value_or(0))});
  }
  for (const auto &[key, value] : codec.parameters) {
    out.parameters.push_back({key, value});
  }
  return out;
}

RtpEncodingParameters from_bridge(const livekit_ffi::RtpEncodingParameters &encoding) {
  // Checked before anything is copied, since the cast to Priority below accepts any number.
  if (encoding.network_priority < 0 || encoding.network_priority > 3) {
    broken("unknown Priority");
  }
  RtpEncodingParameters out;
  out.active = encoding.active;
  out.max_bitrate = present<uint64_t>(encoding.has_max_bitrate_bps,
                                      static_cast<int64_t>(encoding.max_bitrate_bps));
  out.max_framerate = present<double>(encoding.has_max_framerate, encoding.max_framerate);
  out.priority = static_cast<Priority>(encoding.network_priority);
  out.rid = encoding.rid;
  out.scale_resolution_down_by =
      present<double>(encoding.has_scale_resolution_down_by, encoding.scale_resolution_down_by);
  // The flag tells an absent mode from an empty one; the text is copied only when the native side
  // says there is one.
  if (encoding.has_scalability_mode) {
    out.scalability_mode = encoding.scalability_mode;
  }
  out.ssrc = present<uint32_t>(encoding.has_ssrc, encoding.ssrc);
  return out;
}

livekit_ffi::RtpEncodingParameters to_bridge(const RtpEncodingParameters &encoding) {
  livekit_ffi::RtpEncodingParameters out;
  out.has_ssrc = encoding.ssrc.has_value();
  out.ssrc = encoding.ssrc.value_or(0);
  out.bitrate_priority = 1.0;
  out.network_priority = static_cast<int32_t>(encoding.priority);
  out.has_max_bitrate_bps = encoding.max_bitrate.has_value();
  out.max_bitrate_bps =
      static_cast<int32_t>(static_cast<uint32_t>(encoding.max_bitrate.value_or(0) & 0xffffffffU));
  out.has_max_framerate = encoding.max_framerate.has_value();
  out.max_framerate = encoding.max_framerate.value_or(0.0);
  out.has_scale_resolution_down_by = encoding.scale_resolution_down_by.has_value();
  out.scale_resolution_down_by = encoding.scale_resolution_down_by.value_or(0.0);
  out.has_scalability_mode = encoding.scalability_mode.has_value();
  out.scalability_mode = encoding.scalability_mode.value_or("");
  out.active = encoding.active;
  out.rid = encoding.rid;
  out.adaptive_ptime = false;
  return out;
}

RtpParameters from_bridge(const livekit_ffi::RtpParameters &parameters) {
  RtpParameters out;
  // The transaction id travels in both directions, so parameters that were read, edited and
  // written back keep the id they were read with.
  out.transaction_id = parameters.transaction_id;
  out.mid = parameters.mid;
  for (const livekit_ffi::RtpCodecParameters &codec : parameters.codecs) {
    out.codecs.push_back(from_bridge(codec));
  }
  for (const livekit_ffi::RtpExtension &extension : parameters.header_extensions) {
    out.header_extensions.push_back({extension.uri, extension.id, extension.encrypt});
  }
  for (const livekit_ffi::RtpEncodingParameters &encoding : parameters.encodings) {
    out.encodings.push_back(from_bridge(encoding));
  }
  out.rtcp.cname = parameters.rtcp.cname;
  out.rtcp.ssrc = present<uint32_t>(parameters.rtcp.has_ssrc, parameters.rtcp.ssrc);
  out.rtcp.reduced_size = parameters.rtcp.reduced_size;
  out.rtcp.mux = parameters.rtcp.mux;
  if (parameters.has_degradation_preference) {
    const int32_t value = parameters.degradation_preference;
    // An unknown preference becomes 3, Balanced, instead of stopping the process: both -1 and 7
    // end up there.
    out.degradation_preference =
        static_cast<DegradationPreference>(value < 0 || value > 3 ? 3 : value);
  }
  return out;
}

livekit_ffi::RtpParameters to_bridge(const RtpParameters &parameters) {
  livekit_ffi::RtpParameters out;
  out.transaction_id = parameters.transaction_id;
  out.mid = parameters.mid;
  for (const RtpCodecParameters &codec : parameters.codecs) {
    out.codecs.push_back(to_bridge(codec));
  }
  for (const RtpHeaderExtensionParameters &extension : parameters.header_extensions) {
    out.header_extensions.push_back({extension.uri, extension.id, extension.encrypted});
  }
  for (const RtpEncodingParameters &encoding : parameters.encodings) {
    out.encodings.push_back(to_bridge(encoding));
  }
  out.rtcp.has_ssrc = parameters.rtcp.ssrc.has_value();
  out.rtcp.ssrc = parameters.rtcp.ssrc.value_or(0);
  out.rtcp.cname = parameters.rtcp.cname;
  out.rtcp.reduced_size = parameters.rtcp.reduced_size;
  out.rtcp.mux = parameters.rtcp.mux;
  out.has_degradation_preference = parameters.degradation_preference.has_value();
  // The fallback only fills the field when no preference is set; the flag above tells the reader
  // to ignore it.
  out.degradation_preference = static_cast<int32_t>(parameters.degradation_preference.value_or(
      DegradationPreference::MaintainFramerateAndResolution));
  return out;
}

livekit_ffi::RtpCodecCapability to_bridge(const RtpCodecCapability &capability) {
  // For "video/VP8" the pieces are "video" and "VP8", which become kind 1 and name "VP8". The
  // comparison is case-sensitive, so "Video/VP8" stops the process. Pieces after a second slash
  // are ignored.
  const std::vector<std::string_view> pieces = split(capability.mime_type, '/');
  if (pieces.size() < 2 || (pieces[0] != "audio" && pieces[0] != "video")) {
    broken("invalid media type");
  }
  livekit_ffi::RtpCodecCapability out;
  out.name = std::string(pieces[1]);
  out.kind = pieces[0] == "video" ? 1 : 0;
  out.has_clock_rate = capability.clock_rate.has_value();
  out.clock_rate =
      static_cast<int32_t>(static_cast<uint32_t>(capability.clock_rate.value_or(0) & 0xffffffffU));
  out.has_num_channels = capability.channels.has_value();
  out.num_channels = capability.channels.value_or(0);
  // Without a line the parameter list stays empty, and fmtp_line turns an empty list back into no
  // line.
  if (capability.sdp_fmtp_line) {
    out.parameters = fmtp_pairs(*capability.sdp_fmtp_line);
  }
  return out;
}

RtpCodecCapability from_bridge(const livekit_ffi::RtpCodecCapability &capability) {
  RtpCodecCapability out;
  out.mime_type = capability.mime_type;
  out.clock_rate =
      present<uint64_t>(capability.has_clock_rate, static_cast<int64_t>(capability.clock_rate));
  out.channels = present<uint16_t>(capability.has_num_channels, capability.num_channels & 0xffff);
  out.sdp_fmtp_line = fmtp_line(capability.parameters);
  return out;
}

// The direction is checked, so one unknown direction among the header extensions stops the process
// while the capabilities are being read.
RtpHeaderExtensionCapability
from_bridge(const livekit_ffi::RtpHeaderExtensionCapability &capability) {
  return {capability.uri, checked_direction(capability.direction)};
}

RtpCapabilities from_bridge(const livekit_ffi::RtpCapabilities &capabilities) {
  RtpCapabilities out;
  for (const livekit_ffi::RtpCodecCapability &codec : capabilities.codecs) {
    out.codecs.push_back(from_bridge(codec));
  }
  for (const livekit_ffi::RtpHeaderExtensionCapability &extension :
       capabilities.header_extensions) {
    out.header_extensions.push_back(from_bridge(extension));
  }
  return out;
}

} // namespace rtc
