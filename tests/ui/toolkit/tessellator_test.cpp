// Shapes tessellated into the toolkit's draw lists, checked on the triangles themselves: areas,
// where opaque and fading vertices lie, clipping, large meshes, text and paint callbacks.
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/tessellator.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <numbers>

namespace tessellator_test {
namespace {

using namespace ui::toolkit;

// Tessellates the given shapes during construction and keeps the finished draw list for
// inspection, without needing an ImGui context. The shared data is declared before the list
// because the list is built with a pointer to it and must be destroyed first.
struct Tessellated {
  ImDrawListSharedData shared;
  ImDrawList list{&shared};
  std::uint64_t culled = 0;

  explicit Tessellated(std::span<const ClippedShape> shapes, TessellationOptions options = {},
                       const CallbackSink *sink = nullptr) {
    // PushClipRectFullScreen pushes this rectangle; its huge range leaves the shapes' own clips as
    // the only limits that matter.
    shared.ClipRectFullscreen = ImVec4(-1e7f, -1e7f, 1e7f, 1e7f);
    // The reset creates the first draw command, which pushing a clip rectangle then updates, so it
    // has to come first.
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    Tessellator t;
    t.begin(list, options, sink);
    for (const ClippedShape &s : shapes)
      t.add(s);
    t.end();
    culled = t.culled();
  }

