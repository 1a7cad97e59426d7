/*
 * Converts shapes into vertices and indices written straight into an ImDrawList. A shape passes
 * from add() to Impl::shape, which culls it against its clip, sets the clip rectangle and hands it
 * to the routine for its type; circles go through the rounded rectangle code, and segments through
 * the polyline code. Those routines choose a texture, call reserve() and then fill exactly what
 * they reserved through vertex(), triangle() and strip(). Soft edges are rings of points at
 * different offsets, with colour fading to zero across the outermost band. begin() must come
 * before add(), and end() restores the list's texture and clip stacks.
 */
#include "ui/toolkit/tessellator.hpp"

#include "ui/toolkit/galley.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

namespace ui::toolkit {
namespace {

constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;
// Also the row width of the quarter_arc table and small enough for the 8-bit counts below. The cap
// takes over at a radius of roughly 4000 px, beyond which chords stray further than the tolerance.
constexpr int kMaxArcSegments = 64;
// Chords of an arc stay within this many pixels of the true curve.
constexpr float kArcTolerancePx = 0.3f;

// A chord spanning angle s lies at most r * (1 - cos(s / 2)) from its arc. Setting that equal to
// the tolerance and solving for s gives the step. For r = 10, acos(0.97) is about 0.245, the step
// 0.491, and a quarter turn needs 3.2 steps, so 4 segments.
int arc_segments_exact(float radius_px) {
  // The negated comparison also catches NaN, which yields 0. Radii this small must leave here,
  // since acos would be undefined once 1 - tolerance / radius fell below -1.
  if (!(radius_px > kArcTolerancePx)) return radius_px > 0.0f ? 1 : 0;
  const float step = 2.0f * std::acos(1.0f - kArcTolerancePx / radius_px);
  return std::clamp(static_cast<int>(std::ceil(kHalfPi / step)), 1, kMaxArcSegments);
}

// Segment counts per whole pixel of radius, rounded up, so common radii cost a table lookup.
int arc_segments(float radius_px) {
  constexpr int kTable = 256;
  // Built on first use; the language makes initialisation of a local static safe across threads.
  static const auto table = [] {
    std::array<std::uint8_t, kTable> t{};
    for (int r = 0; r < kTable; ++r)
      t[static_cast<std::size_t>(r)] =
          static_cast<std::uint8_t>(arc_segments_exact(static_cast<float>(r)));
    return t;
  }();
  if (!(radius_px > 0.0f)) return 0;
  // Past this point the rounded-up radius would index beyond the table. Just below it, 254.5
  // rounds up to 255, the last entry.
  if (radius_px >= kTable - 1) return arc_segments_exact(radius_px);
  return std::max<int>(table[static_cast<std::size_t>(std::ceil(radius_px))], 1);
}

ImU32 packed(Color32 c) { return c.packed(); }

// Textured meshes are copied into the draw list with memcpy, so both vertex types must agree in
// size and field offsets. The byte order check covers the colour, which ImGui reads as one 32-bit
// integer.
static_assert(sizeof(Vertex) == sizeof(ImDrawVert) &&
              offsetof(Vertex, pos) == offsetof(ImDrawVert, pos) &&
              offsetof(Vertex, uv) == offsetof(ImDrawVert, uv) &&
              offsetof(Vertex, color) == offsetof(ImDrawVert, col) &&
              std::endian::native == std::endian::little);

} // namespace

// ---------------------------------------------------------------------------------------------
// Outlines

namespace {

// Unit directions of a quarter arc cut into n segments, n + 1 of them, for every n in use.
const Vec2 *quarter_arc(int n) {
  static const auto table = [] {
    // A square table with a fixed stride: row m holds m + 1 directions and leaves the rest of its
    // 65 slots unused. Row 0 stays zero, and callers treat a count of 0 separately.
    std::vector<Vec2> t(static_cast<std::size_t>(kMaxArcSegments + 1) * (kMaxArcSegments + 1));
    for (int m = 1; m <= kMaxArcSegments; ++m)
      for (int k = 0; k <= m; ++k) {
        const float a = kHalfPi * static_cast<float>(k) / static_cast<float>(m);
        t[static_cast<std::size_t>(m) * (kMaxArcSegments + 1) + k] = {std::cos(a), std::sin(a)};
      }
    return t;
  }();
  // There is no range check here, so n must already be clamped to 0..kMaxArcSegments.
  return table.data() + static_cast<std::size_t>(n) * (kMaxArcSegments + 1);
}

// The arc of corner i starts at 180°, 270°, 0° and 90° (y down): rotations of the quarter arc.
Vec2 rotate_to_corner(int corner, Vec2 d) {
  // The quarter arc runs from (1, 0) to (0, 1). Corner 0 therefore turns from west to north,
  // corner 1 from north to east, corner 2 from east to south and corner 3 from south to west.
  // Neighbouring corners meet in the same direction, which keeps the outline clockwise.
  switch (corner) {
  case 0:
    return {-d.x, -d.y};
  case 1:
    return {d.y, -d.x};
  case 2:
    return d;
  default:
    return {-d.y, d.x};
  }
}

// Signs that lead from a corner towards the middle of the rectangle, in the order nw, ne, se, sw.
constexpr Vec2 kInward[4] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};

} // namespace

