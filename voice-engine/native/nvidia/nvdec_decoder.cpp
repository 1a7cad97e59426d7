/*
 * Decodes H.264 and H.265 access units by pushing them through a GStreamer chain and copying the
 * pictures that come out into I420 buffers for a callback. `Configure` makes the CUDA context
 * current on the calling thread and builds and starts the chain; `Decode` then pushes one access
 * unit, waits for its picture and delivers what is ready before it returns. A callback must be
 * registered before `Decode`, which also refuses to run on a thread where the held context is not
 * current. The element name can be replaced process-wide through slots guarded by a mutex.
 */
#include "native/nvidia/nvdec_decoder.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>

#include "native/nvidia/cuda_context.hpp"
#include "native/runtime.hpp"
#include "native/vaapi/h264_slice_qp.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace livekit_ffi {

namespace {

std::mutex element_override_mutex;
// One slot per codec, returned by reference, so the caller must hold `element_override_mutex`
// until it has finished reading or writing.
std::optional<std::string> &element_override(NvdecCodec codec) {
  static std::optional<std::string> h264;
  static std::optional<std::string> h265;
  return codec == NvdecCodec::H264 ? h264 : h265;
}

} // namespace

// An override wins and is returned unchecked, without starting GStreamer. The inner scope releases
// the mutex before the registry lookup, so the lock is never held during GStreamer work.
std::optional<std::string> registered_nvdec_element(NvdecCodec codec) {
  {
    std::lock_guard lock(element_override_mutex);
    if (element_override(codec)) {
      return element_override(codec);
    }
  }
  if (!ensure_gstreamer()) {
    return std::nullopt;
  }
  const char *name = codec == NvdecCodec::H264 ? "nvh264dec" : "nvh265dec";
  GstElementFactory *factory = gst_element_factory_find(name);
  if (factory == nullptr) {
    return std::nullopt;
  }
  // The lookup returned a reference of its own; only the fact that the factory exists is needed,
  // so it is given back at once.
  gst_object_unref(factory);
  return std::string(name);
}

void set_nvdec_element_for_testing(NvdecCodec codec, std::optional<std::string> element) {
  std::lock_guard lock(element_override_mutex);
  element_override(codec) = std::move(element);
}

} // namespace livekit_ffi

namespace webrtc {

namespace {

using livekit_ffi::LoggingSeverity;
using livekit_ffi::NvdecCodec;
using livekit_ffi::vaapi::log;

// How long a picture may take to come out of the element once its slices went in.
constexpr GstClockTime picture_timeout = 2 * GST_SECOND;
constexpr int range_limited = 1;
constexpr int range_full = 2;

// Whether the access unit carries a picture (a VCL NAL unit), so waiting for output makes sense.
bool has_picture(const EncodedImage &image, NvdecCodec codec) {
  // Scans for the start code 00 00 01 and reads the NAL type from the byte after it. For H.264 the
  // type is the low five bits: 0x65 gives 5, a picture, while 0x67 gives 7, a parameter set. For
  // H.265 it is the six bits above the lowest: 0x26 gives 19, a picture, while 0x40 gives 32,
  // which is not. The bound `i + 3 < size` keeps the header byte in range and skips data shorter
  // than four bytes.
  const std::vector<uint8_t> &data = *image.data;
  for (std::size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
      continue;
    }
    const uint8_t header = data[i + 3];
    if (codec == NvdecCodec::H264 ? ((header & 0x1F) >= 1 && (header & 0x1F) <= 5)
                                  : ((header >> 1) & 0x3F) < 32) {
      return true;
    }
  }
  return false;
}

} // namespace

// Owns the whole chain through `pipeline` alone. Once the elements are in the bin, `source` and
// `sink` are borrowed pointers that stay valid only as long as the pipeline does.
struct NvdecVideoDecoder::Pipeline {
  GstElement *pipeline = nullptr;
  GstElement *source = nullptr;
  GstElement *sink = nullptr;

