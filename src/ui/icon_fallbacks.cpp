// The drawings in points painted when a kind has no texture: a fixed 24-point design around the
// rectangle's centre, strokes 1.8 points wide, not scaled with the icon.

#include "ui/icons.hpp"

#include <cmath>
#include <numbers>

namespace ui::icons {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Painter;
using toolkit::Rect;
using toolkit::Stroke;
using toolkit::Vec2;

constexpr float kStroke = 1.8f;

// Draws in offsets from the icon's centre, with x to the right and y downwards, in a single tint.
// It holds a reference to the painter, so it is meant to live only for one paint call.
struct Pen {
  Painter &painter;
  Vec2 c;
  Color32 tint;

  // With the centre at (100, 50), the offset (-8, 7) lands at (92, 57).
  Vec2 at(float x, float y) const { return {c.x + x, c.y + y}; }
  Stroke stroke(float width = kStroke) const { return {width, tint}; }
  void ring(float x, float y, float r) const { painter.circle_stroke(at(x, y), r, stroke()); }
  void dot(float x, float y, float r) const { painter.circle_filled(at(x, y), r, tint); }
  void line(float x0, float y0, float x1, float y1) const {
    painter.line_segment(at(x0, y0), at(x1, y1), stroke());
  }
  // Corners go in as minimum then maximum, so x0 and y0 must be the smaller values.
  void box(float x0, float y0, float x1, float y1, std::uint8_t radius) const {
    painter.rect_stroke(Rect{at(x0, y0), at(x1, y1)}, CornerRadius::same(radius), stroke());
  }
  void filled_box(float x0, float y0, float x1, float y1, std::uint8_t radius) const {
    painter.rect_filled(Rect{at(x0, y0), at(x1, y1)}, CornerRadius::same(radius), tint);
  }
  // The points are offsets like those of the other helpers. A path is given either a fill or a
  // stroke here, not both.
  void polyline(std::initializer_list<Vec2> points, bool closed, bool filled = false) const {
    toolkit::PathShape path;
    for (const Vec2 p : points)
      path.points.push_back(at(p.x, p.y));
    path.closed = closed;
    if (filled)
      path.fill = tint;
    else
      path.stroke = stroke();
    painter.add(std::move(path));
  }
  // The outline ends at x = 0, which leaves the right half free for what the mute case adds.
  void speaker() const { polyline({{-9, -3}, {-5, -3}, {0, -8}, {0, 8}, {-5, 3}, {-9, 3}}, true); }
};

} // namespace

