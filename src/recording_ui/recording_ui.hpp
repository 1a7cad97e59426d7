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
#include <variant>

#include "common/channel.hpp"
#include "recording_ui/recording_widget.hpp"
#include "screen_recording/screen_recording.hpp"
#include "ui/frame_host.hpp"

namespace recording_ui {

namespace linux_hotkeys {
struct Activated {
  std::size_t index = 0;
};
struct Bound {
  std::map<std::size_t, std::string> bindings; // shortcut index -> the desktop's trigger text
};
struct Failed {
  std::string text;
};
using Event = std::variant<Activated, Bound, Failed>;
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
// Starts a recording of the desktop; an error text when it cannot.
using RecorderStart = std::function<std::expected<screen_recording::Recorder, std::string>()>;

// Ctrl+Shift+F9, F10 and F11.
RecordingShortcuts default_recording_shortcuts();

// The value of "ScreenRecording" in the install options, as far as the frame reads it.
struct Preferences {
  bool show_system_widget = true;
  RecordingShortcuts shortcuts = default_recording_shortcuts();
  std::array<std::optional<Shortcut>, 2> audio_shortcuts; // toggle microphone, toggle headphones

  // The defaults where the stored value (or one of its fields) cannot be read.
  static Preferences from_json(const nlohmann::json &value);
};

// Where a shortcut is being captured: a page of the settings window or the call window's
// settings panel.
enum class CaptureOrigin : std::uint8_t { sound_page = 0, call_settings = 1, recording_page = 2 };

struct RecordingUi {
  Preferences preferences;
  std::optional<screen_recording::Recorder> recorder;
  std::optional<screen_recording::State> state;
  std::optional<std::string> last_error;
  std::optional<Listener> listener;
  std::optional<CaptureOrigin> capture;
  // Seams of the screen capture and the desktop portal; without them nothing is started.
  ListenerStart start_listener;
  RecorderStart start_recorder;
  // Where a background failure line goes: standard error unless a test listens.
  std::function<void(std::string_view)> report = [](std::string_view line) {
    std::cerr << line << '\n';
  };

  // Reads "ScreenRecording" from the install options.
  static RecordingUi load();
  // Writes the widget switch into "ScreenRecording" (other stored keys are kept) and drops the
  // listener, so the next frame starts one with the preferences as they are now.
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
