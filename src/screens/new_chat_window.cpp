// The New chat window: three cards over the new-chat draft (the chat itself, its members, its
// access and public link) and "Create". Every edit goes straight into the draft
// (screens/new_chat.hpp); the member search runs on a job thread (chat_manage_ui.cpp) and its
// answer is applied by the frame logic. Interface thread only.
#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "app/messenger_app.hpp"
#include "calls_ui/calls_ui.hpp"
#include "calls_ui/rooms.hpp"
#include "client_core/crypto.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"
#include "screens/avatar_crop.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/chat_manage.hpp"
#include "screens/layer_window.hpp"
#include "screens/member_widgets.hpp"
#include "screens/new_chat.hpp"
#include "screens/sidebar.hpp"
#include "ui/avatars.hpp"
#include "ui/buttons.hpp"
#include "ui/dropdown.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/input_frame.hpp"
#include "ui/probe.hpp"
#include "ui/profile_background.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"

namespace app {

namespace {

namespace cm = screens::chat_manage;
namespace nc = screens::new_chat;
namespace wl = screens::window_layer;
using client_core::models::ChatKind;
using client_core::models::UserSearchResult;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Response;
using ui::toolkit::Sense;
using ui::toolkit::Ui;

// The same key goes to the progress query and to the window itself, so both speak of one layer
// window; changing it in one place only would separate them.
constexpr std::string_view window_key = "new-chat-window";
constexpr Color32 kSmallLabel = Color32::from_rgb(108, 119, 132);
constexpr Color32 kHeading = Color32::from_rgb(16, 22, 31);
constexpr Color32 kFormError = Color32::from_rgb(180, 42, 42);

// Text wraps at the width still available, never less than one unit, and the space taken is the
// size of the laid-out text. The response senses hover only, so a label never reports a click.
Response label(Ui &ui, std::string_view text, float size, Color32 color) {
  const float wrap = std::max(ui.available_size().x, 1.0f);
  auto galley =
      ui.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, color, wrap);
  const Response r = ui.allocate_response(galley->size(), Sense::hover());
  ui.painter().galley(r.rect.min, galley, color);
  return r;
}

// One card of the form: rounded, stroked, with the form's inner margins.
void card(Ui &ui, bool first, ui::toolkit::FunctionRef<void(Ui &)> body) {
  ui::toolkit::Frame frame;
  frame.inner_margin = ui::toolkit::Margin{16.0f, 16.0f, 14.0f, 14.0f};
  frame.corner_radius = ui::toolkit::CornerRadius::same(std::uint8_t{18});
  frame.fill = first ? Color32::from_rgba_premultiplied(248, 252, 255, 54)
                     : Color32::from_rgba_premultiplied(248, 252, 255, 48);
  frame.stroke = {1.0f, first ? Color32::from_rgba_premultiplied(92, 92, 92, 92)
                              : Color32::from_rgba_premultiplied(86, 86, 86, 86)};
  frame.show(ui, [&](Ui &inner) {
    // A zero-height strip of the full width is taken first, so the card spans the form even when
    // its body draws something narrower.
    inner.allocate_space({std::max(inner.available_size().x, 1.0f), 0.0f});
    body(inner);
  });
}

// A switch row the test probe knows by `probe_id`.
void toggle(Ui &ui, std::string_view probe_id, std::string_view title, std::string_view off,
            std::string_view on, bool &value) {
  // The row edits `value` in place, and the off text comes before the on text. For "Entry mode",
  // false therefore reads "Public by @name" and true reads "Invite only".
  const Response row =
      toggle_rows::labeled_toggle_styled(ui, title, off, on, value, ui.visuals().dark_mode);
  ui::probe::record(ui.ctx(), probe_id, row);
}

// A single-line field of the form, full width unless `width` says.
Response line_field(Ui &ui, Id id, std::string &text, std::string_view hint, float width) {
  // `width` is the outer width, frame included: the side margins of the input frame come off
  // before the text area gets its width. The floor of 1 keeps a very narrow row from giving a zero
  // or negative width.
  ui::toolkit::PlainBuffer buffer(text);
  auto edit = ui::toolkit::TextEdit::single_line(buffer)
                  .id(id)
                  .hint_text(std::string(hint))
                  .desired_width(std::max(width - 2 * screens::input_frame::kMarginX, 1.0f));
  return screens::input_frame::unified_text_edit(ui, edit);
}

} // namespace

