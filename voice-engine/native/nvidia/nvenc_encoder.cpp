/*
 * Encodes I420 pictures to H.264 or H.265 through a GStreamer chain, one picture in and one packet
 * out for each call. `InitEncode` stores the settings, starts the chain and applies the start rate
 * through `SetRates`; `Encode` then copies a picture in, waits for its packet and passes it to the
 * registered callback before returning. `SetRates` also decides whether anything is sent: a zero
 * rate pauses output, and leaving the pause requests a key frame. Rate, frame rate and the sending
 * flags are members shared without a lock between these methods, so calls on one encoder must not
 * overlap.
 */
#include "native/nvidia/nvenc_encoder.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>

#include "native/runtime.hpp"
#include "native/vaapi/gst_element_util.hpp"
#include "native/vaapi/h264_slice_qp.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace livekit_ffi {

namespace {

std::mutex element_override_mutex;
// Returns a reference into static storage, so `element_override_mutex` has to stay held while the
// caller uses it.
std::optional<std::string> &element_override(NvencCodec codec) {
  static std::optional<std::string> h264;
  static std::optional<std::string> h265;
  return codec == NvencCodec::H264 ? h264 : h265;
}

} // namespace

// An override is returned as it is, with no check that such an element exists; creating it in
// `StartElement` is where a bad name fails. Without one, the default name is returned only if
// GStreamer has it registered.
std::optional<std::string> registered_nvenc_element(NvencCodec codec) {
  {
    std::lock_guard lock(element_override_mutex);
    if (element_override(codec)) {
      return element_override(codec);
    }
  }
  if (!ensure_gstreamer()) {
    return std::nullopt;
  }
  const char *name = codec == NvencCodec::H264 ? "nvh264enc" : "nvh265enc";
  GstElementFactory *factory = gst_element_factory_find(name);
  if (factory == nullptr) {
    return std::nullopt;
  }
  gst_object_unref(factory);
  return std::string(name);
}

void set_nvenc_element_for_testing(NvencCodec codec, std::optional<std::string> element) {
  std::lock_guard lock(element_override_mutex);
  element_override(codec) = std::move(element);
}

} // namespace livekit_ffi

namespace webrtc {

namespace {

using livekit_ffi::LoggingSeverity;
using livekit_ffi::NvencCodec;
using livekit_ffi::vaapi::log;

// How long one picture may take through the element before it counts as not encoded.
constexpr GstClockTime picture_timeout = 2 * GST_SECOND;
constexpr int vbv_frames = 5;

// Sets an enum property by its short name and does nothing when the element lacks the property,
// has it with another type or does not know the name. That lets a different encoder element run
// with its own defaults, since GObject would otherwise warn about an unknown property.
void set_nick_if_present(GstElement *element, const char *name, const char *nick) {
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
  if (spec == nullptr || !G_IS_PARAM_SPEC_ENUM(spec)) {
    return;
  }
  if (const GEnumValue *value =
          g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(spec)->enum_class, nick)) {
    g_object_set(element, name, value->value, nullptr);
  }
}

// Looks for 00 00 01 followed by a header whose low five bits are 5, the H.264 type of an IDR
// slice: 0x65 matches, 0x67 (a parameter set) and 0x41 (type 1) do not. A four-byte start code is
// found too, one position later. The bit layout is that of H.264 and does not fit H.265 headers.
bool has_idr_nal_unit(const std::vector<uint8_t> &packet) {
  for (std::size_t i = 0; i + 3 < packet.size(); ++i) {
    if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 && (packet[i + 3] & 0x1F) == 5) {
      return true;
    }
  }
  return false;
}

const char *codec_label(NvencCodec codec) {
  return codec == NvencCodec::H264 ? "H264" : "H265/HEVC";
}

} // namespace

