/*
 * Shows a button with the current choice and, while open or still folding shut, a panel of rows
 * that unfolds from it. The open flag and the panel's last rectangle live in the context's
 * temporary storage between passes, under ids derived from the dropdown's own. A pass reads that
 * state, applies Escape and clicks, advances the animations, paints the button, then lays out the
 * panel, where a row click reports the choice and closes. The open flag is written back last,
 * because the panel can still change it.
 */
#include "ui/dropdown.hpp"

#include "ui/probe.hpp"

#include "ui/toolkit/containers.hpp"

#include <algorithm>
#include <cmath>

namespace ui::dropdown {

using namespace toolkit;

namespace {

const FontId kButtonFont{13.5f, FontFamily::proportional()};
const FontId kRowFont{13.0f, FontFamily::proportional()};

// The ids of one dropdown's stored state, layers and animations, derived from a single id so that
// two dropdowns with different ids do not share them.
struct Ids {
  Id dropdown;
  Id open;
  Id panel_rect;
  Id panel_layer;
  Id spring;
  Id hover;
  explicit Ids(Id d)
      : dropdown(d), open(d.with("dropdown-open")), panel_rect(d.with("dropdown-panel-rect")),
        panel_layer(d.with("dropdown-panel-layer")), spring(d.with("dropdown-openness")),
        hover(d.with("dropdown-button-hover")) {}
};

// (r, g, b) at an alpha worked out as a float: clamped, truncated, premultiplied.
Color32 at_alpha(Color32 base, float alpha) {
  return Color32::from_rgba_unmultiplied(base.r, base.g, base.b, Color32::alpha_from_float(alpha));
}

// Takes the channels as already premultiplied: a changing alpha leaves r, g and b as they are,
// unlike in `at_alpha`.
Color32 stored(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha) {
  return Color32::from_rgba_premultiplied(r, g, b, Color32::alpha_from_float(alpha));
}

// Adding 0.5 turns the truncation into rounding: 131 at 0.5 is 65.5, then 66. Scaling the four
// bytes of a premultiplied colour by the same factor fades it evenly.
std::uint8_t faded_byte(std::uint8_t c, float o) {
  return Color32::alpha_from_float(static_cast<float>(c) * o + 0.5f);
}

// Guards the width arithmetic in `show`, where a NaN would slip through the min and max calls.
float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

} // namespace

PopupBounds popup_bounds(Rect anchor, Rect screen, std::size_t item_count) {
  // At least as wide as the button and 168 points, but the screen's width wins over both.
  const float width = std::min(std::max(anchor.width(), 168.0f), std::max(screen.width(), 1.0f));
  // Moves the panel left when it would run past the right edge. The inner max keeps the upper
  // bound from falling below the lower one, which `std::clamp` requires.
  const float left =
      std::clamp(anchor.min.x, screen.min.x, std::max(screen.max.x - width, screen.min.x));
  // The 12 points are the 6-point inset that `show_panel` leaves above and below the rows when
  // fully open.
  const float wanted = kRowHeight * static_cast<float>(item_count) + 12.0f;
  const float below = std::clamp(anchor.max.y + 6.0f, screen.min.y, screen.max.y);
  const float space_below = screen.max.y - below;
  if (wanted <= space_below) return {Rect::from_min_size({left, below}, {width, wanted}), false};
  const float above = std::clamp(anchor.min.y - 6.0f, screen.min.y, screen.max.y);
  const float space_above = above - screen.min.y;
  // Neither a full fit below nor more than the larger side is available, so the height may be cut
  // and the rows then scroll. On a screen from 0 to 600 with a button from 500 to 536, a wanted
  // height of 200 finds 58 points below and 494 above, and the panel takes 294 to 494.
  const float height = std::min(wanted, std::max(space_above, space_below));
  // Equal space on both sides opens downward.
  if (space_above > space_below)
    return {Rect::from_min_size({left, above - height}, {width, height}), true};
  return {Rect::from_min_size({left, below}, {width, height}), false};
}

void paint_button(Ui &ui, Rect rect, std::string_view label, bool open, bool dark, float o,
                  float h) {
  Painter &p = ui.painter();
  const CornerRadius r = CornerRadius::same(std::uint8_t{11});
  // Hover moves the shadow from 3 to 4 points below the button.
  p.rect_filled(rect.translated({0, 3.0f + h}), r,
                Color32::from_black_alpha(dark ? std::uint8_t{42} : std::uint8_t{18}));
  p.rect_filled(rect, r,
                dark ? stored(28, 39, 52, 214 + 24 * h) : stored(246, 251, 255, 194 + 42 * h));
  // Hover and openness do not add up; the stronger one sets the border. Open without hover gives
  // an alpha of about 188, full hover gives 220.
  p.rect_stroke(rect.shrunk(0.5f), r,
                Stroke{1.0f + 0.4f * h, at_alpha(kAmber, 108 + 112 * std::max(h, 0.72f * o))});
  p.rect_filled(Rect{{rect.min.x + 1, rect.min.y + 8}, {rect.min.x + 4, rect.max.y - 8}},
                CornerRadius::same(std::uint8_t{2}), at_alpha(kAmber, 128 + 96 * o));
  const float cy = rect.center().y;
  const Color32 label_color =
      dark ? Color32::from_rgb(0xE8, 0xF0, 0xF8) : Color32::from_rgb(0x18, 0x22, 0x2E);
  // Keeps a long label clear of the accent bar on the left and the chevron on the right. The band
  // is unbounded vertically, so it cuts sideways only.
  Painter band = p.with_clip_rect(Rect{{rect.min.x + 10, -INFINITY}, {rect.max.x - 36, INFINITY}});
  band.text({rect.min.x + 14, cy}, {0, 0.5f}, std::string(label), kButtonFont, label_color);
  const float cx = rect.max.x - 18;
  // Runs from -3 when closed through 0, a flat line, to 3 when open, so the chevron flips along
  // with the panel. Its colour follows `open` instead and switches at once.
  const float d = 3.0f * (2.0f * o - 1.0f);
  const Color32 chevron = open   ? kAmber
                          : dark ? Color32::from_rgb(0xA9, 0xBC, 0xCD)
                                 : Color32::from_rgb(0x5C, 0x70, 0x84);
  p.line_segment({cx - 5, cy - d}, {cx, cy + d}, Stroke{1.7f, chevron});
  p.line_segment({cx, cy + d}, {cx + 5, cy - d}, Stroke{1.7f, chevron});
}

void paint_popup(Ui &ui, Rect rect, bool dark, float o) {
  Painter &p = ui.painter();
  // The corner radius grows from 9 to 13 points as the panel unfolds.
  const CornerRadius r = CornerRadius::same(static_cast<std::uint8_t>(9.0f + 4.0f * o));
  p.rect_filled(Rect{{rect.min.x + 1.5f, rect.min.y + 4.5f + 2.5f * o},
                     {rect.max.x - 1.5f, rect.max.y - 4.5f + 2.5f * o}},
                r, stored(0, 0, 0, (dark ? 64.0f : 30.0f) * o));
  p.rect_filled(rect, r,
                dark ? at_alpha(Color32::from_rgb(20, 30, 42), 255 * o)
                     : at_alpha(Color32::from_rgb(244, 250, 255), 255 * o));
  const Color32 border = dark ? Color32::from_rgba_unmultiplied(222, 234, 250, 132)
                              : Color32::from_rgb(0xCA, 0xD9, 0xEA);
  // The border colour is already premultiplied here, so its channels must fade together with its
  // alpha.
  const Color32 faded{faded_byte(border.r, o), faded_byte(border.g, o), faded_byte(border.b, o),
                      faded_byte(border.a, o)};
  p.rect_stroke(rect.shrunk(0.5f), r, Stroke{1.0f, faded});
}

void paint_item(Ui &ui, Rect rect, std::string_view label, bool selected, bool dark, float hv,
                float o) {
  // Written as a negation so that a NaN height is skipped too. Rows thinner than a point, as at
  // the start of the unfolding, paint nothing.
  if (!(rect.height() >= 1.0f)) return;
  Painter &p = ui.painter();
  const CornerRadius r = CornerRadius::same(std::uint8_t{9});
  if (selected || hv > 0.001f) {
    const float s = selected ? 1.0f : 0.0f;
    // At full openness a selected row has an alpha of about 61, a hovered one 78 and one that is
    // both 112. The cap matters when `o` goes above 1.
    const float a = std::clamp(o * (78 * std::max(hv, 0.35f * s) + 34 * s), 0.0f, 118.0f);
    p.rect_filled(rect.shrunk(2), r, at_alpha(kAmber, a));
    if (hv > 0.01f)
      p.rect_stroke(rect.shrunk(2.5f), r, Stroke{1.0f, at_alpha(kAmber, 118 * hv * o)});
  }
  const float cy = rect.center().y;
  const Color32 text = dark ? at_alpha(Color32::from_rgb(232, 240, 248), 255 * o)
                            : at_alpha(Color32::from_rgb(24, 34, 46), 255 * o);
  // The 34 points on the right are kept free for the check mark in unselected rows too, so a label
  // is cut at the same place when its row becomes selected.
  Painter clipped = p.with_clip_rect(Rect{{-INFINITY, -INFINITY}, {rect.max.x - 34, INFINITY}});
  clipped.text({rect.min.x + 12, cy}, {0, 0.5f}, std::string(label), kRowFont, text);
  if (selected) {
    const Stroke mark{1.8f, at_alpha(kAmber, 255 * o)};
    p.line_segment({rect.max.x - 21, cy}, {rect.max.x - 17.5f, cy + 3.5f}, mark);
    p.line_segment({rect.max.x - 17.5f, cy + 3.5f}, {rect.max.x - 11, cy - 4}, mark);
  }
}

namespace {

// The panel unfolded by o from its full rectangle: from the button's edge, and slightly narrower
// while it opens.
Rect animated_rect(const PopupBounds &full, float o) {
  // Both sides stay at least 1 point long. Half open, a 200 by 150 panel is 196 by 75, and an
  // upward one keeps its bottom edge in place.
  const float h = std::max(full.rect.height() * o, 1.0f);
  const float w = std::max((0.96f + 0.04f * o) * full.rect.width(), 1.0f);
  const float cx = full.rect.center().x;
  const float top = full.upward ? full.rect.max.y - h : full.rect.min.y;
  return Rect::from_min_size({cx - w * 0.5f, top}, {w, h});
}

Rect show_panel(Ui &ui, const Ids &ids, std::string_view source_text, Rect button, const Rows &rows,
                bool &open, float openness, bool dark, Response &response,
                std::optional<std::size_t> &chosen) {
  Context &ctx = ui.ctx();
  const Rect content = ctx.screen_rect();
  // Leaves a margin of up to 8 points round the screen. In a tiny window it is a quarter of the
  // shorter side, so the shrunken rectangle cannot turn inside out.
  const Rect screen =
      content.shrunk(std::clamp(0.25f * std::min(content.width(), content.height()), 0.0f, 8.0f));
  const PopupBounds full = popup_bounds(button, screen, rows.count);
  // The rectangle never outgrows its full size, while the uncapped openness still goes to the
  // painters and the row heights.
  const float o = std::min(openness, 1.0f);
  const Rect rect = animated_rect(full, o);
  // Rows take clicks only once they are nearly in place, and no longer while the panel folds shut,
  // so a moving row is not chosen by accident.
  const bool clickable_rows = open && openness > 0.85f;
  const bool was_open = open;

  // The position is fixed and not constrained again, since `popup_bounds` has already fitted the
  // panel to the screen. A closing panel is still painted but not interactable.
  Area(ids.panel_layer)
      .order(Order::foreground)
      .fixed_pos(rect.min)
      .default_width(rect.width())
      .constrain_to_screen(false)
      .interactable(was_open)
      .show(ctx, [&](Ui &area) {
        Ui panel = area.child_ui(rect, Layout::top_down(), ids.panel_layer.with("panel"));
        panel.set_clip_rect(rect.intersected(area.clip_rect()));
        // The panel is placed by its own rectangle, so the area's cursor is moved past it
        // explicitly.
        area.advance_cursor_after_rect(rect);
        paint_popup(panel, rect, dark, openness);
        // The inset is limited to a quarter of the shorter side, which leaves room inside while
        // the panel is still thin.
        const Rect inner =
            rect.shrunk(std::min(6.0f * openness, 0.25f * std::min(rect.width(), rect.height())));
        Ui list = panel.child_ui(inner, Layout::top_down(), ids.dropdown.with("dropdown-rows"));
        list.set_clip_rect(inner.intersected(panel.clip_rect()));
        // With no gap between rows their pitch is exactly the row height, as `popup_bounds`
        // assumes when it sums them.
        list.style_mut().spacing.item_spacing.y = 0;
        ScrollArea::vertical()
            .id_salt("dropdown-scroll")
            .auto_shrink(true)
            .max_height(std::max(inner.height(), 0.0f))
            .show(list, [&](Ui &body) {
              const Sense sense = clickable_rows ? Sense::click_only() : Sense::hover();
              for (std::size_t i = 0; i < rows.count; ++i) {
                // Row ids come from the index, so hover state belongs to a position in the list,
                // not to its label.
                const Id row_id = ids.dropdown.with("item").with(static_cast<std::uint64_t>(i));
                const Rect r =
                    body.allocate_space({body.available_size().x, kRowHeight * openness});
                const Response row = body.interact(r, row_id, sense);
                const float hover = ctx.animate_bool_with_time(
                    ids.dropdown.with("item-hover").with(static_cast<std::uint64_t>(i)),
                    row.hovered, 0.1f);
                paint_item(body, r, rows.label(i), rows.selected(i), dark, hover, openness);
                // Rows are named for tests only once they take clicks.
                if (clickable_rows && probe::recording(ctx))
                  probe::record(ctx, std::string(source_text) + "-item-" + std::to_string(i), row);
                // The response is marked changed even if the row was already selected. `chosen` is
                // otherwise left untouched, so the caller should pass it in empty.
                if (row.clicked) {
                  chosen = i;
                  open = false;
                  response.mark_changed();
                }
              }
            });
      });
  return rect;
}

} // namespace

Response show(Ui &ui, const IdSource &source, std::string_view current_label, const Rows &rows,
              float width, std::optional<std::size_t> &chosen) {
  Context &ctx = ui.ctx();
  const Ids ids(source.in(ui.id()));
  // An unusable width falls back to the minimum. The available width wins over the minimum, so a
  // narrow parent gives a narrower button.
  const float w = std::min(std::max(finite_or(width, kMinButtonWidth), kMinButtonWidth),
                           std::max(finite_or(ui.available_size().x, INFINITY), 1.0f));
  const Rect button = ui.allocate_space({w, kButtonHeight});
  Response response = ui.interact(button, ids.dropdown, Sense::click_only());

  // A dropdown with no stored flag starts closed.
  bool open = ctx.get_temp<bool>(ids.open) != nullptr && *ctx.get_temp<bool>(ids.open);
  if (!ui.enabled())
    open = false;
  else if (ctx.input().key_pressed(Key::escape))
    open = false;
  // This pass's panel is not laid out yet, so clicks are tested against the rectangle of the pass
  // before. It is copied because the stored value is replaced or removed further down.
  const Rect *previous = ctx.get_temp<Rect>(ids.panel_rect);
  const Rect previous_panel = previous != nullptr ? *previous : Rect::nothing();
  if (open && ctx.input().any_click()) {
    const std::optional<Vec2> at = ctx.input().pointer;
    const bool inside = at && !previous_panel.is_nothing() && previous_panel.contains(*at);
    // A click on the button must not close here, or the toggle below would open the panel again. A
    // click inside the panel is left to the rows.
    if (!response.clicked && !inside) open = false;
  }
  if (response.clicked) open = !open;

  // Comes after the input handling, so the animation already heads for the new state in this pass.
  const float openness = animated_openness(ctx, ids.spring, open);
  const float hover = ctx.animate_bool_with_time(ids.hover, response.hovered, 0.12f);
  const bool dark = ui.visuals().dark_mode;
  paint_button(ui, button, current_label, open, dark, openness, hover);
  // The openness is tested, not `open`, so that the panel stays visible while it folds shut. An
  // empty list gets no panel at all.
  if (rows.count > 0 && openness > 0.001f)
    ctx.insert_temp(ids.panel_rect,
                    show_panel(ui, ids, source.text, button, rows, open, openness, dark, response, chosen));
  else
    ctx.remove_temp<Rect>(ids.panel_rect);
  // Must follow `show_panel`, which clears `open` when a row is chosen; stored earlier, the panel
  // would stay open.
  ctx.insert_temp(ids.open, open);
  return response;
}

} // namespace ui::dropdown
