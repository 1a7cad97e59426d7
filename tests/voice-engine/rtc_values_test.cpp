// The pure parts of the call worker's peer connections: error texts both ways, value texts, SDP
// checks and the SDP rewriting layer.
#include <gtest/gtest.h>

#include <string>

#include "native/rtc_error.hpp"
#include "native/sdp_rewrite.hpp"
#include "native/session_description.hpp"
#include "rtc/errors.hpp"
#include "rtc/peer_connection.hpp"

namespace {

using livekit_ffi::serialize_error;
using livekit_ffi::serialize_sdp_error;

// The header is 22 hex digits: 8 for the type, 8 for the detail, 2 for the cause flag and 4 for
// the cause code. Here that gives 00000006, 00000002, 01 and 0102, and the message follows
// directly without a separator.
TEST(RtcErrorText, HeaderRoundTrips) {
  const livekit_ffi::RtcError error{.error_type = 6,
                                    .message = "Не в том состоянии",
                                    .error_detail = 2,
                                    .has_sctp_cause_code = true,
                                    .sctp_cause_code = 0x0102};
  const std::string text = serialize_error(error);
  EXPECT_EQ(text.substr(0, 22), "00000006000000020101"
                                "02");
  const livekit_ffi::RtcError back = rtc::read_error_text(text);
  EXPECT_EQ(back.error_type, 6);
  EXPECT_EQ(back.error_detail, 2);
  EXPECT_TRUE(back.has_sctp_cause_code);
  EXPECT_EQ(back.sctp_cause_code, 0x0102);
  // The message is not ASCII, to show that its bytes pass through the text form unchanged.
  EXPECT_EQ(back.message, error.message);
  // The typed error is compared with one made from the type and the message alone; the detail and
  // the cause code play no part in it.
  EXPECT_EQ(rtc::to_rtc_error(back),
            (rtc::RtcError{rtc::RtcErrorType::InvalidState, "Не в том состоянии"}));
}

// A default error has a zero in each header field, so its text is 22 zeros and nothing more. The
// SDP form has a shorter header, only 8 hex digits with the length of the offending line. The
// carriage return counts: "v=1\r" has four bytes and gives 00000004, after which the line and the
// description follow back to back.
TEST(RtcErrorText, EmptyMessageIsTheHeaderAlone) {
  EXPECT_EQ(serialize_error(livekit_ffi::RtcError{}), "0000000000000000000000");
  EXPECT_EQ(serialize_sdp_error("", "what"), "00000000what");
  EXPECT_EQ(serialize_sdp_error("v=1\r", "bad"), "00000004v=1\rbad");
}

// One input text with what the reader must make of it. The cause flag is checked on the bridge
// record, the type and the message on the typed error made from that record.
struct ReadCase {
  std::string text;
  rtc::RtcErrorType type;
  std::string message;
  bool has_cause;
};

// The reader has no failure result: text that does not start with a full, valid header becomes the
// message of an Internal error. That holds for 21 characters, one short of the header, and for a
// header that starts with "zz", which is not hex. Of the flag values, 01 announces a cause code
// and 02 does not, though both leave the type and the message readable.
TEST(RtcErrorText, ReaderCases) {
  const ReadCase cases[] = {
      {"00000006000000000000"
       "00"
       "late",
       rtc::RtcErrorType::InvalidState, "late", false},
      {"0000000a000000000000"
       "00"
       "inner",
       rtc::RtcErrorType::Internal, "inner", false},
      // type 12 is no type: read as 0, which is Internal
      {"0000000c000000000000"
       "00"
       "odd",
       rtc::RtcErrorType::Internal, "odd", false},
      // 21 bytes: no header, the whole text is the message
      {"000000060000000000000", rtc::RtcErrorType::Internal, "000000060000000000000", false},
      {"zz000006000000000000"
       "00"
       "x",
       rtc::RtcErrorType::Internal,
       "zz000006000000000000"
       "00"
       "x",
       false},
      // upper-case digits and a flag of 1 or 2
      {"0000000600000000010ABCm", rtc::RtcErrorType::InvalidState, "m", true},
      {"000000060000000002000"
       "0m",
       rtc::RtcErrorType::InvalidState, "m", false},
  };
  for (const ReadCase &c : cases) {
    // Adds the input text to a failure message, since the expectations in the loop are the same
    // for all cases.
    SCOPED_TRACE(c.text);
    const livekit_ffi::RtcError record = rtc::read_error_text(c.text);
    EXPECT_EQ(record.has_sctp_cause_code, c.has_cause);
    const rtc::RtcError error = rtc::to_rtc_error(record);
    EXPECT_EQ(error.error_type, c.type);
    EXPECT_EQ(error.message, c.message);
  }
  // The upper-case digits 0ABC after the flag 01 have to give the same number as lower-case ones.
  EXPECT_EQ(rtc::read_error_text("0000000600000000010ABCm").sctp_cause_code, 0x0abc);
}

// The length is the only thing that separates the two parts: 00000004 takes "m=au" as the line,
// and the rest, which follows without a space, is the description. A length of zero gives an empty
// line, and the whole remainder is the description.
TEST(RtcErrorText, ParseFailureTextSplitsLineAndDescription) {
  EXPECT_EQ(rtc::read_sdp_error_text("00000004m=auInvalid SDP line."),
            (rtc::SdpParseError{"m=au", "Invalid SDP line."}));
  EXPECT_EQ(rtc::read_sdp_error_text("00000000Expect line: v=0"),
            (rtc::SdpParseError{"", "Expect line: v=0"}));
}

// The display form inserts the message as it is, while the debug form puts it in quotes and
// escapes the quotes inside it. That is why the message holds a quoted word: the two forms would
// otherwise differ only in their frame.
TEST(RtcValueTexts, DisplayAndDebugForms) {
  const rtc::RtcError error{rtc::RtcErrorType::InvalidState, "say \"no\""};
  EXPECT_EQ(rtc::display_text(error), "an RtcError occurred: InvalidState - say \"no\"");
  EXPECT_EQ(rtc::debug_text(error),
            "RtcError { error_type: InvalidState, message: \"say \\\"no\\\"\" }");
  const rtc::SdpParseError parse{"m=x", "Invalid SDP line."};
  EXPECT_EQ(rtc::display_text(parse), "Failed to parse sdp: m=x - Invalid SDP line.");
  EXPECT_EQ(rtc::debug_text(parse),
            "SdpParseError { line: \"m=x\", description: \"Invalid SDP line.\" }");
}

// The lookup is exact: a capital letter, a trailing space or an empty text is refused with one and
// the same error. The way back has two forms, the lower-case SDP word from to_text and the
// enumerator name from debug_text, so the two must not be swapped where the text goes into
// signalling.
TEST(RtcValueTexts, SdpTypeFromText) {
  EXPECT_EQ(rtc::sdp_type_from_text("offer"), rtc::SdpType::Offer);
  EXPECT_EQ(rtc::sdp_type_from_text("pranswer"), rtc::SdpType::PrAnswer);
  EXPECT_EQ(rtc::sdp_type_from_text("answer"), rtc::SdpType::Answer);
  EXPECT_EQ(rtc::sdp_type_from_text("rollback"), rtc::SdpType::Rollback);
  for (const char *bad : {"Offer", "offer ", ""}) {
    EXPECT_EQ(rtc::sdp_type_from_text(bad).error(), "invalid SdpType");
  }
  EXPECT_EQ(rtc::to_text(rtc::SdpType::PrAnswer), "pranswer");
  EXPECT_EQ(rtc::debug_text(rtc::SdpType::PrAnswer), "PrAnswer");
}

// These texts are the enumerator names, unlike the lower-case words that to_text gives for an
// SdpType. The overload is chosen by the enum type, so Closed is checked for two of them.
TEST(RtcValueTexts, StateNames) {
  using rtc::to_text;
  EXPECT_EQ(to_text(rtc::PeerConnectionState::New), "New");
  EXPECT_EQ(to_text(rtc::PeerConnectionState::Disconnected), "Disconnected");
  EXPECT_EQ(to_text(rtc::PeerConnectionState::Closed), "Closed");
  EXPECT_EQ(to_text(rtc::SignalingState::Stable), "Stable");
  EXPECT_EQ(to_text(rtc::SignalingState::HaveRemoteOffer), "HaveRemoteOffer");
  EXPECT_EQ(to_text(rtc::SignalingState::Closed), "Closed");
  EXPECT_EQ(to_text(rtc::IceGatheringState::Gathering), "Gathering");
  EXPECT_EQ(to_text(rtc::IceGatheringState::Complete), "Complete");
  EXPECT_EQ(to_text(rtc::IceConnectionState::Checking), "Checking");
}

// The receive counts differ by role: an answer passes -1 for both, an offer 0. The offer sets only
// ice_restart, so the other expectations pin the values that a caller gets without asking for
// them.
TEST(RtcOptions, AnswerAsksForNoReceiveCountsAndOfferPassesItsFlags) {
  const livekit_ffi::RtcOfferAnswerOptions answer = rtc::native_answer_options({});
  EXPECT_EQ(answer.offer_to_receive_video, -1);
  EXPECT_EQ(answer.offer_to_receive_audio, -1);
  const livekit_ffi::RtcOfferAnswerOptions offer =
      rtc::native_offer_options(rtc::OfferOptions{.ice_restart = true});
  EXPECT_EQ(offer.offer_to_receive_video, 0);
  EXPECT_EQ(offer.offer_to_receive_audio, 0);
  EXPECT_TRUE(offer.voice_activity_detection);
  EXPECT_TRUE(offer.ice_restart);
  EXPECT_TRUE(offer.use_rtp_mux);
  EXPECT_FALSE(offer.raw_packetization_for_video);
  EXPECT_EQ(offer.num_simulcast_layers, 1);
  EXPECT_FALSE(offer.use_obsolete_sctp_sdp);
}

// ---- descriptions and candidates

const std::string minimal_sdp = "v=0\r\n"
                                "o=- 1 1 IN IP4 127.0.0.1\r\n"
                                "s=-\r\n"
                                "t=0 0\r\n"
                                "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                                "a=mid:0\r\n"
                                "a=recvonly\r\n";

// The error has to quote the offending line without its line ending. The cases are a wrong first
// line, a media line with nothing after its kind, a line without an equals sign, an origin line
// with too few fields, and a port that is not a number.
TEST(SdpParsing, MalformedTextNamesItsLine) {
  struct Case {
    std::string sdp;
    std::string line;
  };
  const Case cases[] = {
      {"x=0\r\n", "x=0"},
      {"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nm=audio\r\n", "m=audio"},
      {"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nbroken line\r\n", "broken line"},
      {"v=0\r\no=- 1 1\r\ns=-\r\n", "o=- 1 1"},
      {"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nm=audio port UDP 111\r\n",
       "m=audio port UDP 111"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sdp);
    auto parsed = rtc::SessionDescription::parse(c.sdp, rtc::SdpType::Offer);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().line, c.line);
    EXPECT_FALSE(parsed.error().description.empty());
    // The same text goes through the native call too, which returns the error as one packed string
    // instead of separate fields.
    auto native = livekit_ffi::create_session_description(livekit_ffi::SdpType::Offer, c.sdp);
    ASSERT_FALSE(native.has_value());
    // Eight hex digits and the terminating zero. For "broken line", 11 characters long, the buffer
    // holds 0000000b.
    char length[9];
    std::snprintf(length, sizeof length, "%08zx", c.line.size());
    // The comparison ends after the quoted line, so the wording of the description that follows is
    // left free.
    EXPECT_EQ(native.error().substr(0, 8 + c.line.size()), length + c.line);
  }
}

