// The pure RTP records: the bridge conversions both ways, the typed conversions with the fmtp
// line, the encoder backend words and selector, the backend list here, the data channel settings
// and state names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/data_channel.hpp"
#include "native/encoder_backend.hpp"
#include "native/rtp_parameters.hpp"
#include "native/sdp_rewrite.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/rtp_parameters.hpp"

namespace rtp_parameters_test {
namespace {

using livekit_ffi::StringKeyValue;

// The bridge record holds the parameters as a list, in which a key can repeat, while the native
// record holds each key once. The first value wins, so "1" stays and the later "0" is dropped.
TEST(BridgeRtpRecords, RepeatedFormatKeyKeepsTheFirstValue) {
  livekit_ffi::RtpCodecCapability capability;
  capability.name = "H264";
  capability.kind = 1;
  capability.parameters = {{"packetization-mode", "1"}, {"packetization-mode", "0"}};
  const webrtc::RtpCodecCapability native = livekit_ffi::to_native_rtp_codec_capability(capability);
  ASSERT_EQ(native.parameters.size(), 1u);
  EXPECT_EQ(native.parameters.at("packetization-mode"), "1");
}

// A round trip is not an identity. The parameters go in as b, a and come back as a, b, sorted by
// key, and the MIME type is built anew from the kind and the name, so the text "ignored/ignored"
// has no effect and "video/VP8" comes back.
TEST(BridgeRtpRecords, FormatParametersComeBackInKeyOrderWithTheEngineMimeType) {
  livekit_ffi::RtpCodecParameters codec;
  codec.mime_type = "ignored/ignored";
  codec.name = "VP8";
  codec.kind = 1;
  codec.payload_type = 96;
  codec.parameters = {{"b", "2"}, {"a", "1"}};
  auto back = livekit_ffi::from_native_rtp_codec_parameters(
      livekit_ffi::to_native_rtp_codec_parameters(codec));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->parameters.size(), 2u);
  EXPECT_EQ(back->parameters[0].key, "a");
  EXPECT_EQ(back->parameters[1].key, "b");
  EXPECT_EQ(back->mime_type, "video/VP8");
  EXPECT_EQ(back->payload_type, 96);
}

// The flag decides, not the number beside it: 30.0 with a false flag becomes an absent value. On
// the way back the number is 0.0, so the old 30.0 does not leak through and must not be read
// without checking the flag.
TEST(BridgeRtpRecords, AbsentFlagsLeaveTheEngineValueAbsent) {
  livekit_ffi::RtpEncodingParameters encoding;
  encoding.has_max_framerate = false;
  encoding.max_framerate = 30.0;
  encoding.active = false;
  encoding.rid = "h";
  const webrtc::RtpEncodingParameters native =
      livekit_ffi::to_native_rtp_encoding_paramters(encoding);
  EXPECT_FALSE(native.max_framerate.has_value());
  auto back = livekit_ffi::from_native_rtp_encoding_parameters(native);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->has_max_framerate);
  EXPECT_EQ(back->max_framerate, 0.0);
  EXPECT_FALSE(back->active);
  EXPECT_EQ(back->rid, "h");
}

// Without the flag the native preference stays empty, whatever number the record has by default.
// With the flag set, 3 reads as BALANCED.
TEST(BridgeRtpRecords, DegradationPreferenceOnlyWhenPresent) {
  livekit_ffi::RtpParameters parameters;
  EXPECT_FALSE(livekit_ffi::to_native_rtp_parameters(parameters).degradation_preference);
  parameters.has_degradation_preference = true;
  parameters.degradation_preference = 3;
  EXPECT_EQ(livekit_ffi::to_native_rtp_parameters(parameters).degradation_preference,
            webrtc::DegradationPreference::BALANCED);
}

