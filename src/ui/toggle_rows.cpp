/*
 * Draws three clickable settings rows: a switch with captions, a checkbox and a radio choice. Each
 * reserves its rectangle first, applies a click on the row to the value, and then paints, so the
 * shapes already reflect that click. The value belongs to the caller; only animation progress is
 * kept, in the context under ids derived from the response's id. A change is reported by marking
 * the returned response as changed.
 */
#include "ui/toggle_rows.hpp"

#include "common/utf8.hpp"
#include "ui/chat_rows.hpp"
#include "ui/switch_widget.hpp"
#include "ui/toolkit/galley.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace toggle_rows {

using namespace ui::toolkit;
using screens::chat_rows::trim_for_row;
namespace sw = ui::switch_widget;

namespace {

constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr sw::SwitchPalette kRowPalette{
    Color32::from_rgb(0xB7, 0xC3, 0xCF), Color32::from_rgb(0x40, 0xAE, 0x68), kWhite,
    Color32::from_rgba_premultiplied(150, 150, 150, 150), Color32::from_rgb(0x70, 0xC6, 0xFF)};

FontId proportional(float size) { return FontId{size, FontFamily::proportional()}; }

// A character limit worked out from the room left: at least 8.
std::size_t char_limit(float room, float per_char) {
  return static_cast<std::size_t>(std::max(8.0f, std::floor(room / per_char)));
}

void set_hover_cursor(Context &ctx, const Response &response, bool enabled) {
  if (response.hovered)
    ctx.set_cursor_icon(enabled ? CursorIcon::pointing_hand : CursorIcon::not_allowed);
}

// The available width, or none when the layout gives no finite one.
std::optional<float> finite_width(const Ui &ui) {
  const float w = ui.available_size().x;
  return std::isfinite(w) ? std::optional<float>(w) : std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Switch row

float label_column_width(float row_width) {
  // 42% of the row, held between 118 and 220: a row of 400 gives 168, one of 600 would give 252
  // and is cut to 220.
  return std::min(220.0f, std::max(118.0f, 0.42f * row_width));
}

Response labeled_toggle_styled(Ui &ui, std::string_view label, std::string_view off_caption,
                               std::string_view on_caption, bool &value, bool light_text) {
  Context &ctx = ui.ctx();
  // An unbounded layout gets the width at which every column has its widest size.
  const float width = finite_width(ui).value_or(600.0f);
  Response row = ui.allocate_response({width, 42}, Sense::click_only());
  const Rect rect = row.rect;
  const float left = rect.min.x;
  const float cy = rect.center().y;
  const float column = label_column_width(rect.width());
  const Rect switch_area = Rect::from_center_size({left + column + 28, cy}, sw::kTrackSize);

  if (row.clicked) {
    // A pointer click on the switch is the switch's; a key press on the focused row is the row's.
    const std::optional<Vec2> at = ctx.input().pointer;
    // If the row also acted on a click inside the switch area, the value could flip here and again
    // in the switch below, ending where it began. A key press still toggles the row while the
    // pointer merely rests over the switch.
    const bool pointer_click = ctx.input().button_clicked(PointerButton::primary);
    if (!(pointer_click && at && switch_area.contains(*at))) {
      value = !value;
      row.mark_changed();
    }
  }

  Painter &p = ui.painter();
  // Kept for the end of the function, where the same limit decides whether the label was too long
  // and needs the full text on hover.
  const std::size_t label_limit = char_limit(std::max(column - 8.0f, 0.0f), 6.8f);
  const std::string shown = trim_for_row(label, label_limit);
  p.text({left, cy}, {0, 0.5f}, shown, proportional(13),
         light_text ? Color32::from_rgb(0xEC, 0xF6, 0xFF) : ui.visuals().text_color());

  const float x0 = switch_area.max.x + 12;
  const std::size_t caption_limit = char_limit(std::max(rect.max.x - x0, 24.0f), 6.7f);
  p.text({x0, cy}, {0, 0.5f}, trim_for_row(value ? on_caption : off_caption, caption_limit),
         proportional(12.5f),
         light_text ? Color32::from_rgba_premultiplied(220, 232, 244, 210)
                    : ui.visuals().weak_text());

  // The switch gets a child region on exactly the area excluded from the row's click above; the
  // two must stay the same rectangle. Its change is passed on to the row's response, so the caller
  // has one place to look.
  Ui child = ui.child_ui(switch_area, ui.layout());
  if (sw::switch_with_inherited_hover(child, value, kRowPalette, false).changed) row.mark_changed();

  if (common::utf8::char_count(label) > label_limit) row.on_hover_text(label);
  return row;
}

// ---------------------------------------------------------------------------------------------
// Checkbox

Response glass_checkbox(Ui &ui, bool &value, std::string_view label) {
  Context &ctx = ui.ctx();
  const bool e = ui.enabled();
  const Color32 text_color = e ? ui.visuals().text_color() : ui.visuals().weak_text();
  const std::optional<float> available = finite_width(ui);
  // The 34 points are the part of the row not available to text: the label starts at 29, leaving 5
  // at the right. With 200 points available it wraps at 166; an unbounded layout does not wrap.
  const float wrap = available ? std::max(*available - 34.0f, 1.0f) : INFINITY;
  auto block = ctx.fonts().layout_text(label, proportional(13), text_color, wrap);
  const Vec2 size = block->size();
  const float width = available ? std::min(size.x + 34.0f, *available) : size.x + 34.0f;
  Response response =
      ui.allocate_response({width, std::max(size.y + 10.0f, 30.0f)}, Sense::click_only());
  // Taken before the click is applied, so the widget information reports the state the user acted
  // on, not the new one.
  const bool before = value;
  response.widget_info(
      [&] { return WidgetInfo{WidgetType::checkbox, e, std::string(label), {}, before, {}}; });
  if (e && response.clicked) {
    value = !value;
    response.mark_changed();
  }
  // Each animation needs an id of its own, or the check and the hover would share one progress
  // value. Both run from 0 to 1.
  const float c = ctx.animate_bool(response.id.with("checked"), value);
  // Keyboard focus lights the box just as hovering does; a disabled box does neither.
  const float h =
      ctx.animate_bool(response.id.with("hover"), e && (response.hovered || response.has_focus));

  const Rect rect = response.rect;
  const Vec2 centre{rect.min.x + 12, rect.center().y};
  const Rect box = Rect::from_center_size(centre, {21, 21});
  const CornerRadius radius = CornerRadius::same(std::uint8_t{7});
  Painter &p = ui.painter();
  p.rect_filled(box, radius, sw::lerp_stored(ui.visuals().extreme_bg_color, kAccent, c));
  // The weights add up to 1: hovering alone moves the border 28% towards white, being checked 72%,
  // both together all the way.
  const float v = std::clamp(0.72f * c + 0.28f * h, 0.0f, 1.0f);
  p.rect_stroke(
      box, radius,
      Stroke{1.0f + 0.5f * h, sw::lerp_stored(Color32::from_rgba_unmultiplied(126, 151, 174, 150),
                                              Color32::from_white_alpha(224), v)});
  if (c > 0.01f) {
    const std::uint8_t a = Color32::alpha_from_float(255.0f * c);
    PathShape mark;
    // Offsets within the 21-point box: a short stroke down to the right, then a long one up. The
    // mark fades in through its alpha and does not change shape.
    mark.points = {box.min + Vec2{4.7f, 10.7f}, box.min + Vec2{8.7f, 14.4f},
                   box.min + Vec2{16.7f, 6.2f}};
    mark.stroke = Stroke{a == 0 ? 0.0f : 2.2f, Color32::from_white_alpha(a)};
    p.add(std::move(mark));
  }
  // Uses the height of the whole wrapped block, so a label of several lines stays centred on the
  // box.
  if (!label.empty()) p.galley({rect.min.x + 29, centre.y - size.y * 0.5f}, block, text_color);
  set_hover_cursor(ctx, response, e);
  return response;
}

// ---------------------------------------------------------------------------------------------
// Radio row

Response radio_row(Ui &ui, bool selected, std::string_view label, FunctionRef<void()> select) {
  Context &ctx = ui.ctx();
  const bool e = ui.enabled();
  const bool dark = ui.visuals().dark_mode;
  // Ten characters ask for 113.5 points. The limit computed below is then floor(81.5 / 7) = 11, so
  // a label is cut only when the layout offers less than this width.
  const float natural = 42.0f + 7.15f * static_cast<float>(common::utf8::char_count(label));
  const std::optional<float> available = finite_width(ui);
  const float width = std::max(42.0f, available ? std::min(*available, natural) : natural);
  Response response = ui.allocate_response({width, 30}, Sense::click_only());
  // Choosing the row that is already selected calls nothing and reports no change. `select` has to
  // update the caller's state; setting the local copy merely lets the animation start in this
  // pass.
  if (response.clicked && e && !selected) {
    select();
    selected = true;
    response.mark_changed();
  }
  const float t = ctx.animate_bool(response.id.with("selected"), selected);
  const float h =
      ctx.animate_bool(response.id.with("hover"), e && (response.hovered || response.has_focus));

  const Rect rect = response.rect;
  const float cy = rect.center().y;
  const Vec2 centre{rect.min.x + 14, cy};
  Painter &p = ui.painter();
  const Color32 tint =
      dark ? Color32::from_rgb(0x2D, 0x41, 0x54) : Color32::from_rgb(0xCE, 0xE7, 0xFF);
  // The background's alpha is 30 at rest, 88 when selected and 110 when selected and hovered.
  p.rect_filled(Rect{{rect.min.x, rect.min.y + 1}, {rect.max.x, rect.max.y - 1}},
                CornerRadius::same(std::uint8_t{14}),
                Color32::from_rgba_unmultiplied(tint.r, tint.g, tint.b,
                                                Color32::alpha_from_float(30 + 58 * t + 22 * h)));
  const Color32 fill_off =
      dark ? Color32::from_rgb(0x1E, 0x2A, 0x37) : Color32::from_rgb(0xF7, 0xFB, 0xFF);
  p.circle_filled(centre, 8.5f, sw::lerp_stored(fill_off, kAccent, t));
  const float k = std::clamp(t + 0.35f * h, 0.0f, 1.0f);
  // Used here for colour channels, not alpha: each runs from its base by `span`, so the outline
  // goes from (134, 153, 173) to (85, 183, 255) at k = 1. Hovering alone reaches k = 0.35.
  const auto ring = [k](float base, float span) {
    return Color32::alpha_from_float(base + span * k);
  };
  p.circle_stroke(
      centre, 8.5f,
      Stroke{1.2f + 0.4f * h, Color32::from_rgb(ring(134, -49), ring(153, 30), ring(173, 82))});
  // The dot grows and brightens together, up to a radius of 3.8 and an alpha of 245.
  if (t > 0.01f)
    p.circle_filled(centre, 3.8f * t,
                    Color32::from_white_alpha(Color32::alpha_from_float(245 * t)));
  // Being disabled is tested first, so a disabled label has the same grey in both modes.
  const Color32 label_color = !e     ? Color32::from_rgb(0x6C, 0x77, 0x84)
                              : dark ? Color32::from_rgb(0xE8, 0xF0, 0xF8)
                                     : Color32::from_rgb(0x10, 0x16, 0x1F);
  p.text({rect.min.x + 28, cy}, {0, 0.5f},
         trim_for_row(label, char_limit(std::max(width - 32.0f, 0.0f), 7.0f)), proportional(12.5f),
         label_color);
  set_hover_cursor(ctx, response, e);
  return response;
}

} // namespace toggle_rows
