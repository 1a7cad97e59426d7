// The recording part of the application state: the recording preferences, the recorder handle
// with its state as last reported, the global-shortcut listener handle and a pending shortcut
// capture; and the widget's place on the desktop.
//
// The recorder and the listener run on threads of their own (the screen capture and the desktop
// portal); here they are handles over channels, so the frame never waits for them.
//
// Recorder state: none -> Starting -> Recording <-> Paused -> Saving -> none (Saved or Failed).
// Invariant: a state implies a recorder; only the recorder's updates end a state, so a state
// without a recorder would never end.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/channel.hpp"
#include "recording_ui/recording_widget.hpp"
#include "screen_recording/screen_recording.hpp"
#include "ui/frame_host.hpp"

namespace recording_ui {

namespace linux_hotkeys {
// The desktop activated recording shortcut `index` (0 to 2).
struct Triggered {
  std::size_t index = 0;
};
// The shortcuts the desktop has bound, after binding and after every change.
struct Bindings {
  std::map<std::size_t, std::string> bindings; // shortcut index -> the desktop's trigger text
};
// The listener failed and ended.
struct Unavailable {
  std::string text;
};
using Event = std::variant<Triggered, Bindings, Unavailable>;

} // namespace linux_hotkeys

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The global-shortcut listener's handle. Dropping it raises the stop flag; its thread is not
// waited for.
class Listener {
public:
  Listener(common::channel::Receiver<linux_hotkeys::Event> events, StopFlag stop)
      : events_(std::move(events)), stop_(std::move(stop)) {}
  Listener(Listener &&) noexcept = default;
  Listener &operator=(Listener &&other) noexcept;
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  ~Listener() { raise(); }

  // Starts the listener thread (detached) for the three recording shortcuts and their
  // descriptions; returns at once. Each event it sends asks `waker` for a frame.
  static Listener start(const std::array<Shortcut, 3> &shortcuts,
                        const std::array<std::string, 3> &descriptions, const app::Waker &waker);

  // One event without waiting; a bindings answer replaces the stored map, a failure clears it.
  std::optional<linux_hotkeys::Event> poll();
  const std::map<std::size_t, std::string> &bindings() const { return bindings_; }

private:
  void raise() {
    if (stop_) stop_->store(true);
  }
  common::channel::Receiver<linux_hotkeys::Event> events_;
  StopFlag stop_;
  std::map<std::size_t, std::string> bindings_;
};

inline constexpr std::size_t recording_shortcut_count = 3;
using RecordingShortcuts = std::array<Shortcut, recording_shortcut_count>;
using ShortcutLabels = std::array<std::string, recording_shortcut_count>;

// Starts the listener for the three recording shortcuts with their labels; the waker brings a
// frame for each event.
using ListenerStart = std::function<Listener(const RecordingShortcuts &shortcuts,
                                             const ShortcutLabels &labels, const app::Waker &)>;
// Starts a recording of the desktop into a folder; an error text when it cannot.
using RecorderStart = std::function<std::expected<screen_recording::Recorder, std::string>(
    const std::filesystem::path &folder)>;

// Ctrl+Shift+F9, F10 and F11.
RecordingShortcuts default_recording_shortcuts();

namespace linux_hotkeys {
// The portal conversation of one listener: opens the GlobalShortcuts interface, registers the
// program, creates a session, binds the shortcuts and forwards what the desktop reports until
// `stop` is raised or the bus goes away; then closes the session. An error text when a step
// failed (it delivers no `Unavailable` itself).
std::expected<void, std::string> listen(const RecordingShortcuts &shortcuts,
                                        const ShortcutLabels &descriptions, const StopFlag &stop,
                                        const std::function<void(Event)> &deliver);
} // namespace linux_hotkeys

inline constexpr std::size_t audio_shortcut_count = 2;
using AudioShortcuts = std::array<std::optional<Shortcut>, audio_shortcut_count>;

// The value of "ScreenRecording" in the install options.
struct Preferences {
  // "directory": the folder chosen for recordings; none means the default folder.
  std::optional<std::filesystem::path> stored_directory;
  bool show_start = true;
  bool show_system_widget = true;
  RecordingShortcuts shortcuts = default_recording_shortcuts();
  AudioShortcuts audio_shortcuts; // toggle microphone, toggle headphones; none: unassigned

  bool operator==(const Preferences &) const = default;

  // The folder recordings go to: the chosen one unchanged, else "Recordings" in the application
  // data folder.
  std::filesystem::path directory() const;
  // An object, or the array of the fields in their order (trailing ones may be left out).
  // Absent keys take their defaults; a mistyped value, an array of the wrong length or an
  // incomplete shortcut refuses the whole value.
  static std::expected<Preferences, std::string> read(const nlohmann::json &value);
  // `read`, with all defaults where it refuses.
  static Preferences from_json(const nlohmann::json &value);
  // Keys in the order of the file; an error when the folder is not valid UTF-8.
  std::expected<nlohmann::json, std::string> to_json() const;
};

// The three places a shortcut is edited; only the one capturing reacts to keys.
enum class ShortcutSurface : std::uint8_t {
  sound_settings = 0,
  call_settings = 1,
  recording_settings = 2
};

// A folder chosen in the desktop's dialog: none when cancelled, an error text when no dialog
// could be shown.
using FolderAnswer = std::expected<std::optional<std::string>, std::string>;

struct RecordingUi {
  Preferences preferences;
  std::optional<screen_recording::Recorder> recorder;
  std::optional<screen_recording::State> state;
  std::optional<std::string> last_error;
  std::optional<Listener> listener;
  std::optional<ShortcutSurface> capture_surface;
  std::size_t capture_index = 0; // the shortcut index being captured; 0 when none is
  // The shortcut editor's last refusal and the index of the row it belongs to.
  std::optional<std::pair<std::size_t, std::string>> shortcut_message;
  // The recording page's folder chooser while it is open.
  std::optional<common::channel::Receiver<FolderAnswer>> folder_pick;
  // Seams of the screen capture and the desktop portal; without them nothing is started.
  ListenerStart start_listener;
  RecorderStart start_recorder;
  // Where a background failure line goes: standard error unless a test listens.
  std::function<void(std::string_view)> report = [](std::string_view line) {
    std::cerr << line << '\n';
  };

  // Reads "ScreenRecording" from the install options.
  static RecordingUi load();
  // Writes every field into "ScreenRecording" of both option files (other keys are kept; write
  // failures leave the edited preferences in memory) and drops the listener, so a later frame
  // binds the shortcuts as they are now.
  void save_preferences();
  std::uint64_t elapsed_seconds() const { return recorder ? recorder->elapsed_seconds() : 0; }
};

inline constexpr float widget_width = 250.0f;
inline constexpr float widget_height = 56.0f;
inline constexpr float widget_top = 12.0f;
inline constexpr float fallback_monitor_width = 1280.0f;

// The widget's outer top-left corner on the desktop for a monitor this wide (1280 when the
// window system did not say): centred, 12 below the top.
std::array<float, 2> recording_widget_position(std::optional<float> monitor_width);

} // namespace recording_ui
