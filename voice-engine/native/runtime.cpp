/*
 * Runs two GLib main loops on their own threads and hands them work as one-shot idle sources;
 * beside them stand the track-wrapper registry, a bridge for GStreamer's log lines and a UUID
 * helper. A task moves to the heap, belongs to its source, and is deleted by the source's destroy
 * callback whether it ran or not. The constructor returns after both threads have reported in; the
 * destructor queues a quit on each loop and joins the thread, unless it is running on that thread.
 * The registry has a mutex of its own.
 */
#include "native/runtime.hpp"

#include <condition_variable>

#include <gst/gst.h>
#include <pthread.h>

#include "native/media_stream.hpp"
#include "native/track_core.hpp"

namespace livekit_ffi {

// Shared by the runtime and the loop's thread, so it outlives a runtime destroyed inside one of
// its own tasks. `context` is declared first because the initialiser of `loop` reads it.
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
  // Removing the source makes GLib call free_task, so the task is deleted after its single run.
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

namespace {

// Returns once the new thread has made the context its default. The lambda holds the loop by
// value, which keeps it alive after a detach, but the mutex, condition variable and flag by
// reference, so this frame must stay until the thread has signalled.
std::thread start_loop_thread(const std::shared_ptr<RtcRuntime::Loop> &loop, const char *name) {
  std::mutex started_mutex;
  std::condition_variable started;
  bool running = false;
  std::thread thread([loop, name, &started_mutex, &started, &running] {
    pthread_setname_np(pthread_self(), name);
    g_main_context_push_thread_default(loop->context);
    {
      // Signalled under the lock: the starter's condition variable is gone once it wakes.
      std::lock_guard lock(started_mutex);
      running = true;
      started.notify_one();
    }
    g_main_loop_run(loop->loop);
    g_main_context_pop_thread_default(loop->context);
    // Tasks still queued are destroyed with the context, unrun.
  });
  std::unique_lock lock(started_mutex);
  started.wait(lock, [&] { return running; });
  return thread;
}

void stop_loop_thread(const std::shared_ptr<RtcRuntime::Loop> &loop, std::thread &thread) {
  // The quit travels as a source because a direct g_main_loop_quit would be lost if the thread had
  // signalled its start but not yet entered g_main_loop_run. Low priority lets default-priority
  // tasks already queued go first.
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_LOW);
  g_source_set_callback(source, quit_loop, g_main_loop_ref(loop->loop),
                        reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(source, loop->context);
  g_source_unref(source);
  if (std::this_thread::get_id() == thread.get_id()) {
    // The last owner let go inside a task: the thread ends by itself once the task returns.
    thread.detach();
  } else {
    thread.join();
  }
}

// GLib dispatches sources of equal priority in the order they were attached, which gives `post`
// its ordering. After the unref the context holds the source, and the source owns the task.
void attach_task(GMainContext *context, std::move_only_function<void()> task) {
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new std::move_only_function<void()>(std::move(task)),
                        free_task);
  g_source_attach(source, context);
  g_source_unref(source);
}

} // namespace

RtcRuntime::RtcRuntime() : loop_(std::make_shared<Loop>()), worker_loop_(std::make_shared<Loop>()) {
  ensure_gstreamer();
  GST_DEBUG("RtcRuntime()");
  signaling_thread_ = start_loop_thread(loop_, "signaling_thread");
  signaling_id_ = signaling_thread_.get_id();
  worker_thread_ = start_loop_thread(worker_loop_, "worker_thread");
  worker_id_ = worker_thread_.get_id();
}

RtcRuntime::~RtcRuntime() {
  GST_DEBUG("~RtcRuntime()");
  stop_loop_thread(worker_loop_, worker_thread_);
  stop_loop_thread(loop_, signaling_thread_);
  std::lock_guard lock(registry_mutex_);
  registry_.clear();
}

std::shared_ptr<RtcRuntime> RtcRuntime::create() { return std::make_shared<RtcRuntime>(); }

void RtcRuntime::post(std::move_only_function<void()> task) {
  attach_task(loop_->context, std::move(task));
}

bool RtcRuntime::on_signaling_thread() const { return std::this_thread::get_id() == signaling_id_; }

bool RtcRuntime::on_worker_thread() const { return std::this_thread::get_id() == worker_id_; }

// Blocks until Finish is destroyed. The direct call on the worker thread prevents a self-deadlock,
// since a queued task could not start while its own thread waits. The task's captures are
// destroyed on the worker, possibly after the caller has moved on.
void RtcRuntime::run_on_worker(std::move_only_function<void()> task) {
  if (on_worker_thread()) {
    task();
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  // Shared, because the caller can wake and return while the worker is still unlocking the mutex.
  auto done = std::make_shared<Done>();
  // Marks the call done when the task has run, or when it is destroyed unrun with the runtime.
  struct Finish {
    std::shared_ptr<Done> done;
    ~Finish() {
      std::lock_guard lock(done->mutex);
      done->done = true;
      done->changed.notify_all();
    }
  };
  attach_task(worker_loop_->context,
              [task = std::move(task), finish = std::make_unique<Finish>(done)]() mutable {
                task();
                finish.reset();
              });
  std::unique_lock lock(done->mutex);
  done->changed.wait(lock, [&] { return done->done; });
}

// Lookup and creation happen under one lock, so two callers cannot both make a wrapper for the
// same track. The wrapper constructors therefore run with the mutex held and must not call back
// into the registry. A null track, or a kind other than "video", gets an AudioTrack.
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

// The cast is unchecked: the track's kind must not be "video" here, and must be "video" in
// get_or_create_video_track.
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

// `data` is the sink registered by the LogSink constructor. The message owns `text`;
// g_utf8_make_valid returns a copy that has to be freed.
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

// The registration is found by the `this` pointer passed as its data.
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
