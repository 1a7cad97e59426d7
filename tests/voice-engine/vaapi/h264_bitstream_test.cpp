// The hardware encoder's header writer, read back by GStreamer's H.264 parser (the library
// h264parse stands on) as the independent reader.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/codecparsers/gsth264parser.h>
#include <gst/gst.h>

#include <string>
#include <vector>

#include "native/runtime.hpp"
#include "native/vaapi/h264_bitstream.hpp"

namespace h264_bitstream_test {
namespace {

using namespace livekit_ffi;

// The bits after the start code, as '0' and '1'.
std::string bits_after_start_code(const PackedHeader &header) {
  std::string out;
  // Starts at 32 to skip the four start-code bytes and reads each byte from its top bit down: bit
  // 33 is byte 4 shifted right by 6. Stopping at bit_length leaves out the unused low bits of a
  // partly filled last byte.
  for (int bit = 32; bit < header.bit_length; ++bit) {
    const uint8_t byte = header.data[static_cast<std::size_t>(bit / 8)];
    out.push_back(((byte >> (7 - bit % 8)) & 1) != 0 ? '1' : '0');
  }
  return out;
}

// Ends the stream before taking its bytes. The bit count goes along because the byte count alone
// can't tell how much of the last byte is used.
PackedHeader finished(bitstream &bs) {
  bs.end();
  return {bs.bytes(), bs.bit_offset()};
}

// Works out the size fields without the encoder's own rules, so the header writer is tested alone.
// 1920x1080 rounds up to 1920x1088, which is 120 by 68 macroblocks. The 8 surplus rows become a
// bottom offset of 4, since 4:2:0 frames crop in steps of two luma samples.
SequenceHeaderValues sequence_for(int width, int height, VaProfile profile) {
  const int aligned_width = (width + 15) / 16 * 16;
  const int aligned_height = (height + 15) / 16 * 16;
  SequenceHeaderValues seq;
  seq.profile = profile;
  seq.constraint_flags = profile == VaProfile::H264ConstrainedBaseline ? 0x3u : 0x2u;
  seq.picture_width_in_mbs = aligned_width / 16;
  seq.picture_height_in_mbs = aligned_height / 16;
  seq.frame_cropping_flag = aligned_width != width || aligned_height != height;
  seq.frame_crop_right_offset = (aligned_width - width) / 2;
  seq.frame_crop_bottom_offset = (aligned_height - height) / 2;
  return seq;
}

// The parser reads a header's bytes with a few bytes of stand-in slice data after them.
struct Parser {
  GstH264NalParser *parser = gst_h264_nal_parser_new();
  // A parsed NAL unit points into the bytes it was read from, so each buffer is kept as long as
  // the parser. When the outer vector grows it moves the inner ones, and their heap storage stays
  // where it was.
  std::vector<std::vector<uint8_t>> kept;

  ~Parser() { gst_h264_nal_parser_free(parser); }

  GstH264NalUnit identify(const PackedHeader &header) {
    std::vector<uint8_t> &data = kept.emplace_back(header.data);
    data.insert(data.end(), {0xB5, 0x5A, 0xB5, 0x5A, 0x80});
    GstH264NalUnit nalu{};
    // The unchecked call takes everything up to the end of the buffer as one unit, so no following
    // start code is needed.
    EXPECT_EQ(gst_h264_parser_identify_nalu_unchecked(parser, data.data(), 0,
                                                      static_cast<guint>(data.size()), &nalu),
              GST_H264_PARSER_OK);
    return nalu;
  }

