/*
 * Converts a profile background between its text value and a ProfileBackground, paints it as a
 * banner, and draws the controls that edit it. A gradient is sampled at the points of a grid into
 * a mesh placed from (0, 0); the mesh is kept in a small cache in the toolkit context and copied
 * into the painter with the banner's position and opacity. Solid backgrounds skip the mesh. The
 * controls write straight into the caller's mode, shape and colours, and the new values reach the
 * painter when the caller passes them on.
 */
#include "ui/profile_background.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "common/utf8.hpp"
#include "shared/name_effects.hpp"
#include "ui/image_textures.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/theme.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace ui::profile_background {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Vec2;
using Mode = ProfileBackgroundMode;
using Shape = ProfileBackgroundShape;

// These words are part of the stored value and must match the ones profile_background_from_value
// compares with. A value outside the enum is written as "solid", the same mode an unknown word
// would not override when read.
std::string_view to_text(Mode mode) {
  switch (mode) {
  case Mode::solid:
    return "solid";
  case Mode::gradient2:
    return "gradient2";
  case Mode::gradient4:
    return "gradient4";
  }
  return "solid";
}

std::string_view to_text(Shape shape) {
  switch (shape) {
  case Shape::parallel:
    return "parallel";
  case Shape::cone:
    return "cone";
  case Shape::circle:
    return "circle";
  }
  return "parallel";
}

// Decides both how many colours are written into the value and how many chips the controls show,
// so the two can't drift apart.
std::size_t color_count(Mode mode) {
  return mode == Mode::solid ? 1 : mode == Mode::gradient2 ? 2 : 4;
}

