#include "client_core/media_player.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "common/utf8.hpp"

namespace media_player {
namespace {

namespace fs = std::filesystem;

// How long an open waits for the pipeline to show its first frame or fail.
constexpr auto preroll_limit = std::chrono::seconds(10);
constexpr auto seek_retry = std::chrono::milliseconds(150);

// Folders beside the executable where a bundled GStreamer keeps its plugins.
std::vector<fs::path> local_plugin_folders() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  std::vector<fs::path> found;
  for (const fs::path &folder :
       {exe.parent_path() / "gstreamer-1.0", exe.parent_path() / "lib" / "gstreamer-1.0"})
    if (fs::is_directory(folder, error)) found.push_back(folder);
  return found;
}

struct Outcome {
  std::optional<std::string> error;
};

const Outcome &outcome() {
  // Never destroyed: detached sound threads may still ask while the process ends.
  static const Outcome *const kept = [] {
    configure_local_gstreamer_runtime();
    auto *result = new Outcome;
    GError *error = nullptr;
    if (gst_init_check(nullptr, nullptr, &error) != TRUE) {
      result->error =
          std::string("GStreamer init failed: ") +
          (error != nullptr && error->message != nullptr ? error->message : "unknown error");
    } else {
      bool complete = true;
      for (const char *name : {"playbin3", "appsink"}) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (factory == nullptr)
          complete = false;
        else
          gst_object_unref(factory);
      }
      // A pipeline that still lacks them fails later with the player's own error.
      if (!complete) scan_local_gstreamer_plugins_once();
    }
    if (error != nullptr) g_error_free(error);
    return result;
  }();
  return *kept;
}

struct PreferredOutput {
  std::shared_mutex lock;
  std::optional<std::string> device;
};

PreferredOutput &preferred_output() {
  static PreferredOutput *const output = new PreferredOutput;
  return *output;
}

std::atomic<int> rescans{0};

// The audio sink a new pipeline plays on: the chosen device, else playbin's own choice.
GstElement *preferred_playback_sink() {
  const auto device = preferred_playback_device();
  if (!device) return nullptr;
  GstElement *sink = gst_element_factory_make("pulsesink", nullptr);
  if (sink != nullptr) g_object_set(sink, "device", device->c_str(), nullptr);
  return sink;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Resolved {
  std::string uri;
  bool remote = false;
  bool local_playlist = false; // played by playbin: playbin3 never prerolls a local HLS playlist
};

std::expected<Resolved, std::string> resolve_location(std::string_view location) {
  const std::string text(common::utf8::trim(location));
  const std::string lower = lower_ascii(text);
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    if (gst_uri_is_valid(text.c_str()) != TRUE) return std::unexpected("Invalid media URL.");
    return Resolved{text, true, false};
  }
  fs::path path;
  if (lower.starts_with("file://")) {
    gchar *file = gst_uri_get_location(text.c_str());
    if (file == nullptr) return std::unexpected("Invalid media URL.");
    path = file;
    g_free(file);
  } else if (text.empty()) {
    return std::unexpected(std::string(media_file_not_found));
  } else if (text.find("://") != std::string::npos) {
    return std::unexpected("Unsupported media location.");
  } else {
    path = text;
  }
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::unexpected(std::string(media_file_not_found));
  path = fs::absolute(path, error);
  GError *failure = nullptr;
  gchar *uri = gst_filename_to_uri(path.c_str(), &failure);
  if (failure != nullptr) g_error_free(failure);
  if (uri == nullptr) return std::unexpected("Could not turn the media path into a URI.");
  Resolved resolved{uri, false, lower_ascii(path.extension().string()) == ".m3u8"};
  g_free(uri);
  return resolved;
}

