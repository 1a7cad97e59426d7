/*
 * Paints glass panels by laying nine shifted, tinted copies of the wallpaper over each other, as
 * meshes whose texture coordinates are bent like a lens towards the rim.
 * paint_glass_backdrop_blur_with_palette sets the order: shadow, wallpaper copies or a flat fill,
 * the live shader shape if there is one, then fills, glow and highlight. For the copies,
 * wallpaper_uv picks the visible part of the texture, CopyLens moves each vertex's sampling point
 * and fill_backdrop_mesh builds the geometry. A context that composites meshes receives all nine
 * as one group from a pool kept in that context and reused across passes; otherwise each copy goes
 * to the painter as its own mesh.
 */
#include "ui/glass.hpp"

#include "ui/glass_shader.hpp"
#include "ui/toolkit/composited_meshes.hpp"
#include "ui/toolkit/context.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace ui::glass {

namespace {

using materials::GlassAppearance;
using materials::GlassLayer;
using materials::GlassVariant;
using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::RectShape;
using toolkit::Vec2;

constexpr Color32 kDarkTint = Color32::from_rgba_unmultiplied(0x2B, 0x32, 0x39, 88);
constexpr Color32 kDarkFill = Color32::from_rgba_unmultiplied(0x2B, 0x32, 0x39, 8);
constexpr Color32 kLegacyTint = Color32::from_rgba_unmultiplied(0xF2, 0xF8, 0xFF, 8);
constexpr Color32 kLegacyFill = Color32::from_rgba_unmultiplied(0xF8, 0xFC, 0xFF, 4);
constexpr Color32 kFlatBackdrop = Color32::from_rgba_unmultiplied(0xFA, 0xFC, 0xFF, 14);
constexpr Color32 kChromeWash = Color32::from_rgba_unmultiplied(0xF7, 0xFB, 0xFF, 2);

constexpr int kArcSteps = 12;
// The first arc gives 13 points and the other three 12 each, as they leave out their step 0.
constexpr std::size_t kArcRingPoints = 4 * kArcSteps + 1; // 49
constexpr float kArcMinRadius = 0.5f;
constexpr float kInnerScale = 0.64f;
constexpr float kEdgeReach = 72.0f;   // points from the rim over which the lens and tint fade
constexpr float kOffsetReach = 82.0f; // offset length at which a copy's rim is strongest

struct Copy {
  Vec2 offset; // × spread
  float tint;  // × alpha
};
// The centre copy weighs most and the diagonal ones least. The offsets cancel out in pairs, so the
// stack softens the picture without moving it to one side.
constexpr std::array<Copy, 9> kCopies = {{
    {{0.0f, 0.0f}, 44.0f},
    {{14.76f, 0.0f}, 24.0f},
    {{-14.76f, 0.0f}, 24.0f},
    {{0.0f, 14.76f}, 24.0f},
    {{0.0f, -14.76f}, 24.0f},
    {{26.24f, 16.4f}, 14.0f},
    {{-26.24f, 16.4f}, 14.0f},
    {{26.24f, -16.4f}, 14.0f},
    {{-26.24f, -16.4f}, 14.0f},
}};

// Only the first `size` points are valid: 4 for square corners, 49 for arcs.
struct Ring {
  std::array<Vec2, kArcRingPoints> points;
  std::size_t size = 0;
};

// Limits the radius to half of the shorter side, so opposite arcs cannot cross: 40 on a 100 by 30
// rectangle becomes 15. Negative values become 0.
float clamped_radius(Rect rect, float radius) {
  const float r = std::min({radius, 0.5f * rect.width(), 0.5f * rect.height()});
  return r > 0.0f ? r : 0.0f; // NaN too
}

// The outline with the arc form chosen by the caller, so both rings of a mesh can share one form.
void ring_points(Rect rect, float r, bool arcs, Ring &out) {
  out.size = 0;
  if (!arcs) {
    out.points[0] = rect.min;
    out.points[1] = {rect.max.x, rect.min.y};
    out.points[2] = rect.max;
    out.points[3] = {rect.min.x, rect.max.y};
    out.size = 4;
    return;
  }
  // Centres run clockwise from the top right corner, in step with the angles below: y points down,
  // so -90 degrees is the top and growing angles turn right. Centres and angles must stay in the
  // same order.
  const std::array<Vec2, 4> centres = {{{rect.max.x - r, rect.min.y + r},
                                        {rect.max.x - r, rect.max.y - r},
                                        {rect.min.x + r, rect.max.y - r},
                                        {rect.min.x + r, rect.min.y + r}}};
  constexpr double kQuarter = std::numbers::pi / 2.0;
  for (int arc = 0; arc < 4; ++arc) {
    const double start = -kQuarter + kQuarter * arc;
    for (int step = arc == 0 ? 0 : 1; step <= kArcSteps; ++step) {
      const double angle = start + kQuarter * step / kArcSteps;
      out.points[out.size++] = centres[arc] + Vec2{r * static_cast<float>(std::cos(angle)),
                                                   r * static_cast<float>(std::sin(angle))};
    }
  }
}

// Does not clamp, so callers must pass 0 to 1; there it maps 0, 0.5 and 1 to themselves and is
// flat at both ends.
float smoothstep(float u) { return u * u * (3.0f - 2.0f * u); }

// Distance to the nearest side, and 0 for points outside.
float edge_distance(Rect rect, Vec2 p) {
  return std::max(
      0.0f, std::min({p.x - rect.min.x, rect.max.x - p.x, p.y - rect.min.y, rect.max.y - p.y}));
}

// 1 at the rim, 0 from kEdgeReach points inwards.
float edge_weight(Rect rect, Vec2 p) {
  // At 18 points from the rim the ratio 0.25 becomes 0.16, is turned round to 0.84 and ends at
  // 0.93; at 36 points the weight is 0.5. A rectangle less than 144 points across in either
  // direction never gets down to 0.
  return smoothstep(1.0f - smoothstep(std::min(edge_distance(rect, p) / kEdgeReach, 1.0f)));
}

Vec2 texture_coordinate(Vec2 sample, Rect area, Rect uv) {
  const auto axis = [](float s, float min, float size, float uv_min, float uv_max) {
    // Samples beyond the area stick to its border instead of leaving the chosen texture part, and
    // a size under 1 counts as 1 to avoid dividing by zero. A sample at 150 in an area from 100
    // with size 200 gives 0.25, which in a range of 0.2 to 0.6 is 0.3.
    const float f = std::clamp((s - min) / std::max(size, 1.0f), 0.0f, 1.0f);
    return uv_min + f * (uv_max - uv_min);
  };
  return {axis(sample.x, area.min.x, area.width(), uv.min.x, uv.max.x),
          axis(sample.y, area.min.y, area.height(), uv.min.y, uv.max.y)};
}

std::uint8_t largest(CornerRadius r) { return std::max({r.nw, r.ne, r.sw, r.se}); }

} // namespace

