// The video encoder factory: software encoders, the NVENC and VA-API hardware backends and the
// pass-through for pre-encoded units side by side. A sender pins a backend by marking its format
// with "x-livekit-video-encoder-backend"; without a mark the order of preference decides, which
// LIVEKIT_PREFERRED_HW_ENCODER ("nvenc" or "vaapi", exactly) can change. The backend list is
// fixed at construction (one environment read, one probe per hardware backend); afterwards the
// factory is read-only.
//
// The software encoders are GStreamer's, offered when their element registers: `vp8enc` (VP8),
// `openh264enc` (H.264 Constrained Baseline) and `vp9enc` (VP9). AV1 is not offered: GStreamer
// 1.22 has no AV1 RTP payloader. webrtcbin sends one layer per sender, so an encoder is made per
// stream, not per simulcast layer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/encoder_backend.hpp"
#include "native/vaapi/video_encoder_api.hpp"

namespace livekit_ffi {

inline constexpr std::string_view kPreferredHwEncoderEnv = "LIVEKIT_PREFERRED_HW_ENCODER";

// Codec names are the same ignoring ASCII case, and "H265" is "HEVC".
bool IsSameCodecName(std::string_view a, std::string_view b);
// The format without the backend mark.
webrtc::SdpVideoFormat StripBackendParameter(webrtc::SdpVideoFormat format);

// GStreamer's software encoders, by registry probe.
class SoftwareVideoEncoderFactory : public webrtc::VideoEncoderFactory {
public:
  SoftwareVideoEncoderFactory();
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return formats_; }
  webrtc::CodecSupport
  QueryCodecSupport(const webrtc::SdpVideoFormat &format,
                    std::optional<std::string> scalability_mode) const override;
  std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::SdpVideoFormat &format) override;

private:
  std::vector<webrtc::SdpVideoFormat> formats_;
};

struct VideoEncoderBackendFactory {
  VideoEncoderBackend backend;
  std::unique_ptr<webrtc::VideoEncoderFactory> factory;
};

// For tests: the hardware factories' probes and constructors, replaced by fakes.
struct HardwareBackends {
  bool (*nvenc_supported)() = nullptr;
  bool (*vaapi_supported)() = nullptr;
  std::unique_ptr<webrtc::VideoEncoderFactory> (*make_nvenc)() = nullptr;
  std::unique_ptr<webrtc::VideoEncoderFactory> (*make_vaapi)() = nullptr;
};
HardwareBackends real_hardware_backends();

class VideoEncoderFactory : public webrtc::VideoEncoderFactory {
public:
  class InternalFactory : public webrtc::VideoEncoderFactory {
  public:
    explicit InternalFactory(const HardwareBackends &hardware);
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
    std::vector<webrtc::SdpVideoFormat> GetImplementations() const override;
    webrtc::CodecSupport
    QueryCodecSupport(const webrtc::SdpVideoFormat &format,
                      std::optional<std::string> scalability_mode) const override;
    std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::SdpVideoFormat &format) override;

    const std::vector<VideoEncoderBackendFactory> &backends() const { return backends_; }

  private:
    std::vector<const VideoEncoderBackendFactory *> candidates(VideoEncoderBackend mark) const;
    bool candidate_lists(const VideoEncoderBackendFactory &backend,
                         const webrtc::SdpVideoFormat &format) const;

    std::vector<VideoEncoderBackendFactory> backends_;
    mutable SoftwareVideoEncoderFactory software_;
  };

  VideoEncoderFactory();
  explicit VideoEncoderFactory(const HardwareBackends &hardware);

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  std::vector<webrtc::SdpVideoFormat> GetImplementations() const override;
  webrtc::CodecSupport
  QueryCodecSupport(const webrtc::SdpVideoFormat &format,
                    std::optional<std::string> scalability_mode) const override;
  std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::SdpVideoFormat &format) override;

  const InternalFactory &internal() const { return *internal_; }

private:
  std::unique_ptr<InternalFactory> internal_;
};

// Forwards everything to the encoder it owns, except that an encoded-frame buffer is never
// encoded: it is dropped with success, and the first such drop in the process is logged.
class EncodedFrameGuardEncoder : public webrtc::VideoEncoder {
public:
  explicit EncodedFrameGuardEncoder(std::unique_ptr<webrtc::VideoEncoder> encoder)
      : encoder_(std::move(encoder)) {}
  int InitEncode(const webrtc::VideoCodec *codec,
                 const webrtc::VideoEncoderSettings &settings) override {
    return encoder_->InitEncode(codec, settings);
  }
  int RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback *callback) override {
    return encoder_->RegisterEncodeCompleteCallback(callback);
  }
  int Release() override { return encoder_->Release(); }
  int Encode(const webrtc::VideoFrame &frame,
             const std::vector<webrtc::VideoFrameType> *frame_types) override;
  void SetRates(const webrtc::RateControlParameters &parameters) override {
    encoder_->SetRates(parameters);
  }
  webrtc::EncoderInfo GetEncoderInfo() const override { return encoder_->GetEncoderInfo(); }

private:
  std::unique_ptr<webrtc::VideoEncoder> encoder_;
};

} // namespace livekit_ffi