// The first error message waiting on the pipeline's bus, taken off it.
std::optional<std::string> pop_bus_error(GstElement *pipeline) {
  GstBus *bus = gst_element_get_bus(pipeline);
  std::optional<std::string> text;
  while (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    if (!text) {
      GError *error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      text = error != nullptr && error->message != nullptr ? error->message : "playback error";
      if (error != nullptr) g_error_free(error);
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return text;
}

GstFlowReturn on_preroll(GstAppSink *sink, gpointer data) {
  GstSample *sample = gst_app_sink_pull_preroll(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  store_video_frame(**static_cast<std::shared_ptr<VideoFrames> *>(data), sample);
  return GST_FLOW_OK;
}

GstFlowReturn on_sample(GstAppSink *sink, gpointer data) {
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  store_video_frame(**static_cast<std::shared_ptr<VideoFrames> *>(data), sample);
  return GST_FLOW_OK;
}

void forget_frames(gpointer data) { delete static_cast<std::shared_ptr<VideoFrames> *>(data); }

GstElement *video_frame_sink(const std::shared_ptr<VideoFrames> &frames) {
  GstElement *sink = gst_element_factory_make("appsink", nullptr);
  if (sink == nullptr) return nullptr;
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", nullptr);
  g_object_set(sink, "caps", caps, "max-buffers", 2u, "drop", TRUE, "sync", TRUE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_preroll = on_preroll;
  callbacks.new_sample = on_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                             new std::shared_ptr<VideoFrames>(frames), forget_frames);
  return sink;
}

// The authorization value the source of the next load sends; none for local files.
struct SourceAuthorization {
  std::mutex lock;
  std::optional<std::string> value;
};

void on_source_setup(GstElement *, GstElement *source, gpointer data) {
  auto &authorization = *static_cast<std::shared_ptr<SourceAuthorization> *>(data);
  std::optional<std::string> value;
  {
    std::lock_guard guard(authorization->lock);
    value = authorization->value;
  }
  if (value) set_http_source_headers(source, *value);
}

void forget_authorization(gpointer data, GClosure *) {
  delete static_cast<std::shared_ptr<SourceAuthorization> *>(data);
}

} // namespace

// ---- process-wide glue ---------------------------------------------------------------------

std::expected<void, std::string> initialize_gstreamer() {
  if (const auto &error = outcome().error) return std::unexpected(*error);
  return {};
}

std::string initialize_gstreamer_error() { return outcome().error.value_or(std::string()); }

void configure_local_gstreamer_runtime() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto folders = local_plugin_folders();
    if (folders.empty()) return;
    std::string value;
    for (const fs::path &folder : folders)
      value += (value.empty() ? "" : ":") + folder.string();
    if (const char *old = std::getenv("GST_PLUGIN_PATH"); old != nullptr && *old != '\0')
      value += std::string(":") + old;
    ::setenv("GST_PLUGIN_PATH", value.c_str(), 1);
  });
}

void scan_local_gstreamer_plugins_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    ++rescans;
    for (const fs::path &folder : local_plugin_folders())
      gst_registry_scan_path(gst_registry_get(), folder.c_str());
  });
}

int local_plugin_rescans() { return rescans.load(); }

void set_preferred_playback_device(std::optional<std::string> device) {
  auto &output = preferred_output();
  std::unique_lock guard(output.lock);
  output.device = std::move(device);
}

std::optional<std::string> preferred_playback_device() {
  auto &output = preferred_output();
  std::shared_lock guard(output.lock);
  return output.device;
}

bool set_http_source_headers(GstElement *source, std::string_view authorization) {
  if (source == nullptr) return false;
  GObjectClass *type = G_OBJECT_GET_CLASS(source);
  if (g_object_class_find_property(type, "extra-headers") == nullptr) return false;
  const std::string value(authorization);
  GstStructure *headers =
      gst_structure_new("headers", "Authorization", G_TYPE_STRING, value.c_str(), nullptr);
  g_object_set(source, "extra-headers", headers, nullptr);
  gst_structure_free(headers);
  // The header is meant for the API's own origin alone.
  if (g_object_class_find_property(type, "automatic-redirect") != nullptr)
    g_object_set(source, "automatic-redirect", FALSE, nullptr);
  return true;
}

// ---- the frame slot ------------------------------------------------------------------------

VideoFrames::~VideoFrames() {
  if (newest_ != nullptr) gst_sample_unref(newest_);
}

bool VideoFrames::store(GstSample *sample) {
  GstSample *older = nullptr;
  std::function<void()> repaint;
  {
    std::lock_guard guard(lock_);
    older = newest_;
    newest_ = sample;
    if (older == nullptr) repaint = repaint_;
  }
  if (older != nullptr) gst_sample_unref(older);
  if (!repaint) return false;
  repaint();
  return true;
}

