/*
 * Decides what the encoder codes and how: picture types and order, numbering, sizes, rate control
 * and the values for the three packed headers. `stream_settings` comes first, because the profile
 * can override the requested B-frame spacing and entropy coding, and the header functions read its
 * result. For a picture, `GopState::next` works out a decision without changing state,
 * `slice_header_values` turns it into header fields, and `commit` then advances the counters for
 * the following picture. Nothing here calls the driver.
 */
#include "native/vaapi/h264_encoder_rules.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace livekit_ffi {

namespace {

constexpr int mb_size = 16;
// This and the next constant are 2 to the power of the field widths in the slice header, 8 and 16
// bits, and must change together with them.
constexpr int max_pic_order_cnt_lsb = 256;
constexpr uint32_t max_frame_num = 65536;
// Matches the default `max_num_ref_frames` the sequence header announces.
constexpr int max_short_term_refs = 2;

constexpr std::array<std::pair<int, const char *>, 6> rc_mode_map = {{
    {VA_RC_NONE, "NONE"},
    {VA_RC_CBR, "CBR"},
    {VA_RC_VBR, "VBR"},
    {VA_RC_VCM, "VCM"},
    {VA_RC_CQP, "CQP"},
    {VA_RC_VBR_CONSTRAINED, "VBR_CONSTRAINED"},
}};

// The order the supported modes are listed in.
constexpr std::array<int, 6> rc_listed = {VA_RC_NONE, VA_RC_VBR, VA_RC_CBR,
                                          VA_RC_VCM,  VA_RC_CQP, VA_RC_VBR_CONSTRAINED};
// The order a replacement is chosen in.
constexpr std::array<int, 6> rc_default_modes = {VA_RC_VBR, VA_RC_CQP, VA_RC_VBR_CONSTRAINED,
                                                 VA_RC_CBR, VA_RC_VCM, VA_RC_NONE};

// Rounds up to whole macroblocks: 1080 becomes 1088, while 1920 stays.
int align16(int value) { return (value + mb_size - 1) / mb_size * mb_size; }

} // namespace

// Expects a single mode; several mode bits combined match no entry and give "Unknown".
std::string rc_to_string(int rc_mode) {
  for (const auto &[mode, name] : rc_mode_map) {
    if (mode == rc_mode) {
      return name;
    }
  }
  return "Unknown";
}

// The order of the checks matters: the first keeps the modulo by `ip_period` from dividing by
// zero. An intra period of 1 is exempt because no P or B pictures occur then, and 0 skips the last
// check, which would divide by it. Periods 30, 60 and 3 pass; 30, 60 and 4 fail, as 30 % 4 is 2.
std::optional<std::string> check_periods(int intra_period, int intra_idr_period, int ip_period) {
  if (ip_period < 1) {
    return "ip_period must be greater than 0";
  }
  if (intra_period != 1 && intra_period % ip_period != 0) {
    return "intra_period must be a multiplier of ip_period";
  }
  if (intra_period != 0 && intra_idr_period % intra_period != 0) {
    return "intra_idr_period must be a multiplier of intra_period";
  }
  return std::nullopt;
}

int default_bitrate(int width, int height, int frame_rate) {
  // 4K at 30 frames per second already passes what an int holds.
  const int64_t bits = static_cast<int64_t>(width) * height * frame_rate * 12 / 50;
  // The formula allows 0.24 bits per pixel: 1280x720 at 30 gives 6635520. Results beyond an int
  // are capped, negative ones become 0.
  return static_cast<int>(std::clamp<int64_t>(bits, 0, std::numeric_limits<int>::max()));
}

CodedSize coded_size(int width, int height) {
  CodedSize size;
  size.aligned_width = align16(width);
  size.aligned_height = align16(height);
  size.frame_cropping_flag = size.aligned_width != width || size.aligned_height != height;
  if (size.frame_cropping_flag) {
    // Halved because crop offsets count pairs of pixels: 1080 rows coded as 1088 give a bottom
    // offset of 4.
    size.frame_crop_right_offset = (size.aligned_width - width) / 2;
    size.frame_crop_bottom_offset = (size.aligned_height - height) / 2;
  }
  const int64_t area = static_cast<int64_t>(size.aligned_width) * size.aligned_height;
  // The area is a multiple of 256, so the division is exact and amounts to 400 bytes per
  // macroblock. 1920x1080 gives 3264000.
  size.coded_buffer_size = area * 400 / 256;
  size.coded_frame_buffer_size = area * 3;
  return size;
}

std::optional<std::string> crop_text(int width, int height, const CodedSize &size) {
  if (!size.frame_cropping_flag) {
    return std::nullopt;
  }
  return "Source frame is " + std::to_string(width) + "x" + std::to_string(height) +
         " and will code clip to " + std::to_string(size.aligned_width) + "x" +
         std::to_string(size.aligned_height) + " with crop";
}