  // Parsing a parameter set this way also makes the parser remember it. Sequence set, picture set
  // and slice must therefore come in that order, as each is resolved through the one before. The
  // assertion leaves only this helper, and the calling test runs on.
  void store(const PackedHeader &header) {
    GstH264NalUnit nalu = identify(header);
    ASSERT_EQ(gst_h264_parser_parse_nal(parser, &nalu), GST_H264_PARSER_OK);
  }
};

TEST(H264Bitstream, ExpGolombCodes) {
  struct Case {
    int value;
    bool is_signed;
    const char *bits;
  };
  // An unsigned value v is written as v + 1 in binary, with one leading zero fewer than it has
  // digits: 7 becomes 8, or 1000, and so 0001000. Signed values are first mapped to 0, 1, -1, 2,
  // -2 in that order, so 2 takes code 3 (00100) and -2 takes code 4 (00101).
  const Case cases[] = {
      {0, false, "1"},     {1, false, "010"},     {4, false, "00101"}, {-1, true, "011"},
      {1, true, "010"},    {0, true, "1"},        {-2, true, "00101"}, {2, true, "00100"},
      {6, false, "00111"}, {7, false, "0001000"},
  };
  for (const Case &c : cases) {
    bitstream bs;
    if (c.is_signed) {
      bitstream_put_se(bs, c.value);
    } else {
      bitstream_put_ue(bs, static_cast<uint32_t>(c.value));
    }
    EXPECT_EQ(bits_after_start_code(finished(bs)), c.bits) << c.value << " signed " << c.is_signed;
  }
}

TEST(H264Bitstream, StartsWithStartCodeAndAlignsTrailingBits) {
  bitstream bs;
  // A new stream already holds the 32-bit start code, so offsets count from there.
  EXPECT_EQ(bs.bit_offset(), 32);
  nal_header(bs, 3, 7);
  bitstream_put_ui(bs, 0b101, 3);
  rbsp_trailing_bits(bs);
  const PackedHeader header = finished(bs);
  EXPECT_EQ(header.bit_length, 48);
  // Reference idc 3 and type 7 pack as 0 11 00111, which is 0x67. The three bits 101, the stop bit
  // and four zeros make 0xB0.
  EXPECT_EQ(header.data, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0xB0}));

  bitstream aligned;
  bitstream_put_ui(aligned, 0x7F, 7);
  rbsp_trailing_bits(aligned); // the 1 alone fills the byte
  // 32 bits of start code, seven bits and the stop bit make 40. A writer that padded after an
  // already full byte would give 48.
  EXPECT_EQ(finished(aligned).bit_length, 40);
}

TEST(H264Bitstream, GrowsPastTheFirstBuffer) {
  bitstream bs;
  EXPECT_EQ(bs.capacity_words(), 4096);
  const int words = 6000; // 24,000 bytes, more than the first 16,384
  for (int i = 0; i < words; ++i) {
    // Each round writes 32 bits, 0xA5 and then the low 24 bits of the counter, so a word lost,
    // repeated or swapped when the buffer grows shows up at its own index.
    bitstream_put_ui(bs, 0xA5, 8);
    bitstream_put_ui(bs, static_cast<uint32_t>(i) & 0xFFFFFF, 24);
  }
  bitstream_put_ui(bs, 0x5, 3);
  const PackedHeader header = finished(bs);
  // The start code, 6000 words and the last three bits need 6002 words, so one doubling from 4096
  // is enough.
  EXPECT_EQ(bs.capacity_words(), 8192);
  ASSERT_EQ(header.data.size(), 4u + 4u * words + 1u);
  for (int i = 0; i < words; ++i) {
    const std::size_t at = 4 + 4 * static_cast<std::size_t>(i);
    ASSERT_EQ(header.data[at], 0xA5) << i;
    // Words come out with the high byte first, so the counter's low byte is the last of the four.
    ASSERT_EQ(header.data[at + 3], static_cast<uint8_t>(i)) << i;
  }
  // The three bits 101 sit at the top of the last byte, over five zero bits.
  EXPECT_EQ(header.data.back(), 0xA0);
}

