// The share contact window and the user card of the window layer, with the user card worker and
// the card's actions.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/protocol/user_profile.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "game_activity/game_card.hpp"
#include "screens/account_guard.hpp"
#include "screens/chat_info.hpp"
#include "screens/contact_windows.hpp"
#include "screens/layer_window.hpp"
#include "screens/member_widgets.hpp"
#include "screens/moving_window.hpp"
#include "screens/secondary_windows.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/form_fields.hpp"
#include "ui/image_textures.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/profile_background.hpp"
#include "ui/settings_rows.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"

namespace {

namespace cw = screens::contact_windows;
namespace wl = screens::window_layer;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

using app::JobPending;
using app::MessengerApp;
using app::poll_once;
using app::SendWorkerResult;

// Serves as the window's key and, turned into an id, as the lookup for the area state that gives
// the last drawn height. Both uses must keep the same text, or the list height is worked out
// without a last height.
constexpr std::string_view share_key = "share-contact";
constexpr Vec2 user_card_size{370.0f, 455.0f};
// The delay before the next look at an unfinished card worker, in seconds: about one frame at 60
// frames a second, or some 62 looks a second while a fetch runs.
constexpr double result_poll_seconds = 0.016;

// Empty when no profile is active. Callers compare the result with plain ids, and an empty
// optional equals no id, so a signed-out app never takes a user for itself.
std::optional<int64_t> own_public_id(const MessengerApp &app) {
  if (!app.active_profile) return std::nullopt;
  return app.active_profile->public_user_id;
}

const Chat *find_chat(const MessengerApp &app, std::optional<int64_t> id) {
  if (!id) return nullptr;
  const auto found = std::ranges::find(app.chats, *id, &Chat::id);
  return found == app.chats.end() ? nullptr : &*found;
}

Color32 ink(const Ui &ui) { return ui.visuals().text_color(); }
Color32 weak(const Ui &ui) { return ui.visuals().weak_text(); }

// The share window's inside: the card's line, the search field, the chats and "Send"; the chat
// picked by a double click or by "Send".
std::optional<int64_t> share_contents(MessengerApp &app, Ui &ui, cw::ShareContact &share,
                                      const std::vector<Chat> &chats, float list_height) {
  const Rect line = ui.allocate_space({ui.available_size().x, 20.0f});
  // Reads the pending card without a check: the caller has already switched the window off when
  // nothing is pending.
  ui.painter().text({line.min.x, line.center().y}, {0.0f, 0.5f},
                    screens::chat_rows::trim_for_row(cw::share_subtitle(*share.pending), 48),
                    FontId{13.0f, FontFamily::proportional()}, Color32::from_rgb(108, 119, 132));
  form_fields::search_box_with_width(ui, share.query, app.tr("Поиск", "Search"),
                                     ui.available_size().x);
  ui.add_space(8.0f);
  const std::optional<int64_t> own = own_public_id(app);
  std::optional<int64_t> picked;
  ui::toolkit::ScrollArea::vertical()
      .id_salt("share-contact-chats")
      .max_height(list_height)
      .auto_shrink(false)
      .show(ui, [&](Ui &list) {
        for (const Chat &chat : chats) {
          // The chat's own id scopes the row, not its position. When the search shortens the list,
          // a row that moves up keeps the widget ids it had and does not take over those of the
          // row that stood there.
          list.push_id(std::to_string(chat.id), [&](Ui &row) {
            const auto texture = screens::avatars::avatar_texture_from_cache(
                app.avatar_cache, row.ctx(), chat.avatar_path);
            // Members are only looked up in what is already cached, never loaded here, as this
            // runs for each chat on each frame. A chat without a cached list is drawn as offline.
            const auto members = app.members_by_chat.find(chat.id);
            const bool online = members != app.members_by_chat.end() &&
                                screens::chat_rows::direct_chat_online(&members->second, own, chat);
            const auto response = screens::chat_rows::chat_picker_row(
                row, chat, share.selection == chat.id, texture, online, app.dark_mode);
            if (ui::probe::recording(row.ctx()))
              ui::probe::record(row.ctx(), "share-contact-chat#" + std::to_string(chat.id),
                                response);
            // A click only marks the chat; the window stays open until a double click or the
            // button picks one. The pick is returned and acted on after drawing, so nothing is
            // sent from inside the list.
            if (response.clicked) share.selection = chat.id;
            if (response.double_clicked) picked = chat.id;
          });
          list.add_space(6.0f);
        }
      });
  ui.separator();
  // The button is enabled only with a selection, and the selection is tested once more beside the
  // click. A result is therefore returned from here only when there really is a chat to send to.
  if (buttons::text_button(ui, app.tr("Отправить", "Send"), share.selection.has_value(),
                           "share-contact-send")
          .clicked &&
      share.selection)
    picked = share.selection;
  return picked;
}

// One line of the muted grey that hints and empty lists are written in.
void muted_line(Ui &ui, std::string_view text, float size) {
  // The row's height follows the text: size 14 takes a row of 22 points, size 12 one of 20, with
  // the text centred vertically in it.
  const Rect r = ui.allocate_space({ui.available_size().x, size + 8.0f});
  ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text,
                    FontId{size, FontFamily::proportional()}, Color32::from_rgb(108, 119, 132));
}

bool button(Ui &ui, std::string_view label, std::string_view id) {
  return buttons::text_button(ui, label, true, id).clicked;
}

