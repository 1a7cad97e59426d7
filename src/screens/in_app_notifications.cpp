// In-app message cards at the top right of the main screen and the one toast at the bottom
// centre: their ageing, removal and painting. The logic queues the cards and any code sets the
// toast; this file only shows them, after the window layer.
#include "app/messenger_app.hpp"
#include "app/notification_text.hpp"
#include "common/utf8.hpp"
#include "screens/root_view.hpp"
#include "ui/chat_rows.hpp"
#include "ui/icons.hpp"
#include "ui/materials.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <cmath>

namespace screens::root_view {
namespace {

float clamp01(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }

// At least 8, even for a width too small or negative, so the cast never sees a negative number.
// With 258 points at 7.5 per character the count is floor(34.4) = 34.
std::size_t chars_for(float width, float per_char) {
  return static_cast<std::size_t>(std::max(8.0f, std::floor(width / per_char)));
}

// The first `n` scalar values of a text and the rest (an ill-formed byte counts as one).
std::pair<std::string_view, std::string_view> split_after(std::string_view text, std::size_t n) {
  // Counts characters but advances in bytes, so the cut never falls inside a multi-byte character.
  // When `n` exceeds the text's length, the second part is empty.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i)
    pos += common::utf8::char_length(text, pos);
  return {text.substr(0, pos), text.substr(pos)};
}

} // namespace

// The smaller of two ramps: up over the first 0.18 s, down from 6.62 s to 7.0 s. Age 0.09 gives
// 0.5, age 3 gives 1 and age 6.81 gives 1 - 0.19 / 0.38 = 0.5. A negative age clamps to 0.
float card_visibility(double age) {
  const double in = std::min(1.0, age / 0.18);
  const double out = 1.0 - std::min(1.0, std::max(0.0, (age - 6.62) / 0.38));
  return clamp01(std::min(in, out));
}

// An area 300 wide gives 272 and one 1000 wide gives 342. Below 288 the card stays at 260 and no
// longer shrinks with the area.
float card_width(Rect area) { return std::clamp(area.width() - 28.0f, 260.0f, 342.0f); }

// At visibility 0 the right edge touches the area's edge; at 1 it lies 18 points inside, so a card
// slides left as it appears and back as it fades. The row depends on `index` alone, so the cards
// after a removed one move up a row at once.
Rect card_rect(Rect area, std::size_t index, float visibility) {
  const float w = card_width(area);
  const float left = area.max.x - 18.0f - w + 18.0f * (1.0f - visibility);
  const float top = area.min.y + 58.0f + card_pitch * static_cast<float>(index);
  return Rect::from_min_size({left, top}, {w, card_height});
}

std::size_t card_title_chars(float text_width) { return chars_for(text_width, 7.5f); }

// Breaks by character count, not at a word. A text width of 258 allows floor(36.9) = 36 characters
// on the first line; a compacted body no longer than that has no second line. Otherwise the
// remainder loses its leading space and is trimmed to one row, so a card never needs a third line.
CardBody split_card_body(std::string_view body, float text_width) {
  const std::string compact = notifications::compact_notification_text(body);
  const auto n = static_cast<std::size_t>(std::clamp(std::floor(text_width / 7.0f), 16.0f, 44.0f));
  if (common::utf8::char_count(compact) <= n) return {compact, std::nullopt};
  const auto [first, rest] = split_after(compact, n);
  return {std::string(first),
          chat_rows::trim_for_row(common::utf8::trim_start(rest), chars_for(text_width, 7.0f))};
}

// Same shape as card_visibility with shorter times: full from 0.16 s to 2.08 s and gone at 2.40 s.
// Age 2.24 gives 0.5.
float toast_visibility(double age) {
  const double in = std::min(1.0, age / 0.16);
  const double out = 1.0 - std::min(1.0, std::max(0.0, (age - 2.08) / 0.32));
  return clamp01(std::min(in, out));
}

// In a wide area the limit is 392: 10 characters want 144 and get 238, 40 get 360 and 60 get 392.
// The limit is applied after the 238 minimum, so an area 200 wide gives 172.
float toast_width(float area_width, std::size_t characters) {
  const float limit = std::min(area_width, 420.0f) - 28.0f;
  const float wanted = 72.0f + 7.2f * static_cast<float>(characters);
  // A window below its minimum size gets a toast as wide as it has room for.
  return std::max(0.0f, std::min(std::max(wanted, 238.0f), limit));
}

// The 64 points are the 48 before the text, where the icon sits, and 16 after it. A toast 392 wide
// holds floor(328 / 7.2) = 45 characters.
std::size_t toast_text_chars(float width) { return chars_for(width - 64.0f, 7.2f); }

// The centre ends 122 points above the bottom edge and starts 12 higher, so the toast sinks into
// place and rises again while fading.
Rect toast_rect(Rect area, std::size_t characters, float visibility) {
  const float w = toast_width(area.width(), characters);
  const float cy = area.max.y - 122.0f - 12.0f * (1.0f - visibility);
  return Rect::from_center_size({area.center().x, cy}, {w, 46.0f});
}

} // namespace screens::root_view