// A request of -1 means no preference. If the driver does not report the attribute, the request
// comes back unchanged, even -1, with no log lines.
RateControlChoice choose_rate_control(int requested, uint32_t supported) {
  RateControlChoice choice{requested, {}};
  if (supported == VA_ATTRIB_NOT_SUPPORTED) {
    return choice;
  }
  std::string names = "Support rate control mode: ";
  for (const int mode : rc_listed) {
    if ((supported & static_cast<uint32_t>(mode)) != 0) {
      names += rc_to_string(mode) + " ";
    }
  }
  choice.lines.push_back({LoggingSeverity::Info, std::move(names)});
  if (requested != -1 && (static_cast<uint32_t>(requested) & supported) != 0) {
    return choice;
  }
  if (requested != -1) {
    choice.lines.push_back(
        {LoggingSeverity::Warning, "Warning: Don't support the specified RateControl mode: " +
                                       rc_to_string(requested) + "!!!, switch to "});
  }
  // Takes the first supported mode in preference order, not in listing order. If VBR is asked for
  // and only CBR and CQP are supported, CQP wins. With none of the six supported, the requested
  // value stays.
  for (const int mode : rc_default_modes) {
    if ((supported & static_cast<uint32_t>(mode)) != 0) {
      choice.mode = mode;
      choice.lines.push_back({LoggingSeverity::Info, "RateControl mode: " + rc_to_string(mode)});
      break;
    }
  }
  return choice;
}

// Maps the n-th picture in encoding order to its type and display position. Anchors are encoded
// before the B pictures shown ahead of them: with `ip_period` 3, n = 0, 1, 2, 3, 4 give IDR, P, B,
// B, P at display positions 0, 3, 1, 2, 6.
FrameTypeDecision encoding2display_order(uint64_t n, int intra_period, int intra_idr_period,
                                         int ip_period) {
  const auto I = static_cast<uint64_t>(std::max(intra_period, 0));
  const auto R = static_cast<uint64_t>(std::max(intra_idr_period, 0));
  const auto p = static_cast<uint64_t>(std::max(ip_period, 1));
  if (I == 1) {
    const bool idr = R == 0 ? n == 0 : n % R == 0;
    return {idr ? FrameType::IDR : FrameType::I, n};
  }
  // With B pictures a group is one longer than the IDR period, so the IDR is followed by whole
  // runs of an anchor and its Bs. Period 6 and spacing 3 make 7 pictures, displayed 0 to 6, and
  // the next IDR is shown at 7. If either period is 0, only picture 0 is an IDR.
  const uint64_t g = (I == 0 || R == 0) ? n : n % (R + (p == 1 ? 0 : 1));
  if (g == 0) {
    return {FrameType::IDR, n};
  }
  if ((g - 1) % p != 0) {
    return {FrameType::B, n - 1};
  }
  const bool intra =
      I != 0 && g >= 2 &&
      ((p == 1 && g % I == 0) || (p >= 2 && I / p != 0 && ((g - 1) / p) % (I / p) == 0));
  return {intra ? FrameType::I : FrameType::P, n + p - 1};
}

GopState::GopState(int intra_period, int intra_idr_period, int ip_period)
    : intra_period_(intra_period), intra_idr_period_(intra_idr_period), ip_period_(ip_period) {}

// Calling this again without `commit` repeats the same decision, so a picture that failed to
// encode does not use up a number.
PictureDecision GopState::next(bool force_idr) {
  // Position 0 is an IDR for any periods, so forcing one restarts the group; `commit` then
  // continues from 1.
  const uint64_t n = force_idr ? 0 : encode_count_;
  const FrameTypeDecision order =
      encoding2display_order(n, intra_period_, intra_idr_period_, ip_period_);
  PictureDecision picture;
  picture.encode_count = n;
  picture.type = order.type;
  picture.display_order = order.display_order;
  const bool idr = order.type == FrameType::IDR;
  picture.frame_num = idr || force_idr ? 0 : frame_num_;
  picture.short_term_count = idr ? 0 : short_term_count_;
  picture.idr_pic_id = idr && n != 0 ? idr_pic_id_ + 1 : idr_pic_id_;
  // Order counts are relative to the latest IDR, and an IDR counts from itself, which makes its
  // own value 0.
  const uint64_t last_idr = idr ? order.display_order : last_idr_display_order_;
  picture.pic_order_cnt_lsb =
      static_cast<uint32_t>((order.display_order - last_idr) % max_pic_order_cnt_lsb);
  picture.pic_order_cnt = calc_poc(static_cast<int>(picture.pic_order_cnt_lsb), idr);
  return picture;
}

