// The NVDEC video decoders: H.264 and H.265 on the shared CUDA context, handing out I420
// frames. NVIDIA's Video Codec SDK classes are not in the distribution, so the hardware decoder
// is driven through GStreamer's nvcodec elements (`nvh264dec`, `nvh265dec`); resolution changes
// are the element's own renegotiation.
//
// States: created -> `Configure` true (element running, context current on that thread) ->
// `Decode` ... on that thread -> `Release` -> `Configure` again or destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "native/nvidia/cuda_library.hpp"
#include "native/vaapi/video_decoder_api.hpp"

namespace livekit_ffi {

enum class NvdecCodec { H264, H265 };

// The nvcodec decoder element GStreamer registers for the codec; none without one.
std::optional<std::string> registered_nvdec_element(NvdecCodec codec);
// For tests: the element built instead (a software decoder stands in where no GPU is), or `{}`
// for the registered one.
void set_nvdec_element_for_testing(NvdecCodec codec, std::optional<std::string> element);

} // namespace livekit_ffi

namespace webrtc {

class NvdecVideoDecoder : public VideoDecoder {
public:
  ~NvdecVideoDecoder() override;
  NvdecVideoDecoder(const NvdecVideoDecoder &) = delete;
  NvdecVideoDecoder &operator=(const NvdecVideoDecoder &) = delete;

  bool Configure(const VideoDecoderSettings &settings) override;
  int Decode(const EncodedImage &image, bool missing_frames, int64_t render_time_ms) override;
  int RegisterDecodeCompleteCallback(DecodedImageCallback *callback) override;
  int Release() override;
  DecoderInfo GetDecoderInfo() const override;

  struct Pipeline;

protected:
  NvdecVideoDecoder(livekit_ffi::NvdecCodec codec, livekit_ffi::cuda::CUcontext context);

private:
  livekit_ffi::NvdecCodec codec_;
  livekit_ffi::cuda::CUcontext context_;
  std::unique_ptr<Pipeline> pipeline_;
  VideoDecoderSettings settings_;
  DecodedImageCallback *callback_ = nullptr;
  bool decoded_before_ = false;
};

class NvidiaH264DecoderImpl final : public NvdecVideoDecoder {
public:
  explicit NvidiaH264DecoderImpl(livekit_ffi::cuda::CUcontext context);
};

class NvidiaH265DecoderImpl final : public NvdecVideoDecoder {
public:
  explicit NvidiaH265DecoderImpl(livekit_ffi::cuda::CUcontext context);
};

} // namespace webrtc
