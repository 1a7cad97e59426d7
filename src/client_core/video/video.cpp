/*
 * Lists cameras through GStreamer's device monitor and runs a pipeline that delivers square RGBA
 * preview frames and, when recording, a WebM file with sound. open_camera picks the device, builds
 * the pipeline, attaches the limit probes and the preview callback, and only then starts capture.
 * The pipeline's threads reach the recorder's data through a reference-counted Shared, so their
 * callbacks can outlast the recorder object. Recording ends through end_capture, called by
 * finish_draft or by the first probe to see the length limit passed; finish_draft then waits for
 * the end of stream. The file sits in a folder of its own, which VideoDraft deletes unless the
 * path is released.
 */
#include "client_core/video/video.hpp"

#include "client_core/media_player.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

namespace client_core::video {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *state_error = "Element failed to change its state";

// Takes ownership of the GLib string and frees it; null becomes an empty string.
std::string text_of(gchar *owned) {
  std::string out = owned != nullptr ? owned : "";
  g_free(owned);
  return out;
}

// Owns the monitor and the device list. Whatever is needed from a device must be copied or given
// its own reference before this goes out of scope.
struct MonitorDevices {
  GstDeviceMonitor *monitor = nullptr;
  GList *devices = nullptr;
  ~MonitorDevices() {
    if (devices != nullptr) g_list_free_full(devices, gst_object_unref);
    if (monitor != nullptr) {
      gst_device_monitor_stop(monitor);
      gst_object_unref(monitor);
    }
  }
};

// Starts a monitor of raw video sources; false when it does not start.
bool start_monitor(MonitorDevices &m) {
  m.monitor = gst_device_monitor_new();
  GstCaps *caps = gst_caps_new_empty_simple("video/x-raw");
  gst_device_monitor_add_filter(m.monitor, "Video/Source", caps);
  gst_caps_unref(caps);
  if (!gst_device_monitor_start(m.monitor)) return false;
  m.devices = gst_device_monitor_get_devices(m.monitor);
  return true;
}

// Joins class, display name and property text with colons. open_camera finds a camera by building
// the same string again, so a change to this format stops ids that callers kept from matching.
std::string device_id(GstDevice *device) {
  std::string id = text_of(gst_device_get_device_class(device));
  id += ':';
  id += text_of(gst_device_get_display_name(device));
  id += ':';
  if (GstStructure *props = gst_device_get_properties(device)) {
    id += text_of(gst_structure_to_string(props));
    gst_structure_free(props);
  }
  return id;
}

CameraDevice device_info(GstDevice *device) {
  CameraDevice out;
  out.display_name = text_of(gst_device_get_display_name(device));
  out.id = device_id(device);
  // The alias list starts with the device's own id; merge_camera_devices appends those of its
  // duplicates.
  out.aliases = {out.id};
  return out;
}

GstCaps *avfoundation_capture_caps() {
  GValue formats = G_VALUE_INIT;
  gst_value_list_init(&formats, 4);
  for (const char *format : {"NV12", "UYVY", "YUY2", "BGRA"}) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, format);
    // Appending takes over the contents of value, so it is not unset here. The finished list is
    // copied into the caps, which is why formats is unset afterwards.
    gst_value_list_append_and_take_value(&formats, &value);
  }
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "pixel-aspect-ratio", GST_TYPE_FRACTION, 1,
                                      1, nullptr);
  gst_caps_set_value(caps, "format", &formats);
  g_value_unset(&formats);
  return caps;
}

