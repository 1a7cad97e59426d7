/*
 * Chooses and creates video encoders from three sources: a pass-through for already encoded
 * frames, hardware backends, and software encoders run as small GStreamer pipelines. A requested
 * format may carry a backend mark, which is read first and then stripped, because the listed
 * formats are compared without it. The internal factory fixes its backend order at construction,
 * and later queries and creations walk that order. The outer factory rejects formats that nobody
 * lists and wraps each encoder not requested as pass-through in a guard that drops already encoded
 * frames.
 */
#include "native/video_encoder_factory.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "native/nvidia/nvidia_encoder_factory.hpp"
#include "native/passthrough_video_encoder.hpp"
#include "native/runtime.hpp"
#include "native/vaapi/vaapi_encoder_factory.hpp"
#include "native/vaapi/vaapi_log.hpp"

namespace livekit_ffi {

namespace {

using vaapi::log;
using webrtc::SdpVideoFormat;
using webrtc::VideoCodecType;

// The longest that one Encode call waits for the coded picture before it reports an error.
constexpr GstClockTime picture_timeout = 2 * GST_SECOND;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Text for log messages. VP9 with profile-id 0 becomes "VP9 {profile-id=0}"; a format without
// parameters stays as its bare name, since first is then still true and no brace was opened.
std::string format_text(const SdpVideoFormat &format) {
  std::string out = format.name;
  bool first = true;
  for (const auto &[key, value] : format.parameters) {
    out += first ? " {" : ", ";
    out += key + "=" + value;
    first = false;
  }
  return first ? out : out + "}";
}

// GStreamer has to be initialised before its registry is searched, so a failed start reads as "not
// registered". The found factory is a reference that must be released.
bool element_registered(const char *name) {
  if (!ensure_gstreamer()) {
    return false;
  }
  GstElementFactory *factory = gst_element_factory_find(name);
  if (factory == nullptr) {
    return false;
  }
  gst_object_unref(factory);
  return true;
}

// A software encoder over a GStreamer element, one picture in, one access unit out.
class ElementVideoEncoder : public webrtc::VideoEncoder {
public:
  // Only stores the names; the pipeline does not exist until InitEncode, and Encode reports
  // uninitialized before that.
  ElementVideoEncoder(std::string element, VideoCodecType codec)
      : element_(std::move(element)), codec_(codec) {}
  ~ElementVideoEncoder() override { stop(); }
  // The object owns raw GStreamer references that stop() releases, so a copy would release them
  // twice.
  ElementVideoEncoder(const ElementVideoEncoder &) = delete;
  ElementVideoEncoder &operator=(const ElementVideoEncoder &) = delete;

