// The pinned messages bar: one pin of the open chat at a time; a click jumps to it and moves the
// bar on to the next pin, the small button unpins it.
#include "screens/chat_overlays.hpp"

#include <algorithm>
#include <cmath>

#include "app/messenger_app.hpp"
#include "screens/chat_area.hpp"
#include "ui/chat_rows.hpp"
#include "ui/glass.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::chat_overlays {
namespace {

using client_core::models::Message;
using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;

using chat_area::kMutedText;
using chat_area::shown_chars;
// A page around a pinned message that is not loaded.
constexpr std::size_t pin_page_size = 100;

// Brings the pinned message into the loaded page when only its record is known.
void load_page_around(app::MessengerApp &app, int64_t chat_id, int64_t message_id) {
  if (std::ranges::any_of(app.messages, [&](const Message &m) { return m.id == message_id; }))
    return;
  const auto record = std::ranges::find_if(app.pinned_messages,
                                           [&](const Message &m) { return m.id == message_id; });
  if (record == app.pinned_messages.end() || !app.core) return;
  // A failed load leaves the loaded history as it is.
  if (auto page = app.core->messages_page_from(chat_id, pin_page_size,
                                               std::pair{record->sent_at, record->id})) {
    app.messages = std::move(*page);
    ++app.messages_revision;
  }
}

} // namespace

const std::vector<message_pins::PinnedEntry> &current_pins(app::MessengerApp &app) {
  std::optional<PinsMemo> &memo = app.chat_overlays.pins_memo;
  if (!memo || memo->chat != app.current_chat_id ||
      memo->messages_revision != app.messages_revision ||
      memo->chats_revision != app.chats_revision || memo->messages != app.messages.size() ||
      memo->pinned_messages != app.pinned_messages.size() || memo->english != app.english())
    memo = PinsMemo{app.current_chat_id,
                    app.messages_revision,
                    app.chats_revision,
                    app.messages.size(),
                    app.pinned_messages.size(),
                    app.english(),
                    message_pins::active_pinned_messages(app)};
  return memo->pins;
}

std::optional<ShownPin> shown_pin(app::MessengerApp &app) {
  if (!app.current_chat_id) return std::nullopt;
  ShownPin shown;
  shown.pins = current_pins(app);
  if (shown.pins.empty()) return std::nullopt;
  std::vector<int64_t> ids;
  ids.reserve(shown.pins.size());
  for (const auto &pin : shown.pins)
    ids.push_back(pin.id);
  shown.index = app.chat_overlays.pin_navigation[*app.current_chat_id].update(ids);
  return shown;
}

void paint_pinned_bar(app::MessengerApp &app, ui::toolkit::Ui &ui, const FrameParts &parts,
                      const ShownPin &shown, double now) {
  const int64_t chat_id = *app.current_chat_id;
  const auto key = static_cast<std::uint64_t>(chat_id);
  const auto &layout = *parts.layout;
  const PinBarGeometry g =
      pin_bar_geometry(layout.content_left, layout.content_width, parts.area.min.y);
  const auto &pin = shown.pins[std::min(shown.index, shown.pins.size() - 1)];
  const auto p = static_cast<std::uint64_t>(pin.id);
  ui::toolkit::Context &ctx = ui.ctx();

  auto tab = ui.interact(g.tab, Id::from_text("pinned-cascade-tab").with(key),
                         ui::toolkit::Sense::click_only());
  tab.on_hover_text(app.tr("Pinned messages", "Pinned messages"));
  auto unpin = ui.interact(g.unpin, Id::from_text("pinned-cascade-unpin").with(key).with(p),
                           ui::toolkit::Sense::click_only());
  unpin.on_hover_text(app.tr("Открепить", "Unpin"));
  if (ui::probe::recording(ctx)) {
    ui::probe::record(ctx, "pinned-cascade-tab", tab);
    ui::probe::record(ctx, "pinned-cascade-unpin", unpin);
  }

  // Paint before acting, so the frame shows the pin that was clicked.
  ui::toolkit::Painter &painter = ui.painter();
  const CornerRadius radius = CornerRadius::same(12.0f);
  ui::glass::paint_glass_backdrop_blur(painter, g.bar, parts.area, radius, app.background_texture,
                                       now);
  painter.rect_stroke(g.bar.shrunk(0.5f), radius,
                      {1.0f, Color32::from_rgba_premultiplied(112, 112, 112, 112)});
  const float a =
      ctx.animate_bool(Id::from_text("pinned-cascade-tab-hover").with(key).with(p), tab.hovered);
  if (a > 0.01f)
    painter.rect_filled(
        g.bar.shrunk(1.0f), radius,
        Color32::from_rgba_unmultiplied(
            206, 231, 255, static_cast<std::uint8_t>(std::clamp(62.0f * a, 0.0f, 255.0f))));
  ui::icons::paint_app_icon(painter, g.icon, AppIcon::pin, chat_area::kAccentBlue);
  const std::string label = pin_label(app.tr("Pinned", "Pinned"), shown.index, shown.pins.size());
  painter.text({g.bar.min.x + 38, g.centre - 0.5f}, {0.0f, 0.5f},
               screens::chat_rows::one_line_text(label, 13),
               FontId{12.5f, FontFamily::proportional()}, chat_area::kTitleWhite);
  const auto chars = shown_chars(g.bar.width() - 166.0f, 7.0f);
  painter.text({g.bar.min.x + 126, g.centre - 0.5f}, {0.0f, 0.5f},
               screens::chat_rows::one_line_text(pin.text, chars),
               FontId{12.8f, FontFamily::proportional()}, kMutedText);
  ui::icons::paint_app_icon(painter, Rect::from_center_size(g.unpin.center(), {15, 15}),
                            AppIcon::close, unpin.hovered ? chat_area::kTitleWhite : kMutedText);

  if (tab.clicked) {
    auto &navigation = app.chat_overlays.pin_navigation[chat_id];
    if (!navigation.ids.empty()) {
      navigation.index = (navigation.index + 1) % navigation.ids.size();
      navigation.follow = false;
    }
    load_page_around(app, chat_id, pin.id);
    // Older pages load within the timeline's own frame, so no page job is left to drop.
    app.keep_messages_at_newest = false;
    app.chat_overlays.scroll_to_message_id = pin.id;
    ctx.request_repaint();
  }
  if (unpin.clicked) message_pins::pin_message(app, pin.id);
}

} // namespace screens::chat_overlays