// The largest fixed mode of the camera (the later of equal areas), or the whole intersection.
GstCaps *link_filter(GstDevice *device, bool avfoundation) {
  GstCaps *device_caps = gst_device_get_caps(device);
  // Null tells open_camera to link the source without a filter.
  if (device_caps == nullptr) return avfoundation ? avfoundation_capture_caps() : nullptr;
  GstCaps *filter =
      avfoundation ? avfoundation_capture_caps() : gst_caps_new_empty_simple("video/x-raw");
  GstCaps *both = gst_caps_intersect(device_caps, filter);
  gst_caps_unref(filter);
  gst_caps_unref(device_caps);
  const GstStructure *best = nullptr;
  int64_t best_area = 0;
  for (guint i = 0; i < gst_caps_get_size(both); ++i) {
    const GstStructure *s = gst_caps_get_structure(both, i);
    const GValue *w = gst_structure_get_value(s, "width");
    const GValue *h = gst_structure_get_value(s, "height");
    // Sizes given as ranges or lists are skipped; only plain integers name a fixed mode.
    if (w == nullptr || h == nullptr || !G_VALUE_HOLDS_INT(w) || !G_VALUE_HOLDS_INT(h)) continue;
    const int width = g_value_get_int(w);
    const int height = g_value_get_int(h);
    if (width <= 0 || height <= 0) continue;
    const int64_t area = int64_t{width} * int64_t{height};
    // With >=, the later of two equal areas wins: of two 1280x720 entries the second is kept.
    if (best == nullptr || area >= best_area) {
      best = s;
      best_area = area;
    }
  }
  if (best == nullptr) return both;
  GstCaps *one = gst_caps_new_empty();
  // best points into both, so it is copied before both is released.
  gst_caps_append_structure(one, gst_structure_copy(best));
  gst_caps_unref(both);
  return one;
}

std::string capture_error(GstMessage *message) {
  GError *error = nullptr;
  gchar *debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string out = "Camera/microphone [";
  if (GST_MESSAGE_SRC(message) != nullptr)
    out += text_of(gst_object_get_path_string(GST_MESSAGE_SRC(message)));
  out += "]: ";
  out += error != nullptr ? error->message : "";
  if (debug != nullptr) {
    out += '\n';
    out += debug;
  }
  if (error != nullptr) g_error_free(error);
  g_free(debug);
  return out;
}

// Only an outright failure gives false; a change that is still under way counts as success.
bool set_state(GstElement *element, GstState state) {
  return gst_element_set_state(element, state) != GST_STATE_CHANGE_FAILURE;
}

// What the pipeline's own threads share with the recorder.
struct Shared {
  // Guards frame, which deliver_preview fills on a pipeline thread and take_frame empties.
  std::mutex frame_mutex;
  std::optional<voice::CameraFrame> frame;
  // Goes from false to true once, when a buffer first passes the limit. From then on both probes
  // drop their buffers.
  std::atomic<bool> limit_reached{false};
  // Guards finalized and keeps ending the capture apart from shutting the pipeline down in
  // finish_draft and the destructor.
  std::mutex final_mutex;
  bool finalized = false;
  // Weak because the pipeline's probes and callbacks own Shared; a strong reference back would be
  // a cycle that keeps both alive.
  GWeakRef pipeline;
  std::chrono::nanoseconds limit{};

  Shared() { g_weak_ref_init(&pipeline, nullptr); }
  ~Shared() { g_weak_ref_clear(&pipeline); }
};

// Releases the devices and sends the end of stream, once per recorder.
std::expected<void, std::string> end_capture(GstElement *pipeline, Shared &shared) {
  std::lock_guard lock(shared.final_mutex);
  // The flag is set only after every step has succeeded, so a failed attempt can be repeated, and
  // a call after a successful one does nothing.
  if (shared.finalized) return {};
  std::optional<std::string> error;
  for (const char *name : {"camera_source", "microphone_source"}) {
    GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (source == nullptr) continue;
    // Locking the state keeps the source from following the pipeline back to PLAYING below, which
    // would open the device again.
    gst_element_set_locked_state(source, TRUE);
    if (!set_state(source, GST_STATE_NULL))
      error = std::string("Could not release ") + name + ": " + state_error;
    gst_object_unref(source);
  }
  // Reported only after both sources have been tried, so a camera that fails to stop does not
  // leave the microphone running.
  if (error) return std::unexpected(*error);
  // A paused pipeline would not carry the end of stream through to the file, so it has to be
  // playing first.
  if (!set_state(pipeline, GST_STATE_PLAYING)) return std::unexpected(std::string(state_error));
  for (const char *name : {"camera_input", "audio_input"}) {
    GstElement *input = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (input == nullptr) {
      // A preview without recording has no audio branch, so only the camera input is required.
      if (std::strcmp(name, "camera_input") == 0)
        return std::unexpected(std::string("Missing capture input pad"));
      continue;
    }
    GstPad *pad = gst_element_get_static_pad(input, "sink");
    gst_object_unref(input);
    if (pad == nullptr) return std::unexpected(std::string("Missing capture input pad"));
    // The sources are already stopped, so the end of stream enters at the converters behind them.
    // The muxer needs it on both the video and the audio branch before it can complete the file.
    const bool sent = gst_pad_send_event(pad, gst_event_new_eos());
    gst_object_unref(pad);
    if (!sent) return std::unexpected(std::string("Could not finish ") + name);
  }
  shared.finalized = true;
  return {};
}

