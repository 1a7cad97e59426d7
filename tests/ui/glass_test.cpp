// The CPU chrome glass without a window: the meshes, when the wallpaper copies are painted in
// place of live glass, what an appearance does to them, the texture mapping and the vertex tint.
#include "ui/glass.hpp"
#include "ui/glass_shader.hpp"
#include "ui/toolkit/composited_meshes.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace glass_test {
namespace {

using namespace ui::toolkit;
namespace glass = ui::glass;
using ui::materials::GlassAppearance;
using ui::materials::GlassVariant;

// The tests only compare this id with the one each mesh carries.
constexpr TextureId kWallpaperTexture = 77;
// A wallpaper of the backdrop's own aspect, so texture coordinates map 1:1 onto it.
constexpr Rect kArea{{0, 0}, {400, 300}};
const glass::Wallpaper kWallpaper{kWallpaperTexture, {800, 600}};
// Tall enough that its centre lies more than 72 points from every edge.
constexpr Rect kRect{{40, 40}, {360, 260}};

// Runs one whole pass and returns what landed on the background layer. The draw function has to
// paint through the painter it is given, as shapes on other layers would not show up in the
// result.
std::vector<ClippedShape> paint(Headless &h, const std::function<void(Painter &)> &draw) {
  h.run([&](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    draw(p);
  });
  return h.shapes(LayerId::background());
}

// The pointers refer to elements of the given vector, so it has to stay alive and unchanged while
// they are used. The tests therefore store the painted shapes in a local first.
std::vector<const MeshShape *> meshes(const std::vector<ClippedShape> &shapes) {
  std::vector<const MeshShape *> out;
  for (const auto &s : shapes)
    if (const auto *m = std::get_if<MeshShape>(&s.shape)) out.push_back(m);
  return out;
}

// Where a vertex samples the wallpaper, in screen points (kArea maps onto uv 0..1).
Vec2 sample_of(const Vertex &v) {
  // Undoes the texture mapping: uv {0.5, 0.5} gives {200, 150}. This only holds because the
  // wallpaper is 4:3 like the area, so nothing of it is cut off.
  return {kArea.min.x + v.uv.x * kArea.width(), kArea.min.y + v.uv.y * kArea.height()};
}

class CpuGlass : public ::testing::Test {
protected:
  // The tests switch the flag on themselves where they need it. Resetting it here keeps a test
  // that stopped at an ASSERT from handing live glass to the next one.
  void TearDown() override { ui::glass_shader::set_renderer_ready_for_testing(false); }
  Headless h{{400, 300}};
};

TEST_F(CpuGlass, MeshSizesAndTheTinyRadiusRim) {
  struct Case {
    float radius;
    std::size_t vertices;
  };
  // 0.7 lies in (0.5, 0.78125]: the inner ring alone would be a 4-point one.
  for (const Case c : {Case{0, 9}, Case{20, 99}, Case{0.7f, 99}, Case{400, 99}}) {
    const auto shapes = paint(h, [&](Painter &p) {
      glass::paint_liquid_backdrop_mesh_with_lens(p, kRect, kWallpaperTexture, kArea,
                                                  {{0, 0}, {1, 1}}, c.radius, {14, 0}, 0.0, 1.0f,
                                                  Color32::from_white_alpha(44));
    });
    const auto found = meshes(shapes);
    ASSERT_EQ(found.size(), 1u) << c.radius;
    const MeshShape &mesh = *found[0];
    EXPECT_EQ(mesh.texture, kWallpaperTexture);
    ASSERT_EQ(mesh.vertices.size(), c.vertices) << c.radius;
    const std::size_t ring = (c.vertices - 1) / 2;
    // The fan from the centre to the inner ring takes one triangle per ring point and the strip
    // between the rings takes two. With three indices each that is 9 * 49 = 441, or 9 * 4 = 36 for
    // square corners.
    EXPECT_EQ(mesh.indices.size(), 3 * 3 * ring) << "fan + strip: 3 triangles per ring point";
    // The highest index below the vertex count rules out reads past the end. As many distinct
    // indices as vertices then means that none is left out.
    std::set<std::uint32_t> used(mesh.indices.begin(), mesh.indices.end());
    EXPECT_LT(*used.rbegin(), c.vertices) << c.radius;
    EXPECT_EQ(used.size(), c.vertices) << "every vertex, so the whole rim, is covered";
    // Positions are never displaced: the outer ring lies on the rectangle.
    for (std::size_t i = 1 + ring; i < mesh.vertices.size(); ++i) {
      const Vec2 p = mesh.vertices[i].pos;
      EXPECT_TRUE(kRect.expanded(0.001f).contains(p)) << c.radius;
    }
  }
  // What the public outline gives the two rings of that tiny radius on their own.
  EXPECT_EQ(glass::rounded_rect_points(kRect, 0.7f).size(), 49u);
  // The inner ring's radius is 0.64 times the outer one, here 0.448. At 0.5 or less the outline
  // falls back to four corners, and 0.5 / 0.64 = 0.78125 is where the range in the table ends.
  // Rings of 49 and 4 points could not be joined point by point, yet the mesh above has 99
  // vertices, so it gives both rings 49.
  EXPECT_EQ(glass::rounded_rect_points(kRect, 0.64f * 0.7f).size(), 4u);
}

TEST_F(CpuGlass, OutlineStartsAtTheTopRightArcAndGoesClockwise) {
  const Rect r{{0, 0}, {100, 50}};
  const auto points = glass::rounded_rect_points(r, 10);
  ASSERT_EQ(points.size(), 49u);
  const auto near = [](Vec2 a, Vec2 b) {
    return std::abs(a.x - b.x) < 1e-4f && std::abs(a.y - b.y) < 1e-4f;
  };
  // Every twelfth point ends a corner's arc: 12 the top right, 24 the bottom right, 36 the bottom
  // left and 48 the top left. The last point, {10, 0}, does not repeat the first, {90, 0}, so
  // whoever uses the outline has to close the top edge.
  EXPECT_TRUE(near(points[0], {90, 0}));
  EXPECT_TRUE(near(points[12], {100, 10}));
  EXPECT_TRUE(near(points[24], {90, 50}));
  EXPECT_TRUE(near(points[36], {0, 40}));
  EXPECT_TRUE(near(points[48], {10, 0}));
  // Half the shorter side at most; a non-positive radius gives the corners.
  EXPECT_TRUE(near(glass::rounded_rect_points(r, 200)[12], {100, 25}));
  // The corner outline starts at the top left, unlike the rounded one, which starts at the top
  // right arc. NaN takes the same path as a radius of zero or less.
  const std::vector<Vec2> corners{{0, 0}, {100, 0}, {100, 50}, {0, 50}};
  EXPECT_EQ(glass::rounded_rect_points(r, -3), corners);
  EXPECT_EQ(glass::rounded_rect_points(r, NAN), corners);
}

// Kinds of the shapes in order, "mesh" for each mesh.
std::vector<std::string> kinds(const std::vector<ClippedShape> &shapes) {
  // The table is indexed with the variant's index, so its entries have to keep the order and
  // number of the shape alternatives.
  static const char *names[] = {"none", "rect", "circle",   "segment", "path",
                                "mesh", "text", "callback", "list"};
  std::vector<std::string> out;
  for (const auto &s : shapes)
    out.push_back(names[s.shape.index()]);
  return out;
}

TEST_F(CpuGlass, WallpaperCopiesStandInForTheLiveGlass) {
  const auto chrome = [&](Painter &p) {
    glass::paint_glass_backdrop_blur(p, kRect, kArea, CornerRadius::same(std::uint8_t{16}),
                                     kWallpaper, 1.5);
  };
  ui::glass_shader::set_renderer_ready_for_testing(true);
  const auto live = paint(h, chrome);
  // The eight shapes painted over the backdrop, the same in each of the three setups below. Only
  // what lies between them and the shadow may change.
  const std::vector<std::string> decoration = {"rect", "rect", "rect", "rect",
                                               "rect", "rect", "rect", "segment"};
  std::vector<std::string> expected = {"rect", "callback"};
  expected.insert(expected.end(), decoration.begin(), decoration.end());
  EXPECT_EQ(kinds(live), expected) << "shadow, live glass, decoration; no wallpaper mesh";

  // This pass runs while the renderer is still marked ready, so it is the scope alone that brings
  // the copies. The scope has to stay open until the chrome is painted.
  std::vector<ClippedShape> local;
  h.run([&](Context &ctx) {
    ui::glass_shader::LocalBackdropScope scope(ctx);
    Painter p = ctx.layer_painter(LayerId::background());
    chrome(p);
  });
  local = h.shapes(LayerId::background());

  ui::glass_shader::set_renderer_ready_for_testing(false);
  const auto cpu = paint(h, chrome);
  expected = {"rect"};
  expected.insert(expected.end(), 9, "mesh");
  expected.insert(expected.end(), decoration.begin(), decoration.end());
  EXPECT_EQ(kinds(cpu), expected) << "the nine meshes in the callback's place";
  EXPECT_EQ(kinds(local), expected) << "a local backdrop scope paints the copies too";

  // Everything but the backdrop is the same shape for shape.
  const auto rect_shapes = [](const std::vector<ClippedShape> &shapes, std::size_t skip) {
    std::vector<RectShape> out;
    for (std::size_t i = 0; i < shapes.size(); ++i)
      if (i == 0 || i > skip)
        if (const auto *r = std::get_if<RectShape>(&shapes[i].shape)) out.push_back(*r);
    return out;
  };
  const auto a = rect_shapes(live, 1);
  const auto b = rect_shapes(cpu, 9);
  // The loop below indexes both lists with one counter, so unequal lengths have to end the test
  // here.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].rect, b[i].rect) << i;
    EXPECT_EQ(a[i].fill, b[i].fill) << i;
    EXPECT_EQ(a[i].stroke, b[i].stroke) << i;
    EXPECT_EQ(a[i].blur_width, b[i].blur_width) << i;
  }
  const auto &shadow = std::get<RectShape>(cpu[0].shape);
  EXPECT_EQ(shadow.rect, kRect.translated({0, 20}));
  EXPECT_EQ(shadow.fill, Color32::from_black_alpha(28));
  EXPECT_EQ(shadow.blur_width, 46.0f);
}

