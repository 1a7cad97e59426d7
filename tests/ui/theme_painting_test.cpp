// The shared theme painters on shape lists: the window background, the avatar ring, names in
// their colours, gradients and effects, and the gradient rectangle.
#include "ui/theme_painting.hpp"

#include "ui/system_windows.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace ui::toolkit;
using name_effect_ui::UsernamePaint;
using shared::name_effects::NameStyle;

const FontId kFont{14.0f, FontFamily::proportional()};

// The list's size is only an EXPECT, so the test carries on after a mismatch; at(0) then throws on
// an empty list and std::get throws when the shape is not a mesh. The returned reference points
// into the list passed in and is only good while that list is unchanged.
const MeshShape &only_mesh(const std::vector<ClippedShape> &shapes) {
  EXPECT_EQ(shapes.size(), 1u);
  return std::get<MeshShape>(shapes.at(0).shape);
}

TEST(ThemePainting, AppBackgroundAtTimeZero) {
  Headless h;
  const Rect rect{{0, 0}, {300, 200}};
  h.run([&](Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("bg"), rect, rect);
    paint_app_background(ui, rect, 0.0);
  });
  const MeshShape &mesh = only_mesh(h.shapes(LayerId::background()));
  ASSERT_EQ(mesh.vertices.size(), 4u);
  // Two triangles share the diagonal from the top left to the bottom right corner, with the
  // vertices running clockwise from the top left.
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  const Color32 want[] = {Color32::from_rgb(0xEF, 0xEE, 0xE9), Color32::from_rgb(0xF3, 0xF8, 0xFC),
                          Color32::from_rgb(0xEA, 0xED, 0xEE), Color32::from_rgb(0xCD, 0xE0, 0xF1)};
  const Vec2 corners[] = {rect.min, {rect.max.x, rect.min.y}, rect.max, {rect.min.x, rect.max.y}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(mesh.vertices[i].color, want[i]) << i;
    EXPECT_EQ(mesh.vertices[i].pos, corners[i]) << i;
    EXPECT_EQ(mesh.vertices[i].uv, (Vec2{0, 0}));
  }
  // A quarter cycle on (c = 1): the drifting corners reach their other ends.
  h.run([&](Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("bg"), rect, rect);
    // Dividing by 0.18 makes 0.18 * t equal pi / 2, which falls about 8.73 seconds in.
    paint_app_background(ui, rect, std::numbers::pi / 2 / 0.18);
  });
  const MeshShape &later = only_mesh(h.shapes(LayerId::background()));
  EXPECT_EQ(later.vertices[0].color, Color32::from_rgb(0xFF, 0xED, 0xD6));
  EXPECT_EQ(later.vertices[2].color, Color32::from_rgb(0xD8, 0xE9, 0xFA));
}

TEST(ThemePainting, AvatarGlassRing) {
  Headless h;
  h.run([](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    paint_avatar_glass_ring(p, 100, 80, 20);
  });
  const auto &shapes = h.shapes(LayerId::background());
  // The shapes are, in paint order, two filled discs, 36 ring segments and one outline, 39 in all.
  // The indexes below rely on that order.
  ASSERT_EQ(shapes.size(), 2u + 36u + 1u);
  const auto &shadow = std::get<CircleShape>(shapes[0].shape);
  // For an avatar at (100, 80) with radius 20, the shadow sits 2 points lower and reaches 3.6
  // points past the edge.
  EXPECT_EQ(shadow.center, (Vec2{100, 82}));
  EXPECT_FLOAT_EQ(shadow.radius, 23.6f);
  EXPECT_EQ(shadow.fill, Color32::from_black_alpha(24));
  EXPECT_EQ(std::get<CircleShape>(shapes[1].shape).fill,
            Color32::from_rgba_unmultiplied(0xFA, 0xFC, 0xFF, 72));
  // Skips the two discs, so segment(0) is shapes[2] and segment(35) is shapes[37].
  const auto segment = [&](std::size_t i) { return std::get<SegmentShape>(shapes[2 + i].shape); };
  EXPECT_EQ(segment(0).stroke, (Stroke{1.6f, Color32::from_rgb(0x2A, 0x8B, 0xE0)}));
  // Each segment spans 10 degrees, so 9 is a quarter turn and lies halfway between the colours of
  // segments 0 and 18. Per byte: (42 + 218) / 2 = 130, (139 + 135) / 2 = 137, and (224 + 11) / 2 =
  // 117.5, truncated to 117 (0x75).
  EXPECT_EQ(segment(9).stroke.color, Color32::from_rgb(0x82, 0x89, 0x75));
  EXPECT_EQ(segment(18).stroke.color, Color32::from_rgb(0xDA, 0x87, 0x0B));
  EXPECT_NE(segment(35).stroke.color, Color32::from_rgb(0x97, 0xC1, 0xF1));
  // Segment 0 starts at angle 0 (pointing right) on radius 22; segment 9 starts at the bottom.
  EXPECT_NEAR(segment(0).a.x, 122, 1e-4f);
  EXPECT_NEAR(segment(0).a.y, 80, 1e-4f);
  // The y axis points down, so a quarter turn from the right lands at the bottom: 80 + 22 = 102.
  EXPECT_NEAR(segment(9).a.y, 102, 1e-4f);
  EXPECT_NEAR(segment(35).b.x, 122, 1e-4f) << "the ring closes";
  const auto &outline = std::get<CircleShape>(shapes.back().shape);
  EXPECT_EQ(outline.radius, 23.0f);
  EXPECT_EQ(outline.stroke, (Stroke{1.0f, Color32::from_white_alpha(170)}));
}