// Runs on a separate thread, because stopping a source waits for its streaming thread and the
// probe may be running on that very thread. A failure is posted on the bus, where poll or
// finish_draft picks it up.
void end_capture_async(GstElement *pipeline, gpointer data) {
  auto &shared = **static_cast<std::shared_ptr<Shared> *>(data);
  if (auto ended = end_capture(pipeline, shared); !ended) {
    GError *error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE,
                                        ended.error().c_str());
    gst_element_post_message(pipeline,
                             gst_message_new_error(GST_OBJECT(pipeline), error, nullptr));
    g_error_free(error);
  }
}

// Frees the heap-allocated shared_ptr that each probe, callback or asynchronous call was given as
// its data.
void drop_shared(gpointer data) { delete static_cast<std::shared_ptr<Shared> *>(data); }

GstPadProbeReturn limit_probe(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto &shared = *static_cast<std::shared_ptr<Shared> *>(data);
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) == 0) return GST_PAD_PROBE_PASS;
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // A missing timestamp or duration counts as 0.
  const GstClockTime pts = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : 0;
  const GstClockTime length = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
  // Tests where the buffer ends: with a 60 s limit, one starting at 59.98 s and lasting 0.04 s is
  // dropped. The flag makes the other stream stop too, even if its own buffers are still under the
  // limit.
  if (pts + length <= static_cast<GstClockTime>(shared->limit.count()) &&
      !shared->limit_reached.load())
    return GST_PAD_PROBE_PASS;
  // Video and audio probes can get here together; the exchange lets just one of them schedule the
  // end.
  if (!shared->limit_reached.exchange(true)) {
    // Gives a strong reference, or null if the pipeline is already being destroyed, in which case
    // there is nothing left to end.
    if (auto *pipeline = static_cast<GstElement *>(g_weak_ref_get(&shared->pipeline))) {
      gst_element_call_async(pipeline, end_capture_async, new std::shared_ptr<Shared>(shared),
                             drop_shared);
      gst_object_unref(pipeline);
    }
  }
  // Only buffers are dropped, so the end-of-stream event sent by end_capture still gets past the
  // probe.
  return GST_PAD_PROBE_DROP;
}

