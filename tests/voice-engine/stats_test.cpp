// The statistics reader on hand-written reports: the kinds, the members' value rules and the
// refusals that reject a whole report. The native writer on a report built as webrtcbin builds
// its own.
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "native/stats_report.hpp"
#include "rtc/stats.hpp"

namespace {

namespace st = rtc::stats;

template <class K> K only(const std::string &text) {
  auto report = st::read_stats_report(text);
  EXPECT_TRUE(report.has_value()) << (report ? "" : report.error());
  if (!report || report->size() != 1 || !std::holds_alternative<K>(report->front())) {
    ADD_FAILURE() << "not one entry of the kind";
    return K{};
  }
  return std::get<K>(report->front());
}

TEST(StatsReport, EmptyTextsGiveEmptyLists) {
  for (const char *text : {"", "[]", " \t\r\n[ ]\n "}) {
    auto report = st::read_stats_report(text);
    ASSERT_TRUE(report.has_value()) << text;
    EXPECT_TRUE(report->empty());
  }
}

TEST(StatsReport, TypeAfterOtherKeysAndDefaults) {
  const auto codec = only<st::CodecStats>(
      R"([{"id":"c1","timestamp":17,"mimeType":"video/VP8","clockRate":90000,"type":"codec"}])");
  EXPECT_EQ(codec.rtc.id, "c1");
  EXPECT_EQ(codec.rtc.timestamp, 17);
  EXPECT_EQ(codec.codec.mimeType, "video/VP8");
  EXPECT_EQ(codec.codec.clockRate, 90000u);
  EXPECT_EQ(codec.codec.payloadType, 0u);

  const auto out = only<st::OutboundRtpStats>(R"([{"type":"outbound-rtp","id":"o","timestamp":1}])");
  EXPECT_EQ(out.outbound, st::dictionaries::OutboundRtpStreamStats{});
  EXPECT_EQ(out.outbound.qualityLimitationReason, st::QualityLimitationReason::None);

  const auto transport = only<st::TransportStats>(R"([{"type":"transport","id":"t","timestamp":1}])");
  EXPECT_EQ(transport.transport.iceRole, st::IceRole::Unknown);
  EXPECT_EQ(transport.transport.dtlsRole, st::DtlsRole::Unknown);
  EXPECT_FALSE(transport.transport.dtlsState.has_value());
}

TEST(StatsReport, TrackIgnoresEverythingElse) {
  only<st::Track>(R"([{"id":"x","type":"track","nested":{"a":[1,{"b":null}]},"ssrc":-5}])");
  // The sequence form names the kind first; only the kind without data reads from it.
  only<st::Track>(R"([["track",1,{"a":2}]])");
  const auto codec = st::read_stats_report(R"([["codec","c1"]])");
  ASSERT_FALSE(codec.has_value());
  EXPECT_EQ(codec.error(), "invalid type: sequence, expected struct CodecStats");
}

TEST(StatsReport, StreamIdGoesToTheCommonPart) {
  const auto stream =
      only<st::StreamStats>(R"([{"type":"stream","id":"s1","timestamp":2,"streamIdentifier":"m"}])");
  EXPECT_EQ(stream.rtc.id, "s1");
  EXPECT_EQ(stream.stream.id, "");
  EXPECT_EQ(stream.stream.streamIdentifier, "m");
}

TEST(StatsReport, VideoSourceLeavesAudioMembersAtDefaults) {
  const auto source = only<st::MediaSourceStats>(
      R"([{"type":"media-source","id":"v","timestamp":3,"kind":"video","width":640,"height":360,
           "framesPerSecond":30}])");
  EXPECT_EQ(source.source.kind, "video");
  EXPECT_EQ(source.video.width, 640u);
  EXPECT_EQ(source.video.height, 360u);
  EXPECT_EQ(source.video.framesPerSecond, 30.0);
  EXPECT_EQ(source.audio, st::dictionaries::AudioSourceStats{});
}

