// The sidebar: the panel, its header (main menu, search field, new chat), the section tabs, the
// folder list and the chat list. The list lays out only the rows in view: rows are of one
// height, so the row at a scroll offset is a division, and the filtered list is rebuilt only
// when the chats, the folders, the page, the filter or the query change.
#include "screens/sidebar.hpp"
#include "screens/sidebar_cards.hpp"

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/chat_folder_windows.hpp"
#include "screens/contact_windows.hpp"
#include "screens/context_menu.hpp"
#include "screens/secondary_windows.hpp"
#include "screens/update_banner.hpp"
#include "ui/avatars.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/form_fields.hpp"
#include "ui/icons.hpp"
#include "ui/materials.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/transitions.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace screens::sidebar {

// Lowers the three texts once and keeps them, so that a keystroke costs a search and not a
// conversion of each chat. They are copies: after the chat changes they have to be made again,
// which `follow_chats` does by the chats' revision.
LoweredChatTexts::LoweredChatTexts(const client_core::models::Chat &chat)
    : title(common::text_case::to_lower(chat.title)),
      subtitle(common::text_case::to_lower(chat.subtitle)),
      description(common::text_case::to_lower(chat.description)) {}

// The query must already be lower-cased: "Ann" would not be found in "anna". The texts are
// searched one by one, so a query can't match across the end of the title and the start of the
// subtitle. An empty query matches any chat.
bool LoweredChatTexts::matches(std::string_view lowered_query) const {
  if (lowered_query.empty()) return true;
  for (const std::string *text : {&title, &subtitle, &description})
    if (text->find(lowered_query) != std::string::npos) return true;
  return false;
}

// For a caller without prepared texts: it lowers all three on each call, except for an empty
// query, which is answered before any conversion.
bool chat_matches(const client_core::models::Chat &chat, std::string_view lowered_query) {
  return lowered_query.empty() || LoweredChatTexts(chat).matches(lowered_query);
}

// Leading "@" signs don't count, and the length is in characters, not bytes. "@ab" qualifies, "@a"
// does not, a single Cyrillic letter does not although it takes two bytes, and "@@" has nothing
// left after the signs.
bool server_query_qualifies(std::string_view query) {
  const auto at = query.find_first_not_of('@');
  return at != std::string_view::npos && common::utf8::char_count(query.substr(at)) >= 2;
}

// One step of the search, to be run each frame: note a change of the text, take a finished answer,
// then start a worker if one is due. The order matters, because an answer is judged against the
// text of this frame. Returns true just when an answer to the current text was taken, which tells
// the caller to reload the chats.
bool SidebarSearch::update(std::string_view text, double now, std::string_view stopped_text,
                           const Starter &start_worker) {
  const std::string_view q = common::utf8::trim(text);
  // Compared after trimming, so typing a space at the end neither restarts the pause nor drops the
  // users found.
  if (q != last_seen_query) {
    last_seen_query = std::string(q);
    last_change_time = now;
    // Forgetting the completed query lets a text typed again be searched again: "ab", "abc", then
    // "ab" asks the server anew. A worker still running is not stopped; its answer is sorted out
    // below.
    completed_query.clear();
    found_users.clear();
    error.reset();
    lost_workers = 0;
  }
  bool accepted = false;
  if (running) {
    auto received = running->receiver.try_recv();
    if (received) {
      // An answer to an older text is dropped, for example one for "ann" when the field now says
      // "anna". The worker's slot is freed either way, so the search for the new text can start
      // further down in this same call.
      if (running->query == last_seen_query) {
        found_users = std::move(received->users);
        // Users and errors can arrive together, because the worker's two searches fail
        // independently. Several errors become one line, such as "users: ... | chats: ...".
        error.reset();
        for (const std::string &line : received->errors)
          error = error ? *error + " | " + line : line;
        // Set even when the answer carries errors, so a failed search does not start itself again
        // after each pause. From then on it takes a change of the text or the retry button.
        completed_query = running->query;
        accepted = true;
      }
      running.reset();
    } else if (received.error() == common::channel::TryRecvError::disconnected) {
      // A lost worker is started again only after a new pause, and only once.
      if (running->query == last_seen_query) ++lost_workers;
      running.reset();
      error = std::string(stopped_text);
      // Starts the pause over. Without this, a worker that is lost as soon as it starts would be
      // replaced further down in the same call.
      last_change_time = now;
    }
  }
  // Each change of the text moves `last_change_time`, so a worker starts once the text has rested
  // for the whole pause and not on every keystroke. A condition added here belongs in `wait_left`
  // too, which predicts this moment.
  if (server_query_qualifies(last_seen_query) && !running && last_seen_query != completed_query &&
      lost_workers < 2 && now - last_change_time >= search_pause_seconds)
    start(last_seen_query, start_worker);
  return accepted;
}

// Drops the previous worker's receiver, then starts the new one.
void SidebarSearch::start(std::string query, const Starter &start_worker) {
  running.reset();
  // The order inside the braces matters: a braced list is evaluated from left to right, so the
  // worker is started with the query before the query is moved into the record.
  running.emplace(Running{start_worker(query), std::move(query)});
}

// Skips the pause, the count of lost workers and the completed query, as the user asked for the
// search directly. The users and the error of the last answer stay in place until the new one
// arrives.
void SidebarSearch::retry(std::string_view text, const Starter &start_worker) {
  const std::string_view q = common::utf8::trim(text);
  if (!running && server_query_qualifies(q)) start(std::string(q), start_worker);
}

// Seconds until `update` would start a search, for whoever schedules the next frame. It is none
// when `update` would not start one however long it waited: a worker is running, the text is too
// short or already answered, or two workers were lost.
std::optional<double> SidebarSearch::wait_left(double now) const {
  if (running || !server_query_qualifies(last_seen_query) || last_seen_query == completed_query ||
      lost_workers >= 2)
    return std::nullopt;
  // Once the pause is over the next drawn frame starts the search; a sidebar not drawn at all
  // must not keep frames coming.
  const double left = search_pause_seconds - (now - last_change_time);
  return left > 0 ? std::optional(left) : std::nullopt;
}

// The id tests and the text test are independent, and a chat has to pass all of them. A null
// `folder_chat_ids` means no folder limits the list, whereas an empty set lets no chat through.
// `lowered`, when given, must be the texts of this same chat.
bool chat_listed(const client_core::models::Chat &chat, const std::set<int64_t> &discussions,
                 ChatFilter filter, std::string_view lowered_query,
                 const std::set<int64_t> *folder_chat_ids, const LoweredChatTexts *lowered) {
  if (discussions.contains(chat.id)) return false;
  const bool channel = chat.kind == client_core::models::ChatKind::channel;
  // `ChatsAndGroups` takes whatever is not a channel, so a new kind of chat would appear there
  // without a change here.
  if ((filter == ChatFilter::Channels && !channel) ||
      (filter == ChatFilter::ChatsAndGroups && channel))
    return false;
  if (!(lowered ? lowered->matches(lowered_query) : chat_matches(chat, lowered_query)))
    return false;
  return folder_chat_ids == nullptr || folder_chat_ids->contains(chat.id);
}