std::optional<VideoFrame> VideoFrames::take() {
  GstSample *sample = nullptr;
  {
    std::lock_guard guard(lock_);
    std::swap(sample, newest_);
  }
  if (sample == nullptr) return std::nullopt;
  std::optional<VideoFrame> frame;
  GstVideoInfo info;
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstCaps *caps = gst_sample_get_caps(sample);
  GstMapInfo map;
  if (buffer != nullptr && caps != nullptr && gst_video_info_from_caps(&info, caps) == TRUE &&
      GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGBA &&
      gst_buffer_map(buffer, &map, GST_MAP_READ) == TRUE) {
    const auto width = static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&info));
    const auto height = static_cast<std::size_t>(GST_VIDEO_INFO_HEIGHT(&info));
    const auto stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
    const std::size_t row = width * 4;
    if (stride >= row && height > 0 && map.size >= stride * (height - 1) + row) {
      frame.emplace();
      frame->width = static_cast<uint32_t>(width);
      frame->height = static_cast<uint32_t>(height);
      frame->rgba.resize(row * height);
      for (std::size_t y = 0; y < height; ++y)
        std::memcpy(frame->rgba.data() + y * row, map.data + y * stride, row);
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return frame;
}

void VideoFrames::set_repaint(std::function<void()> repaint) {
  std::lock_guard guard(lock_);
  repaint_ = std::move(repaint);
}

bool VideoFrames::has_repaint() {
  std::lock_guard guard(lock_);
  return static_cast<bool>(repaint_);
}

void VideoFrames::clear() {
  GstSample *sample = nullptr;
  {
    std::lock_guard guard(lock_);
    std::swap(sample, newest_);
    repaint_ = nullptr;
  }
  if (sample != nullptr) gst_sample_unref(sample);
}

bool store_video_frame(VideoFrames &frames, GstSample *sample) { return frames.store(sample); }

std::optional<std::size_t> starting_quality(const std::vector<MediaQualitySource> &sources) {
  if (sources.empty()) return std::nullopt;
  for (std::string_view wanted : {"1080p", "720p"})
    for (std::size_t i = 0; i < sources.size(); ++i)
      if (common::utf8::trim(sources[i].label) == wanted) return i;
  return 0;
}

// ---- the player ----------------------------------------------------------------------------

struct MediaPlayer::Pipeline {
  GstElement *element = nullptr;
  bool playbin2 = false;
  bool remote = false; // opened on a URL
  std::shared_ptr<SourceAuthorization> authorization = std::make_shared<SourceAuthorization>();
  std::optional<double> duration;

  Pipeline() = default;
  Pipeline(const Pipeline &) = delete;
  Pipeline &operator=(const Pipeline &) = delete;
  ~Pipeline() {
    if (element == nullptr) return;
    // A pipeline torn down while its streaming thread still finds the stream's type can
    // deadlock inside playbin: let a pending state change end first (bounded).
    gst_element_get_state(element, nullptr, nullptr, 2 * GST_SECOND);
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
  }
};

MediaPlayer::MediaPlayer() : frames_(std::make_shared<VideoFrames>()) {}
MediaPlayer::MediaPlayer(MediaPlayer &&) noexcept = default;
MediaPlayer &MediaPlayer::operator=(MediaPlayer &&) noexcept = default;
MediaPlayer::~MediaPlayer() = default;

const std::string &MediaPlayer::location() const { return location_; }
const std::vector<MediaQualitySource> &MediaPlayer::quality_sources() const { return sources_; }
std::size_t MediaPlayer::current_quality() const { return current_; }
GstElement *MediaPlayer::pipeline() const { return pipeline_ ? pipeline_->element : nullptr; }
double MediaPlayer::playback_rate() const { return rate_; }

std::expected<void, std::string> MediaPlayer::load(std::string_view location, bool play) {
  auto resolved = resolve_location(location);
  if (!resolved) return std::unexpected(resolved.error());
  if (!pipeline_ || pipeline_->playbin2 != resolved->local_playlist) {
    auto fresh = std::make_unique<Pipeline>();
    fresh->playbin2 = resolved->local_playlist;
    const char *factory = fresh->playbin2 ? "playbin" : "playbin3";
    fresh->element = gst_element_factory_make(factory, nullptr);
    if (fresh->element == nullptr)
      return std::unexpected(std::string("Could not create the GStreamer element ") + factory +
                             ".");
    gst_object_ref_sink(fresh->element);
    GstElement *sink = video_frame_sink(frames_);
    if (sink == nullptr) return std::unexpected("Could not create the GStreamer element appsink.");
    g_object_set(fresh->element, "video-sink", sink, nullptr);
    if (GstElement *audio = preferred_playback_sink())
      g_object_set(fresh->element, "audio-sink", audio, nullptr);
    g_signal_connect_data(fresh->element, "source-setup", G_CALLBACK(on_source_setup),
                          new std::shared_ptr<SourceAuthorization>(fresh->authorization),
                          forget_authorization, GConnectFlags{});
    pipeline_ = std::move(fresh);
  } else {
    gst_element_set_state(pipeline_->element, GST_STATE_READY);
  }
  {
    std::optional<std::string> authorization;
    if (resolved->remote && current_ < sources_.size() &&
        common::utf8::trim(sources_[current_].location) == common::utf8::trim(location))
      authorization = sources_[current_].authorization;
    std::lock_guard guard(pipeline_->authorization->lock);
    pipeline_->authorization->value = std::move(authorization);
  }
  g_object_set(pipeline_->element, "uri", resolved->uri.c_str(), nullptr);
  pipeline_->remote = resolved->remote;
  pipeline_->duration.reset();
  (void)pop_bus_error(pipeline_->element);
  location_ = std::string(location);
  error.reset();
  finished = false;
  position = 0.0;
  apply_volume();
  change_state(play);
  return {};
}