// The member management section of a card opened from a group or a channel.
void management_section(MessengerApp &app, Ui &ui, const ChatMember &member,
                        const cw::CardFlags &flags, cw::CardActions &actions) {
  namespace mw = screens::member_widgets;
  // The id is mixed into the widget ids below, so that the animation or hover state of one
  // member's buttons does not carry over to the next member whose card is opened.
  const auto user = static_cast<std::uint64_t>(member.public_user_id);
  const Rect heading = ui.allocate_space({ui.available_size().x, 20.0f});
  ui.painter().text({heading.min.x, heading.center().y}, {0.0f, 0.5f},
                    app.tr("Управление участником", "Member management"),
                    FontId{15.0f, FontFamily::proportional()}, ink(ui));
  ui.add_space(4.0f);
  // The role comes as a lower-case word that is compared literally here and below. Anything other
  // than owner, admin or moderator gets the label of a plain user.
  const std::string_view role = cw::card_role(member, flags);
  const std::string role_label = role == "owner" ? app.tr("Владелец", "Owner")
                                 : role == "admin" ? app.tr("Администратор", "Administrator")
                                 : role == "moderator" ? app.tr("Модератор", "Moderator")
                                                       : app.tr("Пользователь", "User");
  mw::member_role_heading(ui, app.english(), role_label,
                          Id::from_text("user-card-current-member-role").with(user));
  ui.add_space(7.0f);
  const auto note = [&](std::string_view text) {
    const Rect r = ui.allocate_space({ui.available_size().x, 18.0f});
    ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text,
                      FontId{12.5f, FontFamily::proportional()}, weak(ui));
  };
  // For an owner neither the role buttons nor the removal button is drawn, so this section leaves
  // the role and remove actions as the caller set them up.
  if (flags.owner) {
    note(app.tr("Роль владельца нельзя изменить.", "The owner role cannot be changed."));
  } else {
    const bool is_member = role == "member";
    const bool is_moderator = role == "moderator";
    // Two equal columns: each button's own Ui is half the width.
    const float gap = 8.0f;
    // With 348 points available this gives (348 - 8) / 2 = 170 for each column, and the right one
    // starts 178 points in. The floor of 1 keeps the width positive when the window is narrower
    // than the gap.
    const float half = std::max((ui.available_size().x - gap) / 2.0f, 1.0f);
    // The whole row is claimed in the parent first, and the two columns are then laid over it as
    // child Uis. The child Uis are placed by explicit rectangles, so it is this call that moves
    // the parent's cursor on to the removal button.
    const Rect cell = ui.allocate_space({ui.available_size().x, 37.0f});
    Ui left = ui.child_ui(Rect::from_min_size(cell.min, {half, cell.height()}),
                          ui::toolkit::Layout::top_down(), Id::from_text("user-card-role-left"));
    Ui right = ui.child_ui(
        Rect::from_min_size({cell.min.x + half + gap, cell.min.y}, {half, cell.height()}),
        ui::toolkit::Layout::top_down(), Id::from_text("user-card-role-right"));
    // The button of the current role is shown as the active one and is disabled, so a click always
    // means a change. An administrator is neither member nor moderator here, so both buttons can
    // be enabled for one if the flags allow a role change.
    if (mw::member_management_button(left, AppIcon::user, app.tr("Пользователь", "User"), is_member,
                                     flags.can_change_role && !is_member, false,
                                     Id::from_text("user-card-role-member").with(user),
                                     "user-card-role-member")
            .clicked)
      actions.role = "member";
    if (mw::member_management_button(right, AppIcon::users, app.tr("Модератор", "Moderator"),
                                     is_moderator, flags.can_change_role && !is_moderator, false,
                                     Id::from_text("user-card-role-moderator").with(user),
                                     "user-card-role-moderator")
            .clicked)
      actions.role = "moderator";
    ui.add_space(7.0f);
    // Only records the wish. The removal itself runs after the window is drawn, in
    // carry_out_user_card_actions, because it may close the card and drop the member being drawn
    // here.
    actions.remove =
        mw::member_management_button(
            ui, AppIcon::trash, app.tr("Исключить из чата", "Remove from chat"), false,
            flags.can_remove, true, Id::from_text("user-card-remove-member").with(user),
            "user-card-remove-member")
            .clicked;
  }
  if (!flags.can_manage)
    note(app.tr("Настройки доступны администраторам и модераторам.",
                "Settings are available to admins and moderators."));
}

