/*
 * Looks up the fixed numbers of a glass layer, adjusts them by an appearance, and draws surfaces
 * in two parts: the live backdrop shape of glass_shader, when it gives one, and over it a
 * decoration of plain shapes (shadow, fill, rims, highlights). The two painters that take an
 * appearance build on the two decoration painters, while a message bubble is returned as one list
 * of shapes with its own alphas. The names of the glass variants are also read from and written to
 * JSON here. The tables are constant, so nothing is remembered between calls.
 */
#include "ui/materials.hpp"

#include "common/strict_json.hpp"
#include "ui/glass_shader.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/context.hpp"

#include "common/json.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ui::materials {
namespace {

// Rows in ordinal order.
constexpr std::array<GlassMaterialSpec, 6> kLayerMaterials = {{
    {0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0},            // Base
    {70.0f, 1.51872f, 0.34f, 1.28f, 0.94f, 1.08f, 1.0f, 0.78f, 0.0f, 3},  // Chrome
    {45.0f, 1.51872f, 0.27f, 1.02f, 0.93f, 1.07f, 0.82f, 0.88f, 0.0f, 3}, // Overlay
    {18.0f, 1.5168f, 0.20f, 0.78f, 0.91f, 1.05f, 0.68f, 0.94f, 0.0f, 1},  // Panel
    {12.0f, 1.5168f, 0.14f, 1.26f, 0.75f, 1.05f, 0.68f, 1.0f, 0.0f, 1},   // Bubble
    {12.0f, 1.5168f, 0.14f, 0.62f, 0.92f, 1.04f, 0.56f, 1.0f, 0.0f, 1},   // Control
}};

struct LayerPaint {
  std::uint8_t decoration_fill_alpha;
  float depth;
  std::uint8_t tint_alpha;
};

// Rows follow the order of kLayerMaterials. row() checks its range against that table alone and
// indexes both, so the two must keep the same length.
constexpr std::array<LayerPaint, 6> kLayerPaint = {{
    {0, 0.0f, 0},
    {12, 0.35f, 88},
    {16, 0.52f, 80},
    {14, 0.75f, 72},
    {14, 0.75f, 72},
    {26, 0.88f, 64},
}};

// Out-of-range ordinals read as Base.
constexpr std::size_t row(GlassLayer layer) {
  const auto ordinal = static_cast<std::size_t>(layer);
  return ordinal < kLayerMaterials.size() ? ordinal : 0;
}

// The index of a name is the value of its enumerator: variant_named casts it back, and to_text
// expects Clear at 1.
constexpr std::array<std::string_view, 2> kVariantNames = {"Regular", "Clear"};

// The match is exact, so "clear" in lower case is an error.
std::expected<GlassVariant, std::string> variant_named(std::string_view name) {
  for (std::size_t i = 0; i < kVariantNames.size(); ++i)
    if (kVariantNames[i] == name) return static_cast<GlassVariant>(i);
  return std::unexpected("unknown variant `" + std::string(name) +
                         "`, expected `Regular` or `Clear`");
}

std::string invalid_type(const nlohmann::json &value) {
  return "invalid type: " + std::string(common::strict_json::kind_name(value)) +
         ", expected enum GlassVariant";
}

} // namespace

GlassMaterialSpec GlassMaterialSpec::for_layer(GlassLayer layer) {
  return kLayerMaterials[row(layer)];
}

float layer_depth(GlassLayer layer) { return kLayerPaint[row(layer)].depth; }

std::uint8_t decoration_fill_alpha(GlassLayer layer) {
  return kLayerPaint[row(layer)].decoration_fill_alpha;
}

std::uint8_t appearance_tint_alpha(GlassLayer layer) { return kLayerPaint[row(layer)].tint_alpha; }

std::string_view to_text(GlassVariant variant) {
  return variant == GlassVariant::Clear ? kVariantNames[1] : kVariantNames[0];
}

// Accepts the plain string "Clear" or an object with that one key and a null value, {"Clear":
// null}. An unknown key is reported before a wrong value is looked at.
std::expected<GlassVariant, std::string> glass_variant_from_json(const nlohmann::json &value) {
  if (value.is_string()) return variant_named(value.get_ref<const std::string &>());
  if (!value.is_object() || value.size() != 1) return std::unexpected(invalid_type(value));
  const auto entry = value.begin();
  auto variant = variant_named(entry.key());
  if (!variant) return variant;
  if (!entry.value().is_null())
    return std::unexpected(
        "invalid type: " + std::string(common::strict_json::kind_name(entry.value())) +
        ", expected unit variant `" + entry.key() + "`");
  return variant;
}