void MediaPlayer::change_state(bool play) {
  if (!pipeline_) return;
  if (gst_element_set_state(pipeline_->element, play ? GST_STATE_PLAYING : GST_STATE_PAUSED) ==
      GST_STATE_CHANGE_FAILURE) {
    const std::string why =
        pop_bus_error(pipeline_->element).value_or("the pipeline refused the change");
    error = (play ? "Could not start playback: " : "Could not pause playback: ") + why;
    playing = false;
    return;
  }
  playing = play;
}

std::expected<MediaPlayer, std::string> MediaPlayer::open_location_with_quality_sources(
    std::string_view location, std::vector<MediaQualitySource> sources, bool play) {
  if (auto started = initialize_gstreamer(); !started) return std::unexpected(started.error());
  const std::string_view trimmed = common::utf8::trim(location);
  if (sources.empty()) sources.push_back({"Original", std::string(trimmed), std::nullopt});
  MediaPlayer player;
  player.sources_ = std::move(sources);
  player.current_ = 0;
  for (std::size_t i = 0; i < player.sources_.size(); ++i)
    if (common::utf8::trim(player.sources_[i].location) == trimmed) {
      player.current_ = i;
      break;
    }
  if (auto loaded = player.load(trimmed, play); !loaded) return std::unexpected(loaded.error());
  if (player.error) return std::unexpected(*player.error);
  // Worker threads open players: wait here for the first frame, so that a file that cannot play
  // is an error of the open rather than of some later frame. A media without a stream it can
  // play ends before its first frame.
  GstElement *element = player.pipeline_->element;
  const std::string failed = play ? "Could not start playback: " : "Could not pause playback: ";
  const auto deadline = std::chrono::steady_clock::now() + preroll_limit;
  while (true) {
    const GstStateChangeReturn settled =
        gst_element_get_state(element, nullptr, nullptr, 50 * GST_MSECOND);
    if (auto failure = pop_bus_error(element)) return std::unexpected(failed + *failure);
    if (settled == GST_STATE_CHANGE_FAILURE)
      return std::unexpected(failed + "the pipeline refused the change");
    if (settled != GST_STATE_CHANGE_ASYNC) break;
    GstBus *bus = gst_element_get_bus(element);
    GstMessage *end = gst_bus_pop_filtered(bus, GST_MESSAGE_EOS);
    gst_object_unref(bus);
    if (end != nullptr) {
      gst_message_unref(end);
      if (gst_element_get_state(element, nullptr, nullptr, 0) != GST_STATE_CHANGE_SUCCESS)
        return std::unexpected(failed + "the media holds no stream that can be played");
      player.finished = true;
      player.playing = false;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // A slow network source keeps loading in the player; a local file this slow is broken
      // (some truncated files leave the demuxer waiting for ever).
      if (player.pipeline_->remote) break;
      return std::unexpected(failed + "the media did not start");
    }
  }
  return player;
}

