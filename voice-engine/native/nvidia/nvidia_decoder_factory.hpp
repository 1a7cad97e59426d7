// The NVDEC hardware backend's decoder factory: whether NVDEC decoding is usable here (not
// switched off by LK_DISABLE_NVDEC, CUDA usable, "libnvcuvid.so.1" present, GStreamer's nvcodec
// decoder element for at least one codec), the formats the GPU's compute capability decodes,
// and decoders on the shared CUDA context. A factory holds one CUDA reference from its
// construction (or its first `Create`) to its destruction.
#pragma once

#include <memory>
#include <vector>

#include "native/nvidia/cuda_library.hpp"
#include "native/vaapi/video_decoder_api.hpp"

namespace livekit_ffi {
class CudaContext;
}

namespace webrtc {

inline constexpr const char *kDisableNvdecEnvVar = "LK_DISABLE_NVDEC";
inline constexpr const char *kSdpKeyNameCodecImpl = "implementation_name";
inline constexpr const char *kCodecName = "NvCodec";

// The formats the device of the context decodes, each marked "implementation_name" "NvCodec".
std::vector<SdpVideoFormat> SupportedNvDecoderCodecs(livekit_ffi::cuda::CUcontext context);

// The disabled-by-environment line, once per process.
void LogNvdecDisabledByEnv();
// For tests: the next call logs again.
void forget_nvdec_disabled_logged_for_testing();

class NvidiaVideoDecoderFactory : public VideoDecoderFactory {
public:
  NvidiaVideoDecoderFactory();
  ~NvidiaVideoDecoderFactory() override;
  NvidiaVideoDecoderFactory(const NvidiaVideoDecoderFactory &) = delete;
  NvidiaVideoDecoderFactory &operator=(const NvidiaVideoDecoderFactory &) = delete;

  // Writes "Nvidia Decoder is supported." to standard output when true.
  static bool IsSupported();

  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<VideoDecoder> Create(const SdpVideoFormat &format) override;

private:
  std::vector<SdpVideoFormat> supported_formats_;
  livekit_ffi::CudaContext *cuda_context_ = nullptr;
};

} // namespace webrtc
