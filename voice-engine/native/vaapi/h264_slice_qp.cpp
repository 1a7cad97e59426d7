/*
 * Walks the NAL units of one access unit in order with a parser made for this call alone.
 * Parameter sets are fed to it first-come, because a slice header can only be resolved against an
 * SPS and PPS the parser has already seen.
 */
#include "native/vaapi/h264_slice_qp.hpp"

#include <gst/codecparsers/gsth264parser.h>

namespace livekit_ffi {

int last_slice_qp(const std::vector<uint8_t> &access_unit) {
  if (access_unit.empty()) {
    return -1;
  }
  GstH264NalParser *parser = gst_h264_nal_parser_new();
  int qp = -1;
  GstH264NalUnit nalu{};
  guint offset = 0;
  const auto size = static_cast<gsize>(access_unit.size());
  while (true) {
    const GstH264ParserResult found =
        gst_h264_parser_identify_nalu(parser, access_unit.data(), offset, size, &nalu);
    if (found != GST_H264_PARSER_OK && found != GST_H264_PARSER_NO_NAL_END) {
      break;
    }
    if (nalu.type == GST_H264_NAL_SPS || nalu.type == GST_H264_NAL_PPS) {
      gst_h264_parser_parse_nal(parser, &nalu);
    } else if (nalu.type == GST_H264_NAL_SLICE || nalu.type == GST_H264_NAL_SLICE_IDR) {
      GstH264SliceHdr slice{};
      if (gst_h264_parser_parse_slice_hdr(parser, &nalu, &slice, FALSE, FALSE) ==
              GST_H264_PARSER_OK &&
          slice.pps != nullptr) {
        // Each slice that parses overwrites the last value. With pic_init_qp_minus26 = 2 and
        // slice_qp_delta = -3 the result is 25.
        qp = 26 + slice.pps->pic_init_qp_minus26 + slice.slice_qp_delta;
      }
    }
    // The final unit has no start code after it, so it is handled above before the loop ends here.
    if (found == GST_H264_PARSER_NO_NAL_END) {
      break;
    }
    offset = nalu.offset + nalu.size;
  }
  gst_h264_nal_parser_free(parser);
  return qp;
}

} // namespace livekit_ffi
