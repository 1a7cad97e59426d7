// The customization window's chat slots and the save of a chat's settings.
#include "screens/chat_appearance.hpp"

#include <algorithm>
#include <memory>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"

namespace screens::chat_appearance {

using client_core::models::Chat;

namespace {

std::optional<std::string> trimmed_photo(const std::optional<std::string> &photo) {
  if (!photo || common::utf8::is_blank(*photo)) return std::nullopt;
  return std::string(common::utf8::trim(*photo));
}

const Chat *loaded_chat(const app::MessengerApp &app, int64_t chat_id) {
  const auto found = std::ranges::find(app.chats, chat_id, &Chat::id);
  return found == app.chats.end() ? nullptr : &*found;
}

} // namespace

Target target_of(int customization_mode) {
  return customization_mode == 0   ? Target::profile
         : customization_mode == 1 ? Target::new_chat
                                   : Target::chat;
}

State &state(ui::toolkit::Context &ctx) {
  auto &held = ctx.get_temp_or_default<std::shared_ptr<State>>(
      ui::toolkit::Id::from_text("chat-appearance-state"));
  if (!held) held = std::make_shared<State>();
  return *held;
}

Slot &slot(State &state, Target target) {
  return target == Target::new_chat ? state.new_chat : state.chat;
}

void open_for_chat(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t chat_id) {
  const Chat *chat = loaded_chat(app, chat_id);
  if (chat == nullptr) return;
  State &s = state(ctx);
  s.chat = {chat->profile_background, chat->profile_background_photo};
  s.chat_id = chat_id;
  app.profile_windows.customization_mode = 2;
  app.profile_windows.profile_customization_open = true;
}

void open_for_new_chat(app::MessengerApp &app) {
  app.profile_windows.customization_mode = 1;
  app.profile_windows.profile_customization_open = true;
}

void capture(ui::toolkit::Context &ctx, Target target) {
  State &s = state(ctx);
  s.open_target = target;
  s.before.reset();
  if (target != Target::profile) s.before = slot(s, target);
}

void finish(ui::toolkit::Context &ctx, bool applied) {
  State &s = state(ctx);
  if (s.open_target && s.before && !applied) slot(s, *s.open_target) = *s.before;
  s.open_target.reset();
  s.before.reset();
}

bool update_chat_settings(app::MessengerApp &app, int64_t chat_id, bool is_private,
                          bool admin_only_messages, bool admin_only_invites,
                          bool allow_message_editing, std::string profile_background,
                          std::optional<std::string> background_photo,
                          std::optional<std::string> title,
                          std::optional<std::string> description) {
  if (!app.core) return false;
  std::optional<std::string> old_photo;
  if (const Chat *chat = loaded_chat(app, chat_id)) old_photo = chat->profile_background_photo;
  client_core::service::ChatSettingsEdit edit;
  edit.is_private = is_private;
  edit.admin_only_messages = admin_only_messages;
  edit.admin_only_invites = admin_only_invites;
  edit.allow_message_editing = allow_message_editing;
  edit.profile_background = std::move(profile_background);
  edit.profile_background_photo = trimmed_photo(background_photo);
  edit.title = std::move(title);
  edit.description = std::move(description);
  const std::optional<std::string> new_photo = edit.profile_background_photo;
  if (auto saved = app.core->update_chat_settings(chat_id, std::move(edit)); !saved) {
    app.status = saved.error().to_string();
    return false;
  }
  attachment_files::delete_replaced_local_media(old_photo, new_photo.value_or(""));
  app.reload_chats();
  if (const Chat *chat = loaded_chat(app, chat_id); chat != nullptr && chat->remote_id)
    app.start_remote_chat_sync(*chat->remote_id,
                               client_core::realtime::PinnedMessageChange::unchanged());
  app.status = app.tr("Настройки чата обновлены.", "Chat settings updated.");
  return true;
}

bool save_chat_background(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t chat_id) {
  const Chat *chat = loaded_chat(app, chat_id);
  if (chat == nullptr) return false;
  const Slot &s = state(ctx).chat;
  return update_chat_settings(app, chat_id, chat->is_private, chat->admin_only_messages,
                              chat->admin_only_invites, chat->allow_message_editing,
                              s.profile_background, s.profile_background_photo, std::nullopt,
                              std::nullopt);
}

} // namespace screens::chat_appearance