// Follows the ownership of a description through copy, take, clone and release. The copy is made
// before take_native moves the native object out of parsed, and it must still give the full text
// afterwards.
TEST(SdpParsing, CloneOutlivesTheReleasedOriginal) {
  auto parsed = rtc::SessionDescription::parse(minimal_sdp, rtc::SdpType::Answer);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().description;
  EXPECT_EQ(parsed->sdp_type(), rtc::SdpType::Answer);
  const rtc::SessionDescription copy = *parsed;
  std::unique_ptr<livekit_ffi::SessionDescription> native = parsed->take_native();
  std::unique_ptr<livekit_ffi::SessionDescription> clone = native->clone();
  const std::string before = native->stringify();
  auto *released = clone->release();
  EXPECT_TRUE(clone->empty());
  // After release the clone is empty and no longer holds the pointer, so the raw pointer goes
  // straight into a new wrapper.
  livekit_ffi::SessionDescription owner(released);
  EXPECT_EQ(native->stringify(), before);
  EXPECT_EQ(copy.to_string(), before);
  // Makes sure that the texts compared above hold real content and are not merely equal because
  // both are empty.
  EXPECT_NE(before.find("a=mid:0"), std::string::npos);
}

// A leading "a=" is accepted and stripped, so the stored text starts at "candidate:". The refused
// lines are one that ends too early, one with another prefix and one with a letter where the
// second field needs a number. The error quotes the whole input each time.
TEST(SdpParsing, CandidateLines) {
  auto good =
      rtc::IceCandidate::parse("0", 0, "a=candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->candidate(), "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  EXPECT_EQ(good->to_string(), good->candidate());
  EXPECT_EQ(good->sdp_mid(), "0");
  for (const char *bad : {"candidate:1 1 UDP", "cand:1 1 UDP 1 127.0.0.1 1 typ host",
                          "candidate:1 x UDP 1 127.0.0.1 1 typ host"}) {
    auto parsed = rtc::IceCandidate::parse("0", 0, bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().line, bad);
  }
}

// ---- the rewriting layer

std::string two_lines(const std::string &first_direction, const std::string &second_direction,
                      bool with_ssrc) {
  // The video section comes first and the audio section second, each with its own direction, so
  // the tests can change one and check that the other stays as it was.
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                    "a=group:BUNDLE video0 audio1\r\n"
                    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=" +
                    first_direction + "\r\n";
  // Only the video section gets an msid; the audio ssrc has just a cname. The msid test relies on
  // that difference.
  if (with_ssrc) {
    sdp += "a=ssrc:1111 msid:user|camera camera\r\na=ssrc:1111 cname:x\r\n";
  }
  sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio1\r\na=" + second_direction + "\r\n";
  if (with_ssrc) {
    sdp += "a=ssrc:2222 cname:x\r\n";
  }
  return sdp;
}

// The rewriter keeps state between calls, so the order here is part of the test: the offer that
// hides a mid has to come before the answer that is translated back.
TEST(SdpRewriting, SubscriberHidesAnInactiveMidFromWebrtcbinBothWays) {
  livekit_ffi::SdpRewriter rewriter;
  const std::string offer = two_lines("inactive", "sendonly", false);
  // Not negotiated yet: an inactive offer goes through as it is.
  EXPECT_EQ(rewriter.remote_offer_for_webrtcbin(offer, {}), offer);
  // Now both mids are passed as negotiated, so the inactive video0 is shown to webrtcbin as
  // sendonly; audio1 was sendonly already.
  const std::string shown = rewriter.remote_offer_for_webrtcbin(offer, {"video0", "audio1"});
  EXPECT_EQ(livekit_ffi::directions_by_mid(shown).at("video0"), "sendonly");
  EXPECT_EQ(livekit_ffi::directions_by_mid(shown).at("audio1"), "sendonly");
  const std::string answer = two_lines("recvonly", "recvonly", false);
  const std::string sent = rewriter.local_answer_for_remote(answer);
  // webrtcbin answered recvonly to a direction that the remote side never offered, so the answer
  // sent out must say inactive for video0. The call after it turns the sent text back into exactly
  // what webrtcbin produced.
  EXPECT_EQ(livekit_ffi::directions_by_mid(sent).at("video0"), "inactive");
  EXPECT_EQ(livekit_ffi::directions_by_mid(sent).at("audio1"), "recvonly");
  EXPECT_EQ(rewriter.local_for_webrtcbin(sent), answer);
  // The mid reused for another stream is live again and no longer rewritten.
  const std::string reuse = two_lines("sendonly", "sendonly", true);
  EXPECT_EQ(rewriter.remote_offer_for_webrtcbin(reuse, {"video0", "audio1"}), reuse);
  // With video0 live again, the same answer that was changed before now passes through untouched.
  EXPECT_EQ(rewriter.local_answer_for_remote(answer), answer);
}

// The publisher side mirrors the subscriber case: webrtcbin keeps sending on video0 in its own
// view, while the remote side is told that the mid is inactive.
TEST(SdpRewriting, PublisherSendsAnUnpublishedMidInactiveWithoutSsrcs) {
  livekit_ffi::SdpRewriter rewriter;
  rewriter.unpublish("video0");
  const std::string offer = two_lines("sendonly", "sendonly", true);
  const std::string sent = rewriter.local_offer_for_remote(offer);
  EXPECT_EQ(livekit_ffi::directions_by_mid(sent).at("video0"), "inactive");
  EXPECT_EQ(livekit_ffi::directions_by_mid(sent).at("audio1"), "sendonly");
  // The ssrc lines go only from the unpublished section; those of audio1 have to survive.
  EXPECT_EQ(sent.find("a=ssrc:1111"), std::string::npos);
  EXPECT_NE(sent.find("a=ssrc:2222 cname:x"), std::string::npos);
  // The remote side answers inactive to the inactive offer. webrtcbin still believes it offered
  // sendonly, so it is shown the matching recvonly.
  const std::string answer = two_lines("inactive", "recvonly", false);
  const std::string shown = rewriter.remote_answer_for_webrtcbin(answer);
  EXPECT_EQ(livekit_ffi::directions_by_mid(shown).at("video0"), "recvonly");
  EXPECT_EQ(livekit_ffi::directions_by_mid(shown).at("audio1"), "recvonly");
  EXPECT_EQ(livekit_ffi::directions_by_mid(rewriter.local_for_webrtcbin(sent)).at("video0"),
            "sendonly");
}

// The msid value is split at the space, not at the bar: "user|camera camera" gives the stream
// "user|camera" and the track "camera". A section without an msid gives nothing, and mid_at counts
// sections from zero.
TEST(SdpRewriting, MsidOfAMid) {
  const std::string with_ssrc = two_lines("sendonly", "sendonly", true);
  const std::optional<livekit_ffi::Msid> msid = livekit_ffi::msid_of_mid(with_ssrc, "video0");
  ASSERT_TRUE(msid.has_value());
  EXPECT_EQ(msid->stream_id, "user|camera");
  EXPECT_EQ(msid->track_id, "camera");
  EXPECT_FALSE(livekit_ffi::msid_of_mid(with_ssrc, "audio1").has_value());
  EXPECT_EQ(livekit_ffi::mid_at(with_ssrc, 1), "audio1");
  EXPECT_EQ(livekit_ffi::media_count(with_ssrc), 2u);
}

} // namespace
