// The form widgets of the sign-in, security and search screens: a captioned text field in the
// shared input frame that keeps its cursor on grapheme cluster boundaries, a password field with
// an eye that shows the password only while the pointer button is held on it, and a search box
// that swells and gains a glass background while focused, hovered or holding text.
//
// The password and search fields edit through the toolkit's plain buffer (our own text edit, so
// characters beyond the Basic Multilingual Plane are kept as typed); they get no cluster
// normalisation. The text is the caller's, changed in place; the fields keep no state of their
// own beyond the text edits' state and the animation values under their ids. Interface thread
// only.
#pragma once

#include "ui/toolkit/ui.hpp"

#include <string>
#include <string_view>

namespace form_fields {

inline constexpr std::string_view kRevealTooltip = "Hold to show password";

// A grey caption over a full-width field; returns the text edit's response.
ui::toolkit::Response form_text(ui::toolkit::Ui &ui, std::string_view label, std::string &text,
                                std::string_view hint);
// The same field without a caption, at most `char_limit` characters and `width` wide.
ui::toolkit::Response limited_text(ui::toolkit::Ui &ui, std::string &text, std::size_t char_limit,
                                   float width, std::string_view hint = "");
// A grey caption over a 32-point password field with the eye at its right end.
void form_password(ui::toolkit::Ui &ui, std::string_view label, std::string &text,
                   std::string_view hint);
// A width x 36 search field. Boxes with the same hint under one parent share one id.
void search_box_with_width(ui::toolkit::Ui &ui, std::string &text, std::string_view hint,
                           float width);
// The id of the search box `search_box_with_width` draws with this hint in `ui` (to focus it).
ui::toolkit::Id search_box_id(const ui::toolkit::Ui &ui, std::string_view hint);

} // namespace form_fields