  // Builds and starts a fresh pipeline for the given size and rate. It may be called again to
  // reconfigure; invalid parameters are refused before stop(), so they leave a running pipeline as
  // it was.
  int InitEncode(const webrtc::VideoCodec *codec, const webrtc::VideoEncoderSettings &) override {
    if (codec == nullptr || codec->width <= 0 || codec->height <= 0) {
      return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    stop();
    settings_ = *codec;
    const std::string rate = std::to_string(std::max(1u, codec->startBitrate));
    std::string chain = element_ + " name=encoder";
    if (element_ == "vp8enc" || element_ == "vp9enc") {
      // Encode waits for the output of each picture before it returns, so the encoder must not
      // hold pictures back to look ahead: lag-in-frames=0. startBitrate is in kilobits per second
      // and the property in bits, so 300 becomes 300000, and 0 is raised to 1 and becomes 1000.
      chain += " deadline=1 lag-in-frames=0 cpu-used=8 keyframe-max-dist=3000 target-bitrate=" +
               std::to_string(std::max(1u, codec->startBitrate) * 1000);
    } else if (element_ == "openh264enc") {
      chain += " gop-size=3000 bitrate=" + std::to_string(std::max(1u, codec->startBitrate) * 1000);
    }
    // The names source, sink and encoder are how the elements are found again below. With
    // sync=false the sink hands out a coded picture at once instead of holding it until its
    // timestamp is due on the clock.
    const std::string launch = "appsrc name=source is-live=true format=time ! " + chain +
                               " ! appsink name=sink sync=false";
    GError *error = nullptr;
    pipeline_ = gst_parse_launch(launch.c_str(), &error);
    g_clear_error(&error);
    if (pipeline_ == nullptr) {
      return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
    }
    // Each lookup returns a new reference, which stop() releases separately from the pipeline's
    // own.
    source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "source");
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    encoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "encoder");
    gst_video_info_set_format(&info_, GST_VIDEO_FORMAT_I420, static_cast<guint>(codec->width),
                              static_cast<guint>(codec->height));
    // At least 1, because Encode divides by this number to get timestamps.
    info_.fps_n = static_cast<gint>(std::max<uint32_t>(codec->maxFramerate, 1));
    info_.fps_d = 1;
    GstCaps *caps = gst_video_info_to_caps(&info_);
    // The source needs to announce size, format and rate before data flows, so the caps are set
    // before the pipeline plays. The property does not take over the local reference, which is
    // released next.
    g_object_set(source_, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Only an outright failure counts. The change may still be pending here, since the sink has
    // nothing to show until the first picture is pushed.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      stop();
      return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
    }
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
  }
  // The pointer is borrowed: stop() neither clears nor frees it, so it survives a new InitEncode
  // and must outlive its use in Encode.
  int RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback *callback) override {
    callback_ = callback;
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
  }
  int Release() override {
    stop();
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
  }
  // Synchronous: copies the picture into a GStreamer buffer, pushes it, waits for the coded result
  // and calls the callback on the calling thread before returning.
  int Encode(const webrtc::VideoFrame &frame,
             const std::vector<webrtc::VideoFrameType> *frame_types) override {
    if (pipeline_ == nullptr || callback_ == nullptr) {
      return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    }
    const std::shared_ptr<const webrtc::I420Buffer> i420 =
        frame.buffer != nullptr ? frame.buffer->ToI420() : nullptr;
    // The caps and the buffer size were fixed in InitEncode, so a picture of another size is
    // refused until the encoder is initialised again.
    if (i420 == nullptr || i420->width() != settings_.width || i420->height() != settings_.height) {
      return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    // Only the first entry is looked at, as there is a single stream.
    if (frame_types != nullptr && !frame_types->empty() &&
        frame_types->front() == webrtc::VideoFrameType::kVideoFrameKey) {
      GstPad *pad = gst_element_get_static_pad(encoder_, "src");
      // The event travels upstream, so it is sent into the encoder's source pad. It goes before
      // the push below so that it can take effect on this picture; GST_CLOCK_TIME_NONE asks for
      // the key frame as soon as possible.
      gst_pad_send_event(pad,
                         gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
      gst_object_unref(pad);
    }
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, info_.size, nullptr);
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info_, buffer, GST_MAP_WRITE)) {
      gst_buffer_unref(buffer);
      return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
    }
    const uint8_t *planes[3] = {i420->DataY(), i420->DataU(), i420->DataV()};
    for (guint plane = 0; plane < 3; ++plane) {
      auto *target = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
      const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane));
      // Rows are copied one at a time because GStreamer pads them to a multiple of four while the
      // source is read as tightly packed. At width 322 a luma row copies 322 bytes into a stride
      // of 324, and a chroma row copies 161 bytes into a stride of 164.
      const std::size_t row = plane == 0 ? static_cast<std::size_t>(i420->width())
                                         : static_cast<std::size_t>(i420->width() / 2);
      const int rows = plane == 0 ? i420->height() : i420->height() / 2;
      for (int r = 0; r < rows; ++r) {
        std::memcpy(target + static_cast<std::size_t>(r) * stride,
                    planes[plane] + static_cast<std::size_t>(r) * row, row);
      }
    }
    // Must come before the push, which gives the buffer away.
    gst_video_frame_unmap(&mapped);
    // Timestamps come from the picture count, not from the frame's own time. At 30 pictures per
    // second, picture 0 gets 0 ns and picture 3 gets 100000000 ns.
    GST_BUFFER_PTS(buffer) =
        gst_util_uint64_scale(pictures_++, GST_SECOND, static_cast<guint64>(info_.fps_n));
    // The push takes ownership of the buffer even when it fails, so there is nothing to release on
    // this path.
    if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK) {
      return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
    }
    // Null means that the timeout passed or the stream ended.
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), picture_timeout);
    if (sample == nullptr) {
      return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
    }
    GstBuffer *coded = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (coded == nullptr || !gst_buffer_map(coded, &map, GST_MAP_READ)) {
      gst_sample_unref(sample);
      return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
    }
    webrtc::EncodedImage image;
    // Copies the bytes, since the mapped memory is gone after the unmap below while the image may
    // be kept by its receiver.
    image.data = std::make_shared<const std::vector<uint8_t>>(map.data, map.data + map.size);
    // GStreamer marks pictures that depend on others as delta units; a missing flag therefore
    // means a key frame.
    image.frame_type = GST_BUFFER_FLAG_IS_SET(coded, GST_BUFFER_FLAG_DELTA_UNIT)
                           ? webrtc::VideoFrameType::kVideoFrameDelta
                           : webrtc::VideoFrameType::kVideoFrameKey;
    gst_buffer_unmap(coded, &map);
    gst_sample_unref(sample);
    image.encoded_width = settings_.width;
    image.encoded_height = settings_.height;
    image.rtp_timestamp = frame.rtp_timestamp;
    image.color_space = frame.color_space;
    webrtc::CodecSpecificInfo info;
    info.codecType = codec_;
    if (codec_ == VideoCodecType::kVideoCodecH264) {
      info.H264.temporal_idx = 0;
    }
    (void)callback_->OnEncodedImage(image, &info);
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
  }
  // Changes the bitrate of the running encoder without rebuilding the pipeline. The sum is already
  // in bits per second, so it is not multiplied as in InitEncode, and a sum of 0 is raised to 1.
  void SetRates(const webrtc::RateControlParameters &parameters) override {
    if (encoder_ == nullptr) {
      return;
    }
    const uint32_t bps = parameters.bitrate.get_sum_bps();
    if (element_ == "vp8enc" || element_ == "vp9enc") {
      // g_object_set is variadic and cannot convert its arguments, so the cast has to match the
      // property's type: signed here, unsigned for openh264enc.
      g_object_set(encoder_, "target-bitrate", static_cast<gint>(std::max(1u, bps)), nullptr);
    } else if (element_ == "openh264enc") {
      g_object_set(encoder_, "bitrate", static_cast<guint>(std::max(1u, bps)), nullptr);
    }
  }
  webrtc::EncoderInfo GetEncoderInfo() const override {
    webrtc::EncoderInfo info;
    info.implementation_name = element_;
    info.preferred_pixel_formats = {webrtc::VideoFrameBufferPixelFormat::kI420};
    return info;
  }