std::vector<Vec2> rounded_rect_points(Rect rect, float radius) {
  const float r = clamped_radius(rect, radius);
  Ring ring;
  ring_points(rect, r, r > kArcMinRadius, ring);
  return {ring.points.begin(), ring.points.begin() + static_cast<std::ptrdiff_t>(ring.size)};
}

Color32 backdrop_vertex_tint(Rect rect, Color32 tint, Vec2 point, Vec2 offset) {
  const float s = edge_weight(rect, point);
  const float u = std::clamp(offset.length() / kOffsetReach, 0.0f, 1.0f);
  // Far from the rim the alpha drops to 0.36 of the tint's; at the rim the centre copy reaches
  // 0.98, and the last term adds a little more for copies with a long offset. A tint alpha of 44
  // thus runs from about 16 to 43.
  const float alpha = (0.36f + 0.62f * s + 0.18f * u * s) * static_cast<float>(tint.a);
  return Color32::from_rgba_unmultiplied(tint.r, tint.g, tint.b, Color32::alpha_from_float(alpha));
}

namespace {

// What the lens of one copy shares between its vertices: the wobble depends only on the
// rectangle's centre and the copy's offset.
struct CopyLens {
  Rect rect;
  Vec2 c;
  float hx;
  float hy;
  Vec2 d;
  float k;
  // Wobble vector, never longer than 1.
  Vec2 w;

