/*
 * Reads a stored username colour value into a paint and draws names with it, including gradients,
 * glows, particles and glitches. A name is laid out once; the layers are that galley or recoloured
 * copies of it, with colours worked out per vertex from the position in the name and the effect
 * clock. The start colour's alpha stands for the whole name's opacity, and most effect colours are
 * scaled by it. No animation state is kept: a frame follows from the paint, the clock and the
 * pointer, and moving effects ask for the next repaint themselves.
 */
#include "ui/name_effect_ui.hpp"

#include "client_core/models.hpp"
#include "common/utf8.hpp"
#include "ui/effects.hpp"
#include "ui/root_window.hpp"
#include "ui/system_windows.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/galley.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace name_effect_ui {

namespace {

namespace ne = shared::name_effects;
using ne::NameStyle;
using ui::toolkit::Color32;
using ui::toolkit::Galley;
using ui::toolkit::Painter;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

constexpr float kTau = 2.0f * std::numbers::pi_v<float>;
constexpr float kCullMargin = 16.0f;
constexpr double kRepaintSeconds = 0.033;
constexpr std::uint64_t kMostParticles = 80;
constexpr std::uint32_t kSeedModulus = 65521;

std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Every byte, alpha included, times k, rounded half up.
Color32 multiply(Color32 c, float k) {
  const auto scale = [k](std::uint8_t v) { return byte_of(static_cast<float>(v) * k + 0.5f); };
  return Color32::from_rgba_premultiplied(scale(c.r), scale(c.g), scale(c.b), scale(c.a));
}

// Interpolates the premultiplied bytes, alpha included, and drops the fraction: 0 to 255 at m =
// 0.5 gives 127. The bytes are clamped but m is not, so the callers here pass it already limited
// to 0..1.
Color32 mix(Color32 base, Color32 other, float m) {
  const auto channel = [m](std::uint8_t a, std::uint8_t b) {
    return byte_of(static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * m);
  };
  return Color32::from_rgba_premultiplied(channel(base.r, other.r), channel(base.g, other.g),
                                          channel(base.b, other.b), channel(base.a, other.a));
}

Color32 opaque(const ne::Rgb &rgb) { return Color32::from_rgb(rgb[0], rgb[1], rgb[2]); }

float fract(float x) { return x - std::floor(x); }

// The share of the name's colour that is covered: every effect colour follows it.
float alpha_of(const UsernamePaint &paint) { return static_cast<float>(paint.start.a) / 255.0f; }

// The palette is a ring: the last colour blends back into the first. With 3 colours, u = 0.5 gives
// x = 1.5, halfway between colours 1 and 2, and u = 0.9 gives x = 2.7, which is 70 percent of the
// way from colour 2 to colour 0.
Color32 palette_color(const UsernamePaint &paint, float u) {
  const ne::NameEffect &e = paint.effect;
  const int n = std::clamp<int>(e.count, 2, 6);
  // u is a fraction; anything else (NaN from a hand-made effect) reads as its start.
  const float x = std::isfinite(u) ? std::clamp(u, -1.0f, 2.0f) * static_cast<float>(n) : 0.0f;
  int i = static_cast<int>(std::floor(x)) % n;
  if (i < 0) i += n;
  const int j = i + 1 == n ? 0 : i + 1;
  const float f = std::clamp(x - std::trunc(x), 0.0f, 1.0f);
  return multiply(mix(opaque(e.colors[static_cast<std::size_t>(i)]),
                      opaque(e.colors[static_cast<std::size_t>(j)]), f),
                  alpha_of(paint));
}

Color32 base_color(const UsernamePaint &paint, float t) {
  if (!paint.end) return paint.start;
  return mix(paint.start, *paint.end, std::clamp(t, 0.0f, 1.0f));
}

bool pulses(NameStyle s) { return s == NameStyle::neon_glow || s == NameStyle::star_dust; }

// False means the laid-out galley can be drawn as it is, without a copy. The glowing styles are
// absent: on a laid-out name their pulse is in the halo copies, not in the letters.
bool recolours(const UsernamePaint &paint) {
  const NameStyle s = paint.effect.style;
  return paint.end || paint.effect.animated_gradient || s == NameStyle::holographic ||
         s == NameStyle::gradient_flow || s == NameStyle::metallic_shine;
}

// WCAG relative luminance of the stored bytes.
float luminance(Color32 c) {
  const auto linear = [](std::uint8_t v) {
    const float s = static_cast<float>(v) / 255.0f;
    return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
  };
  return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
}

// Works on a copy, because the galley is shared and may be a cached layout that other text still
// draws from.
template <class Recolour> std::shared_ptr<Galley> recoloured(const Galley &galley, Recolour &&f) {
  auto copy = std::make_shared<Galley>(galley);
  for (auto &row : copy->rows)
    for (auto &v : row.mesh.vertices)
      v.color = f(v);
  return copy;
}

std::shared_ptr<Galley> in_one_colour(const Galley &galley, Color32 colour) {
  return recoloured(galley, [colour](const ui::toolkit::TextVertex &) { return colour; });
}

// Against a surface, the shadow weakens as the text's own contrast rises: contrast 1 gives k =
// 0.58, 2.75 gives 0.29, and 4.5 or more gives no shadow.
Color32 shadow_of(Color32 c, Shadow shadow) {
  float k = 0.6f;
  if (shadow.mode == Shadow::Mode::against_surface)
    k = std::clamp((4.5f - ui::theme::text_contrast(c, shadow.surface)) / 3.5f, 0.0f, 1.0f) * 0.58f;
  if (k <= 0.0f) return ui::toolkit::kTransparent;
  // Light text gets a black shadow and dark text a white one; the text's alpha scales it, so a
  // faded name has a faded shadow.
  const std::uint8_t grey = luminance(c) >= 0.175f ? 0 : 255;
  return multiply(Color32::from_gray(grey), k * static_cast<float>(c.a) / 255.0f);
}

// The 24 faint copies of the glowing styles: radii 1.5, 3 and 5, eight directions each.
constexpr std::array<float, 3> kGlowRadii = {1.5f, 3.0f, 5.0f};
constexpr std::array<Vec2, 3> kHaloOffsets = {Vec2{-1, 0}, Vec2{1, 0}, Vec2{0, -1}};

void paint_under_layers(Painter &painter, const Galley &galley, const UsernamePaint &paint,
                        float phase, Vec2 pos) {
  const ne::NameEffect &e = paint.effect;
  if (pulses(e.style)) {
    // At intensity 1 the factor swings between 0.0135 and 0.045. Each copy is very faint alone,
    // and the glow comes from 24 of them overlapping. paint.start already carries the name's
    // alpha, so it is not applied again here, unlike for the opaque tint below.
    const float g = (0.65f + 0.35f * std::sin(phase)) * e.intensity * 0.045f;
    const auto copy = in_one_colour(galley, multiply(paint.start, g));
    for (const float r : kGlowRadii)
      for (int k = 0; k < 8; ++k) {
        const float angle = static_cast<float>(k) * std::numbers::pi_v<float> / 4.0f;
        painter.galley(pos + Vec2{std::cos(angle) * r, std::sin(angle) * r}, copy, paint.start);
      }
    return;
  }
  if (e.style != NameStyle::frost && e.style != NameStyle::fire) return;
  const Color32 tint =
      e.style == NameStyle::frost ? Color32{135, 225, 255, 255} : Color32{255, 120, 45, 255};
  const auto copy = in_one_colour(galley, multiply(tint, 0.3f * e.intensity * alpha_of(paint)));
  for (const Vec2 offset : kHaloOffsets)
    painter.galley(pos + offset, copy, paint.start);
}

std::shared_ptr<const Galley> recolour_text(const std::shared_ptr<const Galley> &galley,
                                            const UsernamePaint &paint, float phase, float clock) {
  const NameStyle s = paint.effect.style;
  const float width = std::max(galley->rect.width(), 1.0f);
  const float height = std::max(galley->rect.height(), 1.0f);
  const float left = galley->rect.min.x;
  if (s == NameStyle::gradient_flow || s == NameStyle::metallic_shine)
    return recoloured(*galley, [&](const ui::toolkit::TextVertex &v) {
      return style_color(paint, v.pos.x / width, clock);
    });
  if (s == NameStyle::holographic || paint.effect.animated_gradient)
    return recoloured(*galley, [&](const ui::toolkit::TextVertex &v) {
      // Angle around the middle of the name, with both axes scaled to the name's size; turned by
      // the phase and divided by a full turn, it becomes a place on the palette ring.
      const float angle =
          std::atan2((v.pos.y - height / 2.0f) / height, (v.pos.x - width / 2.0f) / width);
      return palette_color(paint, fract((angle - phase) / kTau));
    });
  return recoloured(*galley, [&](const ui::toolkit::TextVertex &v) {
    return base_color(paint, (v.pos.x - left) / width);
  });
}

// Turns an anchor point into the top left corner: for x = 100 and a width of 40, center gives 80
// and end gives 60.
Vec2 anchored(Anchor anchor, Vec2 size, float x, float y) {
  const auto shift = [](Align a, float extent) {
    return a == Align::center ? extent / 2.0f : a == Align::end ? extent : 0.0f;
  };
  return {x - shift(anchor.horizontal, size.x), y - shift(anchor.vertical, size.y)};
}

} // namespace