// Covers the two kinds of text that do not cross unchanged, one for each direction.
TEST(BridgeRtpRecords, TextsStopAtAZeroByteAndNonUtf8ComesBackAsAnError) {
  livekit_ffi::RtpEncodingParameters encoding;
  // The explicit length of 5 keeps the zero byte and "cd" in the string; built from the literal
  // alone it would already end at "ab" and the test would prove nothing.
  encoding.rid = std::string("ab\0cd", 5);
  EXPECT_EQ(livekit_ffi::to_native_rtp_encoding_paramters(encoding).rid, "ab");
  webrtc::RtpParameters native;
  // The byte 0xff cannot occur in UTF-8, so the whole conversion of the parameters fails instead
  // of passing on a damaged text.
  native.mid = "\xff";
  EXPECT_FALSE(livekit_ffi::from_native_rtp_parameters(native).has_value());
}

// The two feedback entries cover both forms: the first has no message type and must come back with
// a false flag and a 0, the second has one and must have its flag set. The codec kind is not set
// here, and the default yields "audio/opus".
TEST(BridgeRtpRecords, CapabilitiesKeepOrderAndFeedback) {
  webrtc::RtpCapabilities capabilities;
  webrtc::RtpCodecCapability opus;
  opus.name = "opus";
  opus.clock_rate = 48000;
  opus.num_channels = 2;
  opus.rtcp_feedback = {{4, std::nullopt}, {2, 1}};
  capabilities.codecs = {opus};
  capabilities.header_extensions = {{"urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1, false, 0}};
  capabilities.fec = {1, 2};
  auto bridge = livekit_ffi::from_native_rtp_capabilities(capabilities);
  ASSERT_TRUE(bridge.has_value());
  ASSERT_EQ(bridge->codecs.size(), 1u);
  EXPECT_EQ(bridge->codecs[0].mime_type, "audio/opus");
  ASSERT_EQ(bridge->codecs[0].rtcp_feedback.size(), 2u);
  EXPECT_FALSE(bridge->codecs[0].rtcp_feedback[0].has_message_type);
  EXPECT_EQ(bridge->codecs[0].rtcp_feedback[0].message_type, 0);
  EXPECT_TRUE(bridge->codecs[0].rtcp_feedback[1].has_message_type);
  EXPECT_TRUE(bridge->header_extensions[0].has_preferred_id);
  EXPECT_EQ(bridge->fec, (std::vector<int32_t>{1, 2}));
}

// The typed record carries less than the bridge record, so a trip through it resets the rest: a
// bitrate priority of 4.0 comes back as 1.0, and the minimum bitrate, the temporal layers and the
// adaptive ptime come back unset. Code that reads the parameters, changes one and writes them back
// this way loses those settings. The network priority, the ids, the extensions and the rtcp fields
// survive.
TEST(TypedRtpRecords, UnchangedRoundTripResetsWhatTheTypedRecordDoesNotCarry) {
  livekit_ffi::RtpParameters bridge;
  bridge.transaction_id = "t1";
  bridge.mid = "0";
  bridge.header_extensions = {{"urn:x", 3, true}};
  bridge.rtcp = {true, 1234, "cn", true, true};
  livekit_ffi::RtpEncodingParameters encoding;
  encoding.bitrate_priority = 4.0;
  encoding.has_min_bitrate_bps = true;
  encoding.min_bitrate_bps = 10;
  encoding.has_num_temporal_layers = true;
  encoding.num_temporal_layers = 3;
  encoding.adaptive_ptime = true;
  encoding.network_priority = 2;
  bridge.encodings = {encoding};
  const livekit_ffi::RtpParameters back = rtc::to_bridge(rtc::from_bridge(bridge));
  EXPECT_EQ(back.transaction_id, "t1");
  EXPECT_EQ(back.mid, "0");
  ASSERT_EQ(back.header_extensions.size(), 1u);
  EXPECT_EQ(back.header_extensions[0].uri, "urn:x");
  EXPECT_TRUE(back.header_extensions[0].encrypt);
  EXPECT_TRUE(back.rtcp.has_ssrc);
  EXPECT_EQ(back.rtcp.ssrc, 1234u);
  EXPECT_EQ(back.rtcp.cname, "cn");
  ASSERT_EQ(back.encodings.size(), 1u);
  EXPECT_EQ(back.encodings[0].bitrate_priority, 1.0);
  EXPECT_FALSE(back.encodings[0].has_min_bitrate_bps);
  EXPECT_FALSE(back.encodings[0].has_num_temporal_layers);
  EXPECT_FALSE(back.encodings[0].adaptive_ptime);
  EXPECT_EQ(back.encodings[0].network_priority, 2);
}

// The bridge value is signed and the typed one is unsigned and wider. An ordinary 3000000 is the
// same on both sides, but -1 is sign-extended and turns into 18446744073709551615, the largest
// 64-bit value, rather than an absent bitrate.
TEST(TypedRtpRecords, MaximumBitrateCrossesAndSignExtends) {
  rtc::RtpEncodingParameters typed;
  typed.max_bitrate = 3'000'000;
  const livekit_ffi::RtpEncodingParameters bridge = rtc::to_bridge(typed);
  EXPECT_TRUE(bridge.has_max_bitrate_bps);
  EXPECT_EQ(bridge.max_bitrate_bps, 3000000);
  EXPECT_EQ(rtc::from_bridge(bridge).max_bitrate, 3'000'000u);
  livekit_ffi::RtpEncodingParameters negative;
  negative.has_max_bitrate_bps = true;
  negative.max_bitrate_bps = -1;
  EXPECT_EQ(rtc::from_bridge(negative).max_bitrate, 18446744073709551615ULL);
}

// One fmtp line and the pairs expected from it, in the order of the line.
struct FmtpCase {
  std::string line;
  std::vector<std::pair<std::string, std::string>> pairs;
};

// The line is cut at semicolons and each piece at its equals signs. Only a piece that gives
// exactly two parts is a pair; otherwise its first part becomes the value under an empty key. So
// "0-15" is kept whole, "a=b=c" keeps only "a", and the empty piece in "x=1;;y=2" still yields an
// empty pair.
TEST(TypedRtpRecords, FmtpLineSplitsIntoPairs) {
  const FmtpCase cases[] = {
      {"profile-level-id=42e01f;packetization-mode=1",
       {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}},
      {"0-15", {{"", "0-15"}}},
      {"a=b=c", {{"", "a"}}},
      {"x=1;;y=2", {{"x", "1"}, {"", ""}, {"y", "2"}}},
  };
  for (const FmtpCase &c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const StringKeyValue &pair : rtc::fmtp_pairs(c.line)) {
      got.emplace_back(pair.key, pair.value);
    }
    EXPECT_EQ(got, c.pairs) << c.line;
  }
}

// The way back: a pair with an empty key writes its value alone, without an equals sign, so "0-15"
// survives a split and a join. No pairs at all give an absent line and not an empty one, which
// also holds for a codec without parameters.
TEST(TypedRtpRecords, PairsJoinIntoAnFmtpLine) {
  EXPECT_EQ(rtc::fmtp_line({{"", "0-15"}, {"apt", "96"}}), "0-15;apt=96");
  EXPECT_EQ(rtc::fmtp_line({}), std::nullopt);
  livekit_ffi::RtpCodecCapability bridge;
  bridge.mime_type = "video/VP8";
  EXPECT_EQ(rtc::from_bridge(bridge).sdp_fmtp_line, std::nullopt);
}

// The MIME type is cut at its slashes: "video" selects kind 1, "H264" becomes the name and "extra"
// is ignored. The bridge record leaves its own mime_type empty, so the receiving side has to work
// from the name and the kind.
TEST(TypedRtpRecords, CapabilityNameIsTheSecondPieceOfTheMimeType) {
  rtc::RtpCodecCapability capability;
  capability.mime_type = "video/H264/extra";
  capability.clock_rate = 90000;
  capability.sdp_fmtp_line = "packetization-mode=1";
  const livekit_ffi::RtpCodecCapability bridge = rtc::to_bridge(capability);
  EXPECT_EQ(bridge.name, "H264");
  EXPECT_EQ(bridge.kind, 1);
  EXPECT_TRUE(bridge.mime_type.empty());
  EXPECT_FALSE(bridge.has_preferred_payload_type);
  EXPECT_EQ(bridge.clock_rate, 90000);
  ASSERT_EQ(bridge.parameters.size(), 1u);
}

// These conversions return no error: a bad media type or an unknown enum number ends the process,
// so callers have to pass valid values. "text/plain" fails for its kind, "video" for its missing
// second piece. EXPECT_DEATH runs each statement in a child process, which is why several can
// follow one another in one test.
TEST(TypedRtpRecordsDeath, MalformedMimeTypeAndPriorityStopTheProcess) {
  rtc::RtpCodecCapability capability;
  capability.mime_type = "text/plain";
  EXPECT_DEATH(rtc::to_bridge(capability), "invalid media type");
  capability.mime_type = "video";
  EXPECT_DEATH(rtc::to_bridge(capability), "invalid media type");
  livekit_ffi::RtpEncodingParameters encoding;
  encoding.network_priority = 4;
  EXPECT_DEATH(rtc::from_bridge(encoding), "unknown Priority");
  EXPECT_DEATH(rtc::video_encoder_backend_from_native(7), "unknown VideoEncoderBackend");
}

// The list is compared as a vector, so the order counts as well as the content. It also depends on
// the machine, because hardware encoders are listed by a probe.
TEST(EncoderBackend, WordsAndBackendList) {
  EXPECT_EQ(rtc::to_text(rtc::VideoEncoderBackend::Auto), "auto");
  EXPECT_EQ(rtc::to_text(rtc::VideoEncoderBackend::VideoToolbox), "videotoolbox");
  EXPECT_EQ(rtc::to_text(rtc::VideoEncoderBackend::Preencoded), "preencoded");
  // No GPU on this machine: neither hardware encoder passes its probe.
  EXPECT_EQ(rtc::list_available_video_encoder_backends(),
            (std::vector<rtc::VideoEncoderBackend>{rtc::VideoEncoderBackend::Auto,
                                                   rtc::VideoEncoderBackend::Software,
                                                   rtc::VideoEncoderBackend::Preencoded}));
}

using livekit_ffi::FixedVideoEncoderSelector;
using livekit_ffi::VideoEncoderBackend;

// Builds an H264 format with or without a backend word. An absent word leaves the parameter out
// altogether, which is not the same as the word "auto".
webrtc::SdpVideoFormat format_with(std::optional<std::string> word) {
  webrtc::SdpVideoFormat format{"H264", {{"packetization-mode", "1"}}};
  if (word) {
    format.parameters[std::string(livekit_ffi::kBackendParameter)] = *word;
  }
  return format;
}

// The current format has no backend word, so the first bitrate report returns a request for nvenc.
// After that neither the bitrate nor the resolution callback repeats it: the single request is
// shared between them.
TEST(EncoderBackend, SelectorAsksOnceForItsBackend) {
  FixedVideoEncoderSelector selector(VideoEncoderBackend::Nvenc);
  selector.OnCurrentEncoder(format_with(std::nullopt));
  const auto first = selector.OnAvailableBitrate(1'000'000);
  ASSERT_TRUE(first.has_value());
  // The request is the current format with the word added; its other parameters, here the
  // packetization mode, have to stay.
  EXPECT_EQ(*first, format_with("nvenc"));
  EXPECT_FALSE(selector.OnAvailableBitrate(1'000'000).has_value());
  EXPECT_FALSE(selector.OnResolutionChange(640, 480).has_value());
}

// An encoder that already carries the wanted word needs no switch, so neither callback asks for
// one.
TEST(EncoderBackend, SelectorKeepsAnEncoderThatAlreadyHasTheWord) {
  FixedVideoEncoderSelector selector(VideoEncoderBackend::Vaapi);
  selector.OnCurrentEncoder(format_with("vaapi"));
  EXPECT_FALSE(selector.OnAvailableBitrate(1).has_value());
  EXPECT_FALSE(selector.OnResolutionChange(1, 1).has_value());
}

// The word "auto" does not count as a match for a fixed backend, and a resolution change can
// trigger the request just as a bitrate report can.
TEST(EncoderBackend, SelectorSwitchesFromAuto) {
  FixedVideoEncoderSelector selector(VideoEncoderBackend::Software);
  selector.OnCurrentEncoder(format_with("auto"));
  EXPECT_EQ(selector.OnResolutionChange(320, 240), format_with("software"));
}

// A request is made by altering the current format, so before OnCurrentEncoder there is nothing to
// return, from any of the callbacks tried here. Once a format is known, a broken encoder is
// answered with a request even though that format already has the word "software", where the other
// two callbacks would stay silent.
TEST(EncoderBackend, BrokenEncoderAsksAgainOnlyWithACurrentFormat) {
  FixedVideoEncoderSelector selector(VideoEncoderBackend::Software);
  EXPECT_FALSE(selector.OnEncoderBroken().has_value());
  EXPECT_FALSE(selector.OnAvailableBitrate(1).has_value());
  selector.OnCurrentEncoder(format_with("software"));
  EXPECT_EQ(selector.OnEncoderBroken(), format_with("software"));
}

// Neither the value nor the key is matched loosely: upper-case "NVENC" is no backend, and a key
// one letter short is a different parameter.
TEST(EncoderBackend, WordLookupIsExact) {
  EXPECT_EQ(livekit_ffi::backend_of(format_with("NVENC")), std::nullopt);
  webrtc::SdpVideoFormat near{"VP8", {{"x-livekit-video-encoder-backen", "nvenc"}}};
  EXPECT_EQ(livekit_ffi::backend_of(near), std::nullopt);
  EXPECT_EQ(livekit_ffi::backend_of(format_with("preencoded")), VideoEncoderBackend::Preencoded);
  // The existing word is replaced: "auto" becomes "hardware", and the result equals a format built
  // with that word from the start.
  EXPECT_EQ(livekit_ffi::WithBackend(format_with("auto"), VideoEncoderBackend::Hardware),
            format_with("hardware"));
}

TEST(DataChannelSettings, OptionalValuesAndPriorityLevels) {
  livekit_ffi::DataChannelInit init;
  // The time limit is set but its flag is not, so 500 must not reach the native settings.
  init.has_max_retransmit_time = false;
  init.max_retransmit_time = 500;
  EXPECT_FALSE(livekit_ffi::to_native_data_channel_init(init).priority.has_value());
  EXPECT_FALSE(livekit_ffi::to_native_data_channel_init(init).maxRetransmitTime.has_value());
  // The four levels map to powers of two, 128 shifted left by the level: level 2 gives 512.
  const int32_t expected[] = {128, 256, 512, 1024};
  for (int32_t level = 0; level < 4; ++level) {
    init.has_priority = true;
    init.priority = level;
    EXPECT_EQ(livekit_ffi::to_native_data_channel_init(init).priority, expected[level]);
  }
  init.has_max_retransmits = true;
  // Zero retransmits is a real setting, meaning that a lost message is not sent again. It must
  // arrive as 0 and not be mistaken for an absent value.
  init.max_retransmits = 0;
  init.ordered = false;
  // The protocol follows the same rule as the other texts: it ends at the first zero byte, so the
  // three bytes arrive as "p".
  init.protocol = std::string("p\0q", 3);
  const webrtc::DataChannelInit lossy = livekit_ffi::to_native_data_channel_init(init);
  EXPECT_EQ(lossy.maxRetransmits, 0);
  EXPECT_FALSE(lossy.ordered);
  EXPECT_EQ(lossy.protocol, "p");
}

// State names are matched in lower case only, and the error for "Open" has to mention
// "connecting". The display text of a Utf8 error is fixed and leaves out the detail "x" stored
// with it.
TEST(DataChannelSettings, StateNamesAndErrorTexts) {
  EXPECT_EQ(rtc::data_channel_state_from_json_name("open"), rtc::DataChannelState::Open);
  EXPECT_EQ(rtc::data_channel_state_from_json_name("closing"), rtc::DataChannelState::Closing);
  const auto wrong = rtc::data_channel_state_from_json_name("Open");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("connecting"), std::string::npos);
  EXPECT_EQ(rtc::display_text(rtc::DataChannelError{rtc::DataChannelErrorKind::Send, {}}),
            "failed to send data, dc not open? send buffer is full ?");
  EXPECT_EQ(rtc::display_text(rtc::DataChannelError{rtc::DataChannelErrorKind::Utf8, "x"}),
            "only utf8 strings can be sent");
  EXPECT_EQ(rtc::debug_text(rtc::DataChannelError{rtc::DataChannelErrorKind::Send, {}}), "Send");
}