MediaSnapshot MediaPlayer::poll() {
  MediaSnapshot snapshot;
  if (pipeline_) {
    GstElement *element = pipeline_->element;
    GstBus *bus = gst_element_get_bus(element);
    while (GstMessage *message = gst_bus_pop(bus)) {
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        error =
            failure != nullptr && failure->message != nullptr ? failure->message : "playback error";
        if (failure != nullptr) g_error_free(failure);
        playing = false;
      } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        finished = true;
        playing = false;
      } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DURATION_CHANGED) {
        pipeline_->duration.reset();
      }
      gst_message_unref(message);
    }
    gst_object_unref(bus);
    if (pending_seek) try_pending_seek(false);
    gint64 at = 0;
    if (!pending_seek && gst_element_query_position(element, GST_FORMAT_TIME, &at) == TRUE &&
        at >= 0)
      position = static_cast<double>(at) / GST_SECOND;
    gint64 length = 0;
    if (!pipeline_->duration &&
        gst_element_query_duration(element, GST_FORMAT_TIME, &length) == TRUE && length > 0)
      pipeline_->duration = static_cast<double>(length) / GST_SECOND;
    snapshot.duration = pipeline_->duration;
  }
  snapshot.source = location_;
  snapshot.quality_label = current_ < sources_.size() ? sources_[current_].label : "Original";
  snapshot.quality_count = sources_.size();
  snapshot.playing = playing;
  snapshot.muted = muted;
  snapshot.finished = finished;
  snapshot.volume = volume;
  snapshot.position = pending_seek.value_or(position);
  snapshot.error = error;
  return snapshot;
}

void MediaPlayer::toggle_playback() {
  if (!pipeline_) return;
  if (playing) {
    if (gst_element_set_state(pipeline_->element, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
      error = "Could not pause playback: " +
              pop_bus_error(pipeline_->element).value_or("the pipeline refused the change");
      return;
    }
    playing = false;
    return;
  }
  if (finished) {
    pending_seek = 0.0;
    finished = false;
  }
  change_state(true);
  if (pending_seek) try_pending_seek(true);
}

void MediaPlayer::try_pending_seek(bool force) {
  if (!pending_seek || !pipeline_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_seek_try_ < seek_retry) return;
  last_seek_try_ = now;
  const double target = std::max(0.0, *pending_seek);
  if (gst_element_seek(pipeline_->element, rate_, GST_FORMAT_TIME,
                       static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                       GST_SEEK_TYPE_SET, static_cast<gint64>(target * GST_SECOND),
                       GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE) != TRUE)
    return;
  position = target;
  pending_seek.reset();
  finished = false;
}

void MediaPlayer::set_playback_rate(double rate) {
  rate_ = std::clamp(rate, 0.25, 4.0);
  if (!pending_seek) pending_seek = position;
  try_pending_seek(true);
}

void MediaPlayer::set_quality(std::size_t index) {
  if (index >= sources_.size() || index == current_ || !pipeline_) return;
  const double at = pending_seek.value_or(position);
  const bool was_playing = playing;
  const std::size_t before = current_;
  current_ = index;
  const std::string location = sources_[index].location;
  if (auto loaded = load(location, was_playing); !loaded) {
    current_ = before;
    error = loaded.error();
    return;
  }
  pending_seek = at;
}

void MediaPlayer::apply_volume() {
  if (!pipeline_) return;
  g_object_set(pipeline_->element, "volume", std::clamp(volume, 0.0, 1.0), "mute",
               muted ? TRUE : FALSE, nullptr);
}

void MediaPlayer::repaint_on_video_frames(std::function<void()> repaint) {
  if (repaint_registered_) return;
  repaint_registered_ = true;
  frames_->set_repaint(std::move(repaint));
}

std::optional<VideoFrame> MediaPlayer::take_latest_frame() { return frames_->take(); }

void MediaPlayer::prepare_for_reuse() {
  if (pipeline_) {
    gst_element_set_state(pipeline_->element, GST_STATE_READY);
    GstBus *bus = gst_element_get_bus(pipeline_->element);
    while (GstMessage *message = gst_bus_pop(bus))
      gst_message_unref(message);
    gst_object_unref(bus);
    pipeline_->duration.reset();
  }
  frames_->clear();
  repaint_registered_ = false;
  muted = false;
  volume = 1.0;
  pending_seek.reset();
  position = 0.0;
  playing = false;
  finished = false;
  error.reset();
  rate_ = 1.0;
}

// ---- the pool ------------------------------------------------------------------------------

void MediaPlayerPool::release(MediaPlayer player) {
  player.prepare_for_reuse();
  if (idle_.size() < limit_) idle_.push_back(std::move(player));
}

std::optional<std::expected<MediaPlayer, std::string>>
MediaPlayerPool::reuse_location(std::string_view location, bool play) {
  if (idle_.empty()) return std::nullopt;
  MediaPlayer player = std::move(idle_.back());
  idle_.pop_back();
  const std::string trimmed(common::utf8::trim(location));
  player.sources_ = {{"Original", trimmed, std::nullopt}};
  player.current_ = 0;
  player.rate_ = 1.0;
  player.volume = 1.0;
  if (auto loaded = player.load(trimmed, play); !loaded) return std::unexpected(loaded.error());
  return player;
}

} // namespace media_player