std::expected<GlassVariant, std::string> glass_variant_from_json_text(std::string_view text) {
  auto value = common::strict_json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return glass_variant_from_json(*value);
}

// The names are plain ASCII letters, so quoting them needs no escaping.
std::string glass_variant_to_json_text(GlassVariant variant) {
  return "\"" + std::string(to_text(variant)) + "\"";
}

// Scales the layer's numbers by the appearance. Chrome has a blur of 70, so with a blur factor of
// 1 the Clear variant comes out at 70 × 0.32 = 22.4.
GlassMaterialSpec GlassAppearance::material(GlassLayer layer) const {
  GlassMaterialSpec m = GlassMaterialSpec::for_layer(layer);
  const bool clear = variant == GlassVariant::Clear;
  m.blur = m.blur * blur * (clear ? 0.32f : 1.0f);
  // Only the part above 1 is scaled, since 1 means no refraction: a lens of 0 gives exactly 1, not
  // 0.
  m.ior = 1.0f + (m.ior - 1.0f) * lens;
  if (clear) {
    m.roughness *= 0.55f;
    m.thickness *= 0.78f;
    // Replaced, not scaled like its neighbours, so every layer has the same saturation when clear.
    m.saturation = 1.02f;
  }
  const float body = m.opacity * opacity;
  m.opacity = body > 0.0f ? std::min(body, 1.0f) : 0.0f; // NaN too
  m.lens *= lens;
  m.readability = readability;
  return m;
}

toolkit::Color32 GlassAppearance::color(toolkit::Color32 colour) const {
  if (!tint) return colour;
  // The tint gives only its red, green and blue. The alpha stays that of the colour passed in, so
  // a tint cannot change how strongly a surface covers.
  return toolkit::Color32::from_rgba_unmultiplied(tint->r, tint->g, tint->b, colour.a);
}

// ---------------------------------------------------------------------------------------------
// Painters

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::RectShape;
using toolkit::Stroke;
using toolkit::Vec2;

constexpr Color32 kGlassWhite = Color32::from_rgb(0xFA, 0xFC, 0xFF);
constexpr Color32 kAppearanceTint = Color32::from_rgb(0x2B, 0x32, 0x39);
constexpr Color32 kOutgoingAccent = Color32::from_rgb(0x58, 0xC1, 0x77);
constexpr Color32 kIncomingGlint = Color32::from_rgb(0x97, 0xC1, 0xF1);

// Alphas worked out as floats are clamped and truncated unless a step rounds them.
Color32 white(float alpha) { return Color32::from_white_alpha(Color32::alpha_from_float(alpha)); }
Color32 black(float alpha) { return Color32::from_black_alpha(Color32::alpha_from_float(alpha)); }
Color32 at_alpha(Color32 c, float alpha) {
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, Color32::alpha_from_float(alpha));
}
// Goes through GlassAppearance::color so that the decorations and the live glass follow one tint
// rule.
Color32 tinted(Color32 colour, const std::optional<Color32> &tint) {
  return GlassAppearance{.tint = tint}.color(colour);
}

float clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; } // NaN gives 0

// A shadow is a filled copy of the rectangle, moved down by `drop` and blurred; it has to be added
// before the surface it belongs to.
RectShape shadow(Rect rect, CornerRadius radius, float drop, Color32 colour, float blur) {
  RectShape s = RectShape::filled(rect.translated({0.0f, drop}), radius, colour);
  s.blur_width = blur;
  return s;
}

RectShape rim(Rect rect, CornerRadius radius, float inset, float width, Color32 colour) {
  return RectShape::stroked(rect.shrunk(inset), radius, {width, colour});
}

struct Band {
  float inset;
  float width;
  float alpha; // white at alpha × strength
};
// From the edge inwards the bands get thinner and fainter, which makes the glow fade out. At the
// strength cap of 1.3 the outermost has alpha 14 × 1.3 = 18.2, cut to 18.
constexpr std::array<Band, 4> kGlowBands = {{
    {0.5f, 0.9f, 14.0f},
    {1.7f, 0.85f, 9.0f},
    {3.0f, 0.8f, 5.0f},
    {4.6f, 0.7f, 2.5f},
}};
constexpr float kMaxGlowStrength = 1.3f;