TEST(H264Bitstream, SequenceParameterSetOf1080pReadsBack) {
  Parser parser;
  const PackedHeader header =
      build_packed_seq_buffer(sequence_for(1920, 1080, VaProfile::H264ConstrainedBaseline));
  GstH264NalUnit nalu = parser.identify(header);
  EXPECT_EQ(nalu.type, GST_H264_NAL_SPS);
  EXPECT_EQ(nalu.ref_idc, 3);
  GstH264SPS sps{};
  ASSERT_EQ(gst_h264_parser_parse_sps(parser.parser, &nalu, &sps), GST_H264_PARSER_OK);
  EXPECT_EQ(sps.profile_idc, 66);
  EXPECT_EQ(sps.constraint_set0_flag, 1);
  EXPECT_EQ(sps.constraint_set1_flag, 1);
  EXPECT_EQ(sps.constraint_set2_flag, 0);
  EXPECT_EQ(sps.level_idc, 41);
  // Sizes are stored less one: 120 macroblocks across give 119, and 68 down give 67.
  EXPECT_EQ(sps.pic_width_in_mbs_minus1, 119u);
  EXPECT_EQ(sps.pic_height_in_map_units_minus1, 67u);
  EXPECT_EQ(sps.frame_cropping_flag, 1);
  EXPECT_EQ(sps.frame_crop_left_offset, 0u);
  EXPECT_EQ(sps.frame_crop_right_offset, 0u);
  EXPECT_EQ(sps.frame_crop_top_offset, 0u);
  // Four units of two rows take 1088 back to 1080, which the crop rectangle below confirms.
  EXPECT_EQ(sps.frame_crop_bottom_offset, 4u);
  EXPECT_EQ(sps.crop_rect_width, 1920);
  EXPECT_EQ(sps.crop_rect_height, 1080);
  // 12 + 4 makes frame_num a 16-bit field. The picture order count below gets 4 + 4 = 8 bits and
  // so wraps at 256.
  EXPECT_EQ(sps.log2_max_frame_num_minus4, 12);
  EXPECT_EQ(sps.pic_order_cnt_type, 0);
  EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, 4);
  EXPECT_EQ(sps.num_ref_frames, 2u);
  EXPECT_EQ(sps.frame_mbs_only_flag, 1);
  EXPECT_EQ(sps.direct_8x8_inference_flag, 1);
  EXPECT_EQ(sps.vui_parameters_present_flag, 0);
  gst_h264_sps_clear(&sps);
}

TEST(H264Bitstream, SequenceParameterSetPerProfile) {
  struct Case {
    VaProfile profile;
    int width, height;
    int profile_idc;
    bool cropping;
  };
  const Case cases[] = {
      {VaProfile::H264ConstrainedBaseline, 1280, 720, 66, false},
      {VaProfile::H264Main, 1280, 720, 77, false},
      {VaProfile::H264High, 1280, 720, 100, false},
      {VaProfile::H264High, 640, 360, 100, true},
  };
  for (const Case &c : cases) {
    // A new parser for each case keeps one case's sequence set from being used for the next.
    Parser parser;
    const PackedHeader header = build_packed_seq_buffer(sequence_for(c.width, c.height, c.profile));
    GstH264NalUnit nalu = parser.identify(header);
    GstH264SPS sps{};
    ASSERT_EQ(gst_h264_parser_parse_sps(parser.parser, &nalu, &sps), GST_H264_PARSER_OK);
    EXPECT_EQ(sps.profile_idc, c.profile_idc);
    EXPECT_EQ(sps.chroma_format_idc, 1); // written for High, inferred as 1 otherwise
    EXPECT_EQ(sps.frame_cropping_flag, c.cropping ? 1 : 0);
    // The parser fills the crop rectangle only when the stream crops.
    EXPECT_EQ(c.cropping ? sps.crop_rect_width : sps.width, c.width);
    EXPECT_EQ(c.cropping ? sps.crop_rect_height : sps.height, c.height);
    EXPECT_EQ(sps.log2_max_frame_num_minus4, 12);
    EXPECT_EQ(sps.num_ref_frames, 2u);
    gst_h264_sps_clear(&sps);
  }
  // The chroma group is five bits: ue 1 (3 bits) and ue 0, ue 0 (1 bit each), then two flags.
  const int baseline =
      build_packed_seq_buffer(sequence_for(1280, 720, VaProfile::H264Main)).bit_length;
  SequenceHeaderValues high = sequence_for(1280, 720, VaProfile::H264High);
  // The group adds seven bits, yet the length grows by eight, because the trailing bits round both
  // headers up to whole bytes.
  EXPECT_EQ(build_packed_seq_buffer(high).bit_length, baseline + 8);
}