// Appends one entry for a corner with 0 segments and n + 1 entries for one with n. Counts {0, 4,
// 4, 0} give 1 + 5 + 5 + 1 = 12. walk_outline reads the entries back in the same order with the
// same clamp, so the two must change together.
void outline_directions(const int segments[4], std::vector<Vec2> &normals) {
  normals.clear();
  for (int i = 0; i < 4; ++i) {
    const int n = std::clamp(segments[i], 0, kMaxArcSegments);
    if (n == 0) {
      normals.push_back(Vec2{-kInward[i].x, -kInward[i].y} * std::numbers::sqrt2_v<float>);
      continue;
    }
    const Vec2 *arc = quarter_arc(n);
    for (int k = 0; k <= n; ++k)
      normals.push_back(rotate_to_corner(i, arc[k]));
  }
}

// Calls f once per outline point, as many times as normals has entries, whatever the offset. Rings
// made from the same segments therefore match point for point, which strip() depends on. The
// normals must come from outline_directions with the same counts.
template <class F>
void walk_outline(const Rect &rect, const float radii[4], float offset, const int segments[4],
                  const std::vector<Vec2> &normals, F &&f) {
  // The rectangle grown by offset; one that shrinks past nothing stays a point or a line.
  const Vec2 c = rect.center();
  const float hw = std::max(rect.width() * 0.5f + offset, 0.0f);
  const float hh = std::max(rect.height() * 0.5f + offset, 0.0f);
  const Vec2 corners[4] = {
      {c.x - hw, c.y - hh}, {c.x + hw, c.y - hh}, {c.x + hw, c.y + hh}, {c.x - hw, c.y + hh}};
  const float limit = std::min(hw, hh);
  std::size_t j = 0;
  for (int i = 0; i < 4; ++i) {
    const int n = std::clamp(segments[i], 0, kMaxArcSegments);
    if (n == 0) {
      f(corners[i]);
      // The square corner has an entry in normals too; skipping it keeps j aligned for the corners
      // after it.
      ++j;
      continue;
    }
    // The radius changes together with the edges, so rings share their arc centre. With radius 4
    // and offset -0.5, the corner moves in by 0.5 and the radius becomes 3.5, leaving the centre 4
    // from the original edge. At radius 0 the arc's points coincide, but their number stays the
    // same.
    const float radius = std::min(std::max(radii[i] + offset, 0.0f), limit);
    const Vec2 centre{corners[i].x + kInward[i].x * radius, corners[i].y + kInward[i].y * radius};
    for (int k = 0; k <= n; ++k, ++j)
      f(Vec2{centre.x + normals[j].x * radius, centre.y + normals[j].y * radius});
  }
}

// The size of normals fixes how many points are written through the raw pointer, so normals and
// segments must belong together.
void outline_points(const Rect &rect, const float radii[4], float offset, const int segments[4],
                    const std::vector<Vec2> &normals, std::vector<Vec2> &points) {
  points.resize(normals.size());
  Vec2 *out = points.data();
  walk_outline(rect, radii, offset, segments, normals, [&out](Vec2 p) { *out++ = p; });
}

// ---------------------------------------------------------------------------------------------
// Writing vertices

struct Tessellator::Impl {
  // Borrowed from the caller between begin() and end(), and null outside that span, which turns
  // add() and end() into no-ops.
  ImDrawList *list = nullptr;
  TessellationOptions options;
  // Borrowed as well; it has to outlive the calls to add().
  const CallbackSink *sink = nullptr;
  float feather = 1.0f; // points
  Vec2 white{0, 0};     // normalised uv of the white texel
  TextureId texture = 0;
  // At most one texture and one clip rectangle of ours sit on the list's stacks at a time. These
  // flags tell end() what to pop.
  bool texture_pushed = false;
  Rect clip = Rect::nothing();
  bool clip_pushed = false;
  // Scratch, kept between frames.
  std::vector<Vec2> normals;
  // Segment counts are not negative, so -1 forces the first call of directions() to compute.
  int cached_segments[4] = {-1, -1, -1, -1};
  std::vector<Vec2> path_normals;

