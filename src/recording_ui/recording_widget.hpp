// The screen-recording controls as the desktop widget child shows them: the content it receives
// (`RecordingWidget`), the hotkey record it reports (`Shortcut`) and the controls' painter.
//
// Records compare field by field. Readers skip unknown keys and refuse missing keys and wrong
// types; a recorder state name they do not know makes the record invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "screen_recording/screen_recording.hpp"

namespace ui::toolkit {
class Context;
class Ui;
struct Rect;
enum class Key : std::uint8_t;
} // namespace ui::toolkit

namespace screen_recording {

std::string_view to_text(State state);
std::optional<State> state_from_text(std::string_view text);

} // namespace screen_recording

namespace recording_ui {

// The toolkit's modifier set: the Mac command key and the platform command modifier (Ctrl here)
// are flags of their own.
struct ShortcutModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool mac_cmd = false;
  bool command = false;

  friend bool operator==(const ShortcutModifiers &, const ShortcutModifiers &) = default;
};

// A recording hotkey: "A"-"Z", "0"-"9" or "F1"-"F24" with the modifiers held.
struct Shortcut {
  std::string key;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super_key = false;

  bool operator==(const Shortcut &) const = default;

  void append_json(std::string &out) const;
  static std::expected<Shortcut, std::string> from_json(const nlohmann::json &value);
  // Ctrl or Alt (or a command key) must be held: Shift alone or a bare key gives none, and so
  // does any key outside the letters, digits and F1-F24.
  static std::optional<Shortcut> from_key(std::string_view key, ShortcutModifiers modifiers);
  // True when the pressed combination gives exactly this shortcut.
  bool matches(std::string_view key, ShortcutModifiers modifiers) const;
  // "Ctrl + Alt + Shift + Super + K".
  std::string label() const;
};

struct RecordingWidget {
  bool russian = false;
  std::optional<screen_recording::State> state; // none: idle
  std::uint64_t elapsed = 0;                    // whole seconds

  bool operator==(const RecordingWidget &) const = default;

  void append_json(std::string &out) const;
  static std::expected<RecordingWidget, std::string> from_json(const nlohmann::json &value);
};

// The name of a toolkit key as the recording shortcuts store it; empty for keys they never use.
std::string_view key_name(ui::toolkit::Key key);
// A key press with the modifiers held.
struct PressedKey {
  ui::toolkit::Key key{};
  ShortcutModifiers modifiers;

  bool operator==(const PressedKey &) const = default;
  // The shortcut the press makes, if it makes one.
  std::optional<Shortcut> shortcut() const;
};
// This frame's latest key press in the context's window that is no auto-repeat.
std::optional<PressedKey> pressed_recording_key(const ui::toolkit::Context &ctx);
// Takes every event of that key with those modifiers out of this frame's input, so no other
// control sees it; false when there was none.
bool consume_recording_key(ui::toolkit::Context &ctx, const PressedKey &pressed);

// "HH:MM:SS", hours not wrapped at a day.
std::string elapsed_text(std::uint64_t seconds);
// The pill's wanted width: 160 x scale with a state or at the widget's scale, else 44 x scale.
float controls_width(std::optional<screen_recording::State> state, float scale);

// The recording pill: allocates one row of the area (34 x scale high) and paints the round
// buttons of `state` with the status text. Returns the shortcut index clicked this frame: 0 start
// (idle) or resume (paused), 1 pause (recording), 2 stop.
std::optional<std::size_t> paint_recording_controls(ui::toolkit::Ui &ui, bool english,
                                                    std::optional<screen_recording::State> state,
                                                    std::uint64_t elapsed, float scale);

} // namespace recording_ui
