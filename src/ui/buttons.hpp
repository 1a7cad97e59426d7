// The program's painted buttons, drawn instead of the toolkit's stock button: the text button (a
// blue rounded label over the glass button decoration that swells and rises on hover) and the
// icon button (the chat panel's glass outside system windows, the toolkit's selectable look
// inside them). Also the two colour helpers many screens share: reading a colour stored as
// hexadecimal text and giving a colour a fractional opacity.
//
// The only state is each button's hover value in the context's animation memory; interface
// thread only.
#pragma once

#include "ui/icons.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/ui.hpp"

#include <string_view>

namespace buttons {

using ui::icons::AppIcon;

// 8.7 points per character plus 42, clamped to 74..210, by 34; sensing clicks and focus when
// enabled, only hovering when not. The id text names the element (the probe records it) and
// keeps the hover value apart from other buttons at the same place.
ui::toolkit::Response text_button(ui::toolkit::Ui &ui, std::string_view label, bool enabled,
                                  std::string_view id_text);
// The width `text_button` gives this label.
float text_button_width(std::string_view label);
// The same at least 120 and at most the row's available width (at least 1) wide, 36 high.
ui::toolkit::Response wide_text_button(ui::toolkit::Ui &ui, std::string_view label, bool enabled,
                                       std::string_view id_text);
// Paints the text button into a rectangle the caller allocated; returns the response unchanged.
ui::toolkit::Response paint_text_button_response(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                                                 const ui::toolkit::Response &response,
                                                 std::string_view label, bool enabled,
                                                 ui::toolkit::Id button_id);
// Paints an icon button into the caller's rectangle; returns the response with the tooltip.
ui::toolkit::Response paint_icon_button_response(ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                                                 const ui::toolkit::Response &response,
                                                 AppIcon icon, std::string_view tooltip,
                                                 bool selected);

// Where a hovered widget is drawn: the rectangle scaled about its centre (never below 0.01),
// then moved up by lift points.
ui::toolkit::Rect lifted(ui::toolkit::Rect rect, float scale, float lift);

// The toolkit's selectable-widget look for the response's state: the selection colours replace
// both fills and the foreground stroke when selected.
ui::toolkit::WidgetVisuals selectable_visuals(const ui::toolkit::Ui &ui,
                                              const ui::toolkit::Response &response, bool selected);

// "#RRGGBB" (any number of leading '#', white space around it, each pair an optional '+' and
// hexadecimal digits) as an opaque colour; anything else gives the accent #2A8BE0.
using ui::theme::color_from_hex;
// The colour's red, green and blue at an alpha on the 0..255 scale, clamped and truncated; NaN
// gives the transparent colour. The colour's own alpha is ignored.
ui::toolkit::Color32 rgba(ui::toolkit::Color32 colour, float alpha);

} // namespace buttons
