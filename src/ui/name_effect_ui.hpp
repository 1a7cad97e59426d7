// How a user's name is painted: its username paint (a solid colour or a two-colour gradient) and
// its name effect.
//
// For now the effect draws the name in the effect's palette, spread over the name's grapheme
// clusters and turning with time when its gradient is animated; its particles, sparkles and
// glows are not drawn yet. Interface thread only; nothing is kept between frames.
#pragma once

#include "shared/name_effects.hpp"
#include "ui/toolkit/color.hpp"
#include "ui/toolkit/font_data.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ui::toolkit {
class Painter;
}

namespace name_effect_ui {

struct UsernamePaint {
  enum class Kind : std::uint8_t { solid, gradient };
  Kind kind = Kind::solid;
  ui::toolkit::Color32 first = ui::toolkit::kBlack;  // the solid colour, or the gradient's start
  ui::toolkit::Color32 second = ui::toolkit::kBlack; // the gradient's end
  shared::name_effects::NameEffect effect;
};

// A username colour value: a ";fx1=" name-effect suffix split off, the rest trimmed; holding
// "..", else "->", else "|" it is a gradient of the colours before and after the first such
// separator, otherwise one solid colour. Colours read as `ui::theme::color_from_hex`, so anything
// malformed gives the default colour; never fails.
UsernamePaint username_paint_from_value(std::string_view value);

// Paints text in the font with its left-top corner at (x, y), in the paint's colours and name
// effect. A surface colour, when given, is the colour the name must stay readable against; no
// caller passes one yet and it changes nothing.
void paint_name_impl(const ui::toolkit::Painter &painter, std::string_view text,
                     const ui::toolkit::FontId &font, const UsernamePaint &paint,
                     std::optional<ui::toolkit::Color32> surface, float x, float y);

} // namespace name_effect_ui