  CopyLens(Rect r, Vec2 offset, float strength)
      : rect(r), c(r.center()), hx(0.5f * r.width()), hy(0.5f * r.height()), d(offset),
        k(strength) {
    // A slow wobble that differs between copies and places, evaluated in double precision.
    const double dx = d.x, dy = d.y, dl = d.length(), cx = c.x, cy = c.y;
    // The three weights in each component add up to 1, so each stays within -1 to 1.
    w = {static_cast<float>(0.52 * std::sin(0.04 * dx + 0.018 * cx) +
                            0.31 * std::cos(0.024 * cy - 0.026 * dy) +
                            0.17 * std::sin(0.018 * dl + 0.009 * (cx + cy))),
         static_cast<float>(0.52 * std::cos(0.016 * cy + 0.05 * dy) +
                            0.31 * std::sin(0.021 * cx + 0.033 * dx) +
                            0.17 * std::cos(0.011 * (cx - cy) - 0.014 * dl))};
    // Together the two components can still reach a length of about 1.41, so longer vectors are
    // cut back to 1.
    if (const float wl = w.length(); wl > 1.0f) w = w / wl;
  }

  Vec2 sample(Vec2 p) const {
    const Vec2 v = p - c;
    const float v2 = v.x * v.x + v.y * v.y;
    // At the centre there is no direction to normalise, so a fixed one replaces a division by
    // almost zero.
    const Vec2 dir = v2 > 0.001f ? v / std::sqrt(v2) : Vec2{0.0f, 1.0f};
    const float edge = edge_weight(rect, p);
    // Runs from 0 at the centre to 1 at the rim along whichever axis is nearer its end: 80 right
    // and 10 down in a 200 by 60 rectangle gives max(0.8, 0.33) = 0.8.
    const float q = std::min(
        1.0f, std::max(std::abs(v.x) / std::max(hx, 1.0f), std::abs(v.y) / std::max(hy, 1.0f)));
    const float q3 = q * q * q;
    // Zero up to q = 0.1 and full from 0.68, so the inward push leaves the middle of the glass
    // alone.
    const float ramp = smoothstep(std::clamp((q - 0.1f) / 0.58f, 0.0f, 1.0f));
    const float e2 = smoothstep(smoothstep(std::clamp(edge, 0.0f, 1.0f)));
    const Vec2 m = 0.1f * w + ramp * (1.02f * e2 + 0.2f) * dir;
    const float ml = m.length();
    const Vec2 md = ml > 0.0001f ? m / ml : Vec2{0.0f, 1.0f};
    const float f = 1.0f - 0.018f * std::max(e2, 0.62f * q3);
    // Strongest at the rim, where ramp, q3 and e2 are all 1: 9.5 * 3.25, about 31 points against
    // the outward direction md.
    const float push = 9.5f * ramp * (1.05f * q3 + 2.2f * e2);
    // A copy follows 0.18 of its offset in the middle and 0.66 at the rim.
    const float along = 0.18f + 0.48f * e2;
    const Vec2 target{c.x + f * v.x + along * d.x - push * md.x +
                          0.32f * e2 * std::sin(0.18f * (p.y - rect.min.y)) + 0.48f * e2 * w.x,
                      c.y + f * v.y + along * d.y - push * md.y +
                          0.32f * e2 * std::cos(0.15f * (p.x - rect.min.x)) + 0.48f * e2 * w.y};
    // Strength 0 leaves p + d, a plain shifted copy, and strength 1 gives the full lens target;
    // values between blend the two.
    return p + k * (target - p) + (1.0f - k) * d;
  }
};

} // namespace

// Works out the wobble again on each call; code that samples many points of one copy should keep a
// CopyLens, as fill_backdrop_mesh does.
Vec2 lens_sample(Rect rect, Vec2 p, Vec2 d, float k) { return CopyLens(rect, d, k).sample(p); }

Rect wallpaper_uv(Vec2 texture_size, Rect area) {
  const float ta = texture_size.x / std::max(texture_size.y, 1.0f);
  const float aa = area.width() / std::max(area.height(), 1.0f);
  if (ta > aa) {
    // A texture wider than the area fills its height and loses both sides equally: 2000 by 1000 on
    // a square area gives k = 0.5 and u from 0.25 to 0.75.
    const float k = std::clamp(aa / ta, 0.0f, 1.0f);
    const float u0 = (1.0f - k) * 0.5f;
    return {{u0, 0.0f}, {u0 + k, 1.0f}};
  }
  // Both ratios are 0 only for an empty texture on an empty area: show the whole texture.
  const float k = aa > 0.0f ? std::clamp(ta / aa, 0.0f, 1.0f) : 1.0f;
  // A taller texture is cropped at top and bottom, with slightly less taken from the top: 1000 by
  // 2000 on a square area shows v from 0.24 to 0.74.
  const float v0 = (1.0f - k) * 0.48f;
  return {{0.0f, v0}, {1.0f, v0 + k}};
}

