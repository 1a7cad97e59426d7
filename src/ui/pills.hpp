// Three small fixed-size buttons: the selectable pill (the toolkit's selectable look, filled
// with the program's palette by the system style), a colour swatch with a caption and a
// two-colour gradient swatch with a caption. None keeps state or changes the value it stands
// for; the caller acts on the click.
#pragma once

#include "ui/toolkit/ui.hpp"

#include <string_view>

namespace pills {

// max(72, 24 + 7.5 per character) by 28, the whole text centred.
ui::toolkit::Response pill(ui::toolkit::Ui &ui, std::string_view text, bool selected);
float pill_width(std::string_view text);
// The same pill at a width of the caller's (a row of pills that must share a narrow row).
ui::toolkit::Response pill_with_width(ui::toolkit::Ui &ui, std::string_view text, bool selected,
                                      float width);
// 70 x 28: a white card, a round swatch and the caption (which may run past the right edge).
ui::toolkit::Response preset_button(ui::toolkit::Ui &ui, std::string_view caption,
                                    ui::toolkit::Color32 colour);
// 82 x 28: a square-cornered horizontal gradient under a rounded grey border, a white caption.
ui::toolkit::Response gradient_preset_button(ui::toolkit::Ui &ui, std::string_view caption,
                                             ui::toolkit::Color32 first,
                                             ui::toolkit::Color32 second);

} // namespace pills