// The card's header: the user's background with a light rim, the avatar rising into place with
// its glow, the username in the user's paint, the presence line and, near the bottom, the tiles.
void user_card_header(MessengerApp &app, Ui &ui, const ChatMember &member, const cw::UserCard &card,
                      bool playing, ui::toolkit::FunctionRef<void(Ui &)> tiles) {
  using ui::toolkit::CornerRadius;
  using ui::toolkit::Stroke;
  ui::toolkit::Context &ctx = ui.ctx();
  const float w = std::max(ui.available_size().x, 1.0f);
  const float tenth = w / 3.3333f;
  const Rect header = ui.allocate_space({w, cw::card_header_height(w)});
  // Everything in the header goes through this clipped painter, since the glow circles are much
  // larger than the avatar and would otherwise run over the window's other sections when the
  // header is partly scrolled away.
  ui::toolkit::Painter p = ui.painter().with_clip_rect(header.intersected(ui.clip_rect()));
  std::optional<screens::avatars::SizedTexture> photo;
  // A blank value counts as no photo, so the cache is never asked for an empty path. The trimmed
  // text is the key that is looked up.
  if (card.profile_background_photo && !common::utf8::is_blank(*card.profile_background_photo))
    photo = ui::image_textures::background_texture_from_cache(
        app.avatar_cache, ctx, common::utf8::trimmed(*card.profile_background_photo));
  ui::profile_background::paint_profile_background(
      p, header, ui::profile_background::profile_background_from_value(card.profile_background),
      photo, CornerRadius::same(std::uint8_t{16}));
  p.rect_stroke(header.shrunk(0.5f), CornerRadius::same(std::uint8_t{16}),
                Stroke{1.25f, Color32::from_rgba_unmultiplied(255, 255, 255, 176)});

  const Id appear = Id::from_text("user-card-profile-header")
                        .with(static_cast<std::uint64_t>(member.public_user_id));
  // The progress is kept per user, so each user's header has its own entrance. A repaint is
  // requested until it reaches 1, since otherwise the avatar could stop halfway when no input
  // arrives.
  const float s = ctx.animate_bool(appear, true);
  if (s < 1.0f) ctx.request_repaint();
  const float e = screens::chat_info::banner_ease(s);
  // With e going from 0 to 1 the centre rises by 9 points and the radius grows from 0.88 * 30 =
  // 26.4 to 30. The resting height depends on the width: for w = 370, tenth is about 111 and the
  // centre rests about 38.9 points below the header's top.
  const Vec2 centre{header.center().x, header.min.y + 0.35f * tenth + 9.0f * (1.0f - e)};
  const float radius = (0.12f * e + 0.88f) * 30.0f;
  const float time = static_cast<float>(ctx.input().time);
  // The white glow has a radius of 49 points around the full-size avatar and swells and shrinks by
  // 2, one cycle taking about 7 seconds (2 pi / 0.9). Its alpha grows with the entrance up to 38,
  // and the cap at 255 keeps the cast to eight bits in range should the easing overshoot.
  p.circle_filled(
      centre, 19.0f + radius + 2.0f * std::sin(0.9f * time),
      Color32::from_white_alpha(static_cast<std::uint8_t>(std::min(255.0f, 38.0f * e))));
  p.circle_filled(centre + Vec2{0.0f, 4.0f}, 23.0f + radius,
                  Color32::from_rgba_unmultiplied(
                      42, 139, 224, static_cast<std::uint8_t>(std::min(255.0f, 28.0f * e))));
  // A member who hides the avatar is passed on without a path, so a picture path still held in the
  // member is not used for drawing.
  const auto texture = screens::avatars::avatar_texture_from_cache(
      app.avatar_cache, ctx, member.show_avatar ? member.avatar_path : std::nullopt);
  screens::avatars::paint_avatar_with_texture(
      p, member.display_name(), texture,
      cw::online_status(member.status), centre, radius);

  const name_effect_ui::Anchor centred{name_effect_ui::Align::center,
                                       name_effect_ui::Align::center};
  name_effect_ui::UsernamePaint plain;
  plain.start = ink(ui);
  // The user's own paint if the member has one, else the theme's text colour. The same fallback is
  // used in the information section, so the name looks alike in both places.
  const name_effect_ui::UsernamePaint paint =
      name_effect_ui::member_username_paint(member).value_or(plain);
  // The lines keep clear of the grown avatar, and a soft shadow keeps them readable on any
  // background.
  const float name_y = std::max(header.min.y + 0.64f * tenth, centre.y + radius + 13.0f);
  const float presence_y = std::max(header.min.y + 0.8f * tenth, name_y + 17.0f);
  name_effect_ui::UsernamePaint shadow;
  shadow.start = Color32::from_black_alpha(90);
  const std::string handle = screens::chat_rows::trim_for_row(cw::qr_username(member.username),
                                                              cw::card_username_chars(w));
  const FontId handle_font{13.5f, FontFamily::proportional()};
  // The shadow is the same text one point lower and has to be drawn first, so that the coloured
  // name covers it. The presence line below is done in the same order.
  name_effect_ui::banner_caption(p, centred, handle, handle_font, shadow, centre.x, name_y + 1.0f);
  name_effect_ui::banner_caption(p, centred, handle, handle_font, paint, centre.x, name_y);
  const std::string presence =
      cw::card_presence_line(app.localized_presence_label(member.status, member.last_seen_label),
                             member.status, playing, app.tr("Играет", "Playing"));
  // With a blank presence neither the text nor its shadow is drawn. The tiles hang from the
  // header's bottom edge, so they do not move when the line is absent.
  if (!common::utf8::is_blank(presence)) {
    const std::string line = screens::chat_rows::one_line_text(presence, 48);
    const FontId presence_font{12.0f, FontFamily::proportional()};
    p.text({centre.x, presence_y + 1.0f}, {0.5f, 0.5f}, line, presence_font,
           Color32::from_black_alpha(90));
    // Light like the chat banner's lines: the weak grey of the window is lost on a background.
    p.text({centre.x, presence_y}, {0.5f, 0.5f}, line, presence_font,
           Color32::from_rgba_unmultiplied(255, 255, 255, 215));
  }

  // Three 61.6-point tiles 6 apart, centred under the avatar, their bottom 10 above the header's.
  constexpr Vec2 tiles_size{196.8f, 50.6f};
  // The width is 3 * 61.6 + 2 * 6 = 196.8. In a header narrower than that, the row starts at the
  // header's left edge and takes the header's width instead of sticking out on both sides.
  const float left = std::max(centre.x - tiles_size.x / 2.0f, header.min.x);
  const Rect row = Rect::from_min_size({left, header.max.y - 10.0f - tiles_size.y},
                                       {std::min(tiles_size.x, w), tiles_size.y});
  Ui tile_row = ui.child_ui(row, ui::toolkit::Layout::left_to_right(ui::toolkit::Align::min),
                            Id::from_text("user-card-tiles"));
  // Must match the 6 points counted in the row's width; a larger spacing would push the last tile
  // past the row's end.
  tile_row.style_mut().spacing.item_spacing.x = 6.0f;
  tiles(tile_row);
}

// The information section: the handle in the user's paint, the id and the fields the user shows.
void user_card_info_section(MessengerApp &app, Ui &ui, const ChatMember &member) {
  const float w = std::max(ui.available_size().x, 1.0f);
  const FontId handle_font{14.0f, FontFamily::proportional()};
  const Rect handle = ui.allocate_space({w, 20.0f});
  name_effect_ui::UsernamePaint plain;
  plain.start = ink(ui);
  name_effect_ui::paint_name_on_surface(
      ui.painter(), screens::chat_rows::one_line_text(cw::qr_username(member.username), 40),
      handle_font, name_effect_ui::member_username_paint(member).value_or(plain), std::nullopt,
      handle.min.x, handle.min.y + 1.0f);
  const cw::InfoLabels labels{
      app.tr("Имя", "First name"),         app.tr("Фамилия", "Last name"),
      app.tr("Телефон", "Phone"),          app.tr("Почта", "Email"),
      app.tr("День рождения", "Birthday"), app.tr("Время захода", "Last seen")};
  // Which lines appear is decided by card_info_lines; this loop only gives each returned line a
  // row of 18 points, cut to 56 characters so that it stays on one line.
  for (const std::string &line : cw::card_info_lines(
           member, labels, app.localized_presence_label(member.status, member.last_seen_label))) {
    const Rect r = ui.allocate_space({w, 18.0f});
    ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f},
                      screens::chat_rows::one_line_text(line, 56),
                      FontId{13.0f, FontFamily::proportional()}, ink(ui));
  }
}

} // namespace

