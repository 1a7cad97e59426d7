// The runtime every native peer-connection object of the call worker shares, and the
// process-wide services around it.
//
// webrtcbin raises its signals and answers its promises on GStreamer's own threads. The runtime
// owns one GLib main-context thread, "signaling_thread", and every event and completion of every
// peer connection is posted there and runs there in order, one at a time. Callers must not block
// that thread for long, and must never wait on it from it. A second such thread, "worker_thread",
// runs the audio device and capture-processing changes while their callers wait.
//
// The track registry keeps at most one live wrapper per track: entries are weak and appended,
// never removed, so a wrapper dropped by everybody is made anew on the next lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace livekit_ffi {

struct TrackCore;
class MediaStreamTrack;
class AudioTrack;
class VideoTrack;

class RtcRuntime : public std::enable_shared_from_this<RtcRuntime> {
public:
  // Starts the signalling thread. Wrappers share the runtime, so it must be owned by a
  // shared pointer (`create`); a bare one cannot hand itself to the wrappers it makes.
  RtcRuntime();
  ~RtcRuntime();
  RtcRuntime(const RtcRuntime &) = delete;
  RtcRuntime &operator=(const RtcRuntime &) = delete;

  static std::shared_ptr<RtcRuntime> create();

  // Queues the task on the signalling thread; tasks run in the order they were posted. A task
  // still queued when the runtime goes is destroyed unrun.
  void post(std::move_only_function<void()> task);
  bool on_signaling_thread() const;
  // Runs the task on the worker thread, where device and processing settings change, and waits
  // for it; on the worker thread itself it runs at once.
  void run_on_worker(std::move_only_function<void()> task);
  bool on_worker_thread() const;

  std::shared_ptr<MediaStreamTrack>
  get_or_create_media_stream_track(const std::shared_ptr<TrackCore> &track);
  std::shared_ptr<AudioTrack> get_or_create_audio_track(const std::shared_ptr<TrackCore> &track);
  std::shared_ptr<VideoTrack> get_or_create_video_track(const std::shared_ptr<TrackCore> &track);

  // The number of registry entries, dead ones included (for the tests of reuse).
  std::size_t registry_size() const;

  // One GLib main loop and its context; defined in the source.
  struct Loop;

private:
  std::shared_ptr<Loop> loop_;
  std::thread signaling_thread_;
  std::thread::id signaling_id_;
  std::shared_ptr<Loop> worker_loop_;
  std::thread worker_thread_;
  std::thread::id worker_id_;
  mutable std::mutex registry_mutex_;
  std::vector<std::weak_ptr<MediaStreamTrack>> registry_;
};

// Severities in the numbering the typed layer reads.
enum class LoggingSeverity : int32_t { Verbose = 0, Info = 1, Warning = 2, Error = 3, None = 4 };

using LogCallback = std::function<void(std::string message, LoggingSeverity severity)>;

// Routes GStreamer's log lines to the callback, on whichever thread logged, with invalid UTF-8
// replaced. While a sink lives GStreamer's own output to standard error is off.
class LogSink {
public:
  explicit LogSink(LogCallback callback);
  ~LogSink();
  LogSink(const LogSink &) = delete;
  LogSink &operator=(const LogSink &) = delete;

  void OnLogMessage(const std::string &message, LoggingSeverity severity) const;

private:
  LogCallback callback_;
};

std::unique_ptr<LogSink> new_log_sink(LogCallback callback);

std::string create_random_uuid();

// GStreamer's start for the worker's media; safe to call more than once. False when GStreamer
// cannot start (the text goes to `error`).
bool ensure_gstreamer(std::string *error = nullptr);

} // namespace livekit_ffi