// Listed levels map to themselves, so 31 stays 31; 0 stands for level 1b and becomes 9. A level
// not in the table, such as 60, gives 0.
int H264LevelToNvEncLevel(int level) {
  constexpr int same[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
  if (level == 0) {
    return 9; // level 1b
  }
  return std::find(std::begin(same), std::end(same), level) != std::end(same) ? level : 0;
}

// `pipeline` holds the only owned reference; the other element pointers are borrowed from it.
// `info` describes the input layout that both the source caps and the copy in `Encode` use, and
// `pictures` counts accepted inputs for their presentation times.
struct NvencVideoEncoder::Pipeline {
  GstElement *pipeline = nullptr;
  GstElement *source = nullptr;
  GstElement *encoder = nullptr;
  GstElement *sink = nullptr;
  GstVideoInfo info{};
  uint64_t pictures = 0;

  ~Pipeline() {
    if (pipeline != nullptr) {
      // The chain has to reach the NULL state before its last reference is dropped, which also
      // ends its streaming threads.
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }

  // The element's own error, when it stopped with one.
  std::string error() const {
    GstBus *bus = gst_element_get_bus(pipeline);
    // Does not wait: it takes the first error already on the bus and discards other messages
    // queued before it. With no error there, the failure is described as a missing picture.
    GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (message == nullptr) {
      return "no picture came out";
    }
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error != nullptr ? error->message : "element error";
    g_clear_error(&error);
    gst_message_unref(message);
    return text;
  }
};

NvencVideoEncoder::NvencVideoEncoder(NvencCodec codec, livekit_ffi::cuda::CUcontext context,
                                     const SdpVideoFormat &format)
    : codec_(codec), context_(context), format_(format) {}

NvencVideoEncoder::~NvencVideoEncoder() { Release(); }

NvidiaH264EncoderImpl::NvidiaH264EncoderImpl(livekit_ffi::cuda::CUcontext context,
                                             const SdpVideoFormat &format)
    : NvencVideoEncoder(NvencCodec::H264, context, format) {
  const auto found = format.parameters.find("profile-level-id");
  if (found != format.parameters.end()) {
    // A missing or unparsable parameter leaves `nvenc_level_` as it was initialized.
    const auto parsed = ParseH264ProfileLevelId(found->second);
    if (parsed && parsed->level != 0) {
      nvenc_level_ = H264LevelToNvEncLevel(parsed->level);
    }
  }
}

NvidiaH265EncoderImpl::NvidiaH265EncoderImpl(livekit_ffi::cuda::CUcontext context,
                                             const SdpVideoFormat &format)
    : NvencVideoEncoder(NvencCodec::H265, context, format) {}

// Counts at most one error for this object: the flag is set on the first report, and nothing in
// these methods clears it.
void NvencVideoEncoder::ReportError() {
  if (has_reported_error_) {
    return;
  }
  metrics::HistogramEnumeration(codec_ == NvencCodec::H264 ? "WebRTC.Video.H264EncoderImpl.Event"
                                                           : "WebRTC.Video.H265EncoderImpl.Event",
                                1, 16);
  has_reported_error_ = true;
}

// The buffer holds five frames' worth of bits at the current rate. 1,000,000 bps at 30 fps gives
// 33,333 bits a frame and 166,665 in total, the division dropping its remainder first. The sum
// runs in 64 bits and is capped, because a high rate at a low frame rate can exceed 32 bits; a
// frame rate of 0 is read as 1.
uint32_t NvencVideoEncoder::vbv_buffer_bits() const {
  const uint32_t fps = std::max<uint32_t>(frame_rate_, 1);
  return static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{target_bitrate_} / fps * vbv_frames, 0xFFFFFFFFu));
}