// The suffix is made once and then stays in the draft, so the calls that follow each title change
// pass the same one instead of drawing a new suffix per keystroke. A draft without a suffix gets
// one here first.
void MessengerApp::refresh_new_chat_public_link() {
  if (new_chat.link_suffix.empty()) new_chat.link_suffix = new_chat_link_suffix();
  nc::refresh_public_link(new_chat);
}

// The picked picture's path lives in `profile_windows`, not in the draft, so it has to be dropped
// separately. The background chosen under "Customize" is not touched here; a caller that wants it
// gone clears that slot itself.
void MessengerApp::reset_new_chat_draft() {
  nc::reset(new_chat, new_chat_link_suffix());
  profile_windows.draft_chat_avatar.reset();
}

void MessengerApp::new_chat_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  const float t = wl::open_progress(ctx, window_key, surfaces.new_chat_form);
  // Both the flag and the opening progress decide whether anything is drawn, so the flag alone
  // does not say that the window is off the screen.
  if (!wl::shown(surfaces.new_chat_form, t)) return;
  // The click is only noted while the window draws and acted on afterwards. Creating resets the
  // draft and clears the window flag, and the cards are still working on that draft inside the
  // callback.
  bool create = false;
  const bool open = wl::show_layer_window(
      ctx,
      {.key = window_key, .title = tr("Новый чат", "New chat"), .width = 560.0f, .height = 560.0f},
      [&](Ui &inner) {
        // The height limit is computed from what the window has left before the cards are drawn;
        // the footer is laid out after this area, below it.
        ui::toolkit::ScrollArea::vertical()
            .id_salt("new-chat-cards")
            .max_height(nc::form_height_limit(inner.available_size().y))
            .show(inner, [&](Ui &cards) {
              card(cards, true, [&](Ui &c) { new_chat_chat_card(c); });
              cards.add_space(8.0f);
              card(cards, false, [&](Ui &c) { new_chat_members_card(c); });
              cards.add_space(8.0f);
              card(cards, false, [&](Ui &c) { new_chat_access_card(c); });
            });
        inner.add_space(10.0f);
        // Outside the scroll area: scrolling the form never moves it.
        inner.scope([&](Ui &footer) {
          create =
              buttons::text_button(footer, tr("Создать", "Create"), true, "create-chat").clicked;
        });
      });
  // Closing clears only the flag; the draft keeps what was typed. The repaint request makes sure a
  // frame follows that sees the new flag.
  if (!open) {
    surfaces.new_chat_form = false;
    ctx.request_repaint();
  }
  if (create) create_chat_from_draft(ctx);
}

// ---- card 1: the chat itself --------------------------------------------------------------------

