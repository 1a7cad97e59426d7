#include "screens/layer_window.hpp"

#include <algorithm>

#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"

namespace screens::window_layer {

using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Sense;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {
constexpr float title_row_height = 34.0f;
constexpr float close_side = 24.0f;
} // namespace

bool show_layer_window(ui::toolkit::Context &ctx, const LayerWindow &spec,
                       ui::toolkit::AddContents content) {
  const Rect screen = ctx.screen_rect();
  const float width = std::max(1.0f, std::min(spec.width, spec.max_width));
  const float height = spec.height.value_or(160.0f);
  const Id id = Id::from_text(spec.key);
  auto window = ui::system_windows::window(ctx, spec.title);
  window.id(id).title_bar(false).default_width(width).default_pos(
      {std::max(screen.min.x, screen.center().x - width / 2 - 14),
       std::max(screen.min.y, screen.center().y - height / 2 - 14)});
  bool open = true;
  ui::system_windows::show_system(window, ctx, [&](Ui &ui) {
    const Rect row = ui.allocate_space({width, title_row_height});
    const bool dark = ui.visuals().dark_mode;
    const Color32 ink = dark ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31);
    ui.painter().text({row.min.x, row.center().y}, {0.0f, 0.5f}, spec.title,
                      FontId{17.0f, FontFamily::proportional()}, ink);
    const Rect close = Rect::from_center_size({row.max.x - close_side / 2, row.center().y},
                                              Vec2::splat(close_side));
    const auto response = ui.interact(close, id.with("close"), Sense::click_only());
    if (response.hovered)
      ui.painter().rect_filled(close, ui::toolkit::CornerRadius::same(std::uint8_t{12}),
                               dark ? Color32::from_white_alpha(24)
                                    : Color32::from_black_alpha(14));
    ui::icons::paint_app_icon(ui.painter(), close.shrunk(5.0f), ui::icons::AppIcon::close, ink);
    if (ui::probe::recording(ctx)) {
      std::string probe_id(spec.key);
      probe_id += "-close";
      ui::probe::record(ctx, probe_id, response);
    }
    if (response.clicked) open = false;
    ui.add_space(6.0f);
    if (spec.height) {
      const Rect body = Rect::from_min_size(
          ui.cursor().min, {width, std::max(1.0f, *spec.height - title_row_height - 6.0f)});
      Ui inner = ui.child_ui(body, ui::toolkit::Layout::top_down(), id.with("body"));
      inner.set_clip_rect(body.intersected(ui.clip_rect()));
      content(inner);
      ui.allocate_space(body.size());
    } else {
      const Rect body = Rect::from_min_size(ui.cursor().min, {width, 1e6f});
      Ui inner = ui.child_ui(body, ui::toolkit::Layout::top_down(), id.with("body"));
      content(inner);
      const Rect used = inner.min_rect();
      ui.allocate_space({width, used.is_nothing() ? 0.0f : used.height()});
    }
  });
  return open;
}

} // namespace screens::window_layer
