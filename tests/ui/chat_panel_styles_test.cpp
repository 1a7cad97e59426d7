// The chat panel's styled glass, headless: wallpaper samples, adaptation to the backdrop, what
// the painters paint on the software path, and the preview's backdrop. Expected values are worked
// out here from the sRGB luminance and the veil rules, not taken from the code under test.
#include "ui/chat_panel_styles.hpp"
#include "ui/glass_shader.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

using namespace ui::toolkit;
using chat_panel_styles::Rgb;
using chat_panel_styles::Surface;
using ui::materials::GlassLayer;

// Opaque and the same everywhere, so whichever points are sampled, the result depends on the grey
// alone.
RgbaImage uniform(int width, int height, std::uint8_t grey) {
  RgbaImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {grey, grey, grey, 255});
  return image;
}

// In 32-bit floats, as the rules are stated: 0.16 / 0.8 must give 51, not 50.
float luminance_of_grey(std::uint8_t grey) {
  // The three channels of a grey are equal and the luminance weights add up to 1, so one
  // linearised channel is the luminance. Grey 40 gives 0.157 here and about 0.021 as the result.
  const float c = static_cast<float>(grey) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Cuts the fraction off instead of rounding: 0.2889 x 255 = 73.67 becomes 73. Opacities below 0
// give 0 and those above 1 give 255.
std::uint8_t truncated_alpha(float opacity) {
  return static_cast<std::uint8_t>(std::min(std::max(opacity, 0.0f) * 255.0f, 255.0f));
}

void set_dark(Context &ctx, bool dark) {
  ctx.set_visuals(dark ? Visuals::dark() : Visuals::light());
}

// The panel lies wholly inside the area, which stands for the whole region the wallpaper covers.
const Rect kPanel = Rect::from_min_size({20, 10}, {400, 46});
const Rect kArea = Rect::from_min_size({0, 0}, {800, 600});

TEST(WallpaperSample, FortyEightColumnsAndRowsToTheAspectWithinLimits) {
  const struct {
    int width, height, rows;
  } rows[] = {{1920, 1080, 27}, {100, 10000, 128}, {4000, 10, 1}, {96, 48, 24}, {48, 1, 1}};
  // Rows are 48 x height / width, held between 1 and 128: 1920 x 1080 gives 27, 100 x 10000 would
  // give 4800 and stops at 128, and 4000 x 10 would give 0.12 and is raised to 1.
  for (const auto &row : rows) {
    // A new context for each size, so a failed registration cannot pass by finding the previous
    // row's sample under the same id.
    Headless h;
    chat_panel_styles::register_wallpaper_sample(h.ctx(), 5, uniform(row.width, row.height, 90));
    const auto *sample = chat_panel_styles::wallpaper_sample(h.ctx(), 5);
    ASSERT_NE(sample, nullptr) << row.width << "x" << row.height;
    EXPECT_EQ(sample->width, 48);
    EXPECT_EQ(sample->height, row.rows) << row.width << "x" << row.height;
    EXPECT_EQ(sample->rgba.size(), 48u * static_cast<std::size_t>(row.rows) * 4u);
    EXPECT_EQ(sample->rgba[0], 90);
  }
}

TEST(WallpaperSample, NearestNeighbourPerTextureAndNoneForAnEmptyImage) {
  Headless h;
  Context &ctx = h.ctx();
  // Columns coloured by their index: column j of the sample comes from floor(j * 96 / 48).
  RgbaImage ramp{96, 2, {}};
  // Red holds the column number, so a sampled byte tells which source column it came from.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 96; ++x)
      ramp.pixels.insert(ramp.pixels.end(), {static_cast<std::uint8_t>(x), 0, 0, 255});
  chat_panel_styles::register_wallpaper_sample(ctx, 1, ramp);
  chat_panel_styles::register_wallpaper_sample(ctx, 2, uniform(10, 10, 200));
  const auto *first = chat_panel_styles::wallpaper_sample(ctx, 1);
  ASSERT_NE(first, nullptr);
  // 48 x 2 / 96 = 1 row.
  EXPECT_EQ(first->height, 1);
  // Sample column 5 reads source column 10, and column 47 reads 94. The factor 4 steps over whole
  // RGBA pixels to the red byte.
  EXPECT_EQ(first->rgba[5 * 4], 10);
  EXPECT_EQ(first->rgba[47 * 4], 94);
  ASSERT_NE(chat_panel_styles::wallpaper_sample(ctx, 2), nullptr);
  EXPECT_EQ(chat_panel_styles::wallpaper_sample(ctx, 2)->rgba[0], 200) << "kept apart";

  // Registering again under the same id must replace the sample, or a changed wallpaper would go
  // on being judged by its old colours.
  chat_panel_styles::register_wallpaper_sample(ctx, 2, uniform(10, 10, 30));
  EXPECT_EQ(chat_panel_styles::wallpaper_sample(ctx, 2)->rgba[0], 30) << "replaced";

  // An undecodable wallpaper gives an empty image: no sample, no division by its width.
  chat_panel_styles::register_wallpaper_sample(ctx, 3, RgbaImage{});
  // Width 0 with a height that is not, the case where the aspect would divide by zero.
  chat_panel_styles::register_wallpaper_sample(ctx, 4, RgbaImage{0, 100, {}});
  // Claims 10 x 10 pixels, which need 400 bytes, but holds 3; it must be refused rather than read
  // past its end.
  chat_panel_styles::register_wallpaper_sample(ctx, 6, RgbaImage{10, 10, {1, 2, 3}});
  // 99 was never registered, so a refused image and an unknown id look the same to the caller.
  for (const TextureId id : {3, 4, 6, 99})
    EXPECT_EQ(chat_panel_styles::wallpaper_sample(ctx, id), nullptr) << id;
  set_dark(ctx, false);
  // A texture id without a sample falls back to the theme, just as having no wallpaper does.
  const Surface s = Surface{}.adapted(ctx, kPanel, kArea, TextureId{3});
  EXPECT_EQ(s.foreground, (Rgb{20, 26, 32})) << "the light theme's brightness";
}

TEST(Adaptation, WithoutAWallpaperTheThemeDecides) {
  Headless h;
  Context &ctx = h.ctx();
  set_dark(ctx, false);
  Surface light = Surface{}.adapted(ctx, kPanel, kArea, std::nullopt);
  EXPECT_EQ(light.foreground, (Rgb{20, 26, 32}));
  // Tone 1 goes with dark text and -1 with light text; 0 is the default, before any adaptation.
  EXPECT_EQ(light.tone, 1.0f);
  EXPECT_EQ(light.veil, Color32::from_white_alpha(0));
  // Everything else is left as it was.
  light.foreground.reset();
  light.tone = 0;
  light.veil.reset();
  EXPECT_EQ(light, Surface{});

  set_dark(ctx, true);
  const Surface dark = Surface{}.adapted(ctx, kPanel, kArea, std::nullopt);
  EXPECT_EQ(dark.foreground, (Rgb{245, 248, 252}));
  EXPECT_EQ(dark.tone, -1.0f);
  // The dark theme counts as brightness 0.1. Light text needs at most 0.12 behind it, so 1 - 0.12
  // / 0.1 is negative and the veil has alpha 0.
  EXPECT_EQ(dark.veil, Color32::from_black_alpha(0));

  // A fixed dark foreground at night: dark text, white enough to lift 0.1 to 0.36.
  Surface fixed;
  fixed.foreground = Rgb{0, 0, 0};
  // The fixed colour is kept and decides the tone, even against the theme. The veil is (0.36 -
  // 0.1) / (1 - 0.1) = 0.2889, which gives alpha 73.
  const Surface lifted = fixed.adapted(ctx, kPanel, kArea, std::nullopt);
  EXPECT_EQ(lifted.foreground, (Rgb{0, 0, 0}));
  EXPECT_EQ(lifted.tone, 1.0f);
  EXPECT_EQ(lifted.veil, Color32::from_rgba_premultiplied(73, 73, 73, 73));
}

// Greys 174 and 173 have luminances of about 0.423 and 0.418, the nearest bytes on either side of
// the 0.42 threshold. The last three rows fix the foreground, which then overrides the threshold.
TEST(Adaptation, UniformGreysEitherSideOfTheThreshold) {
  const struct {
    std::uint8_t grey;
    std::optional<Rgb> fixed;
  } rows[] = {{255, {}},
              {0, {}},
              {174, {}},
              {173, {}},
              {149, {}},
              {124, Rgb{10, 10, 10}},
              {30, Rgb{250, 250, 250}},
              {230, Rgb{200, 200, 200}}};
  for (const auto &row : rows) {
    SCOPED_TRACE(static_cast<int>(row.grey));
    Headless h;
    Context &ctx = h.ctx();
    chat_panel_styles::register_wallpaper_sample(ctx, 8, uniform(64, 36, row.grey));
    Surface s;
    // Left empty, the foreground is chosen from the backdrop; otherwise only the tone and the veil
    // are.
    s.foreground = row.fixed;
    const Surface a = s.adapted(ctx, kPanel, kArea, TextureId{8});
    // The mean of 25 equal luminances, summed in floats as the code must.
    const float one = luminance_of_grey(row.grey);
    // Adding the same float 25 times can round differently from the single value, so the sum is
    // repeated here instead of comparing with one luminance.
    float sum = 0;
    for (int i = 0; i < 25; ++i)
      sum += one;
    const float l = sum / 25.0f;
    // A fixed colour counts as dark when its channels add up to less than 384, an average below
    // 128: 3 x 10 = 30 is dark text, 3 x 200 = 600 is light.
    const bool dark_text =
        row.fixed ? (*row.fixed)[0] + (*row.fixed)[1] + (*row.fixed)[2] < 384 : l > 0.42f;
    EXPECT_EQ(a.tone, dark_text ? 1.0f : -1.0f) << l;
    if (!row.fixed) EXPECT_EQ(a.foreground, (dark_text ? Rgb{20, 26, 32} : Rgb{245, 248, 252}));
    if (dark_text) {
      // White of opacity a over luminance L gives L + a(1 - L), solved here for 0.36. The floor of
      // 0.001 keeps pure white from dividing by zero; its negative result becomes alpha 0.
      const std::uint8_t alpha = truncated_alpha((0.36f - one) / std::max(1.0f - one, 0.001f));
      EXPECT_EQ(a.veil, Color32::from_rgba_premultiplied(alpha, alpha, alpha, alpha)) << l;
    } else {
      // Black of opacity a leaves L(1 - a), solved here for 0.12. Grey 230 under light text has L
      // of about 0.79 and gets alpha 216; grey 0 comes out negative and gets none.
      EXPECT_EQ(a.veil,
                Color32::from_black_alpha(truncated_alpha(1.0f - 0.12f / std::max(one, 0.001f))))
          << l;
    }
  }
  // The worked values: 0.3 gives black at 153 (0.6), 0.2 under dark text white at 51 (0.16/0.8).
  EXPECT_EQ(truncated_alpha(1.0f - 0.12f / 0.3f), 153);
  EXPECT_EQ(truncated_alpha((0.36f - 0.2f) / (1.0f - 0.2f)), 51);
}

TEST(Adaptation, SamplesOnlyWhatTheWallpaperShowsBehindThePanel) {
  // 400 x 100: white, black in the middle half, white. Over a square area the picture is cut to
  // its middle quarter, all black; uncut, the left of the area would read white.
  RgbaImage image{400, 100, {}};
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 400; ++x) {
      // Columns 100 to 299 are black.
      const std::uint8_t v = x >= 100 && x < 300 ? 0 : 255;
      image.pixels.insert(image.pixels.end(), {v, v, v, 255});
    }
  Headless h;
  Context &ctx = h.ctx();
  chat_panel_styles::register_wallpaper_sample(ctx, 9, image);
  const Rect square = Rect::from_min_size({0, 0}, {300, 300});
  // Filling 300 x 300 scales the picture by 3 to 1200 x 300 and shows its middle 300, source
  // columns 150 to 249. The panel at the left edge therefore lies over black.
  const Surface left =
      Surface{}.adapted(ctx, Rect::from_min_size({0, 0}, {40, 300}), square, TextureId{9});
  EXPECT_EQ(left.tone, -1.0f);
  // Over a wide area the whole width shows: the left edge is white.
  const Rect wide = Rect::from_min_size({0, 0}, {1200, 300});
  // 1200 x 300 has the picture's own aspect, so nothing is cut. The panel's 100 units cover about
  // the first 33 source columns, all white.
  const Surface wide_left =
      Surface{}.adapted(ctx, Rect::from_min_size({0, 0}, {100, 300}), wide, TextureId{9});
  EXPECT_EQ(wide_left.tone, 1.0f);
  // White is already above 0.36, so dark text needs no veil.
  EXPECT_EQ(wide_left.veil, Color32::from_white_alpha(0));
  // A panel over three parts white and two black: the mean is 0.6 (dark text); the darkest spot
  // is black, so the veil lifts it to 0.36.
  const Surface straddling =
      Surface{}.adapted(ctx, Rect::from_min_size({200, 0}, {200, 300}), wide, TextureId{9});
  EXPECT_EQ(straddling.tone, 1.0f);
  // The veil follows the darkest spot and not the mean, which at 0.6 would ask for none: (0.36 -
  // 0) / (1 - 0) = 0.36, alpha 91.
  EXPECT_EQ(straddling.veil, Color32::from_white_alpha(truncated_alpha(0.36f)));
  // A zero-sized panel and area sample one point 25 times, without failing.
  const Surface point = Surface{}.adapted(ctx, Rect::from_min_size({0, 0}, {0, 0}),
                                          Rect::from_min_size({0, 0}, {0, 0}), TextureId{9});
  // Either tone will do here; not being 0 shows that the adaptation ran to its end.
  EXPECT_NE(point.tone, 0.0f);
}