private:
  // Safe to repeat, and also the clean-up for a failed start. The pipeline must reach the NULL
  // state before its last reference goes, and the three named elements hold references of their
  // own.
  void stop() {
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      for (GstElement *element : {source_, sink_, encoder_}) {
        if (element != nullptr) {
          gst_object_unref(element);
        }
      }
      gst_object_unref(pipeline_);
    }
    pipeline_ = source_ = sink_ = encoder_ = nullptr;
    // A new pipeline starts its timestamps at zero again.
    pictures_ = 0;
  }

  std::string element_;
  VideoCodecType codec_;
  webrtc::VideoCodec settings_;
  webrtc::EncodedImageCallback *callback_ = nullptr;
  GstElement *pipeline_ = nullptr;
  GstElement *source_ = nullptr;
  GstElement *sink_ = nullptr;
  GstElement *encoder_ = nullptr;
  GstVideoInfo info_{};
  guint64 pictures_ = 0;
};

// Ties a GStreamer element to the format it is offered under and the codec type reported with each
// coded picture.
struct SoftwareCodec {
  const char *element;
  SdpVideoFormat format;
  VideoCodecType type;
};

// In the order of the library's template: VP8, H.264, (AV1: no payloader), VP9.
std::vector<SoftwareCodec> software_codecs() {
  return {{"vp8enc", {"VP8", {}}, VideoCodecType::kVideoCodecVP8},
          {"openh264enc",
           {"H264",
            {{"profile-level-id", "42e01f"},
             {"level-asymmetry-allowed", "1"},
             {"packetization-mode", "1"}}},
           VideoCodecType::kVideoCodecH264},
          {"vp9enc", {"VP9", {{"profile-id", "0"}}}, VideoCodecType::kVideoCodecVP9}};
}