GstFlowReturn deliver_preview(GstAppSink *sink, gpointer data) {
  auto &shared = *static_cast<std::shared_ptr<Shared> *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_ERROR;
  GstFlowReturn flow = GST_FLOW_ERROR;
  GstVideoInfo info;
  GstCaps *caps = gst_sample_get_caps(sample);
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (caps != nullptr && buffer != nullptr && gst_video_info_from_caps(&info, caps) &&
      gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const size_t width = GST_VIDEO_INFO_WIDTH(&info);
    const size_t height = GST_VIDEO_INFO_HEIGHT(&info);
    const auto stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    // CameraFrame carries a single side length, so only a square picture is accepted. The pipeline
    // asks for 640x640.
    auto rgba = width == height && stride > 0
                    ? packed_rgba({map.data, map.size}, width, height, static_cast<size_t>(stride))
                    : std::nullopt;
    if (rgba) {
      std::lock_guard lock(shared->frame_mutex);
      // Replaces a frame nobody took, so a slow reader sees the newest picture and no backlog
      // builds up. Without a stored frame the error flow is returned to the pipeline.
      shared->frame = voice::CameraFrame{static_cast<int>(width), std::move(*rgba)};
      flow = GST_FLOW_OK;
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return flow;
}

// Turns 16 random bytes into 32 hex digits, or gives an empty string when the system does not
// deliver them all.
std::string hex_name() {
  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  std::string out;
  constexpr char digits[] = "0123456789abcdef";
  for (unsigned char byte : random) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

class GstCameraRecorder final : public CameraRecorder {
public:
  // Takes over the caller's reference to the pipeline; the destructor gives it up.
  GstCameraRecorder(GstElement *pipeline, std::optional<VideoDraft> draft,
                    std::chrono::nanoseconds limit)
      : pipeline_(pipeline), draft_(std::move(draft)), shared_(std::make_shared<Shared>()) {
    shared_->limit = limit;
    g_weak_ref_set(&shared_->pipeline, pipeline_);
  }
  ~GstCameraRecorder() override {
    {
      std::lock_guard lock(shared_->final_mutex);
      // Set under the lock so that an end_capture_async still waiting finds the capture finished
      // and does not set the stopped pipeline playing again. draft_ is destroyed after this body,
      // so its folder goes only once the pipeline has stopped.
      shared_->finalized = true;
      set_state(pipeline_, GST_STATE_NULL);
    }
    gst_object_unref(pipeline_);
  }

  // The file's path as text, invalid UTF-8 replaced.
  std::string location() const {
    const std::string raw = draft_ ? draft_->path().string() : std::string();
    return text_of(g_utf8_make_valid(raw.c_str(), static_cast<gssize>(raw.size())));
  }
  const std::shared_ptr<Shared> &shared() const { return shared_; }

  std::expected<void, std::string> start_capture() {
    const GstStateChangeReturn asked = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    // The bus is read before the state result is judged, because its message names the failing
    // element and the reason, while the state result gives only a general text.
    if (auto error = poll()) return std::unexpected(*error);
    if (asked == GST_STATE_CHANGE_FAILURE)
      return std::unexpected(std::string("Could not start camera/microphone: ") + state_error);
    GstState current = GST_STATE_NULL;
    // Start-up may be asynchronous, so wait up to ten seconds for it to settle. A device that
    // neither fails nor reaches PLAYING in that time gets the message about permissions.
    const GstStateChangeReturn waited =
        gst_element_get_state(pipeline_, &current, nullptr, 10 * GST_SECOND);
    if (auto error = poll()) return std::unexpected(*error);
    if (waited == GST_STATE_CHANGE_FAILURE)
      return std::unexpected(std::string("Could not start camera/microphone: ") + state_error);
    if (current != GST_STATE_PLAYING)
      return std::unexpected(std::string(
          "Camera/microphone did not start in time; check the selected devices and "
          "camera/microphone access permissions"));
    // Recorded time counts from here, leaving out the time the devices took to start.
    started_at_ = Clock::now();
    return {};
  }

  std::optional<std::string> poll() override {
    GstBus *bus = gst_element_get_bus(pipeline_);
    if (bus == nullptr) return std::nullopt;
    std::optional<std::string> error;
    // Empties the bus up to the first error; later messages wait for the next call. An end of
    // stream is remembered in end_seen_, because once popped it does not come again.
    while (GstMessage *message = gst_bus_pop(bus)) {
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) end_seen_ = true;
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) error = capture_error(message);
      gst_message_unref(message);
      if (error) break;
    }
    gst_object_unref(bus);
    return error;
  }

  std::optional<voice::CameraFrame> take_frame() override {
    std::lock_guard lock(shared_->frame_mutex);
    // Hands out each frame at most once; the result is empty until the next one arrives.
    return std::exchange(shared_->frame, std::nullopt);
  }

  // Wall-clock time less the pauses, capped at the limit. Pausing 10 s after the start with 4 s of
  // earlier pauses gives 6 s, and it stays 6 s while paused because paused_at_ stands in for the
  // current time. Zero for a preview, or once the draft has been handed over.
  std::chrono::nanoseconds duration() const override {
    if (!draft_) return {};
    const Clock::time_point end = paused_at_.value_or(Clock::now());
    const auto elapsed = end - started_at_;
    const auto recorded = elapsed > paused_total_ ? elapsed - paused_total_ : Clock::duration{};
    return std::min<std::chrono::nanoseconds>(recorded, shared_->limit);
  }
  bool is_paused() const override { return paused_at_.has_value(); }
  bool stopped() const override { return end_seen_ || shared_->limit_reached.load(); }

  std::expected<void, std::string> toggle_pause() override {
    if (!draft_) return VideoRecorder::toggle_pause();
    // Once the recording has ended or reached its limit this succeeds without doing anything, so a
    // late pause cannot hold back the end of stream.
    if (end_seen_ || shared_->limit_reached.load() || duration() >= shared_->limit) return {};
    if (!paused_at_) {
      if (!set_state(pipeline_, GST_STATE_PAUSED))
        return std::unexpected(std::string(state_error));
      paused_at_ = Clock::now();
    } else {
      if (!set_state(pipeline_, GST_STATE_PLAYING))
        return std::unexpected(std::string(state_error));
      // Only completed pauses are added here; duration accounts for the current one through
      // paused_at_.
      paused_total_ += Clock::now() - *paused_at_;
      paused_at_.reset();
    }
    return {};
  }

  std::expected<VideoDraft, std::string> finish_draft() override {
    if (auto error = poll()) return std::unexpected(*error);
    // The poll above may have taken the end of stream off the bus already. Waiting for it again
    // would run into the timeout.
    if (!end_seen_)
      if (auto ended = end_capture(pipeline_, *shared_); !ended)
        return std::unexpected(ended.error());
    if (!end_seen_) {
      GstBus *bus = gst_element_get_bus(pipeline_);
      // When the limit probe ended the capture first, end_capture returned at once and the end of
      // stream may still be on its way, so it is awaited here in either case. Messages of other
      // types are discarded during the wait.
      GstMessage *message =
          bus != nullptr
              ? gst_bus_timed_pop_filtered(bus, 15 * GST_SECOND,
                                           GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))
              : nullptr;
      if (bus != nullptr) gst_object_unref(bus);
      if (message == nullptr)
        return std::unexpected(std::string("Video recorder did not finish in time"));
      std::optional<std::string> error;
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) error = capture_error(message);
      gst_message_unref(message);
      if (error) return std::unexpected(*error);
      end_seen_ = true;
    }
    {
      std::lock_guard lock(shared_->final_mutex);
      // Shutting the pipeline down closes the output file before its size is read.
      if (!set_state(pipeline_, GST_STATE_NULL)) return std::unexpected(std::string(state_error));
    }
    std::error_code failed;
    // On failure file_size returns a large value rather than 0 and sets failed, so both are
    // tested.
    if (!draft_ || std::filesystem::file_size(draft_->path(), failed) == 0 || failed)
      return std::unexpected(std::string("Camera produced no video"));
    // Leaves draft_ empty: the destructor no longer removes the folder, and a second call reports
    // that there is no video.
    return std::move(*std::exchange(draft_, std::nullopt));
  }

  std::expected<std::filesystem::path, std::string> finish() override {
    if (!draft_) return VideoRecorder::finish();
    auto draft = finish_draft();
    if (!draft) return std::unexpected(draft.error());
    // The caller owns the file, and the folder through draft_folder_of.
    return std::move(*draft).release();
  }

