// The style page's preview: the chat panel's top bar and composer over a generated backdrop.
#include "ui/chat_panel_styles.hpp"

#include "ui/glass_shader.hpp"
#include "ui/icons.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace chat_panel_styles {

using namespace ui::toolkit;
using ui::icons::AppIcon;
using ui::materials::GlassLayer;

namespace {

// Each theme gets its own entry under this id: backdrop_texture adds "dark" or "light" to it, so
// switching the theme does not replace the other backdrop.
const Id kPreviewBackgroundId = Id::from_text("chat_panel_styles.preview-background");

// The theme's backdrop texture, or none when it could not be made; kept so it is made once.
struct PreviewBackdrop {
  std::optional<ui::glass::Wallpaper> wallpaper;
};

using Rgb3 = std::array<double, 3>;

// Clamps first, because converting a double outside 0 to 255 to a byte is undefined. The fraction
// is cut off, not rounded: 52.07 gives 52.
std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

// Moves the three colour channels the given fraction of the way to the target: 0 leaves them, 1
// reaches it. Alpha is not touched. Each call stores whole bytes, so successive layers build on
// truncated values and their order matters.
void move_towards(std::uint8_t *px, const Rgb3 &to, double amount) {
  for (int i = 0; i < 3; ++i)
    px[i] = channel(px[i] + (to[i] - px[i]) * amount);
}

// An elliptical spot at half height that fades with the squared distance from its centre: 0.35 at
// the centre and 0 from the ellipse's edge outwards. With centre_u 0, radius_u 0.36, u 0.18 and v
// 0.5 it is 0.35 x (1 - 0.25) = 0.2625.
double glow(double u, double v, double centre_u, double radius_u, double radius_v) {
  const double du = (u - centre_u) / radius_u;
  const double dv = (v - 0.5) / radius_v;
  return 0.35 * std::clamp(1.0 - du * du - dv * dv, 0.0, 1.0);
}

const PreviewBackdrop &backdrop_texture(Context &ctx, bool dark) {
  const Id id = kPreviewBackgroundId.with(dark ? "dark" : "light");
  // An entry without a wallpaper counts as kept too, so a failed upload is not tried again on
  // every frame.
  if (const PreviewBackdrop *kept = ctx.get_temp<PreviewBackdrop>(id)) return *kept;
  const RgbaImage image = preview_background(dark);
  PreviewBackdrop made;
  const std::string name =
      std::string("chat-style-preview-background-") + (dark ? "true" : "false");
  if (const auto texture =
          ui::icons::upload_texture(ctx, name, image.width, image.height, image.pixels)) {
    // The glass adapts to this small copy, so it has to be registered along with the texture it
    // belongs to.
    register_wallpaper_sample(ctx, *texture, image);
    made.wallpaper = ui::glass::Wallpaper{
        *texture, {static_cast<float>(image.width), static_cast<float>(image.height)}};
  }
  ctx.insert_temp(id, made);
  // Looks the entry up again so that the reference points at the stored value, not at the local
  // one that ends here.
  return *ctx.get_temp<PreviewBackdrop>(id);
}

// Rounds each edge to a whole physical pixel: at 1.5 pixels per point, 10.3 becomes round(15.45) /
// 1.5 = 10. A scale of zero or less counts as 1, which avoids dividing by zero.
Rect snapped(Rect rect, float pixels_per_point) {
  const float ppp = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
  const auto snap = [ppp](float v) { return std::round(v * ppp) / ppp; };
  return {{snap(rect.min.x), snap(rect.min.y)}, {snap(rect.max.x), snap(rect.max.y)}};
}

Color32 or_else(const std::optional<Rgb> &colour, Color32 otherwise) {
  return colour ? opaque(*colour) : otherwise;
}

void styled_button(Painter &painter, const Surface &surface, Vec2 centre, AppIcon icon,
                   Color32 ink) {
  const Rect square = Rect::from_center_size(centre, {30, 30});
  surface.paint(painter, square, CornerRadius::same(std::uint8_t{10}), GlassLayer::Control, 0.0);
  ui::icons::paint_app_icon(painter, square.shrunk(7), icon, ink);
}

} // namespace

