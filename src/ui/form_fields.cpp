/*
 * Draws captioned, length-limited, password and search inputs around the toolkit's text edit,
 * which changes the caller's string through a buffer made for the call. The first two leave the
 * frame to the shared input frame and correct the cursor afterwards. The password and search
 * fields reserve their rectangle, paint their own background and then show a frameless edit in a
 * child area; painted later, the background would cover the text. Each buffer is a named local
 * because it must outlive the edit built on it.
 */
#include "ui/form_fields.hpp"

#include "ui/buttons.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/icons.hpp"
#include "ui/input_frame.hpp"
#include "ui/materials.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/text_edit.hpp"

#include <algorithm>
#include <cmath>

namespace form_fields {

using namespace ui::toolkit;
using ui::icons::AppIcon;

namespace {

constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr Color32 kCaption = Color32::from_rgb(0x6C, 0x77, 0x84);
constexpr float kBorderSeconds = 0.14f;
const CornerRadius kFieldRadius = CornerRadius::same(std::uint8_t{9});

float available_width(const Ui &ui, float fallback) {
  const float w = ui.available_size().x;
  // A layout without a width limit reports infinity, which would spoil the rectangles computed
  // from it, so the fallback is used instead.
  return std::isfinite(w) ? w : fallback;
}

void caption(Ui &ui, std::string_view label) {
  // The infinite wrap width keeps the caption from wrapping, however long it is. Its size is read
  // for the allocation before the galley is moved into the painter.
  auto galley = ui.ctx().fonts().layout_text(label, FontId{12.5f, FontFamily::proportional()},
                                             kCaption, INFINITY);
  const Rect r = ui.allocate_space(galley->size());
  ui.painter().galley(r.min, std::move(galley), kCaption);
}

} // namespace

Response form_text(Ui &ui, std::string_view label, std::string &text, std::string_view hint) {
  caption(ui, label);
  ui::grapheme_edit::GraphemeBuffer buffer(text);
  // The frame's margins come out of the row's width, so the framed field fills the row exactly.
  const float width = std::max(
      available_width(ui, TextEdit::kDefaultWidth) - 2 * screens::input_frame::kMarginX, 1.0f);
  TextEdit edit = TextEdit::single_line(buffer).hint_text(std::string(hint)).desired_width(width);
  const Response response = screens::input_frame::unified_text_edit(ui, edit);
  // Runs after the edit, which may have moved the cursor or changed the text in this pass; the
  // response's id finds the cursor that belongs to this field.
  ui::grapheme_edit::normalize_cursor(ui.ctx(), response.id, text);
  return response;
}

Response limited_text(Ui &ui, std::string &text, std::size_t char_limit, float width,
                      std::string_view hint) {
  ui::grapheme_edit::GraphemeBuffer buffer(text);
  TextEdit edit = TextEdit::single_line(buffer)
                      .hint_text(std::string(hint))
                      .char_limit(char_limit)
                      .desired_width(std::max(width - 2 * screens::input_frame::kMarginX, 1.0f));
  const Response response = screens::input_frame::unified_text_edit(ui, edit);
  ui::grapheme_edit::normalize_cursor(ui.ctx(), response.id, text);
  return response;
}

void form_password(Ui &ui, std::string_view label, std::string &text, std::string_view hint) {
  Context &ctx = ui.ctx();
  caption(ui, label);
  const bool dark = ui.visuals().dark_mode;
  const Response field =
      ui.allocate_response({available_width(ui, TextEdit::kDefaultWidth), 32}, Sense::hover());
  const Rect r = field.rect;
  // The eye's centre is 17 points from the right edge: in a field ending at x = 300 it spans 271
  // to 295, and the text area below stops at 267, so long text does not run under it.
  const Rect eye = Rect::from_center_size({r.max.x - 17, r.center().y}, {24, 24});
  // Only the held button and where the pointer is now count, wherever the press began.
  const std::optional<Vec2> pointer = ctx.input().pointer;
  // Settled before the edit is built, because the edit needs it in this same pass: once the button
  // is up or the pointer has left the eye, the text is masked again at once.
  const bool shown =
      ctx.input().button_down(PointerButton::primary) && pointer && eye.contains(*pointer);

  Painter &p = ui.painter();
  p.rect_filled(r, kFieldRadius,
                dark ? Color32::from_rgba_premultiplied(28, 38, 49, 220)
                     : Color32::from_rgba_premultiplied(255, 255, 255, 226));

  const Rect area{{r.min.x + 10, r.min.y + 5}, {eye.min.x - 4, r.max.y - 5}};
  PlainBuffer buffer(text);
  Ui child = ui.child_ui(area, Layout::left_to_right(Align::center));
  const Response edit = TextEdit::single_line(buffer)
                            .password(!shown)
                            .hint_text(std::string(hint))
                            .frame(false)
                            .margin({})
                            .desired_width(area.width())
                            .min_height(area.height())
                            .show(child)
                            .response;

  // Serves the tooltip and the border's hover only; revealing is decided by the raw button state
  // above, so this needs no click sense.
  Response reveal = ui.interact(eye, field.id.with("hold-to-reveal-password"), Sense::hover());
  reveal.on_hover_text(kRevealTooltip);

  const bool active = field.hovered || edit.hovered || edit.has_focus || reveal.hovered;
  const float t =
      ctx.animate_bool_with_time(edit.id.with("password-blue-border"), active, kBorderSeconds);
  // Opacity runs from base to top with t: a light field, hovered but not focused, goes from 62
  // over 118 at half way to 174. Focus raises the top to 214 without an animation of its own.
  const float base = dark ? 76.0f : 62.0f;
  const float top = edit.has_focus ? 214.0f : 174.0f;
  p.rect_stroke(r.shrunk(0.5f), kFieldRadius,
                Stroke{0.7f + 0.9f * t, Color32::from_rgba_unmultiplied(
                                            kAccent.r, kAccent.g, kAccent.b,
                                            Color32::alpha_from_float(base + (top - base) * t))},
                StrokeKind::inside);
  ui::icons::paint_app_icon(p, eye.shrunk(3), AppIcon::eye, shown ? kAccent : kCaption);
}

Id search_box_id(const Ui &ui, std::string_view hint) {
  return ui.id().with("fluid-search").with(hint);
}

void search_box_with_width(Ui &ui, std::string &text, std::string_view hint, float width) {
  Context &ctx = ui.ctx();
  const Response allocated = ui.allocate_response({width, 36}, Sense::hover());
  const Id id = search_box_id(ui, hint);
  // The edit's id is fixed in advance, so focus can be read before the edit is shown and the box
  // drawn to match in the same pass.
  const bool focused = ctx.has_focus(id);
  const bool active = focused || allocated.contains_pointer || !text.empty();
  const float t = ctx.animate_bool(id.with("hover"), active);
  // Only the painted box changes; the reserved space stays width x 36, so neighbours do not move.
  // Icon and text are placed from the box and follow it.
  const Rect box = buttons::lifted(allocated.rect, 1.0f + 0.012f * t, t);

  Painter &p = ui.painter();
  // Content with this tag gets an opaque box at all times; elsewhere the glass fades in with t,
  // and a box at rest has no background.
  if (ui.has_tag(ui::system_windows::kContentTag)) {
    p.rect_filled(box, CornerRadius::same(std::uint8_t{10}), ui.visuals().extreme_bg_color);
    p.rect_stroke(box, CornerRadius::same(std::uint8_t{10}),
                  ui.visuals().widgets.inactive.bg_stroke, StrokeKind::inside);
  } else if (t > 0.01f) {
    ui::materials::paint_glass_material_decoration(p, box, CornerRadius::same(std::uint8_t{14}),
                                                   ui::materials::GlassLayer::Panel, std::nullopt,
                                                   t);
  }
  ui::icons::paint_app_icon(p, Rect::from_center_size({box.min.x + 18, box.center().y}, {16, 16}),
                            AppIcon::search, ui.visuals().weak_text());

  // The icon covers 10 to 26 points from the left, so text starting at 34 leaves a gap of 8. A box
  // under 44 points wide would give a negative width, hence the floor at 0 below.
  const Rect area{{box.min.x + 34, box.min.y + 7}, {box.max.x - 10, box.max.y - 7}};
  Ui child = ui.child_ui(area, Layout::left_to_right(Align::center));
  PlainBuffer buffer(text);
  TextEdit edit = TextEdit::single_line(buffer).id(id).frame(false).margin({}).desired_width(
      std::max(area.width(), 0.0f));
  if (text.empty()) edit.hint_text(std::string(hint));
  edit.min_height(area.height()).show(child);
}

} // namespace form_fields