// ---- painting -----------------------------------------------------------------------------------

std::size_t painted_shapes(Headless &h) {
  // Empty shapes hold a place in the list but draw nothing, so they are left out of the count.
  std::size_t n = 0;
  for (const ClippedShape &s : h.shapes(LayerId::background()))
    if (!std::holds_alternative<NoShape>(s.shape)) ++n;
  return n;
}

// Looks for the exact fill on the background layer, so an alpha that is off by one counts as not
// painted.
bool filled_with(Headless &h, Color32 colour) {
  for (const ClippedShape &s : h.shapes(LayerId::background()))
    if (const auto *r = std::get_if<RectShape>(&s.shape); r && r->fill == colour) return true;
  return false;
}

// Paints surfaces with the live glass switched off, so what they draw arrives as plain shapes that
// can be searched. Each paint is one pass of the same context, and the tests look at the shapes of
// the latest pass.
class SoftwareGlass : public ::testing::Test {
protected:
  // The switch takes no context and so outlives a test; setting it before each one keeps a test
  // that turned it on from affecting the next.
  void SetUp() override { ui::glass_shader::set_renderer_ready_for_testing(false); }
  Headless h_;
  const ui::glass::Wallpaper wallpaper_{11, {64, 36}};

  // The sample of grey 40 is registered in either case. with_wallpaper decides only whether the
  // scope names that wallpaper, and so whether the surface can find it.
  void paint(const Surface &surface, GlassLayer layer, bool with_wallpaper = true) {
    h_.run([&](Context &ctx) {
      chat_panel_styles::register_wallpaper_sample(ctx, wallpaper_.texture, uniform(64, 36, 40));
      // Has to be a named object that lives until after the paint: as a temporary it would close
      // at once, and the surface would be painted outside the scope.
      const chat_panel_styles::ButtonScope scope(
          ctx, Surface{}, with_wallpaper ? std::optional(wallpaper_) : std::nullopt, kArea);
      Painter painter(ctx, LayerId::background(), ctx.screen_rect());
      surface.paint(painter, kPanel, CornerRadius::same(std::uint8_t{18}), layer, 0.0);
    });
  }
};

