/*
 * Draws a colour swatch and the popup that edits its colour through hue, saturation and value. On
 * each pass the caller's colour is converted to HSV, pointer input in the square or the hue bar
 * adjusts that, and the result is converted back and written if it differs. RGB cannot hold the
 * hue of a grey, so the hue is kept between passes in the context's temporary storage under an id
 * derived from the swatch. Painting follows input, so the marks show the new values in the same
 * pass.
 */
#include "ui/color_picker.hpp"

#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ui::color_picker {

using namespace toolkit;

namespace {

std::uint8_t byte_of(float unit) {
  // Rounds to the nearest byte: 0.5 becomes 127.5 and then 128.
  return static_cast<std::uint8_t>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

// A plain clamp would let NaN through. Infinities become 0 too, even the positive one.
float clamp_unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Four corners as one mesh: top-left, top-right, bottom-right, bottom-left.
void corner_mesh(Painter &p, Rect r, const std::array<Color32, 4> &corners) {
  MeshShape &mesh = p.add_mesh();
  const std::array<Vec2, 4> at = {{r.min, {r.max.x, r.min.y}, r.max, {r.min.x, r.max.y}}};
  for (std::size_t i = 0; i < 4; ++i)
    mesh.vertices.push_back({at[i], {}, corners[i]});
  // Two triangles share the diagonal from top-left to bottom-right. The indices start at 0 because
  // the mesh was just added and holds no other vertices.
  mesh.indices.insert(mesh.indices.end(), {0, 1, 2, 0, 2, 3});
}

// Where the pointer is in `rect`, 0..1 each way, while the area is pressed or dragged.
std::optional<Vec2> pointer_in(const Response &r) {
  const auto pointer = r.ctx->input().pointer;
  // The click is tested as well as the held button, so a press and release still counts in the
  // pass where the button is already up.
  if (!(r.clicked || r.dragged || r.is_pointer_button_down_on) || !pointer) return std::nullopt;
  // A drag that leaves the area sticks to its nearest edge, and the minimum size of 1 avoids a
  // division by zero.
  return Vec2{clamp_unit((pointer->x - r.rect.min.x) / std::max(r.rect.width(), 1.0f)),
              clamp_unit((pointer->y - r.rect.min.y) / std::max(r.rect.height(), 1.0f))};
}

const Color32 kOutline = Color32::from_rgba_unmultiplied(16, 22, 31, 90);

} // namespace

Hsv hsv_of(Color32 colour) {
  const float r = static_cast<float>(colour.r) / 255.0f;
  const float g = static_cast<float>(colour.g) / 255.0f;
  const float b = static_cast<float>(colour.b) / 255.0f;
  const float high = std::max({r, g, b});
  const float low = std::min({r, g, b});
  const float span = high - low;
  // Black has no saturation, and a grey returns just below with hue 0, before the division by
  // `span`.
  Hsv out{0.0f, high > 0.0f ? span / high : 0.0f, high};
  if (span <= 0.0f) return out;
  float h = 0.0f;
  // The exact float comparison is sound because `high` is a copy of one of the three channels.
  if (high == r)
    h = (g - b) / span;
  else if (high == g)
    h = 2.0f + (b - r) / span;
  else
    h = 4.0f + (r - g) / span;
  h /= 6.0f;
  // Hues between magenta and red come out negative and wrap round: (255, 0, 128) gives about
  // -0.084, which becomes 0.916.
  out.h = h < 0.0f ? h + 1.0f : h;
  return out;
}

Color32 from_hsv(Hsv hsv) {
  const float h = clamp_unit(hsv.h) * 6.0f;
  const float s = clamp_unit(hsv.s);
  const float v = clamp_unit(hsv.v);
  // The remainder sends a hue of 1, which is 6 here, back to sector 0. A hue of 0.5 at full
  // saturation and value lands in sector 3 with f = 0 and gives (0, 1, 1), cyan.
  const int sector = static_cast<int>(std::floor(h)) % 6;
  const float f = h - std::floor(h);
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  const std::array<std::array<float, 3>, 6> rgb = {{
      {v, t, p},
      {q, v, p},
      {p, v, t},
      {p, q, v},
      {t, p, v},
      {v, p, q},
  }};
  const auto &c = rgb[static_cast<std::size_t>(sector)];
  return Color32::from_rgb(byte_of(c[0]), byte_of(c[1]), byte_of(c[2]));
}

Response color_picker_button(Ui &ui, Color32 &colour) {
  Context &ctx = ui.ctx();
  Response swatch = ui.allocate_response(kSwatchSize, Sense::click_only());
  const Id popup_id = swatch.id.with("color-picker");
  const Id hue_id = swatch.id.with("color-picker-hue");
  if (swatch.clicked) ctx.toggle_popup(popup_id);

  // Shown and edited opaque; the caller's colour is written only when the user picks one.
  const Color32 shown = Color32::from_rgb(colour.r, colour.g, colour.b);
  Painter &p = ui.painter();
  const CornerRadius round = CornerRadius::same(std::uint8_t{5});
  p.rect_filled(swatch.rect, round, shown);
  p.rect_stroke(swatch.rect, round, {swatch.hovered ? 1.5f : 1.0f, kOutline});

  // The hue survives a colour without one (a grey, black) while the popup is open.
  Hsv hsv = hsv_of(shown);
  // `hsv_of` reports hue 0 for greys and black, so the remembered hue replaces it in just those
  // cases; otherwise the colour's own hue wins.
  if (const float *kept = ctx.get_temp<float>(hue_id); kept && (hsv.s == 0.0f || hsv.v == 0.0f))
    hsv.h = *kept;
  bool changed = false;
  const bool open =
      Popup(popup_id)
          .below(swatch)
          .width(kSquareSize.x + 16.0f)
          .show(ctx,
                [&](Ui &inner) {
                  Response square = inner.allocate_response(kSquareSize, Sense::click_and_drag());
                  Response hue =
                      inner.allocate_response({kSquareSize.x, kHueHeight}, Sense::click_and_drag());
                  probe::record(ctx, "color-picker-square", square);
                  probe::record(ctx, "color-picker-hue", hue);
                  if (const auto at = pointer_in(square)) {
                    hsv.s = at->x;
                    hsv.v = 1.0f - at->y;
                  }
                  // A hue of 1 would be stored as plain red and read back as 0, throwing the
                  // marker to the left end. At 0.999 a fully bright, saturated colour becomes
                  // (255, 0, 2), which reads back as about 0.9987.
                  if (const auto at = pointer_in(hue)) hsv.h = std::min(at->x, 0.999f);
                  const Color32 picked = from_hsv(hsv);
                  // The pointer test keeps rounding in the HSV round trip from altering a colour
                  // nobody touched. Moving the hue of a grey leaves `picked` equal to `shown`, so
                  // nothing is written and only the kept hue changes.
                  if (picked != shown && (pointer_in(square) || pointer_in(hue))) {
                    colour = picked;
                    changed = true;
                  }
                  Painter &q = inner.painter();
                  const Color32 pure = from_hsv({hsv.h, 1.0f, 1.0f});
                  // White to pure hue runs left to right, then transparent to black runs top to
                  // bottom over it, which matches `from_hsv`. For red at half saturation and
                  // value, (1, 0.5, 0.5) under half black is (0.5, 0.25, 0.25).
                  corner_mesh(q, square.rect, {kWhite, pure, pure, kWhite});
                  corner_mesh(q, square.rect, {kTransparent, kTransparent, kBlack, kBlack});
                  const Vec2 mark{square.rect.min.x + hsv.s * square.rect.width(),
                                  square.rect.min.y + (1.0f - hsv.v) * square.rect.height()};
                  q.circle_stroke(mark, 5.0f, {2.0f, kWhite});
                  q.circle_stroke(mark, 6.0f, {1.0f, kOutline});
                  const float w = hue.rect.width() / 6.0f;
                  // Between neighbouring sixths of the hue circle the RGB channels change
                  // linearly, so six pieces blended from their corners show the true hues. The
                  // last piece ends at hue 1, red again.
                  for (int i = 0; i < 6; ++i) {
                    const Rect piece{
                        {hue.rect.min.x + w * static_cast<float>(i), hue.rect.min.y},
                        {hue.rect.min.x + w * static_cast<float>(i + 1), hue.rect.max.y}};
                    const Color32 left = from_hsv({static_cast<float>(i) / 6.0f, 1, 1});
                    const Color32 right = from_hsv({static_cast<float>(i + 1) / 6.0f, 1, 1});
                    corner_mesh(q, piece, {left, right, right, left});
                  }
                  const float hx = hue.rect.min.x + hsv.h * hue.rect.width();
                  q.rect_stroke(
                      Rect{{hx - 2.0f, hue.rect.min.y - 1.0f}, {hx + 2.0f, hue.rect.max.y + 1.0f}},
                      CornerRadius::same(std::uint8_t{2}), {1.5f, kWhite});
                })
          .has_value();
  // Stored even when the colour did not change, since a hue chosen on a grey exists nowhere else.
  // Closing the popup forgets it.
  if (open)
    ctx.insert_temp<float>(hue_id, hsv.h);
  else
    ctx.remove_temp<float>(hue_id);
  // The change happened inside the popup, but the caller sees just the swatch's response, so the
  // mark goes there.
  if (changed) swatch.mark_changed();
  return swatch;
}

} // namespace ui::color_picker