// Bubble colours and the body alpha before hover, indexed [outgoing][dark].
constexpr Color32 kBubbleColour[2][2] = {
    {Color32::from_rgb(0xFA, 0xFC, 0xFF), Color32::from_rgb(0x1F, 0x2E, 0x3E)},
    {Color32::from_rgb(0x73, 0xE4, 0x93), Color32::from_rgb(0x24, 0x7E, 0x4E)},
};
// Over live glass the body is thin enough to let the backdrop through; without it the body has to
// carry the bubble alone. A light incoming bubble uses 24 or 80.
constexpr float kBodyAlphaLive[2][2] = {{24, 34}, {64, 72}};
constexpr float kBodyAlphaPlain[2][2] = {{80, 90}, {104, 104}};

constexpr float kRippleEnd = 0.82f;
// As a share of the ripple's progress: ring k starts at 0.34 × k and lasts 0.34, so the rings
// follow one another. The third would end at 1.02 and is cut off just before it has faded
// completely.
constexpr float kRippleSpan = 0.34f;
constexpr std::array<Vec2, 3> kRippleOffsets = {{{-9, -4}, {0, 0}, {9, 4}}};

// Written as negated comparisons so that NaN counts as off.
bool lens_and_opacity_off(const GlassAppearance &a) {
  return !(a.lens > 0.0f) && !(a.opacity > 0.0f);
}

// The appearance's opacity scales the decoration (never above the painter's own).
toolkit::Painter scaled_copy(const toolkit::Painter &painter, const GlassAppearance &a) {
  // The factor goes on a copy, so the caller's painter keeps its own opacity for whatever it
  // paints next.
  toolkit::Painter copy = painter;
  copy.multiply_opacity(std::min(a.opacity, 1.0f));
  return copy;
}

} // namespace

void paint_edge_glow_bands(toolkit::Painter &painter, Rect rect, CornerRadius corner_radius,
                           float strength) {
  const float x = std::min(std::max(strength, 0.0f), kMaxGlowStrength); // NaN gives 0
  for (const Band &band : kGlowBands)
    painter.add(rim(rect, corner_radius, band.inset, band.width, white(band.alpha * x)));
}

// Adds its shapes from back to front: shadow, fill, glow bands, then a short highlight along the
// top edge. Emphasis strengthens all of them.
void paint_glass_material_decoration(toolkit::Painter &painter, Rect rect,
                                     CornerRadius corner_radius, GlassLayer layer,
                                     std::optional<Color32> tint, float emphasis) {
  const float e = emphasis;
  const float fill_alpha = (1.0f + 0.1f * e) * static_cast<float>(decoration_fill_alpha(layer));
  const Color32 fill = tinted(at_alpha(kGlassWhite, fill_alpha), tint);
  const float g = clamp01(layer_depth(layer) + 0.08f * e);

  // For Chrome without emphasis g is 0.35, which gives a drop of trunc(14.3) = 14, a shadow alpha
  // of 31 and a blur of trunc(29.9) = 29.
  const float drop = std::trunc(18.0f * g + 8.0f);
  painter.add(shadow(rect, corner_radius, drop, black(38.0f * g * (1.0f + 0.08f * e) + 18.0f),
                     std::trunc(34.0f * g + 18.0f)));
  painter.add(RectShape::filled(rect, corner_radius, fill));
  paint_edge_glow_bands(painter, rect, corner_radius, 0.12f * e + 0.48f * g);

  const float w = rect.width();
  // Starts the highlight past the curve of the top left corner, but at most a quarter of the width
  // in. A width of 200 with a radius of 20 gives a = 13 and a line from 13 to 96.
  const float a = std::min(0.25f * w, std::max(4.0f, 0.65f * corner_radius.nw));
  painter.hline(rect.min.x + a, rect.min.x + std::max(0.48f * w, a), rect.min.y + 1.0f,
                {0.75f, white(14.0f * e + 28.0f)});
}