// Works out where each line goes before anything is drawn, since the chat rows need the total
// height first. The tops count from the start of the section. Each line adds its gap before, its
// height and its gap after: with a text height H the first label is at 3 and the next line at H +
// 9.
SectionLayout users_section_layout(const SidebarSearch &search) {
  SectionLayout layout;
  float y = 0;
  const auto add = [&](SectionLine::Kind kind, float before, float height, float after,
                       std::size_t user = 0) {
    y += before;
    layout.lines.push_back({kind, user, y, height});
    y += height + after;
  };
  add(SectionLine::Kind::users_label, 3, kSectionTextHeight, 6);
  if (search.running) add(SectionLine::Kind::searching, 0, kSectionTextHeight, 5);
  for (std::size_t i = 0; i < search.found_users.size(); ++i)
    add(SectionLine::Kind::user, 0, kUserRowHeight, 6, i);
  // "Not found" has to wait for a completed search of the current text. During the pause the
  // completed query is still empty, so the line doesn't flash up while the user types.
  if (search.found_users.empty() && !search.running &&
      search.completed_query == search.last_seen_query)
    add(SectionLine::Kind::no_users, 0, kSectionTextHeight, 5);
  if (search.error) {
    add(SectionLine::Kind::error, 0, kSectionTextHeight, 2);
    add(SectionLine::Kind::retry, 0, kRetryButtonHeight, 5);
  }
  // The chats' label closes the section, and the gap after it is part of the height, so the first
  // chat row begins exactly at `layout.height`.
  add(SectionLine::Kind::chats_label, 3, kSectionTextHeight, 6);
  layout.height = y;
  return layout;
}

// Gives the name one "@" however many it came with: "bob" and "@@bob" both become "@bob". An empty
// name becomes "@" alone.
std::string user_row_name(std::string_view username) {
  const auto at = username.find_first_not_of('@');
  return "@" + std::string(at == std::string_view::npos ? std::string_view{} : username.substr(at));
}

// The space is put in regardless and the outer trim removes it when a part is missing: an empty
// first name with "Lee" gives "Lee". Two empty parts give an empty string, by which the row knows
// to leave out its second line.
std::string user_row_full_name(std::string_view first, std::string_view last) {
  std::string name(common::utf8::trim(first));
  name += ' ';
  name += common::utf8::trim(last);
  return std::string(common::utf8::trim(name));
}

} // namespace screens::sidebar

namespace app {
namespace {

using screens::sidebar::ChatFilter;
using screens::sidebar::SidebarSection;

using client_core::models::Chat;
using client_core::models::ChatKind;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

constexpr float kRowHeight = sidebar_cards::row_height;
// A row with the gap below it. The scroll range, the first row in view and the place of each row
// are all worked out from this one step; with different values the rows would drift from the
// scroll position.
constexpr float kRowStep = kRowHeight + 6.0f;

// What the shown list was built from; any change rebuilds it (and reads a folder's chats again).
struct ListKey {
  std::uint64_t chats = ~std::uint64_t{0};
  std::uint64_t folders = ~std::uint64_t{0};
  std::size_t discussions = ~std::size_t{0};
  SidebarSection section;
  ChatFilter filter = ChatFilter::All;
  std::string query;
  // Compares every field, so whatever else the list comes to depend on needs a field here, or the
  // list goes stale when it changes.
  friend bool operator==(const ListKey &, const ListKey &) = default;
};

// What the chat list keeps between frames, held in the context's temporary memory. `shown` and the
// lists in `typed` hold positions in the application's `chats`, so they are good for the chats
// revision in `key` and no other. `lowered` runs parallel to `chats`: the same index means the
// same chat.
struct SidebarList {
  std::optional<ListKey> key;
  // The chats' lower-cased texts, made again only when the chats are reloaded.
  std::optional<std::uint64_t> lowered_revision;
  std::vector<screens::sidebar::LoweredChatTexts> lowered;
  std::vector<std::size_t> shown; // indices into `chats`
  // The lists of the queries typed on the way to this one, the latest last: a chat that holds a
  // query holds every part of it, so a longer query filters a shorter one's list, and erasing
  // finds its list here. Only for one set of chats, folders, page and filter.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> typed;
  // Points scrolled from the top, over the users section and the chat rows together. The drawing
  // code clamps it each frame, so a list that has become shorter can't leave it past the end.
  float offset = 0;
};
// How many typed queries keep their list. When a longer query meets a full history the oldest
// entry goes, and erasing back to that one just costs a full rebuild.
constexpr std::size_t kTypedLists = 32;

using sidebar_cards::CardColours;

// The clamp comes before the cast because converting a float outside the target's range is
// undefined in C++. Fractions are cut off: 31.9 gives 31.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Goes from `a` at t = 0 to `b` at t = 1, channel by channel: 248 and 214 at 0.5 give 231. The
// result is opaque, as the alpha of both is left out.
Color32 mix(Color32 a, Color32 b, float t) {
  return Color32::from_rgb(channel(a.r + (b.r - a.r) * t), channel(a.g + (b.g - a.g) * t),
                           channel(a.b + (b.b - a.b) * t));
}

} // namespace

// Draws the card behind a row and returns the rectangle it was drawn in. Callers place their
// contents by that rectangle and not by the row, so that text and icons move with the card while
// it grows and lifts.
std::pair<Rect, CardColours> sidebar_cards::paint_chat_card(ui::toolkit::Ui &ui, Rect row,
                                                            const ui::toolkit::Response &response,
                                                            bool selected, bool dark) {
  auto &ctx = ui.ctx();
  const float hover = std::clamp(
      ctx.animate_bool(response.id.with("card-hover"), response.hovered || response.has_focus),
      0.0f, 1.0f);
  const float selection_raw = ctx.animate_bool(response.id.with("card-selected"), selected);
  const float s = std::clamp(selection_raw, 0.0f, 1.0f);
  // At full hover the card is 1% larger around its centre and 1.8 points higher. The response was
  // made from the unchanged row, so this movement can't carry the card away from under the pointer
  // and make the hover flicker.
  const float grow = 1.0f + 0.01f * hover;
  Rect card =
      Rect::from_center_size(row.center(), row.size() * grow).translated({0, -1.8f * hover});
  // The resting fill shifts with the hover: red, for example, goes from 32 to 44 on the dark theme
  // and from 248 down to 231 on the light one. The selection is blended over this result below, so
  // a selected card no longer shows the hover in its fill.
  const Color32 rest = dark
                           ? Color32::from_rgb(channel(32 + 12 * hover), channel(40 + 14 * hover),
                                               channel(51 + 16 * hover))
                           : Color32::from_rgb(channel(248 - 17 * hover), channel(251 - 11 * hover),
                                               channel(255 - 5 * hover));
  const Color32 chosen = dark ? Color32::from_rgb(55, 62, 72) : Color32::from_rgb(214, 231, 250);
  const Color32 outline = dark ? Color32::from_rgb(70, 80, 94) : Color32::from_rgb(183, 201, 222);
  const Color32 accent = dark ? Color32::from_rgb(243, 173, 77) : Color32::from_rgb(35, 99, 164);
  auto &painter = ui.painter();
  painter.rect_filled(card, CornerRadius::same(10.0f), mix(rest, chosen, s));
  painter.rect_stroke(card.shrunk(0.5f), CornerRadius::same(10.0f),
                      {1.0f, mix(outline, accent, s)});
  // The bar fades with the selection, so it is still drawn for a card just deselected until its
  // animation reaches zero.
  if (selection_raw > 0.0f) {
    const Color32 bar = Color32::from_rgba_unmultiplied(
        accent.r, accent.g, accent.b, Color32::alpha_from_float(255 * selection_raw));
    painter.rect_filled(Rect::from_min_size(card.min, {4, card.height()}), CornerRadius::same(3.0f),
                        bar);
  }
  CardColours colours{dark ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31),
                      dark ? Color32::from_rgb(186, 199, 214) : Color32::from_rgb(69, 86, 106),
                      accent};
  return {card, colours};
}