void MessengerApp::new_chat_chat_card(Ui &ui) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui.horizontal([&](Ui &row) {
    // The banner as the chat will store it: the background value read back, the picture or the
    // title's initials in its middle.
    const float banner_width = std::clamp(0.42f * ui.available_size().x, 188.0f, 220.0f);
    const float banner_height = banner_width / 3.25f;
    const Response banner =
        row.allocate_response({banner_width, banner_height}, ui::toolkit::Sense::hover());
    const screens::chat_appearance::Slot &look = screens::chat_appearance::state(*this).new_chat;
    std::optional<screens::avatars::SizedTexture> photo;
    // A missing or blank path leaves `photo` empty, and the background is then painted from the
    // look alone. The path is trimmed before the lookup, as it is when the form is filled at
    // creation.
    if (look.profile_background_photo && !common::utf8::is_blank(*look.profile_background_photo))
      photo = ui::image_textures::background_texture_from_cache(
          avatar_cache, ctx, common::utf8::trimmed(*look.profile_background_photo));
    ui::profile_background::paint_profile_background(
        row.painter(), banner.rect, look.background, photo,
        ui::toolkit::CornerRadius::same(std::uint8_t{10}));
    std::optional<std::uint64_t> picture;
    if (const auto &avatar = profile_windows.draft_chat_avatar;
        avatar && !common::utf8::is_blank(*avatar))
      picture = screens::avatars::avatar_texture_from_cache(avatar_cache, ctx,
                                                            common::utf8::trimmed(*avatar));
    screens::avatars::paint_avatar_with_texture(row.painter(), new_chat.title, picture, false,
                                                banner.rect.center(),
                                                std::clamp(0.42f * banner_height, 24.0f, 31.0f));
    row.add_space(12.0f);
    row.vertical([&](Ui &column) {
      label(column, tr("Название чата", "Chat title"), 12.0f, kSmallLabel);
      column.horizontal([&](Ui &field_row) {
        // The 44 taken off the width leaves room for the emoji button that follows in the same
        // row. The response is kept because the cursor fix and the emoji button both need to know
        // which field they act on.
        const Response title =
            line_field(field_row, Id::from_text("new-chat-title"), new_chat.title,
                       tr("Название чата, группы или канала", "Chat, group, or channel title"),
                       std::max(field_row.available_size().x - 44.0f, 1.0f));
        ui::grapheme_edit::normalize_cursor(field_row.ctx(), title.id, new_chat.title);
        ui::probe::record(field_row.ctx(), "new-chat-title", title);
        const bool emoji = emoji_field_button(field_row, "new-chat-title-emoji", emoji_picker,
                                              english(), client_preferences.preferences.emoji,
                                              title, new_chat.title, cm::title_limit);
        // The field's response was taken before the emoji button ran, so an inserted emoji does
        // not show in `title.changed`. Both are tested, or the link would miss titles changed by
        // the picker.
        if (title.changed || emoji) refresh_new_chat_public_link();
      });
      column.add_space(6.0f);
      column.horizontal([&](Ui &buttons_row) {
        if (buttons::text_button(buttons_row, tr("Выбрать файл", "Choose file"), true,
                                 "new-chat-avatar")
                .clicked)
          pick_new_chat_avatar();
        // Only the file name is shown, not the folder, and nothing at all while no picture is
        // picked.
        if (const auto &avatar = profile_windows.draft_chat_avatar;
            avatar && !common::utf8::trim(*avatar).empty())
          label(buttons_row, std::filesystem::path(*avatar).filename().string(), 12.0f,
                kSmallLabel);
        if (buttons::text_button(buttons_row, tr("Кастомизация", "Customize"), true,
                                 "new-chat-customize")
                .clicked)
          screens::chat_appearance::open_for_new_chat(*this);
      });
    });
  });
  ui.add_space(12.0f);
  label(ui, tr("Описание", "Description"), 12.0f, kSmallLabel);
  ui.horizontal([&](Ui &row) {
    ui::toolkit::PlainBuffer buffer(new_chat.description);
    auto edit = ui::toolkit::TextEdit::multi_line(buffer)
                    .id(Id::from_text("new-chat-description"))
                    .desired_rows(4)
                    .hint_text(tr("Краткое описание", "Short description"))
                    .desired_width(std::max(
                        row.available_size().x - 44.0f - 2 * screens::input_frame::kMarginX, 1.0f));
    const Response field = screens::input_frame::unified_text_edit(row, edit);
    ui::grapheme_edit::normalize_cursor(row.ctx(), field.id, new_chat.description);
    // The result is ignored here, unlike for the title: the description has no part in the public
    // link, so nothing has to be refreshed after an insertion.
    emoji_field_button(row, "new-chat-description-emoji", emoji_picker, english(),
                       client_preferences.preferences.emoji, field, new_chat.description,
                       cm::description_limit);
  });
}

// ---- card 2: the members ------------------------------------------------------------------------