private:
  GstElement *pipeline_;
  std::optional<VideoDraft> draft_;
  std::shared_ptr<Shared> shared_;
  Clock::time_point started_at_ = Clock::now();
  Clock::duration paused_total_{};
  std::optional<Clock::time_point> paused_at_;
  // Touched only by the recorder's own methods, not by the pipeline's threads, so it needs no
  // lock.
  bool end_seen_ = false;
};

std::string link_error(const char *from, const char *to, GstCaps *filter) {
  std::string out = std::string("Failed to link elements '") + from + "' and '" + to + "'";
  if (filter != nullptr) out += " with filter '" + text_of(gst_caps_to_string(filter)) + "'";
  return out;
}

} // namespace

// A non-empty dir_ means that this object owns the folder and deletes it with everything inside.
VideoDraft::VideoDraft(std::filesystem::path path, std::filesystem::path dir)
    : path_(std::move(path)), dir_(std::move(dir)) {}
// The exchange leaves the source's dir_ empty for certain, so its destructor removes nothing.
VideoDraft::VideoDraft(VideoDraft &&other) noexcept
    : path_(std::exchange(other.path_, {})), dir_(std::exchange(other.dir_, {})) {}
VideoDraft &VideoDraft::operator=(VideoDraft &&other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted before the new one takes its place.
    remove();
    path_ = std::exchange(other.path_, {});
    dir_ = std::exchange(other.dir_, {});
  }
  return *this;
}
VideoDraft::~VideoDraft() { remove(); }
std::filesystem::path VideoDraft::release() && {
  // With dir_ empty the destructor leaves the disk alone, and the caller becomes responsible for
  // both file and folder.
  dir_.clear();
  return std::exchange(path_, {});
}
void VideoDraft::remove() {
  if (dir_.empty()) return;
  std::error_code ignored;
  // Called from the destructor, so errors are taken as a code and dropped; a folder that cannot be
  // removed stays behind.
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}

