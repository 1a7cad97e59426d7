/*
 * Converts codec, encoding and RTP parameter records between the bridge's plain structs and the
 * engine's own types, in both directions. The bridge marks an optional value with a has_ flag
 * beside it, where the engine side uses std::optional. Going to the engine can't fail: texts are
 * cut at their first zero byte and numbers pass unchecked. Coming back, each text converted
 * through bridge_text must be valid UTF-8, and the first bad one ends the whole conversion with an
 * error instead of a partial record. Larger records are built from the converters of their parts,
 * so a failure deep inside travels up unchanged.
 */
#include "native/rtp_parameters.hpp"

#include "common/utf8.hpp"

namespace webrtc {

// Any kind other than VIDEO is written as audio, so a video codec named "VP8" gives "video/VP8"
// and everything else starts with "audio/".
std::string RtpCodec::mime_type() const {
  return std::string(kind == MediaType::VIDEO ? "video" : "audio") + "/" + name;
}

} // namespace webrtc

namespace livekit_ffi {

namespace {

// The engine takes texts as zero-terminated strings.
std::string c_text(const std::string &text) { return std::string(text.c_str()); }

// The value is passed even when it is absent and is then ignored, so whatever the bridge left in
// an unflagged field doesn't reach the engine.
template <typename T> std::optional<T> when(bool present, T value) {
  return present ? std::optional<T>(value) : std::nullopt;
}

std::vector<webrtc::RtcpFeedback> native_feedback(const std::vector<RtcpFeedback> &list) {
  std::vector<webrtc::RtcpFeedback> out;
  out.reserve(list.size());
  for (const RtcpFeedback &entry : list) {
    out.push_back({entry.feedback_type, when(entry.has_message_type, entry.message_type)});
  }
  return out;
}

// The list may repeat a key and has an order; the map has neither. Keys are compared after c_text,
// so two keys that differ only behind a zero byte also count as the same, and {a,1}, {a,2} gives
// a=1.
std::map<std::string, std::string> native_map(const std::vector<StringKeyValue> &list) {
  std::map<std::string, std::string> out;
  for (const StringKeyValue &pair : list) {
    out.try_emplace(c_text(pair.key), c_text(pair.value)); // the first of a key wins
  }
  return out;
}

// Fills the part that capabilities and codec parameters share through their common base. The
// payload type is left to the callers, because it is optional in the one and plain in the other.
// The bridge's mime_type isn't passed in: the engine side derives it from kind and name.
void fill_native_codec(webrtc::RtpCodec &codec, const std::string &name, int32_t kind,
                       bool has_clock_rate, int32_t clock_rate, bool has_num_channels,
                       int32_t num_channels, const std::vector<RtcpFeedback> &feedback,
                       const std::vector<StringKeyValue> &parameters) {
  codec.name = c_text(name);
  codec.kind = static_cast<webrtc::MediaType>(kind);
  codec.clock_rate = when(has_clock_rate, clock_rate);
  codec.num_channels = when(has_num_channels, num_channels);
  codec.rtcp_feedback = native_feedback(feedback);
  codec.parameters = native_map(parameters);
}

// The bridge's text type: UTF-8 only.
std::expected<std::string, std::string> bridge_text(const std::string &text) {
  if (!common::utf8::valid(text)) {
    return std::unexpected("invalid utf-8 in a text from the media engine");
  }
  return text;
}

std::vector<RtcpFeedback> bridge_feedback(const std::vector<webrtc::RtcpFeedback> &list) {
  std::vector<RtcpFeedback> out;
  out.reserve(list.size());
  for (const webrtc::RtcpFeedback &entry : list) {
    // An absent message type becomes false and 0. Since 0 alone can't be told from a real value,
    // readers have to look at the flag first.
    out.push_back({entry.type, entry.message_type.has_value(), entry.message_type.value_or(0)});
  }
  return out;
}

std::expected<std::vector<StringKeyValue>, std::string>
bridge_pairs(const std::map<std::string, std::string> &map) {
  std::vector<StringKeyValue> out;
  out.reserve(map.size());
  for (const auto &[key, value] : map) {
    auto k = bridge_text(key);
    auto v = bridge_text(value);
    if (!k || !v) {
      // error() may only be called on a result that failed. If the key is good, the value must be
      // the one that failed.
      return std::unexpected(k ? v.error() : k.error());
    }
    out.push_back({std::move(*k), std::move(*v)});
  }
  return out;
}

} // namespace

// Takes its argument by value but copies the texts out through c_text, so the result shares
// nothing with the bridge record.
webrtc::RtpCodecCapability to_native_rtp_codec_capability(RtpCodecCapability capability) {
  webrtc::RtpCodecCapability out;
  fill_native_codec(out, capability.name, capability.kind, capability.has_clock_rate,
                    capability.clock_rate, capability.has_num_channels, capability.num_channels,
                    capability.rtcp_feedback, capability.parameters);
  out.preferred_payload_type =
      when(capability.has_preferred_payload_type, capability.preferred_payload_type);
  return out;
}

webrtc::RtpCodecParameters to_native_rtp_codec_parameters(RtpCodecParameters codec) {
  webrtc::RtpCodecParameters out;
  fill_native_codec(out, codec.name, codec.kind, codec.has_clock_rate, codec.clock_rate,
                    codec.has_num_channels, codec.num_channels, codec.rtcp_feedback,
                    codec.parameters);
  // Always present here, unlike the preferred type of a capability, so no flag is consulted.
  out.payload_type = codec.payload_type;
  return out;
}

// Each limit without its flag stays an empty optional, which keeps "not set" apart from a limit of
// 0. The priorities, active and adaptive_ptime have no flag and are copied as they are.
webrtc::RtpEncodingParameters to_native_rtp_encoding_paramters(RtpEncodingParameters encoding) {
  webrtc::RtpEncodingParameters out;
  out.ssrc = when(encoding.has_ssrc, encoding.ssrc);
  out.bitrate_priority = encoding.bitrate_priority;
  out.network_priority = encoding.network_priority;
  out.max_bitrate_bps = when(encoding.has_max_bitrate_bps, encoding.max_bitrate_bps);
  out.min_bitrate_bps = when(encoding.has_min_bitrate_bps, encoding.min_bitrate_bps);
  out.max_framerate = when(encoding.has_max_framerate, encoding.max_framerate);
  out.num_temporal_layers = when(encoding.has_num_temporal_layers, encoding.num_temporal_layers);
  out.scale_resolution_down_by =
      when(encoding.has_scale_resolution_down_by, encoding.scale_resolution_down_by);
  // Without the flag the mode keeps the engine type's default, and the bridge's text isn't looked
  // at.
  if (encoding.has_scalability_mode) {
    out.scalability_mode = c_text(encoding.scalability_mode);
  }
  out.active = encoding.active;
  out.rid = c_text(encoding.rid);
  out.adaptive_ptime = encoding.adaptive_ptime;
  return out;
}

// An unflagged SSRC becomes an empty optional, so an SSRC of 0 reaches the engine only when the
// caller flagged it.
webrtc::RtcpParameters to_native_rtcp_paramaters(RtcpParameters rtcp) {
  webrtc::RtcpParameters out;
  out.ssrc = when(rtcp.has_ssrc, rtcp.ssrc);
  out.cname = c_text(rtcp.cname);
  out.reduced_size = rtcp.reduced_size;
  out.mux = rtcp.mux;
  return out;
}

// Codecs, extensions and encodings keep their order. The parameter is this function's own copy, so
// its elements can be moved into the converters.
webrtc::RtpParameters to_native_rtp_parameters(RtpParameters parameters) {
  webrtc::RtpParameters out;
  out.transaction_id = c_text(parameters.transaction_id);
  out.mid = c_text(parameters.mid);
  for (RtpCodecParameters &codec : parameters.codecs) {
    out.codecs.push_back(to_native_rtp_codec_parameters(std::move(codec)));
  }
  for (const RtpExtension &extension : parameters.header_extensions) {
    // Filled by position, so the order uri, id, encrypt must follow the field order of
    // webrtc::RtpExtension.
    out.header_extensions.push_back({c_text(extension.uri), extension.id, extension.encrypt});
  }
  for (RtpEncodingParameters &encoding : parameters.encodings) {
    out.encodings.push_back(to_native_rtp_encoding_paramters(std::move(encoding)));
  }
  out.rtcp = to_native_rtcp_paramaters(std::move(parameters.rtcp));
  if (parameters.has_degradation_preference) {
    // The number is cast without a range check; without the flag the field keeps the engine type's
    // default.
    out.degradation_preference =
        static_cast<webrtc::DegradationPreference>(parameters.degradation_preference);
  }
  return out;
}

// The direction crosses as its bare number, so the numbering of the bridge's enum is what the
// engine side receives.
webrtc::RtpTransceiverInit to_native_rtp_transceiver_init(RtpTransceiverInit init) {
  webrtc::RtpTransceiverInit out;
  out.direction = static_cast<int32_t>(init.direction);
  for (const std::string &id : init.stream_ids) {
    out.stream_ids.push_back(c_text(id));
  }
  for (RtpEncodingParameters &encoding : init.send_encodings) {
    out.send_encodings.push_back(to_native_rtp_encoding_paramters(std::move(encoding)));
  }
  return out;
}

std::expected<RtpCodecCapability, std::string>
from_native_rtp_codec_capability(const webrtc::RtpCodecCapability &capability) {
  RtpCodecCapability out;
  // All three texts are converted before anything is stored. The MIME type contains the name, so a
  // name with bad UTF-8 already fails here.
  auto mime = bridge_text(capability.mime_type());
  auto name = bridge_text(capability.name);
  auto pairs = bridge_pairs(capability.parameters);
  if (!mime || !name || !pairs) {
    // The choice follows the order mime, name, pairs, so error() is reached only on a result that
    // failed. A text added to the check above needs its place in this chain as well.
    return std::unexpected(!mime ? mime.error() : !name ? name.error() : pairs.error());
  }
  out.mime_type = std::move(*mime);
  out.name = std::move(*name);
  out.kind = static_cast<int32_t>(capability.kind);
  out.has_clock_rate = capability.clock_rate.has_value();
  out.clock_rate = capability.clock_rate.value_or(0);
  out.has_preferred_payload_type = capability.preferred_payload_type.has_value();
  // Payload type 0 is a real RTP value, so only the flag tells a preferred type of 0 from none.
  out.preferred_payload_type = capability.preferred_payload_type.value_or(0);
  out.has_num_channels = capability.num_channels.has_value();
  out.num_channels = capability.num_channels.value_or(0);
  out.rtcp_feedback = bridge_feedback(capability.rtcp_feedback);
  out.parameters = std::move(*pairs);
  return out;
}

std::expected<RtpCodecParameters, std::string>
from_native_rtp_codec_parameters(const webrtc::RtpCodecParameters &codec) {
  RtpCodecParameters out;
  auto mime = bridge_text(codec.mime_type());
  auto name = bridge_text(codec.name);
  auto pairs = bridge_pairs(codec.parameters);
  if (!mime || !name || !pairs) {
    return std::unexpected(!mime ? mime.error() : !name ? name.error() : pairs.error());
  }
  out.mime_type = std::move(*mime);
  out.name = std::move(*name);
  out.kind = static_cast<int32_t>(codec.kind);
  // Copied without a flag, since codec parameters carry a definite payload type; the rest runs
  // like the capability conversion above.
  out.payload_type = codec.payload_type;
  out.has_clock_rate = codec.clock_rate.has_value();
  out.clock_rate = codec.clock_rate.value_or(0);
  out.has_num_channels = codec.num_channels.has_value();
  out.num_channels = codec.num_channels.value_or(0);
  out.rtcp_feedback = bridge_feedback(codec.rtcp_feedback);
  out.parameters = std::move(*pairs);
  return out;
}

// Optional numbers become a flag and a value with 0 as filler. Only the scalability mode and the
// rid are texts, so they are the only fields here that can make the conversion fail.
std::expected<RtpEncodingParameters, std::string>
from_native_rtp_encoding_parameters(const webrtc::RtpEncodingParameters &encoding) {
  RtpEncodingParameters out;
  out.has_ssrc = encoding.ssrc.has_value();
  out.ssrc = encoding.ssrc.value_or(0);
  out.bitrate_priority = encoding.bitrate_priority;
  out.network_priority = encoding.network_priority;
  out.has_max_bitrate_bps = encoding.max_bitrate_bps.has_value();
  out.max_bitrate_bps = encoding.max_bitrate_bps.value_or(0);
  out.has_min_bitrate_bps = encoding.min_bitrate_bps.has_value();
  out.min_bitrate_bps = encoding.min_bitrate_bps.value_or(0);
  out.has_max_framerate = encoding.max_framerate.has_value();
  out.max_framerate = encoding.max_framerate.value_or(0.0);
  out.has_num_temporal_layers = encoding.num_temporal_layers.has_value();
  out.num_temporal_layers = encoding.num_temporal_layers.value_or(0);
  out.has_scale_resolution_down_by = encoding.scale_resolution_down_by.has_value();
  // The 0.0 of an absent scale is a filler and no usable divisor; the flag has to be checked
  // before it is used.
  out.scale_resolution_down_by = encoding.scale_resolution_down_by.value_or(0.0);
  out.has_scalability_mode = encoding.scalability_mode.has_value();
  // An absent mode leaves the text empty with its flag false. A present but empty one differs from
  // it only by the flag.
  if (encoding.scalability_mode) {
    auto mode = bridge_text(*encoding.scalability_mode);
    if (!mode) {
      return std::unexpected(mode.error());
    }
    out.scalability_mode = std::move(*mode);
  }
  out.active = encoding.active;
  auto rid = bridge_text(encoding.rid);
  if (!rid) {
    return std::unexpected(rid.error());
  }
  out.rid = std::move(*rid);
  out.adaptive_ptime = encoding.adaptive_ptime;
  return out;
}

// The inverse of to_native_rtp_parameters. The session-wide texts are checked first, then the
// lists in order; the first failing element ends the loop and the records converted so far are
// discarded.
std::expected<RtpParameters, std::string>
from_native_rtp_parameters(const webrtc::RtpParameters &parameters) {
  RtpParameters out;
  auto transaction = bridge_text(parameters.transaction_id);
  auto mid = bridge_text(parameters.mid);
  auto cname = bridge_text(parameters.rtcp.cname);
  if (!transaction || !mid || !cname) {
    return std::unexpected(!transaction ? transaction.error() : !mid ? mid.error() : cname.error());
  }
  out.transaction_id = std::move(*transaction);
  out.mid = std::move(*mid);
  for (const webrtc::RtpCodecParameters &codec : parameters.codecs) {
    auto converted = from_native_rtp_codec_parameters(codec);
    if (!converted) {
      return std::unexpected(converted.error());
    }
    out.codecs.push_back(std::move(*converted));
  }
  for (const webrtc::RtpExtension &extension : parameters.header_extensions) {
    auto uri = bridge_text(extension.uri);
    if (!uri) {
      return std::unexpected(uri.error());
    }
    out.header_extensions.push_back({std::move(*uri), extension.id, extension.encrypt});
  }
  for (const webrtc::RtpEncodingParameters &encoding : parameters.encodings) {
    auto converted = from_native_rtp_encoding_parameters(encoding);
    if (!converted) {
      return std::unexpected(converted.error());
    }
    out.encodings.push_back(std::move(*converted));
  }
  out.rtcp.has_ssrc = parameters.rtcp.ssrc.has_value();
  out.rtcp.ssrc = parameters.rtcp.ssrc.value_or(0);
  out.rtcp.cname = std::move(*cname);
  out.rtcp.reduced_size = parameters.rtcp.reduced_size;
  out.rtcp.mux = parameters.rtcp.mux;
  out.has_degradation_preference = parameters.degradation_preference.has_value();
  // DISABLED is only a filler when the engine gave no preference. Passing the record back with its
  // flag false leaves the preference out again.
  out.degradation_preference = static_cast<int32_t>(
      parameters.degradation_preference.value_or(webrtc::DegradationPreference::DISABLED));
  return out;
}

// Works like the parameters conversion: one bad text in a codec or an extension URI rejects the
// whole set, so a caller never gets a shortened capability list.
std::expected<RtpCapabilities, std::string>
from_native_rtp_capabilities(const webrtc::RtpCapabilities &capabilities) {
  RtpCapabilities out;
  for (const webrtc::RtpCodecCapability &codec : capabilities.codecs) {
    auto converted = from_native_rtp_codec_capability(codec);
    if (!converted) {
      return std::unexpected(converted.error());
    }
    out.codecs.push_back(std::move(*converted));
  }
  for (const webrtc::RtpHeaderExtensionCapability &extension : capabilities.header_extensions) {
    auto uri = bridge_text(extension.uri);
    if (!uri) {
      return std::unexpected(uri.error());
    }
    // Filled by position: the uri, the flag and value of the preferred id, the encryption
    // preference and the direction must stay in the field order of the bridge struct.
    out.header_extensions.push_back({std::move(*uri), extension.preferred_id.has_value(),
                                     extension.preferred_id.value_or(0),
                                     extension.preferred_encrypt, extension.direction});
  }
  out.fec = capabilities.fec;
  return out;
}

} // namespace livekit_ffi