// Two colours in a cone give "gradient2:cone:#D65860|#7854DA". Colours the mode doesn't use are
// left out, and so is alpha, so a translucent colour would come back without its transparency.
std::string profile_background_value(Mode mode, Shape shape, const std::array<Color32, 4> &colors) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(48);
  out += to_text(mode);
  out += ':';
  out += to_text(shape);
  out += ':';
  for (std::size_t i = 0; i < color_count(mode); ++i) {
    if (i > 0) out += '|';
    out += '#';
    for (const std::uint8_t byte : {colors[i].r, colors[i].g, colors[i].b}) {
      // High half of the byte first: 0xD6 is written as "D" and "6".
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

namespace {

// The text before the first `c` and what follows it; none when `c` is missing.
std::pair<std::string_view, std::optional<std::string_view>> cut(std::string_view text, char c) {
  // "a:b:c" cut at ':' gives "a" and "b:c". "a:" gives "a" and an empty rest, which differs from
  // no rest at all; the parser below relies on that difference.
  const auto at = text.find(c);
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

} // namespace

// Reading does not fail: an unknown word or a missing field leaves the default that
// ProfileBackground starts with. "gradient2" alone therefore sets the mode and keeps the default
// shape and colours.
ProfileBackground profile_background_from_value(std::string_view value) {
  ProfileBackground bg;
  const std::string_view body = common::utf8::trim(shared::name_effects::split(value).base);
  const auto [mode, after_mode] = cut(body, ':');
  if (mode == "gradient2") bg.mode = Mode::gradient2;
  if (mode == "gradient4") bg.mode = Mode::gradient4;
  if (!after_mode) return bg;
  const auto [shape, after_shape] = cut(*after_mode, ':');
  if (shape == "cone") bg.shape = Shape::cone;
  if (shape == "circle") bg.shape = Shape::circle;
  // Reached when there is a single colon. In "solid:#112233" the hex text was tried as a shape
  // above, matched none, and is read here as the first colour.
  if (!after_shape) {
    // The store's short form "solid:#RRGGBB".
    if (body.starts_with("solid:")) bg.colors[0] = theme::color_from_hex(body.substr(6));
    return bg;
  }
  // Text after a further colon is dropped, so extra fields at the end don't disturb the last
  // colour.
  std::string_view field = cut(*after_shape, ':').first;
  // An empty field is one empty piece; a fifth piece and beyond are ignored.
  for (std::size_t i = 0; i < bg.colors.size(); ++i) {
    const auto [piece, rest] = cut(field, '|');
    bg.colors[i] = theme::color_from_hex(piece);
    // With no '|' left, the remaining colours keep their defaults: two pieces set colours 0 and 1
    // and leave 2 and 3 alone.
    if (!rest) break;
    field = *rest;
  }
  return bg;
}

namespace {

// Blends the stored bytes linearly, alpha included, and cuts the fraction off: halfway from 0 to
// 255 is 127.5, stored as 127. At u = 0 the result is exactly a. Callers bring u into 0..1 through
// unit().
Color32 mix(Color32 a, Color32 b, float u) {
  const auto channel = [u](std::uint8_t x, std::uint8_t y) {
    const float v = static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * u;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return Color32::from_rgba_premultiplied(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b),
                                          channel(a.a, b.a));
}

float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The inner area lies slightly inside the banner, so its corners are one unit tighter: 12 becomes
// 11. Zero is kept apart because 0 - 1 would wrap to 255 in a byte.
std::uint8_t inner_corner(std::uint8_t r) { return r == 0 ? 0 : static_cast<std::uint8_t>(r - 1); }

CornerRadius inner_radii(CornerRadius r) {
  return {inner_corner(r.nw), inner_corner(r.ne), inner_corner(r.sw), inner_corner(r.se)};
}

// The mesh of one inner size, its vertices placed from (0, 0).
struct CachedMesh {
  // Background, size and radius together are the key of the cache entry. Changing one of them in
  // place would leave vertices that no longer match.
  ProfileBackground background;
  Vec2 size;
  float radius = 0.0f;
  std::vector<toolkit::Vertex> vertices;
  std::vector<std::uint32_t> indices;
  std::uint64_t used = 0;
};

// A handful of banners are on screen at once; beyond that the least recently used goes.
constexpr std::size_t kCachedMeshes = 8;

// The clock counts lookups, not time; the entry with the smallest used value is the one untouched
// for longest. Holding the meshes by pointer keeps their addresses when the vector grows or an
// entry is erased.
struct MeshCache {
  std::vector<std::unique_ptr<CachedMesh>> meshes;
  std::uint64_t clock = 0;
};

// Needs background, size and radius to be filled in first. A 400 by 120 area becomes 200 by 60
// cells, with 201 * 61 = 12261 shared vertices and 72000 indices.
void build_mesh(CachedMesh &m) {
  const Rect local = Rect::from_min_size({0.0f, 0.0f}, m.size);
  const MeshGrid grid = mesh_grid(m.size);
  const auto columns = static_cast<std::uint32_t>(grid.columns);
  const auto rows = static_cast<std::uint32_t>(grid.rows);
  m.vertices.clear();
  m.vertices.reserve((columns + 1) * (rows + 1));
  for (std::uint32_t j = 0; j <= rows; ++j)
    for (std::uint32_t i = 0; i <= columns; ++i) {
      const Vec2 p{local.min.x + (local.max.x - local.min.x) * static_cast<float>(i) /
                                     static_cast<float>(columns),
                   local.min.y + (local.max.y - local.min.y) * static_cast<float>(j) /
                                     static_cast<float>(rows)};
      const Color32 c = gradient_color(m.background, local, p);
      // The rounded corners come from vertex alpha alone: the grid stays rectangular, and points
      // outside the curve become transparent.
      const float alpha = std::round(static_cast<float>(c.a) * corner_coverage(local, m.radius, p));
      const auto a = static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
      // The interpolated colour is taken as unmultiplied, as the value's colours are opaque.
      m.vertices.push_back({p, {0.0f, 0.0f}, Color32::from_rgba_unmultiplied(c.r, c.g, c.b, a)});
    }
  m.indices.clear();
  m.indices.reserve(static_cast<std::size_t>(columns) * rows * 6);
  for (std::uint32_t j = 0; j < rows; ++j)
    for (std::uint32_t i = 0; i < columns; ++i) {
      // a and b are neighbours in one row of vertices, c and d the ones below them in the next.
      // With 200 columns the first cell is 0, 1, 201, 202, split along the diagonal a-d into two
      // triangles.
      const std::uint32_t a = j * (columns + 1) + i, b = a + 1, c = a + columns + 1, d = c + 1;
      m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
    }
}

// The reference holds until a later lookup evicts the entry, so the caller should copy what it
// needs before asking again. Sizes are compared exactly; a banner being resized builds a new mesh
// at each new size, while one that merely moves finds its old mesh.
const CachedMesh &mesh_for(toolkit::Context &ctx, const ProfileBackground &bg, Vec2 size,
                           float radius) {
  auto &held = ctx.get_temp_or_default<std::shared_ptr<MeshCache>>(
      toolkit::Id::from_text("profile-background-meshes"));
  if (!held) held = std::make_shared<MeshCache>();
  MeshCache &cache = *held;
  ++cache.clock;
  for (auto &m : cache.meshes)
    if (m->background == bg && m->size == size && m->radius == radius) {
      m->used = cache.clock;
      return *m;
    }
  // Makes room before the new mesh is added, so the cache doesn't grow past its limit.
  if (cache.meshes.size() >= kCachedMeshes)
    cache.meshes.erase(
        std::ranges::min_element(cache.meshes, {}, [](const auto &m) { return m->used; }));
  auto m = std::make_unique<CachedMesh>();
  m->background = bg;
  m->size = size;
  m->radius = radius;
  m->used = cache.clock;
  build_mesh(*m);
  cache.meshes.push_back(std::move(m));
  return *cache.meshes.back();
}

} // namespace

// inner and p must use the same coordinates; where the origin lies makes no difference. Any mode
// other than four colours is treated as two, solid included, which is why the painter handles
// solid by itself.
Color32 gradient_color(const ProfileBackground &bg, Rect inner, Vec2 p) {
  const auto &c = bg.colors;
  const bool four = bg.mode == Mode::gradient4;
  const float w = inner.width(), h = inner.height();
  const Vec2 centre = inner.center();
  switch (bg.shape) {
  case Shape::parallel: {
    const float u = unit((p.x - inner.min.x) / std::max(w, 1.0f));
    if (!four) return mix(c[0], c[1], u);
    const float v = unit((p.y - inner.min.y) / std::max(h, 1.0f));
    // Four colours sit at the corners in ring order: 0 to 1 along the edge at v = 0 and 3 to 2
    // along the edge at v = 1. That is why the second blend runs from c[3] to c[2].
    return mix(mix(c[0], c[1], u), mix(c[3], c[2], u), v);
  }
  case Shape::cone: {
    // Two colours are repeated around the circle, so the last quarter runs from c[1] back to c[0]
    // and no seam shows.
    const std::array<Color32, 4> stops = four ? c : std::array<Color32, 4>{c[0], c[1], c[0], c[1]};
    const float turn = 2.0f * std::numbers::pi_v<float>;
    // Turns the angle into a share of a full turn, starting at the negative x direction. A point
    // on the positive x side of the centre has angle 0, so a = 0.5 and s = 2, which is exactly
    // stops[2].
    float a = (std::atan2(p.y - centre.y, p.x - centre.x) + std::numbers::pi_v<float>) / turn;
    // An angle of exactly pi gives 1, the same direction as 0; this folds it back to 0.
    a -= std::floor(a);
    const float s = 4.0f * a;
    const float k = std::floor(s);
    const auto from = static_cast<std::size_t>(std::min(k, 3.0f));
    // The remainder closes the ring: after stop 3 comes stop 0 again.
    const auto to = (static_cast<std::size_t>(k) + 1) % 4;
    return mix(stops[from], stops[to], unit(s - k));
  }
  case Shape::circle: {
    // With two colours the change happens in the inner third; from there outwards all stops are
    // c[1], so the rest is flat.
    const std::array<Color32, 4> stops = four ? c : std::array<Color32, 4>{c[0], c[1], c[1], c[1]};
    // Measured against half the diagonal, so t reaches 1 in the corners. The floor of 1 avoids a
    // division by zero for an empty area. At t = 0.5 the colour lies halfway between stops 1 and
    // 2.
    const float t =
        unit(std::hypot(p.x - centre.x, p.y - centre.y) / std::max(std::hypot(w, h) / 2.0f, 1.0f));
    if (t < 1.0f / 3.0f) return mix(stops[0], stops[1], unit(3.0f * t));
    if (t < 2.0f / 3.0f) return mix(stops[1], stops[2], unit(3.0f * (t - 1.0f / 3.0f)));
    return mix(stops[2], stops[3], unit(3.0f * (t - 2.0f / 3.0f)));
  }
  }
  return c[0];
}

// Works from the signed distance d to the rounded outline, negative inside. The edge is softened
// over 1.5 units: full cover at d = -0.75, half on the outline, none at d = 0.75. The radius is
// held to half the shorter side, so large values give a capsule and not an inverted shape.
float corner_coverage(Rect inner, float radius, Vec2 p) {
  const float w = inner.width(), h = inner.height();
  const float r = std::clamp(radius, 0.0f, std::max(0.0f, std::min(w, h) / 2.0f));
  // Nearly square corners get full cover everywhere, so the straight edges aren't softened either.
  if (r <= 0.5f) return 1.0f;
  const Vec2 centre = inner.center();
  const float qx = std::abs(p.x - centre.x) - (w / 2.0f - r);
  const float qy = std::abs(p.y - centre.y) - (h / 2.0f - r);
  // In a 100 by 40 area with radius 10, the outer corner has qx = qy = 10 and d = 14.14 - 10 =
  // 4.14, so it is fully transparent. At the centre d is -20 and the cover is full.
  const float d =
      std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
  return unit((0.75f - d) / 1.5f);
}

// One cell for about two units of length, within limits: a width of 400 gives 200 columns, 900 is
// held to 360, and tiny sizes still get 48 by 32 cells.
MeshGrid mesh_grid(Vec2 inner_size) {
  const auto cells = [](float side, int lo, int hi) {
    const float n = std::ceil(std::max(side, 0.0f) / 2.0f);
    // The upper limit is tested on the float, because converting a value too large for an int
    // would be undefined.
    return n >= static_cast<float>(hi) ? hi : std::max(lo, static_cast<int>(n));
  };
  return {cells(inner_size.x, 48, 360), cells(inner_size.y, 32, 180)};
}

// Paints from back to front: the first colour over the whole banner, the background slightly
// inset, the photo if there is one, and a dark veil. The first layer shows as a thin rim and
// through the softened edge of the mesh.
void paint_profile_background(toolkit::Painter &painter, Rect rect, const ProfileBackground &bg,
                              std::optional<screens::avatars::SizedTexture> photo,
                              CornerRadius radii) {
  // The guard has to stay in a named variable: it covers all the painting up to the return,
  // whereas a temporary would end on this line.
  const auto keep_colours = system_windows::preserve_colors(painter);
  painter.rect_filled(rect, radii, bg.colors[0]);
  const Rect inner = rect.shrunk(0.75f);
  const CornerRadius inner_r = inner_radii(radii);
  if (bg.mode == Mode::solid) {
    painter.rect_filled(inner, inner_r, bg.colors[0]);
  } else if (inner.width() > 1.0f && inner.height() > 1.0f) {
    // The mesh has a single radius, taken from the north-west corner. An area of one unit or less
    // in either direction gets no mesh and shows the first colour.
    const CachedMesh &cached =
        mesh_for(painter.ctx(), bg, inner.size(), static_cast<float>(inner_r.nw));
    // Opacity is applied to the copied vertices and not stored in the cache, so a fading banner
    // reuses one mesh instead of building one for each step.
    const float fade = painter.opacity();
    toolkit::MeshShape &mesh = painter.add_mesh();
    mesh.vertices.resize(cached.vertices.size());
    for (std::size_t i = 0; i < cached.vertices.size(); ++i) {
      const toolkit::Vertex &v = cached.vertices[i];
      mesh.vertices[i] = {v.pos + inner.min, v.uv,
                          fade < 1.0f ? v.color.gamma_multiply(fade) : v.color};
    }
    mesh.indices.assign(cached.indices.begin(), cached.indices.end());
    mesh.known_bounds = inner;
  }
  // A texture without a size is skipped and the background shows instead. The tint leaves the
  // photo slightly translucent, at 218 of 255, so the background still colours it.
  if (photo && photo->width > 0 && photo->height > 0)
    image_textures::paint_texture_cover_rounded(
        painter, *photo, inner, inner_r, Color32::from_rgba_premultiplied(218, 218, 218, 218));
  // Drawn last so that it darkens the photo as well as the gradient.
  painter.rect_filled(inner, inner_r, Color32::from_black_alpha(42));
}

// ---- the editing widget ------------------------------------------------------------------------

const std::array<BackgroundPreset, 4> kBackgroundPresets{{
    {"Warm", "Теплый", Mode::solid, std::nullopt, {kDefaultColors[0], {}, {}, {}}},
    {"Parallel",
     "Параллель",
     Mode::gradient2,
     Shape::parallel,
     {Color32::from_rgb(0x3B, 0x96, 0xE2), Color32::from_rgb(0x5B, 0xCD, 0x9A), {}, {}}},
    {"Cone",
     "Конус",
     Mode::gradient2,
     Shape::cone,
     {Color32::from_rgb(0xD6, 0x58, 0x60), Color32::from_rgb(0x78, 0x54, 0xDA), {}, {}}},
    {"Circle",
     "Круг",
     Mode::gradient4,
     Shape::circle,
     {Color32::from_rgb(0xF4, 0xB8, 0x4A), Color32::from_rgb(0xDA, 0x5B, 0x54),
      Color32::from_rgb(0x78, 0x54, 0xDA), Color32::from_rgb(0x3E, 0xAB, 0xC6)}},
}};

// What a preset leaves open stays as the user had it. "Warm" sets the mode and colour 0, so the
// shape and colours 1 to 3 are still there when the user goes back to a gradient.
void apply_preset(const BackgroundPreset &preset, Mode &mode, Shape &shape,
                  std::array<Color32, 4> &colors) {
  mode = preset.mode;
  if (preset.shape) shape = *preset.shape;
  for (std::size_t i = 0; i < colors.size(); ++i)
    if (preset.colors[i]) colors[i] = *preset.colors[i];
}

namespace {

// The swatch of a preset: its first colour and the second it sets, or the next default.
Color32 swatch_end(const BackgroundPreset &preset) {
  // A preset with one colour still needs a second end for its button, so the swatch shows a
  // default that a click does not apply.
  return preset.colors[1].value_or(kDefaultColors[1]);
}

template <class T>
void choice_row(toolkit::Ui &ui, std::string_view probe_prefix, T &current,
                std::span<const std::pair<T, std::string_view>> choices) {
  // A click changes current at once, while pills drawn earlier in this frame keep their old look
  // until the next one.
  ui.horizontal([&](toolkit::Ui &row) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const auto response = pills::pill(row, choices[i].second, current == choices[i].first);
      if (probe::recording(row.ctx()))
        probe::record(row.ctx(), std::string(probe_prefix) + "#" + std::to_string(i), response);
      if (response.clicked) current = choices[i].first;
    }
  });
}

} // namespace

void profile_background_controls(toolkit::Ui &ui, Mode &mode, Shape &shape,
                                 std::array<Color32, 4> &colors, bool english) {
  const auto text = [english](std::string_view en, std::string_view ru) {
    return english ? en : ru;
  };
  const std::array<std::pair<Mode, std::string_view>, 3> modes{{
      {Mode::solid, text("1 color", "1 цвет")},
      {Mode::gradient2, text("2 colors", "2 цвета")},
      {Mode::gradient4, text("4 colors", "4 цвета")},
  }};
  // The type is named explicitly because it can't be deduced from an array passed where a span is
  // expected.
  choice_row<Mode>(ui, "profile-bg-mode", mode, modes);
  // Read after the mode row, so the shapes appear or vanish in the frame of the click. A hidden
  // shape keeps its value for the next gradient.
  if (mode != Mode::solid) {
    const std::array<std::pair<Shape, std::string_view>, 3> shapes{{
        {Shape::parallel, text("Parallel", "Параллель")},
        {Shape::cone, text("Cone", "Конус")},
        {Shape::circle, text("Circle", "Круг")},
    }};
    choice_row<Shape>(ui, "profile-bg-shape", shape, shapes);
  }
  ui.add_space(8.0f);
  ui.horizontal([&](toolkit::Ui &row) {
    for (std::size_t i = 0; i < kBackgroundPresets.size(); ++i) {
      const BackgroundPreset &preset = kBackgroundPresets[i];
      const auto response = pills::gradient_preset_button(
          row, text(preset.english, preset.russian), preset.colors[0].value_or(kDefaultColors[0]),
          swatch_end(preset));
      if (probe::recording(row.ctx()))
        probe::record(row.ctx(), "profile-bg-preset#" + std::to_string(i), response);
      if (response.clicked) apply_preset(preset, mode, shape, colors);
    }
  });
  ui.add_space(8.0f);
  // Counted after the clicks above, so a new mode shows its chips in the same frame.
  const std::size_t shown = color_count(mode);
  ui.horizontal([&](toolkit::Ui &row) {
    for (std::size_t i = 0; i < shown; ++i) {
      // The chips look alike to the toolkit, so each gets an id from its position to keep its
      // state separate.
      row.push_id("profile-bg-color-" + std::to_string(i), [&](toolkit::Ui &slot) {
        toolkit::Frame chip;
        chip.inner_margin = {9.0f, 9.0f, 7.0f, 7.0f};
        chip.corner_radius = toolkit::CornerRadius::same(std::uint8_t{8});
        chip.fill = Color32::from_rgb(255, 255, 255);
        // The white chip and its dark text look the same in either theme.
        std::optional<system_windows::PreserveColors> keep(
            system_windows::preserve_colors(slot.painter()));
        const auto framed = chip.show(slot, [&](toolkit::Ui &inside) {
          const std::string caption = (english ? "Color " : "Цвет ") + std::to_string(i + 1);
          username_color_chip(inside, caption, colors[i]);
        });
        // Ends the colour protection right after the chip, so that it doesn't reach what is drawn
        // next.
        keep.reset();
        if (probe::recording(slot.ctx()))
          probe::record(slot.ctx(), "profile-bg-color#" + std::to_string(i), framed.response);
      });
    }
  });
}

} // namespace ui::profile_background