std::optional<std::vector<uint8_t>> packed_rgba(std::span<const uint8_t> data, size_t width,
                                                size_t height, size_t stride) {
  // The rows sit a stride apart, which may be wider than the picture.
  const size_t row = width * 4;
  // The last row needs only its pixels, not a full stride: 2x2 pixels with a stride of 12 need 12
  // + 8 = 20 bytes and give 16. Zero sizes are refused first, and the width check comes before the
  // division so that a wrapped row cannot let a zero stride through.
  if (width == 0 || height == 0 || stride < row || width > SIZE_MAX / 4 ||
      (height - 1) > (SIZE_MAX - row) / stride || data.size() < (height - 1) * stride + row)
    return std::nullopt;
  std::vector<uint8_t> out(row * height);
  for (size_t r = 0; r < height; ++r)
    std::memcpy(out.data() + r * row, data.data() + r * stride, row);
  return out;
}

std::vector<CameraDevice> merge_camera_devices(std::vector<CameraDevice> devices) {
  std::vector<CameraDevice> kept;
  for (CameraDevice &device : devices) {
    // The first device with an id is kept in full; later ones with the same id add only their
    // aliases.
    auto same = std::ranges::find(kept, device.id, &CameraDevice::id);
    if (same == kept.end()) {
      kept.push_back(std::move(device));
    } else {
      same->aliases.insert(same->aliases.end(), device.aliases.begin(), device.aliases.end());
    }
  }
  // The stable sort keeps cameras with the same name in the order they were found.
  std::ranges::stable_sort(kept, {}, &CameraDevice::display_name);
  return kept;
}

std::expected<std::vector<CameraDevice>, std::string> camera_devices() {
  if (auto started = media_player::initialize_gstreamer(); !started)
    return std::unexpected(started.error());
  MonitorDevices m;
  if (!start_monitor(m)) return std::unexpected(std::string("Could not list cameras: Failed to start"));
  std::vector<CameraDevice> found;
  for (GList *item = m.devices; item != nullptr; item = item->next)
    found.push_back(device_info(GST_DEVICE(item->data)));
  return merge_camera_devices(std::move(found));
}