// Section 1 is written to catch shortcuts: its m= line lists 97 before 96 while the rtpmap lines
// come the other way round. The codecs have to follow the m= line, so rtx comes first.
TEST(DescribedRtp, ParametersOfAMidFromItsMediaSection) {
  const std::string sdp =
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 OPUS/48000/2\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 97 96\r\na=mid:1\r\na=rtcp-mux\r\n"
      "a=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
      "a=rtcp-fb:96 nack pli\r\na=rtcp-fb:96 transport-cc\r\n"
      "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
      "a=ssrc:4000000000 cname:me\r\na=ssrc:5 cname:other\r\n";
  const auto parameters = livekit_ffi::rtp_parameters_of_mid(sdp, "1");
  ASSERT_TRUE(parameters.has_value());
  ASSERT_EQ(parameters->codecs.size(), 2u);
  EXPECT_EQ(parameters->codecs[0].name, "rtx");
  EXPECT_EQ(parameters->codecs[0].parameters.at("apt"), "96");
  EXPECT_EQ(parameters->codecs[1].mime_type(), "video/VP8");
  EXPECT_EQ(parameters->codecs[1].clock_rate, 90000);
  // "nack pli" has a message type and reads as 2 with 1; "transport-cc" has none and reads as 4
  // with an empty one.
  EXPECT_EQ(parameters->codecs[1].rtcp_feedback,
            (std::vector<webrtc::RtcpFeedback>{{2, 1}, {4, std::nullopt}}));
  ASSERT_EQ(parameters->header_extensions.size(), 1u);
  EXPECT_EQ(parameters->header_extensions[0].id, 3);
  // The value 4000000000 lies above 2147483647, the largest signed 32-bit number, so the ssrc has
  // to be read as unsigned. The section has two ssrcs, and the first one supplies both the number
  // and the cname.
  EXPECT_EQ(parameters->rtcp.ssrc, 4000000000u);
  EXPECT_EQ(parameters->rtcp.cname, "me");
  EXPECT_TRUE(parameters->rtcp.mux);
  EXPECT_EQ(parameters->encodings.at(0).ssrc, 4000000000u);
  // A mid that no section has gives an empty result, not empty parameters.
  EXPECT_FALSE(livekit_ffi::rtp_parameters_of_mid(sdp, "2").has_value());
  const auto audio = livekit_ffi::rtp_parameters_of_mid(sdp, "0");
  ASSERT_TRUE(audio.has_value());
  // The channel count is the third part of the rtpmap value "OPUS/48000/2".
  EXPECT_EQ(audio->codecs.at(0).num_channels, 2);
}

} // namespace
} // namespace rtp_parameters_test