std::unique_ptr<webrtc::VideoEncoderFactory> make_nvenc() {
  return std::make_unique<webrtc::NvidiaVideoEncoderFactory>();
}
std::unique_ptr<webrtc::VideoEncoderFactory> make_vaapi() {
  return std::make_unique<webrtc::VAAPIVideoEncoderFactory>();
}

// One flag for the whole process, so the guard's warning appears once however many encoders exist.
std::atomic<bool> guard_warned{false};

} // namespace

// Compares without regard to case and treats H265 and HEVC as one codec: "H265" and "hevc" match,
// "VP8" and "vp9" do not. Parameters play no part.
bool IsSameCodecName(std::string_view a, std::string_view b) {
  const std::string x = lower(a);
  const std::string y = lower(b);
  if (x == y) {
    return true;
  }
  const auto h265 = [](const std::string &name) { return name == "h265" || name == "hevc"; };
  return h265(x) && h265(y);
}

// Works on its own copy, so the caller's format keeps the mark. Erasing an absent key does
// nothing, so unmarked formats pass through unchanged.
SdpVideoFormat StripBackendParameter(SdpVideoFormat format) {
  format.parameters.erase(std::string(kBackendParameter));
  return format;
}

// Hands over functions only; the hardware is not probed until InternalFactory calls them.
HardwareBackends real_hardware_backends() {
  return {webrtc::NvidiaVideoEncoderFactory::IsSupported,
          webrtc::VAAPIVideoEncoderFactory::IsSupported, make_nvenc, make_vaapi};
}

// ---- software

SoftwareVideoEncoderFactory::SoftwareVideoEncoderFactory() {
  // Presence is checked once, here. Create and QueryCodecSupport rely on the resulting list, so an
  // element registered later is not noticed by this object.
  for (const SoftwareCodec &codec : software_codecs()) {
    if (element_registered(codec.element)) {
      formats_.push_back(codec.format);
    }
  }
}

webrtc::CodecSupport
SoftwareVideoEncoderFactory::QueryCodecSupport(const SdpVideoFormat &format,
                                               std::optional<std::string> scalability_mode) const {
  // The second value of the answer is power efficiency, which is false for software in every case.
  if (!webrtc::IsCodecInList(format, formats_)) {
    return {false, false};
  }
  // One spatial layer; the VP8 and VP9 encoders also layer in time.
  if (scalability_mode && *scalability_mode != "L1T1") {
    const bool vpx = lower(format.name) == "vp8" || lower(format.name) == "vp9";
    if (!vpx || (*scalability_mode != "L1T2" && *scalability_mode != "L1T3")) {
      return {false, false};
    }
  }
  return {true, false};
}

std::unique_ptr<webrtc::VideoEncoder>
SoftwareVideoEncoderFactory::Create(const SdpVideoFormat &format) {
  for (const SoftwareCodec &codec : software_codecs()) {
    // The table also holds codecs whose element is not registered, so the format must be in
    // formats_ as well.
    if (webrtc::IsSameCodec(codec.format, format) && webrtc::IsCodecInList(format, formats_)) {
      return std::make_unique<ElementVideoEncoder>(codec.element, codec.type);
    }
  }
  return nullptr;
}

// ---- the internal factory

