// The startup splash's two painters (see splash.hpp) and the root view's entry points to them.
#include "screens/splash.hpp"

#include "app/messenger_app.hpp"
#include "ui/chat_rows.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace screens::splash {
namespace {

using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontId;
using ui::toolkit::Stroke;

constexpr double pi = std::numbers::pi;

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb field_rgb{9, 15, 29};
constexpr Rgb haze_rgb{36, 87, 156};
constexpr Rgb star_rgb{188, 214, 255};
constexpr Rgb ring_rgb[ring_count] = {{69, 188, 255}, {174, 131, 255}, {218, 135, 11}};
constexpr Rgb card_fill_rgb{28, 53, 82};
constexpr Rgb card_outline_rgb{143, 210, 255};
constexpr Rgb name_rgb{228, 241, 255};
constexpr Rgb dot_rgb[3] = {{42, 139, 224}, {174, 131, 255}, {218, 135, 11}};
constexpr double dot_phase[3] = {0.0, -0.65, -1.3};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double frac(double v) { return v - std::floor(v); }
double ease_out_cubic(double x) {
  const double q = 1.0 - clamp01(x);
  return 1.0 - q * q * q;
}
std::uint8_t alpha(double a) {
  return static_cast<std::uint8_t>(std::floor(std::clamp(a, 0.0, 255.0)));
}
Color32 colour(Rgb c, double a) { return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, alpha(a)); }

} // namespace

Scene scene(Rect rect, double t) {
  Scene out;
  out.w = rect.max.x - rect.min.x;
  out.h = rect.max.y - rect.min.y;
  out.s = std::clamp(std::min(out.w, out.h) / 650.0f, 0.4f, 1.1f);
  out.centre = {(rect.min.x + rect.max.x) / 2.0f, (rect.min.y + rect.max.y) / 2.0f - 25.0f};
  const double x = clamp01((t - 0.55) / 1.2);
  out.k = x * x * (3.0 - 2.0 * x);
  out.intro = ease_out_cubic(t / 0.6);
  out.exit = ease_out_cubic((t - 2.42) / 0.58);
  out.T = std::max(t, 0.0);
  return out;
}

float ring_radius(const Scene &sc, int ring) {
  return static_cast<float>((1.0 - 0.42 * sc.k + 3.8 * sc.exit) * (194.0 - 15.0 * ring) * sc.s);
}

Vec2 orbit_point(const Scene &sc, int ring, double theta) {
  const double phi = ring * 2.0 * pi / 3.0 + 0.22 * sc.T;
  const double r = ring_radius(sc, ring);
  const double f = 0.4 * sc.k + 0.33;
  const double x = r * std::cos(theta);
  const double y = f * r * std::sin(theta);
  return {static_cast<float>(sc.centre.x + x * std::cos(phi) - y * std::sin(phi)),
          static_cast<float>(sc.centre.y + x * std::sin(phi) + y * std::cos(phi))};
}

Vec2 bead_rectangle_point(const Scene &sc, int ring, int bead) {
  const double u = bead / static_cast<double>(beads_per_ring);
  const float g = static_cast<float>(2.0 * frac(4.0 * u) - 1.0);
  Vec2 offset;
  switch ((bead + ring) % 4) {
  case 0:
    offset = {63.0f * g, -57.0f};
    break;
  case 1:
    offset = {63.0f, 57.0f * g};
    break;
  case 2:
    offset = {-63.0f * g, 57.0f};
    break;
  default:
    offset = {-63.0f, -57.0f * g};
    break;
  }
  return {sc.centre.x + offset.x * sc.s, sc.centre.y + offset.y * sc.s};
}

Vec2 bead_position(const Scene &sc, int ring, int bead) {
  const double u = bead / static_cast<double>(beads_per_ring);
  const Vec2 p = orbit_point(sc, ring, 2.0 * pi * u + (0.7 + 0.12 * ring) * sc.T);
  const Vec2 q = bead_rectangle_point(sc, ring, bead);
  const float m = static_cast<float>(sc.k * (1.0 - sc.exit));
  return {p.x + (q.x - p.x) * m, p.y + (q.y - p.y) * m};
}