  // Write positions inside the latest reservation. Another reserve() may move the list's buffers,
  // so they must not be kept across it.
  ImDrawVert *vtx = nullptr;
  ImDrawIdx *idx = nullptr;
  unsigned base = 0;

  // Repeating the current texture leaves the stack alone, which lets consecutive shapes share a
  // draw command. A change pops the old entry before pushing, so the stack does not grow with the
  // number of shapes.
  void use_texture(TextureId t) {
    if (texture_pushed && t == texture) return;
    if (texture_pushed) list->PopTextureID();
    // The renderer's texture ids travel as the toolkit's pointer-sized texture ids.
    list->PushTextureID(reinterpret_cast<void *>(static_cast<std::uintptr_t>(t)));
    texture = t;
    texture_pushed = true;
  }

  void use_clip(const Rect &r) {
    if (clip_pushed && r == clip) return;
    if (clip_pushed) list->PopClipRect();
    // The draw list's clip rectangles must be finite for the renderer's scissor.
    const Rect finite{{std::max(r.min.x, -1e7f), std::max(r.min.y, -1e7f)},
                      {std::min(r.max.x, 1e7f), std::min(r.max.y, 1e7f)}};
    // The final false tells ImGui not to intersect with the clip rectangle already on its stack;
    // the given rectangle stands on its own.
    list->PushClipRect(ImVec2(finite.min.x, finite.min.y), ImVec2(finite.max.x, finite.max.y),
                       false);
    // The rectangle is remembered before clamping, so an infinite clip compares equal the next
    // time and is not pushed again.
    clip = r;
    clip_pushed = true;
  }

  // Claims room for one batch and moves the list's own write state past it at once. Callers must
  // then write exactly these counts, or the draw list would hold stale vertices or indices.
  void reserve(int vertex_count, int index_count) {
    list->PrimReserve(index_count, vertex_count);
    // Read after PrimReserve, which can reallocate the buffers and, when 16-bit indices run out,
    // start a new vertex range with the current index back at 0.
    vtx = list->_VtxWritePtr;
    idx = list->_IdxWritePtr;
    base = list->_VtxCurrentIdx;
    list->_VtxWritePtr += vertex_count;
    list->_IdxWritePtr += index_count;
    list->_VtxCurrentIdx += static_cast<unsigned>(vertex_count);
  }
  void vertex(Vec2 pos, Vec2 uv, ImU32 col) {
    vtx->pos = ImVec2(pos.x, pos.y);
    vtx->uv = ImVec2(uv.x, uv.y);
    vtx->col = col;
    ++vtx;
  }
  // Indices are relative to the current reservation; base turns them into indices of the draw
  // list's current vertex range.
  void triangle(unsigned a, unsigned b, unsigned c) {
    idx[0] = static_cast<ImDrawIdx>(base + a);
    idx[1] = static_cast<ImDrawIdx>(base + b);
    idx[2] = static_cast<ImDrawIdx>(base + c);
    idx += 3;
  }
  // Quads between ring j and ring j + 1 of a closed outline of n points per ring.
  void strip(unsigned ring_a, unsigned ring_b, unsigned n, bool closed) {
    // Writes 6 indices per quad. Four points give 24 indices when closed and 18 when open, and the
    // reservations in the callers follow this count.
    const unsigned last = closed ? n : n - 1;
    for (unsigned i = 0; i < last; ++i) {
      // The last quad of a closed outline joins back to point 0.
      const unsigned k = i + 1 == n ? 0 : i + 1;
      triangle(ring_a + i, ring_b + i, ring_b + k);
      triangle(ring_a + i, ring_b + k, ring_a + k);
    }
  }

  // -------------------------------------------------------------------------------------------
  // Rectangles and circles

