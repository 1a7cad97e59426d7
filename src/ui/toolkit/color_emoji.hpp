// Colour emoji: one extended grapheme cluster becomes one glyph of a colour bitmap font.
//
// The font is installed once per process into a slot that any thread may read. Shaping uses the
// font's own substitution rules, so skin tones, zero-width-joiner sequences, flags and keycaps
// come out as one glyph. The bitmaps are taken from the font's best strike and resized with our
// Lanczos-3 filter; the texture atlas caches them per (glyph, pixel size).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ui::toolkit::color_emoji {

// The first call parses `bytes` (which must stay alive for the process, as data linked into the
// program does); later calls do nothing. Bytes that are no font leave the slot empty.
void install(std::span<const std::uint8_t> bytes);
bool installed();

// The colour glyph for one grapheme cluster, or none when the cluster is not drawn in colour.
std::optional<std::uint16_t> shaped_glyph(std::string_view cluster);

// Largest pixel size a colour glyph is rasterised at.
inline constexpr int kMaxPixelSize = 256;

// A colour glyph resized to `pixel_size` rows, premultiplied RGBA8.
struct ColorBitmap {
  int width = 0;
  int height = 0;
  float aspect = 1.0f; // width ÷ height of the font's own bitmap
  std::vector<std::uint8_t> rgba;
};

// The glyph's bitmap from the strike that suits `pixel_size` best, resized to
// ceil(pixel_size × aspect) × pixel_size. None when the glyph has no colour image.
std::optional<ColorBitmap> rasterize(std::uint16_t glyph, int pixel_size);

} // namespace ui::toolkit::color_emoji