namespace {

// `anchor` says which point of the text lies at `pos`, as a share of its size: 0 is the left or
// top edge, 0.5 the middle, 1 the right or bottom edge. A text 30 points wide with a horizontal
// anchor of 1 starts 30 points to the left of `pos`.
void paint_text(ui::toolkit::Painter &painter, Vec2 pos, Vec2 anchor, std::string_view text,
                float size, Color32 colour) {
  auto galley =
      painter.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour);
  const Vec2 s = galley->size();
  painter.galley({pos.x - s.x * anchor.x, pos.y - s.y * anchor.y}, std::move(galley), colour);
}

} // namespace

// Draws one chat and returns its response; acting on a click is left to the caller, which does so
// after the whole list is drawn.
ui::toolkit::Response sidebar_cards::chat_row(MessengerApp &app, ui::toolkit::Ui &ui, Rect rect,
                                              const Chat &chat, int64_t now_unix) {
  auto &ctx = ui.ctx();
  // The id comes from the chat and not from the row's place, so the hover and selection animations
  // stay with the chat when the list is reordered.
  const auto response =
      ui.interact(rect, ui.id().with("chat-row").with(static_cast<std::uint64_t>(chat.id)),
                  ui::toolkit::Sense::click_only());
  const bool selected = app.current_chat_id == chat.id;
  const auto [card, colours] =
      sidebar_cards::paint_chat_card(ui, rect, response, selected, app.dark_mode);
  auto &painter = ui.painter();
  // A chat without an entry here passes a null pointer on, so the online test has to cope with
  // unknown members.
  const auto members = app.members_by_chat.find(chat.id);
  const bool online = screens::chat_rows::direct_chat_online(
      members == app.members_by_chat.end() ? nullptr : &members->second,
      app.active_profile ? app.active_profile->public_user_id : std::nullopt, chat);
  const auto texture =
      screens::avatars::avatar_texture_from_cache(app.avatar_cache, ctx, chat.avatar_path);
  screens::avatars::paint_avatar_with_texture(painter, chat.title, texture, online,
                                              {card.min.x + 34, card.center().y}, 23);

  // The title is cut to what is left of the row beside the time.
  const std::string_view prefix = screens::chat_rows::chat_title_prefix(chat.kind);
  // Of the card's width, 70 points go to the avatar side and 64 to the time, and a character is
  // reckoned at 8 points: a card 300 wide gives 166 / 8, cut to 20 characters. A narrow card still
  // gets 8.
  const auto title_chars =
      static_cast<std::size_t>(std::max((card.width() - 70 - 64) / 8.0f, 8.0f));
  // The counted characters are a guess at the width: wide letters and a narrow row could still
  // run the texts under the time and the badge, so each is clipped to what is left beside them.
  const float time_right = card.max.x - (chat.is_pinned ? 28.0f : 10.0f);
  const std::string time = screens::chat_rows::relative_time(chat.updated_at, now_unix);
  // Laid out here for its width alone; `paint_text` lays it out again further down. Both have to
  // use size 12, or the title's clip would not end where the time begins.
  const float time_width =
      ctx.fonts()
          .layout_text(time, FontId{12, FontFamily::proportional()}, colours.secondary)
          ->size()
          .x;
  ui::toolkit::Painter title_painter = painter.with_clip_rect(
      Rect{{card.min.x + 70, card.min.y}, {time_right - time_width - 8, card.max.y}});
  name_effect_ui::title(
      title_painter, {},
      screens::chat_rows::one_line_text(std::string(prefix) + chat.title, title_chars),
      FontId{15.5f, FontFamily::proportional()}, colours.title, card.min.x + 70, card.min.y + 12,
      chat.profile_background);
  paint_text(painter, {time_right, card.min.y + 14}, {1, 0}, time, 12, colours.secondary);
  if (chat.is_pinned)
    ui::icons::paint_app_icon(
        painter, Rect::from_center_size({card.max.x - 13, card.min.y + 18}, {17.5f, 17.5f}),
        ui::icons::AppIcon::pin, colours.secondary);
  const bool badge = chat.unread_count > 0;
  const std::string count = screens::chat_rows::unread_badge_text(chat.unread_count);
  const float badge_width = screens::chat_rows::unread_badge_width(count);
  // The preview stops short of the badge and of the mute mark with its label.
  float preview_right = card.max.x - 10 - (badge ? badge_width + 6 : 0);
  // The mute mark reaches further left than the badge does. Of the 26.5 points, 8.5 are half of
  // the 17-point icon and 4 the gap to its label, which leaves 14 for the label itself.
  if (chat.is_muted)
    preview_right =
        std::min(preview_right, card.max.x + screens::chat_rows::mute_icon_offset(badge) - 26.5f);
  // In a very narrow row the right limit could fall left of the text's start; the maximum makes
  // the clip empty then, not inverted.
  ui::toolkit::Painter preview_painter = painter.with_clip_rect(
      Rect{{card.min.x + 70, card.min.y}, {std::max(preview_right, card.min.x + 70), card.max.y}});
  paint_text(preview_painter, {card.min.x + 70, card.min.y + 39}, {0, 0},
             screens::chat_rows::one_line_text(chat.subtitle, 34), 13, colours.secondary);
  if (badge) {
    const float w = badge_width;
    const Rect b{{card.max.x - 10 - w, card.min.y + 38}, {card.max.x - 10, card.min.y + 60}};
    painter.rect_filled(b, CornerRadius::same(8.0f), colours.accent);
    paint_text(painter, b.center(), {0.5f, 0.5f}, count, 12,
               app.dark_mode ? Color32::from_rgb(16, 22, 31) : ui::toolkit::kWhite);
  }
  if (chat.is_muted) {
    const Rect icon = Rect::from_center_size(
        {card.max.x + screens::chat_rows::mute_icon_offset(badge), card.min.y + 49}, {17, 17});
    ui::icons::paint_app_icon(painter, icon, ui::icons::AppIcon::mute, colours.secondary);
    // A muted chat with no label, or a blank one, shows the infinity sign.
    const auto label = app.mute_labels.find(chat.id);
    const std::string_view shown =
        label == app.mute_labels.end() ? std::string_view() : common::utf8::trim(label->second);
    paint_text(painter, {icon.min.x - 4, card.min.y + 49}, {1, 0.5f},
               shown.empty() ? std::string_view("\u221E") : shown, 11.5f, colours.secondary);
  }
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "chat-row#" + std::to_string(chat.id), response);
  return response;
}

