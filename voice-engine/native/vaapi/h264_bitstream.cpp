/*
 * Packs H.264 parameter sets and slice headers bit by bit into big-endian words. Each builder
 * starts a fresh buffer, which already holds the start code, writes the NAL header and then the
 * syntax elements in the order the standard reads them, and hands the buffer to `finish` for the
 * bytes and the exact bit length. The three headers depend on one another: field widths and
 * presence flags written in the parameter sets decide what the slice header must contain, so a
 * change in one builder usually needs a matching change in another.
 */
#include "native/vaapi/h264_bitstream.hpp"

#include <bit>
#include <cstring>

namespace livekit_ffi {

namespace {

constexpr int nal_ref_idc_high = 3;
constexpr int nal_ref_idc_medium = 2;
constexpr int nal_ref_idc_low = 1;
constexpr int nal_ref_idc_none = 0;

constexpr int nal_non_idr = 1;
constexpr int nal_idr = 5;
constexpr int nal_sps = 7;
constexpr int nal_pps = 8;

} // namespace

// The start code fills one whole word, so it goes straight through `store_word` and leaves the
// offset at 32, which does not disturb later byte alignment.
bitstream::bitstream() : buffer_(grow_words, 0), capacity_(grow_words) { put_ui(0x00000001, 32); }

void bitstream::store_word(std::size_t index, uint32_t word) {
  // Big-endian in memory whatever the machine, so the buffer reads as the stream.
  uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                      static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  uint32_t stored = 0;
  static_assert(sizeof(stored) == sizeof(bytes));
  std::memcpy(&stored, bytes, sizeof(bytes));
  buffer_[index] = stored;
}

// The current word collects bits at its low end and is swapped into stream order once full. With
// 30 bits used, putting the 5 bits 10110 leaves bit_left 2 and rest 3: 10 completes the word, and
// 110 are the valid low bits of the next one.
void bitstream::put_ui(uint32_t value, int size_in_bits) {
  if (size_in_bits <= 0 || size_in_bits > 32) {
    return;
  }
  const std::size_t pos = static_cast<std::size_t>(bit_offset_) >> 5;
  const int bit_left = 32 - (bit_offset_ & 31);
  bit_offset_ += size_in_bits;
  // The register is the word at `pos`, kept unswapped until it is full.
  uint64_t word = buffer_[pos];
  // Strictly greater, because a value that exactly fills the word must take the path below that
  // stores it in stream order.
  if (bit_left > size_in_bits) {
    buffer_[pos] = static_cast<uint32_t>((word << size_in_bits) | value);
    return;
  }
  const int rest = size_in_bits - bit_left;
  word = (word << bit_left) | (static_cast<uint64_t>(value) >> rest);
  store_word(pos, static_cast<uint32_t>(word));
  // Growing here keeps the word at the current offset allocated, which the read of `buffer_[pos]`
  // on the next call relies on.
  if (pos + 1 >= static_cast<std::size_t>(capacity_)) {
    capacity_ += grow_words;
    buffer_.resize(static_cast<std::size_t>(capacity_), 0);
  }
  // Bits above `rest` are shifted out before the word is stored.
  buffer_[pos + 1] = rest == 0 ? 0 : value;
}

// Writes value + 1 in binary, preceded by one zero fewer than it has bits. For 4 the code is 5,
// binary 101, so the output is 00101; for 0 it is the single bit 1.
void bitstream::put_ue(uint32_t value) {
  const uint64_t code = static_cast<uint64_t>(value) + 1;
  const int size = std::bit_width(code);
  if (size > 1) {
    put_ui(0, size - 1);
  }
  // Only the value 0xFFFFFFFF gets here: adding one makes a 33-bit code, more than one `put_ui`
  // call accepts, so the top bit goes first.
  if (size > 32) {
    put_ui(static_cast<uint32_t>(code >> 32), size - 32);
    put_ui(static_cast<uint32_t>(code), 32);
  } else {
    put_ui(static_cast<uint32_t>(code), size);
  }
}

// Maps signed values to unsigned ones by growing magnitude, positive first: 0, 1, -1, 2, -2 become
// 0, 1, 2, 3, 4.
void bitstream::put_se(int32_t value) {
  const int64_t v = value;
  put_ue(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void bitstream::byte_aligning(int bit) {
  const int in_byte = bit_offset_ & 7;
  if (in_byte == 0) {
    return;
  }
  const int size = 8 - in_byte;
  put_ui(bit != 0 ? (1u << size) - 1 : 0, size);
}

// Moves the bits of an unfinished word from the low end to the top before storing it, so the
// unused tail reads as zeros. On a word boundary `put_ui` has already stored the last full word,
// and nothing is left to do.
void bitstream::end() {
  if ((bit_offset_ & 31) == 0) {
    return;
  }
  const std::size_t pos = static_cast<std::size_t>(bit_offset_) >> 5;
  const int bit_left = 32 - (bit_offset_ & 31);
  store_word(pos, buffer_[pos] << bit_left);
}

// Rounds up to whole bytes, so 43 bits give 6 bytes, the last with 5 padding bits.
std::vector<uint8_t> bitstream::bytes() const {
  const std::size_t length = (static_cast<std::size_t>(bit_offset_) + 7) / 8;
  const auto *start = reinterpret_cast<const uint8_t *>(buffer_.data());
  return {start, start + length};
}

void bitstream_put_ui(bitstream &bs, uint32_t value, int size_in_bits) {
  bs.put_ui(value, size_in_bits);
}
void bitstream_put_ue(bitstream &bs, uint32_t value) { bs.put_ue(value); }
void bitstream_put_se(bitstream &bs, int32_t value) { bs.put_se(value); }

void nal_header(bitstream &bs, int nal_ref_idc, int nal_unit_type) {
  bs.put_ui(0, 1); // forbidden_zero_bit
  bs.put_ui(static_cast<uint32_t>(nal_ref_idc), 2);
  bs.put_ui(static_cast<uint32_t>(nal_unit_type), 5);
}

// The stop bit is written even on a byte boundary, where it adds a whole byte 0x80; a reader finds
// the end of the payload by it.
void rbsp_trailing_bits(bitstream &bs) {
  bs.put_ui(1, 1);
  bs.byte_aligning(0);
}

int profile_idc_of(VaProfile profile) {
  switch (profile) {
  case VaProfile::H264High:
    return 100;
  case VaProfile::H264Main:
    return 77;
  default:
    return 66;
  }
}

namespace {

// `end` has to run before `bytes`, or the last partial word would be copied unshifted and
// unswapped. It leaves the bit offset alone, so the length excludes padding.
PackedHeader finish(bitstream &bs) {
  bs.end();
  return {bs.bytes(), bs.bit_offset()};
}

uint32_t u(int value) { return static_cast<uint32_t>(value); }

} // namespace

PackedHeader build_packed_seq_buffer(const SequenceHeaderValues &seq) {
  bitstream bs;
  nal_header(bs, nal_ref_idc_high, nal_sps);
  const int profile_idc = profile_idc_of(seq.profile);
  bs.put_ui(u(profile_idc), 8);
  // Bit 0 goes out first, so the flags land reversed in the byte: 0x3 becomes 0xC0 once the four
  // reserved zeros follow.
  for (int bit = 0; bit < 4; ++bit) {
    bs.put_ui((seq.constraint_flags >> bit) & 1, 1);
  }
  bs.put_ui(0, 4); // reserved_zero_4bits
  bs.put_ui(u(seq.level_idc), 8);
  bs.put_ue(0); // seq_parameter_set_id
  // The standard has these chroma and bit-depth fields for High but not for Main or Baseline,
  // whose readers would take them for the fields that follow.
  if (profile_idc == 100) {
    bs.put_ue(1);    // chroma_format_idc 4:2:0
    bs.put_ue(0);    // bit_depth_luma_minus8
    bs.put_ue(0);    // bit_depth_chroma_minus8
    bs.put_ui(0, 1); // qpprime_y_zero_transform_bypass_flag
    bs.put_ui(0, 1); // seq_scaling_matrix_present_flag
  }
  // This and the order count length below fix widths the slice header hard-codes: the defaults 12
  // and 4 mean 16 and 8 bits. Other values here would make a decoder misread each slice.
  bs.put_ue(u(seq.log2_max_frame_num_minus4));
  bs.put_ue(0); // pic_order_cnt_type
  bs.put_ue(u(seq.log2_max_pic_order_cnt_lsb_minus4));
  bs.put_ue(u(seq.max_num_ref_frames));
  bs.put_ui(0, 1); // gaps_in_frame_num_value_allowed_flag
  bs.put_ue(u(seq.picture_width_in_mbs - 1));
  bs.put_ue(u(seq.picture_height_in_mbs - 1));
  bs.put_ui(1, 1); // frame_mbs_only_flag
  bs.put_ui(1, 1); // direct_8x8_inference_flag
  bs.put_ui(seq.frame_cropping_flag ? 1 : 0, 1);
  // Offsets count units of two luma samples, since the stream is 4:2:0 with frame macroblocks
  // only: a bottom offset of 4 hides 8 rows.
  if (seq.frame_cropping_flag) {
    bs.put_ue(u(seq.frame_crop_left_offset));
    bs.put_ue(u(seq.frame_crop_right_offset));
    bs.put_ue(u(seq.frame_crop_top_offset));
    bs.put_ue(u(seq.frame_crop_bottom_offset));
  }
  bs.put_ui(0, 1); // vui_parameters_present_flag
  rbsp_trailing_bits(bs);
  return finish(bs);
}

PackedHeader build_packed_pic_buffer(const PictureHeaderValues &pic) {
  bitstream bs;
  nal_header(bs, nal_ref_idc_high, nal_pps);
  bs.put_ue(0); // pic_parameter_set_id
  bs.put_ue(0); // seq_parameter_set_id
  bs.put_ui(pic.entropy_coding_mode_flag ? 1 : 0, 1);
  bs.put_ui(0, 1); // bottom_field_pic_order_in_frame_present_flag
  bs.put_ue(0);    // num_slice_groups_minus1
  bs.put_ue(0);    // num_ref_idx_l0_default_active_minus1
  bs.put_ue(0);    // num_ref_idx_l1_default_active_minus1
  bs.put_ui(0, 1); // weighted_pred_flag
  bs.put_ui(0, 2); // weighted_bipred_idc
  // Stored relative to 26, so the default QP becomes the single bit 1.
  bs.put_se(pic.pic_init_qp - 26);
  bs.put_se(0);    // pic_init_qs_minus26
  bs.put_se(0);    // chroma_qp_index_offset
  // Being 1, this obliges the slice header to carry the deblocking fields that
  // `build_packed_slice_buffer` writes after the QP delta.
  bs.put_ui(1, 1); // deblocking_filter_control_present_flag
  bs.put_ui(0, 1); // constrained_intra_pred_flag
  bs.put_ui(0, 1); // redundant_pic_cnt_present_flag
  bs.put_ui(0, 1); // transform_8x8_mode_flag
  bs.put_ui(0, 1); // pic_scaling_matrix_present_flag
  bs.put_se(0);    // second_chroma_qp_index_offset
  rbsp_trailing_bits(bs);
  return finish(bs);
}

PackedHeader build_packed_slice_buffer(const SliceHeaderValues &slice) {
  bitstream bs;
  switch (slice.slice_type) {
  case SliceType::I:
    nal_header(bs, nal_ref_idc_high, slice.idr_pic_flag ? nal_idr : nal_non_idr);
    break;
  case SliceType::P:
    nal_header(bs, nal_ref_idc_medium, nal_non_idr);
    break;
  case SliceType::B:
    nal_header(bs, slice.reference_pic_flag ? nal_ref_idc_low : nal_ref_idc_none, nal_non_idr);
    break;
  }
  bs.put_ue(0); // first_mb_in_slice
  bs.put_ue(static_cast<uint32_t>(slice.slice_type));
  bs.put_ue(0); // pic_parameter_set_id
  bs.put_ui(slice.frame_num, 16);
  if (slice.idr_pic_flag) {
    bs.put_ue(slice.idr_pic_id);
  }
  bs.put_ui(slice.pic_order_cnt_lsb & 0xFF, 8);
  if (slice.slice_type == SliceType::P) {
    bs.put_ui(0, 1); // num_ref_idx_active_override_flag
    bs.put_ui(0, 1); // ref_pic_list_modification_flag_l0
  } else if (slice.slice_type == SliceType::B) {
    bs.put_ui(1, 1); // direct_spatial_mv_pred_flag
    bs.put_ui(0, 1); // num_ref_idx_active_override_flag
    bs.put_ui(0, 1); // ref_pic_list_modification_flag_l0
    bs.put_ui(0, 1); // ref_pic_list_modification_flag_l1
  }
  // Marking syntax exists only when nal_ref_idc is not zero, so a non-reference B slice skips it.
  if (slice.reference_pic_flag) {
    if (slice.idr_pic_flag) {
      bs.put_ui(0, 1); // no_output_of_prior_pics_flag
      bs.put_ui(0, 1); // long_term_reference_flag
    } else {
      bs.put_ui(0, 1); // adaptive_ref_pic_marking_mode_flag
    }
  }
  if (slice.entropy_coding_mode_flag && slice.slice_type != SliceType::I) {
    bs.put_ue(0); // cabac_init_idc
  }
  // A zero delta keeps the slice at the QP of the picture parameter set.
  bs.put_se(0); // slice_qp_delta
  bs.put_ue(0); // disable_deblocking_filter_idc
  bs.put_se(0); // slice_alpha_c0_offset_div2
  bs.put_se(0); // slice_beta_offset_div2
  // CABAC slice data must start on a byte boundary, with one-bits as filler. CAVLC data may start
  // at any bit, which is why the exact bit length matters.
  if (slice.entropy_coding_mode_flag) {
    bs.byte_aligning(1);
  }
  return finish(bs);
}

} // namespace livekit_ffi