// ---- username colour values --------------------------------------------------------------------

UsernamePaint username_paint_from_value(std::string_view value) {
  const auto parts = ne::split(value);
  UsernamePaint paint;
  paint.effect = parts.effect;
  const std::string_view base = common::utf8::trim(parts.base);
  // Separators are tried in this order, not by their position in the text, and the first one found
  // splits the value at its first occurrence. A value without one is a single colour.
  for (const std::string_view separator : {"..", "->", "|"}) {
    const auto at = base.find(separator);
    if (at == std::string_view::npos) continue;
    paint.start = ui::theme::color_from_hex(base.substr(0, at));
    paint.end = ui::theme::color_from_hex(base.substr(at + separator.size()));
    return paint;
  }
  paint.start = ui::theme::color_from_hex(base);
  return paint;
}

// Writes red, green and blue, so alpha and any effect are not kept. Each byte becomes its high and
// low hex digit: 42 is 2 and 10, written 2A.
std::string username_color_value(Color32 start, std::optional<Color32> end) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string out;
  const auto append = [&](Color32 c) {
    out += '#';
    for (const std::uint8_t b : {c.r, c.g, c.b}) {
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  };
  append(start);
  if (end) {
    out += "..";
    append(*end);
  }
  return out;
}

std::optional<UsernamePaint> member_username_paint(const client_core::models::ChatMember &member) {
  if (!member.show_username_color || !member.username_color) return std::nullopt;
  return username_paint_from_value(*member.username_color);
}

