/*
 * Pushes raw I420 pictures one at a time through a GStreamer pipeline (appsrc, encoder element,
 * appsink) and waits for the coded bytes of each. `Initialize` checks the arguments, opens the
 * display, configures the element and starts the pipeline. `Encode` then asks `gop_` what the
 * picture should be, copies the planes into a buffer, pulls one sample and commits the GOP step
 * once the output is in hand. `Destroy` serves the destructor, later failures in `Initialize` and
 * the start of each new `Initialize`. The element override for tests is process-wide and sits
 * behind a mutex.
 */
#include "native/vaapi/vaapi_h264_encoder_core.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "native/runtime.hpp"
#include "native/vaapi/gst_element_util.hpp"
#include "native/vaapi/vaapi_display_drm.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace livekit_ffi {

namespace {

using vaapi::log;

// In order of preference: the lookup returns the first name that has a factory. The same list
// decides in `is_h264_element` whether H.264 output caps are requested.
constexpr const char *element_names[] = {"vah264enc", "vaapih264enc"};
// How long one picture may take through the element before it counts as not encoded.
constexpr GstClockTime picture_timeout = 2 * GST_SECOND;

// Held around each use of `element_override()`, which hands out a reference to the shared value.
std::mutex element_override_mutex;
std::optional<std::string> &element_override() {
  static std::optional<std::string> element;
  return element;
}

struct RateControlNick {
  const char *nick;
  int mode;
};
// The va plugin and the older vaapi plugin number their modes differently; the nicks agree.
constexpr RateControlNick rate_control_nicks[] = {
    {"none", VA_RC_NONE},
    {"cbr", VA_RC_CBR},
    {"vbr", VA_RC_VBR},
    {"vcm", VA_RC_VCM},
    {"cqp", VA_RC_CQP},
    {"vbr_constrained", VA_RC_VBR_CONSTRAINED},
    {"vbr-constrained", VA_RC_VBR_CONSTRAINED},
};

// A nick missing from the table gives 0, which is no VA mode bit, so it adds nothing to the mask
// in `supported_rate_controls`.
int mode_of_nick(const char *nick) {
  for (const RateControlNick &entry : rate_control_nicks) {
    if (std::strcmp(entry.nick, nick) == 0) {
      return entry.mode;
    }
  }
  return 0;
}

// Null when the element has no "rate-control" property or it is not an enum. The class belongs to
// the property's spec, so callers do not release it.
GEnumClass *rate_control_enum(GstElement *element) {
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "rate-control");
  if (spec == nullptr || !G_IS_PARAM_SPEC_ENUM(spec)) {
    return nullptr;
  }
  return G_PARAM_SPEC_ENUM(spec)->enum_class;
}

// The modes the element offers, as the driver's rate-control attribute would list them.
uint32_t supported_rate_controls(GstElement *element) {
  GEnumClass *modes = rate_control_enum(element);
  if (modes == nullptr) {
    return VA_ATTRIB_NOT_SUPPORTED;
  }
  uint32_t bits = 0;
  for (guint i = 0; i < modes->n_values; ++i) {
    // An element offering cbr, vbr and cqp gives 0x2 | 0x4 | 0x10 = 0x16.
    bits |= static_cast<uint32_t>(mode_of_nick(modes->values[i].value_nick));
  }
  return bits;
}

// Translates the VA mode back into the element's own enum number through the nick, because that
// number differs between the plugins. If the element has no such property or no matching mode, it
// keeps its current setting.
void set_rate_control(GstElement *element, int mode) {
  GEnumClass *modes = rate_control_enum(element);
  if (modes == nullptr) {
    return;
  }
  for (guint i = 0; i < modes->n_values; ++i) {
    if (mode_of_nick(modes->values[i].value_nick) == mode) {
      g_object_set(element, "rate-control", modes->values[i].value, nullptr);
      return;
    }
  }
}

const char *caps_profile(VaProfile profile) {
  switch (profile) {
  case VaProfile::H264Main:
    return "main";
  case VaProfile::H264High:
    return "high";
  case VaProfile::H264ConstrainedBaseline:
    break;
  }
  return "constrained-baseline";
}

// The VA-API elements get the profile through their output caps; a stand-in passes raw video.
bool is_h264_element(const std::string &name) {
  return std::find(std::begin(element_names), std::end(element_names), name) !=
         std::end(element_names);
}

} // namespace

