// The H.264 header writer of the hardware encoder: a growing bit buffer and the three headers
// (sequence and picture parameter sets, slice header) the encoder hands to the driver as packed
// headers, so that the parameter sets in the stream say exactly what the encoder chose.
//
// Bits are appended most significant first; every header starts with the Annex B start code,
// which its bit length includes. No emulation-prevention bytes are inserted: the encoder tells
// the driver so. Pure code: no VA-API or GStreamer here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace livekit_ffi {

// VA-API profile numbers of the three H.264 profiles the encoder uses (libva's VAProfile).
enum class VaProfile : int32_t {
  H264Main = 6,
  H264High = 7,
  H264ConstrainedBaseline = 13,
};

// One header's bit buffer: words filled MSB first and stored big-endian, so that the buffer's
// bytes are the stream's bytes in order. Grows by `grow_words` when a stored word reaches the end.
class bitstream {
public:
  static constexpr int grow_words = 4096;
  static_assert(grow_words * 4 == 16384);

  // A zero-filled buffer whose first 32 bits already hold the start code 0x00000001.
  bitstream();

  // Appends the low `size_in_bits` bits of `value` (1..32); the caller keeps `value` in range.
  void put_ui(uint32_t value, int size_in_bits);
  // Unsigned Exp-Golomb ue(v).
  void put_ue(uint32_t value);
  // Signed Exp-Golomb se(v).
  void put_se(int32_t value);
  // `bit` repeated up to the next byte boundary; nothing when already aligned.
  void byte_aligning(int bit);

  // Stores the partial last word; afterwards only the readers below are valid.
  void end();

  int bit_offset() const { return bit_offset_; }
  int capacity_words() const { return capacity_; }
  // The first (bit offset + 7) / 8 bytes of the buffer, after `end`.
  std::vector<uint8_t> bytes() const;

private:
  void store_word(std::size_t index, uint32_t word);

  std::vector<uint32_t> buffer_;
  int bit_offset_ = 0;
  int capacity_ = 0;
};

void bitstream_put_ui(bitstream &bs, uint32_t value, int size_in_bits);
void bitstream_put_ue(bitstream &bs, uint32_t value);
void bitstream_put_se(bitstream &bs, int32_t value);
void nal_header(bitstream &bs, int nal_ref_idc, int nal_unit_type);
void rbsp_trailing_bits(bitstream &bs);

// A finished header: its bytes and its length in bits, start code included.
struct PackedHeader {
  std::vector<uint8_t> data;
  int bit_length = 0;
};

// What the sequence parameter set carries: the values the encoder also gives the driver.
struct SequenceHeaderValues {
  VaProfile profile = VaProfile::H264ConstrainedBaseline;
  uint32_t constraint_flags = 0; // bits 0..3: constraint_set0_flag..constraint_set3_flag
  int level_idc = 41;
  int log2_max_frame_num_minus4 = 12;
  int log2_max_pic_order_cnt_lsb_minus4 = 4;
  int max_num_ref_frames = 2;
  int picture_width_in_mbs = 0;
  int picture_height_in_mbs = 0;
  bool frame_cropping_flag = false;
  int frame_crop_left_offset = 0;
  int frame_crop_right_offset = 0;
  int frame_crop_top_offset = 0;
  int frame_crop_bottom_offset = 0;
};

struct PictureHeaderValues {
  bool entropy_coding_mode_flag = false; // CABAC for Main and High
  int pic_init_qp = 26;
};

enum class SliceType : int { P = 0, B = 1, I = 2 };

struct SliceHeaderValues {
  SliceType slice_type = SliceType::I;
  bool idr_pic_flag = false;
  bool reference_pic_flag = true;
  bool entropy_coding_mode_flag = false;
  uint32_t frame_num = 0; // 16 bits
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0; // 8 bits
};

// profile_idc of a VA profile: 100 High, 77 Main, 66 otherwise.
int profile_idc_of(VaProfile profile);

PackedHeader build_packed_seq_buffer(const SequenceHeaderValues &seq);
PackedHeader build_packed_pic_buffer(const PictureHeaderValues &pic);
// No trailing bits: the driver appends the slice data.
PackedHeader build_packed_slice_buffer(const SliceHeaderValues &slice);

} // namespace livekit_ffi