TEST(StatsReport, MembersByTheirTypes) {
  const auto in = only<st::InboundRtpStats>(
      R"([{"type":"inbound-rtp","id":"i","timestamp":4,"ssrc":4294967295,"kind":"video",
           "packetsLost":-3,"jitter":0,"framesPerSecond":30,"unknownKey":{"deep":[1,2]},
           "transportId":"T1"}])");
  EXPECT_EQ(in.stream.ssrc, 4294967295u);
  EXPECT_EQ(in.received.packetsLost, -3);
  EXPECT_EQ(in.inbound.framesPerSecond, 30.0);
  EXPECT_EQ(in.stream.transportId, "T1");

  const auto out = only<st::OutboundRtpStats>(
      R"([{"type":"outbound-rtp","id":"o","timestamp":5,"qualityLimitationReason":"bandwidth",
           "qualityLimitationDurations":{"none":1.5,"cpu":0},"active":true}])");
  EXPECT_EQ(out.outbound.qualityLimitationReason, st::QualityLimitationReason::Bandwidth);
  EXPECT_EQ(out.outbound.qualityLimitationDurations.at("none"), 1.5);
  EXPECT_EQ(out.outbound.qualityLimitationDurations.at("cpu"), 0.0);
  EXPECT_TRUE(out.outbound.active);

  const auto transport = only<st::TransportStats>(
      R"([{"type":"transport","id":"t","timestamp":6,"dtlsState":null,"iceState":"connected",
           "dtlsRole":"client"}])");
  EXPECT_FALSE(transport.transport.dtlsState.has_value());
  EXPECT_EQ(transport.transport.iceState, st::IceTransportState::Connected);
  EXPECT_EQ(transport.transport.dtlsRole, st::DtlsRole::Client);

  const auto candidate = only<st::LocalCandidateStats>(
      R"([{"type":"local-candidate","id":"l","timestamp":7,"candidateType":"host","port":5000,
           "networkType":null}])");
  EXPECT_EQ(candidate.candidate.candidateType, st::IceCandidateType::Host);
  EXPECT_EQ(candidate.candidate.port, 5000);
  EXPECT_FALSE(candidate.candidate.networkType.has_value());
}

TEST(StatsReport, RefusalsRejectTheWholeReport) {
  const char *const refused[] = {
      R"({})",
      R"([] x)",
      R"([1])",
      R"([[]])",
      R"([["codec"]])",
      R"([["stream","s1"]])",
      R"([["nonsense"]])",
      R"([[5]])",
      R"([{"id":"a"}])",
      R"([{"type":5}])",
      R"([{"type":"codec","type":"codec"}])",
      R"([{"type":"codec","id":"a"},{"type":"nonsense"}])",
      R"([{"type":"Codec"}])",
      R"([{"type":"inbound-rtp","frameWidth":640.0}])",
      R"([{"type":"inbound-rtp","ssrc":4294967296}])",
      R"([{"type":"inbound-rtp","ssrc":-1}])",
      R"([{"type":"codec","timestamp":1.5}])",
      R"([{"type":"transport","iceRole":null}])",
      R"([{"type":"transport","iceRole":"Controlling"}])",
      R"([{"type":"outbound-rtp","bytesSent":1,"bytesSent":2}])",
      R"([{"type":"outbound-rtp","active":1}])",
      R"([{"type":"outbound-rtp","mid":7}])",
      R"([{"type":"outbound-rtp","qualityLimitationDurations":{"cpu":"x"}}])",
      R"([{"type":"data-channel","dataChannelIdentifier":2147483648}])",
  };
  for (const char *text : refused) {
    auto report = st::read_stats_report(text);
    EXPECT_FALSE(report.has_value()) << text;
    if (!report) EXPECT_FALSE(report.error().empty());
  }
}

TEST(StatsReport, ManyEntriesReadAndTooLargeRefused) {
  std::string text = "[";
  for (int i = 0; i < 10000; ++i)
    text += (i ? "," : "") + std::string(R"({"type":"codec","id":"c)") + std::to_string(i) +
            R"(","timestamp":1})";
  text += "]";
  auto report = st::parse_stats_report(text);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->size(), 10000u);
  EXPECT_EQ(std::get<st::CodecStats>(report->back()).rtc.id, "c9999");

  std::string huge = "[" + std::string(st::max_report_bytes, ' ') + "]";
  EXPECT_FALSE(st::read_stats_report(huge).has_value());
}

TEST(StatsReport, DisplayNames) {
  EXPECT_EQ(st::display_name(st::QualityLimitationReason::None), "None");
  EXPECT_EQ(st::display_name(st::QualityLimitationReason::Cpu), "Cpu");
  EXPECT_EQ(st::display_name(st::QualityLimitationReason::Bandwidth), "Bandwidth");
  EXPECT_EQ(st::display_name(st::QualityLimitationReason::Other), "Other");
}

} // namespace