TEST_F(CpuGlass, AppearanceSetsSpreadLensAndAlpha) {
  struct Case {
    const char *name;
    GlassAppearance appearance;
    float spread;
    float lens;
    std::array<std::uint8_t, 3> tints;
  };
  GlassAppearance half;
  half.opacity = 0.5f;
  half.lens = 0.5f;
  GlassAppearance sharp;
  sharp.lens = 0.0f;
  GlassAppearance clear = sharp;
  clear.variant = GlassVariant::Clear;
  // The three tints belong to the centre copy, the four straight copies and the four diagonal
  // ones. Opacity scales the tints, 44 to 22, and at 0.5 also halves the spread. The clear variant
  // pulls the copies in to 0.32 of their offsets but leaves the tints alone.
  const Case cases[] = {
      {"plain", GlassAppearance::plain(), 1.0f, 1.0f, {44, 24, 14}},
      {"opacity and lens 0.5", half, 0.5f, 0.5f, {22, 12, 7}},
      {"lens 0", sharp, 1.0f, 0.0f, {44, 24, 14}},
      {"clear, lens 0", clear, 0.32f, 0.0f, {44, 24, 14}},
  };
  // Listed in painting order at a spread of 1: the centre, then the straight offsets, then the
  // diagonals. The loop pairs them with the meshes by index, so reordering either side breaks the
  // match.
  const Vec2 offsets[] = {{0, 0},           {14.76f, 0},      {-14.76f, 0},
                          {0, 14.76f},      {0, -14.76f},     {26.24f, 16.4f},
                          {-26.24f, 16.4f}, {26.24f, -16.4f}, {-26.24f, -16.4f}};
  for (const Case &c : cases) {
    const auto shapes = paint(h, [&](Painter &p) {
      glass::paint_chat_panel_with_appearance(p, kRect, kArea, CornerRadius::same(std::uint8_t{12}),
                                              kWallpaper, c.appearance, 0.0);
    });
    const auto found = meshes(shapes);
    ASSERT_EQ(found.size(), 9u) << c.name;
    for (std::size_t i = 0; i < found.size(); ++i) {
      // Copy 0 takes the first tint, 1 to 4 the second and 5 to 8 the third.
      const std::uint8_t v = c.tints[i == 0 ? 0 : i < 5 ? 1 : 2];
      const Color32 tint = Color32::from_rgba_premultiplied(v, v, v, v);
      const Vec2 d = offsets[i] * c.spread;
      // The rim vertex shows the tint at its strongest, which also depends on |d|.
      for (const Vertex *vertex : {&found[i]->vertices.front(), &found[i]->vertices.back()})
        EXPECT_EQ(vertex->color, glass::backdrop_vertex_tint(kRect, tint, vertex->pos, d))
            << c.name << " copy " << i;
      // The centre lies far from the rim: with lens k it samples c + (1 - 0.82 k) d.
      const Vec2 shift = sample_of(found[i]->vertices.front()) - kRect.center();
      // For the copy at 14.76 points, full lens leaves 0.18 of the offset, about 2.66. Lens 0.5
      // comes with half the spread here, so 7.38 * 0.59 gives about 4.35. Without a lens the whole
      // offset remains.
      const Vec2 want = d * (1.0f - 0.82f * c.lens);
      EXPECT_NEAR(shift.x, want.x, 0.02f) << c.name << " copy " << i;
      EXPECT_NEAR(shift.y, want.y, 0.02f) << c.name << " copy " << i;
    }
  }
}