namespace screens::secondary_windows {

// One state object per context, made on first use. The context stores a shared pointer and the
// reference returned is to the object behind it, so references held by callers stay good even if
// the context moves its stored values around.
SecondaryWindows &state(ui::toolkit::Context &ctx) {
  auto &held = ctx.get_temp_or_default<std::shared_ptr<SecondaryWindows>>(
      ui::toolkit::Id::from_text("secondary-windows-state"));
  if (!held) held = std::make_shared<SecondaryWindows>();
  return *held;
}

// Encodes the pending card on the calling thread and leaves the sending to a worker. Without a
// pending card nothing happens; if encoding fails, a toast tells why and both windows stay open.
// Once the worker is started the share window and the card close at once, and the outcome arrives
// later through app.send_workers.
void send_contact_card(MessengerApp &app, ui::toolkit::Context &ctx, int64_t chat_id, double now) {
  SecondaryWindows &w = state(ctx);
  if (!w.share_contact.pending) return;
  auto text = cw::ContactCardPayload::encode(*w.share_contact.pending);
  if (!text) {
    app.show_toast(text.error(), now);
    return;
  }
  auto [sender, receiver] = common::channel::Channel<SendWorkerResult>::unbounded();
  // Each send gets its own entry with its own channel, so a second card can be sent while the
  // first is still on its way without either result replacing the other.
  app.send_workers.emplace_back().attach(std::move(receiver));
  // Held through a shared pointer, so copies of the worker's closure share the one sender and the
  // sender itself need not be copyable.
  auto shared = std::make_shared<common::channel::Sender<SendWorkerResult>>(std::move(sender));
  app::start_worker(app, [sender = std::move(shared), text = std::move(*text), chat_id,
                          target = screens::account_guard::target_of(app),
                          done = app.worker_done()]() mutable {
    // Starts out as a failure with no text. Only a successful send replaces it as a whole; the two
    // error paths fill in the message and leave the flag false.
    SendWorkerResult result{"", chat_id, false};
    if (auto worker = screens::account_guard::open_for(target)) {
      auto sent = worker->send_local_text_reply_with_forward(chat_id, std::move(text), std::nullopt,
                                                             std::nullopt);
      if (sent)
        result = {"Contact sent.", chat_id, true};
      else
        result.message = sent.error().to_string();
    } else {
      result.message = std::move(worker.error());
    }
    (void)sender->send(std::move(result));
    // Comes after the send, so that whoever is notified by it already finds the result in the
    // channel. The send's own outcome is ignored, as the receiver may have gone by then.
    done();
  });
  w.share_contact.open = false;
  close_user_card(app, ctx);
}

// ---- the user card's state ------------------------------------------------------------------

void open_user_card(MessengerApp &app, ui::toolkit::Context &ctx, ChatMember member, bool in_chat,
                    std::optional<int64_t> chat_id) {
  SecondaryWindows &w = state(ctx);
  cw::UserCard &card = w.user_card;
  // The background is not part of the member, so it must be cleared when another user's card
  // opens, or it would show until the fetch ends. For the same user it is kept, which lets the
  // periodic refresh and the contact action reopen the card without a flash of the plain header.
  // Closing drops the member, so a card opened after that starts cleared.
  if (!app.user_card_member || app.user_card_member->public_user_id != member.public_user_id) {
    card.profile_background.clear();
    card.profile_background_photo.reset();
  }
  // Read before the member is moved from in the next step; the worker only needs the id.
  const int64_t user = member.public_user_id;
  app.user_card_member = std::move(member);
  card.in_chat = in_chat;
  card.chat_id = chat_id;
  card.open = true;

  auto [sender, receiver] = common::channel::Channel<cw::UserCardData>::unbounded();
  // Replaces the receiver of any fetch still running, so only the newest request for the card can
  // deliver. The older worker runs to its end, but its result is no longer read.
  card.worker.emplace(std::move(receiver));
  auto shared = std::make_shared<common::channel::Sender<cw::UserCardData>>(std::move(sender));
  // The owner and the time are taken when the request starts, not when it ends, and travel with
  // the data. The activity store gets both with the answer and can judge it by the moment it was
  // asked for.
  const std::optional<int64_t> fetched_for = app.game_activity.owner;
  const auto requested_at = app.game_activity.now();
  app::start_worker(app, [sender = std::move(shared), user, fetched_for, requested_at,
                          target = screens::account_guard::target_of(app),
                          done = app.worker_done()]() mutable {
    // Each part is filled in independently and stays empty if its call fails, so one failed
    // request does not lose the others. The contacts do not need the token here and are read even
    // when no token could be had. The data is sent in every case, even with nothing but the id in
    // it, so the card is not left waiting.
    cw::UserCardData data;
    data.public_user_id = user;
    data.fetched_for = fetched_for;
    data.requested_at = requested_at;
    if (auto worker = screens::account_guard::open_for(target)) {
      if (auto token = worker->auth_token()) {
        if (auto details = worker->endpoint().user_profile(*token, user)) {
          data.profile = std::move(details->user);
          data.game_activity = std::move(details->game_activity);
        }
        if (auto blocked = worker->endpoint().blocked_users(*token))
          data.blocked_users = std::move(*blocked);
      }
      if (auto list = worker->contacts()) data.contacts = std::move(*list);
    }
    (void)sender->send(std::move(data));
    done();
  });
}

// Drops the receiver too, so a fetch still running cannot bring back data for a closed card.
// Resetting the member invalidates references into app.user_card_member; callers that go on using
// the member must hold a copy.
void close_user_card(MessengerApp &app, ui::toolkit::Context &ctx) {
  SecondaryWindows &w = state(ctx);
  w.user_card.open = false;
  w.user_card.in_chat = false;
  w.user_card.chat_id.reset();
  w.user_card.worker.reset();
  app.user_card_member.reset();
}

// Runs once a frame before the card is drawn: it takes in a finished fetch, starts the next one
// when the data is old, and closes a card that has lost its member. The drawing that follows can
// then rely on what is left.
void apply_user_card_results(MessengerApp &app, ui::toolkit::Context &ctx, double now) {
  SecondaryWindows &w = state(ctx);
  cw::UserCard &card = w.user_card;
  auto polled = poll_once(card.worker);
  // The worker is tested as well, because without one there is nothing to wait for and the window
  // would be repainted for no reason.
  if (std::holds_alternative<JobPending>(polled) && card.worker) {
    ctx.request_repaint_after(result_poll_seconds);
  } else if (auto *data = std::get_if<cw::UserCardData>(&polled)) {
    // Stamped for every result, also one without a profile. A failed fetch therefore waits the
    // full refresh interval before the next try instead of being repeated at once.
    app.user_card_refreshed_at = now;
    // The two lists belong to the signed-in user, not to the card, so they are taken over even
    // when the profile part is missing or is for another user. A missing list leaves the old one
    // in place.
    if (data->blocked_users) app.blocked_users = std::move(*data->blocked_users);
    if (data->contacts) app.contacts = std::move(*data->contacts);
    // The profile is used only if it is for the user whose card is shown now; otherwise one user's
    // data would be put under another's name.
    if (app.user_card_member && data->profile &&
        data->profile->public_user_id == app.user_card_member->public_user_id) {
      const auto &profile = *data->profile;
      if (data->game_activity)
        app.game_activity.receive_profile(data->fetched_for, profile.public_user_id,
                                          data->requested_at, *data->game_activity);
      // The background goes with the avatar: a user who hides the one hides the other.
      if (profile.show_avatar) {
        card.profile_background = profile.profile_background;
        card.profile_background_photo = profile.profile_background_photo;
      } else {
        card.profile_background.clear();
        card.profile_background_photo.reset();
      }
      // A profile knows nothing of the chat the card was opened from, so the chat id and the role
      // are carried over from the old member. Without them the management section would lose the
      // role it shows after the first refresh.
      ChatMember fresh = cw::chat_member_from_user_search(profile);
      fresh.chat_id = app.user_card_member->chat_id;
      fresh.role = app.user_card_member->role;
      app.user_card_member = fresh;
      // The same user can be listed in several chats with a different role in each. Every cached
      // entry gets the fresh profile data but keeps its own chat id and role: an admin in one chat
      // and a plain member in another stay so.
      for (auto &[chat_id, members] : app.members_by_chat)
        for (ChatMember &m : members)
          if (m.public_user_id == fresh.public_user_id) {
            ChatMember copy = fresh;
            copy.chat_id = m.chat_id;
            copy.role = m.role;
            m = std::move(copy);
          }
    }
  }

  // No refresh starts while a worker is still held, so a slow fetch is not restarted over and
  // over.
  if (card.open && !card.worker && app.user_card_member &&
      now - app.user_card_refreshed_at >= cw::user_card_refresh_seconds) {
    app.user_card_refreshed_at = now;
    // The member and chat id are passed by value, which matters here: open_user_card writes to the
    // very fields these arguments come from. It is the same user, so the background stays on
    // screen during the fetch.
    open_user_card(app, ctx, *app.user_card_member, card.in_chat, card.chat_id);
  }
  // Keeps the rule that an open card has a member. If the member was cleared elsewhere, the rest
  // of the card's state is reset along with it.
  if (card.open && !app.user_card_member) close_user_card(app, ctx);
}

// ---- services the card's actions use --------------------------------------------------------

std::optional<int64_t> direct_chat_id_for_user(MessengerApp &app, int64_t public_user_id) {
  // Every direct chat lists the signed-in user too: that is no chat "with" them.
  if (own_public_id(app) == public_user_id) return std::nullopt;
  // The first direct chat in list order that has the user among its members wins. System chats are
  // skipped even when they are direct ones.
  for (const Chat &chat : app.chats) {
    if (chat.kind != ChatKind::direct || chat.is_system) continue;
    auto found = app.members_by_chat.find(chat.id);
    // Member lists are loaded on demand and kept in the cache, so the first call can cost one read
    // per direct chat and later ones mostly find them ready. A failed read stores nothing: the
    // chat is passed over this time and tried again on the next call.
    if (found == app.members_by_chat.end() && app.core)
      if (auto members = app.core->chat_members(chat.id))
        found = app.members_by_chat.insert_or_assign(chat.id, std::move(*members)).first;
    if (found == app.members_by_chat.end()) continue;
    if (std::ranges::any_of(
            found->second, [&](const ChatMember &m) { return m.public_user_id == public_user_id; }))
      return chat.id;
  }
  return std::nullopt;
}

void refresh_contacts(MessengerApp &app) {
  if (!app.core) return;
  auto list = app.core->contacts();
  if (!list) {
    // On failure the old contacts stay and only the status line tells of the error, so a passing
    // fault does not empty the list.
    app.status = list.error().to_string();
    return;
  }
  app.contacts = std::move(*list);
}

void carry_out_user_card_actions(MessengerApp &app, ui::toolkit::Context &ctx,
                                 const cw::CardActions &actions, double now) {
  SecondaryWindows &w = state(ctx);
  if (!app.user_card_member) return;
  // A copy, because several branches close the card, which resets app.user_card_member, and the
  // contact branch hands the member back to open_user_card.
  const ChatMember member = *app.user_card_member;
  // Empty unless the card was opened from a chat. Muting, role changes and removal all need it, so
  // without a source chat those actions do nothing.
  const std::optional<int64_t> source = w.user_card.in_chat ? w.user_card.chat_id : std::nullopt;
  const auto fail = [&](std::string text) {
    app.status = text;
    app.show_toast(text, now);
  };

  // Closing is handled first and returns, so it wins over any other action recorded in the same
  // frame.
  if (actions.close) {
    close_user_card(app, ctx);
    return;
  }
  if (actions.message) {
    // An existing direct chat is reused, so a second press does not create another one. Only when
    // none is found is a new chat made with this user as its single listed member. The card closes
    // in both cases, also when creation fails; the error is then in the status line.
    if (const auto existing = direct_chat_id_for_user(app, member.public_user_id)) {
      app.select_chat(*existing);
    } else if (app.core) {
      client_core::service::NewChatForm form;
      form.title = member.display_name();
      form.description = member.show_about ? member.about : std::string();
      form.kind = ChatKind::direct;
      form.profile_background = std::string(cw::direct_chat_background);
      form.members = {cw::user_search_from_chat_member(member)};
      if (auto created = app.core->create_local_chat(std::move(form))) {
        // The new chat has to be in app.chats before it can be selected by its id, hence the
        // reload first.
        app.reload_chats();
        app.select_chat(created->id);
        app.status = "Direct chat added from search.";
      } else {
        app.status = created.error().to_string();
      }
    }
    close_user_card(app, ctx);
    return;
  }
  if (actions.call) {
    app.chat_overlays.calls.start_voice_call(member.public_user_id, now);
    close_user_card(app, ctx);
    return;
  }
  if (actions.mute && source)
    if (const Chat *chat = find_chat(app, source))
      app.set_chat_muted_with_label(*source, !chat->is_muted, "\xE2\x88\x9E"); // "∞"
  if (source) {
    if (actions.role) {
      // The card shows its own copy of the member, so an accepted role is written there too;
      // otherwise the old role would stay highlighted until the card is reopened. The member is
      // tested again after the call because that call works on the whole app and may have closed
      // the card. A refused change leaves the copy as it was.
      if (app.set_chat_member_role(*source, member.public_user_id, *actions.role) &&
          app.user_card_member)
        app.user_card_member->role = *actions.role;
    } else if (actions.remove) {
      if (app.remove_chat_member(*source, member.public_user_id, member.username)) {
        close_user_card(app, ctx);
        return;
      }
    }
  }
  if (actions.share) {
    // The card's data is copied at this moment, so the share window does not depend on the user
    // card staying open or on later refreshes. The search and the selection start empty, which
    // keeps a chat picked for an earlier contact from being offered for this one.
    w.share_contact.pending = cw::card_payload(member, w.user_card.profile_background,
                                               w.user_card.profile_background_photo);
    w.share_contact.query.clear();
    w.share_contact.selection.reset();
    w.share_contact.open = true;
  }
  if (actions.qr)
    app.open_user_qr_code(ctx, member.public_user_id, cw::qr_username(member.username),
                          member.show_avatar ? member.avatar_path : std::nullopt);
  if (actions.contact && app.core) {
    // Whether to add or remove follows from the list as it is before the request. The answer is
    // kept because refresh_contacts replaces the list, while the toast must still name what was
    // done.
    const bool is_contact = std::ranges::any_of(app.contacts, [&](const ChatMember &c) {
      return c.public_user_id == member.public_user_id;
    });
    auto token = app.core->auth_token();
    if (!token) {
      fail(token.error().to_string());
    } else if (auto done = is_contact
                               ? app.core->endpoint().remove_contact(*token, member.public_user_id)
                               : app.core->endpoint().add_contact(*token, member.public_user_id);
               !done) {
      fail(done.error());
    } else {
      refresh_contacts(app);
      // Opening the card again for the same user starts a new fetch at once, so its data follows
      // the change without waiting for the refresh interval. The chat it was opened from is passed
      // on, so the management section stays.
      open_user_card(app, ctx, member, w.user_card.in_chat, w.user_card.chat_id);
      app.show_toast(is_contact ? app.tr("Контакт удалён", "Contact removed")
                                : app.tr("Контакт добавлен", "Contact added"),
                     now);
    }
  }
  if (actions.block && app.core) {
    // As with contacts, the direction comes from the list held now and is remembered for the
    // toast, since the list is replaced after the request. Unlike the contact action, success
    // closes the card.
    const bool is_blocked = std::ranges::any_of(app.blocked_users, [&](const auto &b) {
      return b.public_user_id == member.public_user_id;
    });
    auto token = app.core->auth_token();
    if (!token) {
      fail(token.error().to_string());
    } else if (auto done = is_blocked
                               ? app.core->endpoint().unblock_user(*token, member.public_user_id)
                               : app.core->endpoint().block_user(*token, member.public_user_id);
               !done) {
      fail(done.error());
    } else {
      // A list that cannot be fetched again keeps the old one, without a message.
      if (auto fresh_token = app.core->auth_token())
        if (auto list = app.core->endpoint().blocked_users(*fresh_token))
          app.blocked_users = std::move(*list);
      app.show_toast(is_blocked ? app.tr("Пользователь разблокирован", "User unblocked")
                                : app.tr("Пользователь заблокирован", "User blocked"),
                     now);
      close_user_card(app, ctx);
    }
  }
}

} // namespace screens::secondary_windows