namespace app {
namespace {

namespace rv = screens::root_view;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Stroke;
using ui::toolkit::Vec2;

// Clamped before the cast, because converting a double outside the target's range is undefined.
std::uint8_t alpha(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(v), 0.0, 255.0));
}

Color32 straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, double a) {
  return Color32::from_rgba_unmultiplied(r, g, b, alpha(a));
}
// The colour channels pass through unscaled, so changing `a` alters how much background shows
// through but not the colour added on top. Use `straight` where the colour should fade too.
Color32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, double a) {
  return Color32::from_rgba_premultiplied(r, g, b, alpha(a));
}

ui::toolkit::LayerId overlay_layer(std::string_view name) {
  return {ui::toolkit::Order::foreground, Id::from_text(name)};
}

// A text's left edge at x, vertically centred on y.
void left_centred_text(ui::toolkit::Painter &painter, float x, float y, std::string text,
                       float size, Color32 color) {
  painter.text({x, y}, {0.0f, 0.5f}, std::move(text), FontId{size, {}}, color);
}

// The card's avatar until the avatar painter lands with the message view: a disc with the
// title's first letter.
void paint_initials_avatar(ui::toolkit::Painter &painter, Vec2 centre, float radius,
                           std::string_view title, float visibility) {
  painter.circle_filled(centre, radius, straight(74, 128, 186, 255.0 * visibility));
  // Takes the whole first UTF-8 character, since a Cyrillic letter is two bytes and one byte alone
  // would be ill-formed.
  const std::string initial =
      title.empty() ? std::string("?")
                    : std::string(title.substr(0, common::utf8::char_length(title, 0)));
  painter.text(centre, {0.5f, 0.5f}, initial, FontId{17.0f, {}},
               straight(255, 255, 255, 245.0 * visibility));
}

std::string probe_id(std::string_view base, std::string_view key) {
  std::string id(base);
  id += '#';
  id += key;
  return id;
}

} // namespace

// Removes every card with this id, or none if there is no match. `key` must not view a string
// inside the list, because erasing moves the elements; the click handling below passes the id of a
// copy.
void MessengerApp::remove_in_app_notification(std::string_view key) {
  std::erase_if(in_app_notifications,
                [key](const InAppMessageNotification &n) { return n.server_message_id == key; });
}

