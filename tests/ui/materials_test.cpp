// Glass layers, their constants, appearances and the JSON form of the variant.
#include "ui/materials.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace materials_test {
namespace {

using ui::materials::GlassAppearance;
using ui::materials::GlassLayer;
using ui::materials::GlassMaterialSpec;
using ui::materials::GlassVariant;
using ui::toolkit::Color32;

TEST(Materials, LayerRowsAndOutOfRangeOrdinals) {
  const GlassMaterialSpec base = GlassMaterialSpec::for_layer(GlassLayer::Base);
  EXPECT_EQ(base, (GlassMaterialSpec{0, 1.0f, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0}));
  // The six layers listed below come before ordinal 6. Any of these values must fall back to Base,
  // which has no depth and no fill, instead of reading past a table.
  for (const int ordinal : {6, 7, 255}) {
    const auto layer = static_cast<GlassLayer>(ordinal);
    EXPECT_EQ(GlassMaterialSpec::for_layer(layer), base) << ordinal;
    EXPECT_EQ(ui::materials::layer_depth(layer), 0.0f) << ordinal;
    EXPECT_EQ(ui::materials::decoration_fill_alpha(layer), 0) << ordinal;
  }
  const GlassMaterialSpec chrome = GlassMaterialSpec::for_layer(GlassLayer::Chrome);
  // Compares the complete row, so a change to any Chrome constant shows here; the next three
  // checks sample one field each.
  EXPECT_EQ(chrome,
            (GlassMaterialSpec{70, 1.51872f, 0.34f, 1.28f, 0.94f, 1.08f, 1.0f, 0.78f, 0, 3}));
  EXPECT_EQ(GlassMaterialSpec::for_layer(GlassLayer::Control).thickness, 0.62f);
  EXPECT_EQ(GlassMaterialSpec::for_layer(GlassLayer::Bubble).opacity, 0.75f);
  EXPECT_EQ(GlassMaterialSpec::for_layer(GlassLayer::Overlay).quality_tier, 3);

  struct PaintRow {
    GlassLayer layer;
    std::uint8_t fill;
    float depth;
    std::uint8_t tint;
  };
  // Beyond Base, the tint alpha falls as the depth grows, from 88 at 0.35 to 64 at 0.88. Panel and
  // Bubble share the same values.
  const PaintRow rows[] = {
      {GlassLayer::Base, 0, 0.0f, 0},       {GlassLayer::Chrome, 12, 0.35f, 88},
      {GlassLayer::Overlay, 16, 0.52f, 80}, {GlassLayer::Panel, 14, 0.75f, 72},
      {GlassLayer::Bubble, 14, 0.75f, 72},  {GlassLayer::Control, 26, 0.88f, 64}};
  for (const auto &r : rows) {
    EXPECT_EQ(ui::materials::decoration_fill_alpha(r.layer), r.fill);
    EXPECT_EQ(ui::materials::layer_depth(r.layer), r.depth);
    EXPECT_EQ(ui::materials::appearance_tint_alpha(r.layer), r.tint);
  }
}

TEST(Materials, AppearanceScalesTheLayerConstants) {
  const GlassMaterialSpec chrome = GlassMaterialSpec::for_layer(GlassLayer::Chrome);
  // Exact equality, not a tolerance: the plain appearance must not even add a rounding error to
  // the layer's constants.
  EXPECT_EQ(GlassAppearance::plain().material(GlassLayer::Chrome), chrome);

  GlassAppearance clear;
  clear.variant = GlassVariant::Clear;
  const GlassMaterialSpec c = clear.material(GlassLayer::Chrome);
  // Clear thins the material: blur is 70 × 0.32, roughness 0.34 × 0.55 and thickness 1.28 × 0.78.
  // The refraction index, profile and quality tier stay as the layer has them.
  EXPECT_FLOAT_EQ(c.blur, 22.4f);
  EXPECT_FLOAT_EQ(c.roughness, 0.187f);
  EXPECT_FLOAT_EQ(c.thickness, 0.9984f);
  EXPECT_FLOAT_EQ(c.saturation, 1.02f);
  EXPECT_EQ(c.ior, chrome.ior);
  EXPECT_EQ(c.profile, chrome.profile);
  EXPECT_EQ(c.quality_tier, chrome.quality_tier);

  GlassAppearance half_lens;
  half_lens.lens = 0.5f;
  half_lens.readability = -1.0f;
  const GlassMaterialSpec p = half_lens.material(GlassLayer::Panel);
  // The lens setting reaches two fields, the refraction index and the lens strength. Scaling the
  // index must keep it at 1 or above, since 1 means no bending at all.
  EXPECT_FLOAT_EQ(p.ior, 1.2584f);
  EXPECT_FLOAT_EQ(p.lens, 0.47f);
  // Negative readability comes through as it is, whereas negative opacity below is cut to 0.
  EXPECT_EQ(p.readability, -1.0f);
  EXPECT_EQ(p.blur, 18.0f);

  struct OpacityCase {
    float appearance;
    float expected;
  };
  // The 0.5 case shows that Panel's own opacity is 0.91. At 2.0 the product is 1.82 and ends at 1,
  // so the limit applies after multiplying; limiting the appearance first would give 0.91. NaN
  // must end at 0 and not spread into the material.
  for (const auto &o : {OpacityCase{2.0f, 1.0f}, OpacityCase{0.5f, 0.455f},
                        OpacityCase{-1.0f, 0.0f}, OpacityCase{NAN, 0.0f}}) {
    GlassAppearance a;
    a.opacity = o.appearance;
    EXPECT_FLOAT_EQ(a.material(GlassLayer::Panel).opacity, o.expected) << o.appearance;
  }
}

TEST(Materials, TintKeepsTheColoursAlpha) {
  GlassAppearance tinted;
  tinted.tint = Color32::from_rgb(200, 100, 50);
  struct Case {
    Color32 colour;
    Color32 expected;
  };
  // The tint replaces the colour and keeps the alpha. With alpha 0 nothing remains, even when the
  // stored channels are not zero as in the second case; the plain appearance returns that same
  // colour untouched.
  const Case cases[] = {
      {Color32{}, Color32{}},
      {Color32{10, 20, 30, 0}, Color32{}},
      {Color32::from_rgb(1, 2, 3), Color32::from_rgb(200, 100, 50)},
      {Color32::from_white_alpha(128), Color32::from_rgba_unmultiplied(200, 100, 50, 128)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tinted.color(c.colour), c.expected) << int(c.colour.a);
    EXPECT_EQ(GlassAppearance::plain().color(c.colour), c.colour);
  }
  // Checks the stored channels, which are multiplied by alpha: 200 × 128 / 255 is 100.4, stored as
  // 100. The cases above build their expectation with the same constructor and would not notice a
  // change in it.
  EXPECT_EQ(tinted.color(Color32::from_white_alpha(128)), (Color32{100, 50, 25, 128}));
}

TEST(Materials, VariantJson) {
  struct Case {
    const char *text;
    std::optional<GlassVariant> expected;
    const char *error_part;
  };
  // A variant is either its name or an object with that name as its single key and null as the
  // value. Names are case-sensitive. A repeated key needs a check while reading the text, because
  // a plain nlohmann parse keeps just one of the duplicates.
  const Case cases[] = {
      {R"("Regular")", GlassVariant::Regular, ""},
      {R"("Clear")", GlassVariant::Clear, ""},
      {R"({"Clear":null})", GlassVariant::Clear, ""},
      {R"({"Regular":null})", GlassVariant::Regular, ""},
      {R"("clear")", std::nullopt, "unknown variant `clear`"},
      {R"({"Frosted":null})", std::nullopt, "unknown variant `Frosted`"},
      {"0", std::nullopt, "invalid type"},
      {"null", std::nullopt, "invalid type"},
      {R"(["Clear"])", std::nullopt, "invalid type"},
      {R"({"Clear":null,"Regular":null})", std::nullopt, "invalid type"},
      {R"({"Clear":1})", std::nullopt, "invalid type"},
      {R"({"Clear":null,"Clear":null})", std::nullopt, "duplicate"},
      {R"("Clear" x)", std::nullopt, ""},
  };
  for (const auto &c : cases) {
    const auto read = ui::materials::glass_variant_from_json_text(c.text);
    if (c.expected) {
      // ASSERT, because dereferencing an empty result below would be undefined.
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      // Stops here on an unexpected success, since there would be no error to read.
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_NE(read.error().find(c.error_part), std::string::npos)
          << c.text << ": " << read.error();
    }
  }
  for (const GlassVariant v : {GlassVariant::Regular, GlassVariant::Clear}) {
    const std::string text = ui::materials::glass_variant_to_json_text(v);
    EXPECT_EQ(ui::materials::glass_variant_from_json_text(text), v) << text;
  }
  // The writer uses the short string form, although the reader takes the object form too.
  EXPECT_EQ(ui::materials::glass_variant_to_json_text(GlassVariant::Clear), R"("Clear")");
  // The entry point for already parsed JSON has to accept the object form as well.
  EXPECT_EQ(ui::materials::glass_variant_from_json(nlohmann::json::parse(R"({"Regular":null})")),
            GlassVariant::Regular);
}

} // namespace
} // namespace materials_test
