// The glass section: chat panel chrome, a bubble and a panel over a test wallpaper (the CPU glass
// unless the gallery runs with live glass), bubbles, buttons and a panel on the app background,
// the avatar ring with an online glow, names in a gradient and in an effect's palette, and a
// gradient swatch. Nothing here moves, so a screenshot settles at once.
#include "ui/gallery/gallery.hpp"

#include "ui/glass.hpp"
#include "ui/materials.hpp"
#include "ui/particles.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/ui.hpp"

#include <cmath>
#include <cstdint>

namespace ui::gallery {

using namespace toolkit;
namespace materials = ui::materials;

namespace {

// These two are named after the mode they serve, not their own shade: kLightText is the near-black
// ink for light mode.
constexpr Color32 kLightText = Color32::from_rgb(0x10, 0x16, 0x1F);
constexpr Color32 kDarkText = Color32::from_rgb(0xE8, 0xF0, 0xF8);
constexpr Color32 kOnChrome = Color32::from_rgb(0xF4, 0xF8, 0xFC);
constexpr Color32 kOnline = Color32::from_rgb(0x3C, 0xC8, 0x6E);
const FontId kFont{13.0f, FontFamily::proportional()};

// The position is the middle of the text's left edge, so callers pass a rectangle's vertical
// centre.
void label(Painter &p, Vec2 pos, std::string_view text, Color32 colour) {
  p.text(pos, {0.0f, 0.5f}, std::string(text), kFont, colour);
}

// The rectangle is not measured from the text, so a longer text needs a wider rectangle from the
// caller.
void bubble(Painter &p, Rect rect, bool outgoing, float arrival, std::string_view text,
            Color32 ink) {
  p.add(materials::message_material_shape(p, rect, CornerRadius::same(std::uint8_t{14}), outgoing,
                                          0.0f, arrival, 0.4f, 1.0f, 8.0f, 0.0f));
  label(p, {rect.min.x + 12, rect.center().y}, text, ink);
}

// Positions are taken from the area's edges and centre. For an area from y 16 to 264 the strips
// lie at 24 to 60, 72 to 102, 119 to 161, 170 to 210 and 220 to 256, so none overlap; a change of
// height moves the middle and bottom ones against the rest.
void chrome(Context &ctx, Painter &p, Rect area, const GalleryState &state) {
  std::optional<glass::Wallpaper> wallpaper;
  // Without an uploaded texture the optional stays empty, so the glass calls are told there is no
  // wallpaper instead of being given texture 0.
  if (state.wallpaper != 0) wallpaper = glass::Wallpaper{state.wallpaper, state.wallpaper_size};
  // Added before the glass and the labels, since later shapes paint over earlier ones.
  RectShape backdrop = RectShape::filled(area, CornerRadius::same(std::uint8_t{12}), kWhite);
  backdrop.fill_texture = state.wallpaper;
  p.add(backdrop);
  const double time = ctx.input().time;

  const Rect bar{{area.min.x + 8, area.min.y + 8}, {area.max.x - 8, area.min.y + 44}};
  glass::paint_glass_backdrop_blur(p, bar, area, CornerRadius::same(std::uint8_t{14}), wallpaper,
                                   time);
  label(p, {bar.min.x + 14, bar.center().y}, "Chat title", kOnChrome);

  materials::GlassAppearance clear;
  clear.variant = materials::GlassVariant::Clear;
  clear.tint = Color32::from_rgb(0x1E, 0x5A, 0x8C);
  const Rect styled{{area.min.x + 8, area.center().y - 21}, {area.max.x - 8, area.center().y + 21}};
  glass::paint_chat_panel_with_appearance(p, styled, area, CornerRadius::same(std::uint8_t{12}),
                                          wallpaper, clear, time);
  label(p, {styled.min.x + 14, styled.center().y}, "Clear, tinted", kOnChrome);

  // A bubble and a panel straight over the wallpaper, where live glass shows its blur.
  bubble(p, {{area.max.x - 140, area.min.y + 56}, {area.max.x - 12, area.min.y + 86}}, false, 1.0f,
         "On the wallpaper", state.dark ? kDarkText : kLightText);
  const Rect panel{{area.min.x + 12, area.min.y + 154}, {area.max.x - 12, area.min.y + 194}};
  materials::paint_glass_material_with_appearance(p, panel, CornerRadius::same(std::uint8_t{12}),
                                                  materials::GlassLayer::Panel,
                                                  materials::GlassAppearance::plain(), time, 0.0f);
  // Right of the green disc, which the glass shows through.
  p.text({panel.max.x - 12, panel.center().y}, {1.0f, 0.5f}, "Panel", kFont, kOnChrome);

  const Rect input{{area.min.x + 8, area.max.y - 44}, {area.max.x - 8, area.max.y - 8}};
  glass::paint_legacy_glass_backdrop_blur(p, input, area, CornerRadius::same(std::uint8_t{18}),
                                          wallpaper, time);
  label(p, {input.min.x + 14, input.center().y}, "Message", kOnChrome);
}

// An accent button always has white text; ink only matters for the plain one.
void button(Painter &p, Rect rect, bool accent, float hover, std::string_view text, Color32 ink) {
  materials::paint_button_decoration(p, rect, CornerRadius::same(std::uint8_t{10}), accent,
                                     std::nullopt, hover);
  p.text(rect.center(), {0.5f, 0.5f}, std::string(text), kFont, accent ? kWhite : ink);
}

} // namespace

RgbaImage test_wallpaper() {
  // 240 by 270 has nearly the proportions of the 220 by 248 area that chrome() covers with it
  // (0.889 against 0.887), so the discs stay close to round.
  constexpr int kWidth = 240;
  constexpr int kHeight = 270;
  // Four bytes a pixel, 259200 in all; the offsets below rely on this size.
  RgbaImage image{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 4)};
  // A cool-to-warm sky with diagonal bands and a few bright discs: sharp edges show the blur.
  const struct Disc {
    float x, y, r;
    std::uint8_t c[3];
  } discs[] = {
      {60, 70, 34, {250, 210, 70}}, {180, 120, 44, {240, 90, 120}}, {90, 200, 30, {80, 220, 200}}};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Runs from 0 in the top row to just under 1 in the last, taking the colour from (40, 90,
      // 170) towards (150, 110, 130).
      const float v = static_cast<float>(y) / kHeight;
      float c[3] = {40 + 110 * v, 90 + 20 * v, 170 - 40 * v};
      // Integer division groups x + y into diagonal bands of 18, and every third band is
      // lightened: sums 0 to 17, then 54 to 71. There a red of 40 becomes 40 * 0.7 + 70 = 98.
      if (((x + y) / 18) % 3 == 0)
        for (float &k : c)
          k = k * 0.7f + 70.0f;
      // Tested after the bands, so a disc replaces them with its flat colour and keeps a hard
      // edge.
      for (const Disc &d : discs)
        if (std::hypot(x - d.x, y - d.y) < d.r)
          for (int i = 0; i < 3; ++i)
            c[i] = d.c[i];
      // Rows are stored top to bottom without padding: x 2, y 1 starts at byte (240 + 2) * 4 =
      // 968.
      std::uint8_t *px = &image.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      // The present colours stay between 40 and 250; the clamp matters once they are changed, as
      // converting an out-of-range float to a byte is undefined.
      for (int i = 0; i < 3; ++i)
        px[i] = static_cast<std::uint8_t>(std::clamp(c[i], 0.0f, 255.0f));
      px[3] = 255;
    }
  return image;
}

