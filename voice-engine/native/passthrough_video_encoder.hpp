// Video that arrives already encoded. A producer wraps each access unit in an
// `EncodedVideoFrameBuffer` (a native buffer, not pixels); a sender whose format is marked
// "preencoded" gets a `PassthroughVideoEncoder`, which checks the unit, repairs AV1 framing,
// and hands it on as its output, the way an encoder would. Going the other way it turns key-frame
// requests and rate decisions into requests on the buffer for the producer.
//
// Sync states: out of sync at creation (the first unit must be a key frame); a key frame puts the
// encoder in sync; a gap in a source's sequence numbers, a change of source, an empty payload, an
// unpacketisable AV1 unit or a failed delivery puts it out of sync again, and while out of sync
// every delta unit is dropped with a key-frame request. The sync state survives `InitEncode`; the
// cached AV1 sequence header does not.
//
// In the GStreamer sender the output goes to an appsrc with encoded caps in front of the
// payloader, which writes its own codec descriptors; the codec-specific information here is the
// packetization facts that payloader needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/vaapi/video_encoder_api.hpp"

namespace livekit {

// The producer's record of what the sender wants: written under its mutex.
struct RateControlRequest {
  std::mutex mutex;
  bool pending = false;
  uint64_t bitrate_bps = 0;
  double framerate_fps = 0.0;
};

class EncodedVideoFrameBuffer : public webrtc::VideoFrameBuffer {
public:
  enum Codec : uint32_t { kH264 = 0, kH265 = 1, kVP8 = 2, kVP9 = 3, kAV1 = 4 };

  EncodedVideoFrameBuffer(uint32_t codec, uint32_t delta,
                          std::shared_ptr<const std::vector<uint8_t>> payload, int width,
                          int height, std::atomic<bool> *keyframe_request = nullptr,
                          RateControlRequest *rate_request = nullptr)
      : codec_(codec), delta_(delta), payload_(std::move(payload)), width_(width), height_(height),
        keyframe_request_(keyframe_request), rate_request_(rate_request) {}

  webrtc::VideoFrameBufferType type() const override {
    return webrtc::VideoFrameBufferType::kNative;
  }
  int width() const override { return width_; }
  int height() const override { return height_; }
  std::shared_ptr<const webrtc::I420Buffer> ToI420() const override { return nullptr; }

  // The buffer as an encoded one; null for pixels and for any other native buffer.
  static const EncodedVideoFrameBuffer *
  FromNative(const std::shared_ptr<const webrtc::VideoFrameBuffer> &buffer);

  uint32_t codec() const { return codec_; }
  bool is_delta() const { return delta_ != 0; }
  const std::shared_ptr<const std::vector<uint8_t>> &payload() const { return payload_; }
  void request_keyframe() const;
  void set_rate_control_request(uint64_t bitrate_bps, double framerate_fps) const;

  // Stamped by the source the unit came through: its identity and a per-source counter.
  void stamp(const void *source, uint64_t sequence) {
    source_ = source;
    sequence_ = sequence;
  }
  const void *source() const { return source_; }
  uint64_t sequence() const { return sequence_; }

private:
  uint32_t codec_;
  uint32_t delta_;
  std::shared_ptr<const std::vector<uint8_t>> payload_;
  int width_;
  int height_;
  std::atomic<bool> *keyframe_request_;
  RateControlRequest *rate_request_;
  const void *source_ = nullptr;
  uint64_t sequence_ = 0;
};

} // namespace livekit

namespace livekit_ffi {

// "VP8", "VP9", "AV1", "H264", "H265" and "HEVC", case-sensitive; none for any other name.
std::optional<webrtc::VideoCodecType> CodecTypeFromFormat(const webrtc::SdpVideoFormat &format);

class PassthroughVideoEncoderFactory : public webrtc::VideoEncoderFactory {
public:
  PassthroughVideoEncoderFactory();
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return formats_; }
  std::vector<webrtc::SdpVideoFormat> GetImplementations() const override { return formats_; }
  webrtc::CodecSupport
  QueryCodecSupport(const webrtc::SdpVideoFormat &format,
                    std::optional<std::string> scalability_mode) const override;
  std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::SdpVideoFormat &format) override;

private:
  bool offers(webrtc::VideoCodecType type) const;
  std::vector<webrtc::SdpVideoFormat> formats_;
};

class PassthroughVideoEncoder : public webrtc::VideoEncoder {
public:
  PassthroughVideoEncoder(webrtc::SdpVideoFormat format, webrtc::VideoCodecType codec);

  int InitEncode(const webrtc::VideoCodec *codec,
                 const webrtc::VideoEncoderSettings &settings) override;
  int RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback *callback) override;
  int Release() override;
  int Encode(const webrtc::VideoFrame &frame,
             const std::vector<webrtc::VideoFrameType> *frame_types) override;
  void SetRates(const webrtc::RateControlParameters &parameters) override;
  webrtc::EncoderInfo GetEncoderInfo() const override;

  bool in_sync() const { return in_sync_; }

private:
  webrtc::SdpVideoFormat format_;
  webrtc::VideoCodecType codec_;
  std::optional<webrtc::VideoCodec> settings_;
  webrtc::EncodedImageCallback *callback_ = nullptr;
  std::vector<uint8_t> sequence_header_;
  std::mutex rate_mutex_;
  bool has_rates_ = false;
  uint64_t bitrate_bps_ = 0;
  double framerate_fps_ = 0.0;
  bool rates_pending_ = false;
  bool in_sync_ = false;
  bool has_previous_ = false;
  const void *previous_source_ = nullptr;
  uint64_t previous_sequence_ = 0;
};

} // namespace livekit_ffi
