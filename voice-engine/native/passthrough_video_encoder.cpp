/*
 * Carries already encoded video units through the encoder interface. The factory maps a format
 * name to a codec and creates an encoder bound to it. Encode needs a registered callback; it
 * checks a unit, hands waiting rates to its producer, judges from source and sequence number
 * whether the far decoder can follow, mends AV1 bytes and delivers through the callback. Between
 * calls the encoder keeps its sync flag, the previous source and sequence, and the last AV1
 * sequence header. Rates set between units wait under a mutex, because the buffer is the way back
 * to the producer.
 */
#include "native/passthrough_video_encoder.hpp"

#include <algorithm>

#include "native/av1_bitstream.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace livekit {

// The result borrows from the shared pointer and takes no reference, so it is valid just as long
// as the caller holds the buffer. The type check answers for pixel buffers without a cast; the
// dynamic cast then turns away native buffers of another class.
const EncodedVideoFrameBuffer *
EncodedVideoFrameBuffer::FromNative(const std::shared_ptr<const webrtc::VideoFrameBuffer> &buffer) {
  if (buffer == nullptr || buffer->type() != webrtc::VideoFrameBufferType::kNative) {
    return nullptr;
  }
  return dynamic_cast<const EncodedVideoFrameBuffer *>(buffer.get());
}

// The flag is held by raw pointer and belongs to the producer, so it must outlive the buffer.
// Several requests before the producer looks merge into one.
void EncodedVideoFrameBuffer::request_keyframe() const {
  if (keyframe_request_ != nullptr) {
    keyframe_request_->store(true);
  }
}

// A newer request overwrites an unread one: after 500000 and then 800000 bps the producer finds
// 800000. The three fields change under one lock, so a reader that holds it cannot pair a new bit
// rate with an old frame rate.
void EncodedVideoFrameBuffer::set_rate_control_request(uint64_t bitrate_bps,
                                                       double framerate_fps) const {
  if (rate_request_ == nullptr) {
    return;
  }
  std::lock_guard lock(rate_request_->mutex);
  rate_request_->pending = true;
  rate_request_->bitrate_bps = bitrate_bps;
  rate_request_->framerate_fps = framerate_fps;
}

} // namespace livekit

