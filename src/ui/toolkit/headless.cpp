/*
 * Each pass hands the same stored raw input to the context, runs the content between begin and
 * end, then clears only the momentary parts, so pointer, buttons and modifiers carry over into the
 * next pass.
 */
#include "ui/toolkit/headless.hpp"

namespace ui::toolkit {

Headless::Headless(Vec2 screen_size, float pixels_per_point) {
  input_.screen_rect = Rect::from_min_size({0, 0}, screen_size);
  input_.pixels_per_point = pixels_per_point;
  input_.time = 0.0;
}

void Headless::press_key(Key key, Modifiers modifiers) {
  input_.events.push_back(Event::of_key({key, true, modifiers}));
  input_.events.push_back(Event::of_key({key, false, modifiers}));
}

void Headless::send(EventKind kind, std::string text) {
  input_.events.push_back(Event::of(kind, std::move(text)));
}

const PassOutput &Headless::run(const Content &content) {
  ctx_.begin_pass(input_);
  content(ctx_);
  const PassOutput &out = ctx_.end_pass();
  input_.events.clear();
  input_.scroll_delta = {};
  input_.zoom_factor = 1.0f;
  input_.multi_touch.reset();
  // The clock moves after the pass, so the first pass runs at time 0.
  input_.time += time_step;
  return out;
}

const PassOutput &Headless::click(Vec2 pos, const Content &content, PointerButton button) {
  // The first pass only moves the pointer, so the content has been laid out under it before the
  // press arrives.
  move_pointer(pos);
  run(content);
  set_button(button, true);
  run(content);
  set_button(button, false);
  return run(content);
}

int Headless::settle(const Content &content, int max_passes) {
  for (int n = 1; n <= max_passes; ++n) {
    const PassOutput &out = run(content);
    // A repaint wanted after a positive delay counts as settled; only a zero or negative delay
    // keeps the loop going.
    if (!out.repaint_after || *out.repaint_after > 0.0) return n;
  }
  return max_passes;
}

const std::vector<ClippedShape> &Headless::shapes(LayerId layer) const {
  static const std::vector<ClippedShape> none;
  const auto *found = ctx_.find_layer_shapes(layer);
  return found == nullptr ? none : *found;
}

} // namespace ui::toolkit