  // Each triangle once, with the vertex offset of its command applied.
  template <class F> void for_each_triangle(F &&f) const {
    for (const ImDrawCmd &cmd : list.CmdBuffer) {
      // Callback commands carry no triangles.
      if (cmd.UserCallback != nullptr) continue;
      for (unsigned i = 0; i < cmd.ElemCount; i += 3) {
        const ImDrawVert *v[3];
        for (unsigned k = 0; k < 3; ++k)
          v[k] = &list.VtxBuffer[static_cast<int>(
              cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
        f(*v[0], *v[1], *v[2]);
      }
    }
  }
  // Area covered by triangles whose three vertices are all at least `alpha` opaque.
  double area_at_least(unsigned alpha) const {
    // Half the cross product of two edges is a triangle's area: (0,0), (10,0), (0,10) gives 100 *
    // 0.5 = 50. The absolute value makes winding irrelevant, and overlapping triangles are counted
    // twice.
    double total = 0;
    for_each_triangle([&](const ImDrawVert &a, const ImDrawVert &b, const ImDrawVert &c) {
      // Alpha sits in the top byte of the packed colour. One faint vertex excludes its triangle,
      // so anti-aliasing fringes drop out of the sum.
      if ((a.col >> 24) < alpha || (b.col >> 24) < alpha || (c.col >> 24) < alpha) return;
      total += std::abs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) -
                        (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) *
               0.5;
    });
    return total;
  }
  // Looks at the vertex buffer directly, so vertices count even if no triangle uses them.
  // bounds_of(0) covers all vertices, bounds_of(0, 0) just the fully transparent ones, and without
  // a match the result stays Rect::nothing().
  Rect bounds_of(unsigned min_alpha, unsigned max_alpha = 255) const {
    Rect r = Rect::nothing();
    for (const ImDrawVert &v : list.VtxBuffer) {
      const unsigned a = v.col >> 24;
      if (a >= min_alpha && a <= max_alpha)
        r = r.united(Rect{{v.pos.x, v.pos.y}, {v.pos.x, v.pos.y}});
    }
    return r;
  }
};

// Without the fringe, vertices lie on the geometric edge, so areas and bounds can be compared with
// plain formulas.
TessellationOptions no_anti_alias() {
  TessellationOptions o;
  o.anti_alias = false;
  return o;
}

// The unlimited clip keeps culling out of tests that are about geometry.
ClippedShape everywhere(Shape s) { return {Rect::everything(), std::move(s)}; }

TEST(Tessellator, RoundedRectangleWithFourRadiiCoversItsArea) {
  struct Case {
    CornerRadius radius;
  };
  // The radii are in the order nw, ne, sw, se. The 255 exceeds half the shorter side and so
  // exercises the clamp to 50.
  const Case cases[] = {{{0, 0, 0, 0}}, {{20, 0, 10, 40}}, {{40, 40, 40, 40}}, {{255, 3, 0, 7}}};
  const Rect rect{{10, 20}, {210, 120}}; // 200 x 100
  for (const auto &c : cases) {
    const ClippedShape s[] = {everywhere(RectShape::filled(rect, c.radius, kWhite))};
    const Tessellated t(s, no_anti_alias());
    double expected = 200.0 * 100.0;
    for (const std::uint8_t r : {c.radius.nw, c.radius.ne, c.radius.sw, c.radius.se}) {
      const double clamped = std::min<double>(r, 50.0); // at most half the shorter side
      // A rounded corner loses its square minus a quarter circle: radius 40 removes about 0.2146 *
      // 1600 = 343, so four of them leave roughly 18627 of 20000.
      expected -= (1.0 - std::numbers::pi / 4.0) * clamped * clamped;
    }
    // Arcs are drawn as short straight pieces, which cut off slivers of area; the 0.4 percent
    // allows for that.
    EXPECT_NEAR(t.area_at_least(255), expected, expected * 0.004)
        << int(c.radius.nw) << "," << int(c.radius.ne) << "," << int(c.radius.sw) << ","
        << int(c.radius.se);
    // However round the corners are, the outline must still touch all four sides.
    EXPECT_EQ(t.bounds_of(0), rect);
  }
}

TEST(Tessellator, EachCornerKeepsItsOwnRadius) {
  const Rect rect{{0, 0}, {100, 100}};
  const ClippedShape s[] = {everywhere(RectShape::filled(rect, {0, 30, 10, 0}, kWhite))};
  const Tessellated t(s, no_anti_alias());
  // Sharp corners keep their corner point; round ones have no vertex near it.
  const auto nearest = [&](Vec2 p) {
    // Distance from p to the closest vertex of the whole list.
    float best = INFINITY;
    for (const ImDrawVert &v : t.list.VtxBuffer)
      best = std::min(best, std::hypot(v.pos.x - p.x, v.pos.y - p.y));
    return best;
  };
  EXPECT_LT(nearest({0, 0}), 1e-4f);     // nw 0
  EXPECT_LT(nearest({100, 100}), 1e-4f); // se 0
  // No vertex comes nearer a round corner than the arc's middle, r(√2 − 1) away.
  for (const auto &[corner, radius] :
       {std::pair{Vec2{100, 0}, 30.0f}, std::pair{Vec2{0, 100}, 10.0f}}) {
    // The arc's centre is r√2 from the corner and the arc is r closer: radius 30 gives a gap of
    // about 12.4, radius 10 about 4.1.
    const float gap = radius * (std::numbers::sqrt2_v<float> - 1.0f);
    // The lower bound fails if the corner is drawn with too small a radius, the upper one if the
    // radius is too large or no vertex lies near the middle of the arc.
    EXPECT_GE(nearest(corner), gap - 1e-3f);
    EXPECT_LT(nearest(corner), gap + 1.0f);
  }
}

TEST(Tessellator, StrokeKindsPlaceTheBandInsideOnOrOutsideTheEdge) {
  const Rect rect{{20, 20}, {120, 80}};
  struct Case {
    StrokeKind kind;
    float outer; // how far the opaque band reaches past the edge
    float inner; // how far inside it starts (negative: inside)
  };
  // In each case outer minus inner equals the stroke width of 4; only the position of the band
  // changes.
  const Case cases[] = {
      {StrokeKind::inside, 0, -4}, {StrokeKind::middle, 2, -2}, {StrokeKind::outside, 4, 0}};
  for (const auto &c : cases) {
    const ClippedShape s[] = {everywhere(
        RectShape::stroked(rect, CornerRadius::same(std::uint8_t{8}), {4, kWhite}, c.kind))};
    const Tessellated aa(s);
    // With anti-aliasing the opaque vertices sit half a pixel inside the band on either side.
    const Rect opaque = aa.bounds_of(255);
    // For the outside stroke this is 20 - 4 + 0.5 = 16.5, for the inside one 20.5.
    EXPECT_NEAR(opaque.min.x, rect.min.x - c.outer + 0.5f, 1e-3f);
    EXPECT_NEAR(opaque.max.y, rect.max.y + c.outer - 0.5f, 1e-3f);
    // Transparent vertices lie on both sides of the band, but the outer ones decide the bounds:
    // 15.5 for the outside stroke.
    const Rect faded = aa.bounds_of(0, 0);
    EXPECT_NEAR(faded.min.x, rect.min.x - c.outer - 0.5f, 1e-3f);
    const Tessellated plain(s, no_anti_alias());
    // The band's area: perimeter of the middle line times the width, less the corner savings.
    const float mid = (c.outer + c.inner) * 0.5f;
    const Rect middle = rect.expanded(mid);
    const float r = 8.0f + mid;
    // Each corner replaces two straight pieces of length r with a quarter circle. For the inside
    // stroke the middle line is 96 x 56 with radius 6, so the perimeter is 304 - 48 + 37.7 = 293.7
    // and the area about 1175.
    const double perimeter =
        2.0 * (middle.width() + middle.height()) - 8.0 * r + 2.0 * std::numbers::pi * r;
    EXPECT_NEAR(plain.area_at_least(255), perimeter * 4.0, perimeter * 4.0 * 0.01);
  }
}

TEST(Tessellator, InnerStrokeOverFillStaysInsideTheFill) {
  const Rect rect{{0, 0}, {50, 30}};
  RectShape shape = RectShape::filled(rect, {12, 0, 0, 12}, Color32::from_rgb(10, 20, 30));
  // The stroke kind stays as filled() leaves it; a band reaching past the edge would put vertices
  // outside the rectangle and fail the test.
  shape.stroke = {2, kWhite};
  const ClippedShape s[] = {everywhere(shape)};
  // Anti-aliasing is off because its fringe would lie half a pixel outside the rectangle.
  const Tessellated t(s, no_anti_alias());
  const Rect all = t.bounds_of(0);
  EXPECT_TRUE(rect.contains_rect(all));
}

TEST(Tessellator, BlurFadesOverItsWidthCentredOnTheEdge) {
  const Rect rect{{100, 100}, {200, 160}};
  RectShape shadow =
      RectShape::filled(rect, CornerRadius::same(std::uint8_t{10}), Color32::from_black_alpha(120));
  shadow.blur_width = 16;
  const ClippedShape s[] = {everywhere(shadow)};
  const Tessellated t(s);
  // With a blur of 16 the visible vertices span 108 to 192 in x and the transparent ones 92 to
  // 208. Asking for any alpha from 1 up also shows that no partly faded vertex lies beyond the
  // solid part.
  EXPECT_EQ(t.bounds_of(1), rect.shrunk(8));      // solid up to half the blur inside
  EXPECT_EQ(t.bounds_of(0, 0), rect.expanded(8)); // transparent half the blur outside
  // The visual bounds keep one more unit of margin beyond the transparent ring.
  EXPECT_EQ(RectShape(shadow).visual_bounds(), rect.expanded(9));
}

TEST(Tessellator, ShapesOutsideTheirClipAreCulledAndClipsBecomeCommands) {
  // The first rectangle lies wholly outside its clip and is the one culled; the segment has a clip
  // of its own and so needs a separate command.
  const ClippedShape s[] = {
      {Rect{{0, 0}, {50, 50}}, RectShape::filled({{60, 60}, {70, 70}}, {}, kWhite)},
      {Rect{{0, 0}, {50, 50}}, RectShape::filled({{10, 10}, {20, 20}}, {}, kWhite)},
      {Rect{{0, 0}, {50, 50}}, CircleShape{{30, 30}, 5, kWhite, {}}},
      {Rect{{50, 0}, {100, 50}}, SegmentShape{{55, 5}, {90, 40}, {1, kWhite}}},
  };
  const Tessellated t(s);
  EXPECT_EQ(t.culled, 1u);
  // Commands without elements are ignored, since a draw list may hold empty ones.
  int drawn = 0;
  for (const ImDrawCmd &cmd : t.list.CmdBuffer)
    if (cmd.ElemCount > 0) ++drawn;
  EXPECT_EQ(drawn, 2); // the two shapes of the first clip share one command
  // ClipRect stores min x, min y, max x, max y, so z is the right edge of the clip.
  EXPECT_EQ(t.list.CmdBuffer[0].ClipRect.z, 50.0f);
}

// Each mesh has 30000 * 3 = 90000 vertices, more than the 65536 a 16-bit index can reach, so even
// one of them has to be split across vertex offsets.
TEST(Tessellator, MeshesLargerThanSixteenBitIndicesStartNewVertexOffsets) {
  MeshShape mesh;
  for (int i = 0; i < 30000; ++i) {
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    // Triangles fill a grid 300 cells wide and 100 high, half a cell each and without overlap, so
    // their areas simply add up.
    const float x = static_cast<float>(i % 300);
    const float y = static_cast<float>(i / 300);
    mesh.vertices.push_back({{x, y}, {}, kWhite});
    mesh.vertices.push_back({{x + 1, y}, {}, kWhite});
    mesh.vertices.push_back({{x, y + 1}, {}, kWhite});
    mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
  }
  mesh.indices.push_back(999999); // out of range: that triangle draws nothing
  mesh.indices.push_back(0);
  mesh.indices.push_back(1);
  const ClippedShape s[] = {everywhere(mesh), everywhere(mesh)};
  const Tessellated t(s, no_anti_alias());
  EXPECT_GE(t.list.CmdBuffer.Size, 2);
  // Two copies of 30000 halves make 30000. Wrong offsets would join vertices of different
  // triangles and change the sum, and the stray triangle must add nothing.
  EXPECT_NEAR(t.area_at_least(255), 2 * 30000 * 0.5, 1e-3);
  // Checks the index after its command's offset is applied, which is the vertex the renderer would
  // fetch.
  for (const ImDrawCmd &cmd : t.list.CmdBuffer)
    for (unsigned i = 0; i < cmd.ElemCount; ++i)
      ASSERT_LT(cmd.VtxOffset + t.list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)],
                static_cast<unsigned>(t.list.VtxBuffer.Size));
}

// A small mesh is copied straight through; a stray index or a half triangle at the end must still
// leave every written index on one of the mesh's own vertices.
TEST(Tessellator, SmallMeshesWithAStrayIndexDrawOnlyTheirTriangles) {
  MeshShape mesh;
  mesh.texture = 7;
  mesh.vertices = {{{0, 0}, {0, 0}, kWhite}, {{10, 0}, {1, 0}, kWhite}, {{0, 10}, {0, 1}, kWhite},
                   {{10, 10}, {1, 1}, kWhite}};
  for (const bool stray : {false, true}) {
    // Two whole triangles and two left-over indices. With four vertices, the 4 put in below is the
    // first index out of range.
    mesh.indices = {0, 1, 2, 1, 3, 2, 0, 1};
    if (stray) mesh.indices[4] = 4;
    const ClippedShape s[] = {everywhere(mesh)};
    const Tessellated t(s, no_anti_alias());
    // Six indices either way: the half triangle is dropped, while the stray one keeps its three
    // slots but adds no opaque area, leaving 50 of the 100.
    ASSERT_EQ(t.list.IdxBuffer.Size, 6) << stray;
    for (const ImDrawIdx i : t.list.IdxBuffer)
      EXPECT_LT(i, t.list.VtxBuffer.Size);
    EXPECT_NEAR(t.area_at_least(255), stray ? 50.0 : 100.0, 1e-3);
    // Mesh texture coordinates arrive unscaled.
    EXPECT_EQ(t.list.VtxBuffer[3].uv.x, 1.0f);
  }
}

TEST(Tessellator, AMeshWithKnownBoundsIsCulledByThem) {
  MeshShape mesh;
  mesh.vertices = {{{0, 0}, {}, kWhite}, {{10, 0}, {}, kWhite}, {{0, 10}, {}, kWhite}};
  mesh.indices = {0, 1, 2};
  EXPECT_EQ(mesh.visual_bounds(), (Rect{{0, 0}, {10, 10}}));
  // Known bounds replace the ones computed from the vertices. Here they contradict them on
  // purpose: the triangle lies inside the clip but is culled, so bounds set by a caller have to
  // match the mesh.
  mesh.known_bounds = Rect{{500, 500}, {510, 510}};
  EXPECT_EQ(mesh.visual_bounds(), mesh.known_bounds);
  const ClippedShape s[] = {{Rect{{0, 0}, {100, 100}}, mesh}};
  EXPECT_EQ(Tessellated(s).culled, 1u);
}

TEST(Tessellator, PathsFillConvexOutlinesEitherWayRound) {
  // The same square in both directions. Which side of an edge is outside depends on the winding,
  // so a tessellator that ignored it would put the transparent ring inside for one of them.
  const std::vector<Vec2> clockwise{{0, 0}, {40, 0}, {40, 40}, {0, 40}};
  const std::vector<Vec2> counter{{0, 0}, {0, 40}, {40, 40}, {40, 0}};
  for (const auto &points : {clockwise, counter}) {
    const ClippedShape s[] = {everywhere(PathShape{points, true, kWhite, {}})};
    const Tessellated t(s);
    // Opaque inside by half a pixel, transparent outside by half a pixel.
    EXPECT_EQ(t.bounds_of(255), (Rect{{0.5f, 0.5f}, {39.5f, 39.5f}}));
    EXPECT_EQ(t.bounds_of(0, 0), (Rect{{-0.5f, -0.5f}, {40.5f, 40.5f}}));
  }
}

TEST(Tessellator, ThinLinesFadeInsteadOfThinning) {
  // Half of 255 is 127.5, which rounds up to the 128 expected below.
  const ClippedShape s[] = {everywhere(SegmentShape{{0, 10}, {100, 10}, {0.5f, kWhite}})};
  const Tessellated t(s);
  unsigned top = 0;
  for (const ImDrawVert &v : t.list.VtxBuffer)
    top = std::max(top, v.col >> 24);
  EXPECT_EQ(top, 128u); // half the width of one pixel: half the alpha
}

// An open line has one quad fewer between its rings than a closed one: every index written
// points at one of the line's own vertices, whatever its width and anti-aliasing.
TEST(Tessellator, OpenLinesIndexOnlyTheirOwnVertices) {
  const std::vector<Vec2> open{{0, 0}, {30, 10}, {60, 0}};
  for (const bool aa : {true, false})
    for (const float width : {0.5f, 1.7f}) {
      // The path's fill is transparent, so its stroke alone contributes indices.
      const ClippedShape s[] = {everywhere(SegmentShape{{10, 10}, {50, 30}, {width, kWhite}}),
                                everywhere(PathShape{open, false, kTransparent, {width, kWhite}})};
      TessellationOptions options;
      options.anti_alias = aa;
      const Tessellated t(s, options);
      for (const ImDrawCmd &cmd : t.list.CmdBuffer)
        for (unsigned i = 0; i < cmd.ElemCount; ++i)
          EXPECT_LT(cmd.VtxOffset + t.list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)],
                    static_cast<unsigned>(t.list.VtxBuffer.Size))
              << aa << " " << width;
      // Two points make one quad along the line and three open points make two; closing the path
      // would add a third.
      const int quads = 1 + 2; // the segment's and the path's
      // Strips across the line: a single band without anti-aliasing, a solid core with a fringe on
      // each side when wide, and two fringes meeting in the centre when thin. The wide case gives
      // 6 * 3 * 3 = 54 indices.
      const int strips = !aa ? 1 : width > 1.0f ? 3 : 2;
      EXPECT_EQ(t.list.IdxBuffer.Size, 6 * quads * strips) << aa << " " << width;
    }
}

