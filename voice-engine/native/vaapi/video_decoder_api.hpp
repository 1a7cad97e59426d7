// The decoder half of the worker's small WebRTC-shaped interface (see video_encoder_api.hpp):
// decoder settings, the decoded-picture callback, decoders and their factory, with WebRTC's
// names and numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/vaapi/video_encoder_api.hpp"

namespace webrtc {

struct RenderResolution {
  int width = 0;
  int height = 0;
};

struct VideoDecoderSettings {
  std::optional<int> buffer_pool_size;
  RenderResolution max_render_resolution;
  int number_of_cores = 1;
  VideoCodecType codec_type = VideoCodecType::kVideoCodecGeneric;
};

class DecodedImageCallback {
public:
  virtual ~DecodedImageCallback() = default;
  virtual void Decoded(VideoFrame &frame, std::optional<int32_t> decode_time_ms,
                       std::optional<uint8_t> qp) = 0;
};

struct DecoderInfo {
  std::string implementation_name;
  bool is_hardware_accelerated = false;
};

class VideoDecoder {
public:
  virtual ~VideoDecoder() = default;
  virtual bool Configure(const VideoDecoderSettings &settings) = 0;
  virtual int Decode(const EncodedImage &image, bool missing_frames, int64_t render_time_ms) = 0;
  virtual int RegisterDecodeCompleteCallback(DecodedImageCallback *callback) = 0;
  virtual int Release() = 0;
  virtual DecoderInfo GetDecoderInfo() const = 0;
};

class VideoDecoderFactory {
public:
  virtual ~VideoDecoderFactory() = default;
  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  virtual std::unique_ptr<VideoDecoder> Create(const SdpVideoFormat &format) = 0;
};

// An H.264 format as WebRTC writes one: "profile-level-id", "level-asymmetry-allowed" "1" and
// the packetization mode. Profiles other than these four have no format here.
inline SdpVideoFormat CreateH264Format(H264Profile profile, int level,
                                       const std::string &packetization_mode) {
  const char *prefix = "42e0";
  switch (profile) {
  case H264Profile::kProfileBaseline:
    prefix = "4200";
    break;
  case H264Profile::kProfileMain:
    prefix = "4d00";
    break;
  case H264Profile::kProfileHigh:
    prefix = "6400";
    break;
  default:
    break;
  }
  char id[7];
  std::snprintf(id, sizeof(id), "%s%02x", prefix, static_cast<unsigned>(level) & 0xFFu);
  return {"H264",
          {{"profile-level-id", id},
           {"level-asymmetry-allowed", "1"},
           {"packetization-mode", packetization_mode}}};
}

} // namespace webrtc