TEST_F(SoftwareGlass, NoLensAndFullTransparencyPaintNothingAtAll) {
  Surface none;
  none.lens = 0.0f;
  none.transparency = 1.0f;
  // Each layer may add parts of its own, so each is checked for leftovers.
  for (const GlassLayer layer : {GlassLayer::Chrome, GlassLayer::Panel, GlassLayer::Control}) {
    paint(none, layer);
    EXPECT_EQ(painted_shapes(h_), 0u) << static_cast<int>(layer);
  }
  // The counterpart: a default surface through the same helper does paint, so the zeros above do
  // not come from a helper that draws nothing.
  Surface stock;
  paint(stock, GlassLayer::Chrome);
  EXPECT_GT(painted_shapes(h_), 0u);
}

TEST_F(SoftwareGlass, AnUnadaptedSurfaceIsAdaptedToTheScopesWallpaperAndAnAdaptedOneIsNot) {
  // Grey 40 (luminance 0.021) behind: light text and a black veil that lowers nothing.
  Surface fixed;
  fixed.foreground = Rgb{0, 0, 0};
  paint(fixed, GlassLayer::Chrome);
  const float l = luminance_of_grey(40);
  // (0.36 - 0.021) / (1 - 0.021) = 0.346, alpha 88, clearly apart from the 73 expected without the
  // wallpaper.
  const std::uint8_t lift = truncated_alpha((0.36f - l) / (1.0f - l));
  EXPECT_TRUE(filled_with(h_, Color32::from_white_alpha(lift))) << "veil of dark text over 40";
  // Without the scope's wallpaper the dark theme's 0.1 decides.
  paint(fixed, GlassLayer::Chrome, false);
  EXPECT_TRUE(filled_with(h_, Color32::from_white_alpha(73)));

  Surface adapted;
  // A tone other than 0 marks the surface as adapted already. Adapting it again over grey 40 would
  // give a black veil of alpha 0, so finding 77 shows that the given veil was used.
  adapted.tone = -1.0f;
  adapted.veil = Color32::from_black_alpha(77);
  for (const GlassLayer layer : {GlassLayer::Chrome, GlassLayer::Panel, GlassLayer::Control}) {
    paint(adapted, layer);
    EXPECT_TRUE(filled_with(h_, Color32::from_black_alpha(77))) << static_cast<int>(layer);
  }
}