std::expected<std::unique_ptr<CameraRecorder>, std::string>
open_camera(const std::optional<std::string> &camera, const voice::VoiceAudioConfig &audio,
            bool record, std::chrono::nanoseconds length_limit) {
  if (auto started = media_player::initialize_gstreamer(); !started)
    return std::unexpected(started.error());
  GstElement *source = nullptr;
  GstCaps *filter = nullptr;
  {
    MonitorDevices m;
    if (!start_monitor(m))
      return std::unexpected(std::string("Could not open camera list: Failed to start"));
    GstDevice *chosen = nullptr;
    // With no camera given the first device listed is taken; otherwise the id must match exactly.
    for (GList *item = m.devices; item != nullptr && chosen == nullptr; item = item->next)
      if (!camera || device_id(GST_DEVICE(item->data)) == *camera) chosen = GST_DEVICE(item->data);
    if (chosen == nullptr)
      return std::unexpected(std::string(
          camera ? "The selected camera is unavailable; select a connected camera or Default in "
                   "Sound and camera"
                 : "No connected camera was found; check camera access in system settings"));
    source = gst_device_create_element(chosen, "camera_source");
    if (source == nullptr)
      return std::unexpected(std::string("Could not open camera: Failed to create element for device"));
    // Turns the element's floating reference into one held here, so it can be released on any
    // early return.
    gst_object_ref_sink(source);
    GstElementFactory *factory = gst_element_get_factory(source);
    const bool avfoundation =
        factory != nullptr &&
        std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "avfvideosrc") == 0;
    filter = link_filter(chosen, avfoundation);
  }
  // Refers to the outer source and filter, so setting source to null after the hand-over also
  // stops this from releasing it a second time.
  struct Held {
    GstElement *&source;
    GstCaps *&filter;
    GstElement *microphone = nullptr;
    ~Held() {
      if (source != nullptr) gst_object_unref(source);
      if (filter != nullptr) gst_caps_unref(filter);
      if (microphone != nullptr) gst_object_unref(microphone);
    }
  } held{source, filter};

  std::optional<VideoDraft> draft;
  if (record) {
    auto microphone = voice::create_audio_source(audio.recording_device);
    if (!microphone) return std::unexpected(microphone.error());
    held.microphone = GST_ELEMENT(gst_object_ref_sink(*microphone));
    const std::string hex = hex_name();
    if (hex.empty()) return std::unexpected(std::string(std::strerror(errno)));
    const char *tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path temp = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    const std::filesystem::path dir = temp / ("qiv-video-" + hex);
    // Mode 0700 keeps other users out of the folder, and mkdir fails if the name already exists,
    // so an existing folder is never taken over.
    if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // From here on every early return deletes the folder through the draft.
    draft.emplace(dir / ("video_note_" + hex + ".webm"), dir);
  }

  // The tee feeds preview and recording separately. The preview branch drops old frames, both in
  // its leaky queue and in the one-buffer appsink, so slow drawing does not hold up the recording.
  std::string description =
      "videoconvert name=camera_input ! tee name=t t. ! queue leaky=downstream max-size-buffers=2 ! "
      "videoscale add-borders=true ! video/x-raw,width=640,height=640,pixel-aspect-ratio=1/1"
      " ! videoconvert ! video/x-raw,format=RGBA ! appsink name=preview sync=false async=false "
      "max-buffers=1 drop=true wait-on-eos=false ";
  if (record)
    description +=
        "t. ! queue ! identity name=video_limit ! vp8enc deadline=1 cpu-used=4 end-usage=cq "
        "cq-level=10 target-bitrate=0 keyframe-max-dist=60 ! queue ! mux.video_0 audioconvert "
        "name=audio_input ! audioresample ! volume name=mic_volume ! "
        "audio/x-raw,rate=48000,channels=1 ! identity name=audio_limit ! opusenc ! queue ! "
        "mux.audio_0 webmmux name=mux ! filesink name=output";
  GError *parse_error = nullptr;
  GstElement *parsed = gst_parse_launch(description.c_str(), &parse_error);
  // GStreamer can return an element together with an error, so both are released.
  if (parse_error != nullptr) {
    std::string text = "Could not prepare video recording: ";
    text += parse_error->message;
    g_error_free(parse_error);
    if (parsed != nullptr) gst_object_unref(parsed);
    return std::unexpected(text);
  }
  if (parsed == nullptr || !GST_IS_PIPELINE(parsed)) {
    if (parsed != nullptr) gst_object_unref(parsed);
    return std::unexpected(std::string("Invalid video pipeline"));
  }
  gst_object_ref_sink(parsed);
  // The recorder now owns the pipeline and the draft, so a plain return on any later failure stops
  // the one and deletes the other.
  auto recorder = std::make_unique<GstCameraRecorder>(parsed, std::move(draft), length_limit);
  GstBin *bin = GST_BIN(parsed);
  // Every lookup returns a new reference that has to be released.
  auto element = [&](const char *name) { return gst_bin_get_by_name(bin, name); };

  GstElement *camera_input = element("camera_input");
  if (camera_input == nullptr) return std::unexpected(std::string("Missing camera converter"));
  gst_object_unref(camera_input); // the bin keeps it
  // end_capture finds the source by this name when it releases the device.
  gst_object_set_name(GST_OBJECT(source), "camera_source");
  if (!gst_bin_add(bin, source)) return std::unexpected(std::string("Failed to add element"));
  // The raw pointer stays usable after our reference is dropped, because the bin keeps the element
  // alive.
  GstElement *added = std::exchange(source, nullptr);
  gst_object_unref(added); // the bin holds its own reference
  const bool linked = filter != nullptr ? gst_element_link_filtered(added, camera_input, filter)
                                        : gst_element_link(added, camera_input);
  if (!linked)
    return std::unexpected("Could not connect camera: " +
                           link_error("camera_source", "camera_input", filter));

  if (record) {
    gst_object_set_name(GST_OBJECT(held.microphone), "microphone_source");
    if (!gst_bin_add(bin, held.microphone))
      return std::unexpected(std::string("Failed to add element"));
    GstElement *microphone = std::exchange(held.microphone, nullptr);
    gst_object_unref(microphone);
    GstElement *audio_input = element("audio_input");
    if (audio_input == nullptr) return std::unexpected(std::string("Missing audio input"));
    gst_object_unref(audio_input);
    if (!gst_element_link(microphone, audio_input))
      return std::unexpected(link_error("microphone_source", "audio_input", nullptr));
    GstElement *volume = element("mic_volume");
    g_object_set(volume, "volume", std::clamp(audio.input_volume, 0.0, 2.0), nullptr);
    gst_object_unref(volume);
    GstElement *output = element("output");
    const std::string location = recorder->location();
    // Has to be set before the pipeline starts, since the file sink opens its file on the way up.
    g_object_set(output, "location", location.c_str(), nullptr);
    gst_object_unref(output);
    for (const char *name : {"video_limit", "audio_limit"}) {
      GstElement *limit = element(name);
      GstPad *pad = gst_element_get_static_pad(limit, "src");
      // Each probe gets its own shared_ptr, which drop_shared frees when the probe is removed.
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, limit_probe,
                        new std::shared_ptr<Shared>(recorder->shared()), drop_shared);
      gst_object_unref(pad);
      gst_object_unref(limit);
    }
  }

  GstElement *preview = element("preview");
  const bool app_sink = preview != nullptr && GST_IS_APP_SINK(preview);
  if (app_sink) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = deliver_preview;
    // Attached before capture starts, so the first frame already reaches the callback.
    gst_app_sink_set_callbacks(GST_APP_SINK(preview), &callbacks,
                               new std::shared_ptr<Shared>(recorder->shared()), drop_shared);
  }
  if (preview != nullptr) gst_object_unref(preview);
  if (!app_sink) return std::unexpected(std::string("Invalid preview sink"));

  if (auto started = recorder->start_capture(); !started) return std::unexpected(started.error());
  return std::unique_ptr<CameraRecorder>(std::move(recorder));
}

std::expected<std::unique_ptr<voice::VideoRecorder>, std::string>
open_video_recorder(const std::optional<std::string> &camera, const voice::VoiceAudioConfig &audio,
                    bool record) {
  auto opened = open_camera(camera, audio, record);
  if (!opened) return std::unexpected(opened.error());
  return std::unique_ptr<voice::VideoRecorder>(std::move(*opened));
}

// Goes by the folder's name alone and does not look at the disk:
// "/tmp/qiv-video-ab/video_note_ab.webm" gives "/tmp/qiv-video-ab", and a file in any other folder
// gives none. The prefix must match the one open_camera uses.
std::optional<std::filesystem::path> draft_folder_of(const std::filesystem::path &file) {
  const std::filesystem::path dir = file.parent_path();
  if (dir.filename().string().starts_with("qiv-video-")) return dir;
  return std::nullopt;
}

} // namespace client_core::video
