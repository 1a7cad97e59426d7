// The chat header (avatar, title, subtitle, the round buttons) and the group call strip.
#include "screens/chat_overlays.hpp"

#include <algorithm>
#include <cmath>

#include "app/messenger_app.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/chat_area.hpp"
#include "ui/avatars.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/chat_rows.hpp"
#include "ui/icons.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::chat_overlays {
namespace {

using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

using chat_area::kMutedText;
using chat_area::shown_chars;
constexpr Color32 kTypingText = Color32::from_rgb(156, 214, 255);
constexpr Color32 kCallGreen = Color32::from_rgb(57, 215, 137);

// Mixed into the widget ids below, so a press or hover that began on one chat's header does not
// carry over to the next chat. With no chat selected the key is 0.
std::uint64_t chat_key(const Chat *chat) { return static_cast<std::uint64_t>(chat ? chat->id : 0); }

using chat_panel_styles::opaque;

// Returns a reference, not a copy: into `members_by_chat` when the chat has an entry, otherwise to
// one static empty list that outlives the call. A reference into the map shows later changes to
// that entry, so `call` stores the fresh list first and looks it up afterwards.
const std::vector<ChatMember> &members_of(const app::MessengerApp &app, const Chat &chat) {
  static const std::vector<ChatMember> none;
  const auto found = app.members_by_chat.find(chat.id);
  return found == app.members_by_chat.end() ? none : found->second;
}

// The subtitle and whether it is someone typing.
std::pair<std::string, bool> subtitle(const app::MessengerApp &app, const Chat *chat, double now) {
  // The order of the tests decides which text wins: no chat, then typing, then member counts or
  // presence. Everything below the first test dereferences `chat`.
  if (chat == nullptr)
    return {app.tr("Выберите диалог слева", "Choose a dialog on the left"), false};
  if (auto typing = app.active_typing_text(now)) return {std::move(*typing), true};
  const auto &members = members_of(app, *chat);
  if (chat->kind != ChatKind::direct) {
    const auto online = std::ranges::count_if(members, [](const ChatMember &m) {
      return common::text_case::to_lower_ascii(m.status) == "online";
    });
    // The number replaces the "{}" in the translated text, so each language can place it where it
    // needs to. With 3 members online the English part becomes "3 online" and follows the member
    // count after a comma. A translation without the placeholder is shown as it stands.
    std::string online_part = app.tr("{} онлайн", "{} online");
    if (const auto at = online_part.find("{}"); at != std::string::npos)
      online_part.replace(at, 2, std::to_string(online));
    return {screens::chat_rows::chat_member_count_text(app.english(), chat->kind, members.size()) +
                ", " + online_part,
            false};
  }
  // The partner is the first member whose id is not the user's own. While the own id is unknown,
  // the first member in the list is taken. An empty list or a blank presence label falls through
  // to the plain "Direct" text, so the second line is not left blank.
  const auto own = app.active_profile ? app.active_profile->public_user_id : std::nullopt;
  const auto partner = std::ranges::find_if(
      members, [&](const ChatMember &m) { return !own || m.public_user_id != *own; });
  if (partner != members.end()) {
    std::string presence = app.localized_presence_label(partner->status, partner->last_seen_label);
    if (!common::utf8::is_blank(presence)) return {std::move(presence), false};
  }
  return {app.tr("Личный чат", "Direct"), false};
}

// Closes the panel only when it is both open and docked. A floating panel is docked by the click
// instead, because `docked` is false then.
void toggle_docked_info(app::MessengerApp &app, ui::toolkit::Context &ctx) {
  using screens::chat_info::Change;
  app.change_chat_info(ctx, app.surfaces.chat_info && app.chat_info.docked ? Change::close
                                                                           : Change::open_docked);
}

// A group only gets its call window pointed at this chat, and the call itself is started or joined
// elsewhere. For another kind of chat a voice call starts at once with the other member.
void call(app::MessengerApp &app, const Chat &chat, double now) {
  // The member list is fetched again before the partner is looked up, so a chat whose members were
  // not loaded yet can still be called. If there is no core or the fetch fails, the cached list
  // stays and is used.
  if (app.core)
    if (auto members = app.core->chat_members(chat.id))
      app.members_by_chat[chat.id] = std::move(*members);
  auto &calls = app.chat_overlays.calls;
  if (chat.kind == ChatKind::group) {
    calls.group_call_window_chat_id = chat.id;
    calls.group_call_choosing_user = false;
    return;
  }
  const auto &members = members_of(app, chat);
  // Own identity comes from `call_user_id` here, not from the active profile as in `subtitle`.
  // When no other member is found, the status text says so and no call starts.
  const auto partner = std::ranges::find_if(members, [&](const ChatMember &m) {
    return !calls.call_user_id || m.public_user_id != *calls.call_user_id;
  });
  if (partner == members.end()) {
    app.status =
        app.tr("Не удалось получить участника чата", "Could not load the chat participant");
    return;
  }
  calls.start_voice_call(partner->public_user_id, now);
}

// The longest cut of `text` (with its "...") whose line fits in `width` at `font`: a narrow
// header shows the title's start whole rather than letters cut by the clip.
std::string fitted_line(ui::toolkit::Context &ctx, std::string_view text,
                        const ui::toolkit::FontId &font, float width, std::size_t most) {
  // Measures the real laid-out width, since character counts say little about a proportional font.
  // The colour is only there because the layout call takes one.
  const auto fits = [&](const std::string &line) {
    return ctx.fonts().layout_text(line, font, Color32::from_rgb(255, 255, 255))->size().x <= width;
  };
  // The full allowance is tried first, which settles most short titles with one layout and also
  // establishes that `most` does not fit before the search starts.
  std::string line = screens::chat_rows::one_line_text(text, most);
  if (fits(line)) return line;
  std::size_t lo = 0, hi = most; // lo always fits (or is the shortest cut), hi never does
  // A binary search over the character limit. With `most` = 20 and 13 the longest limit that fits,
  // it tries 10 (fits), 15 (too wide), 12 (fits), 13 (fits) and 14 (too wide), then stops with
  // `lo` = 13. With `most` at 0 or 1 the loop does not run.
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    (fits(screens::chat_rows::one_line_text(text, mid)) ? lo : hi) = mid;
  }
  return screens::chat_rows::one_line_text(text, lo);
}