TEST_F(SoftwareGlass, TheVeilAndTheFallbackStayOffTheLiveGlass) {
  Surface adapted;
  adapted.tone = -1.0f;
  adapted.veil = Color32::from_black_alpha(77);
  // With the renderer ready, the glass is drawn by the shader, so neither the veil rectangle nor
  // the wallpaper mesh may be among the shapes.
  ui::glass_shader::set_renderer_ready_for_testing(true);
  paint(adapted, GlassLayer::Control);
  EXPECT_FALSE(filled_with(h_, Color32::from_black_alpha(77)));
  bool wallpaper_mesh = false;
  for (const ClippedShape &s : h_.shapes(LayerId::background()))
    if (const auto *m = std::get_if<MeshShape>(&s.shape); m && m->texture == wallpaper_.texture)
      wallpaper_mesh = true;
  EXPECT_FALSE(wallpaper_mesh);
  // The same surface again with the shader off, to show that the search does find the mesh when it
  // is painted. It also leaves the switch off for later tests.
  ui::glass_shader::set_renderer_ready_for_testing(false);
  paint(adapted, GlassLayer::Control);
  for (const ClippedShape &s : h_.shapes(LayerId::background()))
    if (const auto *m = std::get_if<MeshShape>(&s.shape); m && m->texture == wallpaper_.texture)
      wallpaper_mesh = true;
  EXPECT_TRUE(wallpaper_mesh) << "the software backdrop refracts the scope's wallpaper";
}

