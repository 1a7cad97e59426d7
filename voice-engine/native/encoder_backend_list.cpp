/*
 * Starts from the three backends that need no probe and appends what the two hardware probes
 * report. Nothing is cached here, so each call probes again.
 */
#include "native/encoder_backend.hpp"
#include "native/nvidia/nvidia_encoder_factory.hpp"
#include "native/vaapi/vaapi_encoder_factory.hpp"

namespace livekit_ffi {

std::vector<VideoEncoderBackend> available_video_encoder_backends() {
  std::vector<VideoEncoderBackend> out = {VideoEncoderBackend::Auto, VideoEncoderBackend::Software,
                                          VideoEncoderBackend::Preencoded};
  const bool nvenc = webrtc::NvidiaVideoEncoderFactory::IsSupported();
  const bool vaapi = webrtc::VAAPIVideoEncoderFactory::IsSupported();
  if (nvenc) {
    out.push_back(VideoEncoderBackend::Nvenc);
  }
  if (vaapi) {
    out.push_back(VideoEncoderBackend::Vaapi);
  }
  // One Hardware entry stands for either probe, even when both pass.
  if (nvenc || vaapi) {
    out.push_back(VideoEncoderBackend::Hardware);
  }
  return out;
}

} // namespace livekit_ffi
