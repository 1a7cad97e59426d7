/*
 * Supplies the base host's window behaviour: a request for a native window is turned down with an
 * empty report, while system windows and areas are drawn by the toolkit inside the main window
 * through ctx().
 */
#include "ui/frame_host.hpp"

#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {

namespace tk = ui::toolkit;

WindowReport FrameHost::show_native_window(const NativeWindowSpec &spec, WindowContent content) {
  (void)spec;
  (void)content;
  // The content is never called, and the report's optional values stay none.
  return {};
}

bool FrameHost::show_system_window(std::string_view id, std::string_view title, float width,
                                   const WindowContent &content) {
  // Starts true on every call, since the toolkit gets its address and can only clear it; the
  // caller has to remember a false.
  bool open = true;
  tk::Context &context = ctx();
  const auto shown = ui::system_windows::show_system(ui::system_windows::window(context, title)
                                                         .id(tk::Id::from_text(id))
                                                         .default_width(width)
                                                         .open(&open),
                                                     context, [&](tk::Ui &ui) { content(ui); });
  // The whole window, frame and title with it.
  if (shown && ui::probe::recording(context))
    ui::probe::record(context, "system-window#" + std::string(id), shown->response);
  return open;
}

void FrameHost::show_area(std::string_view id, float offset_y, float width,
                          const WindowContent &content) {
  tk::Context &context = ctx();
  const tk::Rect screen = context.screen_rect();
  // With a screen from x 0 to 800 and a width of 300, the area starts at 400 - 150 = 250.
  tk::Area(tk::Id::from_text(id))
      .order(tk::Order::foreground)
      .movable(false)
      .fixed_pos({screen.center().x - width / 2, screen.min.y + offset_y})
      .default_width(width)
      .show(context, [&](tk::Ui &ui) { content(ui); });
}

bool FrameHost::any_window_focused_except(std::string_view except_id) const {
  (void)except_id;
  // Focus that is not reported counts as false.
  return viewport().focused.value_or(false);
}

} // namespace app