namespace {

void menu_button(MessengerApp &app, ui::toolkit::Ui &ui, Rect rect) {
  auto &ctx = ui.ctx();
  const auto response =
      ui.interact(rect, ui.id().with("sidebar-main-menu"), ui::toolkit::Sense::click_only());
  const float hover =
      std::clamp(ctx.animate_bool(response.id.with("hover"), response.hovered), 0.0f, 1.0f);
  ui::materials::paint_button_decoration(ui.painter(), rect, CornerRadius::same(18.0f), false,
                                         std::nullopt, hover);
  ui::icons::paint_app_icon(ui.painter(), rect, ui::icons::AppIcon::menu,
                            app.dark_mode ? Color32::from_rgb(232, 240, 248)
                                          : Color32::from_rgb(16, 22, 31));
  if (response.hovered) ctx.show_hover_text(app.tr("Главное меню", "Main menu"));
  if (response.clicked) {
    app.surfaces.main_menu = true;
    // The main menu ignores the click that opened it by this frame's number.
    ctx.insert_temp(Id::from_text(main_menu_opened_flag).with(ctx.cumulative_pass_nr()), true);
  }
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "sidebar-main-menu", response);
}

// The query of this frame: the search text trimmed and lower-cased.
std::string sidebar_query(const MessengerApp &app) {
  // Used for the local list alone. The server search takes the field's text trimmed but in the
  // case the user typed.
  return common::text_case::to_lower(common::utf8::trim(app.sidebar_search_text));
}

constexpr Color32 kSearchErrorColour = Color32::from_rgb(255, 0, 0);
constexpr Color32 kFullNameColour = Color32::from_rgb(108, 119, 132);

// A found user: avatar, "@name" in the user's own paint and the full name below it.
ui::toolkit::Response sidebar_user_search_row(ui::toolkit::Ui &ui, Rect row,
                                              const client_core::models::UserSearchResult &user,
                                              std::optional<std::uint64_t> texture,
                                              std::size_t index) {
  auto &ctx = ui.ctx();
  // The id is the place in the results, so after a new answer the same id can stand for another
  // user.
  const auto response =
      ui.interact(row, ui.id().with("sidebar-user").with(static_cast<std::uint64_t>(index)),
                  ui::toolkit::Sense::click_only());
  // The interaction is registered first and just the painting is skipped, so the caller gets a
  // valid response for a row out of view.
  if (!ui.clip_rect().intersects(row)) return response;
  if (response.hovered || response.is_pointer_button_down_on) {
    const auto visuals = ui.widget_visuals(response);
    ui.painter().rect_filled(row, visuals.corner_radius, visuals.weak_bg_fill);
  }
  const bool online = common::text_case::to_lower_ascii(user.status) == "online";
  screens::avatars::paint_avatar_with_texture(ui.painter(), user.display_name(), texture, online,
                                              {row.min.x + 30, row.center().y}, 22);
  // The width left for text: 62 points on the left belong to the avatar, 12 on the right are
  // margin. For a row 300 wide that is 226, which allows 31 characters of the name at 7.2 points
  // each and 34 of the full name at 6.5. Both have a floor of 8.
  const float t = std::max(0.0f, row.width() - 62 - 12);
  const auto chars = [&](float per) {
    return static_cast<std::size_t>(std::max(8.0f, std::floor(t / per)));
  };
  const std::string name = screens::chat_rows::one_line_text(
      screens::sidebar::user_row_name(user.username), chars(7.2f));
  const Color32 text_colour = ui.visuals().text_color();
  // The user's own paint needs both a colour and the flag to show it; otherwise the name is drawn
  // in the theme's text colour.
  const auto paint = user.username_color && user.show_username_color
                         ? name_effect_ui::username_paint_from_value(*user.username_color)
                         : name_effect_ui::UsernamePaint{text_colour, std::nullopt, {}};
  name_effect_ui::paint_name_on_surface(ui.painter(), name, FontId{14, FontFamily::proportional()},
                                        paint, std::nullopt, row.min.x + 62, row.min.y + 11);
  const std::string full = screens::sidebar::user_row_full_name(user.first_name, user.last_name);
  if (!full.empty())
    paint_text(ui.painter(), {row.min.x + 62, row.min.y + 35}, {0, 0},
               screens::chat_rows::one_line_text(full, chars(6.5f)), 12.2f, kFullNameColour);
  if (response.hovered) ctx.set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
  return response;
}