// Sets the alpha and does not multiply the old one: opacity 0.5 gives 127 whatever it was before.
// Start from the full paint each time, since the stored red, green and blue are taken as not
// premultiplied. NaN counts as 0.
UsernamePaint fade_username_paint(const UsernamePaint &paint, float opacity) {
  const float o = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
  const auto alpha = static_cast<std::uint8_t>(o * 255.0f);
  const auto rebuild = [alpha](Color32 c) {
    return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, alpha);
  };
  UsernamePaint out = paint;
  out.start = rebuild(paint.start);
  if (paint.end) out.end = rebuild(*paint.end);
  return out;
}

// ---- clock -------------------------------------------------------------------------------------

bool effects_animate(ui::toolkit::Context &ctx) {
  return ctx.style().animation_time > 0.0f && !root_window_minimized(ctx);
}

float effect_clock(ui::toolkit::Context &ctx) {
  // Zero while animations are off or the window is minimised, which holds the effects at a fixed
  // first frame instead of hiding them.
  return effects_animate(ctx) ? static_cast<float>(ctx.input().time) : 0.0f;
}

// ---- colours -----------------------------------------------------------------------------------

Color32 style_color(const UsernamePaint &paint, float t, float clock) {
  const ne::NameEffect &e = paint.effect;
  switch (e.style) {
  case NameStyle::gradient_flow:
    // Half the palette spans the name, and the subtraction moves the colours to the right as time
    // passes when the speed is positive.
    return palette_color(paint, fract(0.5f * t - e.rotation_speed * clock));
  case NameStyle::metallic_shine: {
    // The glint's centre runs from -0.3 to 1.3, so with a half-width of 0.22 it starts and ends
    // off the name. With p = 0.5 the centre is 0.5, and at t = 0.61 band is 0.5, which gives a
    // quarter of the intensity after squaring.
    const float p = fract(e.rotation_speed * clock);
    const float band = std::clamp(1.0f - std::abs(t - (1.6f * p - 0.3f)) / 0.22f, 0.0f, 1.0f);
    const Color32 gold = multiply(Color32{255, 241, 174, 255}, alpha_of(paint));
    return mix(base_color(paint, t), gold, std::clamp(e.intensity * band * band, 0.0f, 1.0f));
  }
  case NameStyle::neon_glow:
  case NameStyle::star_dust: {
    const float m = std::clamp(
        e.intensity * (0.5f * std::sin(kTau * e.rotation_speed * clock) + 0.5f) * 0.2f, 0.0f, 1.0f);
    return mix(base_color(paint, t), multiply(ui::toolkit::kWhite, alpha_of(paint)), m);
  }
  default:
    return base_color(paint, t);
  }
}