TEST(H264Bitstream, PictureParameterSetReadsBack) {
  for (const bool cabac : {false, true}) {
    Parser parser;
    // The picture set refers to a sequence set by id, so the parser must know that one first. The
    // profile changes with the flag because CABAC is not allowed in Baseline.
    parser.store(build_packed_seq_buffer(sequence_for(
        1920, 1080, cabac ? VaProfile::H264Main : VaProfile::H264ConstrainedBaseline)));
    const PackedHeader header = build_packed_pic_buffer({.entropy_coding_mode_flag = cabac});
    GstH264NalUnit nalu = parser.identify(header);
    EXPECT_EQ(nalu.type, GST_H264_NAL_PPS);
    GstH264PPS pps{};
    ASSERT_EQ(gst_h264_parser_parse_pps(parser.parser, &nalu, &pps), GST_H264_PARSER_OK);
    EXPECT_EQ(pps.entropy_coding_mode_flag, cabac ? 1 : 0);
    EXPECT_EQ(pps.num_slice_groups_minus1, 0u);
    // Zero here means a starting QP of 26, and the slice headers add a delta of 0 to it.
    EXPECT_EQ(pps.pic_init_qp_minus26, 0);
    // With this flag set, each slice header carries disable_deblocking_filter_idc, which the slice
    // test reads back.
    EXPECT_EQ(pps.deblocking_filter_control_present_flag, 1);
    EXPECT_EQ(pps.transform_8x8_mode_flag, 0);
    EXPECT_EQ(pps.second_chroma_qp_index_offset, 0);
    gst_h264_pps_clear(&pps);
  }
}

TEST(H264Bitstream, SliceHeadersReadBack) {
  struct Case {
    SliceHeaderValues slice;
    GstH264NalUnitType nal_type;
    int ref_idc;
    guint32 parsed_type;
  };
  const Case cases[] = {
      {{.slice_type = SliceType::I, .idr_pic_flag = true, .idr_pic_id = 1},
       GST_H264_NAL_SLICE_IDR,
       3,
       GST_H264_I_SLICE},
      {{.slice_type = SliceType::P, .frame_num = 299, .pic_order_cnt_lsb = 299 % 256},
       GST_H264_NAL_SLICE,
       2,
       GST_H264_P_SLICE},
      {{.slice_type = SliceType::I, .frame_num = 7, .pic_order_cnt_lsb = 14},
       GST_H264_NAL_SLICE,
       3,
       GST_H264_I_SLICE},
      {{.slice_type = SliceType::P,
        .entropy_coding_mode_flag = true,
        .frame_num = 65535,
        .pic_order_cnt_lsb = 255},
       GST_H264_NAL_SLICE,
       2,
       GST_H264_P_SLICE},
  };
  for (const Case &c : cases) {
    Parser parser;
    const VaProfile profile =
        c.slice.entropy_coding_mode_flag ? VaProfile::H264Main : VaProfile::H264ConstrainedBaseline;
    // Both parameter sets must be stored before the slice is parsed, because they give the widths
    // of frame_num and the order count and tell whether cabac_init_idc is there to read.
    parser.store(build_packed_seq_buffer(sequence_for(1920, 1080, profile)));
    parser.store(
        build_packed_pic_buffer({.entropy_coding_mode_flag = c.slice.entropy_coding_mode_flag}));
    const PackedHeader header = build_packed_slice_buffer(c.slice);
    GstH264NalUnit nalu = parser.identify(header);
    EXPECT_EQ(nalu.type, c.nal_type);
    EXPECT_EQ(nalu.ref_idc, c.ref_idc);
    GstH264SliceHdr slice{};
    // The two TRUE arguments have the parser read the weight table and the reference marking as
    // well, so a wrong bit in either would shift the fields after it.
    ASSERT_EQ(gst_h264_parser_parse_slice_hdr(parser.parser, &nalu, &slice, TRUE, TRUE),
              GST_H264_PARSER_OK);
    // Slice types 5 to 9 mean the same as 0 to 4, with the promise that all slices of the picture
    // share the type. The remainder accepts either form.
    EXPECT_EQ(slice.type % 5, c.parsed_type);
    EXPECT_EQ(slice.frame_num, static_cast<guint16>(c.slice.frame_num));
    EXPECT_EQ(slice.pic_order_cnt_lsb, static_cast<guint16>(c.slice.pic_order_cnt_lsb));
    // The syntax has idr_pic_id only in IDR slices, so there is nothing to compare for the others.
    if (c.slice.idr_pic_flag) {
      EXPECT_EQ(slice.idr_pic_id, static_cast<guint16>(c.slice.idr_pic_id));
    }
    EXPECT_EQ(slice.slice_qp_delta, 0);
    EXPECT_EQ(slice.disable_deblocking_filter_idc, 0);
    if (c.slice.entropy_coding_mode_flag) {
      EXPECT_EQ(slice.cabac_init_idc, 0);
    }
  }
}