VideoEncoderFactory::InternalFactory::InternalFactory(const HardwareBackends &hardware) {
  // The pass-through is registered unconditionally and first; the loops that look for a real
  // encoder have to skip it explicitly.
  backends_.push_back(
      {VideoEncoderBackend::Preencoded, std::make_unique<PassthroughVideoEncoderFactory>()});
  const char *env = std::getenv(std::string(kPreferredHwEncoderEnv).c_str());
  const std::string preferred = env != nullptr ? env : "";
  bool vaapi_first = false;
  // Used only to decide whether an unavailable backend deserves a warning; the order itself
  // depends on vaapi_first.
  std::optional<VideoEncoderBackend> wished;
  if (env != nullptr) {
    // The comparison is exact, so "VAAPI" is reported as invalid and the default order, NVENC
    // first, stays.
    if (preferred == "vaapi") {
      vaapi_first = true;
      wished = VideoEncoderBackend::Vaapi;
    } else if (preferred == "nvenc") {
      wished = VideoEncoderBackend::Nvenc;
    } else {
      log(LoggingSeverity::Warning, "Ignoring invalid LIVEKIT_PREFERRED_HW_ENCODER=\"" + preferred +
                                        "\"; expected \"nvenc\" or \"vaapi\".");
    }
  }
  // Appends a backend only if its check exists and succeeds, and calls the make function only
  // then. The order of the add calls becomes the order of preference everywhere else.
  const auto add = [&](VideoEncoderBackend backend) {
    const bool nvenc = backend == VideoEncoderBackend::Nvenc;
    const bool supported = nvenc
                               ? hardware.nvenc_supported != nullptr && hardware.nvenc_supported()
                               : hardware.vaapi_supported != nullptr && hardware.vaapi_supported();
    if (supported) {
      backends_.push_back({backend, nvenc ? hardware.make_nvenc() : hardware.make_vaapi()});
    } else if (wished == backend) {
      log(LoggingSeverity::Warning,
          nvenc ? "LIVEKIT_PREFERRED_HW_ENCODER=nvenc requested, but NVENC is unavailable; "
                  "falling back to other encoders."
                : "LIVEKIT_PREFERRED_HW_ENCODER=vaapi requested, but VAAPI is unavailable; "
                  "falling back to other encoders.");
    }
  };
  if (vaapi_first) {
    add(VideoEncoderBackend::Vaapi);
    add(VideoEncoderBackend::Nvenc);
  } else {
    add(VideoEncoderBackend::Nvenc);
    add(VideoEncoderBackend::Vaapi);
  }
}

// Lists software formats first, then hardware ones, then the pass-through formats whose codec some
// real encoder also offers. Duplicates between backends are kept.
std::vector<SdpVideoFormat> VideoEncoderFactory::InternalFactory::GetSupportedFormats() const {
  std::vector<SdpVideoFormat> out = software_.GetSupportedFormats();
  for (const VideoEncoderBackendFactory &backend : backends_) {
    if (backend.backend != VideoEncoderBackend::Preencoded) {
      const auto formats = backend.factory->GetSupportedFormats();
      out.insert(out.end(), formats.begin(), formats.end());
    }
  }
  // A snapshot, because out grows in the loop below: the test must see only real encoders' formats
  // and must not walk a vector that is being appended to.
  const std::vector<SdpVideoFormat> real = out;
  for (const VideoEncoderBackendFactory &backend : backends_) {
    if (backend.backend != VideoEncoderBackend::Preencoded) {
      continue;
    }
    for (const SdpVideoFormat &format : backend.factory->GetSupportedFormats()) {
      // Names alone decide, so a pass-through format called HEVC stays if a real encoder lists
      // H265.
      if (std::ranges::any_of(real, [&](const SdpVideoFormat &known) {
            return IsSameCodecName(known.name, format.name);
          })) {
        out.push_back(format);
      }
    }
  }
  return out;
}

std::vector<SdpVideoFormat> VideoEncoderFactory::InternalFactory::GetImplementations() const {
  std::vector<SdpVideoFormat> out;
  for (const VideoEncoderBackendFactory &backend : backends_) {
    if (backend.backend == VideoEncoderBackend::Preencoded) {
      continue;
    }
    for (const SdpVideoFormat &format : backend.factory->GetImplementations()) {
      out.push_back(WithBackend(format, backend.backend));
      // Each hardware format appears twice, under its own backend and under the general hardware
      // mark: one VAAPI format gives a Vaapi and a Hardware entry.
      if (backend.backend == VideoEncoderBackend::Nvenc ||
          backend.backend == VideoEncoderBackend::Vaapi ||
          backend.backend == VideoEncoderBackend::VideoToolbox) {
        out.push_back(WithBackend(format, VideoEncoderBackend::Hardware));
      }
    }
  }
  for (const SdpVideoFormat &format : software_.GetSupportedFormats()) {
    out.push_back(WithBackend(format, VideoEncoderBackend::Software));
  }
  return out;
}

