// Plain message text laid out with its links coloured and underlined (the links of ui/links.hpp).
#pragma once

#include "ui/toolkit/galley.hpp"

#include <string_view>

namespace ui::link_text {

inline constexpr toolkit::Color32 kLinkColour = toolkit::Color32::from_rgb(42, 139, 224);

// The text in `font` and `colour`, wrapped at `wrap_width`; every link span in the link colour
// with a 1-point underline of that colour. The job carries no targets: a click opens first_url.
toolkit::LayoutJob linkified_text_job(std::string_view text, const toolkit::FontId &font,
                                      toolkit::Color32 colour, float wrap_width);

} // namespace ui::link_text