  ~Pipeline() {
    if (pipeline != nullptr) {
      // An element must be in the NULL state before its last reference goes; this change also
      // stops the streaming threads.
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
};

NvdecVideoDecoder::NvdecVideoDecoder(NvdecCodec codec, livekit_ffi::cuda::CUcontext context)
    : codec_(codec), context_(context) {}

// `Pipeline` is an incomplete type in the header, so the destructor has to be defined here, where
// `unique_ptr` can see how to delete it.
NvdecVideoDecoder::~NvdecVideoDecoder() { pipeline_.reset(); }

NvidiaH264DecoderImpl::NvidiaH264DecoderImpl(livekit_ffi::cuda::CUcontext context)
    : NvdecVideoDecoder(NvdecCodec::H264, context) {}

NvidiaH265DecoderImpl::NvidiaH265DecoderImpl(livekit_ffi::cuda::CUcontext context)
    : NvdecVideoDecoder(NvdecCodec::H265, context) {}

// Builds a new chain and stores it only once it is running. A failure up to the CUDA step leaves
// an earlier pipeline in place; a later failure leaves none, and `Decode` then answers
// uninitialized.
bool NvdecVideoDecoder::Configure(const VideoDecoderSettings &settings) {
  const bool h264 = codec_ == NvdecCodec::H264;
  if (settings.codec_type !=
      (h264 ? VideoCodecType::kVideoCodecH264 : VideoCodecType::kVideoCodecH265)) {
    log(LoggingSeverity::Error, h264 ? "initialization failed on codectype is not kVideoCodecH264"
                                     : "initialization failed: codec type is not H265");
    return false;
  }
  if (settings.max_render_resolution.width <= 0 || settings.max_render_resolution.height <= 0) {
    log(LoggingSeverity::Error, "initialization failed on codec_settings width < 0 or height < 0");
    return false;
  }
  settings_ = settings;
  livekit_ffi::cuda::CudaLibrary *driver = livekit_ffi::CudaContext::GetInstance()->driver();
  // CUDA keeps the current context per thread, so this binds it only for the thread that calls
  // `Configure`. `Decode` compares against it and therefore belongs on the same thread.
  const livekit_ffi::cuda::CUresult result =
      driver == nullptr ? 201 /* CUDA_ERROR_INVALID_CONTEXT */ : driver->cuCtxSetCurrent(context_);
  if (result != livekit_ffi::cuda::CUDA_SUCCESS) {
    log(LoggingSeverity::Error,
        "initialization failed on cuCtxSetCurrent result" + std::to_string(result));
    return false;
  }
  // The old chain is torn down before the new one is built, so two never run side by side in this
  // decoder.
  pipeline_.reset();
  const std::optional<std::string> element = livekit_ffi::registered_nvdec_element(codec_);
  if (!element || !livekit_ffi::ensure_gstreamer()) {
    log(LoggingSeverity::Error, std::string("initialization failed: no ") +
                                    (h264 ? "nvh264dec" : "nvh265dec") + " element is registered");
    return false;
  }
  auto p = std::make_unique<Pipeline>();
  p->pipeline = gst_pipeline_new("nvdec");
  p->source = gst_element_factory_make("appsrc", nullptr);
  GstElement *parser = gst_element_factory_make(h264 ? "h264parse" : "h265parse", nullptr);
  GstElement *decoder = gst_element_factory_make(element->c_str(), nullptr);
  GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
  p->sink = gst_element_factory_make("appsink", nullptr);
  if (p->source == nullptr || parser == nullptr || decoder == nullptr || convert == nullptr ||
      p->sink == nullptr) {
    for (GstElement *made : {p->source, parser, decoder, convert, p->sink}) {
      if (made != nullptr) {
        // A freshly made element carries a floating reference that no bin has taken yet. Sinking
        // it first turns it into an ordinary reference, which the unref then releases.
        gst_object_unref(gst_object_ref_sink(made));
      }
    }
    p->source = nullptr;
    p->sink = nullptr;
    log(LoggingSeverity::Error, "initialization failed: cannot create " + *element);
    return false;
  }
  // The bin takes over the floating references here, so from this point destroying the pipeline
  // frees all five elements.
  gst_bin_add_many(GST_BIN(p->pipeline), p->source, parser, decoder, convert, p->sink, nullptr);
  // Promises the parser start-code framing and one whole access unit per buffer, which matches
  // `Decode` pushing each image as a single buffer.
  GstCaps *coded =
      gst_caps_new_simple(h264 ? "video/x-h264" : "video/x-h265", "stream-format", G_TYPE_STRING,
                          "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr);
  g_object_set(p->source, "caps", coded, "format", GST_FORMAT_TIME, "is-live", TRUE, "block", FALSE,
               nullptr);
  gst_caps_unref(coded);
  // Fixing the sink to I420 makes `videoconvert` translate whatever layout the decoder produces,
  // such as NV12. `Decode` copies three separate planes and relies on this.
  GstCaps *raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
  // Without `sync` off, the sink would hold each picture until its presentation time on the clock;
  // here pictures are wanted as soon as they are decoded.
  g_object_set(p->sink, "caps", raw, "sync", FALSE, "emit-signals", FALSE, nullptr);
  gst_caps_unref(raw);
  if (!gst_element_link_many(p->source, parser, decoder, convert, p->sink, nullptr) ||
      gst_element_set_state(p->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log(LoggingSeverity::Error, "initialization failed: cannot start " + *element);
    return false;
  }
  pipeline_ = std::move(p);
  return true;
}

// Checks state before input: driver and current context, pipeline, callback, then data. Pictures
// are delivered synchronously on the calling thread. When none comes out in time the loop simply
// ends and the result is still OK, with no callback made.
int NvdecVideoDecoder::Decode(const EncodedImage &image, bool, int64_t) {
  const bool h264 = codec_ == NvdecCodec::H264;
  livekit_ffi::cuda::CudaLibrary *driver = livekit_ffi::CudaContext::GetInstance()->driver();
  livekit_ffi::cuda::CUcontext current = nullptr;
  if (driver == nullptr || driver->cuCtxGetCurrent(&current) != livekit_ffi::cuda::CUDA_SUCCESS) {
    log(LoggingSeverity::Error,
        h264 ? "decode failed on cuCtxGetCurrent is failed" : "decode failed on cuCtxGetCurrent");
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (current != context_) {
    log(LoggingSeverity::Error, h264
                                    ? "decode failed on not match current context and hold context"
                                    : "decode failed: current context does not match held context");
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (pipeline_ == nullptr) {
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (callback_ == nullptr) {
    log(LoggingSeverity::Error, h264 ? "decode failed on not set m_decodedCompleteCallback"
                                     : "decode failed: decoded_complete_callback_ not set");
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (image.data == nullptr || image.data->empty()) {
    log(LoggingSeverity::Error,
        h264 ? "decode failed on input image is null" : "decode failed: input image is null");
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // The slice QP is read for H.264 only; H.265 takes the -1 path, and a negative value reaches the
  // callback as no QP.
  const std::optional<uint8_t> qp = [&]() -> std::optional<uint8_t> {
    const int value = h264 ? livekit_ffi::last_slice_qp(*image.data) : -1;
    return value >= 0 ? std::optional<uint8_t>(static_cast<uint8_t>(value)) : std::nullopt;
  }();
  GstBuffer *buffer = gst_buffer_new_memdup(image.data->data(), image.data->size());
  // The RTP timestamp rides through the element as the presentation time.
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(image.rtp_timestamp, GST_SECOND, 90000);
  // The push takes ownership of the buffer even when it fails, so the error path has nothing to
  // release.
  if (gst_app_src_push_buffer(GST_APP_SRC(pipeline_->source), buffer) != GST_FLOW_OK) {
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  decoded_before_ = true;
  // An access unit with only parameter sets produces no picture, so waiting the full two seconds
  // for it would stall the caller; it just collects what is already there.
  GstClockTime wait = has_picture(image, codec_) ? picture_timeout : 0;
  while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(pipeline_->sink), wait)) {
    wait = 0; // later pictures of the same call only when already there
    GstVideoInfo info;
    GstBuffer *decoded = gst_sample_get_buffer(sample);
    GstVideoFrame mapped;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420 || decoded == nullptr ||
        !gst_video_frame_map(&mapped, &info, decoded, GST_MAP_READ)) {
      // The map is the last condition tested, so on this path no frame is mapped and only the
      // sample needs releasing.
      gst_sample_unref(sample);
      log(LoggingSeverity::Error,
          h264 ? "not supported this format: " : "not supported output format: ");
      return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    const int width = static_cast<int>(GST_VIDEO_INFO_WIDTH(&info));
    const int height = static_cast<int>(GST_VIDEO_INFO_HEIGHT(&info));
    auto out = std::make_shared<I420Buffer>(width, height);
    uint8_t *targets[3] = {out->MutableDataY(), out->MutableDataU(), out->MutableDataV()};
    for (guint plane = 0; plane < 3; ++plane) {
      const auto row = static_cast<std::size_t>(plane == 0 ? width : width / 2);
      const int rows = plane == 0 ? height : height / 2;
      const auto *source = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
      const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane));
      for (int r = 0; r < rows; ++r) {
        // Rows are copied one at a time because the source stride may include padding, while the
        // target rows are packed. A 642-pixel luma row may sit in 644 bytes, and one block copy
        // would shift each following row.
        std::memcpy(targets[plane] + static_cast<std::size_t>(r) * row,
                    source + static_cast<std::size_t>(r) * stride, row);
      }
    }
    gst_video_frame_unmap(&mapped);
    VideoFrame frame;
    frame.buffer = out;
    // The way in rounds down, so the way back must round to nearest. RTP time 1 becomes 11111 ns,
    // which is 0.99999 ticks on return: rounding restores 1, truncation would give 0. A picture
    // without a presentation time takes the timestamp of the current input.
    frame.rtp_timestamp = GST_BUFFER_PTS_IS_VALID(decoded)
                              ? static_cast<uint32_t>(gst_util_uint64_scale_round(
                                    GST_BUFFER_PTS(decoded), 90000, GST_SECOND))
                              : image.rtp_timestamp;
    // A color space sent with the image takes precedence over what the element reports. Otherwise
    // GStreamer's values are mapped to ISO code points, so BT.709 becomes 1, 1, 1, and a range
    // other than 0 to 255 counts as limited.
    if (image.color_space) {
      frame.color_space = image.color_space;
    } else {
      const GstVideoColorimetry &colorimetry = info.colorimetry;
      frame.color_space =
          ColorSpace{static_cast<int>(gst_video_color_primaries_to_iso(colorimetry.primaries)),
                     static_cast<int>(gst_video_transfer_function_to_iso(colorimetry.transfer)),
                     static_cast<int>(gst_video_color_matrix_to_iso(colorimetry.matrix)),
                     colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255 ? range_full : range_limited};
    }
    gst_sample_unref(sample);
    // The pixels were copied into `out`, so the callback may keep the frame after the sample has
    // been released.
    callback_->Decoded(frame, std::nullopt, qp);
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int NvdecVideoDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback *callback) {
  // The pointer is borrowed: the callback object must outlive its use by `Decode`, or be replaced
  // first.
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Keeps the chain running; it is replaced by the next `Configure` or destroyed with the decoder.
int NvdecVideoDecoder::Release() { return WEBRTC_VIDEO_CODEC_OK; }

DecoderInfo NvdecVideoDecoder::GetDecoderInfo() const {
  return {codec_ == NvdecCodec::H264 ? "NVIDIA H264 Decoder" : "NVIDIA H265 Decoder", true};
}

} // namespace webrtc
