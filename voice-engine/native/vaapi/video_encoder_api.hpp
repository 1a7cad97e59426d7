// The small WebRTC-shaped interface of the call worker's video encoders: formats, codec settings,
// frames, encoded output and its callback, rate parameters and the codec status values. The
// worker has no libwebrtc (its media run on GStreamer); these are its own equivalents, kept to
// what the encoders use, with WebRTC's names and numbers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webrtc {

inline constexpr int WEBRTC_VIDEO_CODEC_OK = 0;
inline constexpr int WEBRTC_VIDEO_CODEC_NO_OUTPUT = 1;
inline constexpr int WEBRTC_VIDEO_CODEC_ERROR = -1;
inline constexpr int WEBRTC_VIDEO_CODEC_ERR_PARAMETER = -4;
inline constexpr int WEBRTC_VIDEO_CODEC_UNINITIALIZED = -7;
inline constexpr int WEBRTC_VIDEO_CODEC_ENCODER_FAILURE = -16;

struct SdpVideoFormat {
  std::string name;
  std::map<std::string, std::string> parameters;
  bool operator==(const SdpVideoFormat &) const = default;
};

// Same codec name (any case); for H.264 also the same profile and packetization mode.
bool IsSameCodec(const SdpVideoFormat &a, const SdpVideoFormat &b);
// Whether any format of the list is the same codec as `format`.
bool IsCodecInList(const SdpVideoFormat &format, const std::vector<SdpVideoFormat> &list);
// The first format of the list that is the same codec; none when there is none.
std::optional<SdpVideoFormat> FuzzyMatchSdpVideoFormat(const std::vector<SdpVideoFormat> &list,
                                                       const SdpVideoFormat &format);

enum class H264Profile : int {
  kProfileConstrainedBaseline = 0,
  kProfileBaseline = 1,
  kProfileMain = 2,
  kProfileConstrainedHigh = 3,
  kProfileHigh = 4,
  kProfilePredictiveHigh444 = 5,
};

struct H264ProfileLevelId {
  H264Profile profile = H264Profile::kProfileConstrainedBaseline;
  int level = 31;
};

// Six hexadecimal digits: profile_idc, profile_iop, level_idc. None when not an H.264 profile.
std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(std::string_view text);

enum class H264PacketizationMode : int { SingleNalUnit = 0, NonInterleaved = 1 };
// "packetization-mode" "1" is non-interleaved; anything else single NAL unit.
H264PacketizationMode ParseH264PacketizationMode(const SdpVideoFormat &format);

enum class VideoCodecType : int {
  kVideoCodecGeneric = 0,
  kVideoCodecVP8 = 1,
  kVideoCodecVP9 = 2,
  kVideoCodecAV1 = 3,
  kVideoCodecH264 = 4,
  kVideoCodecH265 = 5
};

struct SimulcastStream {
  int width = 0;
  int height = 0;
};

// Bit rates in kilobits per second, as WebRTC's codec settings hold them.
struct VideoCodec {
  VideoCodecType codecType = VideoCodecType::kVideoCodecGeneric;
  int width = 0;
  int height = 0;
  unsigned int startBitrate = 0;
  unsigned int maxBitrate = 0;
  unsigned int minBitrate = 0;
  uint32_t maxFramerate = 0;
  unsigned char numberOfSimulcastStreams = 0;
  std::array<SimulcastStream, 4> simulcastStream{};
};

struct VideoEncoderSettings {
  int number_of_cores = 1;
  std::size_t max_payload_size = 1200;
};

enum class VideoFrameType : int { kEmptyFrame = 0, kVideoFrameKey = 3, kVideoFrameDelta = 4 };

enum class VideoFrameBufferType : int { kNative, kI420, kI420A, kI422, kI444, kI010, kI210, kNV12 };
const char *VideoFrameBufferTypeToString(VideoFrameBufferType type);

class I420Buffer;

class VideoFrameBuffer {
public:
  virtual ~VideoFrameBuffer() = default;
  virtual VideoFrameBufferType type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // None when the buffer cannot be converted.
  virtual std::shared_ptr<const I420Buffer> ToI420() const = 0;
};