// The users section at `top` (the list's scroll already applied); the user clicked, if any.
std::optional<std::size_t> users_section(MessengerApp &app, ui::toolkit::Ui &ui,
                                         const screens::sidebar::SectionLayout &layout,
                                         Rect list_rect, float top) {
  using Kind = screens::sidebar::SectionLine::Kind;
  const auto &search = app.sidebar_search;
  const Color32 weak = ui.visuals().weak_text();
  const auto tr = [&](const char *ru, const char *en) { return app.tr(ru, en); };
  std::optional<std::size_t> clicked;
  for (const auto &line : layout.lines) {
    const Rect r{{list_rect.min.x, top + line.top},
                 {list_rect.max.x, top + line.top + line.height}};
    // Lines wholly outside the list are passed over before any widget is made, so they can't take
    // a click either. Their places stay right because the layout fixed them beforehand.
    if (r.max.y < list_rect.min.y || r.min.y > list_rect.max.y) continue;
    switch (line.kind) {
    case Kind::users_label:
    case Kind::chats_label:
      paint_text(ui.painter(), r.min, {0, 0},
                 line.kind == Kind::users_label ? tr("Пользователи", "Users") : tr("Чаты", "Chats"),
                 12, ui.visuals().widgets.active.fg_stroke.color);
      break;
    case Kind::searching:
      paint_text(ui.painter(), r.min, {0, 0}, tr("Ищем на сервере…", "Searching…"), 12, weak);
      break;
    case Kind::no_users:
      paint_text(ui.painter(), r.min, {0, 0}, tr("Пользователи не найдены", "No users found"), 12,
                 weak);
      break;
    case Kind::error:
      paint_text(ui.painter(), r.min, {0, 0},
                 screens::chat_rows::one_line_text(search.error.value_or(""), 48), 12,
                 kSearchErrorColour);
      break;
    case Kind::retry: {
      auto retry = ui.child_ui(r, ui::toolkit::Layout::top_down(), ui.id().with("search-retry"));
      // This starts a worker in the middle of the loop. That is possible because starting one
      // leaves `found_users` alone, so the user indices in the layout still fit for the lines that
      // follow.
      if (buttons::text_button(retry, tr("Повторить", "Retry"), true, "sidebar-server-search")
              .clicked)
        app.search_chats_on_server();
      break;
    }
    case Kind::user: {
      const auto &user = search.found_users[line.user];
      const auto texture =
          screens::avatars::avatar_texture_from_cache(app.avatar_cache, ui.ctx(), user.avatar_path);
      const auto response = sidebar_user_search_row(ui, r, user, texture, line.user);
      if (ui::probe::recording(ui.ctx()))
        ui::probe::record(ui.ctx(), "sidebar-user#" + std::to_string(line.user), response);
      // Reported by index and not acted on here, so that opening a user's card waits until all
      // rows are drawn.
      if (response.clicked) clicked = line.user;
      break;
    }
    }
  }
  return clicked;
}

// Brings `list.shown` up to date by the cheapest way that works: nothing when the key is the same,
// a remembered list for a query typed before, a narrowing of the latest list for a longer query,
// and a pass over all chats otherwise.
void follow_chats(MessengerApp &app, SidebarList &list, const std::string &query) {
  ListKey key{app.chats_revision,  app.chat_folders_revision, app.discussion_chat_ids.size(),
              app.sidebar_section, app.chat_filter,           query};
  if (list.key == key) return;
  // Another page starts at its top.
  if (!list.key || list.key->section != key.section || list.key->filter != key.filter)
    list.offset = 0;
  // True when at most the query differs. It has to be worked out before the new key replaces the
  // old one below.
  const bool same_chats = list.key && list.key->chats == key.chats &&
                          list.key->folders == key.folders &&
                          list.key->discussions == key.discussions &&
                          list.key->section == key.section && list.key->filter == key.filter;
  list.key = std::move(key);
  // The remembered lists hold positions in `chats` and have already been through the folder and
  // page filters, so they are of no use once any of those change.
  if (!same_chats || query.empty()) list.typed.clear();
  if (!query.empty()) {
    // Erased back to a query typed before: its list as it was.
    for (std::size_t i = list.typed.size(); i-- > 0;)
      if (list.typed[i].first == query) {
        // With "a", "an" and "ann" remembered, erasing back to "an" takes its list and drops the
        // one of "ann". The query shown is thereby the last entry again, which the narrowing below
        // relies on.
        list.shown = list.typed[i].second;
        list.typed.resize(i + 1);
        return;
      }
    // A query that holds the latest one: only that one's chats can match.
    if (!list.typed.empty() && query.find(list.typed.back().first) != std::string::npos) {
      // The longer query may hold the old one anywhere, so "hann" narrows the list of "ann" too.
      // `list.lowered` fits the current chats here: the history starts with a full pass that
      // prepares these texts, and it is cleared when the chats change. The folder and page filters
      // need no second test, as the old list has passed them.
      std::vector<std::size_t> narrowed;
      for (const std::size_t i : list.typed.back().second)
        if (list.lowered[i].matches(query)) narrowed.push_back(i);
      list.shown = narrowed;
      if (list.typed.size() == kTypedLists) list.typed.erase(list.typed.begin());
      list.typed.emplace_back(query, std::move(narrowed));
      return;
    }
    // The new query does not contain the latest one, so the chain ends here. Each remembered query
    // has to contain the one before it.
    list.typed.clear();
  }
  list.shown.clear();
  // A folder's chats are read from the store only when the list is rebuilt: its links change
  // only through the folder windows, which reload the folders (and so move the key).
  std::optional<std::set<int64_t>> folder_ids;
  // The set is created before the store is asked. If there is no core or the read fails, it stays
  // empty and the folder shows no chats, where a missing set would show all of them.
  if (const auto folder = app.sidebar_section.open_folder()) {
    folder_ids.emplace();
    if (app.core)
      if (auto ids = app.core->store().chat_folder_chat_ids(*folder))
        folder_ids->insert(ids->begin(), ids->end());
  }
  // The texts are prepared when a query first needs them, so a sidebar without a search doesn't
  // pay for them. The size is compared as well because the loop below reads `lowered` by the index
  // of `chats`.
  if (!query.empty() &&
      (list.lowered_revision != app.chats_revision || list.lowered.size() != app.chats.size())) {
    list.lowered.clear();
    list.lowered.reserve(app.chats.size());
    for (const Chat &chat : app.chats)
      list.lowered.emplace_back(chat);
    list.lowered_revision = app.chats_revision;
  }
  // Goes through the chats in their own order, so the list keeps the order of `app.chats`. Without
  // a query the texts may be missing or old, and so a null pointer is passed in their place.
  for (std::size_t i = 0; i < app.chats.size(); ++i)
    if (screens::sidebar::chat_listed(app.chats[i], app.discussion_chat_ids, app.chat_filter, query,
                                      folder_ids ? &*folder_ids : nullptr,
                                      query.empty() ? nullptr : &list.lowered[i]))
      list.shown.push_back(i);
  // This list is the first link of a new chain, which longer queries then narrow.
  if (!query.empty()) list.typed.emplace_back(query, list.shown);
}

ui::toolkit::Response icon_button(ui::toolkit::Ui &ui, Rect rect, std::string_view id,
                                  ui::icons::AppIcon icon, std::string_view label, bool selected) {
  auto &ctx = ui.ctx();
  auto response = ui.interact(rect, ui.id().with(id), ui::toolkit::Sense::click_only());
  response = buttons::paint_icon_button_response(ui, rect, response, icon, label, selected);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, std::string(id), response);
  return response;
}

