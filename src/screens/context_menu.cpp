/*
 * Decides from one frame's input whether a widget asks for its context menu and where that menu
 * opens, and hands text to the clipboard. The answers are built from the response's rectangle and
 * flags and its context's input, so they hold for that frame only.
 */
#include "screens/context_menu.hpp"

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/event_loop.hpp"

namespace screens::context_menu {

using ui::toolkit::Key;
using ui::toolkit::PointerButton;

bool context_menu_requested(const ui::toolkit::Response &response) {
  // With no context there is no input to read, so even a set click flag asks for nothing.
  if (response.ctx == nullptr) return false;
  const auto &input = response.ctx->input();
  const bool secondary = input.button_clicked(PointerButton::secondary);
  const bool secondary_here =
      response.secondary_clicked || (secondary && response.contains_pointer);
  // A reported click settles the answer here: Shift+F10 in the same frame is not looked at.
  if (response.clicked) return secondary_here || secondary || input.modifiers.ctrl;
  if (secondary_here) return true;
  return (response.hovered || response.has_focus) && shift_f10_pressed(input);
}

bool context_menu_fallback_requested(const ui::toolkit::Context &ctx) {
  return shift_f10_pressed(ctx.input());
}

bool shift_f10_pressed(const ui::toolkit::InputState &input) {
  if (!input.key_pressed(Key::f10)) return false;
  if (input.modifiers.shift) return true;
  // Held modifiers failed, so look for an F10 press whose own event carried Shift.
  return std::ranges::any_of(input.events(), [](const ui::toolkit::Event &e) {
    return e.kind == ui::toolkit::EventKind::key && e.key.key == Key::f10 && e.key.pressed &&
           e.key.modifiers.shift;
  });
}

ui::toolkit::Vec2 context_menu_position(const ui::toolkit::Response &response) {
  const ui::toolkit::Rect &r = response.rect;
  if (response.ctx != nullptr)
    if (const auto &pointer = response.ctx->input().pointer)
      if (pointer->x >= r.min.x && pointer->x <= r.max.x && pointer->y >= r.min.y &&
          pointer->y <= r.max.y)
        return *pointer;
  // Also reached when there is no context or no pointer position.
  return r.center();
}

std::expected<void, std::string> copy_text_to_system_clipboard(ui::toolkit::Context &ctx,
                                                               std::string_view text,
                                                               ClipboardSetter set) {
  (void)ctx;
  // Without a caller's setter, the event loop's own clipboard call is used.
  if (set == nullptr) set = &ui::toolkit::EventLoop::set_clipboard_text;
  if (!set(std::string(text))) return std::unexpected(std::string(clipboard_failed_text));
  return {};
}

} // namespace screens::context_menu
