// The call window's content: title bar, status line, participant cards, the invitation row, the
// control bar and the error line. The window never talks to the server itself: a click leaves
// the frame as one call action, handed over at the end.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "calls_ui/calls_ui.hpp"
#include "calls_ui/rooms.hpp"
#include "calls_ui/window.hpp"
#include "client_core/media_player.hpp"
#include "recording_ui/recording_widget.hpp"
#include "screens/contact_windows.hpp"
#include "ui/avatars.hpp"
#include "ui/chat_rows.hpp"
#include "ui/dropdown.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/slider.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/text_buffer.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

namespace ca = client_core::call_types::call_action;
namespace cw = calls_ui::window;
namespace tk = ui::toolkit;
using client_core::call_types::CallAction;
using ui::icons::AppIcon;

constexpr tk::Color32 call_text = tk::Color32::from_rgb(236, 242, 250);
constexpr tk::Color32 muted_text = tk::Color32::from_rgb(156, 172, 194);
constexpr tk::Color32 speaking_green = tk::Color32::from_rgb(57, 215, 137);
constexpr tk::Color32 alert_red = tk::Color32::from_rgb(238, 79, 97);
constexpr tk::Color32 card_fill = tk::Color32::from_rgb(27, 34, 46);
constexpr tk::Color32 call_background = tk::Color32::from_rgb(16, 21, 30);
const tk::Color32 call_border = tk::Color32::from_rgba_unmultiplied(222, 234, 250, 132);

// The frame of the windows over the call window (sound and camera, Go live).
tk::Frame call_dialog_frame() {
  tk::Frame frame;
  frame.fill = call_background;
  frame.corner_radius = tk::CornerRadius::same(std::uint8_t{16});
  frame.inner_margin = tk::Margin::same(16.0f);
  frame.stroke = tk::Stroke{1.0f, call_border};
  return frame;
}

// `volume` is a fraction, not a percentage: 1.0 reads "100%" and 1.25 reads "125%". The sliders
// that feed it run from 0 to 2, so the label tops out at "200%".
std::string percent_label(std::string_view text, double volume) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f%%", volume * 100.0);
  return std::string(text) + " · " + digits;
}

// `side` is the full edge, halved to each side of the centre: side 26 around (100, 50) gives (87,
// 37) to (113, 63).
tk::Rect square(tk::Vec2 centre, float side) {
  return {{centre.x - side / 2, centre.y - side / 2}, {centre.x + side / 2, centre.y + side / 2}};
}

} // namespace

// The user's own card takes its picture from the active profile and the other cards from the
// call's member record. There is no fallback between the two: if the own profile has no path, the
// result is empty even when the member record has one.
std::optional<std::uint64_t> MessengerApp::call_avatar(tk::Context &ctx, const CallMember &member) {
  std::optional<std::string> value;
  if (calls.ui.account_user_id == member.user_id) {
    if (active_profile) value = active_profile->avatar_path;
  } else {
    value = member.avatar_path;
  }
  // An empty result is a normal outcome; the card hands it on to `paint_avatar_with_texture`
  // together with the username.
  if (!value) return std::nullopt;
  return screens::avatars::avatar_texture_from_cache(avatar_cache, ctx, value);
}