TEST(Tessellator, TextUsesTheGalleyMeshAndFallbackColour) {
  Headless h;
  // Laid out in the placeholder colour, which the text shape's fallback colour replaces during
  // tessellation.
  auto galley = h.ctx().fonts().layout("Hi", FontId{}, kPlaceholder);
  ASSERT_FALSE(galley->rows.empty());
  TessellationOptions o;
  // Glyph coordinates in a galley are in texels; dividing by this size turns them into the 0 to 1
  // range checked below.
  o.atlas_size = {static_cast<float>(h.ctx().fonts().atlas().width()),
                  static_cast<float>(h.ctx().fonts().atlas().height())};
  const Color32 red = Color32::from_rgb(200, 0, 0);
  const ClippedShape s[] = {everywhere(TextShape{{100, 50}, galley, red, 0.5f})};
  const Tessellated t(s, o);
  ASSERT_EQ(static_cast<std::size_t>(t.list.VtxBuffer.Size), galley->rows[0].mesh.vertices.size());
  const auto &first = galley->rows[0].mesh.vertices[0];
  EXPECT_FLOAT_EQ(t.list.VtxBuffer[0].pos.x, first.pos.x + 100);
  EXPECT_FLOAT_EQ(t.list.VtxBuffer[0].uv.x, first.uv.x / o.atlas_size.x);
  // The last argument of the text shape is an opacity, applied to the fallback colour as well.
  EXPECT_EQ(t.list.VtxBuffer[0].col, red.gamma_multiply(0.5f).packed());
}