Color32 inline_color(ui::toolkit::Context &ctx, const UsernamePaint &paint, float t) {
  const ne::NameEffect &e = paint.effect;
  const bool running = effects_animate(ctx);
  const float clock = effect_clock(ctx);
  switch (e.style) {
  case NameStyle::neon_glow:
  case NameStyle::gradient_flow:
  case NameStyle::metallic_shine:
  case NameStyle::star_dust:
    if (running) ctx.request_repaint_after(kRepaintSeconds);
    return style_color(paint, t, clock);
  default:
    break;
  }
  if (e.style == NameStyle::holographic || e.animated_gradient)
    return palette_color(paint, fract(t + e.rotation_speed * clock));
  // The sine stays above 0.94 for about 0.26 s of each 2.3 s period, so the glitch shows as a
  // short flash.
  if (e.style == NameStyle::glitch && running && std::sin(2.7f * clock) > 0.94f)
    return Color32{65, 225, 255, 255};
  return base_color(paint, t);
}

// ---- decorations -------------------------------------------------------------------------------

void decorate(Painter &painter, Rect rect, const UsernamePaint &paint) {
  if (!rect.expanded(kCullMargin).intersects(painter.clip_rect())) return;
  ui::toolkit::Context &ctx = painter.ctx();
  const ne::NameEffect &e = paint.effect;
  const float clock = effect_clock(ctx);
  const bool own_particles = e.style == NameStyle::frost || e.style == NameStyle::fire ||
                             e.style == NameStyle::constellation || e.style == NameStyle::star_dust;
  const std::uint64_t granted =
      e.particles || own_particles
          ? effects::budget(painter, rect, std::min<std::uint64_t>(e.density, kMostParticles))
          : 0;
  const float seed = static_cast<float>(e.seed % kSeedModulus);
  const float k = e.particle_speed * clock;
  const float width = rect.width();
  const float y0 = rect.center().y;
  const float spread = rect.height() / 2.0f + 10.0f;
  const float strength = e.intensity * alpha_of(paint);
  Vec2 previous;
  for (std::uint64_t i = 0; i < granted; ++i) {
    const float fi = static_cast<float>(i);
    // Successive particles are a golden angle apart, which spreads them without storing positions:
    // each is worked out again from its index, the seed and the clock.
    const float alpha = 2.399963f * fi + seed;
    // f is the particle's age from 0 to 1. Golden-ratio steps give neighbours different ages (0,
    // 0.618, 0.236 at clock 0), so they do not fade together.
    const float f = fract(0.618034f * fi + 0.35f * k);
    const Vec2 anchor{rect.min.x + width * (std::sin(alpha) + 1.0f) / 2.0f, y0};
    const Vec2 radial = Vec2{std::cos(alpha), std::sin(alpha)} * (3.0f + 16.0f * f);
    Vec2 offset = radial;
    Color32 base = opaque(e.particle_color);
    float brightness = 1.0f - f;
    switch (e.style) {
    case NameStyle::fire: {
      const float g = std::clamp(f, 0.0f, 1.0f);
      offset = {3.0f * std::sin(alpha), -23.0f * f};
      base = Color32::from_rgb(255, byte_of(200.0f - 135.0f * g), byte_of(65.0f - 35.0f * g));
      break;
    }
    case NameStyle::star_dust: {
      // Stars do not drift outwards: they sway by up to 5 points and twinkle, with the squared
      // sine keeping brightness between 0.2 and 1.
      offset = {5.0f * std::sin(0.2f * k + alpha), spread * std::cos(alpha)};
      const float s = std::sin(alpha + 2.5f * k);
      brightness = 0.2f + 0.8f * s * s;
      break;
    }
    case NameStyle::frost:
      base = Color32::from_rgb(155, 225, 255);
      break;
    default:
      break;
    }
    const Color32 colour = multiply(base, brightness * strength);
    const Vec2 c = anchor + offset;
    if (e.style == NameStyle::frost) {
      painter.line_segment(c - Vec2{1.8f, 1.8f}, c + Vec2{1.8f, 1.8f}, {0.7f, colour});
    } else if (e.style == NameStyle::star_dust && i % 4 == 0) {
      painter.line_segment(c - Vec2{2.5f, 0.0f}, c + Vec2{2.5f, 0.0f}, {0.7f, colour});
      painter.line_segment(c - Vec2{0.0f, 2.5f}, c + Vec2{0.0f, 2.5f}, {0.7f, colour});
    } else if (e.style == NameStyle::constellation && i > 0) {
      // Joined to the particle before it; the first has no predecessor, and previous is not yet
      // set for it.
      painter.line_segment(previous, c, {0.5f, multiply(colour, 0.35f)});
    }
    painter.circle_filled(c, 1.7f - f, colour);
    previous = c;
  }
  // Outside the loop, so an effect that was granted no particles still keeps its colours moving.
  if (e.active() && effects_animate(ctx)) ctx.request_repaint_after(kRepaintSeconds);
}