  void rounded(const Rect &rect, const float in_radii[4], Color32 fill, Stroke stroke,
               StrokeKind kind, float blur, TextureId fill_texture, const Rect &uv) {
    // Written as negations so that NaN sizes are rejected along with negative ones. Zero width or
    // height passes and can still show its feather or stroke.
    if (!(rect.width() >= 0.0f) || !(rect.height() >= 0.0f)) return;
    float radii[4];
    const float max_radius = std::min(rect.width(), rect.height()) * 0.5f;
    for (int i = 0; i < 4; ++i)
      radii[i] = std::clamp(in_radii[i], 0.0f, max_radius);
    const float aa = options.anti_alias ? feather : 0.0f;
    // Full width of the fade across the edge: at least the feather, at most the shorter side. A
    // 100 x 20 rectangle with blur 30 gets 20, so its inner ring shrinks by 10 on each side and
    // collapses to a line. With anti-aliasing off and no blur it is 0, which selects the
    // hard-edged paths.
    const float soft = std::max(aa, std::min(std::max(blur, 0.0f), max_radius * 2.0f));
    const float ppp = options.pixels_per_point;

    // Offsets of the stroke's two borders from the rectangle's edge, negative towards the inside.
    // A middle stroke of width 2 runs from -1 to 1.
    float stroke_in = 0.0f;
    float stroke_out = 0.0f;
    if (!stroke.is_empty()) {
      switch (kind) {
      case StrokeKind::inside:
        stroke_in = -stroke.width;
        break;
      case StrokeKind::middle:
        stroke_in = -stroke.width * 0.5f;
        stroke_out = stroke.width * 0.5f;
        break;
      case StrokeKind::outside:
        stroke_out = stroke.width;
        break;
      }
    }
    // One segment count per corner for every outline, from the widest one.
    const float widest = std::max(stroke_out, 0.0f) + soft * 0.5f;
    // Counts are chosen in pixels, hence the factor ppp. Even a corner of radius 0 gets a segment
    // when something reaches outside the edge, because the outline rounds as it grows; with
    // nothing outside, a single point is enough.
    int segments[4];
    for (int i = 0; i < 4; ++i)
      segments[i] = radii[i] > 0.0f || widest > 0.0f
                        ? std::max(arc_segments((radii[i] + widest) * ppp), 1)
                        : 0;

    if (fill != kTransparent) {
      const bool textured = fill_texture != 0;
      use_texture(textured ? fill_texture : options.atlas_texture);
      directions(segments);
      const auto n = static_cast<unsigned>(normals.size());
      const ImU32 c = packed(fill);
      // Maps a position linearly onto the uv rectangle. The outer feather ring lies outside the
      // rectangle, so its coordinates run slightly past the uv edges. Zero width or height would
      // divide by zero and uses the minimum edge instead.
      const auto uv_of = [&](Vec2 p) -> Vec2 {
        const float u = rect.width() > 0 ? (p.x - rect.min.x) / rect.width() : 0.0f;
        const float v = rect.height() > 0 ? (p.y - rect.min.y) / rect.height() : 0.0f;
        return {uv.min.x + u * uv.width(), uv.min.y + v * uv.height()};
      };
      const auto emit = [&](float offset, ImU32 col) {
        if (textured)
          walk_outline(rect, radii, offset, segments, normals,
                       [&](Vec2 p) { vertex(p, uv_of(p), col); });
        else
          walk_outline(rect, radii, offset, segments, normals,
                       [&](Vec2 p) { vertex(p, white, col); });
      };
      if (soft > 0.0f) {
        // A fan of n - 2 triangles fills the inner ring and n quads form the fade. For n = 8 that
        // is 18 + 48 = 66 indices. Every corner supplies at least one point, so n is at least 4
        // and n - 2 cannot wrap.
        reserve(static_cast<int>(2 * n), static_cast<int>(3 * (n - 2) + 6 * n));
        // The inner ring goes first so that the fan's indices 0 to n - 1 address the fully
        // coloured points.
        emit(-soft * 0.5f, c);
        emit(soft * 0.5f, 0);
        for (unsigned i = 1; i + 1 < n; ++i)
          triangle(0, i, i + 1);
        strip(0, n, n, true);
      } else {
        reserve(static_cast<int>(n), static_cast<int>(3 * (n - 2)));
        emit(0.0f, c);
        for (unsigned i = 1; i + 1 < n; ++i)
          triangle(0, i, i + 1);
      }
    }
    if (!stroke.is_empty()) {
      // The stroke is written after the fill to lie on top of it. The fill may have switched to
      // its own texture, so the atlas is selected again for the white texel.
      use_texture(options.atlas_texture);
      ring(rect, radii, segments, stroke_in, stroke_out, stroke.color, soft);
    }
  }

  // Outline directions for these segment counts, kept while the counts repeat.
  void directions(const int segments[4]) {
    // normals is rewritten nowhere else in Impl, so equal counts mean it still holds the right
    // directions. That also spares the stroke from recomputing them after the fill.
    if (std::equal(segments, segments + 4, cached_segments)) return;
    outline_directions(segments, normals);
    std::copy(segments, segments + 4, cached_segments);
  }

