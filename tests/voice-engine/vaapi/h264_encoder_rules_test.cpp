// The hardware encoder's device-free rules: GOP checks, the coded size, the default bit rate, the
// rate-control fallback and the per-picture decisions the headers carry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "native/vaapi/h264_encoder_rules.hpp"

namespace h264_encoder_rules_test {
namespace {

using namespace livekit_ffi;

TEST(H264EncoderRules, PeriodChecks) {
  struct Case {
    int intra, idr, ip;
    // No value means the periods are accepted.
    std::optional<std::string> error;
  };
  // The IDR period must be a multiple of the intra period, and that of the ip period: 150 is no
  // multiple of 100, and 3 is none of 2. An ip period of 0 gets its own message. Zero intra and
  // IDR periods are accepted, so code that uses them as divisors has to allow for 0.
  const Case cases[] = {
      {150, 150, 1, std::nullopt},
      {100, 150, 1, "intra_idr_period must be a multiplier of intra_period"},
      {150, 150, 0, "ip_period must be greater than 0"},
      {3, 6, 2, "intra_period must be a multiplier of ip_period"},
      {1, 7, 2, std::nullopt}, // an all-intra stream ignores the ip period
      {0, 0, 1, std::nullopt},
      {4, 8, 2, std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(check_periods(c.intra, c.idr, c.ip), c.error)
        << c.intra << "/" << c.idr << "/" << c.ip;
  }
}

TEST(H264EncoderRules, DefaultBitrate) {
  // The rate comes to 0.24 bits for each pixel: 1280 x 720 x 30 is 27,648,000, and 0.24 of that is
  // 6,635,520.
  EXPECT_EQ(default_bitrate(1280, 720, 30), 6'635'520);
  // The product passes 32 bits before the division.
  EXPECT_EQ(default_bitrate(3840, 2160, 60), 119'439'360);
  // The formula would give about 15.5 billion here, so the result is held at the largest int
  // instead of wrapping.
  EXPECT_EQ(default_bitrate(16384, 16384, 240), std::numeric_limits<int>::max());
}

TEST(H264EncoderRules, CodedSizeAndCrop) {
  const CodedSize full_hd = coded_size(1920, 1080);
  EXPECT_EQ(full_hd.aligned_width, 1920);
  // 1080 is not a multiple of 16 and goes up to 1088. The 8 extra rows are cropped away as 4 units
  // of two rows.
  EXPECT_EQ(full_hd.aligned_height, 1088);
  EXPECT_TRUE(full_hd.frame_cropping_flag);
  EXPECT_EQ(full_hd.frame_crop_right_offset, 0);
  EXPECT_EQ(full_hd.frame_crop_bottom_offset, 4);
  EXPECT_EQ(full_hd.coded_buffer_size, 3'264'000);
  // This equals 1920 x 1088 x 3, so it follows the aligned size and not the source size.
  EXPECT_EQ(full_hd.coded_frame_buffer_size, 6'266'880);
  EXPECT_LT(full_hd.coded_buffer_size, full_hd.coded_frame_buffer_size);
  EXPECT_EQ(crop_text(1920, 1080, full_hd),
            "Source frame is 1920x1080 and will code clip to 1920x1088 with crop");

  const CodedSize hd = coded_size(1280, 720);
  EXPECT_FALSE(hd.frame_cropping_flag);
  EXPECT_EQ(hd.frame_crop_bottom_offset, 0);
  EXPECT_EQ(crop_text(1280, 720, hd), std::nullopt);

  const CodedSize odd = coded_size(650, 362);
  EXPECT_EQ(odd.aligned_width, 656);
  EXPECT_EQ(odd.aligned_height, 368);
  // Both sides can be cropped at once: 656 - 650 and 368 - 362 are each 6, or 3 units.
  EXPECT_EQ(odd.frame_crop_right_offset, 3);
  EXPECT_EQ(odd.frame_crop_bottom_offset, 3);
}

TEST(H264EncoderRules, RateControlFallsBack) {
  struct Case {
    int requested;
    uint32_t supported;
    int chosen;
    std::vector<std::string> lines;
  };
  // Together the cases fix the order of choice. A supported request is kept. An unsupported one
  // falls to VBR before CQP, and to VBR_CONSTRAINED before VCM. A request of -1 means no
  // preference, so CQP is chosen over CBR without a warning. If the driver doesn't report the
  // attribute at all, the request stands and nothing is logged. The list of supported modes ends
  // in a space, which is part of the expected text.
  const Case cases[] = {
      {VA_RC_CBR,
       VA_RC_VBR | VA_RC_CQP,
       VA_RC_VBR,
       {"Support rate control mode: VBR CQP ",
        "Warning: Don't support the specified RateControl mode: CBR!!!, switch to ",
        "RateControl mode: VBR"}},
      {VA_RC_CBR,
       VA_RC_CBR | VA_RC_VBR | VA_RC_NONE,
       VA_RC_CBR,
       {"Support rate control mode: NONE VBR CBR "}},
      {-1,
       VA_RC_CBR | VA_RC_CQP,
       VA_RC_CQP,
       {"Support rate control mode: CBR CQP ", "RateControl mode: CQP"}},
      {VA_RC_CBR,
       VA_RC_VCM | VA_RC_VBR_CONSTRAINED,
       VA_RC_VBR_CONSTRAINED,
       {"Support rate control mode: VCM VBR_CONSTRAINED ",
        "Warning: Don't support the specified RateControl mode: CBR!!!, switch to ",
        "RateControl mode: VBR_CONSTRAINED"}},
      {VA_RC_CBR, VA_ATTRIB_NOT_SUPPORTED, VA_RC_CBR, {}},
  };
  for (const Case &c : cases) {
    const RateControlChoice choice = choose_rate_control(c.requested, c.supported);
    EXPECT_EQ(choice.mode, c.chosen);
    std::vector<std::string> lines;
    for (const LogEntry &line : choice.lines) {
      lines.push_back(line.text);
    }
    EXPECT_EQ(lines, c.lines);
  }
  const RateControlChoice fallback = choose_rate_control(VA_RC_CBR, VA_RC_VBR);
  ASSERT_EQ(fallback.lines.size(), 3u);
  // The fallback message is split over two entries, the switch as a warning and the new mode as
  // information.
  EXPECT_EQ(fallback.lines[1].severity, LoggingSeverity::Warning);
  EXPECT_EQ(fallback.lines[2].severity, LoggingSeverity::Info);
  EXPECT_EQ(rc_to_string(VA_RC_VBR_CONSTRAINED), "VBR_CONSTRAINED");
  EXPECT_EQ(rc_to_string(0x40), "Unknown");
}

TEST(H264EncoderRules, FrameTypesWithBPictures) {
  // Intra period 4, IDR period 8, ip period 2: IDR, then P and B pairs, an I every 4.
  struct Expected {
    FrameType type;
    uint64_t display_order;
  };
  // The index is the encoding order. A B picture needs the later picture it refers to, so the P
  // shown at 2 is encoded before the B shown at 1. With an IDR period of 8 the group runs from 0
  // to 8, and the next IDR comes at 9.
  const Expected expected[] = {
      {FrameType::IDR, 0}, {FrameType::P, 2},   {FrameType::B, 1}, {FrameType::P, 4},
      {FrameType::B, 3},   {FrameType::I, 6},   {FrameType::B, 5}, {FrameType::P, 8},
      {FrameType::B, 7},   {FrameType::IDR, 9},
  };
  for (uint64_t n = 0; n < std::size(expected); ++n) {
    const FrameTypeDecision decision = encoding2display_order(n, 4, 8, 2);
    EXPECT_EQ(decision.type, expected[n].type) << n;
    EXPECT_EQ(decision.display_order, expected[n].display_order) << n;
  }
  // With an intra period of 1 there are no P or B pictures. Multiples of the IDR period are IDR
  // and the rest are I, and a period of 0 adds no further IDR at picture 6.
  EXPECT_EQ(encoding2display_order(5, 1, 5, 1).type, FrameType::IDR);
  EXPECT_EQ(encoding2display_order(6, 1, 5, 1).type, FrameType::I);
  EXPECT_EQ(encoding2display_order(6, 1, 0, 1).type, FrameType::I);
}

TEST(H264EncoderRules, IdrEvery150AtThirtyFrames) {
  GopState gop(150, 150, 1);
  // 451 pictures reach the IDRs at 0, 150, 300 and 450, so the id is seen going from 0 to 3.
  for (int n = 0; n < 451; ++n) {
    const PictureDecision picture = gop.next(false);
    const bool idr = n % 150 == 0;
    ASSERT_EQ(picture.type, idr ? FrameType::IDR : FrameType::P) << n;
    if (idr) {
      ASSERT_EQ(picture.idr_pic_id, static_cast<uint32_t>(n / 150)) << n;
      ASSERT_EQ(picture.frame_num, 0u);
      ASSERT_EQ(picture.short_term_count, 0);
    } else {
      // The previous picture is the one reference ahead of the others.
      ASSERT_EQ(picture.frame_num, static_cast<uint32_t>(n % 150)) << n;
      // An IDR empties the reference list. The first picture after it has one reference, and from
      // the second on there are two, the limit the sequence header states as num_ref_frames.
      ASSERT_EQ(picture.short_term_count, n % 150 == 1 ? 1 : 2) << n;
    }
    gop.commit(picture);
  }
}

TEST(H264EncoderRules, ForcedIdrRestartsTheCountAndKeepsTheId) {
  GopState gop(150, 150, 1);
  for (int n = 0; n < 160; ++n) {
    gop.commit(gop.next(false)); // the IDR at 150 carries id 1
  }
  const PictureDecision forced = gop.next(true);
  EXPECT_EQ(forced.type, FrameType::IDR);
  // The forced IDR repeats id 1 from the one at 150 instead of moving on to 2.
  EXPECT_EQ(forced.idr_pic_id, 1u);
  EXPECT_EQ(forced.frame_num, 0u);
  gop.commit(forced);
  // The count restarts at the forced IDR, so the next regular one comes 150 pictures after it and
  // not at 300.
  EXPECT_EQ(gop.encode_count(), 1u);
  const PictureDecision after = gop.next(false);
  EXPECT_EQ(after.type, FrameType::P);
  EXPECT_EQ(after.frame_num, 1u);
  EXPECT_EQ(after.pic_order_cnt, 1);
}

TEST(H264EncoderRules, UncommittedPictureKeepsItsPlace) {
  GopState gop(150, 150, 1);
  gop.commit(gop.next(false));
  const PictureDecision first = gop.next(false);
  // next() only proposes a picture and commit() moves the state on. A picture that failed to
  // encode can be asked for again without leaving a gap in frame_num.
  const PictureDecision again = gop.next(false); // the first one failed
  EXPECT_EQ(first.encode_count, again.encode_count);
  EXPECT_EQ(first.frame_num, again.frame_num);
}

TEST(H264EncoderRules, PictureOrderCountWrapsWithinA300Period) {
  GopState gop(300, 300, 1);
  for (int n = 0; n < 601; ++n) {
    const PictureDecision picture = gop.next(false);
    const int since_idr = n % 300;
    ASSERT_EQ(picture.type, since_idr == 0 ? FrameType::IDR : FrameType::P) << n;
    // The low part has 8 bits: picture 255 carries 255 and picture 256 carries 0, while the full
    // count goes on to 256. The IDRs at 300 and 600 set both back to 0.
    ASSERT_EQ(picture.pic_order_cnt_lsb, static_cast<uint32_t>(since_idr % 256)) << n;
    ASSERT_EQ(picture.pic_order_cnt, since_idr) << n; // the MSB takes 256 past the wrap
    gop.commit(picture);
  }
}

TEST(H264EncoderRules, ProfilesAndHeaderValues) {
  std::vector<LogEntry> lines;
  const StreamSettings baseline =
      stream_settings(1920, 1080, VaProfile::H264ConstrainedBaseline, 2, &lines);
  EXPECT_EQ(baseline.constraint_flags, 0x3u);
  // An ip period of 2 was asked for, but Constrained Baseline has no B pictures, so it is brought
  // down to 1.
  EXPECT_EQ(baseline.ip_period, 1);
  EXPECT_FALSE(baseline.entropy_coding_mode_flag);
  const StreamSettings main = stream_settings(1280, 720, VaProfile::H264Main, 1, &lines);
  EXPECT_EQ(main.constraint_flags, 0x2u);
  EXPECT_TRUE(main.entropy_coding_mode_flag);
  const StreamSettings high = stream_settings(1280, 720, VaProfile::H264High, 1, &lines);
  EXPECT_EQ(high.constraint_flags, 0x8u);
  // Each call appends one line to the same list, so the order of the lines is the order of the
  // calls.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Use profile VAProfileH264ConstrainedBaseline");
  EXPECT_EQ(lines[1].text, "Use profile VAProfileH264Main");
  EXPECT_EQ(lines[2].text, "Use profile VAProfileH264High");

  const SequenceHeaderValues seq = sequence_header_values(baseline);
  EXPECT_EQ(seq.picture_width_in_mbs, 120);
  EXPECT_EQ(seq.picture_height_in_mbs, 68);
  EXPECT_TRUE(seq.frame_cropping_flag);
  EXPECT_EQ(seq.frame_crop_bottom_offset, 4);
  EXPECT_FALSE(picture_header_values(baseline).entropy_coding_mode_flag);

  GopState gop(300, 300, 1);
  PictureDecision picture;
  // The loop ends on picture 256, the first where the two counters part: frame_num has 16 bits and
  // holds 256, while the 8-bit order count is back at 0. The period of 300 keeps an IDR from
  // resetting them earlier.
  for (int n = 0; n <= 256; ++n) {
    picture = gop.next(false);
    gop.commit(picture);
  }
  // The entropy mode comes from the stream settings, and the type and counters from the picture
  // decision.
  const SliceHeaderValues slice = slice_header_values(main, picture);
  EXPECT_EQ(slice.slice_type, SliceType::P);
  EXPECT_FALSE(slice.idr_pic_flag);
  EXPECT_TRUE(slice.entropy_coding_mode_flag);
  EXPECT_EQ(slice.frame_num, 256u);
  EXPECT_EQ(slice.pic_order_cnt_lsb, 0u);
}

} // namespace
} // namespace h264_encoder_rules_test
