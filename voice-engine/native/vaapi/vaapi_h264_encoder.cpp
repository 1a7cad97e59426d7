/*
 * Adapts the WebRTC encoder interface to the VA-API core. InitEncode() validates the codec, starts
 * the core and passes the start rate to SetRates(), which switches sending on and requests the
 * first key frame. Encode() then turns each frame into I420, settles whether it is a key frame,
 * runs the core and hands the result to the registered callback before it returns. The sending and
 * key_frame_request flags in configuration_ link SetRates() to Encode(), so frames produce output
 * only after a non-zero rate has been set.
 */
#include "native/vaapi/vaapi_h264_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "native/vaapi/h264_slice_qp.hpp"
#include "native/vaapi/vaapi_h264_encoder_core.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace webrtc {

namespace {

using livekit_ffi::LoggingSeverity;
using livekit_ffi::VaProfile;
using livekit_ffi::vaapi::log;

constexpr int key_frame_interval_seconds = 5;
constexpr int rc_cbr = 0x2;

} // namespace

// A profile-level-id that does not parse is treated like a missing one and leaves the default in
// place. An unsupported profile is not rejected here but in InitEncode().
VAAPIH264EncoderWrapper::VAAPIH264EncoderWrapper(const SdpVideoFormat &format)
    : core_(std::make_unique<livekit_ffi::VaapiH264EncoderWrapper>()),
      packetization_mode_(ParseH264PacketizationMode(format)), format_(format) {
  // A format without a profile keeps Constrained Baseline, the factory's own.
  const auto found = format.parameters.find("profile-level-id");
  if (found != format.parameters.end()) {
    if (const auto parsed = ParseH264ProfileLevelId(found->second)) {
      profile_level_id_ = *parsed;
    }
  }
}

VAAPIH264EncoderWrapper::~VAAPIH264EncoderWrapper() {
  if (core_->IsInitialized()) {
    core_->Destroy();
  }
}

// Counts at most one error event per encoder object: neither Release() nor a new InitEncode()
// clears the flag.
void VAAPIH264EncoderWrapper::ReportError() {
  if (has_reported_error_) {
    return;
  }
  metrics::HistogramEnumeration("WebRTC.Video.H264EncoderImpl.Event", 1, 16);
  has_reported_error_ = true;
}

int VAAPIH264EncoderWrapper::InitEncode(const VideoCodec *codec, const VideoEncoderSettings &) {
  if (codec == nullptr || codec->codecType != VideoCodecType::kVideoCodecH264 ||
      codec->maxFramerate == 0 || codec->width == 0 || codec->height == 0) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Comes after the parameter check, so a rejected codec leaves a running encoder untouched, while
  // a valid one replaces it.
  Release();
  codec_ = *codec;
  // With no simulcast streams given, stream 0 takes the full picture size.
  if (codec_.numberOfSimulcastStreams == 0) {
    codec_.simulcastStream[0].width = codec_.width;
    codec_.simulcastStream[0].height = codec_.height;
  }
  // Sending must be off before SetRates() runs below, because only the change from off to on
  // requests a key frame. Without this, a reinitialized encoder would not ask for one.
  configuration_.sending = false;
  configuration_.width = codec_.width;
  configuration_.height = codec_.height;

  // Several profiles share a VA profile: Baseline is encoded as Constrained Baseline, and
  // Constrained High as High.
  switch (profile_level_id_.profile) {
  case H264Profile::kProfileConstrainedBaseline:
  case H264Profile::kProfileBaseline:
    va_profile_ = VaProfile::H264ConstrainedBaseline;
    break;
  case H264Profile::kProfileMain:
    va_profile_ = VaProfile::H264Main;
    break;
  case H264Profile::kProfileConstrainedHigh:
  case H264Profile::kProfileHigh:
    va_profile_ = VaProfile::H264High;
    break;
  default:
    log(LoggingSeverity::Error,
        "Unsupported H264 profile: " + std::to_string(static_cast<int>(profile_level_id_.profile)));
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }

  // The period is counted in pictures: 30 fps gives 5 × 30 = 150. It is fixed here, and later
  // frame rate changes in SetRates() do not recompute it.
  const int period = key_frame_interval_seconds * static_cast<int>(codec_.maxFramerate);
  // The product is formed in 64 bits and then capped: a startBitrate of 3,000,000 would give
  // 3,000,000,000, which becomes 2,147,483,647.
  const auto start_bps = static_cast<int>(
      std::min<int64_t>(int64_t{codec_.startBitrate} * 1000, std::numeric_limits<int>::max()));
  if (!core_->Initialize(codec_.width, codec_.height, start_bps, period, period, 1,
                         static_cast<int>(codec_.maxFramerate), va_profile_, rc_cbr)) {
    log(LoggingSeverity::Error, "Failed to initialize VAAPI H264 encoder");
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }

  // One stream, one layer: the whole start rate goes to it.
  RateControlParameters start;
  start.bitrate.SetBitrate(0, 0, codec_.startBitrate * 1000);
  start.framerate_fps = codec_.maxFramerate;
  // Has to follow a successful Initialize(), since SetRates() ignores rates while the core is
  // uninitialized.
  SetRates(start);
  return WEBRTC_VIDEO_CODEC_OK;
}