// Most designs use only the centre of rect; the slashed ring and the webcam also use its size. The
// switch has no default, so a kind without a case paints nothing.
void paint_fallback_icon(Painter &painter, Rect rect, AppIcon kind, Color32 tint) {
  const Pen p{painter, rect.center(), tint};
  using K = AppIcon;
  switch (kind) {
  case K::location:
  case K::video:
  case K::files:
  case K::audio_files:
  case K::links:
  case K::voice_messages:
  case K::gif:
  case K::edit:
  case K::copy:
  case K::forwarding:
  case K::receiving:
  case K::quote:
  case K::repeat:
  case K::selections:
  case K::close:
  case K::additional_window:
  case K::save:
  case K::update:
    // The ring spans y from -9 to 3, and the two lines run from its lower sides to a tip at (0,
    // 9).
    p.ring(0, -3, 6);
    p.dot(0, -3, 1.8f);
    p.line(-4, 2, 0, 9);
    p.line(4, 2, 0, 9);
    return;
  case K::game:
  case K::offwebcam:
  case K::call_mute:
  case K::offheadphones:
  case K::voiceroom:
  case K::privateroom:
  case K::blockingroom:
  case K::live:
  case K::screensharing:
  case K::offscreen:
  case K::offcall:
    p.ring(0, 0, 8);
    // Unlike the ring, this slash follows the rectangle: in a 40-point square it runs from (-20,
    // -20) to (20, 20), while the ring keeps radius 8.
    painter.line_segment(rect.min, rect.max, p.stroke());
    return;
  case K::block:
  case K::privacy:
  case K::back:
    p.ring(0, 0, 8.5f);
    // The ends lie about 8.49 from the centre, so the slash meets the ring of radius 8.5.
    p.line(-6, 6, 6, -6);
    return;
  case K::add:
  case K::attach:
    p.line(-8, 0, 8, 0);
    p.line(0, -8, 0, 8);
    return;
  case K::info:
  case K::language:
    p.ring(0, 0, 8);
    p.dot(0, -4.8f, 1.3f);
    p.line(0, -1, 0, 6);
    return;
  case K::report:
  case K::email_in:
    p.ring(0, 0, 8);
    p.line(0, -5, 0, 2);
    p.dot(0, 6, 1.3f);
    return;
  case K::pin_code:
  case K::pass:
    p.line(-5, -8, 6, 3);
    return;
  case K::to_send:
  case K::eye:
    return;
  case K::archive:
  case K::data:
    p.box(-8, -4, 8, 8, 2);
    // The lid's bottom edge falls on the body's top edge at y = -4, and it juts out one point on
    // either side.
    p.box(-9, -8, 9, -4, 1);
    p.line(-2, 1, 2, 1);
    return;
  case K::trash:
    p.box(-6.5f, -5.5f, 6.5f, 9.5f, 2);
    p.line(-8, -8, 8, -8);
    p.line(-3, -11, 3, -11);
    return;
  case K::clear:
    p.line(-8, 7, 5, -6);
    p.line(-3, 8, 8, 8);
    return;
  case K::moon:
    p.ring(0, 0, 8);
    // Must come after the ring: the disc, shifted up and right, covers part of it and leaves a
    // crescent at the lower left. Its colour is fixed and does not follow tint.
    painter.circle_filled(p.at(4, -3), 8, Color32::from_rgb(0xEE, 0xF4, 0xF8));
    return;
  case K::gear:
    p.ring(0, 0, 7);
    p.ring(0, 0, 2.2f);
    // The teeth start at 8.5, just clear of the ring, whose stroke reaches 7.9.
    p.line(8.5f, 0, 10.5f, 0);
    p.line(-8.5f, 0, -10.5f, 0);
    p.line(0, 8.5f, 0, 10.5f);
    p.line(0, -8.5f, 0, -10.5f);
    return;
  case K::sun:
    p.ring(0, 0, 5.4f);
    for (int i = 0; i < 8; ++i) {
      // Steps of 45 degrees: i = 2 gives 90 degrees, a ray from (0, 8) to (0, 10.8), straight down
      // because y grows downwards.
      const float a = static_cast<float>(i) * std::numbers::pi_v<float> / 4;
      p.line(8 * std::cos(a), 8 * std::sin(a), 10.8f * std::cos(a), 10.8f * std::sin(a));
    }
    return;
  case K::panel:
    p.box(-8.5f, -8, 8.5f, 8, 2);
    p.line(-2.5f, -8, -2.5f, 8);
    return;
  case K::mute:
    p.speaker();
    p.line(3, -3, 9, 3);
    p.line(3, 3, 9, -3);
    return;
  case K::sound:
    p.speaker();
    // These are whole circles around the icon's centre, so they also pass behind and across the
    // speaker.
    p.ring(0, 0, 7);
    p.ring(0, 0, 11);
    return;
  case K::more:
    p.dot(0, -6, 1.8f);
    p.dot(0, 0, 1.8f);
    p.dot(0, 6, 1.8f);
    return;
  case K::unread:
    p.box(-9, -7, 9, 7, 2);
    p.polyline({{-9, -5}, {0, 1}, {9, -5}}, false);
    return;
  case K::check:
    p.polyline({{-5, 0}, {-1, 4}, {6, -5}}, false);
    return;
  case K::timer:
    // Centred one point low, which leaves room for the button at y = -10; both hands start from
    // the same (0, 1).
    p.ring(0, 1, 8);
    p.line(0, 1, 0, -4);
    p.line(0, 1, 3.5f, 3);
    p.line(-4, -10, 4, -10);
    return;
  case K::megaphone:
    p.polyline({{-8, -3}, {6, -9}, {6, 9}, {-8, 3}}, true);
    p.line(-5, 3, -3, 9);
    p.line(9, -3, 9, 3);
    return;
  case K::bookmark:
    // The point (0, 4) between the bottom corners at y = 9 cuts the notch.
    p.polyline({{-6, -9}, {6, -9}, {6, 9}, {0, 4}, {-6, 9}}, true);
    return;
  case K::user:
    p.ring(0, -5, 4);
    p.polyline({{-8, 9}, {-6, 3}, {6, 3}, {8, 9}}, false);
    return;
  case K::users:
    p.ring(-4, -5, 3.5f);
    p.ring(5, -4, 3);
    p.line(-10, 8, 10, 8);
    return;
  case K::pin:
    p.line(-4, -9, 4, -9);
    p.polyline({{-3, -9}, {-5, 2}, {5, 2}, {3, -9}}, false);
    p.line(0, 2, 0, 10);
    return;
  case K::microphone:
    // The capsule spans y from -9.5 to 3.5, so the stem starting at 4 meets its stroke.
    painter.rect_stroke(Rect::from_center_size(p.at(0, -3), {8, 13}),
                        CornerRadius::same(std::uint8_t{4}), p.stroke());
    p.line(0, 4, 0, 9);
    return;
  case K::pause:
    // Bars 3.5 wide centred at -4 and 4 have inner edges at -2.25 and 2.25, a gap of 4.5.
    painter.rect_filled(Rect::from_center_size(p.at(-4, 0), {3.5f, 15}),
                        CornerRadius::same(std::uint8_t{1}), tint);
    painter.rect_filled(Rect::from_center_size(p.at(4, 0), {3.5f, 15}),
                        CornerRadius::same(std::uint8_t{1}), tint);
    return;
  case K::menu:
    p.line(-8, -6, 8, -6);
    p.line(-8, 0, 8, 0);
    p.line(-8, 6, 8, 6);
    return;
  case K::search:
    p.ring(-2, -2, 6.2f);
    // Starts about 7.9 from the lens centre (-2, -2), just outside the ring's outer edge at 7.1.
    p.line(3.6f, 3.6f, 9, 9);
    return;
  case K::play:
    // The corners' mean x is (-5 + 8 - 5) / 3, about -0.7, so the triangle's weight sits near the
    // centre.
    p.polyline({{-5, -8}, {8, 0}, {-5, 8}}, true, true);
    return;
  case K::emoji:
    p.ring(0, 0, 9);
    p.dot(-3, -2, 1);
    p.dot(3, -2, 1);
    p.line(-3, 3, 3, 3);
    return;
  case K::document:
    p.box(-7, -9, 7, 9, 2);
    p.line(-3.5f, -3, 3.5f, -3);
    p.line(-3.5f, 1, 3.5f, 1);
    p.line(-3.5f, 5, 1.5f, 5);
    return;
  case K::wallet:
    p.box(-8.5f, -6, 8.5f, 6, 2);
    p.dot(4.5f, 0, 1.4f);
    return;
  case K::qr_code:
    painter.rect_stroke(Rect::from_center_size(p.at(-5, -5), {7, 7}),
                        CornerRadius::same(std::uint8_t{1}), p.stroke());
    painter.rect_stroke(Rect::from_center_size(p.at(5, -5), {7, 7}),
                        CornerRadius::same(std::uint8_t{1}), p.stroke());
    painter.rect_stroke(Rect::from_center_size(p.at(-5, 5), {7, 7}),
                        CornerRadius::same(std::uint8_t{1}), p.stroke());
    painter.rect_filled(Rect::from_center_size(p.at(5, 5), {3, 3}), CornerRadius{}, tint);
    return;
  case K::photo:
    p.box(-9, -7.5f, 9, 7.5f, 2);
    p.ring(4, -2.5f, 2);
    p.polyline({{-7, 5}, {-2, -1}, {2, 3}, {4, 1}, {7, 5}}, false);
    return;
  case K::poll:
    // All three bars stand on y = 8 and rise to smaller y, with heights 8, 16 and 11.
    p.line(-5, 8, -5, 0);
    p.line(0, 8, 0, -8);
    p.line(5, 8, 5, -3);
    return;
  case K::phone:
    p.polyline({{-7, -8},
                {-3, -8},
                {-1, -3},
                {-3.5f, -1.5f},
                {1.5f, 3.5f},
                {3, 1},
                {8, 3},
                {8, 7},
                {5, 9}},
               false);
    return;
  case K::exit:
    p.box(-9, -8, 5, 8, 2);
    // The shaft crosses the door's right side at x = 5, and both head strokes start from its tip
    // at x = 11.
    p.line(1, 0, 11, 0);
    p.line(11, 0, 7, -4);
    p.line(11, 0, 7, 4);
    return;
  case K::webcam: {
    // This design follows the rectangle's size: a width of 24 gives a lens radius of 4.32, and 48
    // gives 8.64. The strokes stay 1.5 wide.
    const Rect frame = rect.shrunk(3);
    painter.rect_stroke(frame, CornerRadius::same(std::uint8_t{4}), Stroke{1.5f, tint});
    painter.circle_stroke(frame.center(), 0.18f * rect.width(), Stroke{1.5f, tint});
    return;
  }
  }
}

} // namespace ui::icons
