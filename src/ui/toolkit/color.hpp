#pragma once
// Colours as the toolkit stores them: 8-bit sRGB with premultiplied alpha, blended in gamma space.
// A colour built from unmultiplied components rounds c * a / 255; alpha 0 gives the transparent
// colour and 255 leaves the components as they are. Stored bytes may have a component above their
// alpha: such colours brighten partly additively.

#include <algorithm>
#include <cstdint>

namespace ui::toolkit {

struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  static constexpr Color32 from_rgba_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                   std::uint8_t a) {
    return Color32{r, g, b, a};
  }
  static constexpr Color32 from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color32{r, g, b, 255};
  }
  static constexpr Color32 from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                  std::uint8_t a) {
    if (a == 0) return Color32{};
    if (a == 255) return Color32{r, g, b, 255};
    return Color32{premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
  }
  static constexpr Color32 from_gray(std::uint8_t l) { return Color32{l, l, l, 255}; }
  static constexpr Color32 from_packed(std::uint32_t packed) {
    return Color32{static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                   static_cast<std::uint8_t>(packed >> 16),
                   static_cast<std::uint8_t>(packed >> 24)};
  }
  static constexpr Color32 from_white_alpha(std::uint8_t a) { return Color32{a, a, a, a}; }
  static constexpr Color32 from_black_alpha(std::uint8_t a) { return Color32{0, 0, 0, a}; }

  // All four bytes scaled by factor (0..1): the colour faded towards transparent.
  constexpr Color32 gamma_multiply(float factor) const {
    const float f = std::clamp(factor, 0.0f, 1.0f);
    const auto scale = [f](std::uint8_t c) {
      return static_cast<std::uint8_t>(static_cast<float>(c) * f + 0.5f);
    };
    return Color32{scale(r), scale(g), scale(b), scale(a)};
  }

  // An alpha worked out as a float: clamped to 0..255 and truncated.
  static constexpr std::uint8_t alpha_from_float(float alpha) {
    if (!(alpha > 0.0f)) return 0; // NaN too
    return static_cast<std::uint8_t>(std::min(alpha, 255.0f));
  }

  constexpr bool is_opaque() const { return a == 255; }
  // The same components at alpha 0: blended, the colour adds light without covering.
  constexpr Color32 additive() const { return Color32{r, g, b, 0}; }

  // The toolkit's packed vertex colour (red in the low byte, alpha in the high byte).
  constexpr std::uint32_t packed() const {
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
  }

  constexpr bool operator==(const Color32 &) const = default;

  static constexpr std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(c) * a + 127) / 255);
  }
};

inline constexpr Color32 kTransparent{};
inline constexpr Color32 kWhite{255, 255, 255, 255};
inline constexpr Color32 kBlack{0, 0, 0, 255};

} // namespace ui::toolkit