  // The band between two offsets of a rounded outline, feathered on both sides.
  void ring(const Rect &rect, const float radii[4], const int segments[4], float from, float to,
            Color32 color, float soft) {
    // Picks one of three layouts by comparing the band's width with the fade: two hard rings, four
    // rings with a solid middle, or three rings for a thin line. All of them use rings of n
    // points.
    const float width = to - from;
    directions(segments);
    const auto n = static_cast<unsigned>(normals.size());
    const auto emit = [&](float offset, ImU32 col) {
      walk_outline(rect, radii, offset, segments, normals, [&](Vec2 p) { vertex(p, white, col); });
    };
    if (soft <= 0.0f) {
      reserve(static_cast<int>(2 * n), static_cast<int>(6 * n));
      emit(from, packed(color));
      emit(to, packed(color));
      strip(0, n, n, true);
      return;
    }
    // A band from -1 to 1 with a fade of 1 has rings at -1.5, -0.5, 0.5 and 1.5: clear, solid,
    // solid, clear. The width must exceed the fade, or the two solid rings would meet or cross.
    if (width > soft) {
      reserve(static_cast<int>(4 * n), static_cast<int>(18 * n));
      emit(from - soft * 0.5f, 0);
      emit(from + soft * 0.5f, packed(color));
      emit(to - soft * 0.5f, packed(color));
      emit(to + soft * 0.5f, 0);
      strip(0, n, n, true);
      strip(n, 2 * n, n, true);
      strip(2 * n, 3 * n, n, true);
      return;
    }
    // Thinner than the feather: one faded line through the middle of the band.
    const float middle = (from + to) * 0.5f;
    reserve(static_cast<int>(3 * n), static_cast<int>(12 * n));
    emit(middle - soft, 0);
    // A band 0.5 wide under a fade of 1 gets its colour scaled by 0.5 and reaches zero 1 unit to
    // either side, so thin strokes grow fainter instead of vanishing between pixels.
    emit(middle, packed(color.gamma_multiply(width / soft)));
    emit(middle + soft, 0);
    strip(0, n, n, true);
    strip(n, 2 * n, n, true);
  }

  // -------------------------------------------------------------------------------------------
  // Paths

  // Per-point normals of a polyline, mitred at joins (clamped like the toolkit's own lines).
  void compute_normals(std::span<const Vec2> pts, bool closed) {
    const std::size_t n = pts.size();
    path_normals.resize(n);
    const auto edge_normal = [&](std::size_t a, std::size_t b) {
      Vec2 d = pts[b] - pts[a];
      const float len2 = d.x * d.x + d.y * d.y;
      // Coinciding points leave a zero vector here, avoiding a division by zero; the neighbouring
      // edge then decides the direction alone.
      if (len2 > 0.0f) d = d * (1.0f / std::sqrt(len2));
      return Vec2{d.y, -d.x}; // outward for clockwise outlines on screen
    };
    for (std::size_t i = 0; i < n; ++i) {
      const bool has_prev = closed || i > 0;
      const bool has_next = closed || i + 1 < n;
      const Vec2 prev = has_prev ? edge_normal((i + n - 1) % n, i) : Vec2{};
      const Vec2 next = has_next ? edge_normal(i, (i + 1) % n) : Vec2{};
      // The ends of an open line have a single edge and take its normal unchanged; joins start
      // from the average of both.
      Vec2 m = !has_prev ? next : !has_next ? prev : (prev + next) * 0.5f;
      const float d2 = m.x * m.x + m.y * m.y;
      // The average of two unit normals shortens as the turn sharpens, and dividing by its squared
      // length stretches it to the mitre. At a right angle (0.5, -0.5) has squared length 0.5 and
      // becomes (1, -1), which keeps the line's width through the corner. The floor of 0.125
      // limits the length to about 2.83, so sharp turns do not grow spikes.
      if (has_prev && has_next && d2 > 1e-6f) m = m / std::max(d2, 0.5f * 0.5f * 0.5f);
      path_normals[i] = m;
    }
  }