// ---- names -------------------------------------------------------------------------------------

namespace {

// Every layer of the name from its one layout: halo copies, shadow and glitch copies all reuse
// `galley`, so a long name costs one layout (or one cache look-up) per call.
void paint_laid_out(Painter &painter, const std::shared_ptr<const Galley> &galley, bool empty,
                    const UsernamePaint &paint, Shadow shadow, Vec2 pos) {
  const Rect rect = Rect::from_min_size(pos, galley->size());
  // Nothing below runs for a name outside the clip, so it asks for no repaint either.
  if (!rect.expanded(kCullMargin).intersects(painter.clip_rect())) return;
  ui::toolkit::Context &ctx = painter.ctx();

  const ne::NameEffect &e = paint.effect;
  const float clock = effect_clock(ctx);
  float phase = kTau * e.rotation_speed * clock;
  if (e.style == NameStyle::holographic && effects_animate(ctx)) {
    const auto pointer = ctx.input().pointer;
    if (pointer && rect.expanded(60.0f).contains(*pointer))
      phase += (pointer->x - rect.center().x) / std::max(rect.width(), 1.0f);
  }

  // Painting order is depth here: halo, particles, shadow, letters and last the glitch copies.
  paint_under_layers(painter, *galley, paint, phase, pos);
  const std::shared_ptr<const Galley> text_galley =
      recolours(paint) ? recolour_text(galley, paint, phase, clock) : galley;
  decorate(painter, rect, paint);
  if (shadow.mode != Shadow::Mode::none && !empty) {
    Color32 last_in{};
    Color32 last_out{};
    bool known = false;
    const auto grey = recoloured(*text_galley, [&](const ui::toolkit::TextVertex &v) {
      // Neighbouring vertices often share a colour, so the last result is kept to spare the
      // contrast and luminance work. known is needed because the first colour may equal the
      // default value of last_in.
      if (!known || v.color != last_in) {
        last_in = v.color;
        last_out = shadow_of(v.color, shadow);
        known = true;
      }
      return last_out;
    });
    painter.galley(pos + Vec2{0.0f, 1.0f}, grey, paint.start);
  }
  painter.galley(pos, text_galley, paint.start);

  // At clock 0 the sine is 0, so no glitch is drawn while effects stand still.
  if (e.style == NameStyle::glitch && std::sin(2.7f * clock) > 0.94f) {
    Painter clipped = painter.with_clip_rect(rect);
    clipped.galley({pos.x - 2.0f * e.intensity, pos.y},
                   in_one_colour(*text_galley, {128, 43, 65, 128}), paint.start);
    clipped.galley({pos.x + 2.0f * e.intensity, pos.y},
                   in_one_colour(*text_galley, {33, 113, 128, 128}), paint.start);
  }
}

void paint_laid_out_on_surface(Painter &painter, const std::shared_ptr<const Galley> &galley,
                               bool empty, const UsernamePaint &paint,
                               std::optional<Color32> surface, Vec2 pos) {
  // Held in a named variable so that it lasts until the painting below is done.
  const auto keep_colours = ui::system_windows::preserve_colors(painter);
  paint_laid_out(painter, galley, empty, paint,
                 surface ? Shadow::against(*surface) : Shadow::fixed(), pos);
}

} // namespace

