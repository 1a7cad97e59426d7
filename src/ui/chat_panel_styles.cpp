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

} // namespace chat_panel_styles
