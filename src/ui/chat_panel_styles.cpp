#include "ui/chat_panel_styles.hpp"

#include "ui/materials.hpp"

#include <algorithm>
#include <cmath>

namespace chat_panel_styles {

using namespace ui::toolkit;

namespace {

const Id kButtonSurfaceId = Id::from_text("chat_panel_styles.button-surface");
const Id kControlGroupId = Id::from_text("chat_panel_styles.control-group");

using SurfaceSlot = std::shared_ptr<const ButtonSurface>;

} // namespace

const ButtonSurface *button_style(Context &ctx) {
  const SurfaceSlot *slot = ctx.get_temp<SurfaceSlot>(kButtonSurfaceId);
  return slot == nullptr ? nullptr : slot->get();
}

std::optional<Rect> grouped(Context &ctx) {
  const Rect *rect = ctx.get_temp<Rect>(kControlGroupId);
  return rect == nullptr ? std::nullopt : std::optional<Rect>(*rect);
}

ButtonScope::ButtonScope(Context &ctx, std::shared_ptr<const ButtonSurface> surface) : ctx_(&ctx) {
  if (const SurfaceSlot *slot = ctx.get_temp<SurfaceSlot>(kButtonSurfaceId)) previous_ = *slot;
  ctx.insert_temp<SurfaceSlot>(kButtonSurfaceId, std::move(surface));
}

ButtonScope::~ButtonScope() {
  if (previous_)
    ctx_->insert_temp<SurfaceSlot>(kButtonSurfaceId, std::move(previous_));
  else
    ctx_->remove_temp<SurfaceSlot>(kButtonSurfaceId);
}

ControlGroup::ControlGroup(Context &ctx, Rect rect) : ctx_(&ctx), previous_(grouped(ctx)) {
  ctx.insert_temp<Rect>(kControlGroupId, rect);
}

ControlGroup::~ControlGroup() {
  if (previous_)
    ctx_->insert_temp<Rect>(kControlGroupId, *previous_);
  else
    ctx_->remove_temp<Rect>(kControlGroupId);
}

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
    return;
  }
  const CornerRadius radius = CornerRadius::same(std::uint8_t{10});
  if (const ButtonSurface *surface = button_style(ctx)) {
    surface->paint_button(painter, rect, radius, selected, hover);
    return;
  }
  ui::materials::paint_button_decoration(painter, rect, radius, selected, std::nullopt, hover);
}

namespace {
const ui::toolkit::Id kWallpaperSampleId = ui::toolkit::Id::from_text("glass-wallpaper-sample");
}

void register_wallpaper_sample(ui::toolkit::Context &ctx, ui::toolkit::TextureId texture,
                               const ui::toolkit::RgbaImage &image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return;
  WallpaperSample sample;
  sample.texture = texture;
  sample.width = kWallpaperSampleWidth;
  const double rows =
      std::round(static_cast<double>(kWallpaperSampleWidth) * image.height / image.width);
  sample.height = static_cast<int>(std::max(1.0, std::min(rows, double{kWallpaperSampleMaxRows})));
  sample.rgba.resize(static_cast<std::size_t>(sample.width) * sample.height * 4);
  for (int y = 0; y < sample.height; ++y) {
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
  ctx.insert_temp(kWallpaperSampleId, std::move(sample));
}

const WallpaperSample *wallpaper_sample(ui::toolkit::Context &ctx) {
  return ctx.get_temp<WallpaperSample>(kWallpaperSampleId);
}

} // namespace chat_panel_styles