void MessengerApp::new_chat_members_card(Ui &ui) {
  ui.horizontal([&](Ui &row) {
    label(row, tr("Участники по @username", "Members by @username"), 14.0f, kHeading);
    // The labels are built on each draw, so they follow the interface language. The kind stored in
    // the draft is looked up among them for the closed dropdown's text; a kind not listed would
    // show an empty text rather than read past the end.
    const std::array<std::pair<ChatKind, std::string>, 3> kinds{
        std::pair{ChatKind::direct, tr("Личный чат", "Direct chat")},
        std::pair{ChatKind::group, tr("Группа", "Group")},
        std::pair{ChatKind::channel, tr("Канал", "Channel")}};
    const auto shown =
        std::ranges::find(kinds, new_chat.kind, &std::pair<ChatKind, std::string>::first);
    const Response kind = ui::dropdown::animated_dropdown(
        row, "new-chat-type", new_chat.kind, shown == kinds.end() ? "" : shown->second, kinds,
        std::clamp(row.available_size().x, 1.0f, 164.0f));
    ui::probe::record(row.ctx(), "new-chat-type", kind);
  });
  bool search = false;
  ui.horizontal([&](Ui &row) {
    search = buttons::text_button(row, tr("Поиск", "Search"), true, "user-search").clicked;
    const Id id = Id::from_text("new-chat-search");
    // Focus has to be read before the field is drawn, because the field handles Enter while
    // drawing and has lost the focus by the time the test below runs. Reading it afterwards would
    // never show the change.
    const bool had_focus = row.ctx().has_focus(id);
    line_field(row, id, new_chat.search_query, "@username",
               std::max(row.available_size().x, 120.0f));
    // Enter gives up the field's focus: that frame is a search.
    if (had_focus && !row.ctx().has_focus(id) &&
        row.ctx().input().key_pressed(ui::toolkit::Key::enter))
      search = true;
  });
  if (search) search_users_for_chat();
  if (new_chat.form_error) label(ui, *new_chat.form_error, 12.0f, kFormError);
  label(ui,
        tr("Для исключения пользователя из чата нажмите на него",
           "Click a participant to remove them from the chat"),
        12.0f, kSmallLabel);
  if (!new_chat.members.empty()) {
    // A copy of the clicked user, not a reference or an index: toggling changes the member list,
    // which the loops below are still walking. The change is made once all chips are drawn.
    std::optional<UserSearchResult> removed;
    const float right = ui.max_rect().max.x;
    std::size_t next = 0;
    // Chips wrap by hand. Each pass opens a row and fills it until the next chip would cross the
    // right edge, leaving `next` on that chip for the following row. With the edge at 500 and the
    // cursor at 430, a chip 90 wide would end at 520, so it starts a new row.
    while (next < new_chat.members.size()) {
      ui.horizontal([&](Ui &row) {
        // The first chip of a row is placed without the width test. Otherwise a chip wider than
        // the card would never fit, `next` would not move and the outer loop would not end.
        bool first = true;
        for (; next < new_chat.members.size(); ++next) {
          const UserSearchResult &user = new_chat.members[next];
          const std::string chip = "@" + user.username;
          if (!first &&
              row.cursor().min.x + screens::member_widgets::member_chip_width(row, chip) > right)
            return;
          first = false;
          const Response r = screens::member_widgets::member_chip_button(row, chip);
          ui::probe::record(row.ctx(), "new-chat-chip#" + std::to_string(user.public_user_id), r);
          if (r.clicked) removed = user;
        }
      });
    }
    // The same call serves both lists. Here the user is among the members, so the toggle takes
    // them out; below, the results leave out members, so it adds.
    if (removed) toggle_chat_member(*removed);
  }
  std::optional<UserSearchResult> added;
  ui::toolkit::ScrollArea::vertical()
      .id_salt("new-chat-results")
      .max_height(136.0f)
      .show(ui, [&](Ui &list) {
        if (!new_chat.search_results.empty())
          label(list,
                tr("Нажмите на участника, чтобы добавить его в чат",
                   "Click a participant to add them to the chat"),
                12.0f, kSmallLabel);
        for (const UserSearchResult &user : new_chat.search_results) {
          // Members are recognised by their public id, not by username. Someone already chosen is
          // skipped in the results, and comes back there once their chip is clicked while the
          // results remain.
          if (std::ranges::find(new_chat.members, user.public_user_id,
                                &UserSearchResult::public_user_id) != new_chat.members.end())
            continue;
          const Response r =
              screens::member_widgets::info_user_result(list, cm::candidate_label(user));
          ui::probe::record(list.ctx(), "new-chat-result#" + std::to_string(user.public_user_id),
                            r);
          if (r.clicked) added = user;
        }
      });
  if (added) toggle_chat_member(*added);
}