namespace {

// One wallpaper copy's mesh (see paint_liquid_backdrop_mesh_with_lens), into `mesh` as it is
// handed over: empty, with its texture set.
void fill_backdrop_mesh(toolkit::MeshShape &mesh, float opacity, Rect rect, Rect area, Rect uv,
                        float radius, Vec2 offset, float lens_strength, Color32 tint) {
  // Both rings take the outer ring's form: a tiny radius would otherwise give a 4-point inner
  // ring against a 49-point outer one and leave part of the rim bare.
  const float outer_r = clamped_radius(rect, radius);
  const bool arcs = outer_r > kArcMinRadius;
  const Vec2 c = rect.center();
  const Rect inner_rect = Rect::from_center_size(c, rect.size() * kInnerScale);
  Ring inner;
  Ring outer;
  ring_points(inner_rect, kInnerScale * outer_r, arcs, inner);
  ring_points(rect, outer_r, arcs, outer);
  const auto n = static_cast<std::uint32_t>(inner.size);

  // Sized for the arc form: 99 vertices and, with three triangles per step, 441 indices.
  mesh.vertices.reserve(1 + 2 * kArcRingPoints);
  mesh.indices.reserve(9 * kArcRingPoints);
  const CopyLens lens(rect, offset, lens_strength);
  const auto vertex = [&](Vec2 p) {
    Color32 colour = backdrop_vertex_tint(rect, tint, p, offset);
    if (opacity < 1.0f) colour = colour.gamma_multiply(opacity);
    mesh.vertices.push_back({p, texture_coordinate(lens.sample(p), area, uv), colour});
  };
  // The order is fixed, because the indices below count on it: the centre is 0, the inner ring 1
  // to n, the outer ring n + 1 to 2n.
  vertex(c);
  for (std::size_t i = 0; i < inner.size; ++i)
    vertex(inner.points[i]);
  for (std::size_t i = 0; i < outer.size; ++i)
    vertex(outer.points[i]);

  for (std::uint32_t j = 0; j < n; ++j) {
    // The last step wraps round to close the rings. With n = 4, step 0 makes the triangle 0, 1, 2
    // and the band 1, 5, 6 and 1, 6, 2, while step 3 leads back to vertices 1 and 5.
    const std::uint32_t next_inner = j + 1 == n ? 1 : j + 2;
    const std::uint32_t next_outer = j + 1 == n ? n + 1 : n + j + 2;
    mesh.indices.insert(mesh.indices.end(), {0, j + 1, next_inner});
    mesh.indices.insert(mesh.indices.end(),
                        {j + 1, n + j + 1, next_outer, j + 1, next_outer, next_inner});
  }
}

// The groups passes hand to the renderer. The last pass's shapes still hold theirs, so a group
// is filled again in place once nothing but the pool holds it (two passes on): an unchanged frame
// allocates nothing for them.
struct CompositePool {
  struct Slot {
    std::shared_ptr<toolkit::CompositedMeshes> group;
    // The pass in which the group was last handed out.
    std::uint64_t pass_nr = 0;
  };
  std::uint64_t pass_nr = 0;
  std::vector<Slot> slots;
};

std::shared_ptr<toolkit::CompositedMeshes> next_composite(toolkit::Context &ctx) {
  auto &pool = ctx.get_temp_or_default<CompositePool>(toolkit::Id::from_text("glass-composites"));
  const std::uint64_t pass = ctx.cumulative_pass_nr();
  // The clean-up runs on the first request of a pass only.
  if (pool.pass_nr != pass) {
    pool.pass_nr = pass;
    // Groups not handed out for a few passes go.
    std::erase_if(pool.slots, [pass](const CompositePool::Slot &slot) {
      // A group last used in pass 10 is kept through pass 13 and dropped in pass 14, unless
      // something besides the pool still holds it.
      return slot.pass_nr + 3 < pass && slot.group.use_count() == 1;
    });
  }
  // Both conditions are needed: panels painted in the same pass must get different groups, and
  // refilling a group that a shape still holds would change that shape's picture.
  for (CompositePool::Slot &slot : pool.slots)
    if (slot.pass_nr != pass && slot.group.use_count() == 1) {
      slot.pass_nr = pass;
      return slot.group;
    }
  pool.slots.push_back({std::make_shared<toolkit::CompositedMeshes>(), pass});
  return pool.slots.back().group;
}

} // namespace

