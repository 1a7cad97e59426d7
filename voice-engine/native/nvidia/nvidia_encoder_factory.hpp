// The NVENC hardware backend's encoder factory: whether NVENC encoding is usable here (the
// probe, once per process, and GStreamer's nvcodec element for at least one codec), its H.264
// and H.265 formats, and encoders on the shared CUDA context. AV1 is never offered: its
// GStreamer element is not in the GStreamer this worker runs on.
//
// A factory holds at most one CUDA reference, taken by its first successful `Create` and
// returned by its destructor; the encoders it made must not outlive it.
#pragma once

#include <memory>
#include <vector>

#include "native/vaapi/video_encoder_api.hpp"

namespace livekit_ffi {
class CudaContext;
}

namespace webrtc {

class NvidiaVideoEncoderFactory : public VideoEncoderFactory {
public:
  NvidiaVideoEncoderFactory();
  ~NvidiaVideoEncoderFactory() override;
  NvidiaVideoEncoderFactory(const NvidiaVideoEncoderFactory &) = delete;
  NvidiaVideoEncoderFactory &operator=(const NvidiaVideoEncoderFactory &) = delete;

  static bool IsSupported();

  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  std::vector<SdpVideoFormat> GetImplementations() const override;
  // None for a codec it does not offer or whose element is not registered (no message), and
  // when CUDA fails (an error line; a later call tries again).
  std::unique_ptr<VideoEncoder> Create(const SdpVideoFormat &format) override;

private:
  std::vector<SdpVideoFormat> supported_formats_;
  livekit_ffi::CudaContext *cuda_context_ = nullptr;
};

} // namespace webrtc