// One painted text. The colour is the one its layout job asked for, not the colour its glyph
// vertices ended up with.
struct Piece {
  std::string text;
  float x;
  Color32 colour;
};
// Keeps the paint order and skips every shape that is not text, so the last piece is the one
// painted on top. The values are copied out and outlive the shape list.
std::vector<Piece> pieces(const std::vector<ClippedShape> &shapes) {
  std::vector<Piece> out;
  for (const auto &s : shapes)
    if (const auto *t = std::get_if<TextShape>(&s.shape))
      out.push_back({t->galley->job->text, t->pos.x, t->galley->job->sections.at(0).format.color});
  return out;
}

// Paints the text in a pass of its own at (10, 20) and returns just that pass's pieces, so one
// Headless can serve several names in a row.
std::vector<Piece> name(Headless &h, std::string_view text, const UsernamePaint &paint,
                        LayerId layer = LayerId::background()) {
  h.run([&](Context &ctx) {
    Painter p = ctx.layer_painter(layer);
    paint_gradient_text(p, text, kFont, paint, 10, 20);
  });
  return pieces(h.shapes(layer));
}

const Color32 kFrom = Color32::from_rgb(0x2A, 0x8B, 0xE0);
const Color32 kTo = Color32::from_rgb(0xDA, 0x58, 0x60);

// Setting the end colour is what makes a paint a gradient; the solid paints in these tests leave
// it unset. The effect stays at its defaults, which count as inactive.
UsernamePaint gradient() {
  UsernamePaint p;
  p.start = kFrom;
  p.end = kTo;
  return p;
}

TEST(GradientText, StepsByGraphemeCluster) {
  Headless h;
  // Two regional indicator code points, eight bytes in UTF-8, that form a single grapheme cluster.
  // Stepping by byte or by code point would tear it apart.
  const std::string flag = "\U0001F1EB\U0001F1EE";
  auto found = name(h, "A", gradient());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].colour, kFrom);
  EXPECT_EQ(found[0].x, 10.0f);

  found = name(h, "Ab", gradient());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].colour, kFrom);
  EXPECT_EQ(found[1].colour, kTo) << "the second of two is exactly the end colour";
  EXPECT_GT(found[1].x, found[0].x);

  // A flag is one piece, not two letters: alone it takes the first colour, after a letter the
  // last.
  found = name(h, flag, gradient());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, flag);
  EXPECT_EQ(found[0].colour, kFrom);
  found = name(h, "Mi " + flag, gradient());
  // The clusters are "M", "i", the space and the flag. The space counts as a step too, so the
  // second of the four sits at t = 1/3: 42 + 176/3 = 100.67 gives 100, 139 - 51/3 = 122, and 224 -
  // 128/3 = 181.33 gives 181.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[3].text, flag);
  EXPECT_EQ(found[3].colour, kTo);
  EXPECT_EQ(found[1].colour, Color32::from_rgb(100, 122, 181))
      << "t = 1/3 of the way from (42, 139, 224) to (218, 88, 96), truncated";

  EXPECT_TRUE(name(h, "", gradient()).empty());
}