void paint_button_decoration(toolkit::Painter &painter, Rect rect, CornerRadius corner_radius,
                             bool accent, std::optional<Color32> tint, float hover) {
  const float h = hover;
  Color32 fill;
  if (accent) {
    // The colour blend uses the clamped hover, while the alphas below take the hover as given.
    const float t = clamp01(h);
    const auto channel = [t](float from, float span) {
      // Clamped before the cast, because converting a float outside the range of the integer type
      // is undefined.
      return static_cast<std::uint8_t>(std::clamp(from + span * t, 0.0f, 255.0f));
    };
    fill = theme::rgba(Color32::from_rgb(channel(42, 33), channel(139, 32), channel(224, 22)),
                       190.0f + 28.0f * h);
  } else {
    fill = at_alpha(kGlassWhite, 24.0f + 18.0f * h);
  }
  // A tint replaces the accent blue as well, so a tinted accent button stands out from a plain one
  // only by its higher fill alpha (190 against 24 at rest).
  fill = tinted(fill, tint);

  painter.add(shadow(rect, corner_radius, 3.0f, black(18.0f + 20.0f * h), 12.0f));
  painter.add(RectShape::filled(rect, corner_radius, fill));
  painter.add(RectShape::filled(rect.shrunk(1.0f), corner_radius, white(8.0f + 14.0f * h)));
  painter.add(rim(rect, corner_radius, 0.5f, 1.0f, white(74.0f + 42.0f * h)));
}

// Builds the bubble without painting it: the painter only supplies the style, the time and the
// backdrop, and the caller places the returned list. Opacity is multiplied into each alpha, so the
// bubble fades as a whole. The order of the list is the order of painting, from the shadow up to
// the glint.
toolkit::Shape message_material_shape(const toolkit::Painter &painter, Rect rect,
                                      CornerRadius corner_radius, bool outgoing, float hover,
                                      float arrival, float shine, float opacity, float elevation,
                                      float emphasis) {
  const float o = clamp01(opacity);
  const float s = clamp01(emphasis);
  const float a = hover;
  const float w = rect.width();
  const float hgt = rect.height();
  const bool dark = painter.ctx().style().visuals.dark_mode;
  const Color32 colour = kBubbleColour[outgoing][dark];
  toolkit::ShapeList list;
  // Enough for the fullest case: the shadow, one ripple ring, the live glass, the body, the sheen,
  // the top line, the rim and the glint.
  list.shapes.reserve(8);

  // An elevation of 20 gives trunc(10.4) = 10. std::clamp lets NaN through, hence the isnan checks
  // where the values are used.
  const float drop = std::clamp(std::trunc(0.22f * elevation + 6.0f), -128.0f, 127.0f);
  const float blur = std::trunc(std::clamp(elevation, 0.0f, 64.0f));
  list.shapes.emplace_back(shadow(rect, corner_radius, std::isnan(drop) ? 0.0f : drop,
                                  black((12.0f * a + 1.25f * elevation + 22.0f) * o),
                                  std::isnan(blur) ? 0.0f : blur));

  // From an arrival of 0.82 on, or when the bubble is almost invisible, there is no ripple.
  if (arrival < kRippleEnd && o > 0.02f) {
    const float p = clamp01(arrival / kRippleEnd);
    const Color32 ripple = outgoing ? kOutgoingAccent : kGlassWhite;
    for (std::size_t k = 0; k < kRippleOffsets.size(); ++k) {
      // At an arrival of 0.41 p is 0.5: ring 0 is over, ring 2 has not begun, and ring 1 has t =
      // 0.47 and an alpha of about 64 at full opacity. Each ring grows and fades with t.
      const float t = clamp01((p - kRippleSpan * static_cast<float>(k)) / kRippleSpan);
      if (!(t > 0.0f && t < 1.0f)) continue;
      toolkit::CircleShape circle;
      circle.center = rect.center() + kRippleOffsets[k];
      circle.radius = 5.0f + 0.18f * t * std::min(w, hgt);
      circle.stroke = {1.2f, theme::rgba(ripple, (1.0f - t) * 120.0f * o)};
      list.shapes.emplace_back(circle);
    }
  }

  GlassMaterialSpec material = GlassMaterialSpec::for_layer(GlassLayer::Bubble);
  // Thickness and opacity are overwritten here, so changing them in the Bubble row alone does not
  // reach message bubbles.
  material.thickness = 1.26f * (1.0f + 0.35f * s);
  material.opacity = 0.75f * o;
  const Color32 glass_tint = theme::rgba(colour, (outgoing ? 160.0f : 40.0f) * o);
  auto live =
      glass_shader::live_backdrop_shape(painter, rect, corner_radius, GlassLayer::Bubble, material,
                                        painter.ctx().input().time, 0.0f, 0.0f, glass_tint);
  const float body = (live ? kBodyAlphaLive : kBodyAlphaPlain)[outgoing][dark];
  // Must come before the body and the highlights, which lie on top of the glass.
  if (live) list.shapes.emplace_back(std::move(*live));

  list.shapes.emplace_back(
      RectShape::filled(rect, corner_radius, theme::rgba(colour, (8.0f * a + body) * o)));
  list.shapes.emplace_back(RectShape::filled(rect.shrunk(1.0f), corner_radius,
                                             white((10.0f * s + 10.0f * a + 5.0f) * o)));
  list.shapes.emplace_back(
      toolkit::SegmentShape{{rect.min.x + 13.0f, rect.min.y + 1.5f},
                            {rect.max.x - 13.0f, rect.min.y + 1.5f},
                            {0.8f + 0.25f * s, white((72.0f + 52.0f * s) * o)}});
  list.shapes.emplace_back(rim(rect, corner_radius, 0.5f, 0.9f, white((82.0f + 44.0f * s) * o)));
  // A slanted line from the bottom edge up to the top edge that moves right with `shine`: its
  // lower end goes from 18% to 40% of the width and its upper end from 28% to 48%.
  list.shapes.emplace_back(toolkit::SegmentShape{
      {rect.min.x + w * (0.18f + 0.22f * shine), rect.max.y - 5.0f},
      {rect.min.x + w * (0.28f + 0.2f * shine), rect.min.y + 4.0f},
      {0.75f + 0.45f * s, theme::rgba(outgoing ? kOutgoingAccent : kIncomingGlint,
                                      o * (22.0f + 18.0f * a + 38.0f * s))}});
  return list;
}

