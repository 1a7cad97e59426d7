// Painters many screens share: the shifting pastel background behind the main window's content,
// the glass ring around round avatars, names in a user's colour, gradient or name effect, and a
// horizontal two-colour gradient rectangle. They run on the interface thread while a frame is
// painted and keep nothing between frames; the time-driven one takes its time from the caller.
#pragma once

#include "ui/name_effect_ui.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/font_data.hpp"

#include <string_view>

namespace ui::toolkit {
class Painter;
class Ui;
} // namespace ui::toolkit

// A four-corner gradient mesh over rect whose top-left and bottom-right corners drift between
// blue and apricot, one cycle every 2π / 0.18 ≈ 34.9 s of `time`.
void paint_app_background(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, double time);

// Shadow, glass disc, a blue-amber-blue ring and an outline around a round avatar of `radius`;
// the caller paints the avatar itself on top.
void paint_avatar_glass_ring(ui::toolkit::Painter &painter, float center_x, float center_y,
                             float radius);

// The text with its left-top corner at (x, y) in the paint's colour or gradient, stepping the
// gradient by grapheme cluster; a name effect hands it to the effect painter. Its shapes keep
// their colours through the dark-mode adaptation of system windows.
void paint_gradient_text(ui::toolkit::Painter &painter, std::string_view text,
                         const ui::toolkit::FontId &font,
                         const name_effect_ui::UsernamePaint &paint, float x, float y);

// A rectangle whose colour runs from `left` at its left edge to `right` at its right edge.
void paint_linear_gradient_rect(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                                ui::toolkit::Color32 left, ui::toolkit::Color32 right);

// The name preview card of the appearance editors: the name (trimmed, "@username" when blank) in
// its whole paint, effect included, on a white card 42 points tall across the available width,
// with the paint's colours as a strip along its bottom edge.
void username_color_preview(ui::toolkit::Ui &ui, std::string_view name,
                            const name_effect_ui::UsernamePaint &paint);

// One row of an appearance editor: the caption, the colour-picker button bound to `colour` (which
// writes it opaque) and its value as "#RRGGBB".
void username_color_chip(ui::toolkit::Ui &ui, std::string_view caption,
                         ui::toolkit::Color32 &colour);