TEST(GradientText, SolidNamesAreOneText) {
  Headless h;
  UsernamePaint solid;
  solid.start = kTo;
  const auto found = name(h, "Mira", solid);
  // Without an end colour there is nothing to step through, so the four letters stay one text.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "Mira");
  EXPECT_EQ(found[0].colour, kTo);
  EXPECT_TRUE(name(h, "", solid).empty());
}

TEST(GradientText, OnlyAnActiveEffectTakesTheEffectPainter) {
  Headless h;
  UsernamePaint classic = gradient();
  classic.effect.style = NameStyle::classic; // both switches off by default
  auto found = name(h, "Ab", classic);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].colour, kFrom);
  EXPECT_EQ(found[1].colour, kTo);

  // Each case switches on exactly one of the three things that can make an effect active, so each
  // of them has to be enough by itself.
  struct Case {
    const char *name;
    NameStyle style;
    bool particles;
    bool animated;
  };
  for (const Case c : {Case{"a style", NameStyle::frost, false, false},
                       Case{"particles", NameStyle::classic, true, false},
                       Case{"animated", NameStyle::classic, false, true}}) {
    UsernamePaint effect = gradient();
    effect.effect.style = c.style;
    effect.effect.particles = c.particles;
    effect.effect.animated_gradient = c.animated;
    found = name(h, "Ab", effect);
    // The effect painter lays the name out once and paints it whole (after any halo copies),
    // recoloured vertex by vertex, never letter by letter.
    ASSERT_FALSE(found.empty()) << c.name;
    for (const Piece &piece : found)
      EXPECT_EQ(piece.text, "Ab") << c.name;
    // The name itself comes after its halo copies and so covers them; only this last piece must
    // sit at the x that was asked for.
    EXPECT_EQ(found.back().x, 10.0f) << c.name;
  }
}

TEST(GradientText, KeepsItsColoursInADarkSystemWindow) {
  Headless h;
  h.ctx().set_visuals(Visuals::dark());
  const LayerId layer{Order::foreground, Id::from_text("profile")};
  const Color32 ink = Color32::from_rgb(0x10, 0x16, 0x1F); // recoloured when not kept
  UsernamePaint solid;
  solid.start = ink;
  const auto frame = [&](Context &ctx) {
    Painter p = ctx.layer_painter(layer);
    // Even an empty name has to close its guard. Left open, it would also keep the ink of the
    // plain text painted next.
    paint_gradient_text(p, "", kFont, solid, 10, 10); // opens and closes its guard
    p.text({10, 40}, {0, 0}, "plain", kFont, ink);
    paint_gradient_text(p, "Mira", kFont, solid, 10, 70);
    ui::system_windows::track(ctx, layer);
  };
  h.settle(frame);
  std::vector<Color32> glyph_colours;
  // Reads the glyph vertices because that is where the adapted colour shows; pieces() would report
  // the colour handed to the layout.
  for (const auto &s : h.shapes(layer))
    if (const auto *t = std::get_if<TextShape>(&s.shape))
      glyph_colours.push_back(t->galley->rows.at(0).mesh.vertices.at(0).color);
  // The empty name leaves no text shape, so index 0 is the plain text and index 1 is "Mira".
  ASSERT_EQ(glyph_colours.size(), 2u);
  EXPECT_EQ(glyph_colours[0], Color32::from_rgb(0xE8, 0xF0, 0xF8))
      << "text after the empty name is adapted: the guard was closed";
  EXPECT_EQ(glyph_colours[1], ink) << "the name keeps its colour";
}