TEST_F(CpuGlass, NothingForNoLensAndNoOpacityAndAFlatFillWithoutWallpaper) {
  // Both values have to be zero for this. With lens 0 and the opacity left at its default, the
  // test above still gets nine copies.
  GlassAppearance off;
  off.lens = 0.0f;
  off.opacity = 0.0f;
  auto shapes = paint(h, [&](Painter &p) {
    glass::paint_chat_panel_with_appearance(p, kRect, kArea, {}, kWallpaper, off, 0.0);
  });
  EXPECT_TRUE(shapes.empty()) << "not even the shadow";
  // The layer's own count is zero as well, so no empty placeholder was added.
  EXPECT_EQ(h.ctx().layer_shape_count(LayerId::background()), 0u);

  shapes = paint(h, [&](Painter &p) {
    glass::paint_glass_backdrop_blur(p, kRect, kArea, {}, std::nullopt, 0.0);
  });
  // The fill is expected at index 1, right after the shadow, in the place where the copies or the
  // live glass would be. The size check has to stop the test before that index is read.
  ASSERT_GE(shapes.size(), 2u);
  const auto *flat = std::get_if<RectShape>(&shapes[1].shape);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->rect, kRect);
  EXPECT_EQ(flat->fill, Color32::from_rgba_unmultiplied(0xFA, 0xFC, 0xFF, 14));
  EXPECT_TRUE(meshes(shapes).empty());

  // An empty rectangle has no mesh, but its shadow and decoration stay.
  shapes = paint(h, [&](Painter &p) {
    glass::paint_glass_backdrop_blur(p, {{50, 50}, {50, 80}}, kArea, {}, kWallpaper, 0.0);
  });
  EXPECT_TRUE(meshes(shapes).empty());
  // The shadow and the eight decoration shapes: the 18 shapes of the full chrome less its nine
  // meshes.
  EXPECT_EQ(shapes.size(), 9u);
}

