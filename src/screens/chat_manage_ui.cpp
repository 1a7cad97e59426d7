// The chat info's management section (name and description, entry mode, access rules, the
// participant list, a channel's discussion rules, the danger zone) and its add-members section
// (the server search, the chosen users and the invitation). The search and the invitation run on
// job threads with their own client core, so a slow server never holds a frame; the frame logic
// applies their answers (`poll_chat_manage_jobs`). Rules in chat_manage.hpp.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "calls_ui/rooms.hpp"
#include "client_core/crypto.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/chat_deletion.hpp"
#include "screens/chat_info.hpp"
#include "screens/chat_manage.hpp"
#include "screens/discussions_ui.hpp"
#include "screens/file_dialog.hpp"
#include "screens/member_widgets.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/icons.hpp"
#include "ui/input_frame.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"

namespace {

namespace ci = screens::chat_info;
namespace cm = screens::chat_manage;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using client_core::models::UserSearchResult;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Response;
using ui::toolkit::Sense;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

constexpr Color32 kManageMuted = Color32::from_rgb(108, 119, 132);
constexpr Color32 kInviteError = Color32::from_rgb(180, 42, 42);
constexpr Color32 kDangerRed = Color32::from_rgb(198, 55, 55);

FontId manage_font(float size) { return FontId{size, FontFamily::proportional()}; }

// A wrapped label at `size` points.
Response manage_label(Ui &ui, std::string_view text, float size, Color32 color) {
  // The wrap width is kept at 1 point or more, so a panel with no room left still lays the text
  // out with a positive width.
  const float wrap = std::max(ui.available_size().x, 1.0f);
  auto galley = ui.ctx().fonts().layout_text(text, manage_font(size), color, wrap);
  const Response r = ui.allocate_response(galley->size(), Sense::hover());
  ui.painter().galley(r.rect.min, galley, color);
  return r;
}

// A switch row the test probe knows by `probe_id`; true when it flipped.
bool toggle(Ui &ui, std::string_view probe_id, std::string_view label, std::string_view off,
            std::string_view on, bool &value, bool light) {
  // The row writes the new state into `value` itself, and the caller compares or stores it
  // afterwards. The probe record is made each time the row is drawn, not just when it flips.
  const Response row = toggle_rows::labeled_toggle_styled(ui, label, off, on, value, light);
  ui::probe::record(ui.ctx(), probe_id, row);
  return row.changed;
}

// Replaces the first "{}" and leaves a text without one as it is: "@{}" with "anna" gives "@anna".
std::string with_value(std::string text, std::string_view value) {
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

} // namespace

// ---- info_user_result --------------------------------------------------------------------------

namespace screens::member_widgets {

// One row of the found users, clickable over its full width. The text is laid out before the row
// is allocated because a wrapped label decides the height: text plus 16 points, and at least 34.
Response info_user_result(Ui &ui, std::string_view text) {
  const Color32 ink = ui.visuals().text_color();
  const float width = std::max(ui.available_size().x, 1.0f);
  // The 46 points held back are the 34 before the text (a 22-point icon and a 12-point gap) and 12
  // at the right edge.
  auto galley =
      ui.ctx().fonts().layout_text(text, manage_font(12.5f), ink, std::max(width - 46.0f, 1.0f));
  const Response r =
      ui.allocate_response({width, std::max(galley->size().y + 16.0f, 34.0f)}, Sense::click_only());
  // The fade is keyed by the row's text and not by its position, so it stays with the same label
  // when the list above it changes.
  const float t = ui.ctx().animate_bool(Id::from_text("invite-result-hover").with(text), r.hovered);
  if (t > 0.0f) {
    const Color32 fill = ui.visuals().widgets.hovered.bg_fill;
    ui.painter().rect_filled(r.rect, ui::toolkit::CornerRadius::same(std::uint8_t{8}),
                             fill.gamma_multiply(t));
  }
  const float cy = r.rect.center().y;
  ui::icons::paint_app_icon(ui.painter(),
                            Rect::from_min_size({r.rect.min.x, cy - 11.0f}, {22.0f, 22.0f}),
                            ui::icons::AppIcon::user, ui.visuals().weak_text());
  ui.painter().galley({r.rect.min.x + 34.0f, cy - galley->size().y / 2.0f}, galley, ink);
  return r;
}

} // namespace screens::member_widgets

namespace app {

// ---- management --------------------------------------------------------------------------------

void MessengerApp::start_chat_avatar_pick(std::optional<int64_t> chat_id) {
  // An id means the picture belongs to an existing chat; without one it is for the chat still
  // being set up in the New chat window.
  start_avatar_pick(chat_id ? screens::avatar_crop::AvatarCropTarget::chat_avatar
                            : screens::avatar_crop::AvatarCropTarget::new_chat_avatar,
                    chat_id);
}

// Opens the file dialog on a thread of its own and returns at once. The answer object is shared
// between that thread and `chat_avatar_pick`, where `poll_chat_avatar_pick` looks for it on later
// frames.
void MessengerApp::start_avatar_pick(screens::avatar_crop::AvatarCropTarget target,
                                     std::optional<int64_t> chat_id) {
  // One pick at a time: a request made while a dialog is still unanswered is dropped, whatever its
  // target. The poll clears the pick and so allows the next one.
  if (chat_avatar_pick) return;
  auto &dialog = chat_overlays.file_dialog;
  // The portal dialog is made on first need and then kept; one that is already set is used as it
  // stands.
  if (!dialog) dialog = screens::file_dialog::portal_file_dialog();
  screens::file_dialog::OpenFilesRequest request;
  request.title =
      screens::avatar_crop::is_avatar(target) ? tr("Аватар", "Avatar") : tr("Фото", "Photo");
  request.multiple = false;
  request.filter = screens::file_dialog::FileFilter{"Images", {"png", "jpg", "jpeg", "svg"}};
  cm::AvatarPick pick;
  pick.chat_id = chat_id;
  pick.target = target;
  // The thread gets its own handles to the dialog and the answer and does not capture `this`, so
  // it does not reach into the app's state while frames run.
  std::thread([shown = dialog, request = std::move(request), answer = pick.answer,
               done = worker_done()] {
    auto chosen = shown->open_files(request);
    {
      // The lock covers just the hand-over of the result. Taken around `open_files`, it would make
      // the poll, and with it the frame, wait until the user closes the dialog.
      const std::lock_guard lock(answer->mutex);
      answer->result = std::move(chosen);
    }
    // Called after the answer is stored and the lock released, so a poll that follows it finds the
    // result.
    done();
  }).detach();
  chat_avatar_pick = std::move(pick);
}

// Applies the dialog's answer once it is there: an error goes to the status line, a cancelled
// dialog changes nothing, and a chosen file goes to its field and then to the crop editor.
void MessengerApp::poll_chat_avatar_pick() {
  namespace ac = screens::avatar_crop;
  if (!chat_avatar_pick) return;
  std::optional<std::expected<std::vector<std::string>, std::string>> result;
  {
    const std::lock_guard lock(chat_avatar_pick->answer->mutex);
    // Moving out of an optional does not empty it, but a result found here always leads to the
    // reset below, so it is not read twice.
    result = std::move(chat_avatar_pick->answer->result);
  }
  if (!result) return;
  // The id and the target are copied out first because the reset destroys the pick that holds
  // them. The reset comes before the result is examined, so a new pick is possible after an error
  // or a cancel too.
  const std::optional<int64_t> chat_id = chat_avatar_pick->chat_id;
  const ac::AvatarCropTarget target = chat_avatar_pick->target;
  chat_avatar_pick.reset();
  if (!*result) {
    status = std::move(result->error());
    return;
  }
  if ((*result)->empty()) return; // cancelled
  std::string picked;
  // The fields keep this text form of the path, while the crop editor at the end gets the path
  // exactly as the dialog returned it.
  common::utf8::append_valid(picked, (*result)->front());
  // The path is kept first: a picture that does not open leaves it in its field.
  switch (target) {
  case ac::AvatarCropTarget::profile_avatar:
    pending_avatar_path = picked;
    break;
  case ac::AvatarCropTarget::new_chat_avatar:
    // The new chat's: the picked path until the crop editor saves its square.
    profile_windows.draft_chat_avatar = picked;
    break;
  case ac::AvatarCropTarget::profile_background:
    profile_windows.profile_editor.profile_background_photo = picked;
    break;
  case ac::AvatarCropTarget::new_chat_background:
    profile_windows.draft_chat_background_photo = picked;
    break;
  case ac::AvatarCropTarget::chat_background:
    profile_windows.chat_settings_background_photo = picked;
    break;
  // An existing chat has no field for the path here; its picture goes to the crop editor together
  // with the chat id.
  case ac::AvatarCropTarget::chat_avatar:
    break;
  }
  open_avatar_crop_editor(std::filesystem::path((*result)->front()), target, chat_id.value_or(0));
}

void MessengerApp::chat_info_management_section(Ui &ui, const Chat &chat, const ci::Rights &rights,
                                                bool show_participants, bool discussion) {
  settings_rows::info_section(ui, [&](Ui &section) {
    // A strip of zero height and full width stretches the section to the panel's width, even when
    // its contents are narrow.
    section.allocate_space({std::max(section.available_size().x, 1.0f), 0.0f});
    chat_info_management_body(section, chat, rights, show_participants, discussion);
  });
}

void MessengerApp::chat_info_management_body(Ui &ui, const Chat &chat, const ci::Rights &rights,
                                             bool show_participants, bool discussion) {
  // Three outcomes: a discussion shows its rules as plain text, a user without management rights
  // sees one line, and everybody else gets the editor. Both early returns come before the first
  // control, so neither of those cases can change anything.
  auto &ctx = ui.ctx();
  const bool channel = chat.kind == ChatKind::channel;
  // Light ink only on a dark panel.
  const bool light = ui.visuals().dark_mode;
  manage_label(ui, tr("Управление", "Management"), 14.0f, ui.visuals().text_color());
  ui.add_space(4.0f);

  if (discussion) {
    // Without known discussion info the rules are shown at their default values, so the lines
    // below appear in either case.
    const auto *info = discussion_info(chat.id);
    const discussions_ui::DiscussionRules shown =
        info != nullptr ? info->rules : discussions_ui::DiscussionRules{};
    manage_label(ui,
                 tr("Правила задаются в канале. Писать и редактировать свои сообщения могут все "
                    "участники; приглашать — модерация.",
                    "Rules are managed in the channel. Everyone can post and edit their own "
                    "messages; moderators can invite."),
                 12.5f, ui.visuals().text_color());
    // The bytes \xC2\xB7 are a middle dot in UTF-8, giving a line such as "Files · Enabled".
    const auto line = [&](std::string label, bool on) {
      std::string text = std::move(label) + " \xC2\xB7 " +
                         (on ? tr("Включено", "Enabled") : tr("Выключено", "Disabled"));
      manage_label(ui, text, 12.5f, ui.visuals().text_color());
    };
    line(tr("Файлы", "Files"), shown.files);
    line(tr("Голосовые", "Voice messages"), shown.voice);
    line(tr("Видеосообщения", "Video messages"), shown.video);
    return;
  }
  if (!rights.can_manage) {
    manage_label(ui, "Only admins or moderators can manage this chat.", 12.5f,
                 ui.visuals().weak_text());
    return;
  }

  // Name and description.
  cm::load_draft(chat_edit, chat);
  ui.horizontal([&](Ui &row) {
    // The field lives in a child area that leaves 44 points at the right of the row for the emoji
    // button.
    Ui field = row.child_ui(
        Rect::from_min_size(row.cursor().min, {std::max(row.available_size().x - 44.0f, 1.0f),
                                               row.available_size().y}),
        ui::toolkit::Layout::top_down(), Id::from_text("chat-edit-title-field"));
    const Response title =
        form_fields::form_text(field, tr("Название чата", "Chat name"), chat_edit.title,
                               tr("Введите название", "Enter a name"));
    // Drawing in the child area does not move the row's cursor, so the size it really used is
    // claimed here; otherwise the button would land on top of the field.
    row.allocate_space({field.min_rect().width(), field.min_rect().height()});
    row.vertical([&](Ui &button) {
      // The field includes its caption, so the button is pushed down to line up with the bottom
      // edge: a field 58 points high gives a space of 22, and one under 36 gives none.
      button.add_space(std::max(field.min_rect().height() - 36.0f, 0.0f));
      emoji_field_button(button, "chat-edit-title-field-emoji", emoji_picker, english(),
                         client_preferences.preferences.emoji, title, chat_edit.title,
                         cm::title_limit);
    });
  });
  manage_label(ui, tr("Описание", "Description"), 12.5f, kManageMuted);
  ui.horizontal([&](Ui &row) {
    const Id id = Id::from_text("chat-edit-description");
    ui::toolkit::PlainBuffer buffer(chat_edit.description);
    // The desired width is that of the text alone, so both frame margins come off it as well as
    // the 44 points for the emoji button.
    auto edit = ui::toolkit::TextEdit::multi_line(buffer)
                    .id(id)
                    .desired_rows(3)
                    .char_limit(cm::description_limit)
                    .hint_text(tr("Кратко опишите чат", "Briefly describe the chat"))
                    .desired_width(std::max(
                        row.available_size().x - 44.0f - 2 * screens::input_frame::kMarginX, 1.0f));
    const Response field = screens::input_frame::unified_text_edit(row, edit);
    // The cursor is put right after the edit has handled this frame's input and before the emoji
    // button works on the same text.
    ui::grapheme_edit::normalize_cursor(row.ctx(), field.id, chat_edit.description);
    emoji_field_button(row, "chat-edit-description-emoji", emoji_picker, english(),
                       client_preferences.preferences.emoji, field, chat_edit.description,
                       cm::description_limit);
  });
  const bool can_save = cm::save_enabled(chat_edit, chat);
  // `can_save` is tested again beside the click, so the save does not depend on the button alone
  // to ignore clicks while disabled.
  if (buttons::wide_text_button(ui,
                                tr("Сохранить название и описание", "Save name and description"),
                                can_save, "save-chat-metadata")
          .clicked &&
      can_save) {
    // The save call takes the chat's whole settings, so the stored flags and background are passed
    // back unchanged. Switch changes are not mixed in; they have a save of their own further down.
    const cm::Metadata saved = cm::metadata_to_save(chat_edit);
    // The fields then show what was stored (a cut title among them), so Save turns off.
    if (screens::chat_appearance::update_chat_settings(
            *this, chat.id, chat.is_private, chat.admin_only_messages, chat.admin_only_invites,
            chat.allow_message_editing, chat.profile_background, chat.profile_background_photo,
            saved.title, saved.description)) {
      // Done just after a successful save: a refused one leaves the user's text in the fields for
      // another try.
      chat_edit.title = saved.title;
      chat_edit.description = saved.description;
    }
  }
  ui.add_space(10.0f);

  // Entry mode and access rules: copies of the stored flags, so a refused save shows the stored
  // values again next frame.
  cm::Access access = cm::shown_access(chat);
  // The state before the switches are drawn. Comparing against it near the end of the section
  // gives one save per frame at most, and none on frames without a change.
  const cm::Access before = access;
  const std::string off = tr("Выключено", "Disabled"), on = tr("Включено", "Enabled");
  toggle(ui, "chat-entry-mode", tr("Вход", "Entry mode"),
         tr("Публично по @name", "Public by @name"), tr("Только по приглашению", "Invite only"),
         access.is_private, light);
  // In a channel these three switches are greyed out but still show their stored values. The entry
  // mode above stays outside the scope and can be changed for a channel too.
  ui.scope([&](Ui &rules) {
    rules.set_enabled(!channel);
    toggle(rules, "chat-access-posting", tr("Сообщения", "Posting"),
           tr("Писать могут все", "Everyone can write"), tr("Только админы", "Admins only"),
           access.admin_only_messages, light);
    toggle(rules, "chat-access-invites", tr("Приглашения", "Invites"), tr("Все", "Everyone"),
           tr("Только модераторы", "Moderators only"), access.admin_only_invites, light);
    toggle(rules, "chat-access-editing", tr("Редактирование", "Edit Messages"), off, on,
           access.allow_message_editing, light);
  });
  // Showing the participants is not part of `access`: a flip is written straight to `chat_info`
  // and does not cause the settings save below. In a channel it also belongs to the discussion
  // rules.
  bool participants = show_participants;
  const bool participants_flipped = toggle(
      ui, "chat-show-participants", tr("Показывать список участников", "Show participant list"),
      off, on, participants, light);
  if (participants_flipped) chat_info.show_participants[chat.id] = participants;

  if (channel) {
    auto &discussions = discussions_ui::state(ctx);
    ui.add_space(8.0f);
    manage_label(ui, tr("Обсуждения", "Discussions"), 12.5f, ui.visuals().text_color());
    // A chat without an entry counts as off. The lookup uses `find`, so drawing the section does
    // not add entries for chats nobody has changed.
    const auto flag = [](const std::map<int64_t, bool> &map, int64_t id) {
      const auto found = map.find(id);
      return found != map.end() && found->second;
    };
    bool files = flag(discussions.discussion_files_allowed, chat.id);
    bool voice = flag(discussions.discussion_voice_allowed, chat.id);
    auto &overviews = discussions.discussions.overviews;
    // Files and voice come from maps of their own, while the video rule is read from the cached
    // overview and is off when there is none.
    const auto cached = overviews.find(chat.id);
    bool video = cached != overviews.end() && cached->second.overview.rules.video;
    // Starts from the participants switch drawn above, because that flag is one of the four rules
    // sent together; flipping it alone must queue the rules as well.
    bool changed = participants_flipped;
    if (toggle(ui, "discussion-files",
               tr("В обсуждениях можно отправлять файлы", "Files can be sent in discussions"), off,
               on, files, light)) {
      discussions.discussion_files_allowed[chat.id] = files;
      changed = true;
    }
    if (toggle(ui, "discussion-voice",
               tr("Голосовые сообщения в обсуждениях", "Voice messages in discussions"), off, on,
               voice, light)) {
      discussions.discussion_voice_allowed[chat.id] = voice;
      changed = true;
    }
    // `|=` always evaluates its right side, so the row is drawn each frame. Written as `changed =
    // changed || toggle(...)`, it would vanish in the frame where an earlier switch flips.
    changed |= toggle(ui, "discussion-video",
                      tr("Видеосообщения в обсуждениях", "Video messages in discussions"), off, on,
                      video, light);
    if (changed) {
      // The four flags go out as a full set, with the unchanged ones at the values shown. The
      // cached overview is updated at once, so the video switch keeps its new position on the next
      // frame.
      const discussions_ui::DiscussionRules rules{files, voice, video, participants};
      auto &entry = overviews[chat.id];
      // Just a newly made entry is stamped with the current time; an existing one keeps the time
      // of its fetch although its rules change here.
      if (cached == overviews.end()) entry.fetched_at = ctx.input().time;
      entry.overview.rules = rules;
      chat_info.show_participants[chat.id] = participants;
      discussions.discussions.pending_rules[chat.id] = rules;
    }
  }

  // The rooms are addressed by the channel's remote id, and the function dereferences it without a
  // test, so this condition must stay in front of the call.
  if (channel && chat.remote_id) channel_rooms_management(ui, chat, rights.is_owner);

  // Avatar and background.
  ui.add_space(8.0f);
  ui.horizontal([&](Ui &row) {
    if (buttons::text_button(row, tr("Аватар", "Avatar"), true, "chat-avatar-v2").clicked)
      start_chat_avatar_pick(chat.id);
    if (buttons::text_button(row, tr("Фон", "Background"), true, "chat-background-v2").clicked)
      screens::chat_appearance::open_for_chat(*this, chat.id);
  });

  // Compares after all switches have been drawn. The two empty values stand for name and
  // description, so unsaved text in the fields above is not stored by flipping a switch.
  if (access != before)
    screens::chat_appearance::update_chat_settings(
        *this, chat.id, access.is_private, access.admin_only_messages, access.admin_only_invites,
        access.allow_message_editing, chat.profile_background, chat.profile_background_photo,
        std::nullopt, std::nullopt);

  // Owners alone see this part, and a direct chat does not have it. The button only starts the
  // deletion, which still has to be confirmed with the code from the email.
  if (rights.is_owner && chat.kind != ChatKind::direct) {
    ui.add_space(12.0f);
    ui.separator();
    manage_label(ui, tr("Опасная зона", "Danger zone"), 13.0f, kDangerRed);
    manage_label(ui,
                 tr("Удаление уничтожит все данные чата. Действие подтверждается кодом из письма.",
                    "Deletion destroys all chat data and must be confirmed with an email code."),
                 12.0f, ui.visuals().weak_text());
    if (buttons::text_button(ui, tr("Удалить чат / канал", "Delete chat / channel"), true,
                             "start-destructive-chat-delete")
            .clicked)
      screens::chat_deletion::start_destructive_chat_delete(*this, ctx, chat.id);
  }
}

// ---- voice rooms of a channel -----------------------------------------------------------------

void MessengerApp::channel_rooms_management(Ui &ui, const Chat &chat, bool channel_owner) {
  (void)channel_owner; // the rooms' own test of owner and staff decides below
  const std::string &remote = *chat.remote_id;
  calls_ui::CallsUi &rooms = calls.ui;
  // What the user may do is worked out anew on each draw from the chat, the user's public id
  // (possibly absent) and the latest rooms snapshot.
  const calls_ui::rooms::RoomPermissions may = calls_ui::rooms::room_permissions(
      chat, active_profile ? active_profile->public_user_id : std::nullopt, rooms.snapshot);
  // A copy for the editor to change in place; the snapshot is touched only when an owner has
  // really changed something.
  client_core::call_types::VoiceRoomRules rules = may.rules;
  ui.add_space(8.0f);
  bool changed = false;
  ui.scope([&](Ui &area) {
    // Others than the owner see the same rules with the controls disabled.
    area.set_enabled(may.owner);
    changed = calls_ui::rooms::rules_ui(area, rules, english());
  });
  // Shown at once everywhere: the next snapshot brings the server's own values.
  if (changed && may.owner) {
    rooms.snapshot.room_rules[remote] = rules;
    rooms.action({client_core::call_types::call_action::RoomRules{remote, rules}});
  }
  const auto open = calls_ui::rooms::room_button(ui, tr("Открыть войс-комнаты", "Open voice rooms"));
  ui::probe::record(ui.ctx(), "open-voice-rooms", open);
  // Nothing is opened here directly: the click leaves the channel's local id, while the rules and
  // the new room's draft use the remote one.
  if (open.clicked) voice_rooms_channel = chat.id;
  if (may.may_create()) {
    const auto create =
        calls_ui::rooms::room_button(ui, tr("Создать войс-комнату", "Create voice room"));
    ui::probe::record(ui.ctx(), "create-voice-room", create);
    if (create.clicked) rooms.room_editor = calls_ui::rooms::RoomDraft::new_room(remote);
  }
}

// ---- add members -------------------------------------------------------------------------------

bool MessengerApp::chat_info_add_members_section(Ui &ui, const Chat &chat,
                                                 const std::vector<ChatMember> &members) {
  // Carries the Invite click out of the section's callback. The invitation itself is not started
  // here; the return value tells the caller that it was asked for.
  bool invite = false;
  settings_rows::info_section(ui, [&](Ui &section) {
    section.allocate_space({std::max(section.available_size().x, 1.0f), 0.0f});
    invite = invite_members_editor(section, chat.id, members);
  });
  return invite;
}

// Draws the search field, the chosen users as chips and the users found. The state is kept per
// chat, so moving to another chat leaves this one's text and selection in place. Returns true in
// the frame of an Invite click, provided there is a client core.
bool MessengerApp::invite_members_editor(Ui &ui, int64_t chat_id,
                                         const std::vector<ChatMember> &members) {
  cm::Invite &invite = invites[chat_id];
  manage_label(ui, tr("Добавить участников", "Add members"), 14.0f, Color32::from_rgb(16, 22, 31));
  bool search = false;
  ui.horizontal([&](Ui &row) {
    search = buttons::text_button(row, tr("Поиск", "Search"), true, "invite-user-search").clicked;
    ui::toolkit::PlainBuffer buffer(invite.search_text);
    auto edit = ui::toolkit::TextEdit::single_line(buffer)
                    .hint_text("@username")
                    .desired_width(std::max(row.available_size().x, 120.0f) -
                                   2 * screens::input_frame::kMarginX);
    const Id id = Id::from_text("invite-search-field").with(chat_id);
    // Focus is read before the field is drawn, since the field gives it up while handling Enter.
    // The key test then tells Enter from a click elsewhere, which also ends the focus.
    const bool had_focus = row.ctx().has_focus(id);
    screens::input_frame::unified_text_edit(row, edit.id(id));
    // Enter gives up the field's focus: that frame is a search.
    if (had_focus && !row.ctx().has_focus(id) &&
        row.ctx().input().key_pressed(ui::toolkit::Key::enter))
      search = true;
  });
  if (search && core) search_invite_users(chat_id);

  if (invite.error) manage_label(ui, *invite.error, 12.0f, kInviteError);
  bool invite_clicked = false;
  if (!invite.selection.empty()) {
    // A clicked chip is copied and removed after the loop. Changing the selection inside it would
    // upset `next` and the `user` reference still in use.
    std::optional<UserSearchResult> removed;
    // A wrapping row: a chip that would pass the right edge starts the next line.
    const float right = ui.max_rect().max.x;
    std::size_t next = 0;
    const std::string invite_label = tr("Приглашение", "Invite");
    bool button_drawn = false;
    // Each pass draws one line and `next` carries on where the last one stopped. With five chips
    // and room for three, the first pass draws 0 to 2 and returns at 3; the second draws 3 and 4,
    // then the button.
    while (!button_drawn) {
      ui.horizontal([&](Ui &row) {
        bool first = true;
        for (; next < invite.selection.size(); ++next) {
          const UserSearchResult &user = invite.selection[next];
          const std::string label = with_value("@{}", user.username);
          // The first chip of a line is drawn even if it is too wide. Without that exception such
          // a chip would never fit, `next` would not advance and the loop would not end.
          if (!first &&
              row.cursor().min.x + screens::member_widgets::member_chip_width(row, label) > right)
            return;
          first = false;
          const Response chip = screens::member_widgets::member_chip_button(row, label);
          ui::probe::record(row.ctx(), "invite-chip#" + std::to_string(user.public_user_id), chip);
          if (chip.clicked) removed = user;
        }
        // The button wraps like a chip, and on an empty line it is drawn whatever its width, so
        // the loop ends here at the latest.
        if (!first && row.cursor().min.x + buttons::text_button_width(invite_label) > right) return;
        // One invitation at a time: the running one's answer says what became of the users.
        const auto running = invitations.find(chat_id);
        invite_clicked = buttons::text_button(row, invite_label, running == invitations.end(),
                                              "invite-selected-members")
                             .clicked;
        button_drawn = true;
      });
    }
    if (removed) cm::toggle_member(invite.selection, *removed);
  }
  const auto shown = cm::candidates(invite, members);
  if (!shown.empty()) {
    std::optional<UserSearchResult> chosen;
    // The list grows by 38 points per row up to 150: three users take 114 points, and from the
    // fourth on it scrolls.
    ui::toolkit::ScrollArea::vertical()
        .id_salt("invite-candidates")
        .max_height(std::min(38.0f * static_cast<float>(shown.size()), 150.0f))
        .show(ui, [&](Ui &list) {
          for (const UserSearchResult *user : shown) {
            const Response row =
                screens::member_widgets::info_user_result(list, cm::candidate_label(*user));
            ui::probe::record(list.ctx(), "invite-result#" + std::to_string(user->public_user_id),
                              row);
            if (row.clicked) chosen = *user;
          }
        });
    // The choice is applied after the list is drawn, as `shown` was built from the selection's
    // state before the click.
    if (chosen) cm::toggle_member(invite.selection, *chosen);
  }
  if (!invite.results.empty() && invite.selection.empty())
    manage_label(ui, tr("Выберите найденного пользователя.", "Select a found user."), 12.0f,
                 kManageMuted);
  return invite_clicked && core;
}

namespace {

namespace ag = screens::account_guard;

// The server's users for `query`, on a client core of the job's own.
cm::SearchAnswer search_on(const ag::AccountTarget &target, std::string query) {
  // Runs on the job's thread. Each failing step puts its error into `found` and returns, so the
  // answer always carries the query together with either the users or one error.
  cm::SearchAnswer answer{std::move(query), std::vector<UserSearchResult>{}};
  auto core = ag::open_for(target);
  if (!core) {
    answer.found = std::unexpected(std::move(core.error()));
    return answer;
  }
  auto token = core->auth_token();
  if (!token) {
    answer.found = std::unexpected(token.error().to_string());
    return answer;
  }
  answer.found = core->endpoint().search_users(*token, answer.query);
  // The token is wiped as soon as the request, its last use, has returned, whether or not the
  // search succeeded.
  client_core::crypto::wipe(*token);
  return answer;
}

// Starts the search of `query` into `slot`; a thread the system refuses leaves the slot lost.
void start_search(app::MessengerApp &app, app::JobSlot<cm::SearchAnswer> &slot, std::string query) {
  // The account is captured on the calling thread, while the job is being made, so the job works
  // for the account that was active when the search began and does not read the app itself.
  auto sender = std::make_shared<common::channel::Sender<cm::SearchAnswer>>(slot.start());
  (void)app::start_worker(app, [target = ag::target_of(app), query = std::move(query),
                                sender = std::move(sender), wake = app.waker]() mutable {
    (void)sender->send(search_on(target, std::move(query)));
    // The wake-up follows the send, so the frame it asks for finds the answer already in the slot.
    wake.request();
  });
}

} // namespace

void MessengerApp::search_invite_users(int64_t chat_id) {
  if (!core) return;
  // Takes a copy of the text as it is now; typing on while the search runs does not change the
  // query.
  start_search(*this, invite_searches[chat_id], invites[chat_id].search_text);
}

// ---- the New chat window's member search -------------------------------------------------------

void MessengerApp::search_users_for_chat() {
  if (!core) return;
  // This window has a single slot of its own, so its search and those of the chat info sections do
  // not replace each other.
  start_search(*this, new_chat_search, new_chat.search_query);
}

void MessengerApp::toggle_chat_member(const UserSearchResult &user) {
  cm::toggle_member(new_chat.members, user);
}

void MessengerApp::auto_select_user_search_match() {
  // The empty list stands for the existing members, which a chat not yet created does not have.
  cm::auto_select(new_chat.search_results, new_chat.search_query, {}, new_chat.members);
}

void MessengerApp::invite_members(int64_t chat_id) {
  // An entry in `invitations` marks a running invitation; the poll removes it when the answer
  // arrives or is lost. The same test disables the Invite button.
  if (!core || invitations.contains(chat_id)) return;
  const cm::Invite &invite = invites[chat_id];
  if (invite.selection.empty()) return;
  std::vector<int64_t> invited;
  for (const UserSearchResult &user : invite.selection)
    invited.push_back(user.public_user_id);
  // Indexing creates the entry that blocks a second invitation, so it comes after the check for an
  // empty selection, which would otherwise leave an entry without a job.
  auto sender =
      std::make_shared<common::channel::Sender<cm::InvitationAnswer>>(invitations[chat_id].start());
  (void)start_worker(
      *this, [target = ag::target_of(*this), chat_id, users = invite.selection,
              answer = cm::InvitationAnswer{std::move(invited), invite.search_text, std::size_t{0}},
              sender = std::move(sender), wake = waker]() mutable {
        // A name declared in an `if` stays in scope through its `else` branches, so `job_core` is
        // still usable for adding the members and `added` for the count.
        if (auto job_core = ag::open_for(target); !job_core) {
          answer.members = std::unexpected(std::move(job_core.error()));
        } else if (auto added = job_core->add_chat_members(chat_id, users); !added) {
          answer.members = std::unexpected(added.error().to_string());
        } else {
          answer.members = added->size();
        }
        (void)sender->send(std::move(answer));
        wake.request();
      });
}

// Takes in finished jobs without waiting: first the searches per chat, then the invitations, then
// the New chat window's search. Slots still pending are left for a later frame.
void MessengerApp::poll_chat_manage_jobs() {
  const std::string lost = tr("Сервер не ответил.", "The server did not answer.");
  for (auto at = invite_searches.begin(); at != invite_searches.end();) {
    auto polled = at->second.poll();
    if (std::holds_alternative<JobPending>(polled)) {
      ++at;
      continue;
    }
    // The id is copied before the erase, which destroys the entry it lives in; `erase` returns the
    // next position, so the loop does not advance again.
    const int64_t chat_id = at->first;
    at = invite_searches.erase(at);
    cm::Invite &invite = invites[chat_id];
    // Starts out as the "did not answer" error and is replaced if the slot holds a real answer. A
    // job that ended without sending thus shows up as an ordinary search error.
    cm::SearchAnswer answer{{}, std::unexpected(lost)};
    if (auto *given = std::get_if<cm::SearchAnswer>(&polled)) answer = std::move(*given);
    // The chat's members may not be loaded; the search is then applied with an empty list.
    const auto members = members_by_chat.find(chat_id);
    cm::apply_search(invite.results, invite.error, invite.selection, std::move(answer),
                     members == members_by_chat.end()
                         ? std::span<const ChatMember>{}
                         : std::span<const ChatMember>(members->second));
  }

  for (auto at = invitations.begin(); at != invitations.end();) {
    auto polled = at->second.poll();
    if (std::holds_alternative<JobPending>(polled)) {
      ++at;
      continue;
    }
    const int64_t chat_id = at->first;
    at = invitations.erase(at);
    // The ids and the search text sent along come back in the answer, so it can be applied to what
    // was really invited even if the user has changed the selection since.
    cm::InvitationAnswer answer{{}, {}, std::unexpected(lost)};
    if (auto *given = std::get_if<cm::InvitationAnswer>(&polled)) answer = std::move(*given);
    cm::Invite &invite = invites[chat_id];
    cm::apply_invitation(invite, answer);
    // A failed invitation ends here, and its state stays in `invites`. What follows is for success
    // alone.
    if (!answer.members) continue;
    // The erase ends the life of the `invite` reference, so nothing after it may use it.
    if (cm::empty(invite)) invites.erase(chat_id);
    if (current_chat_id == chat_id) chat_info.add_members_open = false;
    std::optional<std::string> remote_id;
    // The remote id is copied before `reload_chats`, because a reload may replace the list the
    // iterator points into. A chat without one is not synchronised.
    if (const auto chat = std::ranges::find(chats, chat_id, &Chat::id); chat != chats.end())
      remote_id = chat->remote_id;
    reload_chats();
    if (remote_id)
      start_remote_chat_sync(*remote_id, client_core::realtime::PinnedMessageChange::unchanged());
    status = with_value("Participants updated: {} members.", std::to_string(*answer.members));
  }

  auto polled = new_chat_search.poll();
  // Returning here is fine only while this is the last job polled; a step added below it would be
  // skipped whenever this search is pending.
  if (std::holds_alternative<JobPending>(polled)) return;
  cm::SearchAnswer answer{{}, std::unexpected(lost)};
  if (auto *given = std::get_if<cm::SearchAnswer>(&polled)) answer = std::move(*given);
  cm::apply_search(new_chat.search_results, new_chat.form_error, new_chat.members,
                   std::move(answer), {});
}

} // namespace app