  // Places two, three or four copies of the line side by side along the point normals and joins
  // neighbours with strips, following the same three cases as ring(). Fewer than two points or an
  // empty stroke draws nothing.
  void polyline(std::span<const Vec2> pts, bool closed, Stroke stroke) {
    if (pts.size() < 2 || stroke.is_empty()) return;
    use_texture(options.atlas_texture);
    compute_normals(pts, closed);
    const auto n = static_cast<unsigned>(pts.size());
    // Quads between neighbouring rings: an open line has one fewer than a closed one, and every
    // index reserved must be written.
    const int quads = static_cast<int>(closed ? n : n - 1);
    const float aa = options.anti_alias ? feather : 0.0f;
    const float half = stroke.width * 0.5f;
    if (aa <= 0.0f) {
      // Three points of an open line make 2 quads: 6 vertices and 12 indices.
      reserve(static_cast<int>(2 * n), 6 * quads);
      for (int side = 0; side < 2; ++side)
        for (unsigned i = 0; i < n; ++i)
          vertex(pts[i] + path_normals[i] * (side == 0 ? -half : half), white,
                 packed(stroke.color));
      strip(0, n, n, closed);
      return;
    }
    if (stroke.width > aa) {
      const float offsets[4] = {-half - aa * 0.5f, -half + aa * 0.5f, half - aa * 0.5f,
                                half + aa * 0.5f};
      const ImU32 colors[4] = {0, packed(stroke.color), packed(stroke.color), 0};
      reserve(static_cast<int>(4 * n), 18 * quads);
      // Vertices go in ring by ring, so point i of ring r has index r * n + i, as the strip calls
      // below expect.
      for (int r = 0; r < 4; ++r)
        for (unsigned i = 0; i < n; ++i)
          vertex(pts[i] + path_normals[i] * offsets[r], white, colors[r]);
      strip(0, n, n, closed);
      strip(n, 2 * n, n, closed);
      strip(2 * n, 3 * n, n, closed);
      return;
    }
    const ImU32 colors[3] = {0, packed(stroke.color.gamma_multiply(stroke.width / aa)), 0};
    const float offsets[3] = {-aa, 0.0f, aa};
    reserve(static_cast<int>(3 * n), 12 * quads);
    for (int r = 0; r < 3; ++r)
      for (unsigned i = 0; i < n; ++i)
        vertex(pts[i] + path_normals[i] * offsets[r], white, colors[r]);
    strip(0, n, n, closed);
    strip(n, 2 * n, n, closed);
  }

  // Fills by a fan from the first point, which covers the right area when the outline is convex.
  // Either winding is accepted.
  void convex_fill(std::span<const Vec2> pts, Color32 fill) {
    if (pts.size() < 3 || fill == kTransparent) return;
    use_texture(options.atlas_texture);
    const auto n = static_cast<unsigned>(pts.size());
    // Twice the signed area by the shoelace formula; the sign alone is used, to tell the winding.
    float area = 0.0f;
    for (unsigned i = 0; i < n; ++i) {
      const Vec2 a = pts[i];
      const Vec2 b = pts[(i + 1) % n];
      area += a.x * b.y - b.x * a.y;
    }
    const float aa = options.anti_alias ? feather : 0.0f;
    const ImU32 c = packed(fill);
    if (aa <= 0.0f) {
      reserve(static_cast<int>(n), static_cast<int>(3 * (n - 2)));
      for (const Vec2 p : pts)
        vertex(p, white, c);
      for (unsigned i = 1; i + 1 < n; ++i)
        triangle(0, i, i + 1);
      return;
    }
    compute_normals(pts, true);
    const float sign = area >= 0.0f ? 1.0f : -1.0f; // clockwise on screen has a positive area
    reserve(static_cast<int>(2 * n), static_cast<int>(3 * (n - 2) + 6 * n));
    // compute_normals points outward for clockwise input and inward otherwise, and sign cancels
    // the difference. The coloured ring thus lands half a feather inside and the clear ring half a
    // feather outside.
    for (unsigned i = 0; i < n; ++i)
      vertex(pts[i] - path_normals[i] * (sign * aa * 0.5f), white, c);
    for (unsigned i = 0; i < n; ++i)
      vertex(pts[i] + path_normals[i] * (sign * aa * 0.5f), white, 0);
    for (unsigned i = 1; i + 1 < n; ++i)
      triangle(0, i, i + 1);
    strip(0, n, n, true);
  }

  // -------------------------------------------------------------------------------------------
  // Meshes and text