// Picks the backends a mark allows, in preference order. Hardware stands for every hardware
// backend, other marks only for themselves; Software yields an empty list because software_ is not
// in backends_. The pointers refer into backends_ and hold only while that vector is unchanged.
std::vector<const VideoEncoderBackendFactory *>
VideoEncoderFactory::InternalFactory::candidates(VideoEncoderBackend mark) const {
  std::vector<const VideoEncoderBackendFactory *> out;
  for (const VideoEncoderBackendFactory &backend : backends_) {
    const bool hardware = backend.backend == VideoEncoderBackend::Hardware ||
                          backend.backend == VideoEncoderBackend::Nvenc ||
                          backend.backend == VideoEncoderBackend::Vaapi ||
                          backend.backend == VideoEncoderBackend::VideoToolbox;
    if (backend.backend == mark || (mark == VideoEncoderBackend::Hardware && hardware)) {
      out.push_back(&backend);
    }
  }
  return out;
}

// A pass-through backend does no encoding, so the codec name is enough; real encoders must also
// agree on the parameters that IsSameCodec compares.
bool VideoEncoderFactory::InternalFactory::candidate_lists(
    const VideoEncoderBackendFactory &backend, const SdpVideoFormat &format) const {
  return std::ranges::any_of(backend.factory->GetSupportedFormats(),
                             [&](const SdpVideoFormat &supported) {
                               return backend.backend == VideoEncoderBackend::Preencoded
                                          ? IsSameCodecName(supported.name, format.name)
                                          : webrtc::IsSameCodec(supported, format);
                             });
}

// Tries the marked backend first, then software, then any hardware. An unmet mark is not a refusal
// here, and the scalability mode counts only in the software answer.
webrtc::CodecSupport VideoEncoderFactory::InternalFactory::QueryCodecSupport(
    const SdpVideoFormat &marked, std::optional<std::string> scalability_mode) const {
  const std::optional<VideoEncoderBackend> mark = backend_of(marked);
  const SdpVideoFormat format = StripBackendParameter(marked);
  // A negative software answer becomes nullopt, not a final "no", so that the hardware backends
  // below are still asked.
  const auto software = [&]() -> std::optional<webrtc::CodecSupport> {
    if (webrtc::FuzzyMatchSdpVideoFormat(software_.GetSupportedFormats(), format)) {
      const webrtc::CodecSupport answer = software_.QueryCodecSupport(format, scalability_mode);
      if (answer.is_supported) {
        return answer;
      }
    }
    return std::nullopt;
  };
  if (mark == VideoEncoderBackend::Software) {
    if (auto answer = software()) {
      return *answer;
    }
  } else if (mark && *mark != VideoEncoderBackend::Auto) {
    for (const VideoEncoderBackendFactory *backend : candidates(*mark)) {
      if (candidate_lists(*backend, format)) {
        return {true, true};
      }
    }
  }
  // Software is asked before hardware, the reverse of the order in Create, so a format both can
  // encode is answered without power efficiency unless a hardware mark was met above.
  if (auto answer = software()) {
    return *answer;
  }
  for (const VideoEncoderBackendFactory &backend : backends_) {
    if (backend.backend != VideoEncoderBackend::Preencoded && candidate_lists(backend, format)) {
      return {true, true};
    }
  }
  return {false, false};
}

