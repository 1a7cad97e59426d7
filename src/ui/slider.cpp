/*
 * Turns pointer and keyboard input into a float within a range and paints the track, the filled
 * part and the knob. accent_slider handles input first and paints afterwards, so a pass shows the
 * value it has just written. value_at maps a track position to a value and fraction maps a value
 * back to a position; both measure from the range's start, so a reversed range works the same way.
 * Writes go through one helper that clamps them and reports whether anything changed.
 */
#include "ui/slider.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui::slider {

using namespace toolkit;

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr Color32 kKnob = Color32::from_rgb(0xFF, 0xF9, 0xF0);
constexpr Color32 kKnobBorder = Color32::from_rgb(0xDA, 0x87, 0x0B);

Color32 at_alpha(Color32 base, float alpha) {
  return Color32::from_rgba_unmultiplied(base.r, base.g, base.b, Color32::alpha_from_float(alpha));
}

bool has_step(std::optional<float> step) { return step && *step > 0.0f; }

// Clamped into the range; stored only when it differs by more than the float epsilon.
bool write(float &value, float candidate, float lo, float hi) {
  // Refused before the clamp, because std::clamp lets a NaN through.
  if (!std::isfinite(candidate)) return false;
  candidate = std::clamp(candidate, lo, hi);
  // A stored value that is not finite skips this comparison and is replaced by a valid candidate.
  if (std::isfinite(value) && !(std::abs(candidate - value) > kEpsilon)) return false;
  value = candidate;
  return true;
}

CornerRadius rounded(float r) { return CornerRadius::same(std::round(r)); }

} // namespace

float fraction(float value, std::pair<float, float> range) {
  const auto [start, end] = range;
  // An empty range would divide by zero below. With a reversed range of (10, 0), the value 2.5
  // gives -7.5 / -10 = 0.75.
  if (!(std::abs(end - start) > kEpsilon) || !std::isfinite(value)) return 0.0f;
  return std::clamp((value - start) / (end - start), 0.0f, 1.0f);
}

float value_at(float u, std::pair<float, float> range, std::optional<float> step) {
  const auto [start, end] = range;
  float candidate = start + u * (end - start);
  // Steps count from the start, not from zero, and the result may pass the end: range (0, 10),
  // step 4 and u = 1 give 10 / 4 = 2.5, rounded to 3, so 12. The caller's write clamps that to 10.
  if (has_step(step)) candidate = start + std::round((candidate - start) / *step) * *step;
  return candidate;
}

Response accent_slider(Ui &ui, float &value, std::pair<float, float> range,
                       std::optional<float> step, float width) {
  Context &ctx = ui.ctx();
  const auto [start, end] = range;
  const float lo = std::min(start, end);
  const float hi = std::max(start, end);
  const float available = ui.available_size().x;
  const float w = std::min(std::max(std::isfinite(width) ? width : kMinWidth, kMinWidth),
                           std::max(available, kMinWidth));
  Response response = ui.allocate_response({w, kHeight}, Sense::click_and_drag());
  const Rect rect = response.rect;
  if (response.clicked) response.request_focus();

  bool changed = false;
  if (response.has_focus && ui.enabled()) {
    const InputState &in = ctx.input();
    // Without a step, an arrow key moves by a hundredth of the range.
    const float key_step = has_step(step) ? *step : std::abs(end - start) / 100.0f;
    // Keyboard moves start from the shown value when the stored one is not a number.
    const float from = std::isfinite(value) ? value : start;
    std::optional<float> candidate;
    if (in.key_pressed(Key::home))
      candidate = start;
    else if (in.key_pressed(Key::end))
      candidate = end;
    else if (in.key_pressed(Key::arrow_right) || in.key_pressed(Key::arrow_up))
      candidate = from + key_step;
    else if (in.key_pressed(Key::arrow_left) || in.key_pressed(Key::arrow_down))
      candidate = from - key_step;
    if (candidate) changed = write(value, *candidate, lo, hi) || changed;
  }

  const float left = rect.min.x + kEdgeInset;
  const float right = rect.max.x - kEdgeInset;
  const std::optional<Vec2> pointer = ctx.input().pointer;
  if ((response.clicked || response.dragged) && pointer && std::isfinite(pointer->x) &&
      std::isfinite(pointer->y)) {
    const float u = std::clamp((pointer->x - left) / std::max(right - left, 1.0f), 0.0f, 1.0f);
    changed = write(value, value_at(u, range, step), lo, hi) || changed;
  }
  if (changed) response.mark_changed();

  // The one activity value a drives track thickness, outlines and opacity, so hover, drag and
  // focus look alike.
  const float a = ctx.animate_bool(response.id.with("accent-slider-active"),
                                   response.hovered || response.dragged || response.has_focus);
  const float f = fraction(value, range);
  const float cy = rect.center().y;
  const float th = 3.0f + 2.0f * a;
  const Rect track{{left, cy - th * 0.5f}, {right, cy + th * 0.5f}};
  const CornerRadius track_radius = rounded(std::max(std::round(th * 0.5f), 1.0f));
  const float xf = left + (right - left) * f;

  Painter &p = ui.painter();
  p.rect_filled(track, track_radius, at_alpha(kAccent, 48));
  p.rect_stroke(track, track_radius, Stroke{0.65f + 0.95f * a, at_alpha(kAccent, 46 + 104 * a)});
  if (xf - left > 0.5f)
    p.rect_filled(Rect{track.min, {xf, track.max.y}}, track_radius,
                  at_alpha(kAccent, 155 + 70 * a));
  // The knob grows from 12 x 16 to 16 x 20. Its half width of at most 8 stays below the 9 point
  // edge inset, so it does not leave the rectangle at either end.
  const Rect knob = Rect::from_center_size({xf, cy}, {2 * (6 + 2 * a), 2 * (8 + 2 * a)});
  const CornerRadius knob_radius = rounded(std::clamp(std::round(6 + 2 * a), 0.0f, 255.0f));
  p.rect_filled(knob, knob_radius, at_alpha(kKnob, 190 + 45 * a));
  p.rect_stroke(knob, knob_radius, Stroke{0.75f + 1.1f * a, at_alpha(kKnobBorder, 92 + 142 * a)});
  return response;
}

} // namespace ui::slider
