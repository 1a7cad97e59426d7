// The screen recorder: the whole screen and the desktop's sound into one WebM file (VP8, Opus),
// on a thread of its own ("screen-recording") that owns one GStreamer pipeline from start to end.
//
// The interface thread holds a `Recorder`: it sends `Command`s, drains `Update`s once per frame
// and reads the shared `Progress`. The thread's life:
//   sources (portal dialogue or X11) -> waiting for media -> recording <-> paused
//     -> saving (end of stream, at most `finish_wait`) -> Finished.
// The file is written under "<final>.webm.part", created only when no file of that name exists,
// and gets its final name only when the recording was closed cleanly; the rename never replaces
// a file. A recording that dies on the way leaves its part file, never a half-written final one.
// `Update::Finished` is always the thread's last message.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "common/channel.hpp"
#include "screen_recording/capture_wayland.hpp"
#include "screen_recording/command.hpp"

typedef struct _GstMessage GstMessage;

namespace screen_recording {

enum class State { Starting, Recording, Paused, Saving };

// The saved file; none when nothing was saved; or the error text.
using Outcome = std::expected<std::optional<std::filesystem::path>, std::string>;

namespace update {
struct State {
  screen_recording::State state; // Recording, Paused or Saving
};
struct Finished {
  Outcome outcome;
};
} // namespace update

struct Update : std::variant<update::State, update::Finished> {
  using State = update::State;
  using Finished = update::Finished;
  using variant::variant;
};

// The largest end time (ns) of any video and audio buffer that entered the muxer; written by
// the muxer's streaming threads, read without a lock.
struct Progress {
  std::atomic<std::uint64_t> video_end{0};
  std::atomic<std::uint64_t> audio_end{0};

  bool media_flowing() const { return video_end.load() != 0 && audio_end.load() != 0; }
  // The larger counter in whole seconds; pauses are cut out of the time stamps.
  std::uint64_t elapsed_seconds() const;
};

// Raises `end` to `value` unless it is already larger.
void raise_to(std::atomic<std::uint64_t> &end, std::uint64_t value);

// What the recording reads from: the portal capture on Wayland (dropping it closes the session
// and the PipeWire descriptor), and the gst-launch fragments of the two source branches.
struct Sources {
  std::optional<capture_wayland::Capture> capture;
  std::string video;
  std::string audio;
};

// The sources; none when the recording was stopped while the portal was waited on; or the error.
using SourcesResult = std::expected<std::optional<Sources>, std::string>;
using SourceProvider = std::function<SourcesResult(common::channel::Receiver<Command> &commands)>;

inline constexpr std::string_view no_session_text =
    "Screen recording requires a graphical desktop session.";
inline constexpr std::string_view no_media_text = "No screen frames or system audio received";

// The portal on Wayland (`WAYLAND_DISPLAY` set, even empty), else the X display, else the error.
SourcesResult desktop_sources(common::channel::Receiver<Command> &commands);

// How long the recorder waits for the first media, for the file to be closed, and for a command
// in one round.
struct Timings {
  std::chrono::milliseconds media_wait{10'000};
  std::chrono::milliseconds finish_wait{8'000};
  std::chrono::milliseconds command_poll{40};
};

// Where the final name's time and number come from.
struct FileNaming {
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  std::function<std::uint64_t()> number = random_number;

  // 64 bits from the operating system's random source.
  static std::uint64_t random_number();
};

// "Velmora_<local %Y-%m-%d_%H-%M-%S>_<16 hex digits>.webm"
std::string recording_file_name(std::chrono::system_clock::time_point when, std::uint64_t number);

using Repaint = std::function<void()>;

// The recording thread's body; the saved path, nothing saved, or the error text.
Outcome record(const std::filesystem::path &folder, common::channel::Receiver<Command> &commands,
               const std::shared_ptr<Progress> &progress, const Repaint &repaint,
               const common::channel::Sender<Update> &updates, const SourceProvider &sources,
               const Timings &timings = {}, const FileNaming &naming = {});

// The text of a bus error: "<element>: <message>".
std::string capture_error(GstMessage *message);

// The paused stretches of a Wayland recording, in pipeline running time (ns).
struct PauseTimeline {
  std::optional<std::uint64_t> paused_at;  // the current pause's start
  std::optional<std::uint64_t> resumed_at; // the latest resume
  std::uint64_t paused_total = 0;          // all completed pauses

  void pause(std::uint64_t running);
  void resume(std::uint64_t running);
  // For a buffer at `running` time (none without a time stamp): none to drop it, else how far
  // to move its time stamps back.
  std::optional<std::uint64_t> admit(std::optional<std::uint64_t> running) const;
};

// The interface thread's handle of one recording. Dropping it stops the recording and waits
// until the file has its final name or is removed.
class Recorder {
public:
  // A recording of the desktop into `folder`; the operating system's text when no thread can
  // be started.
  static std::expected<Recorder, std::string> start(std::filesystem::path folder, Repaint repaint);
  static std::expected<Recorder, std::string> spawn(std::filesystem::path folder, Repaint repaint,
                                                    SourceProvider sources, Timings timings = {},
                                                    FileNaming naming = {});

  // A handle over channels without a thread of its own (the other ends belong to the caller).
  Recorder(common::channel::Sender<Command> commands, common::channel::Receiver<Update> updates,
           std::shared_ptr<const Progress> progress)
      : commands_(std::move(commands)), updates_(std::move(updates)),
        progress_(std::move(progress)) {}
  Recorder(Recorder &&) noexcept = default;
  Recorder &operator=(Recorder &&other) noexcept;
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;
  ~Recorder() { finish(); }

  // False when the recording thread is gone.
  bool send(Command command) { return commands_.send(command).has_value(); }
  std::expected<Update, common::channel::TryRecvError> try_update() { return updates_.try_recv(); }
  std::uint64_t elapsed_seconds() const { return progress_ ? progress_->elapsed_seconds() : 0; }

private:
  Recorder(common::channel::Sender<Command> commands, common::channel::Receiver<Update> updates,
           std::shared_ptr<const Progress> progress, std::thread thread)
      : commands_(std::move(commands)), updates_(std::move(updates)),
        progress_(std::move(progress)), thread_(std::move(thread)) {}
  void finish();

  common::channel::Sender<Command> commands_;
  common::channel::Receiver<Update> updates_;
  std::shared_ptr<const Progress> progress_;
  std::optional<std::thread> thread_;
};

} // namespace screen_recording