// Honours the mark if it can, otherwise warns and takes the first hardware backend that lists the
// format, then software. Only a pre-encoded request never falls back.
std::unique_ptr<webrtc::VideoEncoder>
VideoEncoderFactory::InternalFactory::Create(const SdpVideoFormat &marked) {
  const std::optional<VideoEncoderBackend> mark = backend_of(marked);
  const SdpVideoFormat format = StripBackendParameter(marked);
  // Dereferences mark, so it may be called only in the branches where a mark is present.
  const auto fallback_warning = [&] {
    log(LoggingSeverity::Warning, "Requested video encoder backend " +
                                      std::string(backend_word(*mark)) + " is unavailable for " +
                                      format_text(format) +
                                      "; falling back to another compatible encoder.");
  };
  if (mark == VideoEncoderBackend::Software) {
    // software_.Create accepts only formats it lists, so the request is first mapped to the listed
    // format that fits it.
    if (auto matched = webrtc::FuzzyMatchSdpVideoFormat(software_.GetSupportedFormats(), format)) {
      if (auto encoder = software_.Create(*matched)) {
        return encoder;
      }
    }
    fallback_warning();
  } else if (mark && *mark != VideoEncoderBackend::Auto) {
    for (const VideoEncoderBackendFactory *backend : candidates(*mark)) {
      for (const SdpVideoFormat &supported : backend->factory->GetSupportedFormats()) {
        const bool same = backend->backend == VideoEncoderBackend::Preencoded
                              ? IsSameCodecName(supported.name, format.name)
                              : webrtc::IsSameCodec(supported, format);
        if (same) {
          // Gets the requested format, not the listed one. A null result is not final here: the
          // search goes on with the next matching format or backend.
          if (auto encoder = backend->factory->Create(format)) {
            return encoder;
          }
        }
      }
    }
    // A real encoder cannot take frames that are already encoded, so null is the only useful
    // answer.
    if (*mark == VideoEncoderBackend::Preencoded) {
      log(LoggingSeverity::Error, "Pre-encoded pass-through encoder is unavailable for " +
                                      format_text(format) +
                                      "; refusing to fall back to a real encoder.");
      return nullptr;
    }
    fallback_warning();
  }
  for (const VideoEncoderBackendFactory &backend : backends_) {
    if (backend.backend != VideoEncoderBackend::Preencoded && candidate_lists(backend, format)) {
      return backend.factory->Create(format); // null or not: no other backend is tried
    }
  }
  if (auto matched = webrtc::FuzzyMatchSdpVideoFormat(software_.GetSupportedFormats(), format)) {
    if (auto encoder = software_.Create(*matched)) {
      return encoder;
    }
  }
  log(LoggingSeverity::Error, "No VideoEncoder found for " + format_text(format));
  return nullptr;
}

// ---- the factory

VideoEncoderFactory::VideoEncoderFactory() : VideoEncoderFactory(real_hardware_backends()) {}

// Takes the hardware checks and constructors from the caller, so backend selection can run without
// the real ones.
VideoEncoderFactory::VideoEncoderFactory(const HardwareBackends &hardware)
    : internal_(std::make_unique<InternalFactory>(hardware)) {}

std::vector<SdpVideoFormat> VideoEncoderFactory::GetSupportedFormats() const {
  return internal_->GetSupportedFormats();
}

std::vector<SdpVideoFormat> VideoEncoderFactory::GetImplementations() const {
  return internal_->GetImplementations();
}

webrtc::CodecSupport
VideoEncoderFactory::QueryCodecSupport(const SdpVideoFormat &format,
                                       std::optional<std::string> scalability_mode) const {
  return internal_->QueryCodecSupport(format, std::move(scalability_mode));
}

std::unique_ptr<webrtc::VideoEncoder> VideoEncoderFactory::Create(const SdpVideoFormat &format) {
  // The listed formats are compared without a mark, so it is stripped for this test only;
  // internal_ below still receives the marked format.
  if (!webrtc::IsCodecInList(StripBackendParameter(format), GetSupportedFormats())) {
    return nullptr;
  }
  std::unique_ptr<webrtc::VideoEncoder> encoder = internal_->Create(format);
  // A pre-encoded request yields the pass-through encoder or null, never a real encoder. It must
  // stay unwrapped, because the guard would drop the very frames it exists to forward.
  if (encoder == nullptr || backend_of(format) == VideoEncoderBackend::Preencoded) {
    return encoder;
  }
  return std::make_unique<EncodedFrameGuardEncoder>(std::move(encoder));
}

int EncodedFrameGuardEncoder::Encode(const webrtc::VideoFrame &frame,
                                     const std::vector<webrtc::VideoFrameType> *frame_types) {
  // FromNative gives non-null when the buffer carries an already encoded access unit instead of a
  // picture.
  if (livekit::EncodedVideoFrameBuffer::FromNative(frame.buffer) != nullptr) {
    // exchange sets the flag and returns its old value in one step, so only one of several threads
    // logs.
    if (!guard_warned.exchange(true)) {
      log(LoggingSeverity::Warning,
          "Dropping pre-encoded access unit sent to a non pass-through encoder; waiting for the "
          "sender to switch onto the pass-through backend");
    }
    // The dropped frame is reported as success, so the caller sees no encoder failure, but no
    // encoded image is delivered for it.
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
  }
  return encoder_->Encode(frame, frame_types);
}

} // namespace livekit_ffi