TEST(Tessellator, TextRowsOutsideTheClipAreLeftOut) {
  Headless h;
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "row " + std::to_string(i) + "\n";
  auto galley = h.ctx().fonts().layout(text, FontId{}, kBlack);
  ASSERT_GT(galley->rows.size(), 100u);
  TessellationOptions o;
  // A view of the first rows only: the clip ends inside the third row.
  const float bottom = galley->rows[2].rect.center().y;
  // The third row is only half visible but must be emitted whole: rows are left out entirely or
  // kept entirely, and the clip rectangle does the cutting.
  const ClippedShape s[] = {{Rect{{0, 0}, {400, bottom}}, TextShape{{0, 0}, galley, kBlack, 1.0f}}};
  const Tessellated t(s, o);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < 3; ++i)
    shown += galley->rows[i].mesh.vertices.size();
  EXPECT_EQ(static_cast<std::size_t>(t.list.VtxBuffer.Size), shown);
  // Moved up by the text's position, the view holds later rows instead.
  const float y = galley->rows[100].rect.min.y;
  const float row_h = galley->rows[100].rect.height();
  // Moving the text up by y puts the top of row 100 at zero. The clip covers only the middle fifth
  // of that row's height, so neighbouring rows cannot touch it and exactly one row is expected.
  const ClippedShape moved[] = {
      {Rect{{0, row_h * 0.4f}, {400, row_h * 0.6f}}, TextShape{{0, -y}, galley, kBlack, 1.0f}}};
  const Tessellated later(moved, o);
  EXPECT_EQ(static_cast<std::size_t>(later.list.VtxBuffer.Size),
            galley->rows[100].mesh.vertices.size());
}

