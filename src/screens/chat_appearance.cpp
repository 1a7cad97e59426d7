// The customization window's chat slots and the save of a chat's settings.
#include "screens/chat_appearance.hpp"

#include <algorithm>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"

namespace screens::chat_appearance {

using client_core::models::Chat;

namespace {

// A photo text that is missing or only blanks counts as no photo, so blanks never reach the store
// as a path; " a.png " is kept as "a.png".
std::optional<std::string> trimmed_photo(const std::optional<std::string> &photo) {
  if (!photo || common::utf8::is_blank(*photo)) return std::nullopt;
  return std::string(common::utf8::trim(*photo));
}

// The pointer leads into `app.chats`, so it holds only until that list changes; after a reload the
// chat has to be looked up again.
const Chat *loaded_chat(const app::MessengerApp &app, int64_t chat_id) {
  const auto found = std::ranges::find(app.chats, chat_id, &Chat::id);
  return found == app.chats.end() ? nullptr : &*found;
}

} // namespace

std::string Slot::value() const {
  return shared::name_effects::attach(ui::profile_background::profile_background_value(background),
                                      effect);
}

// The same stored value is read twice, once for the background and once for the effect `value()`
// attached to it. The photo comes separately because the value does not carry it.
Slot Slot::from(std::string_view value, std::optional<std::string> photo) {
  return {ui::profile_background::profile_background_from_value(value), std::move(photo),
          shared::name_effects::split(value).effect};
}

State &state(app::MessengerApp &app) { return app.profile_windows.chat_looks; }

// The result points into `state`, so edits through it are live. The profile has no slot here, and
// callers must handle the null.
Slot *slot(State &state, AppearanceTarget target) {
  switch (target.kind) {
  case AppearanceTarget::NewChat:
    return &state.new_chat;
  case AppearanceTarget::Chat:
    return &state.chat;
  case AppearanceTarget::Profile:
    break;
  }
  return nullptr;
}

// The slot is filled before the window is marked open, and edits left in it from an earlier chat
// are overwritten. An unknown chat leaves the slot, the target and the window as they were.
void open_for_chat(app::MessengerApp &app, int64_t chat_id) {
  const Chat *chat = loaded_chat(app, chat_id);
  if (chat == nullptr) return;
  State &s = state(app);
  s.chat = Slot::from(chat->profile_background, chat->profile_background_photo);
  s.chat_id = chat_id;
  app.profile_windows.customization_target = {AppearanceTarget::Chat, chat_id};
  app.profile_windows.profile_customization_open = true;
}

void open_for_new_chat(app::MessengerApp &app) {
  app.profile_windows.customization_target = AppearanceTarget::NewChat;
  app.profile_windows.profile_customization_open = true;
}

bool update_chat_settings(app::MessengerApp &app, int64_t chat_id, bool is_private,
                          bool admin_only_messages, bool admin_only_invites,
                          bool allow_message_editing, std::string profile_background,
                          std::optional<std::string> background_photo,
                          std::optional<std::string> title,
                          std::optional<std::string> description) {
  if (!app.core) return false;
  // Read before the save, since the reload further down replaces the list this path comes from.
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
  // Copied out now because `edit` is moved into the call below.
  const std::optional<std::string> new_photo = edit.profile_background_photo;
  if (auto saved = app.core->update_chat_settings(chat_id, std::move(edit)); !saved) {
    app.status = saved.error().to_string();
    return false;
  }
  // Runs only after the store took the edit, so a failed save keeps the old file, which the chat
  // still names. A removed photo is passed as an empty text.
  attachment_files::delete_replaced_local_media(old_photo, new_photo.value_or(""));
  app.reload_chats();
  // Looked up anew, as the reload may have dropped the chat or moved it in memory. Only a chat
  // with a remote id is synced, and its pinned message is passed as unchanged.
  if (const Chat *chat = loaded_chat(app, chat_id); chat != nullptr && chat->remote_id)
    app.start_remote_chat_sync(*chat->remote_id,
                               client_core::realtime::PinnedMessageChange::unchanged());
  app.status = app.tr("Настройки чата обновлены.", "Chat settings updated.");
  return true;
}

bool save_chat_background(app::MessengerApp &app, int64_t chat_id) {
  const Chat *chat = loaded_chat(app, chat_id);
  if (chat == nullptr) return false;
  // The slot is taken as it stands, so `chat_id` must be the chat that `open_for_chat` filled it
  // from. The four flags are sent back as loaded, because the update writes them all.
  const Slot &s = state(app).chat;
  return update_chat_settings(app, chat_id, chat->is_private, chat->admin_only_messages,
                              chat->admin_only_invites, chat->allow_message_editing, s.value(),
                              s.profile_background_photo, std::nullopt, std::nullopt);
}

} // namespace screens::chat_appearance