// 76 points: the archive icon, the name, the chat count and the description.
ui::toolkit::Response chat_folder_row(ui::toolkit::Ui &ui, Rect row,
                                      const client_core::models::ChatFolder &folder,
                                      std::string_view unit_word, bool dark) {
  auto &ctx = ui.ctx();
  const auto response =
      ui.interact(row, ui.id().with("chat-folder-row").with(static_cast<std::uint64_t>(folder.id)),
                  ui::toolkit::Sense::click_only());
  auto &painter = ui.painter();
  const float hover =
      std::clamp(ctx.animate_bool(response.id.with("hover"), response.hovered), 0.0f, 1.0f);
  const Color32 fill = dark
                           ? Color32::from_rgb(channel(32 + 12 * hover), channel(40 + 14 * hover),
                                               channel(51 + 16 * hover))
                           : Color32::from_rgb(channel(248 - 17 * hover), channel(251 - 11 * hover),
                                               channel(255 - 5 * hover));
  painter.rect_filled(row, CornerRadius::same(10.0f), fill);
  const Color32 text = dark ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31);
  const Color32 weak = dark ? Color32::from_rgb(158, 173, 188) : Color32::from_rgb(108, 119, 132);
  ui::icons::paint_app_icon(painter,
                            Rect::from_center_size({row.min.x + 21, row.min.y + 25}, {25, 25}),
                            ui::icons::AppIcon::archive, text);
  paint_text(painter, {row.min.x + 48, row.min.y + 13}, {0, 0},
             screens::chat_rows::one_line_text(folder.name, 38), 14.5f, text);
  paint_text(painter, {row.max.x - 8, row.min.y + 14}, {1, 0},
             std::to_string(folder.chat_count) + " " + std::string(unit_word), 11.5f, weak);
  // A blank description shows a dash. Otherwise up to 110 characters are wrapped in the row's
  // width less 58 points, and at least 40.
  const std::string_view description = common::utf8::trim(folder.description);
  const std::string shown =
      description.empty() ? "\u2014" : screens::chat_rows::one_line_text(description, 110);
  auto galley = ctx.fonts().layout_text(shown, FontId{12.5f, FontFamily::proportional()}, weak,
                                        std::max(row.width() - 58, 40.0f));
  // The wrapped description can be taller than the row, so it is cut 5 points above the row's
  // bottom edge.
  auto clipped = ui.painter().with_clip_rect(
      ui.clip_rect().intersected(Rect{row.min, {row.max.x, row.max.y - 5}}));
  clipped.galley({row.min.x + 48, row.min.y + 34}, std::move(galley), weak);
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "chat-folder-row#" + std::to_string(folder.id), response);
  return response;
}

} // namespace

namespace {

// The test's starter when one is set, else the application's worker.
screens::sidebar::SidebarSearch::Starter search_starter(MessengerApp &app) {
  if (app.sidebar_search.starter) return app.sidebar_search.starter;
  return [&app](const std::string &query) { return app.start_sidebar_search_worker(query); };
}

} // namespace

// Of an answer, the search itself keeps the users and the errors. The chats are not taken from it:
// they reach the list through this reload.
void MessengerApp::update_sidebar_search(double now) {
  if (sidebar_search.update(sidebar_search_text, now,
                            tr("Поиск на сервере остановлен.", "Server search stopped."),
                            search_starter(*this)))
    reload_chats();
}

void MessengerApp::start_sidebar_search(std::string query) {
  sidebar_search.start(std::move(query), search_starter(*this));
}

void MessengerApp::search_chats_on_server() {
  sidebar_search.retry(sidebar_search_text, search_starter(*this));
}

// Starts the two searches on a worker thread and returns the receiver that `update` polls each
// frame. The receiver is returned even when the thread could not be started.
screens::sidebar::SidebarSearch::Receiver
MessengerApp::start_sidebar_search_worker(const std::string &query) {
  using screens::sidebar::SidebarSearchResult;
  auto [sender, receiver] = common::channel::Channel<SidebarSearchResult>::unbounded();
  // The path and the endpoint are copied here, on the calling thread, because the body must not
  // touch the application's state. Without a core the worker falls back to the default store and
  // the endpoint of the environment.
  std::optional<std::filesystem::path> path;
  auto endpoint = client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default();
  if (core) {
    path = core->store().path();
    endpoint = core->endpoint();
  }
  // A refused thread drops the sender with the body: the next frame reads the search as lost.
  (void)start_worker(
      *this, [path = std::move(path), endpoint = std::move(endpoint), query,
              sender = std::make_shared<common::channel::Sender<SidebarSearchResult>>(
                  std::move(sender))]() mutable {
        SidebarSearchResult result;
        // The worker opens a store and a core of its own on the same path and does not share those
        // of the interface thread. If the store can't be opened, that error is the whole answer.
        auto store = path ? client_core::storage::SqliteStore::open(*path)
                          : client_core::storage::SqliteStore::open_default();
        if (!store) {
          result.errors.push_back(store.error().message());
        } else {
          client_core::service::ClientCore job(std::move(*store), std::move(endpoint));
          // Without a token the user search is skipped and noted as an error, but the chat search
          // below still runs. The prefixes "users: " and "chats: " tell the two apart in the
          // joined error line.
          if (auto token = job.auth_token(); !token)
            result.errors.push_back("users: " + token.error().to_string());
          else if (auto users = job.endpoint().search_users(*token, query); !users)
            result.errors.push_back("users: " + users.error());
          else
            result.users = std::move(*users);
          if (auto chats = job.search_chats(query); !chats)
            result.errors.push_back("chats: " + chats.error().to_string());
          else
            result.chats = std::move(*chats);
        }
        (void)sender->send(std::move(result));
      });
  return std::move(receiver);
}