// ---- card 3: access and publication
// --------------------------------------------------------------

void MessengerApp::new_chat_access_card(Ui &ui) {
  const std::string off = tr("Выключено", "Disabled"), on = tr("Включено", "Enabled");
  label(ui, tr("Доступ", "Access"), 14.0f, kHeading);
  toggle(ui, "new-chat-entry-mode", tr("Режим входа", "Entry mode"),
         tr("Общедоступный по @name", "Public by @name"),
         tr("Только по приглашению", "Invite only"), new_chat.invite_only);
  // For a channel the posting, invitation and editing switches are not drawn, but their values
  // stay in the draft and still go into the form at creation. Switching the kind to and fro loses
  // no setting.
  const bool channel = new_chat.kind == ChatKind::channel;
  if (channel) {
    label(ui,
          tr("Публиковать могут владельцы, администраторы и модераторы",
             "Owners, administrators and moderators can post"),
          12.0f, kSmallLabel);
  } else {
    const std::string staff = tr("Только админы/модераторы", "Admins/moderators only");
    toggle(ui, "new-chat-posting", tr("Кто может отправить сообщения", "Who can send messages"),
           tr("Каждый может писать", "Everyone can write"), staff, new_chat.admin_only_messages);
    toggle(ui, "new-chat-invites", tr("Кто может приглашать", "Who can invite"),
           tr("Каждый", "Everyone"), staff, new_chat.admin_only_invites);
    toggle(ui, "new-chat-editing", tr("Редактировать сообщения", "Edit messages"), off, on,
           new_chat.message_editing);
  }
  toggle(ui, "new-chat-participants", tr("Показывать список участников", "Show participant list"),
         off, on, new_chat.show_participants);
  if (channel) {
    ui.add_space(8.0f);
    label(ui, tr("Обсуждения", "Discussions"), 12.5f, kHeading);
    toggle(ui, "new-chat-discussion-files",
           tr("В обсуждениях можно отправлять файлы", "Files can be sent in discussions"), off, on,
           new_chat.discussion_files);
    toggle(ui, "new-chat-discussion-voice",
           tr("Голосовые сообщения в обсуждениях", "Voice messages in discussions"), off, on,
           new_chat.discussion_voice);
    toggle(ui, "new-chat-discussion-video",
           tr("Видеосообщения в обсуждениях", "Video messages in discussions"), off, on,
           new_chat.discussion_video);
    new_channel_rooms_ui(ui);
  }
  ui.add_space(8.0f);
  label(ui, tr("Публичная ссылка", "Public link"), 12.0f, kSmallLabel);
  // A blank link asks for a generated one before the field is drawn. The check runs on each draw
  // of the card, so it also covers a link the user has emptied.
  if (common::utf8::trim(new_chat.public_link).empty()) refresh_new_chat_public_link();
  const Response link = line_field(ui, Id::from_text("new-chat-public-link"), new_chat.public_link,
                                   client_core::models::public_link_host() + "/chat-12345678",
                                   std::max(ui.available_size().x, 1.0f));
  ui::probe::record(ui.ctx(), "new-chat-public-link", link);
  // Only typing in the field sets this mark. A link written by the refresh above is in the text
  // before the field is drawn and does not count as the user's edit.
  if (link.changed) new_chat.link_edited = true;
}

// ---- "Create" -----------------------------------------------------------------------------------

