#include "ui/name_effect_ui.hpp"

#include "ui/theme.hpp"
#include "ui/toolkit/context.hpp"

#include <algorithm>
#include <cmath>

namespace name_effect_ui {

namespace {

using ui::toolkit::Color32;

Color32 mix(const shared::name_effects::Rgb &a, const shared::name_effects::Rgb &b, float t) {
  const auto channel = [t](std::uint8_t from, std::uint8_t to) {
    const float v = static_cast<float>(from) + t * (static_cast<float>(to) - from);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return Color32::from_rgb(channel(a[0], b[0]), channel(a[1], b[1]), channel(a[2], b[2]));
}

// The palette's colour at position u, which wraps around the first `count` colours.
Color32 palette_at(const shared::name_effects::NameEffect &effect, float u) {
  const std::size_t count = std::clamp<std::size_t>(effect.count, 1, effect.colors.size());
  const float scaled = (u - std::floor(u)) * static_cast<float>(count);
  const auto i = std::min(static_cast<std::size_t>(scaled), count - 1);
  return mix(effect.colors[i], effect.colors[(i + 1) % count], scaled - static_cast<float>(i));
}

} // namespace

UsernamePaint username_paint_from_value(std::string_view value) {
  const auto parts = shared::name_effects::split(value);
  std::string_view base = parts.base;
  UsernamePaint paint;
  paint.effect = parts.effect;
  for (const std::string_view separator : {"..", "->", "|"}) {
    const auto at = base.find(separator);
    if (at == std::string_view::npos) continue;
    paint.kind = UsernamePaint::Kind::gradient;
    paint.first = ui::theme::color_from_hex(base.substr(0, at));
    paint.second = ui::theme::color_from_hex(base.substr(at + separator.size()));
    return paint;
  }
  paint.first = paint.second = ui::theme::color_from_hex(base);
  return paint;
}

void paint_name_impl(const ui::toolkit::Painter &painter, std::string_view text,
                     const ui::toolkit::FontId &font, const UsernamePaint &paint,
                     std::optional<Color32> /*surface*/, float x, float y) {
  const auto &effect = paint.effect;
  if (!effect.active()) {
    const bool gradient = paint.kind == UsernamePaint::Kind::gradient;
    ui::theme::paint_text_by_cluster(
        painter, text, font,
        [&](std::size_t i, std::size_t n) {
          return gradient ? ui::theme::gradient_step(paint.first, paint.second, i, n) : paint.first;
        },
        x, y);
    return;
  }
  float turn = 0.0f;
  if (effect.animated_gradient) {
    ui::toolkit::Context &ctx = painter.ctx();
    turn = static_cast<float>(std::fmod(ctx.input().time * effect.rotation_speed, 1.0));
    ctx.request_repaint();
  }
  ui::theme::paint_text_by_cluster(
      painter, text, font,
      [&](std::size_t i, std::size_t n) {
        return palette_at(effect, turn + static_cast<float>(i) / static_cast<float>(n));
      },
      x, y);
}

} // namespace name_effect_ui
