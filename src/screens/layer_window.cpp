/*
 * Draws the secondary windows' shared frame: a title row with a close control, a body filled by
 * the caller's callback and, for a resizable window, a grip. show_layer_window settles the size,
 * places the window and runs everything inside one callback, whose close click becomes its return
 * value. Sizes live in the context's temporary storage under an id made from the window's key, so
 * current_size can read them and a drag lasts between passes. A drag changes the stored size after
 * the body is laid out, so it takes effect in the next pass.
 */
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
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Sense;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {
// Also subtracted from a set window height to get the body's, so the row and the body together
// fill it.
constexpr float title_row_height = 34.0f;
constexpr float close_side = 24.0f;
} // namespace

bool title_row(Ui &ui, float width, std::string_view title, Id id, std::string_view probe_key) {
  const Rect row = ui.allocate_space({width, title_row_height});
  const bool dark = ui.visuals().dark_mode;
  const Color32 ink = dark ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31);
  ui.painter().text({row.min.x, row.center().y}, {0.0f, 0.5f}, title,
                    FontId{17.0f, FontFamily::proportional()}, ink);
  // A square against the row's right edge: in a row 420 wide it covers x 396 to 420 and y 5 to 29.
  const Rect close =
      Rect::from_center_size({row.max.x - close_side / 2, row.center().y}, Vec2::splat(close_side));
  const auto response = ui.interact(close, id.with("close"), Sense::click_only());
  // Painted before the icon so that the icon stays on top.
  if (response.hovered)
    ui.painter().rect_filled(close, ui::toolkit::CornerRadius::same(std::uint8_t{12}),
                             dark ? Color32::from_white_alpha(24) : Color32::from_black_alpha(14));
  ui::icons::paint_app_icon(ui.painter(), close.shrunk(5.0f), ui::icons::AppIcon::close, ink);
  if (ui::probe::recording(ui.ctx())) {
    std::string probe_id(probe_key);
    probe_id += "-close";
    ui::probe::record(ui.ctx(), probe_id, response);
  }
  return response.clicked;
}

float open_progress(ui::toolkit::Context &ctx, std::string_view key, bool open) {
  // The suffix keeps the animation's id apart from the window's own, which is the bare key.
  std::string id(key);
  id += "-open-progress";
  return ctx.animate_bool_with_time(Id::from_text(id), open,
                                    open ? window_open_seconds : window_close_seconds);
}

// The maximum comes first because it caps the other two. With 800 x 600 available, margin 40 x 40,
// wanted 900 x 500 and minimum 360 x 700, the maximum is 760 x 560, the default 760 x 500 and the
// minimum 360 x 560. A wanted size below the minimum is not raised here; clamp_size does that.
WindowBounds window_bounds(Vec2 available, Vec2 margin, Vec2 wanted, Vec2 min_size) {
  WindowBounds b;
  b.max_size = {std::max(1.0f, available.x - margin.x), std::max(1.0f, available.y - margin.y)};
  b.default_size = {std::min(b.max_size.x, wanted.x), std::min(b.max_size.y, wanted.y)};
  b.min_size = {std::min(min_size.x, b.max_size.x), std::min(min_size.y, b.max_size.y)};
  return b;
}

Vec2 clamp_size(Vec2 size, const WindowBounds &bounds) {
  // std::clamp needs its upper bound no lower than its lower one, so for bounds filled in by hand
  // the minimum wins.
  return {std::clamp(size.x, bounds.min_size.x, std::max(bounds.min_size.x, bounds.max_size.x)),
          std::clamp(size.y, bounds.min_size.y, std::max(bounds.min_size.y, bounds.max_size.y))};
}

namespace {

// The size a window keeps between passes: what it was opened with and what the grip made it.
struct KeptSize {
  Vec2 size;
  // Compared with the current default in each pass; a difference discards the dragged size.
  Vec2 opened_with;
};

Id size_id(std::string_view key) { return Id::from_text(key).with("layer-window-size"); }

} // namespace

std::optional<Vec2> current_size(ui::toolkit::Context &ctx, std::string_view key) {
  if (const KeptSize *kept = ctx.get_temp<KeptSize>(size_id(key))) return kept->size;
  return std::nullopt;
}

