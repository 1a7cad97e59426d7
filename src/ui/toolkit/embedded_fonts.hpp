// Font files linked into the program at build time from the system's font packages.
#pragma once

#include <cstdint>
#include <span>

namespace ui::toolkit::embedded_fonts {

std::span<const std::uint8_t> noto_sans_regular();
std::span<const std::uint8_t> dejavu_sans();
std::span<const std::uint8_t> dejavu_sans_mono();
// Noto Color Emoji: colour bitmaps (CBDT/CBLC with PNG images) and the sequence rules.
std::span<const std::uint8_t> noto_color_emoji();

} // namespace ui::toolkit::embedded_fonts
