// A toolkit context without a window or GPU, for tests and benchmarks: scripted input per pass,
// a test clock that advances by a fixed step, and the shape lists and draw lists to inspect.
#pragma once

#include "ui/toolkit/context.hpp"

#include <functional>

namespace ui::toolkit {

class Headless {
public:
  explicit Headless(Vec2 screen_size = {800, 600}, float pixels_per_point = 1.0f);

  Context &ctx() { return ctx_; }
  // The input of the next pass. Pointer and buttons stay as set; events and scrolling are cleared
  // after each pass.
  RawInput &input() { return input_; }
  double time_step = 1.0 / 60.0;

  void move_pointer(Vec2 pos) { input_.pointer = pos; }
  void remove_pointer() { input_.pointer.reset(); }
  void set_button(PointerButton b, bool down) {
    input_.buttons[static_cast<std::size_t>(b)] = down;
  }
  void press_key(Key key, Modifiers modifiers = {});
  // A text, clipboard or input-method event, after the keys pressed so far.
  void send(EventKind kind, std::string text = {});
  void scroll(Vec2 delta) { input_.scroll_delta += delta; }

  using Content = std::function<void(Context &)>;
  const PassOutput &run(const Content &content);
  // Moves there, presses and releases: three passes, the last one's output.
  const PassOutput &click(Vec2 pos, const Content &content,
                          PointerButton button = PointerButton::primary);
  // Runs passes until the context stops asking for repaints (at most max_passes).
  int settle(const Content &content, int max_passes = 200);

  const std::vector<ClippedShape> &shapes(LayerId layer) const;

private:
  Context ctx_;
  RawInput input_;
};

} // namespace ui::toolkit