TEST_F(CpuGlass, AWindowGetsTheCopiesAsOneGroupAndPlainGlassOnlyTheFlatFill) {
  const auto chrome = [&](Painter &p) {
    glass::paint_glass_backdrop_blur(p, kRect, kArea, CornerRadius::same(std::uint8_t{16}),
                                     kWallpaper, 1.5);
  };
  const auto copies = paint(h, chrome);
  const auto in_place = meshes(copies);
  ASSERT_EQ(in_place.size(), 9u);

  // A window's renderer composites: the same nine meshes in one group over the rectangle, in
  // the place the first of them had.
  h.run([&](Context &ctx) {
    // The setting stays on the context, so it is switched off again before the pass ends.
    // Otherwise later passes on the same instance would group their meshes too.
    ctx.set_composites_meshes(true);
    Painter p = ctx.layer_painter(LayerId::background());
    chrome(p);
    ctx.set_composites_meshes(false);
  });
  const auto grouped = h.shapes(LayerId::background());
  // Nine meshes become one callback, so the list is shorter by eight: 18 shapes turn into 10.
  ASSERT_EQ(grouped.size(), copies.size() - 8);
  EXPECT_TRUE(meshes(grouped).empty());
  const auto *callback = std::get_if<CallbackShape>(&grouped[1].shape);
  ASSERT_NE(callback, nullptr);
  EXPECT_EQ(callback->rect, kRect);
  const auto *group = dynamic_cast<const CompositedMeshes *>(callback->callback.get());
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->meshes.size(), 9u);
  // The copies overlap, so their order matters as well as their content. Each mesh in the group is
  // compared with the one painted in place at the same index.
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(group->meshes[i].texture, kWallpaperTexture);
    EXPECT_EQ(group->meshes[i].indices, in_place[i]->indices) << i;
    ASSERT_EQ(group->meshes[i].vertices.size(), in_place[i]->vertices.size()) << i;
    for (std::size_t v = 0; v < in_place[i]->vertices.size(); ++v) {
      EXPECT_EQ(group->meshes[i].vertices[v].pos, in_place[i]->vertices[v].pos);
      EXPECT_EQ(group->meshes[i].vertices[v].uv, in_place[i]->vertices[v].uv);
      EXPECT_EQ(group->meshes[i].vertices[v].color, in_place[i]->vertices[v].color);
    }
  }

  // Safe graphics and reduced transparency: the flat fill, no copies and no live glass, in a
  // window too.
  ui::glass_shader::set_renderer_ready_for_testing(true);
  ui::glass_shader::set_plain_glass(true);
  for (const bool window : {false, true}) {
    h.run([&](Context &ctx) {
      ctx.set_composites_meshes(window);
      Painter p = ctx.layer_painter(LayerId::background());
      chrome(p);
      ctx.set_composites_meshes(false);
    });
    const auto plain = h.shapes(LayerId::background());
    EXPECT_TRUE(meshes(plain).empty()) << window;
    // Live glass and the composited group both arrive as callback shapes, so a count of zero rules
    // out the two at once.
    EXPECT_EQ(std::ranges::count_if(plain,
                                    [](const ClippedShape &s) {
                                      return std::holds_alternative<CallbackShape>(s.shape);
                                    }),
              0)
        << window;
    ASSERT_GE(plain.size(), 2u);
    const auto *flat = std::get_if<RectShape>(&plain[1].shape);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->fill, Color32::from_rgba_unmultiplied(0xFA, 0xFC, 0xFF, 14));
  }
  // TearDown resets only the ready flag, so the plain setting is switched back here for the tests
  // that follow.
  ui::glass_shader::set_plain_glass(false);
}

