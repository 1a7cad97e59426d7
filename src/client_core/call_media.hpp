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
//
// Bounds: the reader's channel to the driver and the driver's `events` hold at most
// `event_queue_capacity` events each, and each event at most `max_event_bytes` of text and lists
// (longer texts are cut, longer lists shortened), so both hold a few MB at most; frames wait in
// the newest-frame store instead. A full reader channel makes the reader wait, and so the
// engine. A full `events` drops microphone levels, speaking lists and stream metrics (the next one
// says the same); any other event ends the engine with `events_backed_up` instead of growing,
// and the final `Error` and `Closed` wait for room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/media_protocol.hpp"
#include "client_core/voice.hpp"
#include "common/channel.hpp"

namespace client_core::call_media {

inline constexpr std::size_t command_queue_capacity = 32;
inline constexpr std::size_t event_queue_capacity = 256;
inline constexpr std::size_t max_event_bytes = 8 * 1024;
inline constexpr std::string_view events_backed_up = "voice engine events are not being read";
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

using CommandSender = common::channel::Sender<media_protocol::MediaCommand>;
using CommandReceiver = common::channel::Receiver<media_protocol::MediaCommand>;
using EventSender = common::channel::Sender<media_protocol::MediaEvent>;
using EventReceiver = common::channel::Receiver<media_protocol::MediaEvent>;
// Asks the interface to repaint; called from the driver thread.
using RequestRepaint = std::function<void()>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// What an event holds in texts and lists, in bytes (frames' pixels and pictures included).
std::size_t event_bytes(const media_protocol::MediaEvent &event);
// The event cut to `max_event_bytes`: texts end earlier (on a character boundary), lists keep
// their first entries.
media_protocol::MediaEvent bounded_event(media_protocol::MediaEvent event);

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
  bool send(media_protocol::MediaCommand command) {
    return commands_->send(std::move(command)).has_value();
  }
  // False when 32 commands are queued or the driver has ended: the caller drops the command.
  bool try_send(media_protocol::MediaCommand command) {
    return commands_->try_send(std::move(command)).has_value();
  }
  // The next event without waiting; `disconnected` after `Closed` was taken.
  std::expected<media_protocol::MediaEvent, common::channel::TryRecvError> try_recv() {
    return events_->try_recv();
  }
  media_protocol::MediaFrames &frames() { return frames_; }
  // A copy of the command side, for threads that feed the engine directly.
  std::optional<CommandSender> command_sender() const { return commands_; }

private:
  CallMedia() = default;
  void release();

  std::optional<CommandSender> commands_;
  std::optional<EventReceiver> events_;
  media_protocol::MediaFrames frames_;
  StopFlag stopped_;
};

// The body of the driver thread: runs one engine from start to end. Events and frames go through
// `frames` and `events` as they come; the caller emits the final `Error` and `Closed`. `commands`
// is only received from.
std::expected<void, std::string>
run_process(const media_protocol::MediaStart &start, CommandReceiver &commands,
            media_protocol::MediaFrames &frames, EventSender &events,
            const RequestRepaint &request_repaint, const std::atomic<bool> &worker_stop,
            const std::atomic<bool> &stopped);

} // namespace client_core::call_media