// One round button. `id` serves both as the base of the interaction id and as the name recorded
// for the probe, so renaming it changes both.
struct Button {
  float right_inset; // from hx1 to the button's right edge
  AppIcon icon;
  std::string_view id;
};

} // namespace

// Paints the header and handles its clicks in one pass. The background goes first because
// everything after it is drawn on top. `parts.layout` and `parts.header` must be set, while
// `parts.chat` may be null.
void paint_header(app::MessengerApp &app, ui::toolkit::Ui &ui, const FrameParts &parts,
                  double now) {
  const Chat *chat = parts.chat;
  const Rect h = parts.layout->header;
  const float mid = (h.min.y + h.max.y) * 0.5f;
  const auto &surface = *parts.header;
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  surface.paint(painter, h, chat_area::pill_radius(h), ui::materials::GlassLayer::Chrome, now);
  painter.rect_stroke(h.shrunk(0.5f), chat_area::pill_radius(h),
                      {1.0f, Color32::from_rgba_premultiplied(118, 118, 118, 118)});
  // Pointer input on the header never reaches the timeline below.
  ui.interact(h, Id::from_text("chat-header-occlusion").with(chat_key(chat)),
              ui::toolkit::Sense::click_and_drag());
  // Reserves room for the fourth button in the title's click area and in the text width below. It
  // has to agree with `can_call` and `channel` further down, or the text would stop short of the
  // buttons or be cut behind them.
  const bool four = four_buttons(chat);
  const Rect title_area{h.min, {title_area_right(h, four), h.max.y}};
  const auto title_click =
      ui.interact(title_area, Id::from_text("chat-header-open-info").with(chat_key(chat)),
                  ui::toolkit::Sense::click_only());
  if (ui::probe::recording(ctx)) {
    ui::probe::record(ctx, "chat-header-open-info", title_click);
    // Which chat is open, for tests that open one by a click on its row.
    if (chat != nullptr)
      ui::probe::record(ctx, "chat-header#" + std::to_string(chat->id), title_click);
  }
  if (title_click.clicked && chat != nullptr)
    app.change_chat_info(ctx, screens::chat_info::Change::open_floating);

  // Avatar, title and subtitle.
  std::optional<std::uint64_t> texture;
  bool online = false;
  if (chat != nullptr) {
    texture = screens::avatars::avatar_texture_from_cache(app.avatar_cache, ctx, chat->avatar_path);
    // A chat whose members are not loaded passes null instead of an empty list. The lookup uses
    // `find`, so painting does not add entries to the map.
    const auto members = app.members_by_chat.find(chat->id);
    online = screens::chat_rows::direct_chat_online(
        members == app.members_by_chat.end() ? nullptr : &members->second,
        app.active_profile ? app.active_profile->public_user_id : std::nullopt, *chat);
  }
  const std::string title = chat ? chat->title : app.tr("Чат не выбран", "No chat selected");
  screens::avatars::paint_avatar_with_texture(painter, title, texture, online, {h.min.x + 41, mid},
                                              23);
  const float x = h.min.x + 72;
  // The text ends 16 before the leftmost button. That button's left edge is 150 + 36 = 186 from
  // the header's right edge with four buttons (18 + 168) and 106 + 36 = 142 with three (18 + 124).
  // A header 600 wide with four buttons leaves 600 - 18 - 168 - 16 - 72 = 326. The lower bound of
  // 1 keeps the clip rectangle from turning inside out in a very narrow header.
  const float w = std::max((h.max.x - 18) - (four ? 168.0f : 124.0f) - 16 - x, 1.0f);
  // A malformed effect value splits into the default effect: the title is drawn plain.
  // Clipped as well as cut: wide letters could otherwise run under the buttons.
  ui::toolkit::Painter text_painter = painter.with_clip_rect(Rect{{x, h.min.y}, {x + w, h.max.y}});
  const FontId title_font{17.0f, FontFamily::proportional()};
  // `shown_chars` only gives the largest number of characters to try; `fitted_line` then measures
  // and cuts further if needed.
  name_effect_ui::title(text_painter, {}, fitted_line(ctx, title, title_font, w, shown_chars(w, 8.0f)),
                        title_font,
                        surface.foreground ? opaque(*surface.foreground) : chat_area::kTitleWhite,
                        x, mid - 17, chat ? std::string_view(chat->profile_background) : "");
  const auto [sub, typing] = subtitle(app, chat, now);
  // A foreground set by the surface wins over both other colours, so typing is then told apart by
  // its text alone.
  const Color32 sub_colour = surface.foreground ? opaque(*surface.foreground)
                             : typing           ? kTypingText
                                                : kMutedText;
  const FontId sub_font{12.5f, FontFamily::proportional()};
  auto galley =
      ctx.fonts().layout_text(fitted_line(ctx, sub, sub_font, w, shown_chars(w, 7.0f)), sub_font,
                              sub_colour);
  text_painter.galley({x, mid + 7}, std::move(galley), sub_colour);

  // The buttons, right to left; the fourth is Call or Voice rooms.
  const bool channel = chat != nullptr && chat->kind == ChatKind::channel;
  // At most one of Call and Voice rooms is added, since `can_call` excludes channels. Both can
  // therefore use the same inset of 150. A system chat that is not a channel gets neither.
  const bool can_call = chat != nullptr && !chat->is_system && !channel;
  // The insets step by 44: a button 36 wide and a gap of 8. The order from right to left matters
  // to the capsule rectangle below.
  std::vector<Button> shown{{18, AppIcon::more, "chat-header-more"},
                            {62, AppIcon::panel, "chat-header-info"},
                            {106, AppIcon::search, "chat-header-search"}};
  if (can_call) shown.push_back({150, AppIcon::phone, "chat-header-call"});
  if (channel) shown.push_back({150, AppIcon::voiceroom, "chat-header-voice-rooms"});
  const auto button_rect = [&](const Button &b) {
    return Rect{{h.max.x - b.right_inset - 36, mid - 18}, {h.max.x - b.right_inset, mid + 18}};
  };
  // `back()` is the leftmost button and `front()` the rightmost, so these two corners span them
  // all. The list always holds at least three buttons.
  const Rect group{button_rect(shown.back()).min, button_rect(shown.front()).max};
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "chat-header-controls", Id::from_text("chat-header-controls"), group,
                      true, false);
  // The buttons share one capsule and show only a flat highlight on it.
  if (const chat_panel_styles::Surface *button_surface = chat_panel_styles::button_style(ctx))
    button_surface->paint_button(painter, group, CornerRadius::same(12.0f), false, 0.0f);
  // A named local on purpose: it lives until the function returns and so spans the whole button
  // loop, where a temporary would be gone before the first button.
  const chat_panel_styles::ControlGroup control_group(ctx, group);
  auto &o = app.chat_overlays;
  for (const Button &b : shown) {
    const Rect r = button_rect(b);
    auto response =
        ui.interact(r, Id::from_text(b.id).with(chat_key(chat)), ui::toolkit::Sense::click_only());
    std::string text;
    bool active = false;
    if (b.icon == AppIcon::more) {
      text = app.tr("Еще", "More");
      active = app.surfaces.chat_more_menu;
    } else if (b.icon == AppIcon::panel) {
      text = app.tr("Информация о чате", "Chat info");
      active = app.chat_info.docked && app.surfaces.chat_info;
    } else if (b.icon == AppIcon::search) {
      text = app.tr("Поиск в чате", "Search in chat");
    } else if (b.icon == AppIcon::phone) {
      text = app.tr("Позвонить", "Call");
    } else {
      text = app.tr("Войс-комнаты", "Voice rooms");
      active = app.calls.ui.rooms.sidebar_chat.has_value();
    }
    response = buttons::paint_icon_button_response(ui, r, response, b.icon, text, active);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, b.id, response);
    // `active` was read before the click is handled, so a button's highlight follows its click on
    // the next frame.
    if (!response.clicked) continue;
    if (b.icon == AppIcon::more) {
      // The menu layer reads these: its guard keeps this click from closing the menu again.
      app.window_layer.chat_more_menu_anchor = {r.max.x - 318.0f, r.max.y + 8.0f};
      app.window_layer.menu_opened_at = now;
      // Toggles this menu and closes the chat context menu and the mute submenu, so the menu opens
      // without leftovers of either.
      app.surfaces.chat_more_menu = !app.surfaces.chat_more_menu;
      app.surfaces.chat_context_menu = false;
      app.window_layer.mute_submenu_open = false;
    } else if (b.icon == AppIcon::panel) {
      toggle_docked_info(app, ctx);
    } else if (b.icon == AppIcon::search) {
      // Must be read before the next line sets the flag: focus is asked for only by the click that
      // opens the search. A further click leaves the search open.
      o.focus_search_in_chat = !o.search_in_chat_open;
      o.search_in_chat_open = true;
    } else if (b.icon == AppIcon::phone) {
      if (chat != nullptr) call(app, *chat, now);
    } else {
      app.toggle_voice_rooms();
    }
  }
}