namespace {

std::string fixture(const char *name) {
  std::ifstream in(std::string(STATS_REPORTS) + "/" + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reports webrtcbin wrote for a sender and a receiver of one video stream, kept as captured.
TEST(StatsReport, WebrtcbinsOwnReportsRead) {
  for (const char *name : {"webrtcbin_sender.json", "webrtcbin_receiver.json"}) {
    const std::string text = fixture(name);
    ASSERT_FALSE(text.empty()) << name;
    auto report = st::read_stats_report(text);
    ASSERT_TRUE(report.has_value()) << name << ": " << report.error();
    bool rtp = false;
    bool nominated = false;
    for (const st::RtcStats &entry : *report) {
      if (const auto *out = std::get_if<st::OutboundRtpStats>(&entry)) {
        rtp = true;
        EXPECT_EQ(out->stream.kind, "video");
      }
      if (const auto *in = std::get_if<st::InboundRtpStats>(&entry)) {
        rtp = true;
        EXPECT_EQ(in->stream.kind, "video");
      }
      if (const auto *pair = std::get_if<st::CandidatePairStats>(&entry))
        nominated = nominated || pair->pair.nominated;
      EXPECT_FALSE(std::holds_alternative<st::Track>(entry));
    }
    EXPECT_TRUE(rtp) << name;
    EXPECT_TRUE(nominated) << name;
  }
}

// webrtcbin's report of a video sender in a bundle with an audio stream: "kind" "audio"
// everywhere, the audio stream's entries beside the video's, no frame figures.
GstStructure *bundled_sender_report() {
  gst_init(nullptr, nullptr);
  GstStructure *report = gst_structure_new_empty("application/x-webrtc-stats");
  const auto add = [&](const char *id, GstWebRTCStatsType type, guint ssrc, guint64 bytes) {
    GstStructure *entry = gst_structure_new(
        "application/x-webrtc-stats", "type", GST_TYPE_WEBRTC_STATS_TYPE, type, "id", G_TYPE_STRING,
        id, "timestamp", G_TYPE_DOUBLE, 1000.5, "kind", G_TYPE_STRING, "audio", nullptr);
    if (ssrc != 0) gst_structure_set(entry, "ssrc", G_TYPE_UINT, ssrc, nullptr);
    if (bytes != 0) gst_structure_set(entry, "bytes-sent", G_TYPE_UINT64, bytes, nullptr);
    gst_structure_set(report, id, GST_TYPE_STRUCTURE, entry, nullptr);
    gst_structure_free(entry);
  };
  add("codec-stats-sink_0", GST_WEBRTC_STATS_CODEC, 22, 0);
  add("rtp-outbound-stream-stats_11", GST_WEBRTC_STATS_OUTBOUND_RTP, 11, 5000);
  add("rtp-outbound-stream-stats_22", GST_WEBRTC_STATS_OUTBOUND_RTP, 22, 90000);
  add("rtp-remote-inbound-stream-stats_22", GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, 22, 0);
  add("rtp-inbound-stream-stats_33", GST_WEBRTC_STATS_INBOUND_RTP, 33, 0);
  return report;
}

TEST(StatsWriter, OnlyTheStreamsOwnEntriesWithTheBranchsFigures) {
  GstStructure *report = bundled_sender_report();
  livekit_ffi::StreamMeasures measures;
  measures.sending = true;
  measures.ssrcs = {7}; // the pad's caps name the first SSRC; the codec entry the current one
  measures.width = 1152;
  measures.height = 720;
  measures.fps = 29.5;
  measures.encoder = "vp8enc";
  measures.counted = true;
  measures.source_frames = 120;
  measures.source_fps = 30.0;
  measures.frames_encoded = 100;
  measures.key_frames_encoded = 2;
  measures.frames_sent = 99;
  measures.encode_seconds = 0.5;
  const std::string text = livekit_ffi::write_stats_report(report, true, measures);
  gst_structure_free(report);
  auto read = st::read_stats_report(text);
  ASSERT_TRUE(read.has_value()) << read.error() << "\n" << text;
  std::vector<std::string> ids;
  for (const st::RtcStats &entry : *read)
    std::visit(
        [&](const auto &record) {
          if constexpr (requires { record.rtc; }) ids.push_back(record.rtc.id);
        },
        entry);
  // Neither the audio stream's nor the received stream's entries; the source beside the stream.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "codec-stats-sink_0", "media-source-stats_rtp-outbound-stream-stats_22",
                     "rtp-outbound-stream-stats_22", "rtp-remote-inbound-stream-stats_22"}));
  const auto &out = std::get<st::OutboundRtpStats>((*read)[2]);
  EXPECT_EQ(out.stream.kind, "video");
  EXPECT_EQ(out.sent.bytesSent, 90000u);
  EXPECT_EQ(out.outbound.frameWidth, 1152u);
  EXPECT_EQ(out.outbound.framesPerSecond, 29.5);
  EXPECT_EQ(out.outbound.framesEncoded, 100u);
  EXPECT_EQ(out.outbound.keyFramesEncoded, 2u);
  EXPECT_EQ(out.outbound.framesSent, 99u);
  EXPECT_EQ(out.outbound.totalEncodeTime, 0.5);
  EXPECT_EQ(out.outbound.encoderImplementation, "vp8enc");
  EXPECT_EQ(out.outbound.mediaSourceId, "media-source-stats_rtp-outbound-stream-stats_22");
  const auto &source = std::get<st::MediaSourceStats>((*read)[1]);
  EXPECT_EQ(source.source.kind, "video");
  EXPECT_EQ(source.video.frames, 120u);
  EXPECT_EQ(source.video.framesPerSecond, 30.0);
  EXPECT_EQ(source.rtc.timestamp, out.rtc.timestamp);
  EXPECT_EQ(std::get<st::RemoteInboundRtpStats>((*read)[3]).stream.kind, "video");
}

