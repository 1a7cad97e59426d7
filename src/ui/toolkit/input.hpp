// Input as the toolkit context sees it: the raw input of one pass, handed over by the window (or
// a test script), and the state the context derives from it.
#pragma once

#include "ui/toolkit/basic_types.hpp"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui::toolkit {

enum class PointerButton : std::uint8_t { primary, secondary, middle };
inline constexpr std::size_t kPointerButtonCount = 3;

enum class Key : std::uint8_t {
  escape,
  enter,
  tab,
  space,
  backspace,
  delete_key,
  insert,
  arrow_up,
  arrow_down,
  arrow_left,
  arrow_right,
  home,
  end,
  page_up,
  page_down,
  a,
  c,
  v,
  x,
  y,
  z,
  f10, // with Shift: the context menu of the focused widget
  f11,
  plus, // either the main keyboard's (Shift+Equals on most layouts) or the keypad's
  equals,
  minus,
  num0,
  // The rest of the letters, digits and function keys, for shortcuts.
  b,
  d,
  e,
  f,
  g,
  h,
  i,
  j,
  k,
  l,
  m,
  n,
  o,
  p,
  q,
  r,
  s,
  t,
  u,
  w,
  num1,
  num2,
  num3,
  num4,
  num5,
  num6,
  num7,
  num8,
  num9,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f12,
  f13,
  f14,
  f15,
  f16,
  f17,
  f18,
  f19,
  f20,
  f21,
  f22,
  f23,
  f24,
  count
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::count);

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  friend bool operator==(const Modifiers &, const Modifiers &) = default;
};

struct KeyEvent {
  Key key = Key::escape;
  bool pressed = true; // false: released
  Modifiers modifiers;
  bool repeat = false; // a press the key's auto-repeat made while it is held
};

// What the keyboard and the input method gave, in the order it happened. Copy, cut and paste are
// the shell's translation of its shortcuts (paste carries the clipboard's text); an input method
// reports a composition as start, pre-edits (the whole uncommitted text each time), a commit of
// the final text and end.
enum class EventKind : std::uint8_t {
  key,
  text,
  paste,
  copy,
  cut,
  ime_start,
  ime_preedit,
  ime_commit,
  ime_end
};

struct Event {
  EventKind kind = EventKind::key;
  KeyEvent key;     // kind key
  std::string text; // kinds text, paste, ime_preedit and ime_commit

  static Event of_key(KeyEvent key) { return {EventKind::key, key, {}}; }
  static Event of(EventKind kind, std::string text = {}) { return {kind, {}, std::move(text)}; }
  bool is_ime() const { return kind >= EventKind::ime_start; }
};

// A touch gesture of two fingers or more, as far as it went in this pass.
struct MultiTouch {
  Vec2 center;              // points
  float zoom_factor = 1.0f; // the fingers' spread now over their spread at the last pass
  Vec2 translation;         // the centre's movement since the last pass, points
};

struct RawInput {
  Rect screen_rect{{0, 0}, {800, 600}}; // points
  float pixels_per_point = 1.0f;
  double time = 0.0;                               // the input clock, seconds
  std::optional<Vec2> pointer;                     // none: the pointer is outside the window
  std::array<bool, kPointerButtonCount> buttons{}; // held at the end of the input
  // Scroll wheel in points: positive y moves the content down (the wheel turned away).
  Vec2 scroll_delta;
  float zoom_factor = 1.0f; // a zoom the platform gave as such (1: none)
  std::optional<MultiTouch> multi_touch;
  std::vector<Event> events; // in order
  Modifiers modifiers;
  bool focused = true;
};

// Thresholds of the pointer.
inline constexpr float kMaxClickDistance = 6.0f;    // points moved before a press becomes a drag
inline constexpr double kMaxClickDuration = 0.8;    // seconds held before it becomes a drag
inline constexpr double kMaxDoubleClickDelay = 0.3; // seconds between the clicks of a double click

class InputState {
public:
  // Time
  double time = 0.0;
  float unstable_dt = 1.0f / 60.0f; // since the last pass, as measured
  float predicted_dt = 1.0f / 60.0f;
  // Since the last pass when that pass asked to be followed at once (an animation runs), else the
  // predicted frame time: an idle gap does not make an animation jump.
  float stable_dt = 1.0f / 60.0f;

  Rect screen_rect;
  float pixels_per_point = 1.0f;
  bool focused = true;
  Modifiers modifiers;
  Vec2 scroll_delta;
  float zoom_factor = 1.0f;
  std::optional<MultiTouch> multi_touch; // a gesture in progress

  // Pointer
  std::optional<Vec2> pointer;
  Vec2 pointer_delta;
  Vec2 pointer_velocity; // points per second, over the last tenth of a second
  std::optional<Vec2> press_origin;
  double press_start_time = 0.0;
  bool has_moved_too_much_for_click = false;

  bool button_down(PointerButton b) const { return down_[index(b)]; }
  bool button_pressed(PointerButton b) const { return pressed_[index(b)]; }
  bool button_released(PointerButton b) const { return released_[index(b)]; }
  // Released without having become a drag.
  bool button_clicked(PointerButton b) const { return clicked_[index(b)]; }
  bool button_double_clicked(PointerButton b) const { return double_clicked_[index(b)]; }
  bool any_pressed() const { return pressed_.any(); }
  bool any_click() const { return clicked_.any(); }
  bool is_decidedly_dragging() const;

  bool key_down(Key k) const { return keys_down_[index(k)]; }
  bool key_pressed(Key k) const { return keys_pressed_[index(k)]; }
  // Takes a press out of the input, so later code does not act on it too.
  bool consume_key(Key k) {
    const bool was = keys_pressed_[index(k)];
    keys_pressed_[index(k)] = false;
    return was;
  }
  bool key_pressed_with(Key k, Modifiers m) const { return key_pressed(k) && modifiers == m; }
  // The pass's keyboard, text and input-method events, in order.
  const std::vector<Event> &events() const { return events_; }
  // For a screen that filters the events a widget is about to see (the composer's Enter).
  std::vector<Event> &events_mut() { return events_; }
  bool any_ime_event() const;

  void begin(const RawInput &raw, bool previous_wanted_repaint);

private:
  static std::size_t index(PointerButton b) { return static_cast<std::size_t>(b); }
  static std::size_t index(Key k) { return static_cast<std::size_t>(k); }

  std::bitset<kPointerButtonCount> down_, pressed_, released_, clicked_, double_clicked_;
  std::array<double, kPointerButtonCount> last_click_time_{-1e9, -1e9, -1e9};
  std::bitset<kKeyCount> keys_down_, keys_pressed_;
  std::vector<Event> events_;
  struct Sample {
    double time;
    Vec2 pos;
  };
  std::array<Sample, 16> samples_{};
  std::size_t sample_count_ = 0;
  std::size_t sample_head_ = 0;
  bool started_ = false;
};

} // namespace ui::toolkit