  void mesh(const MeshShape &m) {
    if (m.indices.empty() || m.vertices.empty()) return;
    // A mesh without a texture of its own uses the atlas, and its vertices then take the white
    // texel's uv in place of their own.
    const TextureId t = m.texture == 0 ? options.atlas_texture : m.texture;
    use_texture(t);
    const auto nv = m.vertices.size();
    if (nv <= 0xFFFF) {
      // Whole triangles only: every index reserved must be written.
      const std::size_t whole = m.indices.size() / 3 * 3;
      reserve(static_cast<int>(nv), static_cast<int>(whole));
      if (m.texture == 0) {
        for (const Vertex &v : m.vertices)
          vertex(v.pos, white, packed(v.color));
      } else {
        // A textured mesh's vertices are the draw list's, byte for byte.
        std::memcpy(static_cast<void *>(vtx), m.vertices.data(), nv * sizeof(Vertex));
        // memcpy bypasses vertex(), so the write position is advanced by hand.
        vtx += nv;
      }
      // Copied in one pass; an index out of range is noticed on the way and the triangles are
      // then written again one by one.
      bool out_of_range = false;
      // idx itself stays put during this pass, so the slower loop below can overwrite the same
      // indices from the start.
      for (std::size_t i = 0; i < whole; ++i) {
        const std::uint32_t j = m.indices[i];
        out_of_range |= j >= nv;
        idx[i] = static_cast<ImDrawIdx>(base + j);
      }
      if (!out_of_range) {
        idx += whole;
        return;
      }
      for (std::size_t i = 0; i < whole; i += 3) {
        const auto a = m.indices[i], b = m.indices[i + 1], c = m.indices[i + 2];
        if (a < nv && b < nv && c < nv)
          triangle(a, b, c);
        else
          triangle(0, 0, 0); // an index out of range draws nothing
      }
      return;
    }
    // Too many vertices for 16-bit indices: triangle by triangle.
    for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
      // Reserving per triangle gives the draw list a chance to begin a new vertex range between
      // triangles, at the price of not sharing vertices.
      reserve(3, 3);
      for (int k = 0; k < 3; ++k) {
        const auto j = m.indices[i + k];
        // An index out of range takes a default Vertex instead of reading past the array.
        const Vertex v = j < nv ? m.vertices[j] : Vertex{};
        vertex(v.pos, m.texture == 0 ? white : v.uv, packed(v.color));
      }
      triangle(0, 1, 2);
    }
  }

  // Rows outside the clip are left out: a long text in a small view sends only what shows.
  void text(const TextShape &t, const Rect &clip_rect) {
    if (!t.galley) return;
    use_texture(options.atlas_texture);
    // Glyph uvs are stored in texels and are scaled to the 0..1 range here. The floor of 1 avoids
    // dividing by an empty atlas size.
    const Vec2 scale{1.0f / std::max(options.atlas_size.x, 1.0f),
                     1.0f / std::max(options.atlas_size.y, 1.0f)};
    const float opacity = std::clamp(t.opacity, 0.0f, 1.0f);
    for (const Row &row : t.galley->rows) {
      const TextMesh &m = row.mesh;
      if (m.indices.empty()) continue;
      // Row bounds are relative to the text's position and are moved before the test. A row whose
      // bounds are nothing is still drawn.
      if (!row.mesh_bounds.is_nothing() && !row.mesh_bounds.translated(t.pos).intersects(clip_rect))
        continue;
      const auto put = [&](const TextVertex &v) {
        // The placeholder is resolved before opacity is applied, so the fallback colour fades as
        // well.
        Color32 c = v.color == kPlaceholder ? t.fallback_color : v.color;
        if (opacity < 1.0f) c = c.gamma_multiply(opacity);
        vertex(v.pos + t.pos, {v.uv.x * scale.x, v.uv.y * scale.y}, packed(c));
      };
      const auto nv = m.vertices.size();
      if (nv <= 0xFFFF) {
        reserve(static_cast<int>(nv), static_cast<int>(m.indices.size()));
        for (const TextVertex &v : m.vertices)
          put(v);
        for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3)
          triangle(m.indices[i], m.indices[i + 1], m.indices[i + 2]);
        continue;
      }
      for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
        reserve(3, 3);
        // Clamps a stray index to the last vertex. This branch has more than 0xFFFF vertices, so
        // nv - 1 cannot wrap.
        for (int k = 0; k < 3; ++k)
          put(m.vertices[std::min<std::size_t>(m.indices[i + k], nv - 1)]);
        triangle(0, 1, 2);
      }
    }
  }

  void shape(const Rect &clip_rect, const Shape &s, std::uint64_t &culled);
};