TEST(StatsWriter, AReceiversStreamWithItsFrameCounts) {
  GstStructure *report = bundled_sender_report();
  livekit_ffi::StreamMeasures measures;
  measures.ssrcs = {33};
  measures.fps = 24.0;
  measures.counted = true;
  measures.frames_received = 10;
  measures.frames_decoded = 6;
  measures.key_frames_decoded = 1;
  measures.frames_dropped = 3;
  const std::string text = livekit_ffi::write_stats_report(report, true, measures);
  gst_structure_free(report);
  auto read = st::read_stats_report(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  std::vector<st::InboundRtpStats> inbound;
  for (const st::RtcStats &entry : *read) {
    EXPECT_FALSE(std::holds_alternative<st::OutboundRtpStats>(entry)) << text;
    EXPECT_FALSE(std::holds_alternative<st::MediaSourceStats>(entry)) << text;
    if (const auto *in = std::get_if<st::InboundRtpStats>(&entry)) inbound.push_back(*in);
  }
  ASSERT_EQ(inbound.size(), 1u) << text;
  EXPECT_EQ(inbound[0].stream.ssrc, 33u);
  EXPECT_EQ(inbound[0].stream.kind, "video");
  EXPECT_EQ(inbound[0].inbound.framesPerSecond, 24.0);
  EXPECT_EQ(inbound[0].inbound.framesReceived, 10u);
  EXPECT_EQ(inbound[0].inbound.framesDecoded, 6u);
  EXPECT_EQ(inbound[0].inbound.keyFramesDecoded, 1u);
  EXPECT_EQ(inbound[0].inbound.framesDropped, 3u);
}

TEST(StatsWriter, WithoutAKnownSsrcEveryStreamStays) {
  GstStructure *report = bundled_sender_report();
  // No SSRC anywhere: the codec entry names none either.
  gst_structure_remove_field(report, "codec-stats-sink_0");
  const std::string text = livekit_ffi::write_stats_report(report, false, {});
  gst_structure_free(report);
  auto read = st::read_stats_report(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  std::size_t outbound = 0;
  for (const st::RtcStats &entry : *read)
    if (const auto *out = std::get_if<st::OutboundRtpStats>(&entry)) {
      ++outbound;
      EXPECT_EQ(out->stream.kind, "audio");
      EXPECT_EQ(out->outbound.framesEncoded, 0u);
    }
  EXPECT_EQ(outbound, 2u);
  EXPECT_EQ(read->size(), 4u);
}

} // namespace
