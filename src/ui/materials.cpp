#include "ui/materials.hpp"

#include "common/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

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

constexpr std::array<std::string_view, 2> kVariantNames = {"Regular", "Clear"};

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

std::string glass_variant_to_json_text(GlassVariant variant) {
  return "\"" + std::string(to_text(variant)) + "\"";
}

GlassMaterialSpec GlassAppearance::material(GlassLayer layer) const {
  GlassMaterialSpec m = GlassMaterialSpec::for_layer(layer);
  const bool clear = variant == GlassVariant::Clear;
  m.blur = m.blur * blur * (clear ? 0.32f : 1.0f);
  m.ior = 1.0f + (m.ior - 1.0f) * lens;
  if (clear) {
    m.roughness *= 0.55f;
    m.thickness *= 0.78f;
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
  return toolkit::Color32::from_rgba_unmultiplied(tint->r, tint->g, tint->b, colour.a);
}

} // namespace ui::materials
