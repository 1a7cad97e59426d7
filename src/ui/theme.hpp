// Colour helpers that many painters share: the WCAG contrast of two colours, an alpha setter that
// rounds, and text painted one grapheme cluster at a time in colours of its own (name gradients).
// Pure functions of their arguments; the text painter runs on the interface thread.
#pragma once

#include "ui/toolkit/color.hpp"
#include "ui/toolkit/font_data.hpp"
#include "ui/toolkit/function_ref.hpp"

#include <cstddef>
#include <string_view>

namespace ui::toolkit {
class Painter;
}

namespace ui::theme {

// The contrast ratio of the stored red, green and blue bytes (alpha ignored), 1 to 21.
float text_contrast(toolkit::Color32 a, toolkit::Color32 b);

// The colour's stored red, green and blue taken as unmultiplied components at `alpha` (0..255
// scale) rounded half away from zero; out of range clamps, NaN gives the transparent colour.
toolkit::Color32 rgba(toolkit::Color32 colour, float alpha);

// The default of `color_from_hex`, #2A8BE0.
inline constexpr toolkit::Color32 kDefaultHexColour = toolkit::Color32::from_rgb(0x2A, 0x8B, 0xE0);

// An opaque colour from hexadecimal text: white space around it and any number of leading '#'
// ignored, then exactly six bytes read as three pairs (each an unsigned hexadecimal number, a
// leading '+' allowed). Anything else gives kDefaultHexColour.
toolkit::Color32 color_from_hex(std::string_view text);

// Colour `index` of `count` steps from first to second, per stored byte (alpha too), truncated:
// the first step is `first`, the last exactly `second`, a single step `first`.
toolkit::Color32 gradient_step(toolkit::Color32 first, toolkit::Color32 second, std::size_t index,
                               std::size_t count);

// Lays each extended grapheme cluster of `text` out alone, without wrapping, in the colour
// colour_of(index, count) gives it, and paints it at pos, moving right by its width: a flag, a
// ZWJ sequence or a letter with its accents stays one piece. Returns the x where the text ends.
float paint_text_by_cluster(
    const toolkit::Painter &painter, std::string_view text, const toolkit::FontId &font,
    toolkit::FunctionRef<toolkit::Color32(std::size_t index, std::size_t count)> colour_of, float x,
    float y);

} // namespace ui::theme