void MessengerApp::set_new_chat_avatar(int64_t chat_id, const std::string &draft_path) {
  namespace ac = screens::avatar_crop;
  // Nothing of this step stays visible: the creation's own line follows it.
  const auto source = nc::avatar_source(draft_path);
  if (!source || !core) return;
  // The old path is copied out now, because the chat list is reloaded at the end and the file is
  // deleted only after the new one is in place. A chat not in the list leaves it empty.
  std::optional<std::string> old_avatar;
  if (const auto chat = std::ranges::find(chats, chat_id, &client_core::models::Chat::id);
      chat != chats.end())
    old_avatar = chat->avatar_path;
  ui::toolkit::RgbaImage image;
  // The extension is lowered first, so "logo.SVG" takes this branch too. A vector picture is
  // rendered straight to an image; other files are opened, checked for a real size, cut to a
  // square and scaled.
  if (common::text_case::to_lower_ascii(source->extension().string()) == ".svg") {
    auto rendered = ui::icons::normalized_svg_avatar_image(*source);
    if (!rendered) return;
    image = std::move(*rendered);
  } else {
    auto opened = ac::open_editor(*source, ac::AvatarCropTarget::new_chat_avatar, chat_id);
    if (!opened || opened->image.width <= 0 || opened->image.height <= 0) return;
    image =
        ac::cut_and_scale(opened->image, nc::square_crop(opened->image.width, opened->image.height),
                          ac::output_size(ac::AvatarCropTarget::chat_avatar));
  }
  auto saved = ac::save_avatar_image(image, "chat", chat_id);
  if (!saved) return;
  // A texture may already be cached under the saved file's key; dropping it makes the next draw
  // load the new picture.
  if (auto key = screens::avatars::avatar_cache_key(*saved)) avatar_cache.erase(*key);
  // The old files are deleted only after the core has taken the new path. If it refuses, the
  // return comes before any deletion.
  if (!core->set_chat_avatar(chat_id, *saved)) return;
  // Only files this program made go: an old "chat_{id}.png", the crop editor's draft square;
  // never the file the user picked.
  screens::attachment_files::delete_replaced_local_media(old_avatar, *saved);
  screens::attachment_files::delete_replaced_local_media(draft_path, *saved);
  reload_chats();
}

void MessengerApp::create_chat_from_draft(ui::toolkit::Context &) {
  nc::Draft &d = new_chat;
  // A stop leaves the window open and the draft as it is; a failure is also the status text.
  const auto refuse = [&](std::string text) {
    d.form_error = text;
    status = std::move(text);
  };
  if (d.kind == ChatKind::channel && !calls.ui.new_channel_rooms.empty()) {
    bool valid = true;
    // `validate()` stands on the left of `&&` on purpose. With the operands swapped, the first
    // invalid room would stop the later ones from being checked and showing their errors.
    for (auto &room : calls.ui.new_channel_rooms) // each shows its own error
      valid = room.validate() && valid;
    if (!valid) {
      status = tr("Проверьте название и список приглашённых в войс-комнаты",
                  "Check voice room names and invitation lists");
      return;
    }
  }
  // Only a direct chat picks at Create: a user a chip click removed from a group stays out.
  if (d.kind == ChatKind::direct && d.members.empty()) auto_select_user_search_match();
  // A direct chat needs exactly one member, and a blank title becomes that member's display name,
  // which also renews the link. Groups and channels may have no members but must have a title.
  if (d.kind == ChatKind::direct) {
    if (d.members.empty())
      return refuse(tr("Выберите пользователя через поиск по @username.",
                       "Choose a user through @username search."));
    if (d.members.size() > 1)
      return refuse(tr("Для личного чата можно выбрать только одного пользователя. Для "
                       "нескольких выберите тип «Группа».",
                       "A direct chat can contain only one selected user. Choose Group for "
                       "several users."));
    if (common::utf8::trim(d.title).empty()) {
      d.title = d.members.front().display_name();
      refresh_new_chat_public_link();
    }
  }
  if (common::utf8::trim(d.title).empty())
    return refuse(tr("Введите название группы или канала.", "Enter a group or channel title."));
  if (!core) return;

  client_core::service::NewChatForm form;
  form.title = d.title;
  form.description = d.description;
  form.kind = d.kind;
  form.is_private = d.invite_only;
  form.admin_only_messages = d.admin_only_messages;
  form.admin_only_invites = d.admin_only_invites;
  form.allow_message_editing = d.message_editing;
  const screens::chat_appearance::Slot &look = screens::chat_appearance::state(*this).new_chat;
  form.profile_background = look.value();
  if (look.profile_background_photo && !common::utf8::trim(*look.profile_background_photo).empty())
    form.profile_background_photo = common::utf8::trimmed(*look.profile_background_photo);
  if (!common::utf8::trim(d.public_link).empty()) form.public_link = d.public_link;
  // The members are copied, not moved, so a creation that fails below leaves the draft whole for
  // another try.
  form.members = d.members;
  auto created = core->create_local_chat(std::move(form));
  if (!created) {
    status = created.error().kind() == client_core::service::CoreError::Kind::empty_body
                 ? std::string("Chat title is empty.")
                 : created.error().to_string();
    return;
  }

  // From here on the chat exists and later failures do not undo it. They are collected and
  // reported at the end; a failure to save the discussion rules does not stop the rooms from being
  // sent.
  std::optional<std::string> rules_error, rooms_error;
  if (created->kind == ChatKind::channel) {
    if (auto saved =
            core->save_discussion_rules(created->id, {d.discussion_files, d.discussion_voice,
                                                      d.discussion_video, d.show_participants});
        !saved)
      rules_error = saved.error().to_string();
    rooms_error = save_new_channel_rooms(*created);
  }

  if (const auto &avatar = profile_windows.draft_chat_avatar; avatar) {
    const std::string draft_file = *avatar;
    set_new_chat_avatar(created->id, draft_file);
  }

  // `d` refers to this same draft, so everything that needs the old values, the rooms and the
  // picture included, has to come before the reset.
  reset_new_chat_draft();
  screens::chat_appearance::state(*this).new_chat = {};
  surfaces.new_chat_form = false;
  // An old search, another section or the wrong filter could hide the new chat, so all three are
  // set to show it. The list is reloaded before the chat is selected.
  sidebar_search_text.clear();
  sidebar_section = screens::sidebar::SidebarSection::chats();
  chat_filter = created->kind == ChatKind::channel ? screens::sidebar::ChatFilter::Channels
                                                   : screens::sidebar::ChatFilter::ChatsAndGroups;
  reload_chats();
  select_chat(created->id);
  // The status is written last, so it replaces whatever the steps above put there. If both saves
  // failed, only the rules error is shown.
  if (rules_error)
    status = tr("Канал создан, но правила обсуждений не сохранены",
                "Channel created, but discussion rules were not saved") +
             ": " + *rules_error;
  else if (rooms_error)
    status = tr("Канал создан, но настройки войс-комнат не сохранены",
                "Channel created, but voice room settings were not saved") +
             ": " + *rooms_error;
  else
    status = "New chat saved in local cache.";
}