// Painting does nothing here; the object serves to check that the sink receives the same instance
// that was put in the shape.
struct RecordingCallback final : PaintCallback {
  void paint(const PaintCallbackInfo &, const CallbackResources &) override {}
};

TEST(Tessellator, PaintCallbacksReachTheSinkInOrder) {
  auto callback = std::make_shared<RecordingCallback>();
  const ClippedShape s[] = {
      everywhere(RectShape::filled({{0, 0}, {10, 10}}, {}, kWhite)),
      everywhere(CallbackShape{{{5, 5}, {50, 50}}, callback}),
      everywhere(RectShape::filled({{0, 0}, {10, 10}}, {}, kWhite)),
  };
  std::vector<Rect> seen;
  int commands_before = -1;
  // Stands in for a renderer's sink: it records the rectangle and adds a callback command at the
  // current place in the list.
  const CallbackSink sink = [&](ImDrawList &list, const Rect &rect,
                                const std::shared_ptr<PaintCallback> &cb) {
    EXPECT_EQ(cb, callback);
    seen.push_back(rect);
    commands_before = list.CmdBuffer.Size;
    list.AddCallback([](const ImDrawList *, const ImDrawCmd *) {}, nullptr);
  };
  const Tessellated t(s, {}, &sink);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Rect{{5, 5}, {50, 50}}));
  // Mesh, callback, mesh.
  ASSERT_EQ(t.list.CmdBuffer.Size, 3);
  EXPECT_GT(t.list.CmdBuffer[0].ElemCount, 0u);
  EXPECT_NE(t.list.CmdBuffer[1].UserCallback, nullptr);
  EXPECT_GT(t.list.CmdBuffer[2].ElemCount, 0u);
}