TEST(WallpaperMapping, CutToTheAspect) {
  const auto near = [](Rect a, Rect b) {
    return std::abs(a.min.x - b.min.x) < 1e-5f && std::abs(a.min.y - b.min.y) < 1e-5f &&
           std::abs(a.max.x - b.max.x) < 1e-5f && std::abs(a.max.y - b.max.y) < 1e-5f;
  };
  const Rect area{{10, 10}, {210, 110}}; // 2:1
  // A 4:1 wallpaper in a 2:1 area shows half of its width. The other half is cut evenly, 0.25 from
  // each side, and the full height stays.
  EXPECT_TRUE(near(glass::wallpaper_uv({400, 100}, area), {{0.25f, 0}, {0.75f, 1}}))
      << "a wider one loses its sides equally";
  // A 1:4 one shows 1/8 of its height: of the 7/8 cut, 48 % at the top, 52 % at the bottom.
  const Rect tall = glass::wallpaper_uv({100, 400}, area);
  EXPECT_NEAR(tall.min.y, 0.875f * 0.48f, 1e-5f);
  EXPECT_NEAR(1.0f - tall.max.y, 0.875f * 0.52f, 1e-5f);
  EXPECT_EQ(tall.min.x, 0.0f);
  EXPECT_EQ(tall.max.x, 1.0f);
  // An empty wallpaper or area has no aspect ratio, and dividing by its zero sides would give
  // infinity or NaN. The result only has to be finite, since it ends up in vertex coordinates.
  for (const Rect &uv : {glass::wallpaper_uv({0, 0}, area), glass::wallpaper_uv({64, 64}, {}),
                         glass::wallpaper_uv({0, 0}, {})}) {
    EXPECT_TRUE(std::isfinite(uv.min.x) && std::isfinite(uv.min.y) && std::isfinite(uv.max.x) &&
                std::isfinite(uv.max.y));
  }
}