// Layers each pixel as base, blue glow from the left edge, violet glow from the right edge, then
// grid. The glows never overlap, since blue ends at u 0.36 and violet begins at u 0.58. In the
// dark theme the red channel at column 0, row 80 goes from 28 to 32 in the blue glow, then to 52
// on the grid line.
RgbaImage preview_background(bool dark) {
  constexpr int w = kPreviewBackdropWidth;
  constexpr int h = kPreviewBackdropHeight;
  const std::array<std::uint8_t, 3> base =
      dark ? std::array<std::uint8_t, 3>{28, 24, 65} : std::array<std::uint8_t, 3>{210, 230, 253};
  constexpr Rgb3 blue{42, 139, 224};
  constexpr Rgb3 violet{201, 84, 241};
  constexpr Rgb3 white{255, 255, 255};
  const double grid = dark ? 0.09 : 0.2;
  RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const double u = static_cast<double>(c) / w;
      const double v = static_cast<double>(r) / h;
      std::uint8_t *px = &image.pixels[(static_cast<std::size_t>(r) * w + c) * 4];
      std::copy(base.begin(), base.end(), px);
      px[3] = 255;
      move_towards(px, blue, glow(u, v, 0.0, 0.36, 0.75));
      move_towards(px, violet, glow(u, v, 1.0, 0.42, 0.9));
      // Drawn last so that the lines lie over the glows, one every 32 pixels from the top and left
      // edges.
      if (r % 32 == 0 || c % 32 == 0) move_towards(px, white, grid);
    }
  return image;
}

void preview(Ui &ui, const Profile &profile, bool english, bool dark) {
  Context &ctx = ui.ctx();
  ui.label(english ? "Panel preview" : "Предпросмотр панелей");
  const Rect area =
      ui.allocate_response({std::max(ui.available_size().x, 1.0f), kPreviewHeight}, Sense::hover())
          .rect;
  const PreviewBackdrop &backdrop = backdrop_texture(ctx, dark);
  // Both guards are named locals because they must last until the final paint call; a temporary
  // would end on its own line.
  const ui::glass_shader::LocalBackdropScope local(ctx);
  const ButtonScope scope(ctx, profile.bottom_buttons, backdrop.wallpaper, area);
  Painter &painter = ui.painter();

  if (backdrop.wallpaper) {
    RectShape shape = RectShape::filled(snapped(area, ctx.pixels_per_point()),
                                        CornerRadius::same(std::uint8_t{16}), kWhite);
    shape.fill_texture = backdrop.wallpaper->texture;
    shape.uv = Rect{{0, 0}, {1, 1}};
    painter.rect(std::move(shape));
  }

  // The input's foreground colours the title in the top bar as well as the text in the input.
  const Color32 text = or_else(profile.input.foreground, Color32::from_rgb(236, 246, 255));
  const Color32 ink = Color32::from_rgb(16, 22, 31);
  const CornerRadius bar_radius = CornerRadius::same(std::uint8_t{18});

  const Rect top{{area.min.x + 8, area.min.y + 8}, {area.max.x - 8, area.min.y + 54}};
  profile.top.paint(painter, top, bar_radius, GlassLayer::Chrome, 0.0);
  painter.text({top.min.x + 14, top.center().y}, {0.0f, 0.5f}, "Velmora",
               FontId{14.0f, FontFamily::proportional()}, text);
  styled_button(painter, profile.top_buttons, {top.max.x - 25, top.center().y}, AppIcon::search,
                or_else(profile.top_buttons.foreground, ink));

  const Rect bottom{{area.min.x + 8, area.min.y + 70}, {area.max.x - 8, area.min.y + 116}};
  profile.bottom.paint(painter, bottom, bar_radius, GlassLayer::Chrome, 0.0);
  // The right inset leaves room for the three 30-point buttons, whose centres are 24, 59 and 94
  // points from the bar's edge. The leftmost one reaches 109 points in, so a gap of 7 remains.
  const Rect input{{bottom.min.x + 8, bottom.min.y + 8}, {bottom.max.x - 116, bottom.max.y - 8}};
  profile.input.paint(painter, input, CornerRadius::same(std::uint8_t{10}), GlassLayer::Panel, 0.0);
  painter.text({input.min.x + 8, input.center().y}, {0.0f, 0.5f},
               english ? "Message…" : "Сообщение…", FontId{12.0f, FontFamily::proportional()},
               text);
  const Color32 bottom_ink = or_else(profile.bottom_buttons.foreground, ink);
  const float mid = bottom.center().y;
  styled_button(painter, profile.bottom_buttons, {bottom.max.x - 24, mid}, AppIcon::to_send,
                bottom_ink);
  styled_button(painter, profile.bottom_buttons, {bottom.max.x - 59, mid}, AppIcon::microphone,
                bottom_ink);
  styled_button(painter, profile.bottom_buttons, {bottom.max.x - 94, mid}, AppIcon::emoji,
                bottom_ink);
}

} // namespace chat_panel_styles
