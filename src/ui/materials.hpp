// The material vocabulary of the liquid-glass look.
//
// A glass object sits on one of six layers (`GlassLayer`); each layer has fixed optical constants
// (`GlassMaterialSpec::for_layer`) and a depth that orders glass in the GPU mask. A chat panel
// surface may ask for its own look (`GlassAppearance`), which scales the layer's constants into
// the material handed to the renderer (`GlassAppearance::material`).
//
// The painters below draw bubbles, buttons and panels in two halves: a decoration of ordinary
// shapes (shadow, fill, rim, highlights) that always runs, and the live glass shape from the GPU
// renderer when it gives one. They read the theme and the input time from the context, keep no
// state and run on the interface thread while a frame is painted.
#pragma once

#include "ui/toolkit/color.hpp"
#include "ui/toolkit/shapes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ui::toolkit {
class Painter;
}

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

// ---------------------------------------------------------------------------------------------
// Painters

// The whole glass body of a message bubble or card as one list shape, for the caller to place
// under the bubble's content. hover, emphasis and opacity are 0..1 (the last fades everything);
// arrival runs from 0 when the message is first shown and draws ripples below 0.82; shine moves
// the glint; elevation is the shadow size in points.
toolkit::Shape message_material_shape(const toolkit::Painter &painter, toolkit::Rect rect,
                                      toolkit::CornerRadius corner_radius, bool outgoing,
                                      float hover, float arrival, float shine, float opacity,
                                      float elevation, float emphasis);

// A button's shadow, fill (accent blue for a primary one), sheen and rim; a tint replaces the
// fill's red, green and blue.
void paint_button_decoration(toolkit::Painter &painter, toolkit::Rect rect,
                             toolkit::CornerRadius corner_radius, bool accent,
                             std::optional<toolkit::Color32> tint, float hover);

// A panel's shadow, fill, edge glow and top highlight, as strong as the layer's depth and the
// emphasis (0..1) ask.
void paint_glass_material_decoration(toolkit::Painter &painter, toolkit::Rect rect,
                                     toolkit::CornerRadius corner_radius, GlassLayer layer,
                                     std::optional<toolkit::Color32> tint, float emphasis);

// The layer's live glass (when the renderer gives it) under the panel decoration; nothing at all
// when the appearance's lens and opacity are both 0 or less.
void paint_glass_material_with_appearance(toolkit::Painter &painter, toolkit::Rect rect,
                                          toolkit::CornerRadius corner_radius, GlassLayer layer,
                                          const GlassAppearance &appearance, double time,
                                          float emphasis);

// The same for a button, on layer Control.
void paint_button_material_with_appearance(toolkit::Painter &painter, toolkit::Rect rect,
                                           toolkit::CornerRadius corner_radius, bool accent,
                                           const GlassAppearance &appearance, float hover);

// Four white inner outlines, fading inwards; strength is clamped to 0..1.3.
void paint_edge_glow_bands(toolkit::Painter &painter, toolkit::Rect rect,
                           toolkit::CornerRadius corner_radius, float strength);

} // namespace ui::materials
