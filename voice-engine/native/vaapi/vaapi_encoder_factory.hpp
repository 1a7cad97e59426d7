// The VA-API hardware backend's encoder factory: whether hardware H.264 encoding is usable on
// this machine (both libva libraries load, a render node's driver encodes Constrained Baseline,
// and GStreamer registers a VA-API H.264 encoder element), its one H.264 format, and encoders
// for a matching negotiated format. It holds no VA-API state; encoders open the hardware in
// `InitEncode`.
#pragma once

#include <memory>
#include <vector>

#include "native/vaapi/video_encoder_api.hpp"

namespace webrtc {

class VAAPIVideoEncoderFactory : public VideoEncoderFactory {
public:
  VAAPIVideoEncoderFactory();

  // Probes again on every call; each missing piece is logged (once per process) and gives false.
  static bool IsSupported();

  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  std::vector<SdpVideoFormat> GetImplementations() const override;
  // An encoder for an H.264 format of the same profile and packetization; none for any other.
  std::unique_ptr<VideoEncoder> Create(const SdpVideoFormat &format) override;

private:
  std::vector<SdpVideoFormat> supported_formats_;
};

} // namespace webrtc