// Recovers the full order count from its low 8 bits by assuming the picture lies within half a
// range of the previous reference. After lsb 254, an anchor with lsb 0 moves msb up to 256. The B
// shown before it, lsb 255, is then over 128 ahead of 0, so msb drops back and the count is 255.
int GopState::calc_poc(int lsb, bool idr) const {
  const int prev_msb = idr ? 0 : prev_pic_order_cnt_msb_;
  const int prev_lsb = idr ? 0 : prev_pic_order_cnt_lsb_;
  int msb = prev_msb;
  if (lsb < prev_lsb && prev_lsb - lsb >= max_pic_order_cnt_lsb / 2) {
    msb = prev_msb + max_pic_order_cnt_lsb;
  } else if (lsb > prev_lsb && lsb - prev_lsb > max_pic_order_cnt_lsb / 2) {
    msb = prev_msb - max_pic_order_cnt_lsb;
  }
  return msb + lsb;
}

void GopState::commit(const PictureDecision &picture) {
  const bool idr = picture.type == FrameType::IDR;
  if (idr) {
    last_idr_display_order_ = picture.display_order;
    idr_pic_id_ = picture.idr_pic_id;
  }
  // B pictures are not references here, so they leave the numbering untouched. IDR, P, B, B, P
  // therefore carry `frame_num` 0, 1, 2, 2, 2.
  if (picture.type != FrameType::B) {
    const int lsb = static_cast<int>(picture.pic_order_cnt_lsb);
    prev_pic_order_cnt_msb_ = picture.pic_order_cnt - lsb;
    prev_pic_order_cnt_lsb_ = lsb;
    short_term_count_ = std::min(picture.short_term_count + 1, max_short_term_refs);
    frame_num_ = (picture.frame_num + 1) % max_frame_num;
  }
  encode_count_ = picture.encode_count + 1;
}

// Callers should build their `GopState` from the returned `ip_period`, not the one passed in:
// Constrained Baseline forces it to 1, since that profile has no B slices, and replaces CABAC with
// CAVLC.
StreamSettings stream_settings(int width, int height, VaProfile profile, int ip_period,
                               std::vector<LogEntry> *lines) {
  StreamSettings stream{width, height, profile, 0, true, ip_period};
  const char *text = nullptr;
  switch (profile) {
  case VaProfile::H264Main:
    text = "Use profile VAProfileH264Main";
    stream.constraint_flags |= 0x2;
    break;
  case VaProfile::H264High:
    stream.constraint_flags |= 0x8;
    text = "Use profile VAProfileH264High";
    break;
  case VaProfile::H264ConstrainedBaseline:
    text = "Use profile VAProfileH264ConstrainedBaseline";
    stream.constraint_flags |= 0x3;
    stream.ip_period = 1;
    stream.entropy_coding_mode_flag = false; // CAVLC
    break;
  }
  if (lines != nullptr && text != nullptr) {
    lines->push_back({LoggingSeverity::Info, text});
  }
  return stream;
}

// Fields not set here keep their defaults, among them the level, the counter widths and the two
// reference frames; the constants at the top rely on those values.
SequenceHeaderValues sequence_header_values(const StreamSettings &stream) {
  const CodedSize size = coded_size(stream.width, stream.height);
  SequenceHeaderValues seq;
  seq.profile = stream.profile;
  seq.constraint_flags = stream.constraint_flags;
  seq.picture_width_in_mbs = size.aligned_width / mb_size;
  seq.picture_height_in_mbs = size.aligned_height / mb_size;
  seq.frame_cropping_flag = size.frame_cropping_flag;
  seq.frame_crop_right_offset = size.frame_crop_right_offset;
  seq.frame_crop_bottom_offset = size.frame_crop_bottom_offset;
  return seq;
}

PictureHeaderValues picture_header_values(const StreamSettings &stream) {
  return {.entropy_coding_mode_flag = stream.entropy_coding_mode_flag, .pic_init_qp = 26};
}

SliceHeaderValues slice_header_values(const StreamSettings &stream,
                                      const PictureDecision &picture) {
  SliceHeaderValues slice;
  switch (picture.type) {
  case FrameType::IDR:
  case FrameType::I:
    slice.slice_type = SliceType::I;
    break;
  case FrameType::P:
    slice.slice_type = SliceType::P;
    break;
  case FrameType::B:
    slice.slice_type = SliceType::B;
    break;
  }
  slice.idr_pic_flag = picture.type == FrameType::IDR;
  slice.reference_pic_flag = picture.type != FrameType::B;
  slice.entropy_coding_mode_flag = stream.entropy_coding_mode_flag;
  slice.frame_num = picture.frame_num;
  slice.idr_pic_id = picture.idr_pic_id;
  slice.pic_order_cnt_lsb = picture.pic_order_cnt_lsb;
  return slice;
}

} // namespace livekit_ffi