TEST(BackdropVertexTint, GrowsTowardsTheRimOfFarCopies) {
  const Rect r{{0, 0}, {400, 400}};
  const Color32 tint = Color32::from_rgba_premultiplied(100, 100, 100, 100);
  struct Case {
    const char *name;
    Color32 tint;
    Vec2 point;
    Vec2 offset;
    std::uint8_t alpha;
  };
  // With a tint alpha of 100 the results read as percentages: 36 from 72 points inwards, 98 on the
  // edge of an unshifted copy, 116 on the edge of a far one. Offsets of 82 and 120 give the same
  // 116, so the growth has stopped by 82, and the negative offset shows that its length counts. In
  // the last case 240 * 1.16 is about 278, which is cut to 255 rather than wrapping round.
  const Case cases[] = {
      {"more than 72 inside", tint, {200, 200}, {30, 0}, 36},
      {"exactly 72 inside", tint, {72, 200}, {0, 0}, 36},
      {"on the edge, unshifted", tint, {0, 200}, {0, 0}, 98},
      {"on the edge, offset 82", tint, {0, 200}, {82, 0}, 116},
      {"on the edge, offset 120", tint, {400, 30}, {0, -120}, 116},
      {"clamped to 255", Color32::from_white_alpha(240), {0, 0}, {90, 0}, 255},
  };
  for (const Case &c : cases) {
    const Color32 got = glass::backdrop_vertex_tint(r, c.tint, c.point, c.offset);
    EXPECT_EQ(got.a, c.alpha) << c.name;
    // The tint's stored channels go in as unmultiplied values next to the new alpha, so the colour
    // weakens and strengthens together with it.
    EXPECT_EQ(got, Color32::from_rgba_unmultiplied(c.tint.r, c.tint.g, c.tint.b, c.alpha))
        << c.name;
  }
}

TEST(Lens, StrengthZeroShiftsByTheOffsetAndTimeDoesNotMatter) {
  // This point lies 12 points inside the left edge, close enough to the rim for a lens to bend it.
  // At strength 0 it still moves by exactly the offset.
  const Vec2 p{52, 80};
  const Vec2 d{14.76f, -7};
  const Vec2 plain = glass::lens_sample(kRect, p, d, 0.0f);
  EXPECT_NEAR(plain.x, p.x + d.x, 1e-4f);
  EXPECT_NEAR(plain.y, p.y + d.y, 1e-4f);
  // Fully lensed, the rim samples inwards of where a plain copy would.
  const Vec2 lensed = glass::lens_sample(kRect, {kRect.min.x, kRect.center().y}, {}, 1.0f);
  EXPECT_GT(lensed.x, kRect.min.x);
}

} // namespace
} // namespace glass_test