void paint_liquid_backdrop_mesh_with_lens(toolkit::Painter &painter, Rect rect,
                                          toolkit::TextureId texture, Rect area, Rect uv,
                                          float radius, Vec2 offset, double /*time*/,
                                          float lens_strength, Color32 tint) {
  // Checked before add_mesh, so an empty or hidden panel leaves no empty mesh behind.
  if (!(rect.min.x < rect.max.x) || !(rect.min.y < rect.max.y)) return; // NaN too
  if (!painter.is_visible()) return;
  fill_backdrop_mesh(painter.add_mesh(texture), painter.opacity(), rect, area, uv, radius, offset,
                     lens_strength, tint);
}

void paint_configurable_wallpaper(toolkit::Painter &painter, Rect rect, Rect area,
                                  CornerRadius corner_radius, const Wallpaper &wallpaper,
                                  double time, float spread, float lens_strength, float alpha) {
  const Rect uv = wallpaper_uv(wallpaper.size, area);
  // The meshes have a single radius, so unequal corners are all rounded like the largest one.
  const float radius = largest(corner_radius);
  toolkit::Context &ctx = painter.ctx();
  if (ctx.composites_meshes()) {
    // The copies overdraw the glass nine times; the renderer keeps them as one picture while
    // they stay the same (the chrome over a scrolled list).
    if (!(rect.min.x < rect.max.x) || !(rect.min.y < rect.max.y)) return; // NaN too
    if (!painter.is_visible()) return;
    // Taken only after the early returns, so panels that draw nothing use up no group.
    std::shared_ptr<toolkit::CompositedMeshes> shared = next_composite(ctx);
    toolkit::CompositedMeshes &group = *shared;
    group.meshes.resize(kCopies.size());
    for (std::size_t i = 0; i < kCopies.size(); ++i) {
      toolkit::MeshShape &mesh = group.meshes[i];
      mesh.texture = wallpaper.texture;
      // A reused group still has its old geometry; clearing drops it but keeps the vectors'
      // capacity for the refill.
      mesh.vertices.clear();
      mesh.indices.clear();
      // Bounds from an earlier filling would describe the old geometry.
      mesh.known_bounds = Rect::nothing();
      const std::uint8_t v = Color32::alpha_from_float(kCopies[i].tint * alpha);
      fill_backdrop_mesh(mesh, painter.opacity(), rect, area, uv, radius,
                         kCopies[i].offset * spread, lens_strength,
                         Color32::from_rgba_premultiplied(v, v, v, v));
    }
    // The lens pulls samples in, never vertices out: the rectangle bounds every copy.
    painter.add(toolkit::CallbackShape{rect, std::move(shared)});
    return;
  }
  for (const Copy &copy : kCopies) {
    const std::uint8_t v = Color32::alpha_from_float(copy.tint * alpha);
    paint_liquid_backdrop_mesh_with_lens(painter, rect, wallpaper.texture, area, uv, radius,
                                         copy.offset * spread, time, lens_strength,
                                         Color32::from_rgba_premultiplied(v, v, v, v));
  }
}