// Draws one member in a fixed-size cell. The painting order matters, because each step covers the
// one before it: card, then video or avatar, then the live mark, the speaking ring, the badge, the
// name and the stream button. The volume menu comes last, as a popup of its own. While a share is
// being watched the card switches to a compact look with a smaller avatar and no name.
void MessengerApp::call_participant_card(tk::Ui &ui, const CallMember &member, int64_t own_id,
                                         float width, float height) {
  calls_ui::CallsUi &c = calls.ui;
  // The space is claimed before anything is painted; this one response also supplies the hover for
  // the caption and the secondary click for the menu.
  const tk::Response r = ui.allocate_response({width, height}, tk::Sense::click_only());
  const tk::Rect rect = r.rect;
  const tk::Vec2 centre = rect.center();
  tk::Painter &p = ui.painter();
  const cw::CardFacts facts = cw::card_facts(member, c.speaking, english());
  const bool watching = c.stream.watching.has_value();

  p.rect_filled(rect, tk::CornerRadius::same(std::uint8_t{16}), card_fill);
  p.rect_stroke(rect, tk::CornerRadius::same(std::uint8_t{16}), tk::Stroke{1.0f, call_border});
  // Compact cards are limited by both sides: 112 wide and 100 high gives min(33, 38.08, 40.5) =
  // 33. Otherwise only the height counts, held between 20 and 54: a height of 130 gives 28.6, and
  // 300 would give 66 but stops at 54.
  const float radius = watching ? std::min({0.33f * height, 0.34f * width, 40.5f})
                                : std::min(std::max(0.22f * height, 20.0f), 54.0f);
  // Raised by 12 to leave room for the name at the bottom of the card.
  const tk::Vec2 avatar_centre{centre.x, centre.y - 12.0f};

  const auto video = call_picture(member.user_id);
  const bool picture = video.has_value();
  if (picture) {
    const screens::avatars::SizedTexture texture{video->id, video->width, video->height};
    ui::image_textures::paint_texture_fit_rounded(
        p, texture, rect.shrunk(4.0f), tk::CornerRadius::same(std::uint8_t{12}), tk::kWhite);
    // A dark translucent strip over the lowest 40 units of the video keeps the name readable on a
    // bright picture. Its edges match the 4-unit inset of the video.
    p.rect_filled({{rect.min.x + 4, rect.max.y - 44}, {rect.max.x - 4, rect.max.y - 4}},
                  tk::CornerRadius::same(std::uint8_t{10}),
                  tk::Color32::from_rgba_unmultiplied(0, 0, 0, 174));
  } else {
    screens::avatars::paint_avatar_with_texture(p, member.username, call_avatar(ui.ctx(), member),
                                                false, avatar_centre, radius);
  }
  if (member.stream) {
    const tk::Rect inner{{rect.min.x + 8, rect.min.y + 8}, {rect.min.x + 32, rect.min.y + 32}};
    // The backing plate keeps the red icon visible on top of video, whatever its colours.
    p.rect_filled(inner.expanded(3.0f), tk::CornerRadius::same(std::uint8_t{7}), call_background);
    ui::icons::paint_app_icon(p, inner, AppIcon::live, alert_red);
  }
  if (facts.speaking) {
    // With video there is no avatar to circle, so the ring follows the card's edge instead.
    if (picture)
      p.rect_stroke(rect.shrunk(2.0f), tk::CornerRadius::same(std::uint8_t{14}),
                    tk::Stroke{2.5f, speaking_green});
    else
      p.circle_stroke(avatar_centre, radius + 5.0f, tk::Stroke{3.0f, speaking_green});
  }
  if (facts.badge) {
    // On video the badge sits in the bottom right corner. Otherwise it hangs on the avatar's lower
    // right edge: a radius of 40 puts it 32 to the right of and 28 below the avatar's centre.
    const tk::Vec2 at = picture
                            ? tk::Vec2{rect.max.x - 22, rect.max.y - 22}
                            : tk::Vec2{centre.x + 0.8f * radius, avatar_centre.y + 0.7f * radius};
    p.circle_filled(at, 14.0f, call_background);
    ui::icons::paint_app_icon(p, square(at, 26.0f), *facts.badge, alert_red);
  }

  if (watching) {
    // Compact cards paint no name, so the hover text is where the caption can be read.
    if (r.hovered) (void)tk::Response(r).on_hover_text(facts.caption);
  } else {
    // Estimates how many characters fit at 7.2 units each, with 20 units kept free at the sides. A
    // width of 200 gives 25. The lower bounds keep a very narrow card from cutting the name to
    // nothing: a width of 40 gives 4, raised to 8.
    const auto limit =
        static_cast<std::size_t>(std::max(std::floor(std::max(width - 20.0f, 30.0f) / 7.2f), 8.0f));
    const std::string name = screens::chat_rows::trim_for_row(facts.caption, limit);
    const tk::FontId font{14.0f, {}};
    // A colour carried by the member record wins; without one the paint is looked up by user id.
    const name_effect_ui::UsernamePaint paint =
        member.username_color ? name_effect_ui::username_paint_from_value(*member.username_color)
                              : call_name_paint(member.user_id);
    // The trimmed name is measured, not estimated, because the gradient text is placed by its left
    // edge and has to be centred by hand.
    const float text_width = ui.ctx().fonts().layout_text(name, font, call_text)->size().x;
    // A sharing member's name moves up by 20 units to clear the stream button or live label, which
    // takes the strip from 27 to 3 units above the card's bottom.
    const float top = rect.max.y - (member.stream ? 52.0f : 32.0f);
    paint_gradient_text(p, name, font, paint, centre.x - text_width / 2, top);
  }

  if (member.stream && member.joined) {
    // The button keeps a margin of 6 on each side and grows no wider than 164: a 112 wide card
    // gets 100, a 200 wide card gets 164.
    const float b = std::min(width - 12.0f, 164.0f);
    const tk::Rect button{{centre.x - b / 2, rect.max.y - 27}, {centre.x + b / 2, rect.max.y - 3}};
    // Watching needs the media connection. Without it the same place only says that the member is
    // live.
    if (c.media_connected) {
      const bool own = member.user_id == own_id;
      const tk::Response watch = cw::stream_card_button(
          ui, button, own ? tr("Мой эфир", "My stream") : tr("Смотреть эфир", "Watch stream"));
      if (ui::probe::recording(ui.ctx()))
        ui::probe::record(ui.ctx(), "call-watch-stream#" + std::to_string(member.user_id), watch);
      if (watch.clicked) {
        // Setting `watching` moves the window to the stage layout. The held frame is dropped with
        // it, since it may belong to the share watched before and would otherwise be taken for the
        // new one.
        c.stream.watching = member.user_id;
        c.stream.frame.reset();
      }
    } else {
      p.text(button.center(), {0.5f, 0.5f}, tr("● В эфире", "● Live"), tk::FontId{12.0f, {}},
             speaking_green);
    }
  }

  if (ui::probe::recording(ui.ctx())) {
    const std::string id = std::to_string(member.user_id);
    // The recorded name changes with the speaking state, so whoever looks up a card by name has to
    // expect either of the two.
    ui::probe::record(ui.ctx(),
                      (facts.speaking ? "call-window-speaking#" : "call-window-member#") + id, r);
    if (picture) ui::probe::record(ui.ctx(), "call-window-camera#" + id, r);
  }

  // Only other members who have joined get the menu; one's own card and cards of people still
  // invited ignore the secondary click. The user id is part of the popup's id, so that each
  // member's menu opens separately.
  if (member.joined && member.user_id != own_id) {
    const tk::Id menu =
        ui.make_id("call-member-menu").with(static_cast<std::uint64_t>(member.user_id));
    if (r.secondary_clicked) {
      ui.ctx().open_popup(menu);
      // The position is kept from the click because the popup is laid out again in later frames,
      // when the pointer has moved into it. The card's centre serves when the pointer position is
      // unknown.
      call_member_menu_at = ui.ctx().input().pointer.value_or(centre);
    }
    tk::Frame frame;
    frame.fill = card_fill;
    frame.corner_radius = tk::CornerRadius::same(std::uint8_t{12});
    frame.inner_margin = tk::Margin::same(12.0f);
    frame.stroke = tk::Stroke{1.0f, call_border};
    bool close = false;
    // As wide as its slider, so that the window's edge moves it in whole rather than cutting it.
    (void)tk::Popup(menu)
        .at(call_member_menu_at)
        .width(220.0f + frame.inner_margin.sum().x)
        .frame(frame)
        .show(ui.ctx(), [&](tk::Ui &m) { close = call_member_volume_controls(m, member); });
    // The popup is closed after `show` has returned, not from inside its own content callback.
    if (close) ui.ctx().close_popup(menu);
  }
}