namespace livekit_ffi {

namespace {

using vaapi::log;
using webrtc::VideoCodecType;

constexpr int ok = webrtc::WEBRTC_VIDEO_CODEC_OK;

// The buffer's codec is a plain integer, so a value outside the enum is possible. It gives none,
// which is unequal to the encoder's codec in Encode, and the unit is refused.
std::optional<VideoCodecType> codec_of_buffer(uint32_t codec) {
  switch (codec) {
  case livekit::EncodedVideoFrameBuffer::kH264:
    return VideoCodecType::kVideoCodecH264;
  case livekit::EncodedVideoFrameBuffer::kH265:
    return VideoCodecType::kVideoCodecH265;
  case livekit::EncodedVideoFrameBuffer::kVP8:
    return VideoCodecType::kVideoCodecVP8;
  case livekit::EncodedVideoFrameBuffer::kVP9:
    return VideoCodecType::kVideoCodecVP9;
  case livekit::EncodedVideoFrameBuffer::kAV1:
    return VideoCodecType::kVideoCodecAV1;
  default:
    return std::nullopt;
  }
}

} // namespace

std::optional<VideoCodecType> CodecTypeFromFormat(const webrtc::SdpVideoFormat &format) {
  if (format.name == "VP8") {
    return VideoCodecType::kVideoCodecVP8;
  }
  if (format.name == "VP9") {
    return VideoCodecType::kVideoCodecVP9;
  }
  if (format.name == "AV1") {
    return VideoCodecType::kVideoCodecAV1;
  }
  if (format.name == "H264") {
    return VideoCodecType::kVideoCodecH264;
  }
  if (format.name == "H265" || format.name == "HEVC") {
    return VideoCodecType::kVideoCodecH265;
  }
  return std::nullopt;
}

// This list is what callers see as the supported formats and also what offers() derives the
// accepted codecs from. Taking an entry out therefore makes Create refuse that codec; H265 stays
// accepted until both of its names are gone.
PassthroughVideoEncoderFactory::PassthroughVideoEncoderFactory()
    : formats_{{"VP8", {}},
               {"VP9", {{"profile-id", "0"}}},
               {"AV1", {{"profile", "0"}, {"scalability-mode", "L1T1"}}},
               {"H264",
                {{"profile-level-id", "42e01f"},
                 {"level-asymmetry-allowed", "1"},
                 {"packetization-mode", "1"}}},
               {"H265", {}},
               {"HEVC", {}}} {}

// Compares codec types, not names or parameters: H264 with another profile-level-id still counts
// as offered.
bool PassthroughVideoEncoderFactory::offers(VideoCodecType type) const {
  return std::ranges::any_of(formats_, [type](const webrtc::SdpVideoFormat &format) {
    return CodecTypeFromFormat(format) == type;
  });
}

webrtc::CodecSupport PassthroughVideoEncoderFactory::QueryCodecSupport(
    const webrtc::SdpVideoFormat &format, std::optional<std::string> scalability_mode) const {
  const std::optional<VideoCodecType> type = CodecTypeFromFormat(format);
  if (!type || !offers(*type)) {
    return {false, false};
  }
  if (format.name == "AV1" && scalability_mode && *scalability_mode != "L1T1") {
    return {false, false};
  }
  return {true, true};
}

std::unique_ptr<webrtc::VideoEncoder>
PassthroughVideoEncoderFactory::Create(const webrtc::SdpVideoFormat &format) {
  const std::optional<VideoCodecType> type = CodecTypeFromFormat(format);
  if (!type || !offers(*type)) {
    return nullptr;
  }
  return std::make_unique<PassthroughVideoEncoder>(format, *type);
}

PassthroughVideoEncoder::PassthroughVideoEncoder(webrtc::SdpVideoFormat format,
                                                 VideoCodecType codec)
    : format_(std::move(format)), codec_(codec) {}

// A cached AV1 sequence header describes the stream before this call and could carry another
// picture size, so it is dropped. A codec mismatch returns first and leaves the old settings and
// the cache untouched.
int PassthroughVideoEncoder::InitEncode(const webrtc::VideoCodec *codec,
                                        const webrtc::VideoEncoderSettings &) {
  if (codec == nullptr || codec->codecType != codec_) {
    return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  settings_ = *codec;
  sequence_header_.clear();
  return ok;
}

int PassthroughVideoEncoder::RegisterEncodeCompleteCallback(
    webrtc::EncodedImageCallback *callback) {
  callback_ = callback;
  return ok;
}

// Encode answers WEBRTC_VIDEO_CODEC_UNINITIALIZED from here until a callback is registered again.
int PassthroughVideoEncoder::Release() {
  callback_ = nullptr;
  return ok;
}

// Records the values and marks them for the next Encode. Two calls between units leave the later
// values.
void PassthroughVideoEncoder::SetRates(const webrtc::RateControlParameters &parameters) {
  std::lock_guard lock(rate_mutex_);
  has_rates_ = true;
  bitrate_bps_ = parameters.bitrate.get_sum_bps();
  framerate_fps_ = parameters.framerate_fps;
  rates_pending_ = true;
}

webrtc::EncoderInfo PassthroughVideoEncoder::GetEncoderInfo() const {
  webrtc::EncoderInfo info;
  info.implementation_name = "LiveKit pre-encoded passthrough";
  info.supports_native_handle = true;
  info.scaling_settings_enabled = false;
  info.is_hardware_accelerated = false;
  info.supports_simulcast = false;
  info.preferred_pixel_formats = {}; // native only
  return info;
}

// The order matters: rates and key-frame requests go out before the decision to drop, so a unit
// that is held back still carries them to its producer. Sync is settled before the payload is
// looked at.
int PassthroughVideoEncoder::Encode(const webrtc::VideoFrame &frame,
                                    const std::vector<webrtc::VideoFrameType> *frame_types) {
  if (callback_ == nullptr) {
    log(LoggingSeverity::Error, "PassthroughVideoEncoder callback is not registered");
    return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  const livekit::EncodedVideoFrameBuffer *unit =
      livekit::EncodedVideoFrameBuffer::FromNative(frame.buffer);
  if (unit == nullptr) {
    log(LoggingSeverity::Error, "PassthroughVideoEncoder received a non-encoded frame buffer");
    return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (codec_of_buffer(unit->codec()) != codec_) {
    log(LoggingSeverity::Error, "PassthroughVideoEncoder frame codec does not match sender codec");
    return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  {
    // The pending flag is cleared under the lock, so a SetRates that comes right after sets it
    // again for the next unit. The lock is let go before the request's own mutex is taken; the two
    // are never held together and need no order.
    std::unique_lock lock(rate_mutex_);
    if (rates_pending_) {
      rates_pending_ = false;
      const uint64_t bitrate = bitrate_bps_;
      const double framerate = framerate_fps_;
      lock.unlock();
      unit->set_rate_control_request(bitrate, framerate);
    }
  }
  const bool key = !unit->is_delta();
  const bool key_asked =
      frame_types != nullptr && std::ranges::any_of(*frame_types, [](webrtc::VideoFrameType type) {
        return type == webrtc::VideoFrameType::kVideoFrameKey;
      });
  // A delta unit cannot be turned into a key frame here. The producer is asked for one, and this
  // unit still goes on if the encoder is in sync.
  if (key_asked && !key) {
    unit->request_keyframe();
  }
  // After unit 7 of a source, unit 8 of the same source is contiguous; 9, a second 7, or 8 of
  // another source is not, and neither is the first unit. This must be computed before the three
  // fields are overwritten.
  const bool contiguous = has_previous_ && unit->source() == previous_source_ &&
                          unit->sequence() == previous_sequence_ + 1;
  has_previous_ = true;
  previous_source_ = unit->source();
  previous_sequence_ = unit->sequence();
  if (key) {
    in_sync_ = true;
  } else if (!contiguous) {
    // Logged on the change from in sync to out of sync, so a long wait for a key frame gives one
    // line and not one per unit.
    if (in_sync_) {
      log(LoggingSeverity::Info, "PassthroughVideoEncoder: frame gap before encoder; holding "
                                 "delta frames until the next keyframe");
    }
    in_sync_ = false;
  }
  // A dropped unit is no error: the callback is told of the drop and the caller gets ok.
  if (!in_sync_) {
    unit->request_keyframe();
    callback_->OnFrameDropped(frame.rtp_timestamp, 0, true);
    return ok;
  }
  if (unit->payload() == nullptr || unit->payload()->empty()) {
    log(LoggingSeverity::Error, "PassthroughVideoEncoder received an empty frame");
    in_sync_ = false;
    return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  std::shared_ptr<const std::vector<uint8_t>> payload = unit->payload();
  if (codec_ == VideoCodecType::kVideoCodecAV1) {
    // The payload is shared and const, so the AV1 repair works on a copy. Other codecs pass their
    // bytes on uncopied.
    std::vector<uint8_t> bytes = *payload;
    livekit::av1::NormalizeForRtp(bytes);
    // A unit with its own sequence header refreshes the cache. A key frame without one gets the
    // cached header, since a decoder that starts at this frame needs it.
    if (livekit::av1::HasSequenceHeaderObu(bytes.data(), bytes.size())) {
      livekit::av1::ExtractSequenceHeaderObu(bytes.data(), bytes.size(), &sequence_header_);
    } else if (key && !sequence_header_.empty()) {
      livekit::av1::EnsureSequenceHeaderOnKeyframe(bytes, sequence_header_);
    }
    if (bytes.empty() || !livekit::av1::IsWebRtcParseable(bytes.data(), bytes.size())) {
      log(LoggingSeverity::Error,
          "PassthroughVideoEncoder received an AV1 frame that WebRTC cannot packetize");
      in_sync_ = false;
      return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    payload = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  }
  webrtc::EncodedImage image;
  image.encoded_width = unit->width();
  image.encoded_height = unit->height();
  image.rtp_timestamp = frame.rtp_timestamp;
  image.frame_type =
      key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
  image.qp = -1;
  image.color_space = frame.color_space;
  image.data = std::move(payload);
  webrtc::CodecSpecificInfo info;
  info.codecType = codec_;
  if (codec_ == VideoCodecType::kVideoCodecH264) {
    info.H264.packetization_mode = webrtc::H264PacketizationMode::NonInterleaved;
    info.H264.temporal_idx = 0;
    info.H264.base_layer_sync = false;
    info.H264.idr_frame = false;
  }
  // If delivery fails, the far decoder misses this unit, and later delta units would build on it.
  // Sync is given up until the next key frame.
  const webrtc::EncodedImageCallback::Result result = callback_->OnEncodedImage(image, &info);
  if (result.error != webrtc::EncodedImageCallback::Result::OK) {
    log(LoggingSeverity::Error, "PassthroughVideoEncoder callback failed " +
                                    std::to_string(static_cast<int>(result.error)));
    in_sync_ = false;
    return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
  }
  return ok;
}

} // namespace livekit_ffi