void paint_glass_backdrop_blur_with_palette(toolkit::Painter &painter, Rect rect, Rect area,
                                            CornerRadius corner_radius,
                                            const std::optional<Wallpaper> &wallpaper,
                                            Color32 glass_tint, Color32 fill_colour, double time,
                                            const GlassAppearance &appearance) {
  const materials::GlassMaterialSpec material = appearance.material(GlassLayer::Chrome);
  const float opacity = std::min(appearance.opacity, 1.0f);
  // The copy carries the reduced opacity for shadow, fills, glow and highlight. The wallpaper
  // copies and the live shape go through the original painter, with the appearance passed to them
  // separately.
  toolkit::Painter scaled = painter;
  scaled.multiply_opacity(opacity);

  RectShape shadow = RectShape::filled(rect.translated({0.0f, 20.0f}), corner_radius,
                                       Color32::from_black_alpha(28));
  shadow.blur_width = 46.0f;
  scaled.add(std::move(shadow));

  const bool some_glass = appearance.lens > 0.0f || appearance.opacity > 0.0f;
  toolkit::Context &ctx = painter.ctx();
  const bool plain = glass_shader::plain_glass();
  if (some_glass &&
      (plain || !glass_shader::renderer_ready() || glass_shader::uses_local_backdrop(ctx))) {
    if (wallpaper && !plain) {
      // The spread shrinks with opacity, and the Clear variant keeps about a third of it: blur 1
      // at opacity 0.5 gives 0.16 instead of 0.5.
      const float spread =
          (appearance.variant == GlassVariant::Clear ? 0.32f : 1.0f) * appearance.blur * opacity;
      // Opacity or lens, whichever is larger, sets the strength, so a strong lens keeps the
      // wallpaper visible in faint glass: opacity 0.3 with lens 0.6 gives 0.6.
      const float alpha =
          std::min(1.0f, std::max(appearance.opacity, std::min(appearance.lens, 1.0f)));
      paint_configurable_wallpaper(painter, rect, area, corner_radius, *wallpaper, time, spread,
                                   appearance.lens, alpha);
    } else {
      painter.rect_filled(rect, corner_radius, kFlatBackdrop);
    }
  }

  if (auto live = glass_shader::live_backdrop_shape(
          painter, rect, corner_radius, GlassLayer::Chrome, material, time, 0.0f, 0.0f, glass_tint))
    painter.add(std::move(*live));

  scaled.rect_filled(rect, corner_radius, fill_colour);
  scaled.rect_filled(rect, corner_radius, kChromeWash);
  scaled.rect_filled(rect.shrunk(1.0f), corner_radius, Color32::from_white_alpha(1));
  materials::paint_edge_glow_bands(scaled, rect, corner_radius, 0.42f);
  const float w = rect.width();
  const float r = largest(corner_radius);
  // The highlight starts past the corner's curve but no later than a quarter of the width, so it
  // always begins left of its end at 0.55. A width of 200 with radius 20 gives a line from 14 to
  // 110.
  scaled.hline(rect.min.x + std::min(0.25f * w, std::max(4.0f, 0.7f * r)), rect.min.x + 0.55f * w,
               rect.min.y + 1.0f, {0.8f, Color32::from_white_alpha(38)});
}

void paint_glass_backdrop_blur(toolkit::Painter &painter, Rect rect, Rect area,
                               CornerRadius corner_radius,
                               const std::optional<Wallpaper> &wallpaper, double time) {
  paint_glass_backdrop_blur_with_palette(painter, rect, area, corner_radius, wallpaper, kDarkTint,
                                         kDarkFill, time, GlassAppearance::plain());
}

void paint_legacy_glass_backdrop_blur(toolkit::Painter &painter, Rect rect, Rect area,
                                      CornerRadius corner_radius,
                                      const std::optional<Wallpaper> &wallpaper, double time) {
  paint_glass_backdrop_blur_with_palette(painter, rect, area, corner_radius, wallpaper, kLegacyTint,
                                         kLegacyFill, time, GlassAppearance::plain());
}

void paint_chat_panel_with_appearance(toolkit::Painter &painter, Rect rect, Rect area,
                                      CornerRadius corner_radius,
                                      const std::optional<Wallpaper> &wallpaper,
                                      const GlassAppearance &appearance, double time) {
  // With neither lens nor opacity the panel adds no shapes at all, not even a fully faded shadow.
  // The negated comparisons make NaN count as none.
  if (!(appearance.lens > 0.0f) && !(appearance.opacity > 0.0f)) return;
  paint_glass_backdrop_blur_with_palette(painter, rect, area, corner_radius, wallpaper,
                                         appearance.color(kDarkTint), appearance.color(kDarkFill),
                                         time, appearance);
}

void paint_glass_panel(toolkit::Painter &painter, Rect rect, CornerRadius corner_radius,
                       double /*time*/) {
  // Draws the decoration alone: no wallpaper copies and no live backdrop are involved.
  materials::paint_glass_material_decoration(painter, rect, corner_radius, GlassLayer::Panel,
                                             std::nullopt, 0.0f);
}

} // namespace ui::glass