// Fills the member's popup and returns true once a moderation command has been sent, which tells
// the card to close it. Moving a slider returns false, so the popup stays open during the drag.
bool MessengerApp::call_member_volume_controls(tk::Ui &ui, const CallMember &member) {
  calls_ui::CallsUi &c = calls.ui;
  bool closed = false;
  cw::dark_call_style(ui);
  ui.label("@" + member.username);
  // A member without an entry starts at 1.0, full normal volume; an existing entry is kept. The
  // reference points into the map, so the slider's change is stored without a second lookup.
  double &volume = c.member_volumes.try_emplace(member.user_id, 1.0).first->second;
  ui.label(percent_label(tr("Громкость участника", "Participant volume"), volume));
  ui.scope([&](tk::Ui &row) {
    // The scope confines the disabled state to this slider. Set on `ui` itself, it would also grey
    // out the moderation buttons below.
    row.set_enabled(c.media_connected);
    auto value = static_cast<float>(volume);
    // The slider works on a float copy, and the stored double is written only on a real change.
    // Idle frames therefore neither round the value nor send a command.
    if (ui::slider::accent_slider(row, value, {0.0f, 2.0f}, 0.01f, 220.0f).changed) {
      volume = value;
      c.send_media({media_protocol::media_command::ParticipantVolume{member.user_id, volume}});
    }
  });

  // Moderation: in a chat the list knows, over anyone but oneself and the chat's creator.
  const Call *current = c.current_call();
  // This is set only when there is a current call, so the later test of `chat` also covers the
  // uses of `current`. While it stays null, the moderation part is left out.
  const client_core::models::Chat *chat = nullptr;
  if (current)
    for (const auto &candidate : chats)
      if (candidate.remote_id == current->chat_id) {
        chat = &candidate;
        break;
      }
  // 0 stands for "own id unknown", when there is no profile or it has no public id.
  const int64_t me = active_profile ? active_profile->public_user_id.value_or(0) : 0;
  if (chat && member.user_id != me && chat->created_by_public_user_id != member.user_id) {
    const std::string &role = chat->role;
    // The length test must come first: this form of `std::equal` reads as many characters of
    // "owner" as `role` has. The cast is needed because `std::tolower` is undefined for negative
    // char values.
    const bool owner =
        role.size() == 5 && std::equal(role.begin(), role.end(), "owner", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    // The creator may moderate whatever role is stored. The check against 0 keeps an unknown own
    // id from matching a creator id of 0.
    const bool may = owner || role == "moderator" || role == "admin" ||
                     (me != 0 && chat->created_by_public_user_id == me);
    if (may) {
      ui.separator();
      // Both buttons write to this one slot, so at most one command leaves per frame. Of the two
      // flags, the first asks for a kick and the second carries the wanted forced mute: for a
      // member already force-muted it is false, which lifts the mute.
      std::optional<ca::Moderate> moderate;
      const tk::Response kick =
          calls_ui::rooms::room_button(ui, tr("Выгнать из комнаты", "Kick from room"));
      if (kick.clicked) moderate = ca::Moderate{current->id, member.user_id, true, false};
      const tk::Response force = calls_ui::rooms::room_button(
          ui, member.forced_muted ? tr("Снять принудительное заглушение", "Remove forced mute")
                                  : tr("Принудительно заглушить", "Force mute"));
      if (force.clicked)
        moderate = ca::Moderate{current->id, member.user_id, false, !member.forced_muted};
      if (ui::probe::recording(ui.ctx())) {
        ui::probe::record(ui.ctx(), "call-member-kick", kick);
        ui::probe::record(ui.ctx(), "call-member-force-mute", force);
      }
      if (moderate) {
        // This goes out directly, not through the window's `pending` action, which the popup has
        // no access to.
        c.action(CallAction{std::move(*moderate)});
        closed = true;
      }
    }
  }

  // The shared stream's sound, when it carries any.
  if (member.stream && member.stream->settings.include_audio) {
    // The share's volume is kept apart from the voice volume, so a loud stream can be turned down
    // without losing its owner's voice.
    double &stream_volume = c.stream.stream_volumes.try_emplace(member.user_id, 1.0).first->second;
    ui.label(percent_label(tr("Громкость эфира", "Stream volume"), stream_volume));
    auto value = static_cast<float>(stream_volume);
    if (ui::slider::accent_slider(ui, value, {0.0f, 2.0f}, 0.01f, 220.0f).changed) {
      stream_volume = value;
      c.send_media({media_protocol::media_command::StreamVolume{member.user_id, stream_volume}});
    }
  }
  return closed;
}

// Searches for users and offers them for invitation. A click on a candidate only fills `pending`,
// which the window sends at the end of the frame. `enabled` governs the candidate list alone; the
// search field works while a call action is under way.
void MessengerApp::call_invite_drawer(tk::Ui &ui, const Call &call, bool enabled,
                                      std::optional<CallAction> &pending) {
  calls_ui::CallsUi &c = calls.ui;
  if (call.members.size() > cw::invite_member_limit) {
    ui.label(tr("В звонке уже 16 участников", "The call already has 16 participants"));
    return;
  }
  bool search = false;
  ui.horizontal([&](tk::Ui &row) {
    // The buffer edits `c.invite_query` in place, so the text outlives the frame and also filters
    // the candidates before any search is sent.
    tk::PlainBuffer buffer(c.invite_query);
    const tk::TextEditOutput field =
        tk::TextEdit::single_line(buffer)
            .id(row.make_id("call-invite-query"))
            .hint_text(tr("Найти пользователя", "Find a user"))
            .desired_width(std::max(row.available_size().x - 90.0f, 90.0f))
            .show(row);
    const bool entered = field.submitted;
    const tk::Response button = row.button(tr("Поиск", "Search"));
    if (ui::probe::recording(row.ctx())) ui::probe::record(row.ctx(), "call-invite-search", button);
    search = button.clicked || entered;
  });
  if (search) {
    // Trims a view without touching what the user typed: "  ann " has its first letter at 2 and
    // its last at 4, which leaves 3 characters. A blank field becomes an empty query, and the
    // subtraction is skipped because there is no position to count from.
    std::string_view query = c.invite_query;
    const auto first = query.find_first_not_of(" \t\r\n");
    query = first == std::string_view::npos
                ? std::string_view{}
                : query.substr(first, query.find_last_not_of(" \t\r\n") - first + 1);
    // With no worker the search is dropped silently. The command takes its own string because the
    // view points into the live text field.
    if (c.worker)
      c.send(client_core::calls::CallCommand{
          client_core::calls::call_command::SearchUsers{std::string(query)}});
  }

  // Contacts are brought into the same shape as the server's search results, so that both can go
  // into one candidate list along with the ids already in the call.
  std::vector<client_core::models::UserSearchResult> contacts_found;
  for (const auto &contact : contacts)
    contacts_found.push_back(screens::contact_windows::user_search_from_chat_member(contact));
  std::vector<int64_t> member_ids;
  for (const CallMember &m : call.members)
    member_ids.push_back(m.user_id);
  const auto candidates = cw::invite_candidates(std::move(contacts_found), c.invite_results,
                                                member_ids, c.invite_query);
  tk::ScrollArea::vertical()
      .id_salt("call-invite-candidates")
      .max_height(104.0f)
      .show(ui, [&](tk::Ui &list) {
        list.set_enabled(enabled);
        for (const auto &candidate : candidates) {
          const tk::Response row = list.button("+  @" + candidate.username);
          if (ui::probe::recording(list.ctx()))
            ui::probe::record(list.ctx(), "call-invite#" + std::to_string(candidate.public_user_id),
                              row);
          if (row.clicked) pending = CallAction{ca::Invite{call.id, candidate.public_user_id}};
        }
      });
}

// Serves both the microphone and the output device. The saved preference holds a prefixed device
// name, the dropdown works with device ids, and this method converts in both directions.
void MessengerApp::call_audio_device_picker(tk::Ui &ui, bool microphone) {
  calls_ui::CallsUi &c = calls.ui;
  const auto &devices = microphone ? c.recording_devices : c.playback_devices;
  std::optional<std::string> &configured =
      microphone ? audio.recording_device : audio.playback_device;
  std::vector<cw::DeviceChoice> choices;
  for (const auto &[id, name] : devices)
    choices.push_back({id, name});
  std::string &key = microphone ? c.recording_choice : c.playback_choice;
  // Worked out from the saved preference in every frame, so a change made elsewhere shows up here.
  // The empty key stands for the system default.
  key = cw::device_picker_key(configured.value_or(""), choices);
  const std::string system_default = tr("Системное по умолчанию", "System default");
  // The default label remains when no listed device has the key.
  std::string label = system_default;
  std::vector<std::pair<std::string, std::string>> options{{"", system_default}};
  for (const auto &[id, name] : devices) {
    if (id == key) label = name;
    options.emplace_back(id, name);
  }
  // The dropdown writes its choice into `key`, so comparing with this copy is how a new choice is
  // noticed.
  const std::string before = key;
  ui::probe::record(
      ui.ctx(), microphone ? "call-microphone-picker" : "call-output-picker",
      ui::dropdown::animated_dropdown(ui, ui::dropdown::IdSource("native-call-device", microphone),
                                      key, label, options, ui.available_size().x));
  // Returning here leaves the preference alone while nothing is picked, so merely showing the
  // picker does not overwrite a saved device that is absent from the list.
  if (key == before) return;
  // Stays empty for the system default, whose key matches no listed device. A microphone named
  // "desk-mic" is stored as "Audio/Source:desk-mic".
  std::optional<std::string> stored;
  for (const auto &[id, name] : devices)
    if (id == key) stored = std::string(microphone ? "Audio/Source:" : "Audio/Sink:") + name;
  configured = stored;
  // The output choice is also passed to the media player at once; the microphone choice is only
  // stored.
  if (!microphone) media_player::set_preferred_playback_device(stored);
}

void MessengerApp::call_settings_window(tk::Ui &ui, const Call &call, const CallMember &own) {
  calls_ui::CallsUi &c = calls.ui;
  cw::dark_call_style(ui);
  tk::ScrollArea::vertical()
      .id_salt("call-sound-and-camera-scroll")
      .max_height(std::max(ui.ctx().screen_rect().height() - 120.0f, 140.0f))
      .show(ui, [&](tk::Ui &body) {
        body.horizontal([&](tk::Ui &row) {
          row.heading(tr("Звук и камера", "Sound and camera"));
          if (row.button("×").clicked) window_layer.call_sound_settings_open = false;
        });
        sound_camera_settings_content(body, true);
        if (own.joined) {
          const tk::Response button =
              body.button(own.deafened ? tr("Включить звук звонка", "Enable call audio")
                                       : tr("Выключить звук звонка", "Disable call audio"));
          // The state action carries both flags, so the current `muted` is sent along unchanged;
          // leaving it out of step would alter the microphone too.
          if (button.clicked)
            c.action(CallAction{ca::State{call.id, own.session_id, own.muted, !own.deafened}});
        }
      });
}

// Lays out the window from top to bottom in one pass. Requests to the window itself, such as
// dragging, minimising and fullscreen, go back through `frame`. Invite, join and control bar
// clicks collect in `pending`, where a later one in the same frame replaces an earlier one.
void MessengerApp::call_window_content(tk::Ui &window, const Call &call, const CallMember &own,
                                       CallWindowFrame &frame) {
  calls_ui::CallsUi &c = calls.ui;
  // Runs ahead of the cards, which ask `call_picture` for each member's video.
  sync_call_window_pictures(window.ctx());
  // The whole window, no further down than the screen it is drawn on.
  tk::Rect area = window.max_rect();
  area.max.y = std::min(area.max.y, window.ctx().screen_rect().max.y);
  window.advance_cursor_after_rect(area);
  // The window shell around it gives the background and the margin.
  tk::Ui ui = window.child_ui(area, tk::Layout::top_down(), tk::Id::from_text("call-window-body"));
  cw::dark_call_style(ui);

  // One snapshot feeds the status text, the buttons and the handling of their clicks, so a click
  // is judged by the same camera and stream state that its button showed.
  cw::CallFacts facts;
  facts.joined = own.joined;
  facts.media_connected = c.media_connected;
  facts.media_connecting = c.media_connecting;
  facts.busy = c.busy;
  facts.permanent = call.permanent;
  facts.connected_once = call.connected_once;
  facts.muted = own.muted;
  facts.forced_muted = own.forced_muted;
  facts.deafened = own.deafened;
  facts.camera_on = c.camera.has_value();
  facts.streaming = own.stream.has_value();
  facts.settings_open = window_layer.call_sound_settings_open;
  const bool in_call = facts.in_call();
  std::optional<CallAction> pending;

  // Title bar: the title is where the window is dragged from, and a double click on it fills the
  // screen or leaves it; so do the first button and, while the screen is filled, Escape.
  ui.horizontal([&](tk::Ui &row) {
    // Leaves 128 units for the three buttons: 600 gives a drag area of 472. On a very narrow
    // window it still keeps 80, so the window can be dragged.
    const float drag_width = std::max(row.available_size().x - 128.0f, 80.0f);
    const tk::Response drag =
        row.allocate_response({drag_width, 30.0f}, tk::Sense::click_and_drag());
    row.painter().text({drag.rect.min.x, drag.rect.center().y}, {0.0f, 0.5f}, tr("Звонок", "Call"),
                       tk::FontId{19.0f, {}}, call_text);
    if (drag.drag_started) frame.start_drag = true;
    if (drag.double_clicked) frame.set_fullscreen = !frame.fullscreen;
    const tk::Response full =
        row.button(frame.fullscreen ? "❐" : "□")
            .on_hover_text(frame.fullscreen ? tr("Выйти из полного экрана", "Exit fullscreen")
                                            : tr("На весь экран", "Fullscreen"));
    if (full.clicked) frame.set_fullscreen = !frame.fullscreen;
    const tk::Response minimize = row.button("—").on_hover_text(tr("Свернуть", "Minimize"));
    if (minimize.clicked) frame.minimize = true;
    const tk::Response hide =
        row.button("×").on_hover_text(tr("Скрыть окно звонка", "Hide call window"));
    // Only hides the window. No leave action is sent, so the call goes on.
    if (hide.clicked) c.window_open = false;
    if (ui::probe::recording(row.ctx())) {
      ui::probe::record(row.ctx(), "call-window-title", drag);
      ui::probe::record(row.ctx(),
                        frame.fullscreen ? "call-window-exit-fullscreen" : "call-window-fullscreen",
                        full);
      ui::probe::record(row.ctx(), "call-window-minimize", minimize);
      ui::probe::record(row.ctx(), "call-window-hide", hide);
    }
  });
  if (frame.fullscreen && ui.ctx().input().key_pressed(tk::Key::escape))
    frame.set_fullscreen = false;

  // Status line.
  const tk::Response status = ui.colored_label(c.media_connected ? speaking_green : muted_text,
                                               cw::call_status_text(facts, english()));
  if (ui::probe::recording(ui.ctx())) {
    ui::probe::record(ui.ctx(), "call-window-status", status);
    if (c.media_connected) ui::probe::record(ui.ctx(), "call-window-media-connected", status);
  }

  // The recording pill: offered while the user is in this call, kept while a recording lasts.
  {
    const recording_ui::RecordingUi &r = recording;
    const bool here = own.joined && c.media_connected;
    // An existing recording state alone is enough to show the row, so its controls remain
    // reachable after the call's media has gone. Offering a new recording also depends on the
    // user's preference.
    if (r.state || (here && r.preferences.show_start)) {
      const float top = ui.cursor().min.y;
      if (const auto index = recording_ui::paint_recording_controls(ui, english(), r.state,
                                                                    r.elapsed_seconds(), 1.0f))
        run_call_shortcut(ui.ctx(), *index, ui.ctx().input().time);
      if (ui::probe::recording(ui.ctx())) {
        const std::string shown(r.state ? screen_recording::to_text(*r.state) : "idle");
        // The controls return a clicked index and no response, so their row is rebuilt from the
        // cursor's position before and after painting.
        const tk::Rect row{{ui.max_rect().min.x, top}, {ui.max_rect().max.x, ui.cursor().min.y}};
        ui::probe::record(ui.ctx(), "call-recording:" + shown,
                          tk::Id::from_text("call-recording-row"), row, true, false);
      }
      if (r.last_error) ui.colored_label(tk::Color32::from_rgb(0xFF, 0x80, 0x80), *r.last_error);
    }
  }

  // Invite drawer, for a call that belongs to no chat: open while pinned by a click, and for a
  // moment after the pointer leaves it.
  if (in_call && !call.chat_id) {
    const double now = ui.ctx().input().time;
    // The header takes the whole row, so hovering or clicking beside the painted pill counts as
    // well.
    const tk::Response header =
        ui.allocate_response({ui.available_size().x, 22.0f}, tk::Sense::click_only());
    const tk::Rect pill = square(header.rect.center(), 22.0f).expanded2({71.0f, 0.0f});
    ui.painter().rect_filled(pill, tk::CornerRadius::same(std::uint8_t{10}), card_fill);
    ui.painter().text(pill.center(), {0.5f, 0.5f}, tr("⌄  Пригласить", "⌄  Invite"),
                      tk::FontId{12.0f, {}}, muted_text);
    if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), "call-invite-header", header);
    // Each hovered frame pushes the deadline forward: if the pointer leaves at 10.00, the drawer
    // stays until 10.45, time enough to move from the header into the body.
    if (header.hovered) c.invite_hover_until = now + 0.45;
    if (header.clicked) c.invite_open = !c.invite_open;
    if (c.invite_open || now < c.invite_hover_until) {
      tk::Frame frame;
      frame.fill = card_fill;
      frame.corner_radius = tk::CornerRadius::same(std::uint8_t{12});
      frame.inner_margin = tk::Margin::same(12.0f);
      frame.stroke = tk::Stroke{1.0f, call_border};
      const auto body =
          frame.show(ui, [&](tk::Ui &inner) { call_invite_drawer(inner, call, !c.busy, pending); });
      // Keyboard focus anywhere in this context counts as typing, so the drawer does not close
      // under a user whose pointer has wandered off.
      const bool typing = ui.ctx().focused().has_value();
      if (body.response.contains_pointer || typing) c.invite_hover_until = now + 0.45;
      // The deadline passes without any input event. Without this repaint the drawer would stay on
      // screen until something else caused a frame.
      ui.ctx().request_repaint_after(0.1);
    }
  }

  // Participants.
  const float reserved = in_call ? 88.0f : 126.0f;
  const float height = std::max(ui.available_size().y - reserved, 130.0f);
  const float width = ui.available_size().x;
  const cw::CallGrid grid = cw::call_grid(call.members.size(), width, height);
  // The card loop advances by this number, so the grid has to give at least one column; with zero
  // the loop would not end.
  const auto columns = static_cast<std::size_t>(grid.columns);
  // If the media connection drops, the window falls back to the card grid but keeps `watching`, so
  // the stage returns with the connection.
  if (const auto watched = c.stream.watching; watched && own.joined && c.media_connected) {
    // The watched share on the left, the cards in a column on the right.
    const tk::Rect whole = ui.allocate_response({width, height}, tk::Sense::hover()).rect;
    // The side column takes 28% of the width up to 112: a width of 300 gives 84. At 800 it is 112,
    // which leaves 678 for the stage after the gap of 10.
    const float side = std::min(0.28f * width, 112.0f);
    call_stream_stage(
        ui, call, own, *watched,
        {whole.min, {std::max(whole.max.x - side - 10.0f, whole.min.x), whole.max.y}});
    call_stream_side_column(ui, call, own.user_id, {{whole.max.x - side, whole.min.y}, whole.max});
  } else
    tk::ScrollArea::vertical()
        .id_salt("call-cards")
        .max_height(height)
        .auto_shrink(false)
        .show(ui, [&](tk::Ui &scroll) {
          // Each pass draws one row: five members in two columns make rows starting at 0, 2 and 4,
          // and the inner bound stops the last row after a single card.
          for (std::size_t first = 0; first < call.members.size(); first += columns)
            scroll.horizontal([&](tk::Ui &row) {
              row.style_mut().spacing.item_spacing = {10.0f, 10.0f};
              for (std::size_t i = first; i < std::min(first + columns, call.members.size()); ++i)
                call_participant_card(row, call.members[i], own.user_id, grid.card_width,
                                      grid.card_height);
            });
        });

  // Invitation row.
  if (!own.joined || !in_call)
    ui.horizontal([&](tk::Ui &row) {
      // The row also appears for a user marked as joined while `in_call()` is false; then there is
      // no inviter to name and only the join button is shown.
      if (!own.joined) {
        // This name stands when the inviter is not among the call's members.
        std::string inviter = "Velmora";
        for (const CallMember &m : call.members)
          if (m.user_id == own.invited_by) {
            inviter = m.username;
            break;
          }
        row.label(tr("Приглашение от", "Invitation from") + " @" + inviter);
      }
      // Set after the label, so only the button is greyed out while an action is under way.
      row.set_enabled(!c.busy);
      const tk::Response join = row.button(tr("Присоединиться", "Join"));
      if (ui::probe::recording(row.ctx())) ui::probe::record(row.ctx(), "call-window-join", join);
      if (join.clicked) pending = CallAction{ca::Join{call.id}};
    });
  ui.add_space(6.0f);

  // Control bar.
  ui.horizontal([&](tk::Ui &row) {
    row.style_mut().spacing.item_spacing = {6.0f, 6.0f};
    row.add_space(cw::control_bar_indent(row.available_size().x));
    // `call_controls` decides which buttons exist and how they look; this loop only draws them and
    // acts on the clicked kind.
    for (const cw::ControlSpec &spec : cw::call_controls(facts, english())) {
      const tk::Response r =
          cw::call_control(row, spec.icon, spec.text, spec.enabled, spec.active, spec.danger);
      // The recorded name contains the enum's number, so reordering `ControlKind` renames these
      // entries.
      if (ui::probe::recording(row.ctx()))
        ui::probe::record(row.ctx(), "call-control#" + std::to_string(static_cast<int>(spec.kind)),
                          r);
      if (!r.clicked) continue;
      switch (spec.kind) {
      case cw::ControlKind::settings:
        window_layer.call_sound_settings_open = !window_layer.call_sound_settings_open;
        break;
      case cw::ControlKind::camera:
        if (facts.camera_on) {
          stop_call_camera();
        } else {
          // A clock before 1970 reads as 0.
          const int64_t now_unix = std::max<int64_t>(unix_clock(), 0);
          // The permission must expire strictly later than now. An expiry of 0 therefore never
          // counts as granted, even with the clock reading 0. Without a valid permission the
          // camera stays off and the request is noted for the permission prompt.
          if (camera_permission_expires_at > now_unix)
            begin_call_camera();
          else
            pending_permission = MicrophoneAction::CallCamera;
        }
        break;
      case cw::ControlKind::microphone:
        // Flips one flag and repeats the other, since the action carries the full audio state of
        // this session.
        pending = CallAction{ca::State{call.id, own.session_id, !own.muted, own.deafened}};
        break;
      case cw::ControlKind::headphones:
        pending = CallAction{ca::State{call.id, own.session_id, own.muted, !own.deafened}};
        break;
      case cw::ControlKind::stream:
        if (facts.streaming) {
          stop_call_stream();
        } else {
          c.stream.picker_open = true;
          // The old list is emptied before a new one is requested, so the picker does not offer
          // windows or screens that may be gone.
          c.stream.sources.clear();
          c.send_media({media_protocol::media_command::StreamSources{}});
        }
        break;
      case cw::ControlKind::leave:
        // The camera is stopped here at once, while the leave action itself waits until the end of
        // the frame.
        stop_call_camera();
        pending = CallAction{ca::Leave{call.id}};
        break;
      }
    }
  });

  if (c.error) {
    const tk::Response line = ui.colored_label(alert_red, *c.error);
    if (ui::probe::recording(ui.ctx()))
      ui::probe::record(ui.ctx(), "call-window-error:" + *c.error, line);
  }
  if (own.stream)
    if (const auto m = c.stream.metrics.find({own.user_id, true}); m != c.stream.metrics.end()) {
      // The bit rate is divided by a million for display: 2,500,000 reads "2.5 Mbps".
      char line[160];
      std::snprintf(line, sizeof line, "● %d×%d · %.0f FPS · %.1f Mbps",
                    static_cast<int>(m->second.width), static_cast<int>(m->second.height),
                    static_cast<double>(m->second.fps),
                    static_cast<double>(m->second.bitrate) / 1'000'000.0);
      tk::Response stats = ui.colored_label(muted_text, line);
      if (stats.hovered) {
        // The encoder and limit texts have no fixed length; `snprintf` cuts the result to the
        // buffer.
        char detail[400];
        std::snprintf(detail, sizeof detail,
                      "RTT %.0f ms · loss %.1f%% · jitter %.1f ms\n%s · WebRTC %.1f ms · limit %s",
                      m->second.rtt_ms, m->second.loss_percent, m->second.jitter_ms,
                      m->second.encoder.c_str(), m->second.encode_ms,
                      m->second.quality_limitation.c_str());
        stats.on_hover_text(detail);
      }
    }

  // The sound and camera window over the call window; closing it ends the tests it started.
  if (window_layer.call_sound_settings_open) {
    const tk::Frame frame = call_dialog_frame();
    bool open = true;
    (void)tk::FloatingWindow(tr("Звук и камера", "Sound and camera"))
        .id(tk::Id::from_text("call-sound-and-camera"))
        .default_width(420.0f)
        .frame(frame)
        .title_bar(false)
        .open(&open)
        .show(ui.ctx(), [&](tk::Ui &inner) { call_settings_window(inner, call, own); });
    // The close button inside the content clears the flag and not `open`, so both have to be
    // checked to catch either way of closing.
    if (!open || !window_layer.call_sound_settings_open) {
      window_layer.call_sound_settings_open = false;
      stop_camera_test();
      stop_microphone_monitor();
    }
  }

  // The "Go live" window over the call window, with the same frame.
  if (c.stream.picker_open && own.joined && c.media_connected) {
    const tk::Frame frame = call_dialog_frame();
    bool open = true;
    (void)tk::FloatingWindow(tr("Начать эфир", "Go live"))
        .id(tk::Id::from_text("call-go-live"))
        .default_width(440.0f)
        .frame(frame)
        .title_bar(false)
        .open(&open)
        .show(ui.ctx(), [&](tk::Ui &inner) { call_stream_picker(inner, call, own, open); });
    if (!open) c.stream.picker_open = false;
  }

  if (pending) {
    // Joining needs the microphone, so the action is parked in `c.pending_action` while access is
    // requested. It must be stored before the request, so that it is in place when the answer
    // comes. Other actions go out immediately.
    if (std::holds_alternative<ca::Join>(pending->value)) {
      c.pending_action = std::move(*pending);
      request_microphone_access(ui.ctx().input().time);
    } else {
      c.action(std::move(*pending));
    }
  }
}

} // namespace app