// Expired cards go first, then "Close all" and the cards are drawn, and a clicked card is acted on
// last. `now` must come from the same clock as `shown_at`.
void MessengerApp::in_app_notifications_layer(ui::toolkit::Ui &ui, Rect area, double now) {
  std::erase_if(in_app_notifications, [now](const InAppMessageNotification &n) {
    return now - n.shown_at > rv::card_lifetime;
  });
  if (in_app_notifications.empty()) return;

  ui::toolkit::Context &ctx = ui.ctx();
  const ui::toolkit::LayerId layer = overlay_layer("in-app-message-notifications");
  ui::toolkit::Ui cards(ctx, layer, Id::from_text("in-app-message-notifications"), area, area);
  ui::toolkit::Painter &painter = cards.painter();

  // "Close all".
  {
    // 124 by 30 points, in line with the right edge of a fully shown card and ending 10 points
    // above the first one.
    const Rect button{{area.max.x - 18.0f - 124.0f, area.min.y + 18.0f},
                      {area.max.x - 18.0f, area.min.y + 48.0f}};
    const Id id = Id::from_text("in-app-close-all");
    ctx.set_layer_rect(layer, button, true);
    const ui::toolkit::Response response =
        cards.interact(button, id, ui::toolkit::Sense::click_only());
    ui::probe::record(ctx, "in-app-close-all", response);
    // `h` runs from 0 to 1 with the hover, taking the fill's alpha from 190 to 224 and the
    // outline's from 76 to 134.
    const float h = ctx.animate_bool(Id::from_text("in-app-close-all-hover"), response.hovered);
    painter.rect_filled(button, CornerRadius::same(std::uint8_t{10}),
                        premultiplied(20, 30, 42, 190.0 + 34.0 * h));
    painter.rect_stroke(button, CornerRadius::same(std::uint8_t{10}),
                        Stroke{1.0f, premultiplied(255, 255, 255, 76.0 + 58.0 * h)});
    ui::icons::paint_app_icon(
        painter, Rect::from_center_size({button.min.x + 17.0f, button.center().y}, {15.0f, 15.0f}),
        ui::icons::AppIcon::close, Color32::from_rgba_premultiplied(220, 232, 244, 210));
    // floor(84 / 6.4) = 13 characters, enough for both built-in labels (11 and 9).
    const auto chars =
        static_cast<std::size_t>(std::max(8.0f, std::floor((124.0f - 40.0f) / 6.4f)));
    left_centred_text(painter, button.min.x + 32.0f, button.center().y,
                      screens::chat_rows::trim_for_row(tr("Закрыть все", "Close all"), chars),
                      12.0f, Color32::from_rgb(236, 246, 255));
    // Clears the list without a fade; the return skips the card pass for this frame.
    if (response.clicked) {
      in_app_notifications.clear();
      return;
    }
  }

  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < in_app_notifications.size(); ++i) {
    const InAppMessageNotification &card = in_app_notifications[i];
    const float a = rv::card_visibility(now - card.shown_at);
    // A card with age 0 has visibility 0, so it is neither drawn nor clickable until a later
    // frame. It still holds its row, because rows follow the index.
    if (a <= 0.01f) continue;
    const Rect place = rv::card_rect(area, i, a);
    ctx.set_layer_rect(layer, place, true);
    // Keyed by message id and not by index, so the hover animation stays with its card when the
    // rows move up.
    const Id id = Id::from_text("in-app-message-notification").with(card.server_message_id);
    const ui::toolkit::Response response =
        cards.interact(place, id, ui::toolkit::Sense::click_only());
    ui::probe::record(ctx, probe_id("in-app-message-notification", card.server_message_id),
                      response);
    const float h = ctx.animate_bool(
        Id::from_text("in-app-message-notification-hover").with(card.server_message_id),
        response.hovered);
    // Only the painting uses the hover-scaled rectangle. The pointer is tested against `place`, so
    // the growth cannot shift the edge under the pointer and make the hover flicker.
    const Rect rect = rv::scaled_about_center(place, std::max(0.01f, 1.0f + 0.012f * h), -2.0f * h);

    ui::materials::paint_glass_material_decoration(
        painter, rect, CornerRadius::same(std::uint8_t{16}), ui::materials::GlassLayer::Panel,
        std::nullopt, h);
    painter.rect_filled(rect, CornerRadius::same(std::uint8_t{16}),
                        premultiplied(18, 27, 39, 170.0 * a));
    painter.rect_stroke(rect, CornerRadius::same(std::uint8_t{16}),
                        Stroke{1.0f, premultiplied(255, 255, 255, 82.0 + 42.0 * h)});
    // The disc covers 11 to 57 points from the left edge, leaving 13 before the text at 70.
    paint_initials_avatar(painter, {rect.min.x + 34.0f, rect.center().y}, 23.0f, card.title, a);

    // 70 points before the text and 14 after it: a card 342 wide leaves 258.
    const float tw = rect.width() - 84.0f;
    const float x = rect.min.x + 70.0f;
    painter.text({x, rect.min.y + 14.0f}, {0.0f, 0.0f},
                 screens::chat_rows::trim_for_row(card.title, rv::card_title_chars(tw)),
                 FontId{13.6f, {}}, straight(236, 246, 255, 245.0 * a));
    const rv::CardBody body = rv::split_card_body(card.body, tw);
    painter.text({x, rect.min.y + 37.0f}, {0.0f, 0.0f}, body.first, FontId{12.2f, {}},
                 straight(220, 232, 244, 232.0 * a));
    if (body.second)
      painter.text({x, rect.min.y + 55.0f}, {0.0f, 0.0f}, *body.second, FontId{12.2f, {}},
                   straight(220, 232, 244, 216.0 * a));
    if (response.clicked && !clicked) clicked = i;
  }

  // At most one card acts per frame, after all are drawn.
  if (clicked) {
    // A copy, because the removal destroys the element while its id is still the search key and
    // its chat id is read afterwards. A card without a chat is only dismissed.
    const InAppMessageNotification card = in_app_notifications[*clicked];
    remove_in_app_notification(card.server_message_id);
    if (card.chat_id) select_chat(*card.chat_id);
  }
}

