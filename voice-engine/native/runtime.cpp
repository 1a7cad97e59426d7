#include "native/runtime.hpp"

#include <condition_variable>

#include <gst/gst.h>
#include <pthread.h>

#include "native/media_stream.hpp"
#include "native/track_core.hpp"

namespace livekit_ffi {

struct RtcRuntime::Loop {
  GMainContext *context = nullptr;
  GMainLoop *loop = nullptr;

  Loop() : context(g_main_context_new()), loop(g_main_loop_new(context, FALSE)) {}
  ~Loop() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  Loop(const Loop &) = delete;
  Loop &operator=(const Loop &) = delete;
};

namespace {

gboolean run_task(gpointer data) {
  auto *task = static_cast<std::move_only_function<void()> *>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::move_only_function<void()> *>(data); }

gboolean quit_loop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop *>(data));
  return G_SOURCE_REMOVE;
}

} // namespace

bool ensure_gstreamer(std::string *error) {
  GError *failure = nullptr;
  if (gst_init_check(nullptr, nullptr, &failure)) {
    return true;
  }
  if (error != nullptr) {
    *error = failure != nullptr ? failure->message : "GStreamer did not start";
  }
  g_clear_error(&failure);
  return false;
}

RtcRuntime::RtcRuntime() : loop_(std::make_shared<Loop>()) {
  ensure_gstreamer();
  GST_DEBUG("RtcRuntime()");
  std::shared_ptr<Loop> loop = loop_;
  std::mutex started_mutex;
  std::condition_variable started;
  bool running = false;
  signaling_thread_ = std::thread([loop, &started_mutex, &started, &running] {
    pthread_setname_np(pthread_self(), "signaling_thread");
    g_main_context_push_thread_default(loop->context);
    {
      std::lock_guard lock(started_mutex);
      running = true;
    }
    started.notify_one();
    g_main_loop_run(loop->loop);
    g_main_context_pop_thread_default(loop->context);
    // Tasks still queued are destroyed with the context, unrun.
  });
  signaling_id_ = signaling_thread_.get_id();
  std::unique_lock lock(started_mutex);
  started.wait(lock, [&] { return running; });
}

RtcRuntime::~RtcRuntime() {
  GST_DEBUG("~RtcRuntime()");
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_LOW);
  g_source_set_callback(source, quit_loop, g_main_loop_ref(loop_->loop),
                        reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(source, loop_->context);
  g_source_unref(source);
  if (std::this_thread::get_id() == signaling_id_) {
    // The last owner let go inside a task: the thread ends by itself once the task returns.
    signaling_thread_.detach();
  } else {
    signaling_thread_.join();
  }
  std::lock_guard lock(registry_mutex_);
  registry_.clear();
}

std::shared_ptr<RtcRuntime> RtcRuntime::create() { return std::make_shared<RtcRuntime>(); }

void RtcRuntime::post(std::move_only_function<void()> task) {
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new std::move_only_function<void()>(std::move(task)),
                        free_task);
  g_source_attach(source, loop_->context);
  g_source_unref(source);
}

bool RtcRuntime::on_signaling_thread() const { return std::this_thread::get_id() == signaling_id_; }

std::shared_ptr<MediaStreamTrack>
RtcRuntime::get_or_create_media_stream_track(const std::shared_ptr<TrackCore> &track) {
  std::lock_guard lock(registry_mutex_);
  for (const std::weak_ptr<MediaStreamTrack> &entry : registry_) {
    if (std::shared_ptr<MediaStreamTrack> wrapper = entry.lock();
        wrapper != nullptr && wrapper->core() == track) {
      return wrapper;
    }
  }
  std::shared_ptr<MediaStreamTrack> wrapper;
  if (track != nullptr && track->kind == "video") {
    wrapper = std::make_shared<VideoTrack>(shared_from_this(), track);
  } else {
    wrapper = std::make_shared<AudioTrack>(shared_from_this(), track);
  }
  registry_.push_back(wrapper);
  return wrapper;
}

std::shared_ptr<AudioTrack>
RtcRuntime::get_or_create_audio_track(const std::shared_ptr<TrackCore> &track) {
  return std::static_pointer_cast<AudioTrack>(get_or_create_media_stream_track(track));
}

std::shared_ptr<VideoTrack>
RtcRuntime::get_or_create_video_track(const std::shared_ptr<TrackCore> &track) {
  return std::static_pointer_cast<VideoTrack>(get_or_create_media_stream_track(track));
}

std::size_t RtcRuntime::registry_size() const {
  std::lock_guard lock(registry_mutex_);
  return registry_.size();
}

// ---- log sink

namespace {

LoggingSeverity severity_of(GstDebugLevel level) {
  switch (level) {
  case GST_LEVEL_ERROR:
    return LoggingSeverity::Error;
  case GST_LEVEL_WARNING:
  case GST_LEVEL_FIXME:
    return LoggingSeverity::Warning;
  case GST_LEVEL_INFO:
    return LoggingSeverity::Info;
  default:
    return LoggingSeverity::Verbose;
  }
}

void forward_log_line(GstDebugCategory *, GstDebugLevel level, const gchar *, const gchar *, gint,
                      GObject *, GstDebugMessage *message, gpointer data) {
  const gchar *text = gst_debug_message_get(message);
  if (text == nullptr) {
    return;
  }
  gchar *valid = g_utf8_make_valid(text, -1);
  static_cast<const LogSink *>(data)->OnLogMessage(valid, severity_of(level));
  g_free(valid);
}

} // namespace

LogSink::LogSink(LogCallback callback) : callback_(std::move(callback)) {
  ensure_gstreamer();
  (gst_debug_remove_log_function)(nullptr); // the default, standard-error one
  // Every line GStreamer lets through reaches the sink. Warnings and errors are let through
  // unless GST_DEBUG asks for more: its debug levels would slow every streaming thread.
  if (gst_debug_get_default_threshold() < GST_LEVEL_WARNING) {
    gst_debug_set_default_threshold(GST_LEVEL_WARNING);
  }
  (gst_debug_add_log_function)(forward_log_line, this, nullptr);
}

LogSink::~LogSink() { gst_debug_remove_log_function_by_data(this); }

void LogSink::OnLogMessage(const std::string &message, LoggingSeverity severity) const {
  if (callback_) {
    callback_(message, severity);
  }
}

std::unique_ptr<LogSink> new_log_sink(LogCallback callback) {
  return std::make_unique<LogSink>(std::move(callback));
}

std::string create_random_uuid() {
  gchar *uuid = g_uuid_string_random();
  std::string text = uuid;
  g_free(uuid);
  return text;
}

} // namespace livekit_ffi