bool show_layer_window(ui::toolkit::Context &ctx, const LayerWindow &spec,
                       ui::toolkit::AddContents content) {
  const Rect screen = ctx.screen_rect();
  const bool resizable = spec.resizable_width || spec.resizable_height;
  // A width of 500 with a maximum of 420 opens at 420. Without a set height, 160 only stands in
  // for placing the window and for the stored size; the body still follows its content.
  Vec2 opened{std::max(1.0f, std::min(spec.width, spec.max_width)), spec.height.value_or(160.0f)};
  float width = opened.x;
  std::optional<float> height = spec.height;
  KeptSize *kept = nullptr;
  if (resizable) {
    kept = &ctx.get_temp_or_default<KeptSize>(size_id(spec.key));
    // A new default (another screen, another mode) starts the window over at it.
    if (kept->opened_with != opened) *kept = {opened, opened};
    const Vec2 lo = spec.min_size;
    const Vec2 hi{std::max(lo.x, spec.max_size.x), std::max(lo.y, spec.max_size.y)};
    if (spec.resizable_width) width = std::clamp(kept->size.x, lo.x, hi.x);
    if (spec.resizable_height && spec.height) height = std::clamp(kept->size.y, lo.y, hi.y);
    // Writes the clamped size back, so current_size reports what is shown and an axis that cannot
    // be dragged follows the spec.
    kept->size = {width, height.value_or(opened.y)};
  } else {
    // A fixed window stores its size too, so that current_size answers for it.
    ctx.insert_temp(size_id(spec.key), KeptSize{opened, opened});
  }
  const Id id = Id::from_text(spec.key);
  auto window = ui::system_windows::window(ctx, spec.title);
  // On a screen from 0 to 1000, a window 420 wide gets x = 500 - 210 - 14 = 276. The outer maximum
  // keeps the corner on screen when the window is larger than it.
  window.id(id).title_bar(false).default_width(width).default_pos(
      {std::max(screen.min.x, screen.center().x - width / 2 - 14),
       std::max(screen.min.y, screen.center().y - opened.y / 2 - 14)});
  bool open = true;
  ui::system_windows::show_system(window, ctx, [&](Ui &ui) {
    if (title_row(ui, width, spec.title, id, spec.key)) open = false;
    ui.add_space(6.0f);
    Rect used_body;
    if (height) {
      // The set height includes the title row and the gap: 300 leaves 300 - 34 - 6 = 260 for the
      // body.
      const Rect body = Rect::from_min_size(
          ui.cursor().min, {width, std::max(1.0f, *height - title_row_height - 6.0f)});
      Ui inner = ui.child_ui(body, ui::toolkit::Layout::top_down(), id.with("body"));
      inner.set_clip_rect(body.intersected(ui.clip_rect()));
      content(inner);
      ui.allocate_space(body.size());
      used_body = body;
    } else {
      // Laid out in a practically endless column and measured afterwards; a body that drew nothing
      // counts as 0 high.
      const Rect body = Rect::from_min_size(ui.cursor().min, {width, 1e6f});
      Ui inner = ui.child_ui(body, ui::toolkit::Layout::top_down(), id.with("body"));
      content(inner);
      const Rect used = inner.min_rect();
      const float h = used.is_nothing() ? 0.0f : used.height();
      ui.allocate_space({width, h});
      used_body = Rect::from_min_size(body.min, {width, h});
    }
    if (kept != nullptr) {
      const Rect grip = Rect::from_min_size(used_body.max - Vec2::splat(14.0f), Vec2::splat(14.0f));
      const auto drag = ui.interact(grip, id.with("resize"), Sense::drag_only());
      const Color32 mark =
          ui.visuals().dark_mode ? Color32::from_white_alpha(70) : Color32::from_black_alpha(60);
      for (int i = 1; i <= 2; ++i) {
        const float d = 5.0f * static_cast<float>(i);
        ui.painter().line_segment({grip.max.x - d, grip.max.y}, {grip.max.x, grip.max.y - d},
                                  {1.0f, mark});
      }
      if (ui::probe::recording(ctx)) {
        std::string probe_id(spec.key);
        probe_id += "-resize";
        ui::probe::record(ctx, probe_id, drag);
      }
      // Clamped at every step, so pulling past a limit builds up nothing to undo: 500 plus 30 with
      // a maximum of 520 stays at 520. The repaint is needed because this pass has already used
      // the old size.
      if (drag.dragged) {
        const Vec2 lo = spec.min_size;
        const Vec2 hi{std::max(lo.x, spec.max_size.x), std::max(lo.y, spec.max_size.y)};
        if (spec.resizable_width)
          kept->size.x = std::clamp(kept->size.x + drag.drag_delta.x, lo.x, hi.x);
        if (spec.resizable_height && spec.height)
          kept->size.y = std::clamp(kept->size.y + drag.drag_delta.y, lo.y, hi.y);
        ctx.request_repaint();
      }
    }
  });
  return open;
}

} // namespace screens::window_layer
