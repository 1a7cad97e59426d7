/*
 * Derives edges, clicks, velocity and held keys by comparing one raw snapshot per pass with the
 * state kept from the pass before. The order inside begin matters: time and pointer are updated
 * first, then button edges are taken against the old held state, then clicks are judged, and only
 * then is the held state overwritten. Events are copied whole, and key events also update the key
 * sets.
 */
#include "ui/toolkit/input.hpp"

#include <algorithm>
#include <cmath>

namespace ui::toolkit {

namespace {
constexpr double kVelocityWindow = 0.1; // seconds of pointer history behind the velocity
}

bool InputState::any_ime_event() const {
  for (const Event &e : events_)
    if (e.is_ime()) return true;
  return false;
}

bool InputState::is_decidedly_dragging() const {
  if (!(down_.any() && press_origin)) return false;
  return has_moved_too_much_for_click || time - press_start_time > kMaxClickDuration;
}

void InputState::begin(const RawInput &raw, bool previous_wanted_repaint) {
  const double previous_time = time;
  time = raw.time;
  // The first pass has no earlier time to measure from, so the default frame times stay.
  if (started_) {
    unstable_dt = static_cast<float>(std::max(time - previous_time, 0.0));
    stable_dt = previous_wanted_repaint ? unstable_dt : predicted_dt;
  }
  screen_rect = raw.screen_rect;
  pixels_per_point = raw.pixels_per_point > 0.0f ? raw.pixels_per_point : 1.0f;
  focused = raw.focused;
  modifiers = raw.modifiers;
  scroll_delta = raw.scroll_delta;
  zoom_factor = raw.zoom_factor > 0.0f && std::isfinite(raw.zoom_factor) ? raw.zoom_factor : 1.0f;
  multi_touch = raw.multi_touch;

  // Pointer position, delta and velocity.
  const std::optional<Vec2> previous = pointer;
  pointer = raw.pointer;
  pointer_delta = previous && pointer ? *pointer - *previous : Vec2{};
  if (!pointer) {
    sample_count_ = 0;
    pointer_velocity = {};
  } else {
    // A ring of the latest samples; the head is the next slot to write, so the newest sample sits
    // one behind it.
    samples_[sample_head_] = {time, *pointer};
    sample_head_ = (sample_head_ + 1) % samples_.size();
    sample_count_ = std::min(sample_count_ + 1, samples_.size());
    const Sample &newest = samples_[(sample_head_ + samples_.size() - 1) % samples_.size()];
    const Sample *oldest = &newest;
    for (std::size_t i = 1; i < sample_count_; ++i) {
      const Sample &s = samples_[(sample_head_ + samples_.size() - 1 - i) % samples_.size()];
      // With the newest sample at 1.00 s and older ones at 0.95 and 0.85, the walk stops at 0.85
      // and the velocity spans 0.05 s.
      if (newest.time - s.time > kVelocityWindow) break;
      oldest = &s;
    }
    const double span = newest.time - oldest->time;
    pointer_velocity = span > 0 ? (newest.pos - oldest->pos) / static_cast<float>(span) : Vec2{};
  }

  // Buttons: edges against the last pass.
  pressed_.reset();
  released_.reset();
  clicked_.reset();
  double_clicked_.reset();
  // Read before the press origin and held buttons change; time is already this pass's, so a
  // release 0.9 s after the press counts as a drag and gives no click.
  const bool was_dragging = is_decidedly_dragging();
  for (std::size_t b = 0; b < kPointerButtonCount; ++b) {
    // A pointer outside the window holds no buttons: leaving releases them, and returning with one
    // still held is a new press.
    const bool now = raw.buttons[b] && pointer.has_value();
    if (now && !down_[b]) pressed_[b] = true;
    if (!now && down_[b]) released_[b] = true;
  }
  if (pressed_.any()) {
    press_origin = pointer;
    press_start_time = time;
    has_moved_too_much_for_click = false;
  }
  if (press_origin && pointer && (*pointer - *press_origin).length() > kMaxClickDistance)
    has_moved_too_much_for_click = true;
  for (std::size_t b = 0; b < kPointerButtonCount; ++b) {
    if (!released_[b]) continue;
    if (!was_dragging && !has_moved_too_much_for_click) {
      clicked_[b] = true;
      if (time - last_click_time_[b] < kMaxDoubleClickDelay) double_clicked_[b] = true;
      last_click_time_[b] = time;
    }
  }
  for (std::size_t b = 0; b < kPointerButtonCount; ++b)
    down_[b] = raw.buttons[b] && pointer.has_value();
  // The origin outlives the release by one pass, so code handling the release can still see where
  // the press began.
  if (!down_.any() && !released_.any()) press_origin.reset();

  // Keys.
  keys_pressed_.reset();
  events_ = raw.events;
  for (const Event &event : raw.events) {
    if (event.kind != EventKind::key) continue;
    const KeyEvent &e = event.key;
    const auto k = static_cast<std::size_t>(e.key);
    if (k >= kKeyCount) continue;
    if (e.pressed) {
      keys_pressed_[k] = true;
      keys_down_[k] = true;
    } else {
      keys_down_[k] = false;
    }
  }
  // Releases may go to another window once focus is lost, so held keys are dropped.
  if (!focused) keys_down_.reset();
  started_ = true;
}

} // namespace ui::toolkit