TEST(SurfaceAppearance, OpacityIsRelativeToTheLayersStockOpacity) {
  Surface s;
  s.transparency = 0.06f;
  s.background = Rgb{0, 0, 0};
  s.variant = chat_panel_styles::GlassVariant::Clear;
  s.tone = -1.0f;
  const auto a = s.appearance(0.94f);
  // (1 - 0.06) / 0.94 = 1: a surface whose transparency matches the layer's stock opacity is drawn
  // at full strength.
  EXPECT_FLOAT_EQ(a.opacity, 1.0f);
  EXPECT_EQ(a.tint, Color32::from_rgb(0, 0, 0)) << "a black tint is a tint";
  EXPECT_EQ(a.readability, -1.0f);
  EXPECT_EQ(a.variant, chat_panel_styles::GlassVariant::Clear);
  s.transparency = 0.54f;
  // (1 - 0.54) / 0.92 = 0.5.
  EXPECT_FLOAT_EQ(s.appearance(0.92f).opacity, 0.5f);
}

TEST(VoiceWidgetStyle, FillAndStrokeArePremultiplied) {
  chat_panel_styles::VoiceWidgetStyle style;
  style.background = {200, 100, 50, 0};
  style.border = {200, 100, 50, 255};
  // At alpha 0 the colour channels have to become 0 too; left at 200, 100, 50 they would add light
  // when blended as premultiplied.
  EXPECT_EQ(style.fill(), Color32::from_rgba_premultiplied(0, 0, 0, 0));
  EXPECT_EQ(style.stroke().width, 1.0f);
  // At alpha 255 premultiplying changes nothing, so the border keeps its bytes.
  EXPECT_EQ(style.stroke().color, Color32::from_rgb(200, 100, 50));
  style.background = {20, 27, 39, 160};
  EXPECT_EQ(style.fill(), Color32::from_rgba_unmultiplied(20, 27, 39, 160));
}