TEST(ThemePainting, LinearGradientRect) {
  Headless h;
  const Rect rect{{5, 6}, {45, 26}};
  // A translucent, already premultiplied colour: its bytes must reach the vertices unchanged,
  // without being multiplied by alpha again.
  const Color32 left = Color32::from_rgba_premultiplied(10, 20, 30, 40);
  const Color32 right = Color32::from_rgb(200, 100, 0);
  h.run([&](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    paint_linear_gradient_rect(p, rect, left, right);
  });
  const MeshShape &mesh = only_mesh(h.shapes(LayerId::background()));
  ASSERT_EQ(mesh.vertices.size(), 4u);
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(mesh.vertices[0].pos, rect.min);
  // Vertices 0 and 3 form the left edge and 1 and 2 the right one, so the colour changes only
  // horizontally.
  EXPECT_EQ(mesh.vertices[0].color, left);
  EXPECT_EQ(mesh.vertices[1].color, right);
  EXPECT_EQ(mesh.vertices[2].pos, rect.max);
  EXPECT_EQ(mesh.vertices[2].color, right);
  EXPECT_EQ(mesh.vertices[3].color, left);
}

TEST(UsernameColorPreview, ACardWithTheNameAndAStripOfItsColours) {
  struct Case {
    const char *name;
    UsernamePaint paint;
    std::string shown;
  };
  UsernamePaint solid;
  solid.start = kTo;
  UsernamePaint fire = gradient();
  fire.effect.style = NameStyle::fire;
  // A name that is blank after trimming falls back to "@username". Otherwise spaces and tabs are
  // cut from both ends and the inner space stays.
  for (const Case &c : {Case{"   ", gradient(), "@username"}, Case{"", solid, "@username"},
                        Case{"  Mira Lind \t", solid, "Mira Lind"}, Case{"Mira", fire, "Mira"}}) {
    SCOPED_TRACE(c.name);
    Headless h;
    const Rect area{{10, 20}, {310, 200}};
    h.run([&](Context &ctx) {
      Ui ui(ctx, LayerId::background(), Id::from_text("preview"), area, area);
      username_color_preview(ui, c.name, c.paint);
    });
    const auto &shapes = h.shapes(LayerId::background());
    // The card's fill, the strip, the card's outline and at least one text, in that order.
    ASSERT_GE(shapes.size(), 4u);
    const Rect card{{11, 21}, {309, 61}};
    const auto &fill = std::get<RectShape>(shapes[0].shape);
    EXPECT_EQ(fill.rect, card);
    EXPECT_EQ(fill.corner_radius, CornerRadius::same(9.0f));
    EXPECT_EQ(fill.fill, Color32::from_rgba_unmultiplied(255, 255, 255, 228));
    EXPECT_EQ(fill.stroke.width, 0.0f);
    const auto &strip = std::get<MeshShape>(shapes[1].shape);
    ASSERT_EQ(strip.vertices.size(), 4u);
    // The strip covers the card's lowest 4 points, from y = 57 to 61, over its full width.
    EXPECT_EQ(strip.vertices[0].pos, (Vec2{11, 57}));
    EXPECT_EQ(strip.vertices[2].pos, card.max);
    // A solid paint has no end colour, so both ends of its strip take the start colour.
    const Color32 end = c.paint.end.value_or(c.paint.start);
    EXPECT_EQ(strip.vertices[0].color, Color32::from_rgba_unmultiplied(
                                           c.paint.start.r, c.paint.start.g, c.paint.start.b, 210));
    EXPECT_EQ(strip.vertices[1].color, Color32::from_rgba_unmultiplied(end.r, end.g, end.b, 210));
    const auto &outline = std::get<RectShape>(shapes[2].shape);
    EXPECT_EQ(outline.rect, card);
    EXPECT_EQ(outline.stroke.width, 1.0f);
    EXPECT_EQ(outline.stroke.color, Color32::from_rgba_unmultiplied(190, 200, 212, 70));
    const auto texts = pieces(shapes);
    ASSERT_FALSE(texts.empty());
    std::string whole;
    for (const Piece &piece : texts)
      whole += piece.text; // a gradient steps letter by letter
    // Joining the pieces restores a solid or stepped name. With an effect every halo copy holds
    // the whole name, so joining would repeat it and only the last piece is compared.
    EXPECT_EQ(c.paint.effect.active() ? texts.back().text : whole, c.shown);
    EXPECT_EQ((c.paint.effect.active() ? texts.back() : texts.front()).x, 24.0f);
    if (c.paint.effect.active()) {
      EXPECT_GT(texts.size(), 1u) << "the effect's halo copies show in the preview";
    }
  }
}

} // namespace