// Calls are matched by the chat's remote id, so a chat that has none yet gets no strip, nor does
// anything but a group. The result may be null and has to be checked before it is passed on to
// `paint_call_strip`.
const calls_ui::Call *open_group_call(const app::MessengerApp &app, const Chat *chat) {
  if (chat == nullptr || chat->kind != ChatKind::group || !chat->remote_id) return nullptr;
  return calls_ui::find_room_call(app.chat_overlays.calls, *chat->remote_id);
}

// Needs `layout->call_strip` and `profile` to be set, as both are dereferenced without a test.
void paint_call_strip(app::MessengerApp &app, ui::toolkit::Ui &ui, const FrameParts &parts,
                      const calls_ui::Call &call, double now) {
  const Rect strip = *parts.layout->call_strip;
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  const auto &voice = parts.profile->voice_widgets;
  painter.rect_filled(strip, CornerRadius::same(16.0f), voice.fill());
  painter.rect_stroke(strip, CornerRadius::same(16.0f), voice.stroke());
  const auto response = ui.interact(strip, Id::from_text("group-call-widget").with(call.id),
                                    ui::toolkit::Sense::click_only());
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "group-call-widget", response);
  // Drawn between the fill and the contents, so the hover tint lightens the strip but not the icon
  // or the text.
  if (response.hovered)
    painter.rect_filled(strip, CornerRadius::same(16.0f),
                        Color32::from_rgba_premultiplied(15, 15, 15, 15));
  const float mid = (strip.min.y + strip.max.y) * 0.5f;
  ui::icons::paint_app_icon(painter, Rect::from_center_size({strip.min.x + 25, mid}, {22, 22}),
                            AppIcon::phone, kCallGreen);
  const auto &self = app.chat_overlays.calls.call_user_id;
  // Only joined members count; those merely listed in the call are skipped. With three members of
  // whom two have joined, one being the user, the strip says 2 and offers "Return". While the own
  // id is unknown it offers "Join".
  std::size_t present = 0;
  bool returning = false;
  for (const auto &member : call.members) {
    if (!member.joined) continue;
    ++present;
    if (self && member.user_id == *self) returning = true;
  }
  const std::string text = call_strip_text(
      app.tr("Групповой звонок", "Group call"), app.tr("Участников", "Participants"), present,
      returning ? app.tr("Вернуться", "Return") : app.tr("Присоединиться", "Join"));
  // The 62 is made of the 48 before the text and 14 left free after it, so a strip 360 wide gives
  // the text 298.
  const auto chars = shown_chars(std::max(strip.width() - 62.0f, 1.0f), 7.5f);
  painter.text({strip.min.x + 48, mid}, {0.0f, 0.5f},
               screens::chat_rows::one_line_text(text, chars),
               FontId{14.0f, FontFamily::proportional()}, ui::toolkit::kWhite);
  // Comes last, so nothing reads `call` after joining has had a chance to change the calls state.
  if (response.clicked) app.chat_overlays.calls.join_group_call(call, ctx, now);
}

} // namespace screens::chat_overlays