// Invalid settings are rejected before `Release`, so a bad call leaves a running encoder
// untouched. After that the old chain is gone, and a failed start leaves the encoder
// uninitialized.
int NvencVideoEncoder::InitEncode(const VideoCodec *codec, const VideoEncoderSettings &) {
  const VideoCodecType wanted = codec_ == NvencCodec::H264 ? VideoCodecType::kVideoCodecH264
                                                           : VideoCodecType::kVideoCodecH265;
  if (codec == nullptr || codec->codecType != wanted || codec->maxFramerate == 0 ||
      codec->width == 0 || codec->height == 0) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  Release();
  codec_settings_ = *codec;
  // With no simulcast streams declared, stream 0 is given the full picture size so that it
  // describes the single stream.
  if (codec_settings_.numberOfSimulcastStreams == 0) {
    codec_settings_.simulcastStream[0].width = codec_settings_.width;
    codec_settings_.simulcastStream[0].height = codec_settings_.height;
  }
  encoded_image_ = {};
  encoded_image_.encoded_width = codec_settings_.width;
  encoded_image_.encoded_height = codec_settings_.height;
  sending_ = false;
  key_frame_request_ = false;
  // `startBitrate` is in kilobits, so 300 becomes 300,000 bps; the 64-bit product is capped to
  // fit. Both this and the frame rate must be set before `StartElement`, which derives its
  // settings from them.
  target_bitrate_ = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{codec_settings_.startBitrate} * 1000, 0xFFFFFFFFu));
  frame_rate_ = codec_settings_.maxFramerate;
  if (!StartElement()) {
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  log(LoggingSeverity::Info, std::string("NVIDIA ") + codec_label(codec_) +
                                 " NVENC initialized: " + std::to_string(codec_settings_.width) +
                                 "x" + std::to_string(codec_settings_.height) + " @ " +
                                 std::to_string(codec_settings_.maxFramerate) +
                                 "fps, target_bps=" + std::to_string(target_bitrate_));
  // One stream, one layer: the whole start rate goes to it.
  RateControlParameters start;
  start.bitrate.SetBitrate(0, 0, target_bitrate_);
  start.framerate_fps = codec_settings_.maxFramerate;
  // Since `sending_` was cleared above, a nonzero start rate makes this call request a key frame,
  // so the stream opens with one. With a start rate of 0 the encoder stays paused until a later
  // `SetRates` brings a positive rate.
  SetRates(start);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Builds the chain in a local object and moves it into `pipeline_` only after it has started, so
// the early returns clean up by themselves and never expose a half-built chain.
bool NvencVideoEncoder::StartElement() {
  const std::optional<std::string> element = livekit_ffi::registered_nvenc_element(codec_);
  if (!element || !livekit_ffi::ensure_gstreamer()) {
    log(LoggingSeverity::Error, std::string("Failed Initialize NvEncoder ") + "no " +
                                    (codec_ == NvencCodec::H264 ? "nvh264enc" : "nvh265enc") +
                                    " element is registered");
    return false;
  }
  auto p = std::make_unique<Pipeline>();
  p->pipeline = gst_pipeline_new("nvenc");
  p->source = gst_element_factory_make("appsrc", nullptr);
  p->encoder = livekit_ffi::make_codec_element(*element);
  p->sink = gst_element_factory_make("appsink", nullptr);
  if (p->source == nullptr || p->encoder == nullptr || p->sink == nullptr) {
    for (GstElement *made : {p->source, p->encoder, p->sink}) {
      if (made != nullptr) {
        // No bin owns these elements yet. Sinking turns the floating reference into a normal one,
        // which the unref then frees.
        gst_object_unref(gst_object_ref_sink(made));
      }
    }
    log(LoggingSeverity::Error, "Failed Initialize NvEncoder cannot create " + *element);
    return false;
  }
  gst_bin_add_many(GST_BIN(p->pipeline), p->source, p->encoder, p->sink, nullptr);
  GstElement *encoder = p->encoder;
  set_nick_if_present(encoder, "preset", "low-latency-hq");
  set_nick_if_present(encoder, "rc-mode", "cbr");
  // Low latency and no B-frames matter for correctness here: `Encode` waits for the packet of the
  // picture it has just pushed, and an encoder that held pictures back for reordering would run
  // into the timeout.
  livekit_ffi::set_first_property(encoder, {"zerolatency"}, 1);
  livekit_ffi::set_first_property(encoder, {"bframes"}, 0);
  livekit_ffi::set_first_property(encoder, {"gop-size"}, -1); // key frames only on request
  // The element counts in kilobits and reads 0 as automatic, so rates below 1000 bps are raised to
  // 1 instead of switching rate control to a default. The same holds for the buffer size below.
  livekit_ffi::set_first_property(encoder, {"bitrate"},
                                  std::max<uint32_t>(1, target_bitrate_ / 1000));
  livekit_ffi::set_first_property(encoder, {"vbv-buffer-size"},
                                  std::max<uint32_t>(1, vbv_buffer_bits() / 1000));

  gst_video_info_set_format(&p->info, GST_VIDEO_FORMAT_I420,
                            static_cast<guint>(codec_settings_.width),
                            static_cast<guint>(codec_settings_.height));
  p->info.fps_n = static_cast<gint>(std::max<uint32_t>(frame_rate_, 1));
  p->info.fps_d = 1;
  GstCaps *raw = gst_video_info_to_caps(&p->info);
  // Time format lets the source accept the presentation times set in `Encode`, and `block` off
  // means a push never waits for room in the queue.
  g_object_set(p->source, "caps", raw, "format", GST_FORMAT_TIME, "is-live", TRUE, "block", FALSE,
               nullptr);
  gst_caps_unref(raw);
  g_object_set(p->sink, "sync", FALSE, "emit-signals", FALSE, nullptr);
  bool linked = gst_element_link(p->source, p->encoder) != FALSE;
  // The nvcodec elements are pinned to start-code framing, which `has_idr_nal_unit` searches for,
  // and to one access unit per buffer, so a single pull returns the whole picture. An override is
  // linked without this filter and negotiates its own output format.
  if (*element == "nvh264enc" || *element == "nvh265enc") {
    GstCaps *coded = gst_caps_new_simple(
        codec_ == NvencCodec::H264 ? "video/x-h264" : "video/x-h265", "stream-format",
        G_TYPE_STRING, "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr);
    linked = linked && gst_element_link_filtered(p->encoder, p->sink, coded) != FALSE;
    gst_caps_unref(coded);
  } else {
    linked = linked && gst_element_link(p->encoder, p->sink) != FALSE;
  }
  if (!linked ||
      gst_element_set_state(p->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log(LoggingSeverity::Error, "Failed Initialize NvEncoder cannot start " + *element);
    return false;
  }
  element_ = *element;
  pipeline_ = std::move(p);
  return true;
}

int NvencVideoEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback *callback) {
  // Stored as a borrowed pointer and used on the thread that calls `Encode`; the object must
  // outlive that use.
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Safe to repeat: resetting an empty pipeline does nothing, and `InitEncode` and the destructor
// both come through here. Settings and callback are kept, so a new `InitEncode` needs no new
// registration.
int NvencVideoEncoder::Release() {
  pipeline_.reset();
  element_.clear();
  return WEBRTC_VIDEO_CODEC_OK;
}

// Runs the whole path synchronously: check state, convert to I420, decide on a key frame, copy,
// push, wait and deliver. The caller can be blocked for up to `picture_timeout` while the element
// works.
int NvencVideoEncoder::Encode(const VideoFrame &frame,
                              const std::vector<VideoFrameType> *frame_types) {
  if (pipeline_ == nullptr) {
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
  bool key_frame = false;
  // A request left by `SetRates` after a pause comes first; otherwise the first entry of the frame
  // type list decides. Only that entry is read, as there is a single stream.
  if (key_frame_request_ && sending_) {
    key_frame = true;
    key_frame_request_ = false;
  } else if (has_types && frame_types->front() == VideoFrameType::kVideoFrameKey) {
    key_frame = true;
    key_frame_request_ = false;
  }
  // A paused encoder, or a caller asking for an empty frame, ends here before the chain is
  // touched, so the picture is neither counted nor encoded.
  if (!sending_ || (has_types && frame_types->front() == VideoFrameType::kEmptyFrame)) {
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  Pipeline &p = *pipeline_;
  // The source caps were fixed to the configured size at start, so another size needs a new
  // `InitEncode`; there is no scaling here.
  if (i420->width() != codec_settings_.width || i420->height() != codec_settings_.height) {
    log(LoggingSeverity::Error, "Failed EncodeFrame NvEncoder the frame is " +
                                    std::to_string(i420->width()) + "x" +
                                    std::to_string(i420->height()) + ", not the configured size");
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  if (key_frame) {
    // The request travels upstream, so it enters the encoder at its output pad. It must go in
    // before the picture is pushed, or it could apply to a later one. The TRUE argument asks for
    // the stream headers to be repeated with the key frame.
    GstPad *pad = gst_element_get_static_pad(p.encoder, "src");
    gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE,
                                                                        ++key_frames_forced_));
    gst_object_unref(pad);
  }
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, p.info.size, nullptr);
  GstVideoFrame mapped;
  if (buffer == nullptr || !gst_video_frame_map(&mapped, &p.info, buffer, GST_MAP_WRITE)) {
    if (buffer != nullptr) {
      gst_buffer_unref(buffer);
    }
    log(LoggingSeverity::Error, "Failed EncodeFrame NvEncoder cannot map the input picture");
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  const auto width = static_cast<std::size_t>(i420->width());
  const uint8_t *planes[3] = {i420->DataY(), i420->DataU(), i420->DataV()};
  for (guint plane = 0; plane < 3; ++plane) {
    auto *target = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
    const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane));
    const std::size_t row = plane == 0 ? width : width / 2;
    const int rows = plane == 0 ? i420->height() : i420->height() / 2;
    for (int r = 0; r < rows; ++r) {
      // GStreamer pads I420 rows to a multiple of four while the source planes are packed: at
      // width 642 the luma stride is 644 and the chroma stride 324 for 321 bytes. Each row is
      // therefore placed by the target stride and read by its own length.
      std::memcpy(target + static_cast<std::size_t>(r) * stride,
                  planes[plane] + static_cast<std::size_t>(r) * row, row);
    }
  }
  // Unmapping has to come before the push, which hands the buffer over for good, whether or not it
  // succeeds.
  gst_video_frame_unmap(&mapped);
  const auto fps = static_cast<guint64>(std::max<uint32_t>(frame_rate_, 1));
  // The presentation time comes from the picture count and the frame rate, not from the frame. The
  // RTP timestamp bypasses the element and is put back from `frame` in `ProcessEncodedFrame`.
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(p.pictures, GST_SECOND, fps);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, fps);
  if (gst_app_src_push_buffer(GST_APP_SRC(p.source), buffer) != GST_FLOW_OK) {
    log(LoggingSeverity::Error, "Failed EncodeFrame NvEncoder " + p.error());
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  ++p.pictures;
  // Null means that two seconds passed or the stream ended; either way the bus is asked for the
  // element's own error text.
  GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p.sink), picture_timeout);
  if (sample == nullptr) {
    log(LoggingSeverity::Error, "Failed EncodeFrame NvEncoder " + p.error());
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  GstBuffer *coded = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (coded == nullptr || !gst_buffer_map(coded, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    log(LoggingSeverity::Error, "Failed EncodeFrame NvEncoder unreadable output");
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  // The mapped bytes belong to the sample, so they are copied out before it is unmapped and
  // released.
  std::vector<uint8_t> packet(map.data, map.data + map.size);
  gst_buffer_unmap(coded, &map);
  gst_sample_unref(sample);
  ProcessEncodedFrame(std::move(packet), frame, key_frame);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Fills the reused `encoded_image_` and calls the callback. For H.264 the frame type comes from
// the bitstream, so a key frame the encoder chose by itself is marked as one; for H.265 it follows
// `forced`, and the QP is reported as -1.
void NvencVideoEncoder::ProcessEncodedFrame(std::vector<uint8_t> packet, const VideoFrame &input,
                                            bool forced) {
  encoded_image_.encoded_width = codec_settings_.width;
  encoded_image_.encoded_height = codec_settings_.height;
  encoded_image_.rtp_timestamp = input.rtp_timestamp;
  encoded_image_.color_space = input.color_space;
  CodecSpecificInfo info;
  if (codec_ == NvencCodec::H264) {
    encoded_image_.frame_type = has_idr_nal_unit(packet) ? VideoFrameType::kVideoFrameKey
                                                         : VideoFrameType::kVideoFrameDelta;
    encoded_image_.qp = livekit_ffi::last_slice_qp(packet);
    info.codecType = VideoCodecType::kVideoCodecH264;
    info.H264.packetization_mode = H264PacketizationMode::NonInterleaved;
    info.H264.temporal_idx = 0;
  } else {
    encoded_image_.frame_type =
        forced ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    encoded_image_.qp = -1;
    info.codecType = VideoCodecType::kVideoCodecH265;
  }
  // Each packet gets a vector of its own behind a shared pointer, so a receiver can keep the data
  // after the next call has overwritten `encoded_image_`.
  encoded_image_.data = std::make_shared<const std::vector<uint8_t>>(std::move(packet));
  const EncodedImageCallback::Result result = callback_->OnEncodedImage(encoded_image_, &info);
  // A callback error is only logged; `Encode` still returns OK, because the picture itself was
  // encoded.
  if (result.error != EncodedImageCallback::Result::OK) {
    log(LoggingSeverity::Warning, "Encode m_encodedCompleteCallback failed " +
                                      std::to_string(static_cast<int>(result.error)));
  }
}

void NvencVideoEncoder::SetRates(const RateControlParameters &parameters) {
  if (pipeline_ == nullptr) {
    log(LoggingSeverity::Warning, "SetRates() while uninitialized.");
    return;
  }
  // Rejects NaN, infinities and rates below 1 without changing anything, so the previous rates
  // stay in force.
  if (!std::isfinite(parameters.framerate_fps) || parameters.framerate_fps < 1.0) {
    std::ostringstream text;
    text << "Invalid frame rate: " << parameters.framerate_fps;
    log(LoggingSeverity::Warning, text.str());
    return;
  }
  const uint32_t target = parameters.bitrate.get_sum_bps();
  // A zero total pauses output but leaves the chain, its rates and the stored target as they are;
  // the frame rate that came with it is not taken over.
  if (target == 0) {
    sending_ = false;
    return;
  }
  const double rounded = std::round(parameters.framerate_fps);
  // Rounds to whole frames, so 29.97 becomes 30. The clamp comes before the cast because
  // converting a double outside the range of `uint32_t` is undefined.
  const auto fps = static_cast<uint32_t>(std::clamp(rounded, 1.0, 4294967295.0));
  // Both members must be updated before `vbv_buffer_bits` is called below, as it reads them. For
  // 500,000 bps at 25 fps the element gets a bitrate of 500 and a buffer of 20,000 * 5 / 1000 =
  // 100.
  target_bitrate_ = target;
  frame_rate_ = fps;
  livekit_ffi::set_first_property(pipeline_->encoder, {"bitrate"},
                                  std::max<uint32_t>(1, target / 1000));
  livekit_ffi::set_first_property(pipeline_->encoder, {"vbv-buffer-size"},
                                  std::max<uint32_t>(1, vbv_buffer_bits() / 1000));
  // Must be tested before `sending_` is set: only the step from paused to sending requests a key
  // frame, and an ordinary rate change does not.
  if (!sending_) {
    key_frame_request_ = true;
  }
  sending_ = true;
}

EncoderInfo NvencVideoEncoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.implementation_name =
      codec_ == NvencCodec::H264 ? "NVIDIA H264 Encoder" : "NVIDIA H265 Encoder";
  info.scaling_settings_enabled = false;
  info.is_hardware_accelerated = true;
  info.supports_native_handle = false;
  info.supports_simulcast = false;
  // I420 is the layout `Encode` copies from, so a frame already in it spares a change of pixel
  // format.
  info.preferred_pixel_formats = {VideoFrameBufferPixelFormat::kI420};
  return info;
}

} // namespace webrtc