TEST(Tessellator, DegenerateInputDrawsNothingHarmful) {
  // An inverted rectangle, a NaN edge, a negative radius, a one-point path, an empty mesh and a
  // default text shape, followed by one ordinary rectangle to show that drawing carries on after
  // them.
  const ClippedShape s[] = {
      everywhere(
          RectShape::filled({{10, 10}, {5, 5}}, CornerRadius::same(std::uint8_t{4}), kWhite)),
      everywhere(RectShape::filled({{0, 0}, {NAN, 10}}, {}, kWhite)),
      everywhere(CircleShape{{0, 0}, -3, kWhite, {}}),
      everywhere(PathShape{{{1, 1}}, true, kWhite, {1, kWhite}}),
      everywhere(MeshShape{}),
      everywhere(TextShape{}),
      everywhere(RectShape::filled({{0, 0}, {10, 10}}, {}, kWhite)),
  };
  const Tessellated t(s);
  for (const ImDrawVert &v : t.list.VtxBuffer) {
    ASSERT_TRUE(std::isfinite(v.pos.x));
    ASSERT_TRUE(std::isfinite(v.pos.y));
  }
  // The last rectangle's opaque core is 9 x 9 = 81, as anti-aliasing takes half a pixel off each
  // side of its 10 x 10.
  EXPECT_GT(t.area_at_least(255), 80.0);
}

} // namespace
} // namespace tessellator_test