void MessengerApp::toast_layer(ui::toolkit::Ui &ui, Rect area, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  const Id secret_copied = Id::from_text(rv::secret_copied_flag);
  // The flag is turned into a toast before the toast's age is looked at, so it can show in the
  // same pass. It is read out before its entry is removed, and removing it makes one copy raise
  // one toast.
  if (const bool *flag = ctx.get_temp<bool>(secret_copied)) {
    const bool set = *flag;
    ctx.remove_temp<bool>(secret_copied);
    if (set) show_toast(tr("Секрет скопирован", "Secret copied"), now);
  }
  if (!toast) return;
  const double age = now - toast->shown_at;
  if (age > toast_seconds) {
    toast.reset();
    return;
  }
  const float a = rv::toast_visibility(age);
  // Skipped but not reset: in the frame a toast is set its age and visibility are 0, and a reset
  // here would drop it before it was ever seen.
  if (a <= 0.01f) return;

  // Characters, not bytes: the Russian "Secret copied" text has 17 characters in 33 bytes, and
  // bytes would make the toast far too wide.
  const std::size_t characters = common::utf8::char_count(toast->text);
  const Rect rect = rv::toast_rect(area, characters, a);
  ui::toolkit::Painter painter = ctx.layer_painter(overlay_layer("toast"));
  // The check avoids building the probe strings in frames where nothing records.
  if (ui::probe::recording(ctx)) {
    ui::probe::record(ctx, "app-toast", ui::toolkit::Id::from_text("app-toast"), rect, true, false);
    // The text too, for a program test that waits for one.
    ui::probe::record(ctx, "app-toast:" + toast->text, ui::toolkit::Id::from_text("app-toast-text"),
                      rect, true, false);
  }
  painter.set_clip_rect(area);
  painter.rect_filled(rect, CornerRadius::same(std::uint8_t{12}), straight(20, 28, 38, 222.0 * a));
  painter.rect_stroke(rect, CornerRadius::same(std::uint8_t{12}),
                      Stroke{1.0f, straight(255, 255, 255, 58.0 * a)});
  ui::icons::paint_app_icon(
      painter, Rect::from_center_size({rect.min.x + 25.0f, rect.center().y}, {20.0f, 20.0f}),
      ui::icons::AppIcon::copy, straight(154, 213, 255, 255.0 * a));
  left_centred_text(
      painter, rect.min.x + 48.0f, rect.center().y,
      screens::chat_rows::trim_for_row(toast->text, rv::toast_text_chars(rect.width())), 13.2f,
      straight(255, 255, 255, 245.0 * a));
}

} // namespace app
