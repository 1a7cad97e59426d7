// The call engine `Tembrix` as a child process of the main program, one per joined call.
//
// `CallMedia` is the call worker's handle of one engine. Its driver thread finds the engine beside
// our own executable, starts it with a pipe as standard input, one end of a Unix socket pair as
// standard output and the null device as standard error, writes the `MediaStart` line and then one
// line per command, and moves what the event reader thread reads from the socket to the handle:
// events in order through `events`, video frames through the newest-frame store `frames`.
//
// Life cycle: starting -> running (start line written) -> stopping (a `Stop` written: the handle
// was dropped, the worker's stop flag rose, the command side closed, or a caller sent `Stop`) ->
// ended. Stopping waits at most 1 s for the engine to exit, then kills it; while stopping every
// exit is normal. Ended always emits `Closed` last, preceded by `Error` when the driver failed.
// On every way out the engine is killed if it still runs and reaped.
//
// Writes to the engine have deadlines and SIGPIPE never ends this process, so an engine that
// stops reading cannot hang the driver; the child gets only its three standard descriptors.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/voice.hpp"
#include "media_protocol.hpp"

namespace client_core::call_media {

inline constexpr std::size_t command_queue_capacity = 32;
inline constexpr std::string_view engine_file_name = "Tembrix";
inline constexpr std::string_view missing_engine_text =
    "Tembrix is missing; build Quorlin/voice-engine or reinstall the application";
inline constexpr std::string_view unexpected_stop_text = "voice engine stopped unexpectedly";
// A pass waits this long for a command.
inline constexpr std::chrono::milliseconds command_wait{8};
// The engine's time to exit after `Stop`, then it is killed.
inline constexpr std::chrono::seconds stop_grace{1};
inline constexpr std::chrono::milliseconds stop_poll{20};
// An engine that takes a line no faster than this is treated as stalled.
inline constexpr std::chrono::seconds write_timeout{1};

// A queue between two threads, with one sending and one receiving side that each close once.
// Capacity 0 is unbounded.
template <class T> class Queue {
public:
  enum class Got { value, empty, closed };

  explicit Queue(std::size_t capacity = 0) : capacity_(capacity) {}

  // Waits while the queue is full; false once the receiving side has closed.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return receiver_closed_ || !full(); });
    if (receiver_closed_) return false;
    items_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }
  // False when the queue is full or the receiving side has closed.
  bool try_send(T value) {
    const std::lock_guard lock(mutex_);
    if (receiver_closed_ || full()) return false;
    items_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }
  Got try_recv(T &out) { return recv_for(out, std::chrono::milliseconds(0)); }
  // `closed` only once the queue is empty and the sending side has closed.
  Got recv_for(T &out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return sender_closed_ || !items_.empty(); });
    if (items_.empty()) return sender_closed_ ? Got::closed : Got::empty;
    out = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return Got::value;
  }
  void close_sending() {
    const std::lock_guard lock(mutex_);
    sender_closed_ = true;
    ready_.notify_all();
  }
  // Also drops what is still queued.
  void close_receiving() {
    std::deque<T> dropped;
    {
      const std::lock_guard lock(mutex_);
      receiver_closed_ = true;
      dropped.swap(items_);
      room_.notify_all();
    }
  }

private:
  bool full() const { return capacity_ != 0 && items_.size() >= capacity_; }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

using CommandQueue = Queue<media_protocol::MediaCommand>;
using EventQueue = Queue<media_protocol::MediaEvent>;
// Asks the interface to repaint; called from the driver thread.
using RequestRepaint = std::function<void()>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The capture settings of the audio settings, as the engine takes them.
media_protocol::MediaConfig media_config(const voice::VoiceAudioConfig &audio);
media_protocol::MediaStart start_message(const call_types::VoiceSession &session,
                                         const voice::VoiceAudioConfig &audio, bool muted,
                                         bool deafened);

class CallMedia {
public:
  // Starts the driver thread and returns at once; every later failure arrives as events.
  static CallMedia start(call_types::VoiceSession session, voice::VoiceAudioConfig audio,
                         bool muted, bool deafened, RequestRepaint request_repaint,
                         StopFlag worker_stop);

  CallMedia(CallMedia &&) noexcept = default;
  CallMedia &operator=(CallMedia &&other) noexcept;
  CallMedia(const CallMedia &) = delete;
  CallMedia &operator=(const CallMedia &) = delete;
  // Raises `stopped`, offers `Stop` without waiting and lets go; the driver stops the engine.
  ~CallMedia();

  // Waits while 32 commands are queued; false once the driver has ended.
  bool send(media_protocol::MediaCommand command) { return commands_->send(std::move(command)); }
  // False when 32 commands are queued or the driver has ended: the caller drops the command.
  bool try_send(media_protocol::MediaCommand command) {
    return commands_->try_send(std::move(command));
  }
  // The next event without waiting; `closed` after `Closed` was taken.
  EventQueue::Got try_recv(media_protocol::MediaEvent &out) { return events_->try_recv(out); }
  media_protocol::MediaFrames &frames() { return frames_; }

private:
  CallMedia() = default;
  void release();

  std::shared_ptr<CommandQueue> commands_;
  std::shared_ptr<EventQueue> events_;
  media_protocol::MediaFrames frames_;
  StopFlag stopped_;
};

// The body of the driver thread: runs one engine from start to end. Events and frames go through
// `frames` and `events` as they come; the caller emits the final `Error` and `Closed`. `commands`
// is only received from.
std::expected<void, std::string>
run_process(const media_protocol::MediaStart &start, CommandQueue &commands,
            media_protocol::MediaFrames &frames, EventQueue &events,
            const RequestRepaint &request_repaint, const std::atomic<bool> &worker_stop,
            const std::atomic<bool> &stopped);

} // namespace client_core::call_media