void paint_name_impl(Painter &painter, std::string_view text, const ui::toolkit::FontId &font,
                     const UsernamePaint &paint, Shadow shadow, float x, float y) {
  paint_laid_out(painter, painter.ctx().fonts().layout_text(text, font, paint.start), text.empty(),
                 paint, shadow, {x, y});
}

void paint_name_on_surface(Painter &painter, std::string_view text, const ui::toolkit::FontId &font,
                           const UsernamePaint &paint, std::optional<Color32> surface, float x,
                           float y) {
  paint_laid_out_on_surface(painter, painter.ctx().fonts().layout_text(text, font, paint.start),
                            text.empty(), paint, surface, {x, y});
}

void banner_caption(Painter &painter, Anchor anchor, std::string_view text,
                    const ui::toolkit::FontId &font, const UsernamePaint &paint, float x, float y) {
  const auto galley = painter.ctx().fonts().layout_text(text, font, paint.start);
  // No surface is passed, so the caption gets the fixed shadow whatever lies behind it.
  paint_laid_out_on_surface(painter, galley, text.empty(), paint, std::nullopt,
                            anchored(anchor, galley->size(), x, y));
}

void title(Painter &painter, Anchor anchor, std::string_view text, const ui::toolkit::FontId &font,
           Color32 colour, float x, float y, std::string_view value) {
  UsernamePaint paint;
  paint.start = colour;
  // Just the effect is taken from value; a colour written there gives way to the colour argument.
  paint.effect = ne::split(value).effect;
  const auto galley = painter.ctx().fonts().layout_text(text, font, colour);
  const Vec2 at = anchored(anchor, galley->size(), x, y);
  // What the theme's gradient-text painter does for a solid paint, without depending on it.
  const auto keep_colours = ui::system_windows::preserve_colors(painter);
  // Without an active effect the layered path is skipped: the galley is drawn once and no repaint
  // is asked for.
  if (paint.effect.active()) {
    paint_laid_out(painter, galley, text.empty(), paint, Shadow::none(), at);
  } else if (!text.empty()) {
    painter.galley(at, galley, colour);
  }
}

} // namespace name_effect_ui
