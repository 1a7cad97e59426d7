// The material vocabulary of the liquid-glass look.
//
// A glass object sits on one of six layers (`GlassLayer`); each layer has fixed optical constants
// (`GlassMaterialSpec::for_layer`) and a depth that orders glass in the GPU mask. A chat panel
// surface may ask for its own look (`GlassAppearance`), which scales the layer's constants into
// the material handed to the renderer (`GlassAppearance::material`). Everything here is plain
// data and pure functions.
#pragma once

#include "ui/toolkit/color.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ui::materials {

// The ordinal crosses into the GPU renderer and keys its per-layer resources.
enum class GlassLayer : std::uint8_t {
  Base = 0,    // the neutral material: no blur, no lens, no fill
  Chrome = 1,  // chat panel bars, input area and button rows
  Overlay = 2, // constants only; nothing paints it today
  Panel = 3,   // panels, cards, the search box, the composer
  Bubble = 4,  // message bubbles and message cards
  Control = 5, // buttons and menu rows
};

struct GlassMaterialSpec {
  float blur = 0.0f;      // backdrop blur radius, points
  float ior = 1.0f;       // refractive index
  float roughness = 1.0f; // 0..1
  float thickness = 0.0f; // optical thickness scale
  float opacity = 0.0f;   // body opacity, 0..1
  float saturation = 1.0f;
  float profile = 0.0f; // per-layer profile weight
  float lens = 0.0f;    // refraction and dispersion strength; 0 disables the lens
  // Text polarity: -1 keeps the glass dark enough for light text, +1 light enough for dark text.
  float readability = 0.0f;
  std::uint8_t quality_tier = 0; // 0..3; a higher tier admits costlier effects

  // The layer's constants; an ordinal outside the enumeration gives Base's.
  static GlassMaterialSpec for_layer(GlassLayer layer);
  friend bool operator==(const GlassMaterialSpec &, const GlassMaterialSpec &) = default;
};

// Per-layer values of the decoration and appearance painters and of the GPU mask; an ordinal
// outside the enumeration gives Base's.
float layer_depth(GlassLayer layer); // also the strength of the decoration's shadow and glow
std::uint8_t decoration_fill_alpha(GlassLayer layer);
std::uint8_t appearance_tint_alpha(GlassLayer layer);

enum class GlassVariant : std::uint8_t {
  Regular = 0,
  Clear = 1, // thinner and sharper glass
};

std::string_view to_text(GlassVariant variant); // "Regular" or "Clear"
// The externally tagged form: "Regular", "Clear", or a one-key object of either name with a null
// value. Any other name is an unknown-variant error, any other kind of value an invalid-type one.
std::expected<GlassVariant, std::string> glass_variant_from_json(const nlohmann::json &value);
// The same from JSON text, through the strict reader.
std::expected<GlassVariant, std::string> glass_variant_from_json_text(std::string_view text);
std::string glass_variant_to_json_text(GlassVariant variant); // "\"Regular\"" or "\"Clear\""

// How one chat panel surface wants its glass.
struct GlassAppearance {
  // When set, its red, green and blue replace those of the material's colours; alpha stays.
  std::optional<toolkit::Color32> tint;
  float readability = 0.0f; // copied into the material
  float lens = 1.0f;        // multiplies the refraction (ior above 1) and the lens
  float blur = 1.0f;        // multiplies the blur
  float opacity = 1.0f;     // multiplies the material's and the decoration's opacity
  GlassVariant variant = GlassVariant::Regular;

  // Where no style applies: no tint, readability 0, every multiplier 1, Regular.
  static constexpr GlassAppearance plain() { return {}; }

  // The layer's constants under this appearance.
  GlassMaterialSpec material(GlassLayer layer) const;
  // The colour recoloured by the tint: the tint's red, green and blue at the colour's alpha.
  toolkit::Color32 color(toolkit::Color32 colour) const;

  friend bool operator==(const GlassAppearance &, const GlassAppearance &) = default;
};

} // namespace ui::materials
