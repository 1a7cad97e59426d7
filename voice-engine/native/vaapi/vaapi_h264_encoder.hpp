// The hardware H.264 encoder as the worker's video path sees it: it checks the codec settings,
// picks the VA profile from the format's "profile-level-id", owns one encoding core, decides per
// frame whether a key frame is due and hands each access unit on with its H.264 information.
// A zero rate pauses sending; the next non-zero rate resumes it with a key frame.
//
// States: constructed (core uninitialized) -> `InitEncode` -> initialized, sending once a
// non-zero rate arrives (InitEncode supplies one) -> `Encode` / `SetRates` -> `Release` (back to
// uninitialized) -> destruction. All calls come from one stream's encoder queue.
#pragma once

#include <memory>
#include <vector>

#include "native/vaapi/h264_bitstream.hpp"
#include "native/vaapi/video_encoder_api.hpp"

namespace livekit_ffi {
class VaapiH264EncoderWrapper;
}

namespace webrtc {

class VAAPIH264EncoderWrapper : public VideoEncoder {
public:
  explicit VAAPIH264EncoderWrapper(const SdpVideoFormat &format);
  ~VAAPIH264EncoderWrapper() override;
  VAAPIH264EncoderWrapper(const VAAPIH264EncoderWrapper &) = delete;
  VAAPIH264EncoderWrapper &operator=(const VAAPIH264EncoderWrapper &) = delete;

  int InitEncode(const VideoCodec *codec, const VideoEncoderSettings &settings) override;
  int RegisterEncodeCompleteCallback(EncodedImageCallback *callback) override;
  int Release() override;
  int Encode(const VideoFrame &frame, const std::vector<VideoFrameType> *frame_types) override;
  void SetRates(const RateControlParameters &parameters) override;
  EncoderInfo GetEncoderInfo() const override;

  // Once per wrapper: one sample in "WebRTC.Video.H264EncoderImpl.Event".
  void ReportError();

  // The profile InitEncode chose, and the core (for tests of what it was given).
  livekit_ffi::VaProfile va_profile() const { return va_profile_; }
  const livekit_ffi::VaapiH264EncoderWrapper &core() const { return *core_; }

private:
  struct LayerConfig {
    int width = -1;
    int height = -1;
    bool sending = true;
    bool key_frame_request = false;
  };

  EncodedImageCallback *callback_ = nullptr;
  std::unique_ptr<livekit_ffi::VaapiH264EncoderWrapper> core_;
  LayerConfig configuration_;
  EncodedImage encoded_image_;
  H264PacketizationMode packetization_mode_;
  VideoCodec codec_;
  bool has_reported_error_ = false;
  SdpVideoFormat format_;
  H264ProfileLevelId profile_level_id_;
  livekit_ffi::VaProfile va_profile_ = livekit_ffi::VaProfile::H264ConstrainedBaseline;
};

} // namespace webrtc