namespace app {

namespace sw = screens::secondary_windows;

// ---- share contact --------------------------------------------------------------------------

void MessengerApp::share_contact_window(Ui &ui, bool, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  cw::ShareContact &share = sw::state(ctx).share_contact;
  // The contents read the pending card without a check, so the window may not stay open without
  // one.
  if (share.open && !share.pending) share.open = false;
  const float t =
      ctx.animate_bool_with_time(Id::from_text("share-contact-open-progress"), share.open,
                                 share.open ? wl::window_open_seconds : wl::window_close_seconds);
  // Nothing is drawn as soon as the flag is off, nor at the very start of opening while the
  // progress is still about zero.
  if (!share.open || t <= 0.001f) return;

  const float screen_height = ctx.screen_rect().height();
  // The height as drawn last time, empty when the window has no area state yet. share_list_height
  // gets it together with the screen's height, so the list can follow the window's real size.
  std::optional<float> last_height;
  if (const auto *state = ctx.area_state(Id::from_text(share_key)))
    last_height = state->rect().height();
  const float list_height = cw::share_list_height(screen_height, last_height);
  const float height =
      std::min(cw::share_window_height, cw::share_window_max_height(screen_height));
  const std::vector<Chat> candidates = cw::share_candidates(chats, share.query);
  const std::string title = tr("Поделиться контактом", "Share contact");
  // Filled in by the contents and used only after the window has been drawn, because sending
  // changes the very state the contents are reading. Closing the window in the same frame wins
  // over a chosen chat.
  std::optional<int64_t> chosen;
  const bool open = wl::show_layer_window(
      ctx,
      {.key = share_key,
       .title = title,
       .width = cw::share_window_width,
       .height = height,
       .max_width = cw::share_window_max_width},
      [&](Ui &inner) { chosen = share_contents(*this, inner, share, candidates, list_height); });
  if (!open) {
    share.open = false;
    ctx.request_repaint();
    return;
  }
  if (chosen) sw::send_contact_card(*this, ctx, *chosen, now);
}

// ---- the contacts window --------------------------------------------------------------------

void MessengerApp::contacts_picker_window(Ui &ui, int mode, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  const bool call_mode = mode != 0;
  // A click of an earlier frame whose double click did not come (or did, and closed the window).
  if (!call_mode) open_clicked_contact_card(ctx, now);
  // One function serves two windows. Mode 0 is the contact list and every other value the call
  // list; each has its own flag, search text and key, so both can be open with different searches.
  // The references write straight into window_layer.
  bool &open_flag = call_mode ? window_layer.call_contacts_open : window_layer.contacts_open;
  std::string &query = call_mode ? window_layer.call_contacts_query : window_layer.contacts_query;
  const std::string_view key = call_mode ? "call-contacts" : "contacts";
  // The mode is part of the id, so the two windows fade independently of each other.
  const float t = ctx.animate_bool_with_time(
      Id::from_text("contacts-window-visibility").with(static_cast<std::uint64_t>(mode)), open_flag,
      open_flag ? wl::window_open_seconds : wl::window_close_seconds);
  if (!wl::shown(open_flag, t)) return;

  // Positions in contacts, not copies. The same positions are used for the click after the window
  // is drawn, so contacts must not be changed in between.
  const std::vector<std::size_t> shown = cw::contacts_matching(contacts, query);
  const float screen_height = ctx.screen_rect().height();
  const std::optional<ui::toolkit::Vec2> last = wl::current_size(ctx, key);
  const float list_height =
      cw::contacts_list_height(screen_height, last ? std::optional(last->y) : std::nullopt);
  const float max_height = cw::share_window_max_height(screen_height);
  const float min_height = cw::contacts_window_min_height(screen_height);
  const std::string title =
      call_mode ? tr("Позвонить контакту", "Call a contact") : tr("Контакты", "Contacts");
  const std::string hint = tr("Поиск по username", "Search by username");
  const std::string empty = tr("Контакты не найдены", "No contacts found");
  const std::string footer =
      call_mode ? tr("Выберите контакт, чтобы позвонить.", "Select a contact to start a call.")
                : tr("Контакты добавляются из профиля пользователя.",
                     "Contacts are added from a user profile.");

  std::optional<std::size_t> clicked;
  bool double_clicked = false;
  std::optional<int64_t> open_chat;
  const bool open = wl::show_layer_window(
      ctx,
      {.key = key,
       .title = title,
       .width = cw::contacts_window_width,
       .height = std::clamp(cw::contacts_window_height, min_height, max_height),
       .max_width = cw::contacts_window_max_width,
       .resizable_width = true,
       .resizable_height = true,
       .min_size = {cw::contacts_window_min_width, min_height},
       .max_size = {cw::contacts_window_max_width, max_height}},
      [&](Ui &inner) {
        form_fields::search_box_with_width(inner, query, hint, inner.available_size().x);
        inner.add_space(8.0f);
        ui::toolkit::ScrollArea::vertical()
            .id_salt(call_mode ? "call-contacts-list" : "contacts-list")
            .max_height(list_height)
            .auto_shrink(false)
            .show(inner, [&](Ui &list) {
              if (shown.empty()) {
                muted_line(list, empty, 14.0f);
                return;
              }
              // Only the rows in view are laid out; the rest is blank space of their height,
              // a contact's game card counted at its last drawn height.
              constexpr float row_height = 58.0f;
              constexpr float card_estimate = 96.0f;
              const float gap = list.spacing().item_spacing.y;
              const auto card_id = [](int64_t user) {
                return Id::from_text("contact-game-card-height")
                    .with(static_cast<std::uint64_t>(user));
              };
              // Pairs of a row's place in the filtered list and the height of the card under it,
              // in rising order of place. It stays empty in the call list, which draws no cards,
              // so there each row counts the same.
              std::vector<std::pair<std::size_t, float>> taller;
              if (!call_mode) {
                const std::vector<int64_t> playing =
                    ::game_activity::users_with_cards(game_activity, own_public_id(*this));
                if (!playing.empty())
                  for (std::size_t n = 0; n < shown.size(); ++n) {
                    const int64_t user = contacts[shown[n]].public_user_id;
                    // A binary search, so it relies on the ids in playing being in ascending
                    // order.
                    if (!std::ranges::binary_search(playing, user)) continue;
                    const float *known = ctx.get_temp<float>(card_id(user));
                    // A card that has not been drawn yet has no stored height and is counted at
                    // the estimate. Once it is drawn, the real height is stored and used from then
                    // on.
                    taller.emplace_back(n, known ? *known : card_estimate);
                  }
              }
              const auto block = [&](float height) {
                // The list puts its own spacing after each item, so that gap is taken off the
                // blank space. With a gap of 4, three skipped rows make 3 * 62 = 186 points: 182
                // are allocated and the spacing supplies the rest. For a height of zero nothing is
                // allocated, or the spacing alone would shift the rows.
                if (height > 0.0f)
                  list.allocate_space({std::max(list.available_size().x, 1.0f), height - gap});
              };
              const Rect clip = list.clip_rect();
              const float top = list.cursor().min.y;
              // The view is given relative to the list's top. If the clip runs from 100 to 500 and
              // the list has been scrolled so that its top is at -200, the visible part is 300 to
              // 700. With a gap of 4 and no cards a row takes 62 points, so rows 4 (248 to 310) to
              // 11 (682 to 744) overlap it.
              const auto view = screens::chat_info::rows_in_view(
                  shown.size(), row_height + gap, taller, clip.min.y - top, clip.max.y - top);
              block(view.before);
              for (std::size_t n = view.first; n < view.last; ++n) {
                const std::size_t i = shown[n];
                const ChatMember &contact = contacts[i];
                const auto texture = screens::avatars::avatar_texture_from_cache(
                    avatar_cache, list.ctx(), contact.avatar_path);
                const std::string presence =
                    localized_presence_label(contact.status, contact.last_seen_label);
                const auto row = screens::member_widgets::chat_member_info_row(
                    *this, list, contact, texture, presence, false, false);
                if (ui::probe::recording(list.ctx()))
                  ui::probe::record(
                      list.ctx(),
                      std::string(key) + "-row#" + std::to_string(contact.public_user_id), row.row);
                if (!call_mode) {
                  const float card_top = list.cursor().min.y;
                  member_game_card(list, contact.public_user_id);
                  // The card's height is measured by how far the cursor moved, and no movement
                  // means that no card was drawn. The new height is stored only if it differs by
                  // more than half a point from the one counted before: 96.3 against the estimate
                  // of 96 changes nothing, 120 is stored. The tolerance keeps rounding from
                  // causing endless repaints.
                  if (const float card = list.cursor().min.y - card_top; card > 0.0f) {
                    const Id id = card_id(contact.public_user_id);
                    const float *known = ctx.get_temp<float>(id);
                    if (std::abs((known ? *known : card_estimate) - card) > 0.5f) {
                      ctx.insert_temp(id, card);
                      ctx.request_repaint(); // the rows below move to where the card ends
                    }
                  }
                }
                // Clicks are only noted while the rows are drawn. Starting a call or selecting a
                // chat happens after the window, when nothing is reading contacts by position any
                // more.
                if (row.row.clicked) clicked = i;
                if (!call_mode && row.row.double_clicked) {
                  double_clicked = true;
                  // Looked up only on a double click, since the search may have to load member
                  // lists and would be too much work for each row on each frame.
                  open_chat = sw::direct_chat_id_for_user(*this, contact.public_user_id);
                }
              }
              block(view.after);
            });
        inner.separator();
        muted_line(inner, footer, 12.0f);
      });
  if (!open) {
    open_flag = false;
    // Closing the contact list by hand also gives up a click that is still waiting, so no card
    // pops up afterwards.
    if (!call_mode) window_layer.clicked_contact.reset();
    ctx.request_repaint();
    return;
  }
  auto &waiting = window_layer.clicked_contact;
  if (clicked && call_mode) {
    chat_overlays.calls.start_voice_call(contacts[*clicked].public_user_id, now);
    // A call needs no wait for a second click, as a double click has no meaning of its own in the
    // call list: the first click starts the call and closes the window.
    window_layer.call_contacts_open = false;
  } else if (clicked && !double_clicked) {
    // The card is not opened yet, because this may be the first half of a double click. The click
    // is stored with its time, and a repaint is requested for the moment the wait ends, as
    // otherwise no frame might come to open the card.
    waiting = {contacts[*clicked].public_user_id, now};
    ctx.request_repaint_after(ui::toolkit::kMaxDoubleClickDelay);
  } else if (clicked) {
    // The card of the first click opens on the next frame, which no release reaches; then the
    // chat the double click asks for.
    waiting = {contacts[*clicked].public_user_id, now - ui::toolkit::kMaxDoubleClickDelay};
    ctx.request_repaint();
    if (open_chat) {
      select_chat(*open_chat);
      window_layer.contacts_open = false;
    }
  }
}

void MessengerApp::open_clicked_contact_card(ui::toolkit::Context &ctx, double now) {
  auto &waiting = window_layer.clicked_contact;
  if (!waiting) return;
  // What remains of the wait. For a click at 10.0 seconds and a frame at 10.1, a tenth of a second
  // has been used up and a repaint is asked for after the rest. At zero or below the card opens.
  const double left = ui::toolkit::kMaxDoubleClickDelay - (now - waiting->at);
  if (left > 0.0) {
    ctx.request_repaint_after(left);
    return;
  }
  const int64_t user = waiting->public_user_id;
  // Cleared before the lookup, so the click is used up even if the contact is gone by now. The id
  // was copied out first, as the reference is to the value being cleared.
  waiting.reset();
  const auto found = std::ranges::find(contacts, user, &ChatMember::public_user_id);
  if (found == contacts.end()) return;
  // Copied out of contacts, so the steps below do not depend on the list staying as it is.
  const ChatMember contact = *found;
  const auto chat = sw::direct_chat_id_for_user(*this, contact.public_user_id);
  // The card counts as opened from a chat only if there is a direct chat with this contact. That
  // chat then is the source for the sound tile; without one the tile has nothing to switch.
  sw::open_user_card(*this, ctx, contact, chat.has_value(), chat);
}

// ---- the user card window -------------------------------------------------------------------

void MessengerApp::user_card_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  // Comes first, as it can replace the member, close the card or start a new fetch. The state is
  // tested only after it.
  sw::apply_user_card_results(*this, ctx, now);
  const cw::UserCard &user_card = sw::state(ctx).user_card;
  if (!user_card.open || !user_card_member) return;
  // Drawing and the actions work from this copy, so what is shown stays the same through the whole
  // frame.
  const ChatMember member = *user_card_member;
  // Looked up anew each frame because the pointer goes into chats. It is null when the card was
  // not opened from a chat or that chat is no longer listed, and the sound tile then shows as not
  // muted.
  const Chat *source = user_card.in_chat ? find_chat(*this, user_card.chat_id) : nullptr;
  const cw::CardFlags flags =
      cw::card_flags(member, source, own_public_id(*this), blocked_users, contacts);
  const calls_ui::CallsUi &call = calls.ui;
  const bool call_enabled = cw::call_tile_enabled(
      member.public_user_id, own_public_id(*this), flags.blocked, call.worker.has_value(),
      call.current_call_id.has_value() || call.media_connecting ||
          call.pending_action.has_value() || call.busy);

