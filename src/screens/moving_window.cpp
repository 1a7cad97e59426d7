#include "screens/moving_window.hpp"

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
constexpr float close_side = 24.0f;
} // namespace

bool show_moving_layer_window(ui::toolkit::Context &ctx, const MovingWindow &spec,
                              ui::toolkit::AddContents content) {
  const float width = std::max(1.0f, spec.size.x);
  auto window = ui::system_windows::window(ctx, spec.title);
  window.title_bar(false).default_width(width).default_pos(spec.default_pos);
  bool open = true;
  ui::system_windows::show_moving_window(ctx, spec.id, window, [&](Ui &ui) {
    const Rect row = ui.allocate_space({width, title_row_height});
    const bool dark = ui.visuals().dark_mode;
    const Color32 ink = dark ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31);
    ui.painter().text({row.min.x, row.center().y}, {0.0f, 0.5f}, spec.title,
                      FontId{17.0f, FontFamily::proportional()}, ink);
    const Rect close = Rect::from_center_size({row.max.x - close_side / 2, row.center().y},
                                              Vec2::splat(close_side));
    const auto response = ui.interact(close, spec.id.with("close"), Sense::click_only());
    if (response.hovered)
      ui.painter().rect_filled(close, ui::toolkit::CornerRadius::same(std::uint8_t{12}),
                               dark ? Color32::from_white_alpha(24)
                                    : Color32::from_black_alpha(14));
    ui::icons::paint_app_icon(ui.painter(), close.shrunk(5.0f), ui::icons::AppIcon::close, ink);
    if (ui::probe::recording(ctx)) {
      std::string probe_id(spec.probe_key);
      probe_id += "-close";
      ui::probe::record(ctx, probe_id, response);
    }
    if (response.clicked) open = false;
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