void paint_glass_material_with_appearance(toolkit::Painter &painter, Rect rect,
                                          CornerRadius corner_radius, GlassLayer layer,
                                          const GlassAppearance &appearance, double time,
                                          float emphasis) {
  if (lens_and_opacity_off(appearance)) return;
  const GlassMaterialSpec material = appearance.material(layer);
  const Color32 tint = appearance.color(Color32::from_rgba_unmultiplied(
      kAppearanceTint.r, kAppearanceTint.g, kAppearanceTint.b, appearance_tint_alpha(layer)));
  // The glass goes to the caller's painter, since material() has already worked in the
  // appearance's opacity; through the scaled copy it would count twice. When no live shape comes
  // back, the decoration is still painted.
  if (auto live = glass_shader::live_backdrop_shape(painter, rect, corner_radius, layer, material,
                                                    time, 0.0f, 0.0f, tint))
    painter.add(std::move(*live));
  toolkit::Painter decoration = scaled_copy(painter, appearance);
  paint_glass_material_decoration(decoration, rect, corner_radius, layer, appearance.tint,
                                  emphasis);
}

// The same two steps as paint_glass_material_with_appearance, but fixed to the Control layer and
// with the time taken from the context's input.
void paint_button_material_with_appearance(toolkit::Painter &painter, Rect rect,
                                           CornerRadius corner_radius, bool accent,
                                           const GlassAppearance &appearance, float hover) {
  if (lens_and_opacity_off(appearance)) return;
  const GlassMaterialSpec material = appearance.material(GlassLayer::Control);
  const Color32 tint = appearance.color(
      Color32::from_rgba_unmultiplied(kAppearanceTint.r, kAppearanceTint.g, kAppearanceTint.b,
                                      appearance_tint_alpha(GlassLayer::Control)));
  if (auto live =
          glass_shader::live_backdrop_shape(painter, rect, corner_radius, GlassLayer::Control,
                                            material, painter.ctx().input().time, 0.0f, 0.0f, tint))
    painter.add(std::move(*live));
  toolkit::Painter decoration = scaled_copy(painter, appearance);
  paint_button_decoration(decoration, rect, corner_radius, accent, appearance.tint, hover);
}

} // namespace ui::materials
