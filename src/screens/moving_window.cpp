#include "screens/moving_window.hpp"

#include "screens/layer_window.hpp"

#include <algorithm>
#include <string>

#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"

namespace screens::window_layer {

using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Sense;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {
constexpr float title_row_height = 34.0f;
} // namespace

bool show_moving_layer_window(ui::toolkit::Context &ctx, const MovingWindow &spec,
                              ui::toolkit::AddContents content) {
  const float width = std::max(1.0f, spec.size.x);
  auto window = ui::system_windows::window(ctx, spec.title);
  window.title_bar(false).default_width(width).default_pos(spec.default_pos);
  bool open = true;
  ui::system_windows::show_moving_window(ctx, spec.id, window, [&](Ui &ui) {
    if (title_row(ui, width, spec.title, spec.id, spec.probe_key)) open = false;
    ui.add_space(6.0f);
    const Rect body = Rect::from_min_size(
        ui.cursor().min, {width, std::max(1.0f, spec.size.y - title_row_height - 6.0f)});
    Ui inner = ui.child_ui(body, ui::toolkit::Layout::top_down(), spec.id.with("body"));
    inner.set_clip_rect(body.intersected(ui.clip_rect()));
    content(inner);
    ui.allocate_space(body.size());
  });
  return open;
}

} // namespace screens::window_layer