TEST(H264Bitstream, CabacSliceHeadersEndAlignedWithOnes) {
  const SliceHeaderValues cavlc{.slice_type = SliceType::P, .frame_num = 1, .pic_order_cnt_lsb = 1};
  SliceHeaderValues cabac = cavlc;
  cabac.entropy_coding_mode_flag = true;
  const PackedHeader plain = build_packed_slice_buffer(cavlc);
  const PackedHeader aligned = build_packed_slice_buffer(cabac);
  // CAVLC slice data follows the header at the very next bit, so this header is left unpadded.
  // CABAC data must begin on a byte boundary.
  EXPECT_NE(plain.bit_length % 8, 0);
  EXPECT_EQ(aligned.bit_length % 8, 0);
  // cabac_init_idc is one more bit; the rest of the byte is ones.
  const std::string plain_bits = bits_after_start_code(plain);
  const std::string aligned_bits = bits_after_start_code(aligned);
  ASSERT_GT(aligned_bits.size(), plain_bits.size() + 1);
  EXPECT_EQ(aligned_bits.find_first_not_of('1', plain_bits.size() + 5), std::string::npos)
      << aligned_bits;
}

TEST(H264Bitstream, BSlicesCarryTheirReferenceIdc) {
  // Byte 4 is the NAL header, right after the start code. 0x21 is reference idc 1 with type 1, and
  // 0x01 is the same type with idc 0, which lets a decoder drop the picture without harm to
  // others.
  EXPECT_EQ(
      build_packed_slice_buffer({.slice_type = SliceType::B, .reference_pic_flag = true}).data[4],
      0x21);
  EXPECT_EQ(
      build_packed_slice_buffer({.slice_type = SliceType::B, .reference_pic_flag = false}).data[4],
      0x01);
}

// h264parse reads the stream's size and profile from the written parameter sets.
TEST(H264Bitstream, H264ParseReadsTheWrittenHeaders) {
  ASSERT_TRUE(ensure_gstreamer());
  GError *error = nullptr;
  GstElement *pipeline =
      gst_parse_launch("appsrc name=src caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
                       "h264parse ! appsink name=sink sync=false",
                       &error);
  ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
  GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  std::vector<uint8_t> access_unit;
  // The order matters: a decoder needs both parameter sets before the slice that refers to them.
  for (const PackedHeader &header :
       {build_packed_seq_buffer(sequence_for(1920, 1080, VaProfile::H264ConstrainedBaseline)),
        build_packed_pic_buffer({}),
        build_packed_slice_buffer({.slice_type = SliceType::I, .idr_pic_flag = true})}) {
    access_unit.insert(access_unit.end(), header.data.begin(), header.data.end());
  }
  access_unit.insert(access_unit.end(), {0xB5, 0x5A, 0xB5, 0x5A, 0x80}); // stand-in slice data
  for (int picture = 0; picture < 2; ++picture) {
    // The bytes are copied, so the same access unit can be pushed twice. The push then takes
    // ownership of the buffer, which is why it is not released here.
    GstBuffer *buffer = gst_buffer_new_memdup(access_unit.data(), access_unit.size());
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(picture) * GST_SECOND / 30;
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buffer), GST_FLOW_OK);
  }
  // End of stream lets h264parse send on what it still holds.
  gst_app_src_end_of_stream(GST_APP_SRC(src));

  // Waits at most ten seconds and gives null on a timeout or at the end of the stream, so a
  // stalled pipeline fails the test instead of hanging it.
  GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
  ASSERT_NE(sample, nullptr);
  // The structure belongs to the sample's caps, so the sample is released only after the last
  // string has been compared.
  const GstStructure *caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(gst_structure_get_int(caps, "width", &width));
  EXPECT_TRUE(gst_structure_get_int(caps, "height", &height));
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  // Profile 66 alone would read as baseline; constraint_set1_flag makes it constrained. Level 41
  // reads as 4.1.
  EXPECT_STREQ(gst_structure_get_string(caps, "profile"), "constrained-baseline");
  EXPECT_STREQ(gst_structure_get_string(caps, "level"), "4.1");
  gst_sample_unref(sample);

  // An element must be back in the NULL state before its last reference goes. The two elements
  // looked up by name carry references of their own.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

} // namespace
} // namespace h264_bitstream_test