// ---- preview ------------------------------------------------------------------------------------

std::array<std::uint8_t, 4> px(const RgbaImage &image, int x, int y) { return image.at(x, y); }

TEST(StylePreview, BackdropPixels) {
  const RgbaImage light = chat_panel_styles::preview_background(false);
  ASSERT_EQ(light.width, 480);
  ASSERT_EQ(light.height, 160);
  EXPECT_EQ(px(light, 0, 0), (std::array<std::uint8_t, 4>{192, 220, 248, 255}));
  // The left edge, middle and right edge of the centre row, together with the corner above, show
  // that the colours change both across and down.
  EXPECT_EQ(px(light, 0, 80), (std::array<std::uint8_t, 4>{171, 209, 244, 255}));
  EXPECT_EQ(px(light, 240, 80), (std::array<std::uint8_t, 4>{210, 230, 253, 255}));
  EXPECT_EQ(px(light, 479, 80), (std::array<std::uint8_t, 4>{206, 178, 248, 255}));
  const RgbaImage dark = chat_panel_styles::preview_background(true);
  EXPECT_EQ(px(dark, 0, 80), (std::array<std::uint8_t, 4>{52, 81, 132, 255}));
  EXPECT_EQ(px(dark, 479, 80), (std::array<std::uint8_t, 4>{88, 44, 126, 255}));
  // Steps through the alpha bytes only. ASSERT stops at the first wrong one instead of reporting
  // up to 76800 pixels.
  for (std::size_t i = 3; i < dark.pixels.size(); i += 4)
    ASSERT_EQ(dark.pixels[i], 255);
}

TEST(StylePreview, EachThemesBackdropIsMadeOnceAndSampled) {
  Headless h;
  std::map<std::string, int> uploads;
  TextureId next = 100;
  // Stands in for the real upload and hands out the ids 101, 102 and so on. It captures locals by
  // reference, so they must live as long as passes are run.
  ui::icons::set_texture_upload(
      h.ctx(), [&](std::string_view name, int, int, std::span<const std::uint8_t>) {
        // Other uploads also use up an id but are not counted.
        if (name.starts_with("chat-style-preview")) ++uploads[std::string(name)];
        return std::optional<TextureId>(++next);
      });
  bool dark = false;
  // Captures dark by reference, so changing it between runs switches the theme of the same scene.
  const auto scene = [&](Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("page"), ctx.screen_rect(), ctx.screen_rect());
    chat_panel_styles::preview(ui, chat_panel_styles::Profile{}, true, dark);
    EXPECT_FALSE(ui::glass_shader::uses_local_backdrop(ctx)) << "the scope is closed";
    // The preview opens a button scope for its own contents. Still open here, it would restyle
    // whatever is painted after the preview.
    EXPECT_EQ(chat_panel_styles::button_style(ctx), nullptr);
  };
  // Light twice, then dark, then light again: the repeat shows that the backdrop is kept between
  // passes, and the return that the dark one did not push it out.
  h.run(scene);
  h.run(scene);
  dark = true;
  h.run(scene);
  dark = false;
  h.run(scene);
  EXPECT_EQ(uploads, (std::map<std::string, int>{{"chat-style-preview-background-false", 1},
                                                 {"chat-style-preview-background-true", 1}}));
  // 101 is the id of the first upload, so this relies on the light backdrop being uploaded before
  // anything else.
  const auto *sample = chat_panel_styles::wallpaper_sample(h.ctx(), 101);
  ASSERT_NE(sample, nullptr);
  // 48 x 160 / 480 = 16 rows.
  EXPECT_EQ(sample->height, 16);
}

} // namespace