// Tightly packed planes: width × height luma, then (height / 2) rows of width / 2 for U and V.
class I420Buffer : public VideoFrameBuffer, public std::enable_shared_from_this<I420Buffer> {
public:
  I420Buffer(int width, int height);
  VideoFrameBufferType type() const override { return VideoFrameBufferType::kI420; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  std::shared_ptr<const I420Buffer> ToI420() const override { return shared_from_this(); }

  uint8_t *MutableDataY() { return planes_.data(); }
  uint8_t *MutableDataU() { return planes_.data() + luma_size(); }
  uint8_t *MutableDataV() { return planes_.data() + luma_size() + chroma_size(); }
  const uint8_t *DataY() const { return planes_.data(); }
  const uint8_t *DataU() const { return planes_.data() + luma_size(); }
  const uint8_t *DataV() const { return planes_.data() + luma_size() + chroma_size(); }

private:
  std::size_t luma_size() const;
  std::size_t chroma_size() const;
  int width_;
  int height_;
  std::vector<uint8_t> planes_;
};

struct ColorSpace {
  int primaries = 0;
  int transfer = 0;
  int matrix = 0;
  int range = 0;
  bool operator==(const ColorSpace &) const = default;
};

struct VideoFrame {
  std::shared_ptr<const VideoFrameBuffer> buffer;
  uint32_t rtp_timestamp = 0;
  std::optional<ColorSpace> color_space;
};

struct EncodedImage {
  std::shared_ptr<const std::vector<uint8_t>> data;
  int encoded_width = 0;
  int encoded_height = 0;
  uint32_t rtp_timestamp = 0;
  std::optional<ColorSpace> color_space;
  VideoFrameType frame_type = VideoFrameType::kVideoFrameDelta;
  int qp = -1;
};

inline constexpr uint8_t kNoTemporalIdx = 0xFF;

struct CodecSpecificInfoH264 {
  H264PacketizationMode packetization_mode = H264PacketizationMode::NonInterleaved;
  uint8_t temporal_idx = kNoTemporalIdx;
  bool base_layer_sync = false;
  bool idr_frame = false;
};

struct CodecSpecificInfo {
  VideoCodecType codecType = VideoCodecType::kVideoCodecGeneric;
  CodecSpecificInfoH264 H264;
};

class EncodedImageCallback {
public:
  struct Result {
    enum Error { OK, ERROR_SEND_FAILED } error = OK;
  };
  virtual ~EncodedImageCallback() = default;
  virtual Result OnEncodedImage(const EncodedImage &image, const CodecSpecificInfo *info) = 0;
  virtual void OnFrameDropped(uint32_t /*rtp_timestamp*/, int /*spatial_id*/,
                              bool /*is_end_of_temporal_unit*/) {}
};

// Bits per second per spatial and temporal layer.
class VideoBitrateAllocation {
public:
  void SetBitrate(std::size_t spatial, std::size_t temporal, uint32_t bps);
  uint32_t get_sum_bps() const;
  uint32_t GetSpatialLayerSum(std::size_t spatial) const;

private:
  std::array<std::array<uint32_t, 4>, 5> bitrates_{};
};

struct RateControlParameters {
  VideoBitrateAllocation bitrate;
  double framerate_fps = 0.0;
};

enum class VideoFrameBufferPixelFormat : int { kI420 };

struct EncoderInfo {
  std::string implementation_name;
  bool scaling_settings_enabled = false;
  bool is_hardware_accelerated = false;
  bool supports_native_handle = false;
  bool supports_simulcast = false;
  std::vector<VideoFrameBufferPixelFormat> preferred_pixel_formats;
};

class VideoEncoder {
public:
  virtual ~VideoEncoder() = default;
  virtual int InitEncode(const VideoCodec *codec, const VideoEncoderSettings &settings) = 0;
  virtual int RegisterEncodeCompleteCallback(EncodedImageCallback *callback) = 0;
  virtual int Release() = 0;
  virtual int Encode(const VideoFrame &frame, const std::vector<VideoFrameType> *frame_types) = 0;
  virtual void SetRates(const RateControlParameters &parameters) = 0;
  virtual EncoderInfo GetEncoderInfo() const = 0;
};

struct CodecSupport {
  bool is_supported = false;
  bool is_power_efficient = false;
  bool operator==(const CodecSupport &) const = default;
};

class VideoEncoderFactory {
public:
  virtual ~VideoEncoderFactory() = default;
  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  virtual std::vector<SdpVideoFormat> GetImplementations() const { return GetSupportedFormats(); }
  // Without a scalability mode: supported when the codec is listed; with one, not supported.
  virtual CodecSupport QueryCodecSupport(const SdpVideoFormat &format,
                                         std::optional<std::string> scalability_mode) const {
    return {!scalability_mode && IsCodecInList(format, GetSupportedFormats()), false};
  }
  virtual std::unique_ptr<VideoEncoder> Create(const SdpVideoFormat &format) = 0;
};

// The worker's metrics: enumeration histograms counted per process.
namespace metrics {
void HistogramEnumeration(std::string_view name, int sample, int boundary);
int NumEvents(std::string_view name, int sample);
void ResetForTesting();
} // namespace metrics

} // namespace webrtc