  const bool playing = std::ranges::binary_search(
      ::game_activity::users_with_cards(game_activity, own_public_id(*this)),
      member.public_user_id);
  const Vec2 size =
      ui::system_windows::bounded_content_size(ctx, user_card_size.x, user_card_size.y);
  const Rect screen = ctx.screen_rect();
  const std::string title = tr("Профиль пользователя", "User profile");
  // Filled in while the card is drawn and carried out once, after the window is done. Acting
  // inside the callbacks could close the card or change the chats while the sections below are
  // still reading them.
  cw::CardActions actions;
  const bool open = wl::show_moving_layer_window(
      ctx,
      {.id = Id::from_text("user-card-window")
                 .with(static_cast<std::uint64_t>(member.public_user_id)),
       .probe_key = "user-card",
       .title = title,
       .size = size,
       .default_pos = {screen.center().x - size.x / 2, screen.center().y - size.y / 2}},
      [&](Ui &frame_ui) {
        ui::toolkit::ScrollArea::vertical()
            .id_salt("user-card-scroll")
            .auto_shrink(false)
            .show(frame_ui, [&](Ui &inner) {
              user_card_header(*this, inner, member, user_card, playing, [&](Ui &row) {
                actions.message =
                    settings_rows::info_action_tile(row, AppIcon::user, tr("Чат", "Chat"), false,
                                                    "user-card-chat", true)
                        .clicked;
                actions.mute = settings_rows::info_action_tile(
                                   row, AppIcon::sound, tr("Звук", "Sound"),
                                   source != nullptr && source->is_muted, "user-card-sound", true)
                                   .clicked;
                // The click is combined with call_enabled once more, so a disabled tile cannot
                // start a call whatever its response reports.
                actions.call =
                    settings_rows::info_action_tile(row, AppIcon::phone, tr("Звонок", "Call"),
                                                    false, "user-card-call", call_enabled)
                        .clicked &&
                    call_enabled;
              });
              inner.add_space(8.0f);
              {
                // Whether a game card was drawn is seen from the cursor alone. The gap is added
                // only if it moved, so a user without a card does not get a double space here.
                const float before = inner.cursor().min.y;
                member_game_card(inner, member.public_user_id, false);
                if (inner.cursor().min.y > before) inner.add_space(8.0f);
              }
              if (!flags.blocked) {
                settings_rows::info_section(inner, [&](Ui &section) {
                  // Takes up no height but claims the full width, so the section spans the card
                  // however narrow its contents are.
                  section.allocate_space({std::max(section.available_size().x, 1.0f), 0.0f});
                  // Returns a text only when something went wrong, and that text goes to the
                  // status line. The callback asks for a repaint through the waker, so work that
                  // ends between frames can still bring the map up to date.
                  if (auto failed = location.user_card_map.show(
                          section, member.public_user_id, false, active_profile.has_value(),
                          screens::account_guard::target_of(*this), english(),
                          app::counted_starter(*this), [wake = waker] { wake.request(); }))
                    status = std::move(*failed);
                });
                inner.add_space(8.0f);
              }
              settings_rows::info_section(
                  inner, [&](Ui &section) { user_card_info_section(*this, section, member); });
              // The member and the card's flags are handed on together, so the management section
              // draws from the same frame's data as the sections above.
              if (flags.group) {
                inner.add_space(8.0f);
                settings_rows::info_section(inner, [&](Ui &section) {
                  management_section(*this, section, member, flags, actions);
                });
              }
              inner.add_space(8.0f);
              inner.horizontal([&](Ui &row) {
                actions.share = button(row, tr("Поделиться контактом", "Share contact"),
                                       "user-card-share-contact");
                actions.qr = button(row, tr("QR пользователя", "User QR"), "user-card-qr");
              });
              inner.add_space(6.0f);
              inner.horizontal([&](Ui &row) {
                actions.contact =
                    button(row,
                           flags.contact ? tr("Удалить из контактов", "Remove from contacts")
                                         : tr("Добавить в контакты", "Add to contacts"),
                           "user-card-contact");
              });
              inner.add_space(6.0f);
              inner.horizontal([&](Ui &row) {
                actions.block = button(row,
                                       flags.blocked ? tr("Разблокировать", "Unblock")
                                                     : tr("Заблокировать", "Block"),
                                       "user-card-block");
              });
            });
      });
  // The window reports whether it is still open, and its close button is turned into an action
  // like the others. It must be set before the call below, which handles closing ahead of
  // everything else.
  actions.close = !open;
  sw::carry_out_user_card_actions(*this, ctx, actions, now);
}

} // namespace app