// An override is returned before GStreamer is touched and without checking that such an element
// exists.
std::optional<std::string> registered_h264_element() {
  {
    std::lock_guard lock(element_override_mutex);
    if (element_override()) {
      return element_override();
    }
  }
  if (!ensure_gstreamer()) {
    return std::nullopt;
  }
  for (const char *name : element_names) {
    if (GstElementFactory *factory = gst_element_factory_find(name)) {
      // The find call returns a reference of its own; only the factory's existence matters here.
      gst_object_unref(factory);
      return std::string(name);
    }
  }
  return std::nullopt;
}

void set_h264_element_for_testing(std::optional<std::string> element) {
  std::lock_guard lock(element_override_mutex);
  element_override() = std::move(element);
}

// Only `pipeline` is released here: once the three elements are in the bin, it owns them and the
// other pointers are borrowed. `pictures` counts accepted buffers and drives their timestamps.
struct VaapiH264EncoderWrapper::Pipeline {
  GstElement *pipeline = nullptr;
  GstElement *source = nullptr;
  GstElement *encoder = nullptr;
  GstElement *sink = nullptr;
  GstVideoInfo info{};
  uint64_t pictures = 0;
  int frame_rate = 30;

  ~Pipeline() {
    if (pipeline != nullptr) {
      // GStreamer requires an element to be in the NULL state before its last reference goes; this
      // also stops the streaming threads.
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
};

namespace {

// The element's own error, when it stopped with one, after ": ".
std::string element_error(const VaapiH264EncoderWrapper::Pipeline &p) {
  GstBus *bus = gst_element_get_bus(p.pipeline);
  // Does not wait, and discards other messages queued ahead of the error. With no error the result
  // is empty, so the caller can append it unconditionally.
  GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (message == nullptr) {
    return {};
  }
  GError *error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = error != nullptr ? std::string(": ") + error->message : std::string();
  g_clear_error(&error);
  gst_message_unref(message);
  return text;
}

} // namespace

VaapiH264EncoderWrapper::VaapiH264EncoderWrapper() = default;

VaapiH264EncoderWrapper::~VaapiH264EncoderWrapper() { Destroy(); }

// Any earlier session is torn down first, so even rejected arguments leave the object
// uninitialized. `initialized_` is set last, since `Encode` relies on it before dereferencing
// `pipeline_` and `gop_`.
bool VaapiH264EncoderWrapper::Initialize(int width, int height, int bitrate, int intra_period,
                                         int intra_idr_period, int ip_period, int frame_rate,
                                         VaProfile profile, int rc_mode) {
  Destroy();
  if (const auto error = check_periods(intra_period, intra_idr_period, ip_period)) {
    log(LoggingSeverity::Warning, *error);
    return false;
  }
  if (width <= 0 || height <= 0 || frame_rate <= 0) {
    log(LoggingSeverity::Warning, "The frame size and rate must be positive");
    return false;
  }
  // Comes after the checks, so the default is derived from a positive size and frame rate.
  if (bitrate == 0) {
    bitrate = default_bitrate(width, height, frame_rate);
  }
  const CodedSize size = coded_size(width, height);
  if (const auto text = crop_text(width, height, size)) {
    log(LoggingSeverity::Info, *text);
  }
  width_ = width;
  height_ = height;
  frame_rate_ = frame_rate;
  bitrate_ = bitrate;

  display_ = std::make_unique<VaapiDisplayDrm>();
  if (!display_->Open()) {
    Destroy();
    return false;
  }
  std::vector<LogEntry> lines;
  const StreamSettings stream = stream_settings(width, height, profile, ip_period, &lines);

  const std::optional<std::string> element = registered_h264_element();
  // `ensure_gstreamer` is called here as well because an overridden element name comes back
  // without it having run.
  if (!element || !ensure_gstreamer()) {
    log(LoggingSeverity::Error, "No VA-API H.264 encoder element is registered");
    Destroy();
    return false;
  }
  auto pipeline = std::make_unique<Pipeline>();
  pipeline->frame_rate = frame_rate;
  pipeline->pipeline = gst_pipeline_new("vaapi-h264");
  pipeline->source = gst_element_factory_make("appsrc", nullptr);
  pipeline->encoder = make_codec_element(*element);
  pipeline->sink = gst_element_factory_make("appsink", nullptr);
  if (pipeline->source == nullptr || pipeline->encoder == nullptr || pipeline->sink == nullptr) {
    // These elements are not in the bin yet, so the `Pipeline` destructor would not free them.
    // Sinking the floating reference and then dropping it does.
    for (GstElement *made : {pipeline->source, pipeline->encoder, pipeline->sink}) {
      if (made != nullptr) {
        gst_object_unref(gst_object_ref_sink(made));
      }
    }
    log(LoggingSeverity::Error, "Failed to create the " + *element + " element");
    Destroy();
    return false;
  }
  gst_bin_add_many(GST_BIN(pipeline->pipeline), pipeline->source, pipeline->encoder, pipeline->sink,
                   nullptr);

  const RateControlChoice rate_control =
      choose_rate_control(rc_mode, supported_rate_controls(pipeline->encoder));
  lines.insert(lines.end(), rate_control.lines.begin(), rate_control.lines.end());
  for (const LogEntry &line : lines) {
    log(line.severity, line.text);
  }
  // Filled in declaration order; `init_qp`, `min_qp` and `target_percentage` keep their defaults
  // of 26, 0 and 66 and are passed on below.
  settings_ = {*element,          bitrate, intra_idr_period,
               rate_control.mode, profile, stream.entropy_coding_mode_flag};
  GstElement *encoder = pipeline->encoder;
  // 2500000 becomes 2500, and 900 would divide to 0 but is raised to 1. Where two names are
  // listed, they are the two plugins' names for the same setting.
  set_first_property(encoder, {"bitrate"}, std::max(1, bitrate / 1000)); // kilobits per second
  set_first_property(encoder, {"key-int-max", "keyframe-period"}, intra_idr_period);
  // `Encode` expects one output for each input. A B-frame would be held back until a later picture
  // arrived, and the pull would run into its timeout.
  set_first_property(encoder, {"b-frames", "max-bframes"}, 0);
  set_first_property(encoder, {"ref-frames", "refs"}, 1);
  set_first_property(encoder, {"cabac"}, stream.entropy_coding_mode_flag ? 1 : 0);
  set_first_property(encoder, {"qpi", "init-qp"}, settings_.init_qp);
  set_first_property(encoder, {"min-qp"}, settings_.min_qp);
  set_first_property(encoder, {"target-percentage"}, settings_.target_percentage);
  set_rate_control(encoder, rate_control.mode);
  applied_bitrate_ = bitrate;

  // This one description gives both the source caps and the plane layout `Encode` writes, so the
  // two agree on strides and buffer size.
  gst_video_info_set_format(&pipeline->info, GST_VIDEO_FORMAT_I420, static_cast<guint>(width),
                            static_cast<guint>(height));
  pipeline->info.fps_n = frame_rate;
  pipeline->info.fps_d = 1;
  GstCaps *raw = gst_video_info_to_caps(&pipeline->info);
  g_object_set(pipeline->source, "caps", raw, "format", GST_FORMAT_TIME, "is-live", TRUE, "block",
               FALSE, nullptr);
  gst_caps_unref(raw);
  // Without "sync" the sink hands over a picture as soon as it is coded instead of holding it
  // until its timestamp.
  g_object_set(pipeline->sink, "sync", FALSE, "emit-signals", FALSE, nullptr);

  bool linked = gst_element_link(pipeline->source, pipeline->encoder) != FALSE;
  if (is_h264_element(*element)) {
    // "byte-stream" gives Annex B start codes and "au" puts a whole access unit in each buffer, so
    // one pulled sample is one complete picture.
    GstCaps *h264 = gst_caps_new_simple("video/x-h264", "profile", G_TYPE_STRING,
                                        caps_profile(profile), "stream-format", G_TYPE_STRING,
                                        "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr);
    linked = linked && gst_element_link_filtered(pipeline->encoder, pipeline->sink, h264) != FALSE;
    gst_caps_unref(h264);
  } else {
    linked = linked && gst_element_link(pipeline->encoder, pipeline->sink) != FALSE;
  }
  // A live source: the sink does not preroll, so the change completes with the first picture.
  if (!linked ||
      gst_element_set_state(pipeline->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log(LoggingSeverity::Error, "Failed to start the " + *element + " element");
    // Still held by the local variable, so it is stopped here, before `Destroy` closes the
    // display.
    pipeline.reset();
    Destroy();
    return false;
  }
  pipeline_ = std::move(pipeline);
  gop_.emplace(intra_period, intra_idr_period, stream.ip_period);
  initialized_ = true;
  return true;
}

// Blocks the caller until the element answers or `picture_timeout` passes. There are no size
// arguments: the planes must hold the dimensions given to `Initialize`, with no padding between
// rows.
bool VaapiH264EncoderWrapper::Encode(uint32_t fourcc, const uint8_t *y, const uint8_t *u,
                                     const uint8_t *v, bool force_idr, std::vector<uint8_t> &out) {
  if (!initialized_ || y == nullptr || u == nullptr || v == nullptr) {
    return false;
  }
  if (fourcc != kFourccI420) {
    log(LoggingSeverity::Error, "Failed to upload surface");
    return false;
  }
  const PictureDecision picture = gop_->next(force_idr);
  Pipeline &p = *pipeline_;
  if (picture.type == FrameType::IDR) {
    // A rate of zero or below is not passed on, so the element keeps its last one. Comparing with
    // `applied_bitrate_` avoids setting an unchanged value again.
    if (bitrate_ != applied_bitrate_ && bitrate_ > 0) {
      set_first_property(p.encoder, {"bitrate"}, std::max(1, bitrate_ / 1000));
      applied_bitrate_ = bitrate_;
      settings_.bitrate = bitrate_;
    }
    // An unforced IDR with `encode_count` 0 needs no request, as a fresh element starts with a key
    // frame itself.
    if (force_idr || picture.encode_count != 0) {
      // The element keeps its own GOP; a forced IDR restarts it.
      GstPad *pad = gst_element_get_static_pad(p.encoder, "src");
      // Sent before the buffer is pushed so that it applies to this picture. No running time means
      // as soon as possible, and TRUE asks for the stream headers too. The pad takes ownership of
      // the event.
      gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE,
                                                                          ++key_frame_requests_));
      gst_object_unref(pad);
    }
  }

  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, p.info.size, nullptr);
  GstVideoFrame frame;
  if (buffer == nullptr || !gst_video_frame_map(&frame, &p.info, buffer, GST_MAP_WRITE)) {
    if (buffer != nullptr) {
      gst_buffer_unref(buffer);
    }
    log(LoggingSeverity::Error, "Failed to upload surface");
    return false;
  }
  const std::size_t luma_width = static_cast<std::size_t>(width_);
  const std::size_t chroma_width = static_cast<std::size_t>(width_ / 2);
  const uint8_t *sources[3] = {y, u, v};
  for (guint plane = 0; plane < 3; ++plane) {
    auto *target = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane));
    const std::size_t row = plane == 0 ? luma_width : chroma_width;
    const int rows = plane == 0 ? height_ : height_ / 2;
    for (int r = 0; r < rows; ++r) {
      // Copied row by row because GStreamer pads its rows: at width 642 a luma row of 642 bytes
      // goes into a stride of 644, and a chroma row of 321 into 324.
      std::memcpy(target + static_cast<std::size_t>(r) * stride,
                  sources[plane] + static_cast<std::size_t>(r) * row, row);
    }
  }
  gst_video_frame_unmap(&frame);
  // Computed from the count, not summed, so rounding does not build up: picture 45 at 30 frames
  // per second gets 1.5 s. The rate is the one given to `Initialize`; `set_frame_rate` does not
  // alter it.
  GST_BUFFER_PTS(buffer) =
      gst_util_uint64_scale(p.pictures, GST_SECOND, static_cast<guint64>(p.frame_rate));
  GST_BUFFER_DURATION(buffer) =
      gst_util_uint64_scale(1, GST_SECOND, static_cast<guint64>(p.frame_rate));
  // The push takes ownership of the buffer even when it fails, so there is no unref on the error
  // path.
  if (gst_app_src_push_buffer(GST_APP_SRC(p.source), buffer) != GST_FLOW_OK) {
    log(LoggingSeverity::Error, "Failed to upload surface");
    return false;
  }
  // Counted as soon as the buffer is accepted, so a picture that yields no output still uses up
  // its timestamp and the next one does not repeat it.
  ++p.pictures;
  GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p.sink), picture_timeout);
  if (sample == nullptr) {
    log(LoggingSeverity::Error, "The H.264 encoder element gave no picture" + element_error(p));
    return false;
  }
  GstBuffer *coded = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (coded == nullptr || !gst_buffer_map(coded, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    log(LoggingSeverity::Error, "The H.264 encoder element gave an unreadable picture");
    return false;
  }
  // The bytes are copied out because the mapped memory belongs to the sample, which is released
  // just below.
  out.assign(map.data, map.data + map.size);
  gst_buffer_unmap(coded, &map);
  gst_sample_unref(sample);
  gop_->commit(picture);
  return true;
}

// The pipeline goes first, so the element has stopped before the display closes. `frame_rate_` and
// `bitrate_` keep their values until the next `Initialize` or setter call.
void VaapiH264EncoderWrapper::Destroy() {
  pipeline_.reset();
  if (display_ != nullptr) {
    display_->Close();
    display_.reset();
  }
  gop_.reset();
  settings_ = {};
  width_ = 0;
  height_ = 0;
  applied_bitrate_ = 0;
  key_frame_requests_ = 0;
  initialized_ = false;
}

} // namespace livekit_ffi
