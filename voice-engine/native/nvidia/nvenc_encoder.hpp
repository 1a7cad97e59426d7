// The NVENC video encoders: H.264 and H.265 on the shared CUDA context. NVIDIA's Video Codec SDK
// classes are not in the distribution, so the hardware encoder is driven through GStreamer's
// nvcodec elements (`nvh264enc`, `nvh265enc`), configured for low latency: no B-frames, no
// periodic key frames (only on request), constant bit rate with a buffer of five frames.
//
// States: created (no element) -> `InitEncode` -> element running, not sending -> a rate with a
// bit rate: sending, key frame owed -> `Encode` ... -> a zero rate stops sending, the next
// non-zero one owes a key frame again -> `Release` (no element: `Encode` gives -7) ->
// `InitEncode` again or destruction. One thread at a time (the stream's encoder queue).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/nvidia/cuda_library.hpp"
#include "native/vaapi/video_encoder_api.hpp"

namespace livekit_ffi {

enum class NvencCodec { H264, H265 };

// The nvcodec element GStreamer registers for the codec; none without one.
std::optional<std::string> registered_nvenc_element(NvencCodec codec);
// For tests: the element built instead (an `identity` stands in where no GPU is), or `{}` for
// the registered one.
void set_nvenc_element_for_testing(NvencCodec codec, std::optional<std::string> element);

} // namespace livekit_ffi

namespace webrtc {

// The H.264 level as NVENC numbers it: the same values, level 1b as 9, anything else 0 (auto).
int H264LevelToNvEncLevel(int level);

class NvencVideoEncoder : public VideoEncoder {
public:
  ~NvencVideoEncoder() override;
  NvencVideoEncoder(const NvencVideoEncoder &) = delete;
  NvencVideoEncoder &operator=(const NvencVideoEncoder &) = delete;

  int InitEncode(const VideoCodec *codec, const VideoEncoderSettings &settings) override;
  int RegisterEncodeCompleteCallback(EncodedImageCallback *callback) override;
  int Release() override;
  int Encode(const VideoFrame &frame, const std::vector<VideoFrameType> *frame_types) override;
  void SetRates(const RateControlParameters &parameters) override;
  EncoderInfo GetEncoderInfo() const override;

  // For tests: what the element was last given.
  bool sending() const { return sending_; }
  uint32_t target_bitrate() const { return target_bitrate_; }
  uint32_t frame_rate() const { return frame_rate_; }
  uint32_t vbv_buffer_bits() const;
  const std::string &element() const { return element_; }
  int key_frames_forced() const { return key_frames_forced_; }

  struct Pipeline;

protected:
  NvencVideoEncoder(livekit_ffi::NvencCodec codec, livekit_ffi::cuda::CUcontext context,
                    const SdpVideoFormat &format);

private:
  void ReportError();
  bool StartElement();
  void ProcessEncodedFrame(std::vector<uint8_t> packet, const VideoFrame &input, bool forced);

  livekit_ffi::NvencCodec codec_;
  livekit_ffi::cuda::CUcontext context_;
  SdpVideoFormat format_;
  EncodedImageCallback *callback_ = nullptr;
  std::unique_ptr<Pipeline> pipeline_;
  std::string element_;
  VideoCodec codec_settings_;
  EncodedImage encoded_image_;
  bool sending_ = false;
  bool key_frame_request_ = false;
  uint32_t target_bitrate_ = 0;
  uint32_t frame_rate_ = 0;
  int key_frames_forced_ = 0;
  bool has_reported_error_ = false;

protected:
  int nvenc_level_ = 0; // H.264 only
};

class NvidiaH264EncoderImpl final : public NvencVideoEncoder {
public:
  NvidiaH264EncoderImpl(livekit_ffi::cuda::CUcontext context, const SdpVideoFormat &format);
  int nvenc_level() const { return nvenc_level_; }
};

class NvidiaH265EncoderImpl final : public NvencVideoEncoder {
public:
  NvidiaH265EncoderImpl(livekit_ffi::cuda::CUcontext context, const SdpVideoFormat &format);
};

} // namespace webrtc
