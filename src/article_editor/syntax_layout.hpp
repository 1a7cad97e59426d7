// The source editor's layout: the article's Markdown exactly as typed, with its syntax shown in
// formats (headings larger and bold, emphasis italic, code monospace on grey, links blue and
// underlined, "__" underlined, "~~" struck, "||" spoilers on a background, size spans at their
// size, fenced code coloured by language). The layout's text is always the source byte for
// byte, and its sections cover it. Headless: no window, no GPU.
#pragma once

#include "ui/toolkit/galley.hpp"

#include <string_view>

namespace article_editor {

inline constexpr ui::toolkit::Color32 kTextColour = ui::toolkit::Color32::from_rgb(16, 22, 31);
inline constexpr ui::toolkit::Color32 kCodeBackground =
    ui::toolkit::Color32::from_rgb(239, 242, 246);
inline constexpr ui::toolkit::Color32 kSpoilerBackground =
    ui::toolkit::Color32::from_rgb(225, 228, 237);
inline constexpr ui::toolkit::Color32 kLinkColour = ui::toolkit::Color32::from_rgb(42, 139, 224);

// The base format: the given font in the text colour, nothing else set.
ui::toolkit::TextFormat base_format(const ui::toolkit::FontId &font);

// Memoised on its inputs: the editor lays itself out every frame, so an unchanged source costs
// one comparison and a copy.
ui::toolkit::LayoutJob editor_job(std::string_view source, const ui::toolkit::FontId &font,
                                  float wrap_width);

} // namespace article_editor