void paint_scene(ui::toolkit::Ui &ui, Rect rect, std::optional<Logo> logo, double t, float o) {
  if (!(o > 0.001f) || rect.min.x >= rect.max.x || rect.min.y >= rect.max.y) return;
  ui::toolkit::Painter p = ui.painter().with_clip_rect(rect);
  const Scene sc = scene(rect, t);
  const float s = sc.s;
  const double op = o;
  const Vec2 c = sc.centre;

  p.rect_filled(rect, CornerRadius{}, colour(field_rgb, 255.0 * op));

  const float haze_scale = static_cast<float>(s * (1.0 + 4.0 * sc.exit));
  const Color32 haze = colour(haze_rgb, (0.7 * sc.intro + 1.5) * op);
  for (int radius = 298; radius >= 106; radius -= 16)
    p.circle_filled(c, static_cast<float>(radius) * haze_scale, haze);
  p.circle_filled(c, 90.0f * haze_scale, haze);

  for (int j = 0; j < star_count; ++j) {
    const Vec2 at{static_cast<float>(rect.min.x + frac(0.618034 * j) * sc.w),
                  static_cast<float>(rect.min.y + frac(0.414214 * j + 0.17) * sc.h)};
    const double a = (0.45 + 0.25 * std::sin(1.8 * sc.T + j)) * 80.0 * sc.intro * op;
    p.circle_filled(at, 0.8f + 0.35f * static_cast<float>(j % 3), colour(star_rgb, a));
  }

  for (int i = 0; i < ring_count; ++i) {
    const Color32 line = colour(ring_rgb[i], 65.0 * sc.intro * op);
    if (line.a > 0) {
      ui::toolkit::PathShape ring;
      ring.points.reserve(101);
      for (int n = 0; n <= 100; ++n)
        ring.points.push_back(orbit_point(sc, i, 2.0 * pi * n / 100.0));
      ring.closed = true;
      ring.stroke = Stroke{1.1f, line};
      p.add(std::move(ring));
    }
    const Color32 bead = colour(ring_rgb[i], 190.0 * sc.intro * op);
    const Color32 halo = colour(ring_rgb[i], 14.0 * sc.intro * op);
    const float bead_radius = static_cast<float>((1.0 - sc.k) * 1.5 + 3.0 * s);
    for (int n = 0; n < beads_per_ring; ++n) {
      const Vec2 b = bead_position(sc, i, n);
      p.circle_filled(b, bead_radius, bead);
      p.circle_filled(b, 7.0f * s, halo);
    }
  }

  const double L = ease_out_cubic((t - 1.05) / 0.9);
  const float a = static_cast<float>((0.18 * L + 0.82) *
                                     (122.0 + 8.0 * (1.0 - L) * std::sin(2.0 * sc.T)) * s / 2.0);
  const Rect card{{c.x - a, c.y - a}, {c.x + a, c.y + a}};
  const auto corner = CornerRadius::same(std::uint8_t{29});
  p.rect_filled(card, corner, colour(card_fill_rgb, 220.0 * L * op));
  p.rect_stroke(card, corner, Stroke{1.5f, colour(card_outline_rgb, 160.0 * L * op)});
  if (logo && logo->texture != 0) {
    ui::toolkit::RectShape picture;
    picture.rect = card.shrunk(12.0f * s);
    picture.fill = Color32::from_white_alpha(alpha(255.0 * L * op));
    picture.fill_texture = logo->texture;
    p.rect(std::move(picture));
  }

  const double N = ease_out_cubic((t - 1.6) / 0.65);
  p.text({c.x, static_cast<float>(c.y + 109.0 * s + 12.0 * (1.0 - N))}, {0.5f, 0.5f}, "Velmora",
         FontId{34.0f * std::max(s, 0.7f), {}}, colour(name_rgb, 255.0 * N * op));

  for (int m = 0; m < 3; ++m) {
    const double bounce = 4.0 * (1.0 - sc.exit) * (0.5 + 0.5 * std::sin(4.0 * sc.T + dot_phase[m]));
    p.circle_filled(
        {c.x + 13.0f * static_cast<float>(m - 1), static_cast<float>(c.y + 145.0 * s - bounce)},
        2.6f, colour(dot_rgb[m], 200.0 * N * op));
  }

  if (t >= input_claim_from) {
    const auto claim = ui.interact(rect, ui::toolkit::Id::from_text("startup-animation-input"),
                                   ui::toolkit::Sense{true, true, false});
    // A press is hit against the last pass drawn: while one with the claim is the last, a click
    // on the screen underneath goes to the splash. The probe lets a test see when that is over.
    ui::probe::record(ui.ctx(), "startup-animation-input", claim);
  }
}

Badge badge_layout(Rect area) {
  const float x0 = area.min.x;
  const float x1 = area.max.x;
  const float bw = std::clamp(x1 - x0 - 32.0f, 180.0f, 360.0f);
  // A window narrower than the badge keeps its left edge in view.
  const float left = std::max(x0 + 16.0f, std::min((x0 + x1) / 2.0f - bw / 2.0f, x1 - bw - 16.0f));
  const float top = std::max(area.min.y + 18.0f, area.max.y - 52.0f);
  Badge out;
  out.pill = Rect::from_min_size({left, top}, {bw, 30.0f});
  out.max_chars =
      std::max<std::size_t>(8, static_cast<std::size_t>(std::floor((bw - 24.0f) / 6.4f)));
  return out;
}

void paint_badge(ui::toolkit::Ui &ui, Rect area, float o) {
  if (!(o > 0.01f)) return;
  const Badge badge = badge_layout(area);
  ui::toolkit::Painter p = ui.painter();
  p.rect_filled(badge.pill, CornerRadius::same(std::uint8_t{15}),
                Color32::from_rgba_premultiplied(255, 255, 255, alpha(232.0 * o)));
  p.text(badge.pill.center(), {0.5f, 0.5f},
         screens::chat_rows::trim_for_row(version_line(), badge.max_chars), FontId{12.5f, {}},
         Color32::from_rgba_unmultiplied(16, 22, 31, alpha(210.0 * o)));
}

} // namespace screens::splash

namespace app {

void startup_animation::paint(ui::toolkit::Ui &ui, ui::toolkit::Rect area, double elapsed,
                              float opacity) {
  screens::splash::paint_scene(ui, area, std::nullopt, elapsed, opacity);
}

void paint_splash_version_badge(ui::toolkit::Ui &ui, ui::toolkit::Rect area, float opacity) {
  screens::splash::paint_badge(ui, area, opacity);
}

} // namespace app
