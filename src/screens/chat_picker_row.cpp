// The chat pickers' row (declared with the other chat rows, painted here with the toolkit).
#include "client_core/models.hpp"
#include "common/clock.hpp"
#include "ui/avatars.hpp"
#include "ui/chat_rows.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <string>

namespace screens::chat_rows {

using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;

ui::toolkit::Response chat_picker_row(ui::toolkit::Ui &ui, const client_core::models::Chat &chat,
                                      bool selected, std::optional<std::uint64_t> avatar_texture,
                                      bool online, bool dark) {
  auto &ctx = ui.ctx();
  // The row claims its 60 points before the visibility test below, so rows scrolled out of view
  // still count towards the list's height.
  const auto response =
      ui.allocate_response({ui.available_size().x, 60.0f}, ui::toolkit::Sense::click_only());
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "chat-picker-row#" + std::to_string(chat.id), response);
  // A row outside the clip still returns its response, but skips its animations and all painting.
  if (!ui.clip_rect().intersects(response.rect)) return response;
  // Animation state is kept per chat id, so a fade follows its chat when the list is reordered.
  const auto key = static_cast<std::uint64_t>(chat.id);
  const float hover = ctx.animate_bool(Id::from_text("chat-picker-hover").with(key),
                                       response.hovered || response.has_focus);
  const float selection =
      ctx.animate_bool(Id::from_text("chat-picker-selected").with(key), selected);
  auto &painter = ui.painter();
  const Rect r = response.rect;
  // Two points off the top and bottom leave a gap of 4 between the cards of touching rows.
  const Rect card{{r.min.x, r.min.y + 2}, {r.max.x, r.max.y - 2}};
  // The stronger of the two fades wins; they are not added. Full hover gives alpha 160, while a
  // selected row without hover or focus gives 0.6 * 160 = 96.
  const float alpha = std::clamp(160.0f * std::max(hover, 0.6f * selection), 0.0f, 255.0f);
  painter.rect_filled(
      card, CornerRadius::same(10.0f),
      Color32::from_rgba_unmultiplied(206, 231, 255, static_cast<std::uint8_t>(alpha)));
  // These two layers follow the flag directly, so they appear and vanish at once while the pale
  // fill beneath them fades.
  if (selected) {
    painter.rect_filled(card, CornerRadius::same(10.0f),
                        Color32::from_rgba_premultiplied(42, 139, 224, 54));
    painter.rect_filled(Rect::from_min_size(card.min, {4, card.height()}), CornerRadius::same(3.0f),
                        Color32::from_rgb(218, 135, 11));
  }
  const float mid = card.center().y;
  screens::avatars::paint_avatar_with_texture(painter, chat.title, avatar_texture, online,
                                              {card.min.x + 31, mid}, 21);
  const Color32 title = dark ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31);
  const Color32 time = dark ? Color32::from_rgb(158, 173, 188) : Color32::from_rgb(108, 119, 132);
  const FontId title_font{15.5f, FontFamily::proportional()};
  // The prefix for the chat's kind is joined before shortening, so it uses up part of the 28
  // allowed.
  const std::string shown =
      one_line_text(std::string(chat_title_prefix(chat.kind)) + chat.title, 28);
  name_effect_ui::title(painter, {name_effect_ui::Align::start, name_effect_ui::Align::center},
                        shown, title_font, title, card.min.x + 65, mid, chat.profile_background);
  auto age = ctx.fonts().layout_text(relative_time(chat.updated_at, common::clock::now_unix()),
                                     FontId{12.0f, FontFamily::proportional()}, time);
  // The laid-out size is needed to end the text 10 points before the card's right edge. It is read
  // here because the next line moves the layout away.
  const auto size = age->size();
  painter.galley({card.max.x - 10 - size.x, mid - size.y * 0.5f}, std::move(age), time);
  return response;
}

} // namespace screens::chat_rows
