// The hardware H.264 encoder's rules that need no device: the GOP checks and their texts, the
// aligned coded size and its crop, the default bit rate, the rate-control fallback, and the
// per-picture decisions (frame type, display order, frame number, picture order count) that the
// packed headers carry. GStreamer's VA-API element does the surface and picture work; these
// rules choose its settings and the values written into the headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/runtime.hpp"
#include "native/vaapi/h264_bitstream.hpp"

namespace livekit_ffi {

// VA-API rate-control bits.
inline constexpr int VA_RC_NONE = 0x1;
inline constexpr int VA_RC_CBR = 0x2;
inline constexpr int VA_RC_VBR = 0x4;
inline constexpr int VA_RC_VCM = 0x8;
inline constexpr int VA_RC_CQP = 0x10;
inline constexpr int VA_RC_VBR_CONSTRAINED = 0x20;
// A configuration attribute the driver does not have.
inline constexpr uint32_t VA_ATTRIB_NOT_SUPPORTED = 0x80000000u;

// "NONE", "CBR", "VBR", "VCM", "CQP", "VBR_CONSTRAINED"; "Unknown" otherwise.
std::string rc_to_string(int rc_mode);

// The text of the first failed GOP check, none when the periods fit together.
std::optional<std::string> check_periods(int intra_period, int intra_idr_period, int ip_period);

// width × height × frame rate × 12 / 50, in 64 bits and capped to what the encoder's int holds.
int default_bitrate(int width, int height, int frame_rate);

struct CodedSize {
  int aligned_width = 0;
  int aligned_height = 0;
  bool frame_cropping_flag = false;
  int frame_crop_right_offset = 0;
  int frame_crop_bottom_offset = 0;
  // Bytes one coded buffer holds, and the frame buffer all of them fit in.
  int64_t coded_buffer_size = 0;
  int64_t coded_frame_buffer_size = 0;
};

CodedSize coded_size(int width, int height);
// The info line for a size that is not a multiple of 16, none otherwise.
std::optional<std::string> crop_text(int width, int height, const CodedSize &size);

struct LogEntry {
  LoggingSeverity severity = LoggingSeverity::Info;
  std::string text;
};

struct RateControlChoice {
  int mode = -1;
  std::vector<LogEntry> lines;
};

// The requested mode when the encoder has it, else the first it has in the order VBR, CQP,
// VBR_CONSTRAINED, CBR, VCM, NONE; -1 asks for that choice. `supported` is the rate-control
// attribute: its bits, or VA_ATTRIB_NOT_SUPPORTED (the request then stands unlogged).
RateControlChoice choose_rate_control(int requested, uint32_t supported);

// Frame types as the encoder numbers them.
enum class FrameType : int { P = 0, B = 1, I = 2, IDR = 7 };

struct FrameTypeDecision {
  FrameType type = FrameType::IDR;
  uint64_t display_order = 0;
};

// The type of the picture with encode count n and its display order.
FrameTypeDecision encoding2display_order(uint64_t encode_count, int intra_period,
                                         int intra_idr_period, int ip_period);

// What one picture is: the values its picture and slice headers carry.
struct PictureDecision {
  uint64_t encode_count = 0; // 0 again after a forced IDR
  FrameType type = FrameType::IDR;
  uint64_t display_order = 0;
  uint32_t frame_num = 0;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int pic_order_cnt = 0;
  int short_term_count = 0; // references before this picture
};

// The GOP as it runs from picture to picture; IDR pictures and forced IDRs reset it.
class GopState {
public:
  GopState(int intra_period, int intra_idr_period, int ip_period);

  // The next picture; `force_idr` makes it an IDR and restarts the count.
  PictureDecision next(bool force_idr);
  // After the picture was coded: references, frame number and count move on. A picture that
  // failed is not committed, so the next call takes the same place in the GOP again.
  void commit(const PictureDecision &picture);

  uint64_t encode_count() const { return encode_count_; }

private:
  // H.264 8.2.1.1 with MaxPicOrderCntLsb 256; an IDR starts from (0, 0).
  int calc_poc(int pic_order_cnt_lsb, bool idr) const;

  int intra_period_;
  int intra_idr_period_;
  int ip_period_;
  uint64_t encode_count_ = 0;
  uint64_t last_idr_display_order_ = 0;
  uint32_t frame_num_ = 0;
  uint32_t idr_pic_id_ = 0;
  int short_term_count_ = 0;
  int prev_pic_order_cnt_msb_ = 0;
  int prev_pic_order_cnt_lsb_ = 0;
};

// The settings every header of one stream shares.
struct StreamSettings {
  int width = 0;
  int height = 0;
  VaProfile profile = VaProfile::H264ConstrainedBaseline;
  uint32_t constraint_flags = 0;
  bool entropy_coding_mode_flag = true; // CABAC unless Constrained Baseline
  int ip_period = 1;
};

// Constraint flags, entropy mode and ip period per profile, with the profile's info line.
StreamSettings stream_settings(int width, int height, VaProfile profile, int ip_period,
                               std::vector<LogEntry> *lines = nullptr);

SequenceHeaderValues sequence_header_values(const StreamSettings &stream);
PictureHeaderValues picture_header_values(const StreamSettings &stream);
SliceHeaderValues slice_header_values(const StreamSettings &stream, const PictureDecision &picture);

} // namespace livekit_ffi