std::optional<std::string>
MessengerApp::save_new_channel_rooms(const client_core::models::Chat &channel) {
  namespace ca = client_core::call_types::call_action;
  calls_ui::CallsUi &c = calls.ui;
  // The requests below name the channel by its remote id, so a channel that exists only locally
  // cannot have rooms saved. An empty result means success; otherwise it is the text to show.
  if (!channel.remote_id)
    return tr("Для сохранения войс-комнат нужно соединение с сервером",
              "A server connection is required to save voice rooms");
  auto credentials = core->call_credentials();
  if (!credentials) return credentials.error().to_string();
  // Declared after the credentials, so it is destroyed before them and wipes the token on every
  // way out, the early returns included.
  const client_core::crypto::WipeOnExit wipe(credentials->token);
  // The room rules are sent first, and also when there are no rooms. Each accepted answer replaces
  // the snapshot, so it holds the latest state even if a later room is refused.
  auto ruled = credentials->endpoint.call_action(
      credentials->token, {ca::RoomRules{*channel.remote_id, c.new_channel_rules}});
  if (!ruled) return std::move(ruled.error());
  c.snapshot = std::move(*ruled);
  // In order; the first refusal keeps that room and the later ones for another try.
  while (!c.new_channel_rooms.empty()) {
    // The room is copied and given its channel only now, since it was drafted before the channel
    // had an id. The draft entry goes only after the server accepts it: if the second of three is
    // refused, two remain.
    client_core::call_types::VoiceRoom room = c.new_channel_rooms.front().room;
    room.chat_id = *channel.remote_id;
    auto saved = credentials->endpoint.call_action(credentials->token, {ca::RoomSave{room}});
    if (!saved) return std::move(saved.error());
    c.snapshot = std::move(*saved);
    c.new_channel_rooms.erase(c.new_channel_rooms.begin());
  }
  // Reached only when all rooms are saved; after a refusal the drafted rules stay along with the
  // remaining rooms.
  c.new_channel_rules = {};
  c.refresh();
  return std::nullopt;
}

} // namespace app