// Lists recurse with the same clip, so their children are culled and counted one by one. An empty
// shape returns before the count, and culling comes before use_clip so that hidden shapes do not
// disturb the clip stack.
void Tessellator::Impl::shape(const Rect &clip_rect, const Shape &s, std::uint64_t &culled) {
  if (const auto *list_shape = std::get_if<ShapeList>(&s)) {
    for (const Shape &child : list_shape->shapes)
      shape(clip_rect, child, culled);
    return;
  }
  if (std::holds_alternative<NoShape>(s)) return;
  const Rect bounds = s.visual_bounds();
  if (bounds.is_nothing() || !bounds.intersects(clip_rect)) {
    ++culled;
    return;
  }
  use_clip(clip_rect);
  std::visit(
      [&](const auto &v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RectShape>) {
          const float radii[4] = {float(v.corner_radius.nw), float(v.corner_radius.ne),
                                  float(v.corner_radius.se), float(v.corner_radius.sw)};
          rounded(v.rect, radii, v.fill, v.stroke, v.stroke_kind, v.blur_width, v.fill_texture,
                  v.uv);
        } else if constexpr (std::is_same_v<T, CircleShape>) {
          const float r = std::max(v.radius, 0.0f);
          const float radii[4] = {r, r, r, r};
          // A circle is a square whose radii are half its side, which makes the four corner arcs
          // meet.
          rounded(Rect::from_center_size(v.center, Vec2::splat(2 * r)), radii, v.fill, v.stroke,
                  StrokeKind::middle, 0.0f, 0, Rect{});
        } else if constexpr (std::is_same_v<T, SegmentShape>) {
          const Vec2 pts[2] = {v.a, v.b};
          polyline(pts, false, v.stroke);
        } else if constexpr (std::is_same_v<T, PathShape>) {
          // An open path gets no fill. The fill comes first so that the stroke covers its edge.
          if (v.closed) convex_fill(v.points, v.fill);
          polyline(v.points, v.closed, v.stroke);
        } else if constexpr (std::is_same_v<T, MeshShape>) {
          mesh(v);
        } else if constexpr (std::is_same_v<T, TextShape>) {
          text(v, clip_rect);
        } else if constexpr (std::is_same_v<T, CallbackShape>) {
          // The clip rectangle is already set when the sink runs. Without a sink, callbacks are
          // skipped silently.
          if (sink != nullptr && v.callback) {
            (*sink)(*list, v.rect, v.callback);
          }
        }
      },
      static_cast<const Shape::variant &>(s));
}

// ---------------------------------------------------------------------------------------------
// Outlines

void Tessellator::rounded_rect_outline(const Rect &rect, const float radii[4], float offset,
                                       const int segments[4], std::vector<Vec2> &points,
                                       std::vector<Vec2> &normals) {
  // The directions must come first, because their number sets the size of points.
  outline_directions(segments, normals);
  outline_points(rect, radii, offset, segments, normals, points);
}

Tessellator::Tessellator() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
Tessellator::~Tessellator() = default;

void Tessellator::begin(ImDrawList &list, const TessellationOptions &options,
                        const CallbackSink *sink) {
  Impl &s = *impl_;
  s.list = &list;
  // Allows the list to exceed the reach of 16-bit indices through vertex offsets, which the
  // rendering backend has to honour.
  list.Flags |= ImDrawListFlags_AllowVtxOffset;
  s.options = options;
  s.sink = sink;
  // One physical pixel expressed in points: 0.5 at two pixels per point. The floor keeps a zero
  // scale from dividing by zero.
  s.feather = 1.0f / std::max(options.pixels_per_point, 1e-3f);
  s.white = {options.white_uv.x / std::max(options.atlas_size.x, 1.0f),
             options.white_uv.y / std::max(options.atlas_size.y, 1.0f)};
  // Per-list state starts afresh, while the scratch vectors and the cached segment counts carry
  // over because they do not depend on the list.
  s.texture_pushed = false;
  s.clip_pushed = false;
  s.clip = Rect::nothing();
  culled_ = 0;
}

void Tessellator::add(const ClippedShape &shape) { add(shape.clip_rect, shape.shape); }

void Tessellator::add(const Rect &clip, const Shape &shape) {
  if (impl_->list == nullptr) return;
  impl_->shape(clip, shape, culled_);
}

void Tessellator::end() {
  Impl &s = *impl_;
  if (s.list == nullptr) return;
  if (s.texture_pushed) s.list->PopTextureID();
  if (s.clip_pushed) s.list->PopClipRect();
  s.texture_pushed = s.clip_pushed = false;
  // Popping the stacks can leave an empty draw command at the end of the list; this removes it.
  s.list->_PopUnusedDrawCmd();
  s.list = nullptr;
}

void tessellate(std::span<const ClippedShape> shapes, const TessellationOptions &options,
                ImDrawList &list, const CallbackSink *sink) {
  // One instance per thread keeps its scratch buffers between calls. A sink must not call
  // tessellate() on the same thread, as that would restart this instance in the middle of its
  // list.
  thread_local Tessellator tessellator;
  tessellator.begin(list, options, sink);
  for (const ClippedShape &shape : shapes)
    tessellator.add(shape);
  tessellator.end();
}

} // namespace ui::toolkit
