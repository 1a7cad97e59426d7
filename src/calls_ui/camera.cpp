/*
 * Captures the call camera and the desktop sound, each on a thread of its own. Camera frames are
 * scaled, compressed to JPEG and passed as Base64 through a channel of one to the interface, which
 * is then woken. Sound goes from a GStreamer pipeline through a chunker straight into the media
 * engine's channel, and only a final error text reaches the interface. Both threads use try_send,
 * so a full channel costs a frame or block instead of blocking, and both watch a shared stop flag
 * between steps. The helpers in the camera namespace take the current time or the sleep as
 * arguments and start no threads.
 */
#include "calls_ui/camera.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <turbojpeg.h>

#include "calls_ui/calls_ui.hpp"
#include "client_core/media_player.hpp"
#include "client_core/video/video.hpp"
#include "common/encoding.hpp"

namespace calls_ui {
namespace camera {
namespace {

// Taps and weights of one output position along one axis.
struct Taps {
  // Index of the first input sample; weights[k] belongs to sample first + k, and the weights sum
  // to 1.
  int first = 0;
  std::vector<float> weights;
};

// Builds a triangle filter for resizing one axis; both sizes must be above zero. For 4 samples
// into 2, ratio and reach are 2 and output 0 has its centre at 0.5, so samples 0, 1 and 2 weigh
// 0.75, 0.75 and 0.25, then are divided by 1.75.
std::vector<Taps> triangle_taps(int in, int out) {
  std::vector<Taps> taps(static_cast<std::size_t>(out));
  const double ratio = static_cast<double>(in) / out;
  // Shrinking widens the filter so that every input sample counts. When enlarging, the reach stays
  // at 1, which blends the two nearest samples: 2 into 4 gives output 1 the centre 0.25 and the
  // weights 0.75 and 0.25.
  const double reach = std::max(1.0, ratio);
  for (int o = 0; o < out; ++o) {
    // The half offsets align pixel centres instead of left edges; without them the picture would
    // shift.
    const double centre = (o + 0.5) * ratio - 0.5;
    // Floor plus one and ceil minus one leave out samples lying exactly at the reach, whose weight
    // would be zero. The clamps keep the taps inside the input, so the scaler can read them
    // without further checks.
    const int first = std::max(0, static_cast<int>(std::floor(centre - reach)) + 1);
    const int last = std::min(in - 1, static_cast<int>(std::ceil(centre + reach)) - 1);
    Taps &t = taps[static_cast<std::size_t>(o)];
    t.first = first;
    double sum = 0;
    for (int i = first; i <= last; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs(i - centre) / reach);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (t.weights.empty()) { // a reach that falls between samples: the nearest one
      t.first = std::clamp(static_cast<int>(std::lround(centre)), 0, in - 1);
      t.weights.push_back(1.0f);
      sum = 1.0;
    }
    // Taps cut off at an edge sum to less than the inner ones, so dividing by the sum keeps the
    // borders from turning dark.
    for (float &w : t.weights)
      w = static_cast<float>(w / sum);
  }
  return taps;
}

// Adding a half before the truncating cast rounds to nearest, so 127.5 becomes 128. The clamp
// comes before the cast because converting a float outside the byte range is undefined.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

} // namespace

// Tells whether the buffer holds at least width × height RGBA pixels; extra bytes are accepted. A
// 640 × 640 frame needs 1,638,400 bytes. Sides of zero or less are refused before the unsigned
// casts, which would turn a negative side into a huge one.
bool camera_frame_fits(int64_t width, int64_t height, std::size_t bytes) {
  if (width <= 0 || height <= 0) return false;
  constexpr auto max = std::numeric_limits<uint64_t>::max();
  const auto w = static_cast<uint64_t>(width);
  const auto h = static_cast<uint64_t>(height);
  // Dividing the limit instead of multiplying the sides keeps the check itself from overflowing.
  // The first test also makes w * 4 valid as the divisor in the second.
  if (w > max / 4 || h > max / (w * 4)) return false;
  return w * 4 * h <= bytes;
}

// Resizes in two passes, one per axis, which costs far fewer multiplications than weighing a whole
// square of pixels for each output pixel. The input must be tightly packed RGBA of the given size,
// since nothing is checked here; encode_camera_frame does that first. Alpha is dropped. Values
// stay floats between the passes, so rounding happens once, at the end.
std::vector<uint8_t> scale_rgba_to_rgb(std::span<const uint8_t> rgba, int width, int height,
                                       int out_width, int out_height) {
  const std::vector<Taps> across = triangle_taps(width, out_width);
  const std::vector<Taps> down = triangle_taps(height, out_height);
  // Rows first, into floats of the narrowed picture; then the columns.
  std::vector<float> narrow(static_cast<std::size_t>(out_width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t *row = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    float *out = narrow.data() + static_cast<std::size_t>(y) * out_width * 3;
    for (int x = 0; x < out_width; ++x) {
      const Taps &t = across[static_cast<std::size_t>(x)];
      float r = 0, g = 0, b = 0;
      const uint8_t *p = row + static_cast<std::size_t>(t.first) * 4;
      for (const float w : t.weights) {
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
        p += 4;
      }
      out[x * 3] = r;
      out[x * 3 + 1] = g;
      out[x * 3 + 2] = b;
    }
  }
  std::vector<uint8_t> rgb(static_cast<std::size_t>(out_width) * out_height * 3);
  const std::size_t stride = static_cast<std::size_t>(out_width) * 3;
  std::vector<float> line(stride);
  // Each output row is a weighted sum of whole narrowed rows, added up in `line`. Reading row by
  // row keeps memory access sequential, where walking down single columns would jump by a stride
  // at each step.
  for (int y = 0; y < out_height; ++y) {
    const Taps &t = down[static_cast<std::size_t>(y)];
    std::fill(line.begin(), line.end(), 0.0f);
    const float *src = narrow.data() + static_cast<std::size_t>(t.first) * stride;
    for (const float w : t.weights) {
      for (std::size_t i = 0; i < stride; ++i)
        line[i] += w * src[i];
      src += stride;
    }
    uint8_t *out = rgb.data() + static_cast<std::size_t>(y) * stride;
    for (std::size_t i = 0; i < stride; ++i)
      out[i] = to_byte(line[i]);
  }
  return rgb;
}

// Turns a square RGBA frame into a Base64 JPEG of camera_side × camera_side, or gives an error
// text. The size check has to come first because the scaler reads the buffer by the frame's side
// alone.
std::expected<std::string, std::string>
encode_camera_frame(const client_core::voice::CameraFrame &frame) {
  if (!camera_frame_fits(frame.side, frame.side, frame.rgba.size()))
    return std::unexpected(std::string(invalid_camera_frame_text));
  const std::vector<uint8_t> rgb =
      scale_rgba_to_rgb(frame.rgba, frame.side, frame.side, camera_side, camera_side);
  // One encoder per camera thread: a frame comes every 83 ms.
  struct Encoder {
    tjhandle handle = tjInitCompress();
    ~Encoder() {
      if (handle != nullptr) tjDestroy(handle);
    }
  };
  // Being thread_local, the compressor is made at the first frame of a thread and destroyed when
  // that thread ends, so it is never shared between two cameras running at once.
  thread_local const Encoder encoder;
  if (encoder.handle == nullptr) return std::unexpected(std::string(tjGetErrorStr()));
  // A null buffer lets TurboJPEG allocate the output itself, which is why it is released with
  // tjFree on both the failing and the successful path.
  unsigned char *jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(encoder.handle, rgb.data(), camera_side, camera_side * 3, camera_side, TJPF_RGB,
                  &jpeg, &size, TJSAMP_420, camera_jpeg_quality, TJFLAG_FASTDCT) != 0) {
    std::string text = tjGetErrorStr2(encoder.handle);
    tjFree(jpeg);
    return std::unexpected(std::move(text));
  }
  std::string out = common::encoding::base64({jpeg, static_cast<std::size_t>(size)});
  tjFree(jpeg);
  return out;
}

// One step of the camera loop, without sleeping: it gives a JPEG, idle or a failure. Recorder
// errors are looked at before frames, so a broken camera is reported even if a frame is still
// waiting. Each failure found here closes the recorder first, and the caller is expected to stop
// after it.
CameraPass CameraLoop::pass(Clock::time_point now) {
  if (!recorder_) return CameraFailed{"camera was closed"};
  if (auto error = recorder_->poll()) {
    close();
    return CameraFailed{std::move(*error)};
  }
  auto frame = recorder_->take_frame();
  if (!frame) {
    // No frame is normal for a while, since the loop may run faster than the camera delivers. Only
    // a gap longer than the timeout since the last frame counts as a stall.
    if (now - last_frame_ > camera_frame_timeout) {
      close();
      return CameraFailed{std::string(camera_stalled_text)};
    }
    return CameraIdle{};
  }
  last_frame_ = now;
  auto jpeg = encode_camera_frame(*frame);
  if (!jpeg) {
    close();
    return CameraFailed{std::move(jpeg.error())};
  }
  return CameraJpeg{std::move(*jpeg)};
}

// ---- desktop sound ------------------------------------------------------------------------------

std::vector<std::vector<uint8_t>> AudioChunker::push(std::span<const uint8_t> sample) {
  std::vector<std::vector<uint8_t>> blocks;
  // One stereo frame of 16-bit samples takes 4 bytes. A sample of another length would shift the
  // channels of everything after it, so it is dropped whole and the pending bytes stay as they
  // were.
  if (sample.empty() || sample.size() % 4 != 0) return blocks;
  pending_.insert(pending_.end(), sample.begin(), sample.end());
  std::size_t at = 0;
  // Cuts full blocks and keeps the rest for the next call. With blocks of 1920 bytes, which is 10
  // ms of this format, 1000 pending and 3000 new bytes give two blocks and leave 160.
  for (; pending_.size() - at >= audio_block_bytes; at += audio_block_bytes)
    blocks.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(at),
                        pending_.begin() + static_cast<std::ptrdiff_t>(at + audio_block_bytes));
  // Erasing once after the loop moves the remaining bytes a single time, not once per block.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  return blocks;
}

// Looks for a known code anywhere in the text, ignoring ASCII case; the codes in the table must
// therefore be written in lower case.
bool recoverable_audio_error(std::string_view text) {
  // The codes of another platform's audio client only: on this one no error is recoverable
  // before a first restart.
  std::string lower(text);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::string_view codes[] = {"audclnt_e_device_invalidated", "88890004",
                                        "audclnt_e_resources_invalidated", "88890026",
                                        "audclnt_e_service_not_running"};
  return std::ranges::any_of(codes, [&](std::string_view code) { return lower.contains(code); });
}

// Gives the pause before the next pass, or nothing when the capture should give up. The pause
// grows by 100 ms per restart: 100, 200, 300 and so on up to the limit.
std::optional<std::chrono::milliseconds>
AudioRestartPolicy::after_error(std::string_view error, Clock::time_point pass_started,
                                Clock::time_point now) {
  // Only the first failure has to be a recoverable one. Once a restart has been granted, any error
  // may use up the remaining ones, as reopening a device can fail with other texts.
  if (restarts_ == 0 && !recoverable_audio_error(error)) return std::nullopt;
  // A pass that ran for the whole window counts as a recovery, so the count starts again and the
  // next pause is 100 ms. This must come before the limit check, or old failures would end a
  // capture that has worked since.
  if (now - pass_started >= audio_restart_window) restarts_ = 0;
  if (restarts_ >= audio_max_restarts) return std::nullopt;
  ++restarts_;
  return std::chrono::milliseconds(restarts_ * 100);
}

// Waits in slices of at most audio_pause_step and checks the flag before each one, so a stop is
// noticed within one slice. The last check covers a flag raised during the final slice. A total of
// zero or less does not wait and only reports the flag.
bool pause_unless_stopped(std::chrono::milliseconds total, const std::atomic<bool> &stop,
                          const std::function<void(std::chrono::milliseconds)> &step) {
  for (std::chrono::milliseconds left = total; left.count() > 0;) {
    if (stop.load()) return false;
    const auto now = std::min(left, audio_pause_step);
    step(now);
    left -= now;
  }
  return !stop.load();
}

uint64_t unix_millis(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  // A clock set before 1970 gives 0; the unsigned cast would otherwise make a huge time of it.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace camera

// ---- the camera thread --------------------------------------------------------------------------

namespace {

using CameraSender = common::channel::Sender<CameraResult>;

// Hands an error to the interface: offered again every 30 ms while the last frame is untaken.
void deliver_camera_error(const CameraSender &frames, const std::atomic<bool> &stop,
                          const app::Waker &waker, std::string text) {
  while (!stop.load()) {
    // The text is copied for each attempt because it must survive a refused one. Frames may be
    // lost, but this error is the thread's last word, so it is retried until taken, until the flag
    // is raised or until the receiver is gone.
    auto sent = frames.try_send(std::unexpected(text));
    if (sent) {
      waker.request();
      return;
    }
    if (sent.error() == common::channel::TrySendError::disconnected) return;
    std::this_thread::sleep_for(camera::camera_error_retry);
  }
}

// Body of the camera thread. The camera is opened here and not in `start`, so the interface does
// not wait for the device. The recorder lives in the loop object and goes with it on every way
// out.
void run_camera(CameraSender frames, StopFlag stop, std::optional<std::string> camera_id,
                client_core::voice::VoiceAudioConfig audio, app::Waker waker,
                client_core::voice::VideoRecorderOpen open) {
  auto recorder = open(camera_id, audio, false);
  if (!recorder) {
    deliver_camera_error(frames, *stop, waker, std::move(recorder.error()));
    return;
  }
  camera::CameraLoop loop(std::move(*recorder), camera::Clock::now());
  while (!stop->load()) {
    camera::CameraPass pass = loop.pass(camera::Clock::now());
    if (auto *failed = std::get_if<camera::CameraFailed>(&pass)) {
      deliver_camera_error(frames, *stop, waker, std::move(failed->text));
      return;
    }
    if (auto *jpeg = std::get_if<camera::CameraJpeg>(&pass)) {
      // A full channel means the interface has not taken the previous frame yet; this one is then
      // dropped and the older one stays. Only a vanished receiver ends the thread.
      auto sent = frames.try_send(CameraResult(std::move(jpeg->base64)));
      if (!sent && sent.error() == common::channel::TrySendError::disconnected) return;
      waker.request();
    }
    // The sleep comes on top of the time spent encoding, so the period is a lower bound between
    // frames. It also limits how soon a raised flag is seen.
    std::this_thread::sleep_for(camera::camera_period);
  }
}

} // namespace

CameraCapture CameraCapture::start(std::optional<std::string> camera_id,
                                   client_core::voice::VoiceAudioConfig audio, app::Waker waker,
                                   client_core::voice::VideoRecorderOpen open) {
  if (!open) open = client_core::video::open_video_recorder;
  // Room for one result keeps a slow interface from collecting a queue of stale frames.
  auto [sender, receiver] = common::channel::Channel<CameraResult>::bounded(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The detached thread owns its arguments and shares the flag by reference count, so it may
  // outlive the CameraCapture that was returned.
  std::thread(run_camera, std::move(sender), stop, std::move(camera_id), std::move(audio),
              std::move(waker), std::move(open))
      .detach();
  return CameraCapture(std::move(receiver), std::move(stop));
}

// ---- the desktop-sound thread -------------------------------------------------------------------

namespace {

constexpr std::string_view pulse_missing_text =
    "System audio requires the GStreamer PulseAudio plugin and a running PulseAudio or "
    "pipewire-pulse server: ";
// The chain begins at the converter, whose input stays open until `start` links the source to it.
// With drop=true the sink discards its oldest buffers once 4 are waiting, so a slow reader loses
// sound instead of stalling the pipeline. The sink's name is looked up again in `start`.
constexpr std::string_view audio_pipeline_text =
    "audioconvert ! audioresample ! "
    "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved ! "
    "appsink name=stream-audio sync=false max-buffers=4 drop=true";

// Owns one reference to each of the three objects; any may be null, so an early return from
// `start` cleans up whatever exists by then.
struct GstRef {
  GstElement *pipeline = nullptr;
  GstAppSink *sink = nullptr;
  GstBus *bus = nullptr;
  GstRef() = default;
  GstRef(GstRef &&o) noexcept
      : pipeline(std::exchange(o.pipeline, nullptr)), sink(std::exchange(o.sink, nullptr)),
        bus(std::exchange(o.bus, nullptr)) {}
  GstRef &operator=(GstRef &&) = delete;
  ~GstRef() {
    // GStreamer requires elements to be in the NULL state before their last reference goes, so
    // this precedes the unrefs.
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    if (bus) gst_object_unref(bus);
    if (sink) gst_object_unref(sink);
    if (pipeline) gst_object_unref(pipeline);
  }
};

// Extracts the error from a bus message, which stays the caller's to unref. The plain form is
// appended to the missing-server text; the debug form stands alone with its own prefix.
std::string message_text(GstMessage *message, bool with_debug) {
  GError *error = nullptr;
  gchar *debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = error ? error->message : "unknown error";
  if (with_debug) text = "System audio: " + text + ": " + (debug ? debug : "");
  if (error) g_error_free(error);
  g_free(debug);
  return text;
}

// Only `failed` can lead to a restart or an error text; the other two end the thread silently.
enum class PassEnd { stopped, engine_gone, failed };

struct AudioThread {
  GstRef gst;
  client_core::call_media::CommandSender engine;
  common::channel::Sender<std::string> errors;
  std::string stream_id;
  StopFlag stop;
  app::Waker waker;
  camera::AudioChunker chunker;
  std::string error;

  // Plays the pipeline until it is stopped, fails or the engine goes, leaving the reason for a
  // failure in `error`. Returning from here does not halt the pipeline; `run` does that after each
  // pass.
  PassEnd pass() {
    if (gst_element_set_state(gst.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      // The source's own words say why: no server, or a refused connection.
      std::string why = "state change failed";
      if (GstMessage *m = gst_bus_pop_filtered(gst.bus, GST_MESSAGE_ERROR)) {
        why = message_text(m, false);
        gst_message_unref(m);
      }
      error = std::string(pulse_missing_text) + why;
      return PassEnd::failed;
    }
    while (true) {
      if (stop->load()) return PassEnd::stopped;
      // Starting may finish asynchronously, so a failure can still arrive here after a successful
      // state change. The bus is read before each pull, without waiting.
      if (GstMessage *m = gst_bus_pop_filtered(
              gst.bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
        error = GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR ? message_text(m, true)
                                                         : "System audio capture stopped";
        gst_message_unref(m);
        return PassEnd::failed;
      }
      // The bounded wait lets the loop get back to the stop flag and the bus while no sound
      // arrives. A null sample means a timeout or the end of the stream; the latter is picked up
      // from the bus on the next turn.
      GstSample *sample = gst_app_sink_try_pull_sample(
          gst.sink, static_cast<GstClockTime>(camera::audio_pull_timeout.count()) * GST_MSECOND);
      if (!sample) continue;
      // Taken once per sample, so all blocks cut from it carry the same time, including bytes left
      // over from the sample before.
      const uint64_t captured_at = camera::unix_millis(std::chrono::system_clock::now());
      GstBuffer *buffer = gst_sample_get_buffer(sample);
      GstMapInfo map{};
      if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        error = "Failed to map buffer readable";
        return PassEnd::failed;
      }
      // The chunker copies the bytes, so the buffer can be unmapped and released before the blocks
      // are sent.
      auto blocks = chunker.push({map.data, map.size});
      gst_buffer_unmap(buffer, &map);
      gst_sample_unref(sample);
      for (auto &block : blocks) {
        auto sent = engine.try_send({media_protocol::media_command::StreamAudio{
            stream_id, captured_at, common::encoding::base64(block), true}});
        // A full engine channel drops this block and goes on, since late sound is worth less than
        // current sound.
        if (!sent && sent.error() == common::channel::TrySendError::disconnected)
          return PassEnd::engine_gone;
      }
    }
  }

  // Repeats passes for as long as the restart policy allows. The pipeline is reused, so it is
  // brought to NULL after each pass, which lets the next one open the device afresh.
  void run() {
    camera::AudioRestartPolicy policy;
    while (true) {
      const auto started = camera::Clock::now();
      chunker.clear();
      const PassEnd end = pass();
      gst_element_set_state(gst.pipeline, GST_STATE_NULL);
      // The flag is checked again because a failure during shutdown should neither be reported nor
      // restarted.
      if (end != PassEnd::failed || stop->load()) return;
      const auto pause = policy.after_error(error, started, camera::Clock::now());
      if (!pause) {
        (void)errors.try_send(std::move(error));
        waker.request();
        return;
      }
      // Nothing of the failed pass is carried into the next one.
      gst_bus_set_flushing(gst.bus, TRUE);
      gst_bus_set_flushing(gst.bus, FALSE);
      if (!camera::pause_unless_stopped(*pause, *stop,
                                        [](auto step) { std::this_thread::sleep_for(step); }))
        return;
    }
  }
};

} // namespace

// Builds and links the pipeline on the calling thread, so setup faults come back directly;
// playback starts on the new thread, and its faults come through the error channel. The source is
// made apart from the parsed text, which gives a missing plugin its own message.
std::expected<SystemAudioCapture, std::string>
SystemAudioCapture::start(const app::Waker &waker, const std::string &stream_id,
                          client_core::call_media::CommandSender engine) {
  if (auto ready = media_player::initialize_gstreamer(); !ready)
    return std::unexpected(std::move(ready.error()));
  GstElement *source = gst_element_factory_make("pulsesrc", nullptr);
  if (!source) return std::unexpected(std::string(pulse_missing_text) + "no element \"pulsesrc\"");
  // The device name stands for the monitor of the default output. Both times are in microseconds,
  // 100 ms and 10 ms, and need the gint64 type because variadic arguments are not converted.
  g_object_set(source, "device", "@DEFAULT_MONITOR@", "client-name", "Velmora screen audio",
               "buffer-time", gint64{100000}, "latency-time", gint64{10000}, nullptr);
  // Turns the floating reference into an owned one, so each failure path below can release the
  // source the same way, whether or not a bin took it.
  gst_object_ref_sink(source);
  GError *parse_error = nullptr;
  GstElement *parsed = gst_parse_launch(std::string(audio_pipeline_text).c_str(), &parse_error);
  if (parse_error) {
    std::string text = parse_error->message;
    g_error_free(parse_error);
    // The parser can return a partial element along with an error, so both have to be released.
    if (parsed) gst_object_unref(parsed);
    gst_object_unref(source);
    return std::unexpected(std::move(text));
  }
  GstRef gst;
  if (!parsed || !GST_IS_PIPELINE(parsed)) {
    if (parsed) gst_object_unref(parsed);
    gst_object_unref(source);
    return std::unexpected(std::string("Invalid audio pipeline"));
  }
  // From here on `gst` owns the pipeline, and the source with it once added, so later returns need
  // no cleanup of their own for these.
  gst.pipeline = parsed;
  const bool added = gst_bin_add(GST_BIN(gst.pipeline), source);
  gst_object_unref(source); // the bin holds it now, or it is gone
  if (!added) return std::unexpected(std::string("Failed to add element"));
  GstElement *converter = nullptr;
  GstIterator *it = gst_bin_iterate_sorted(GST_BIN(gst.pipeline));
  GValue item = G_VALUE_INIT;
  while (!converter && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto *element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory *factory = gst_element_get_factory(element);
    // Parsed elements get generated names, so the converter is recognised by its factory. The
    // extra reference keeps it valid after the iterator's value is reset.
    if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "audioconvert")
      converter = GST_ELEMENT(gst_object_ref(element));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  if (!converter) return std::unexpected(std::string("Missing audio converter"));
  const GstPadLinkReturn linked = [&] {
    GstPad *from = gst_element_get_static_pad(source, "src");
    GstPad *to = gst_element_get_static_pad(converter, "sink");
    const GstPadLinkReturn r = from && to ? gst_pad_link(from, to) : GST_PAD_LINK_NOFORMAT;
    if (from) gst_object_unref(from);
    if (to) gst_object_unref(to);
    return r;
  }();
  gst_object_unref(converter);
  if (GST_PAD_LINK_FAILED(linked))
    return std::unexpected(std::string(gst_pad_link_get_name(linked)));
  GstElement *sink = gst_bin_get_by_name(GST_BIN(gst.pipeline), "stream-audio");
  if (!sink) return std::unexpected(std::string("Missing audio sink"));
  if (!GST_IS_APP_SINK(sink)) {
    gst_object_unref(sink);
    return std::unexpected(std::string("Invalid audio sink"));
  }
  // The reference from the lookup by name passes to `gst`, which releases it.
  gst.sink = GST_APP_SINK(sink);
  gst.bus = gst_element_get_bus(gst.pipeline);
  if (!gst.bus) return std::unexpected(std::string("Missing audio bus"));

  auto [error_sender, error_receiver] = common::channel::Channel<std::string>::bounded(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The initialisers follow the field order of AudioThread. Moving `gst` nulls the local one, so
  // its destructor does not stop the pipeline the thread is about to play.
  auto thread = std::make_unique<AudioThread>(AudioThread{
      std::move(gst), std::move(engine), std::move(error_sender), stream_id, stop, waker, {}, {}});
  std::thread runner([state = std::move(thread)] { state->run(); });
  return SystemAudioCapture(std::move(error_receiver), std::move(stop), std::move(runner));
}

} // namespace calls_ui