// Draws from top to bottom, each part moving `y` or the top of `list_rect` down for the next.
// Clicks in the header and the tabs change the state at once, so the parts drawn below them
// already follow it in the same frame.
void MessengerApp::sidebar(ui::toolkit::Ui &ui, double now, float /*entrance*/) {
  auto &ctx = ui.ctx();
  follow_language_in_chat_rows();
  const Rect area = ui.max_rect();
  ui.painter().rect_filled(
      area, {}, dark_mode ? Color32::from_rgb(19, 25, 33) : Color32::from_rgb(234, 240, 247));
  const Rect content{{area.min.x + 16, area.min.y + 14}, {area.max.x - 16, area.max.y - 14}};
  const Color32 title_colour =
      dark_mode ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31);

  // Header row: the main menu button, the search field and the new chat button.
  const Rect menu = Rect::from_min_size(content.min, {36, 36});
  menu_button(*this, ui, menu);
  {
    const float left = menu.max.x + 8;
    const float width = screens::sidebar::search_field_width(content.max.x - left);
    auto search = ui.child_ui(Rect{{left, menu.min.y}, {left + width, menu.max.y}},
                              ui::toolkit::Layout::top_down(), ui.id().with("sidebar-search"));
    form_fields::search_box_with_width(search, sidebar_search_text, tr("Поиск", "Search"), width);
    // Runs after the field has been drawn, so it sees the text typed in this frame, and before the
    // list, so a reload of the chats is shown at once.
    update_sidebar_search(now);
    const Rect add = Rect::from_min_size({left + width + 8, menu.min.y}, {36, 36});
    if (icon_button(ui, add, "sidebar-new-chat", ui::icons::AppIcon::add,
                    tr("Новый чат", "New chat"), false)
            .clicked) {
      screens::new_chat::open_from_sidebar(new_chat, new_chat_link_suffix());
      surfaces.new_chat_form = true;
    }
  }

  // Section tabs: the three filters and the folders button.
  float y = menu.max.y + 12;
  {
    auto tabs = ui.child_ui(Rect{{content.min.x, y}, {content.max.x, y + 28}},
                            ui::toolkit::Layout::left_to_right(), ui.id().with("sidebar-tabs"));
    struct Tab {
      ChatFilter filter;
      std::string label;
      const char *id;
    };
    const Tab tab_list[] = {
        {ChatFilter::All, tr("Все", "All"), "sidebar-filter-all"},
        {ChatFilter::Channels, tr("Каналы", "Channels"), "sidebar-filter-channels"},
        {ChatFilter::ChatsAndGroups, tr("Чаты/Группы", "Chats/Groups"),
         "sidebar-filter-chats-groups"}};
    // The pills share what the folders button leaves of the row: a narrow sidebar narrows
    // them (never below their caption) rather than pushing the button out of the panel.
    const float spacing = tabs.spacing().item_spacing.x;
    // The selected chat may be absent from `chats`; it then counts as no channel, and the voice
    // rooms button is left out.
    const auto selected =
        current_chat_id ? std::ranges::find_if(
                              chats, [&](const Chat &chat) { return chat.id == *current_chat_id; })
                        : chats.end();
    const bool channel_selected = selected != chats.end() && selected->kind == ChatKind::channel;
    const float buttons = channel_selected ? 2.0f : 1.0f;
    // What the three pills may take: the width less 28 points per button, two gaps between the
    // pills and one before each button. With 300 points, one button and a spacing of 6 that is 300
    // - 28 - 18 = 254.
    const float room = content.width() - 28 * buttons - spacing * (2 + buttons);
    float natural = 0;
    for (const Tab &tab : tab_list)
      natural += pills::pill_width(tab.label);
    const float scale = natural > room ? room / natural : 1.0f;
    for (const Tab &tab : tab_list) {
      // The least width that holds the caption, reckoned at 6.5 points per character: "All" needs
      // 12 + 19.5 = 31.5. Because of this floor the pills together can still be wider than `room`.
      const float caption = 12.0f + 6.5f * static_cast<float>(common::utf8::char_count(tab.label));
      const auto response = pills::pill_with_width(
          tabs, tab.label,
          screens::sidebar::pill_selected(sidebar_section, chat_filter, tab.filter,
                                          calls.ui.rooms.sidebar_chat.has_value()),
          std::max(pills::pill_width(tab.label) * scale, caption));
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, tab.id, response);
      // A filter also closes the voice rooms and leaves an open folder, since it stands for a page
      // of its own.
      if (response.clicked) {
        calls.ui.rooms.sidebar_chat.reset();
        chat_filter = tab.filter;
        sidebar_section = SidebarSection::chats();
      }
    }
    // Normally right after the pills, but no further right than where the buttons still fit. This
    // is what keeps them in the panel when the pills have reached their least width.
    const float x =
        std::min(tabs.cursor().min.x, content.max.x - 28 * buttons - spacing * (buttons - 1));
    const Rect folders_button = Rect::from_min_size({x, y}, {28, 28});
    if (icon_button(ui, folders_button, "sidebar-folders", ui::icons::AppIcon::archive,
                    tr("Папки с чатами", "Chat folders"),
                    sidebar_section.page != SidebarSection::Page::Chats &&
                        !calls.ui.rooms.sidebar_chat)
            .clicked) {
      sidebar_section = SidebarSection::folders();
      calls.ui.rooms.sidebar_chat.reset();
      reload_chat_folders();
    }
    // The button is made only while a channel is selected: the left operand is tested first, so
    // without one it is neither drawn nor clickable.
    if (channel_selected &&
        icon_button(ui, Rect::from_min_size({folders_button.max.x + spacing, y}, {28, 28}),
                    "sidebar-voice-rooms", ui::icons::AppIcon::voiceroom,
                    tr("Войс-комнаты", "Voice rooms"), calls.ui.rooms.sidebar_chat.has_value())
            .clicked)
      toggle_voice_rooms();
  }
  y += 28 + 12;

  // The open folder's header: back to the folders, and its name.
  if (const auto folder = sidebar_section.open_folder(); folder && !calls.ui.rooms.sidebar_chat) {
    const Rect back = Rect::from_min_size({content.min.x, y}, {36, 36});
    // The open folder may be missing from the loaded folders; its header then shows a general
    // name, and the way back still works.
    const auto found =
        std::ranges::find(chat_folders, *folder, &client_core::models::ChatFolder::id);
    const std::string name = found != chat_folders.end()
                                 ? screens::chat_rows::one_line_text(found->name, 38)
                                 : tr("Папка", "Folder");
    paint_text(ui.painter(), {back.max.x + 10, back.center().y}, {0, 0.5f}, name, 15, title_colour);
    if (icon_button(ui, back, "sidebar-folder-back", ui::icons::AppIcon::back,
                    tr("Назад к папкам", "Back to folders"), false)
            .clicked)
      sidebar_section = SidebarSection::folders();
    y = back.max.y + 12;
  }

  // A channel's voice rooms take the place of everything below, the update banner too.
  Rect list_rect{{content.min.x, y}, {content.max.x, content.max.y}};
  if (calls.ui.rooms.sidebar_chat) {
    auto panel = ui.child_ui(list_rect, ui::toolkit::Layout::top_down(),
                             ui.id().with("sidebar-voice-rooms"));
    panel.set_clip_rect(ui.clip_rect().intersected(list_rect));
    // When the panel returns false, the code goes on and draws the banner and the list in the same
    // frame.
    if (voice_rooms_sidebar(panel, now)) return;
  }
  // The update banner, when the status shows one, and the list below it.
  {
    // The banner is drawn ahead of the list because its height decides where the list begins.
    auto banner_ui = ui.child_ui(list_rect, ui::toolkit::Layout::top_down(),
                                 ui.id().with("sidebar-update-banner"));
    const auto banner = update_banner_row(banner_ui, now);
    if (banner.enabled) list_rect.min.y = banner.rect.max.y + screens::update_banner::space_below;
    if (banner.clicked) follow_update_banner_click(now);
  }
  const std::string query = sidebar_query(*this);
  auto rows = ui.child_ui(list_rect, ui::toolkit::Layout::top_down(), ui.id().with("sidebar-rows"));
  rows.set_clip_rect(ui.clip_rect().intersected(list_rect));
  // The key holds the page, the filter and the voice rooms' chat but not the query, so typing
  // doesn't restart the fade.
  const float progress = ui::transitions::section_progress(
      rows, "sidebar-transition",
      screens::sidebar::TransitionKey{sidebar_section, chat_filter, calls.ui.rooms.sidebar_chat});
  // A new page slides up into place while it fades in.
  const float slide = std::round((1.0f - progress) * 8.0f * 32.0f) / 32.0f;

  // The folder list, when no query is typed.
  if (sidebar_section.page == SidebarSection::Page::Folders && query.empty()) {
    float top = list_rect.min.y + slide;
    std::optional<int64_t> opened;
    for (const auto &folder : chat_folders) {
      const Rect row{{list_rect.min.x, top}, {list_rect.max.x, top + 76}};
      const auto response = chat_folder_row(rows, row, folder, tr("чатов", "chats"), dark_mode);
      // The context menu request is tested before the click, so a press that counts as both opens
      // the editor and not the folder.
      if (screens::context_menu::context_menu_requested(response))
        open_chat_folder_editor(folder.id);
      else if (response.clicked)
        opened = folder.id;
      top = row.max.y + 5;
    }
    if (chat_folders.empty()) {
      top += 26;
      auto galley = ctx.fonts().layout_text(
          tr("Создайте папки с нужными чатами и быстро переключайтесь между ними.",
             "Create folders with the chats you need and switch between them quickly."),
          FontId{13, FontFamily::proportional()},
          dark_mode ? Color32::from_rgb(158, 173, 188) : Color32::from_rgb(108, 119, 132),
          list_rect.width());
      // Read before the galley is moved into the painter on the next line.
      const float h = galley->size().y;
      rows.painter().galley({list_rect.min.x, top}, std::move(galley), title_colour);
      top += h;
    }
    auto create = rows.child_ui(Rect{{list_rect.min.x, top + 10}, list_rect.max},
                                ui::toolkit::Layout::top_down(), rows.id().with("create-folder"));
    if (buttons::text_button(create, tr("Создать новую папку", "Create new folder"), true,
                             "sidebar-create-folder")
            .clicked)
      open_chat_folder_editor(std::nullopt);
    // Applied after all rows are drawn, so the page doesn't change halfway through; the folder's
    // chats appear with the next frame.
    if (opened) sidebar_section = SidebarSection::folder(*opened);
    return;
  }

  auto &list = ctx.get_temp_or_default<SidebarList>(ui.id().with("sidebar-chat-list"));
  follow_chats(*this, list, query);
  // While a query is typed, the users section scrolls with the chats below it.
  std::optional<screens::sidebar::SectionLayout> section;
  if (!query.empty()) section = screens::sidebar::users_section_layout(sidebar_search);
  const float section_height = section ? section->height : 0.0f;
  // The whole scrollable height: the users section, if any, and one step per chat. When it fits in
  // the list, `max_offset` is 0 and the clamp below holds the list at its top.
  const float total = section_height + static_cast<float>(list.shown.size()) * kRowStep;
  const float max_offset = std::max(total - list_rect.height(), 0.0f);
  const auto &input = ctx.input();
  // A window over the list keeps its wheel for itself.
  if (input.pointer && list_rect.contains(*input.pointer) && input.scroll_delta.y != 0.0f &&
      ctx.layer_at(*input.pointer) == ui.layer()) {
    list.offset -= input.scroll_delta.y;
    // The wheel movement is used up here, so nothing drawn later in this frame scrolls by it as
    // well.
    ctx.input_mut().scroll_delta.y = 0.0f;
  }
  // Needed in every frame and not just after the wheel: a shorter list or a taller window lowers
  // the limit too.
  list.offset = std::clamp(list.offset, 0.0f, max_offset);

  // The loop below notes what was clicked, and the actions follow after it. Selecting a chat or
  // opening a card while rows are still being drawn could change the data they are drawn from.
  std::optional<int64_t> clicked;
  std::optional<std::pair<int64_t, Vec2>> menu_request;
  const int64_t now_unix = common::clock::now_unix();
  std::optional<std::size_t> user_clicked;
  if (section)
    user_clicked =
        users_section(*this, rows, *section, list_rect, list_rect.min.y - list.offset + slide);
  // The division is cut to a whole row: without a users section, an offset of 2.5 steps starts at
  // row 2, whose upper half is clipped away. While the section is still in view the difference is
  // negative, and the list starts at row 0.
  const auto first =
      static_cast<std::size_t>(std::max(list.offset - section_height, 0.0f) / kRowStep);
  for (std::size_t i = first; i < list.shown.size(); ++i) {
    const float top =
        list_rect.min.y + section_height + static_cast<float>(i) * kRowStep - list.offset + slide;
    // The first row below the view ends the loop, so the cost of a frame depends on the list's
    // height and not on the number of chats.
    if (top >= list_rect.max.y) break;
    const Chat &chat = chats[list.shown[i]];
    const Rect row{{list_rect.min.x, top}, {list_rect.max.x, top + kRowHeight}};
    const auto response = sidebar_cards::chat_row(*this, rows, row, chat, now_unix);
    if (screens::context_menu::context_menu_requested(response))
      menu_request = {chat.id, screens::context_menu::context_menu_position(response)};
    else if (response.clicked)
      clicked = chat.id;
  }
  if (total > list_rect.height()) {
    // The bar's share of the list equals the visible share of the contents, but at least 24
    // points. With 400 of 1600 points visible it is 100 high, and at offset 600 of 1200 it starts
    // at 150. `max_offset` can't be zero here, because the contents are taller than the list.
    const float h = std::max(list_rect.height() * list_rect.height() / total, 24.0f);
    const float bar = list_rect.min.y + (list_rect.height() - h) * (list.offset / max_offset);
    ui.painter().rect_filled(Rect{{area.max.x - 7, bar}, {area.max.x - 4, bar + h}},
                             CornerRadius::same(2.0f),
                             Color32::from_rgba_unmultiplied(120, 130, 140, 120));
  }
  // One chat per frame: the last one clicked.
  if (clicked) select_chat(*clicked);
  // The index was noted while drawing and `select_chat` may have run since, so it is checked
  // against the users again.
  if (user_clicked && *user_clicked < sidebar_search.found_users.size()) {
    const auto &user = sidebar_search.found_users[*user_clicked];
    const auto direct =
        screens::secondary_windows::direct_chat_id_for_user(*this, user.public_user_id);
    screens::secondary_windows::open_user_card(
        *this, ctx, screens::contact_windows::chat_member_from_user_search(user), false, direct);
  }
  // The chat's id and the place are stored for the menu, which is drawn elsewhere from this state.
  // The mute submenu is closed so that a new menu doesn't open with the one left from the last
  // chat.
  if (menu_request) {
    window_layer.context_menu_chat_id = menu_request->first;
    window_layer.chat_context_menu_anchor = menu_request->second;
    window_layer.menu_opened_at = now;
    window_layer.mute_submenu_open = false;
    surfaces.chat_context_menu = true;
  }
}

} // namespace app
