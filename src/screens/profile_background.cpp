#include "ui/profile_background.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "shared/name_effects.hpp"
#include "ui/image_textures.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/context.hpp"

namespace ui::profile_background {

using toolkit::Color32;
using toolkit::Rect;
using toolkit::Vec2;

namespace {

using Mode = ProfileBackground::Mode;
using Shape = ProfileBackground::Shape;

std::size_t colour_count(Mode mode) {
  return mode == Mode::solid ? 1 : mode == Mode::gradient2 ? 2 : 4;
}

Color32 mix(Color32 a, Color32 b, float t) {
  const auto channel = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(x + (static_cast<float>(y) - x) * t));
  };
  return Color32::from_rgba_premultiplied(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b),
                                          channel(a.a, b.a));
}

// Position t (0..1) along the used colours, evenly spaced.
Color32 along(const ProfileBackground &bg, float t) {
  const std::size_t n = colour_count(bg.mode);
  if (n == 1) return bg.colours[0];
  const float x = std::clamp(t, 0.0f, 1.0f) * static_cast<float>(n - 1);
  const auto i = std::min(static_cast<std::size_t>(x), n - 2);
  return mix(bg.colours[i], bg.colours[i + 1], x - static_cast<float>(i));
}

} // namespace

ProfileBackground profile_background_from_value(std::string_view value) {
  ProfileBackground bg;
  std::string_view rest = shared::name_effects::split(value).base;
  const auto next = [&rest]() {
    const auto colon = rest.find(':');
    std::string_view part = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    return part;
  };
  const std::string_view mode = next();
  if (mode == "gradient2") bg.mode = Mode::gradient2;
  if (mode == "gradient4") bg.mode = Mode::gradient4;
  std::string_view colours = rest;
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    const std::string_view shape = rest.substr(0, colon);
    if (shape == "cone") bg.shape = Shape::cone;
    if (shape == "circle") bg.shape = Shape::circle;
    colours = rest.substr(colon + 1);
  } else if (rest == "parallel" || rest == "cone" || rest == "circle") {
    colours = {};
  }
  for (std::size_t i = 0; i < bg.colours.size() && !colours.empty(); ++i) {
    const auto bar = colours.find('|');
    const std::string_view one = colours.substr(0, bar);
    colours = bar == std::string_view::npos ? std::string_view() : colours.substr(bar + 1);
    if (!one.empty()) bg.colours[i] = ui::theme::color_from_hex(one);
  }
  return bg;
}

Color32 colour_at(const ProfileBackground &bg, float u, float v) {
  switch (bg.shape) {
  case Shape::parallel:
    return along(bg, (u + v) * 0.5f);
  case Shape::cone: {
    const float angle = std::atan2(v - 0.5f, u - 0.5f);
    return along(bg, (angle + std::numbers::pi_v<float>) / (2.0f * std::numbers::pi_v<float>));
  }
  case Shape::circle:
    return along(bg, std::hypot(u - 0.5f, v - 0.5f) / std::numbers::sqrt2_v<float> * 2.0f);
  }
  return bg.colours[0];
}

void paint_profile_background(toolkit::Painter &painter, Rect rect, const ProfileBackground &bg,
                              std::optional<screens::avatars::SizedTexture> photo, float radius) {
  if (rect.width() <= 1.0f || rect.height() <= 1.0f) return;
  if (photo && photo->width > 0 && photo->height > 0) {
    ui::image_textures::paint_texture_cover_rounded(
        painter, *photo, rect,
        toolkit::CornerRadius::same(static_cast<std::uint8_t>(std::clamp(radius, 0.0f, 255.0f))),
        Color32::from_rgb(255, 255, 255));
    return;
  }
  // A fan over the rounded outline: the centre and eight points per corner.
  constexpr int per_corner = 8;
  const float r = std::clamp(radius, 0.0f, std::min(rect.width(), rect.height()) * 0.5f);
  const float fade = painter.opacity();
  const auto vertex = [&](Vec2 p) {
    const float u = (p.x - rect.min.x) / rect.width();
    const float v = (p.y - rect.min.y) / rect.height();
    return toolkit::Vertex{p, {0, 0}, colour_at(bg, u, v).gamma_multiply(fade)};
  };
  toolkit::MeshShape &mesh = painter.add_mesh();
  mesh.vertices.clear();
  mesh.indices.clear();
  mesh.vertices.push_back(vertex(rect.center()));
  const std::array<Vec2, 4> centres{
      Vec2{rect.max.x - r, rect.max.y - r}, Vec2{rect.min.x + r, rect.max.y - r},
      Vec2{rect.min.x + r, rect.min.y + r}, Vec2{rect.max.x - r, rect.min.y + r}};
  for (int corner = 0; corner < 4; ++corner)
    for (int i = 0; i <= per_corner; ++i) {
      const float a = (static_cast<float>(corner) + static_cast<float>(i) / per_corner) *
                      std::numbers::pi_v<float> * 0.5f;
      const Vec2 c = centres[static_cast<std::size_t>(corner)];
      mesh.vertices.push_back(vertex({c.x + r * std::cos(a), c.y + r * std::sin(a)}));
    }
  const auto outline = static_cast<std::uint32_t>(mesh.vertices.size() - 1);
  for (std::uint32_t i = 0; i < outline; ++i) {
    mesh.indices.push_back(0);
    mesh.indices.push_back(1 + i);
    mesh.indices.push_back(1 + (i + 1) % outline);
  }
}

} // namespace ui::profile_background