// Only the area's left edge is used: x positions follow it, while y positions are fixed and end at
// 264, inside the 280 high screenshot. With the edge at 150 the right half spans 402 to 624 of the
// 640 wide window.
void draw_glass(Context &ctx, Rect area, GalleryState &state) {
  Painter p = ctx.layer_painter(LayerId::background());
  const Color32 ink = state.dark ? kDarkText : kLightText;
  const float x0 = area.min.x;

  chrome(ctx, p, {{x0 + 16, 16}, {x0 + 236, 264}}, state);

  const Rect scene{{x0 + 252, 16}, {x0 + 474, 264}};
  // In dark mode the plain background painted by draw() stays. The app background is painted
  // through a Ui, not a Painter, hence the short-lived region.
  if (!state.dark) {
    Ui region(ctx, LayerId::background(), Id::from_text("gallery-glass"), scene, scene);
    paint_app_background(region, scene, 0.0);
  }
  // Painted first, as the bubbles and buttons below lie on top of it.
  glass::paint_glass_panel(p, {{scene.min.x + 8, 24}, {scene.max.x - 8, 152}},
                           CornerRadius::same(std::uint8_t{16}), 0.0);
  bubble(p, {{scene.min.x + 18, 34}, {scene.min.x + 150, 64}}, false, 1.0f, "Hi there", ink);
  bubble(p, {{scene.max.x - 144, 72}, {scene.max.x - 18, 102}}, true, 0.3f, "Hello!", ink);
  // The hover amounts are constants, so a still picture shows an accent button at rest and a plain
  // one fully hovered.
  button(p, {{scene.min.x + 18, 112}, {scene.min.x + 104, 140}}, true, 0.0f, "Send", ink);
  button(p, {{scene.min.x + 114, 112}, {scene.max.x - 18, 140}}, false, 1.0f, "Cancel", ink);

  const Vec2 avatar{scene.min.x + 34, 196};
  // The ring goes under the disc, and the initials over both.
  paint_avatar_glass_ring(p, avatar.x, avatar.y, 20);
  p.circle_filled(avatar, 20, Color32::from_rgb(0x6A, 0x8F, 0xC8));
  p.text(avatar, {0.5f, 0.5f}, "LK", kFont, kWhite);
  // 15 right and 15 down is about 21 from the centre, which puts the dot on the rim of the 20
  // radius disc.
  ui::particles::paint_online_glow(p, kOnline, avatar.x + 15, avatar.y + 15, 4.5f, 0.0f);

  name_effect_ui::UsernamePaint gradient;
  gradient.start = Color32::from_rgb(0x2A, 0x8B, 0xE0);
  gradient.end = Color32::from_rgb(0xDA, 0x58, 0x60);
  // The two code points at the end form a single flag, so the sample also covers an emoji inside
  // gradient text.
  paint_gradient_text(p, "Lumen K. \U0001F1EB\U0001F1EE", kFont, gradient, scene.min.x + 68, 176);

  // Here only the start colour and a style are set; the end colour keeps its default.
  name_effect_ui::UsernamePaint effect;
  effect.start = ink;
  effect.effect.style = shared::name_effects::NameStyle::frost;
  paint_gradient_text(p, "Aurora Vale", kFont, effect, scene.min.x + 68, 198);

  paint_linear_gradient_rect(p, {{scene.min.x + 68, 226}, {scene.max.x - 18, 242}},
                             Color32::from_rgb(0x2A, 0x8B, 0xE0),
                             Color32::from_rgb(0xDA, 0x87, 0x0B));
}

} // namespace ui::gallery
