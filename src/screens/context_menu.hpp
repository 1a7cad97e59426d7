// The helpers every screen with a context menu or a copy action shares: whether a widget asked
// for its menu this frame, where that menu opens, the placement of a popup inside the screen,
// and handing text to the system clipboard. Interface thread only; no state of their own.
#pragma once

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

#include "ui/toolkit/basic_types.hpp"

namespace ui::toolkit {
class Context;
class InputState;
struct Response;
} // namespace ui::toolkit

namespace screens::context_menu {

// A right click on the widget, a right click anywhere in a frame in which the widget reports a
// click, Ctrl with a click, or Shift+F10 while the widget is hovered or focused.
bool context_menu_requested(const ui::toolkit::Response &response);
// Whether F10 was pressed with Shift this frame. The key's own modifiers count: a quick press
// and release of both keys within one frame leaves none held at its end.
bool shift_f10_pressed(const ui::toolkit::InputState &input);
// Shift+F10 in this frame, for a region that asks for its menu itself (focus checked by it).
bool context_menu_fallback_requested(const ui::toolkit::Context &ctx);

// The pointer when it lies on the widget (edges included), else the widget's centre (a menu
// asked for from the keyboard while the pointer is elsewhere).
ui::toolkit::Vec2 context_menu_position(const ui::toolkit::Response &response);

// Clamped per axis into the screen with 8 points to spare; on a screen too small for that the
// popup keeps to the top-left margin.
inline ui::toolkit::Rect popup_rect(ui::toolkit::Rect screen, ui::toolkit::Vec2 anchor, float width,
                                    float height, float progress) {
  const float t = 1.0f - std::clamp(progress, 0.0f, 1.0f);
  const float lift = -8.0f * t * t * t;
  const auto fit = [](float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); };
  const ui::toolkit::Vec2 corner{fit(anchor.x, screen.min.x + 8, screen.max.x - width - 8),
                                 fit(anchor.y + lift, screen.min.y + 8, screen.max.y - height - 8)};
  return ui::toolkit::Rect::from_min_size(corner, {width, height});
}

// Puts the text on the system clipboard at once; the clipboard's refusal is the error (so no
// "copied" is shown for text that never got there). `set` is the shell's clipboard call.
using ClipboardSetter = bool (*)(const std::string &);
std::expected<void, std::string> copy_text_to_system_clipboard(ui::toolkit::Context &ctx,
                                                               std::string_view text,
                                                               ClipboardSetter set = nullptr);

inline constexpr std::string_view clipboard_failed_text = "Could not copy to the clipboard.";

} // namespace screens::context_menu
