/*
 * Parses and compares SDP video formats and implements the small helpers for frame buffers,
 * layered bit rates and histogram counts. Matching runs from the list search through `IsSameCodec`
 * to `ParseH264ProfileLevelId`, which checks the profile bytes against a pattern table. The
 * histogram counts are process-wide and guarded by a mutex.
 */
#include "native/vaapi/video_encoder_api.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <numeric>

namespace webrtc {

namespace {

// A profile_iop byte pattern, most significant bit first: '1', '0' or 'x' (either).
struct ProfilePattern {
  uint8_t profile_idc;
  const char *iop;
  H264Profile profile;
};

// No iop byte fits two rows with the same profile_idc, so the row order does not affect the
// result. A new row should keep that true or be placed with care, as the first match wins.
constexpr ProfilePattern profile_patterns[] = {
    {0x42, "x1xx0000", H264Profile::kProfileConstrainedBaseline},
    {0x4D, "1xxx0000", H264Profile::kProfileConstrainedBaseline},
    {0x58, "11xx0000", H264Profile::kProfileConstrainedBaseline},
    {0x42, "x0xx0000", H264Profile::kProfileBaseline},
    {0x58, "10xx0000", H264Profile::kProfileBaseline},
    {0x4D, "0x0x0000", H264Profile::kProfileMain},
    {0x64, "00000000", H264Profile::kProfileHigh},
    {0x64, "00001100", H264Profile::kProfileConstrainedHigh},
    {0xF4, "00000000", H264Profile::kProfilePredictiveHigh444},
};

// The leftmost character is bit 7. For example 0xE0 is 11100000 and fits "x1xx0000": bit 6 is set
// and the low four are clear.
bool matches(const char *pattern, uint8_t value) {
  for (int bit = 0; bit < 8; ++bit) {
    const char want = pattern[bit];
    const bool set = ((value >> (7 - bit)) & 1) != 0;
    if ((want == '1' && !set) || (want == '0' && set)) {
      return false;
    }
  }
  return true;
}

// Level 1b has no number of its own in tenths, so 0 stands for it, apart from 11 for level 1.1.
constexpr int level_1b = 0;
constexpr int valid_levels[] = {level_1b, 10, 11, 12, 13, 20, 21, 22, 30,
                                31,       32, 40, 41, 42, 50, 51, 52};
constexpr uint8_t constraint_set3_flag = 0x10;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string parameter_or(const SdpVideoFormat &format, const std::string &key,
                         const std::string &fallback) {
  const auto found = format.parameters.find(key);
  return found == format.parameters.end() ? fallback : found->second;
}

} // namespace

// "42e01f" splits into 0x42, 0xE0 and 0x1F, giving constrained baseline at level 31. The length
// and digit checks come first, so `std::stoul` cannot throw or accept a sign, a space or a "0x"
// prefix.
std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(std::string_view text) {
  if (text.size() != 6 || !std::all_of(text.begin(), text.end(),
                                       [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return std::nullopt;
  }
  const uint32_t value = static_cast<uint32_t>(std::stoul(std::string(text), nullptr, 16));
  const auto profile_idc = static_cast<uint8_t>(value >> 16);
  const auto profile_iop = static_cast<uint8_t>(value >> 8);
  const auto level_idc = static_cast<uint8_t>(value);
  int level = level_idc;
  // "42f00b" has the 0x10 bit set and becomes level 1b, while "42e00b" stays at 11.
  if (level_idc == 11 && (profile_iop & constraint_set3_flag) != 0) {
    level = level_1b; // level 1b is written as 1.1 with constraint_set3
  }
  if (std::find(std::begin(valid_levels), std::end(valid_levels), level) ==
      std::end(valid_levels)) {
    return std::nullopt;
  }
  for (const ProfilePattern &pattern : profile_patterns) {
    if (pattern.profile_idc == profile_idc && matches(pattern.iop, profile_iop)) {
      return H264ProfileLevelId{pattern.profile, level};
    }
  }
  return std::nullopt;
}

H264PacketizationMode ParseH264PacketizationMode(const SdpVideoFormat &format) {
  return parameter_or(format, "packetization-mode", "0") == "1"
             ? H264PacketizationMode::NonInterleaved
             : H264PacketizationMode::SingleNalUnit;
}

// The H.264 level is not compared: "42e01f" and "42e034" are the same codec, but "42001f" differs
// because it is plain baseline. Other codecs match on the name alone.
bool IsSameCodec(const SdpVideoFormat &a, const SdpVideoFormat &b) {
  if (lower(a.name) != lower(b.name)) {
    return false;
  }
  if (lower(a.name) != "h264") {
    return true;
  }
  // A format without the parameter counts as "42e01f". One with an unparsable value matches
  // nothing, not even itself.
  const auto profile_a = ParseH264ProfileLevelId(parameter_or(a, "profile-level-id", "42e01f"));
  const auto profile_b = ParseH264ProfileLevelId(parameter_or(b, "profile-level-id", "42e01f"));
  return profile_a && profile_b && profile_a->profile == profile_b->profile &&
         ParseH264PacketizationMode(a) == ParseH264PacketizationMode(b);
}

bool IsCodecInList(const SdpVideoFormat &format, const std::vector<SdpVideoFormat> &list) {
  return FuzzyMatchSdpVideoFormat(list, format).has_value();
}

std::optional<SdpVideoFormat> FuzzyMatchSdpVideoFormat(const std::vector<SdpVideoFormat> &list,
                                                       const SdpVideoFormat &format) {
  for (const SdpVideoFormat &candidate : list) {
    if (IsSameCodec(candidate, format)) {
      // The list's own entry is returned, so its level and other parameters may differ from those
      // of `format`.
      return candidate;
    }
  }
  return std::nullopt;
}

const char *VideoFrameBufferTypeToString(VideoFrameBufferType type) {
  switch (type) {
  case VideoFrameBufferType::kNative:
    return "kNative";
  case VideoFrameBufferType::kI420:
    return "kI420";
  case VideoFrameBufferType::kI420A:
    return "kI420A";
  case VideoFrameBufferType::kI422:
    return "kI422";
  case VideoFrameBufferType::kI444:
    return "kI444";
  case VideoFrameBufferType::kI010:
    return "kI010";
  case VideoFrameBufferType::kI210:
    return "kI210";
  case VideoFrameBufferType::kNV12:
    return "kNV12";
  }
  return "kNative";
}

// Negative sizes become 0. The plane sizes are computed from `width_` and `height_`, so those must
// stay declared before `planes_`. A 640 by 360 picture takes 230400 + 2 * 57600 = 345600 bytes,
// all zeroed.
I420Buffer::I420Buffer(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      planes_(luma_size() + 2 * chroma_size(), 0) {}

std::size_t I420Buffer::luma_size() const {
  return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
}

std::size_t I420Buffer::chroma_size() const {
  return static_cast<std::size_t>(width_ / 2) * static_cast<std::size_t>(height_ / 2);
}

// Indexes beyond the 5 spatial or 4 temporal layers are ignored, and the sum below reads as 0 for
// such a spatial layer.
void VideoBitrateAllocation::SetBitrate(std::size_t spatial, std::size_t temporal, uint32_t bps) {
  if (spatial < bitrates_.size() && temporal < bitrates_[spatial].size()) {
    bitrates_[spatial][temporal] = bps;
  }
}

uint32_t VideoBitrateAllocation::GetSpatialLayerSum(std::size_t spatial) const {
  if (spatial >= bitrates_.size()) {
    return 0;
  }
  return std::accumulate(bitrates_[spatial].begin(), bitrates_[spatial].end(), 0u);
}

uint32_t VideoBitrateAllocation::get_sum_bps() const {
  uint32_t sum = 0;
  for (std::size_t spatial = 0; spatial < bitrates_.size(); ++spatial) {
    sum += GetSpatialLayerSum(spatial);
  }
  return sum;
}

namespace metrics {

namespace {
std::mutex histogram_mutex;
std::map<std::pair<std::string, int>, int, std::less<>> &histograms() {
  static std::map<std::pair<std::string, int>, int, std::less<>> counts;
  return counts;
}
} // namespace

// Samples outside 0 to `boundary` - 1 are dropped without a count.
void HistogramEnumeration(std::string_view name, int sample, int boundary) {
  if (sample < 0 || sample >= boundary) {
    return;
  }
  std::lock_guard lock(histogram_mutex);
  ++histograms()[{std::string(name), sample}];
}

int NumEvents(std::string_view name, int sample) {
  std::lock_guard lock(histogram_mutex);
  // Uses `find` so that asking about an unseen sample does not create an entry for it.
  const auto found = histograms().find(std::pair{std::string(name), sample});
  return found == histograms().end() ? 0 : found->second;
}

void ResetForTesting() {
  std::lock_guard lock(histogram_mutex);
  histograms().clear();
}

} // namespace metrics

} // namespace webrtc