int VAAPIH264EncoderWrapper::RegisterEncodeCompleteCallback(EncodedImageCallback *callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// The callback stays registered, so an encoder that is initialized again can go on using it.
// Repeated calls do nothing more.
int VAAPIH264EncoderWrapper::Release() {
  if (core_->IsInitialized()) {
    core_->Destroy();
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int VAAPIH264EncoderWrapper::Encode(const VideoFrame &frame,
                                    const std::vector<VideoFrameType> *frame_types) {
  if (!core_->IsInitialized()) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (callback_ == nullptr) {
    log(LoggingSeverity::Warning,
        "InitEncode() has been called, but a callback function has not been set with "
        "RegisterEncodeCompleteCallback()");
    ReportError();
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  // This pointer keeps the converted planes alive while the core reads them through raw pointers.
  const std::shared_ptr<const I420Buffer> i420 =
      frame.buffer != nullptr ? frame.buffer->ToI420() : nullptr;
  if (i420 == nullptr) {
    const VideoFrameBufferType type =
        frame.buffer != nullptr ? frame.buffer->type() : VideoFrameBufferType::kNative;
    log(LoggingSeverity::Error, std::string("Failed to convert ") +
                                    VideoFrameBufferTypeToString(type) +
                                    " image to I420. Can't encode frame.");
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  // An empty list is read as no list.
  const bool has_types = frame_types != nullptr && !frame_types->empty();
  // A key frame comes either from a pending request left by SetRates() or from the caller's list.
  // Only the first entry of that list counts, as there is a single stream.
  bool key_frame = false;
  if (configuration_.sending && configuration_.key_frame_request) {
    key_frame = true;
    configuration_.key_frame_request = false;
  }
  if (has_types && frame_types->front() == VideoFrameType::kVideoFrameKey) {
    key_frame = true;
    configuration_.key_frame_request = false;
  }
  // Paused is not an error. A key frame asked for during the pause need not be remembered, because
  // resuming requests one anyway.
  if (!configuration_.sending) {
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  if (has_types && frame_types->front() == VideoFrameType::kEmptyFrame) {
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }

  std::vector<uint8_t> output;
  core_->Encode(livekit_ffi::kFourccI420, i420->DataY(), i420->DataU(), i420->DataV(), key_frame,
                output);
  // An empty buffer is the only failure sign used here; the callback is then not called.
  if (output.empty()) {
    log(LoggingSeverity::Error, "Failed to encode frame.");
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // The bytes move into shared storage, so output is empty from here on and the QP must be read
  // from data.
  auto data = std::make_shared<std::vector<uint8_t>>(std::move(output));
  encoded_image_.qp = livekit_ffi::last_slice_qp(*data);
  encoded_image_.data = std::move(data);
  encoded_image_.encoded_width = configuration_.width;
  encoded_image_.encoded_height = configuration_.height;
  encoded_image_.rtp_timestamp = frame.rtp_timestamp;
  encoded_image_.color_space = frame.color_space;
  encoded_image_.frame_type =
      key_frame ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;

  CodecSpecificInfo info;
  info.codecType = VideoCodecType::kVideoCodecH264;
  info.H264.packetization_mode = packetization_mode_;
  info.H264.temporal_idx = kNoTemporalIdx;
  info.H264.base_layer_sync = false;
  info.H264.idr_frame = key_frame;
  callback_->OnEncodedImage(encoded_image_, &info);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Rates that cannot be applied leave the previous settings standing, whereas a zero bitrate pauses
// the encoder without destroying the core, so a later non-zero rate resumes it.
void VAAPIH264EncoderWrapper::SetRates(const RateControlParameters &parameters) {
  if (!core_->IsInitialized()) {
    log(LoggingSeverity::Warning, "SetRates() while uninitialized.");
    return;
  }
  if (parameters.framerate_fps < 1.0) {
    std::ostringstream text;
    text << "Invalid frame rate: " << parameters.framerate_fps;
    log(LoggingSeverity::Warning, text.str());
    return;
  }
  if (parameters.bitrate.get_sum_bps() == 0) {
    configuration_.sending = false;
    return;
  }
  // Only spatial layer 0 is encoded. A total above zero that lies entirely in other layers
  // therefore pauses as well.
  const uint32_t target = parameters.bitrate.GetSpatialLayerSum(0);
  if (target == 0) {
    configuration_.sending = false;
    return;
  }
  // Going from 0 to 500,000 bps requests a key frame, so the receiver can start decoding again;
  // going from 500,000 to 800,000 does not.
  if (!configuration_.sending) {
    configuration_.key_frame_request = true;
  }
  configuration_.sending = true;
  // The fraction is dropped, so 29.97 becomes 29. The check for rates below 1.0 keeps this from
  // reaching 0.
  core_->set_frame_rate(static_cast<int>(parameters.framerate_fps));
  core_->set_bitrate(static_cast<int>(target));
}

EncoderInfo VAAPIH264EncoderWrapper::GetEncoderInfo() const {
  EncoderInfo info;
  info.implementation_name = "VAAPI H264 Encoder";
  info.scaling_settings_enabled = false;
  info.is_hardware_accelerated = true;
  info.supports_native_handle = false;
  info.supports_simulcast = false;
  info.preferred_pixel_formats = {VideoFrameBufferPixelFormat::kI420};
  return info;
}

} // namespace webrtc
