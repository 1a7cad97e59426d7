/*
 * Paints chat panels, inputs and buttons as configurable glass that stays readable over the
 * wallpaper behind it. ButtonScope and ControlGroup put the current surface, wallpaper and group
 * rectangle into the context's temporary memory, where the paint functions look them up, and put
 * the outer values back when they end. Surface::adapted measures a small copy of the wallpaper,
 * which has to be registered beforehand, and picks text colour, tone and veil from it; without a
 * copy the theme's brightness stands in. Painting then layers a software backdrop where one is
 * needed, the glass material, and the veil on top.
 */
#include "ui/chat_panel_styles.hpp"

#include "ui/glass_shader.hpp"
#include "ui/materials.hpp"

#include <algorithm>
#include <cmath>

namespace chat_panel_styles {

using namespace ui::toolkit;
using ui::materials::GlassAppearance;
using ui::materials::GlassLayer;
using ui::materials::GlassMaterialSpec;

namespace {

const Id kButtonSurfaceId = Id::from_text("chat_panel_styles.button-surface");
const Id kWallpaperId = Id::from_text("chat_panel_styles.wallpaper");
const Id kControlGroupId = Id::from_text("chat_panel_styles.control-group");
const Id kWallpaperSampleId = Id::from_text("glass-wallpaper-sample");

// Puts back what a scope found on entry. An empty previous value means that nothing was stored, so
// the entry is removed; otherwise the inner value would stay in force for whatever is painted
// later.
template <class T> void restore(Context &ctx, Id id, std::optional<T> &previous) {
  if (previous)
    ctx.insert_temp<T>(id, std::move(*previous));
  else
    ctx.remove_temp<T>(id);
}

// Returns a copy, since the stored value is about to be replaced by the scope that asks.
template <class T> std::optional<T> current(Context &ctx, Id id) {
  const T *value = ctx.get_temp<T>(id);
  return value == nullptr ? std::nullopt : std::optional<T>(*value);
}

float stock_opacity(GlassLayer layer) { return GlassMaterialSpec::for_layer(layer).opacity; }

// Where the GPU glass does not show the real backdrop, the software one stands in.
bool software_glass(Context &ctx) {
  return ui::glass_shader::plain_glass() || !ui::glass_shader::renderer_ready() ||
         ui::glass_shader::uses_local_backdrop(ctx);
}

// The veil is drawn only over software glass, and a fully transparent one is skipped.
void paint_veil(const Surface &s, Painter &painter, Rect rect, CornerRadius corner_radius) {
  if (s.veil && s.veil->a != 0 && software_glass(painter.ctx()))
    painter.rect_filled(rect, corner_radius, *s.veil);
}

// ---- adaptation ---------------------------------------------------------------------------------

constexpr float kDarkThemeBrightness = 0.1f;
constexpr float kLightThemeBrightness = 0.7f;
// Compared with the mean luminance, which is linear: a mid-grey byte of 128 is about 0.216 there
// and still gets light text.
constexpr float kDarkTextAbove = 0.42f;
constexpr float kLiftDarkestTo = 0.36f;    // under dark text
constexpr float kLowerBrightestTo = 0.12f; // under light text
constexpr Rgb kDarkText{20, 26, 32};
constexpr Rgb kLightText{245, 248, 252};
constexpr int kGrid = 5;

// Undoes the sRGB curve, so that luminances can be averaged and blended as amounts of light; byte
// 128 gives about 0.216, not 0.5.
float linear_channel(std::uint8_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Reads three bytes and ignores alpha. The weights add up to 1, so black gives 0 and white gives
// 1.
float luminance(const std::uint8_t *rgb) {
  return 0.2126f * linear_channel(rgb[0]) + 0.7152f * linear_channel(rgb[1]) +
         0.0722f * linear_channel(rgb[2]);
}

// Luminances in 32-bit floats, as the veil rules are stated.
struct Backdrop {
  float mean;
  float darkest;
  float brightest;
};

// The 5 x 5 grid over rect, read from the sample as the wallpaper covers wallpaper_rect.
Backdrop sampled(const WallpaperSample &sample, Rect rect, Rect wallpaper_rect) {
  const double rect_w = wallpaper_rect.width();
  const double rect_h = wallpaper_rect.height();
  const double rect_aspect = rect_w / std::max(rect_h, 1.0);
  const double image_aspect =
      static_cast<double>(sample.width) / std::max(static_cast<double>(sample.height), 1.0);
  // The wallpaper covers its rectangle and is cropped evenly on the longer axis; sx and sy are the
  // visible shares. A 2:1 image in a square has sx = 0.5, so u runs from 0.25 to 0.75 and the
  // outer quarters are never sampled.
  double sx = 1.0;
  double sy = 1.0;
  if (image_aspect > rect_aspect)
    sx = rect_aspect / image_aspect;
  else
    sy = image_aspect / std::max(rect_aspect, 0.001);
  // The extremes start at the opposite ends of the range, so the first point replaces both.
  Backdrop b{0.0f, 1.0f, 0.0f};
  for (int k = 0; k < kGrid; ++k)
    for (int r = 0; r < kGrid; ++r) {
      // Points sit at the centres of the grid cells, at 0.1, 0.3, 0.5, 0.7 and 0.9 of the side.
      const double x = rect.min.x + (k + 0.5) / kGrid * rect.width();
      const double y = rect.min.y + (r + 0.5) / kGrid * rect.height();
      // A panel reaching past the wallpaper reads its edge pixels; the clamp also keeps the
      // indices below inside the sample.
      const double u = std::clamp(
          ((x - wallpaper_rect.min.x) / std::max(rect_w, 1.0) - 0.5) * sx + 0.5, 0.0, 1.0);
      const double v = std::clamp(
          ((y - wallpaper_rect.min.y) / std::max(rect_h, 1.0) - 0.5) * sy + 0.5, 0.0, 1.0);
      // Scaling by width - 1 makes u = 1 land on the last column instead of one past it.
      const auto col = static_cast<std::size_t>(std::floor(u * (sample.width - 1)));
      const auto row = static_cast<std::size_t>(std::floor(v * (sample.height - 1)));
      const float l =
          luminance(&sample.rgba[(row * static_cast<std::size_t>(sample.width) + col) * 4]);
      b.mean += l;
      b.darkest = std::min(b.darkest, l);
      b.brightest = std::max(b.brightest, l);
    }
  b.mean /= static_cast<float>(kGrid * kGrid);
  return b;
}

// A negative opacity means that the backdrop already meets its target, and gives no veil. The
// result is truncated, not rounded.
std::uint8_t veil_alpha(float opacity) {
  return static_cast<std::uint8_t>(std::min(std::max(opacity, 0.0f) * 255.0f, 255.0f));
}

} // namespace

// ---- scopes -------------------------------------------------------------------------------------

const Surface *button_style(Context &ctx) { return ctx.get_temp<Surface>(kButtonSurfaceId); }

const CurrentWallpaper *current_wallpaper(Context &ctx) {
  return ctx.get_temp<CurrentWallpaper>(kWallpaperId);
}

std::optional<Rect> grouped(Context &ctx) { return current<Rect>(ctx, kControlGroupId); }

// The outer surface and wallpaper are copied before the body overwrites them. Passing no wallpaper
// removes the outer one, so that nothing inside this scope samples or paints a wallpaper that
// belongs to the enclosing scope.
ButtonScope::ButtonScope(Context &ctx, const Surface &surface,
                         std::optional<ui::glass::Wallpaper> wallpaper, Rect wallpaper_rect)
    : ctx_(&ctx), previous_surface_(current<Surface>(ctx, kButtonSurfaceId)),
      previous_wallpaper_(current<CurrentWallpaper>(ctx, kWallpaperId)) {
  ctx.insert_temp<Surface>(kButtonSurfaceId, surface);
  if (wallpaper)
    ctx.insert_temp<CurrentWallpaper>(kWallpaperId, {*wallpaper, wallpaper_rect});
  else
    ctx.remove_temp<CurrentWallpaper>(kWallpaperId);
}

// Nested scopes must end in the reverse order of their creation, as local variables do, or an
// older value would overwrite a newer one. The context has to outlive the scope.
ButtonScope::~ButtonScope() {
  restore(*ctx_, kButtonSurfaceId, previous_surface_);
  restore(*ctx_, kWallpaperId, previous_wallpaper_);
}

ControlGroup::ControlGroup(Context &ctx, Rect rect) : ctx_(&ctx), previous_(grouped(ctx)) {
  ctx.insert_temp<Rect>(kControlGroupId, rect);
}

ControlGroup::~ControlGroup() { restore(*ctx_, kControlGroupId, previous_); }

// Three looks in order of precedence: a flat highlight inside a control group, the surface in
// force, and the stock decoration. The group counts only when it holds the whole rectangle; a
// button that sticks out is painted as a separate one.
void paint_button(Ui &ui, Rect rect, bool selected, float hover) {
  Context &ctx = ui.ctx();
  Painter &painter = ui.painter();
  if (const std::optional<Rect> group = grouped(ctx); group && group->contains_rect(rect)) {
    const Rect inner = rect.shrunk(2);
    const CornerRadius radius = CornerRadius::same(std::uint8_t{9});
    if (selected) {
      painter.rect_filled(inner, radius, Color32::from_rgba_premultiplied(34, 111, 179, 204));
    } else if (hover > 0.001f) {
      painter.rect_filled(inner, radius,
                          Color32::from_white_alpha(Color32::alpha_from_float(28.0f * hover)));
    }
    // Returns even when nothing was drawn: a group member that is neither selected nor hovered has
    // no backing of its own.
    return;
  }
  const CornerRadius radius = CornerRadius::same(std::uint8_t{10});
  if (const Surface *surface = button_style(ctx)) {
    surface->paint_button(painter, rect, radius, selected, hover);
    return;
  }
  ui::materials::paint_button_decoration(painter, rect, radius, selected, std::nullopt, hover);
}

// ---- wallpaper samples --------------------------------------------------------------------------

void register_wallpaper_sample(Context &ctx, TextureId texture, const RgbaImage &image) {
  // An undecoded or empty image has nothing to sample (and no width to divide by).
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return;
  WallpaperSample sample;
  sample.texture = texture;
  sample.width = kWallpaperSampleWidth;
  // Keeps the image's proportions at the fixed sample width. A very wide image still gets one row,
  // and a very tall one is squeezed into the maximum.
  const double rows =
      std::round(static_cast<double>(image.height) / image.width * kWallpaperSampleWidth);
  sample.height = static_cast<int>(std::clamp(rows, 1.0, double{kWallpaperSampleMaxRows}));
  sample.rgba.assign(static_cast<std::size_t>(sample.width) * sample.height * 4, 0);
  for (int y = 0; y < sample.height; ++y) {
    // Takes one source pixel per sample pixel without averaging: with 600 rows reduced to 60, row
    // 5 reads row 50. The product is formed in long long so that large images cannot overflow an
    // int.
    const auto sy = static_cast<std::size_t>(std::min<long long>(
        image.height - 1, static_cast<long long>(y) * image.height / sample.height));
    for (int x = 0; x < sample.width; ++x) {
      const auto sx = static_cast<std::size_t>(std::min<long long>(
          image.width - 1, static_cast<long long>(x) * image.width / sample.width));
      const std::size_t from = (sy * static_cast<std::size_t>(image.width) + sx) * 4;
      std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  sample.rgba.begin() + static_cast<std::ptrdiff_t>(
                                            (static_cast<std::size_t>(y) * sample.width + x) * 4));
    }
  }
  // Stored under the texture's id, so registering the same texture again replaces its sample.
  ctx.insert_temp(kWallpaperSampleId.with(texture), std::move(sample));
}

const WallpaperSample *wallpaper_sample(Context &ctx, TextureId texture) {
  return ctx.get_temp<WallpaperSample>(kWallpaperSampleId.with(texture));
}

// ---- surfaces -----------------------------------------------------------------------------------

Surface Surface::adapted(Context &ctx, Rect rect, Rect wallpaper_rect,
                         std::optional<TextureId> wallpaper) const {
  Surface out = *this;
  const WallpaperSample *sample = wallpaper ? wallpaper_sample(ctx, *wallpaper) : nullptr;
  Backdrop backdrop{};
  if (sample != nullptr && sample->width > 0 && sample->height > 0) {
    backdrop = sampled(*sample, rect, wallpaper_rect);
  } else {
    // With no sample, one brightness serves as mean, darkest and brightest: the dark theme leads
    // to light text and the light theme to dark text, both without a veil unless the surface fixes
    // its own foreground.
    const float theme =
        ctx.style().visuals.dark_mode ? kDarkThemeBrightness : kLightThemeBrightness;
    backdrop = {theme, theme, theme};
  }
  bool dark_text = false;
  if (foreground) {
    // A chosen foreground is kept whatever the backdrop; it counts as dark when its channels
    // average below 128 (3 * 128 = 384).
    dark_text = (*foreground)[0] + (*foreground)[1] + (*foreground)[2] < 384;
  } else {
    dark_text = backdrop.mean > kDarkTextAbove;
    out.foreground = dark_text ? kDarkText : kLightText;
  }
  // The tone is never zero from here on, which tells paint that the surface has been adapted.
  out.tone = dark_text ? 1.0f : -1.0f;
  if (dark_text) {
    // A white veil of opacity a turns luminance m into m + (1 - m) * a; solved for the target
    // 0.36. A darkest point of 0.1 needs 0.26 / 0.9 = 0.289, stored as 73; from 0.36 upwards the
    // veil is empty.
    const float m = backdrop.darkest;
    const std::uint8_t a = veil_alpha((kLiftDarkestTo - m) / std::max(1.0f - m, 0.001f));
    out.veil = Color32::from_rgba_premultiplied(a, a, a, a);
  } else {
    // A black veil turns m into m * (1 - a), solved for the target 0.12. A brightest point of 0.48
    // needs 0.75, stored as 191; at 0.12 or less the veil is empty.
    const float m = backdrop.brightest;
    out.veil =
        Color32::from_black_alpha(veil_alpha(1.0f - kLowerBrightestTo / std::max(m, 0.001f)));
  }
  return out;
}

GlassAppearance Surface::appearance(float stock) const {
  GlassAppearance a;
  if (background) a.tint = opaque(*background);
  a.readability = tone;
  a.lens = lens;
  a.blur = blur;
  // Expressed as a multiple of the layer's stock opacity, which must not be zero: transparency 0.4
  // over a stock of 0.5 gives 1.2.
  a.opacity = (1.0f - transparency) / stock;
  a.variant = variant;
  return a;
}

void Surface::paint(Painter &painter, Rect rect, CornerRadius corner_radius, GlassLayer layer,
                    double time) const {
  Context &ctx = painter.ctx();
  const CurrentWallpaper *wallpaper = current_wallpaper(ctx);
  // A tone of zero marks a surface not yet adapted. The adapted copy has a tone of 1 or -1, so
  // this calls itself once at most. paint_input and paint_button do not adapt: called directly,
  // they use the tone and veil as they stand.
  if (tone == 0.0f) {
    const Surface adapted_surface =
        adapted(ctx, rect, wallpaper ? wallpaper->rect : rect,
                wallpaper ? std::optional<TextureId>(wallpaper->wallpaper.texture) : std::nullopt);
    adapted_surface.paint(painter, rect, corner_radius, layer, time);
    return;
  }
  const GlassAppearance look = appearance(stock_opacity(layer));
  // Nothing is drawn when neither lens nor opacity is positive; one of them is enough to go on.
  // The negated comparisons make NaN count as not positive.
  if (!(look.lens > 0.0f) && !(look.opacity > 0.0f)) return;
  if (layer == GlassLayer::Chrome) {
    ui::glass::paint_chat_panel_with_appearance(
        painter, rect, wallpaper ? wallpaper->rect : ctx.screen_rect(), corner_radius,
        wallpaper ? std::optional<ui::glass::Wallpaper>(wallpaper->wallpaper) : std::nullopt, look,
        time);
    paint_veil(*this, painter, rect, corner_radius);
  } else if (layer == GlassLayer::Control) {
    paint_button(painter, rect, corner_radius, false, 0.0f);
  } else {
    // Layers other than Chrome and Control are painted as an input, which works out its look from
    // the Panel opacity.
    paint_input(painter, rect, corner_radius, time, 0.0f);
  }
}

void Surface::paint_input(Painter &painter, Rect rect, CornerRadius corner_radius, double time,
                          float emphasis) const {
  const GlassAppearance look = appearance(stock_opacity(GlassLayer::Panel));
  if (!(look.lens > 0.0f) && !(look.opacity > 0.0f)) return;
  paint_fallback(painter, rect, corner_radius, time, lens, look.opacity);
  ui::materials::paint_glass_material_with_appearance(painter, rect, corner_radius,
                                                      GlassLayer::Panel, look, time, emphasis);
  paint_veil(*this, painter, rect, corner_radius);
}

void Surface::paint_button(Painter &painter, Rect rect, CornerRadius corner_radius, bool selected,
                           float hover) const {
  const GlassAppearance look = appearance(stock_opacity(GlassLayer::Control));
  if (!(look.lens > 0.0f) && !(look.opacity > 0.0f)) return;
  paint_fallback(painter, rect, corner_radius, painter.ctx().input().time, lens, look.opacity);
  ui::materials::paint_button_material_with_appearance(painter, rect, corner_radius, selected, look,
                                                       hover);
  paint_veil(*this, painter, rect, corner_radius);
}

// Paints the wallpaper itself behind the glass; a is the lens strength and b the relative opacity.
void Surface::paint_fallback(Painter &painter, Rect rect, CornerRadius corner_radius, double time,
                             float a, float b) const {
  if (!(a > 0.0f) && !(b > 0.0f)) return;
  Context &ctx = painter.ctx();
  // Plain glass counts as software glass for the veil but gets no wallpaper here. What remains is
  // a renderer that is not ready or one that uses a local backdrop.
  if (!software_glass(ctx) || ui::glass_shader::plain_glass()) return;
  const CurrentWallpaper *wallpaper = current_wallpaper(ctx);
  if (wallpaper == nullptr) return;
  // Blur fades with opacity, and the Clear variant keeps 32% of it: blur 10 at opacity 0.5 gives
  // 5, or 1.6 when Clear.
  const float spread = std::min(b, 1.0f) * blur * (variant == GlassVariant::Clear ? 0.32f : 1.0f);
  // The stronger of lens and opacity decides, up to 1: lens 0.8 with opacity 0.3 gives 0.8, so a
  // strong lens stays visible on nearly transparent glass.
  const float strength = std::min(std::max(b, std::min(a, 1.0f)), 1.0f);
  ui::glass::paint_configurable_wallpaper(painter, rect, wallpaper->rect, corner_radius,
                                          wallpaper->wallpaper, time, spread, a, strength);
}

// The fourth component is the alpha, and the colour is stored unmultiplied, here and in the
// border.
Color32 VoiceWidgetStyle::fill() const {
  return Color32::from_rgba_unmultiplied(background[0], background[1], background[2],
                                         background[3]);
}

Stroke VoiceWidgetStyle::stroke() const {
  return {1.0f, Color32::from_rgba_unmultiplied(border[0], border[1], border[2], border[3])};
}

} // namespace chat_panel_styles
