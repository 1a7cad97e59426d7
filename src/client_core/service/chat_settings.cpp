// Chat settings, avatar, mute, pin, deletion and clearing.
//
// For a server chat the server is asked first and the row written only once it accepted, so a
// refused or failed request leaves this device as it was. Images are read only from a file the
// user picked for this change (checked by size and content before anything is written or
// sent); a stored value, which may have come from the server, is never opened as a file.
#include <utility>

#include "client_core/protocol/chat_records.hpp"
#include "client_core/service/avatar_payload.hpp"
#include "client_core/service/chat_metadata.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/sending.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

constexpr std::string_view system_settings_refused = "System chat settings cannot be changed.";
constexpr std::string_view title_required = "Chat name is required.";
constexpr std::string_view system_branding_refused = "System chat branding cannot be changed.";
constexpr std::string_view system_mute_refused = "System chat notifications cannot be muted.";
constexpr std::string_view system_delete_refused = "System chats cannot be deleted or left.";
constexpr std::string_view not_synced = "Chat is not synced with the server.";
constexpr std::string_view system_clear_refused = "System chat history cannot be cleared.";

// Refusals by a local rule carry `Kind::invalid`, so a caller can tell them from server failures,
// which the methods below wrap as `Kind::message`.
CoreError refusal(std::string_view text) { return CoreError::invalid(std::string(text)); }

// Turns a store result into a client core result. It ends the methods that write the row, so for a
// server chat an error from here means the server has already accepted the change while the local
// row has not followed.
CoreResult<void> stored(storage::StoreResult<void> result) {
  if (!result) return std::unexpected(CoreError::database(std::move(result.error())));
  return {};
}

// The bot's chat: a system chat titled "velmora" or "bot velmora" in any case.
bool is_bot_chat(const models::Chat &chat) {
  // Trimming and lowering come first, so a title stored as " Bot Velmora " still matches. The
  // title is all that is compared; `clear_chat_history` asks this only about chats already marked
  // as system.
  const std::string title = common::text_case::to_lower(common::utf8::trim(chat.title));
  return title == "velmora" || title == "bot velmora";
}

// The upload form of a picked image: an upload form as it is, else the file it names.
CoreResult<std::string> picked_upload_form(std::string_view picked) {
  // A bad image is reported as `Kind::file`, distinct from a rule refusal or a server failure.
  auto read = avatar_payload::picked_upload_form(picked);
  if (!read) return std::unexpected(CoreError::file(std::move(read.error())));
  return std::move(*read);
}

} // namespace

// The steps run from cheapest to least reversible: local refusals, reading the picked photo, the
// server request, then the row. Each failure returns at once, so nothing after it has happened.
// `edit` is taken by value because the channel rule and the picked photo rewrite it before it is
// used.
CoreResult<void> ClientCore::update_chat_settings(int64_t chat_id, ChatSettingsEdit edit) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (chat->is_system) return std::unexpected(refusal(system_settings_refused));
  // An absent title passes and keeps the stored one; only a title that is given but blank, such as
  // "  ", is refused.
  if (edit.title && common::utf8::is_blank(*edit.title))
    return std::unexpected(refusal(title_required));
  // For a channel these three switches override whatever the caller set. This must stay ahead of
  // both the payload and the store call, which read the same `edit`, or server and row would
  // disagree.
  if (chat->kind == models::ChatKind::channel) {
    edit.admin_only_messages = true;
    edit.admin_only_invites = true;
    edit.allow_message_editing = true;
  }
  // A picked photo is read now, so a bad file fails before anything is sent or stored; the row
  // keeps its path, never the upload form.
  std::optional<std::string> picked_form;
  if (edit.picked_background_photo) {
    auto form = picked_upload_form(edit.picked_background_photo->string());
    if (!form) return std::unexpected(std::move(form.error()));
    picked_form = std::move(*form);
    edit.profile_background_photo = edit.picked_background_photo->string();
  }
  // Unlike the title, an absent background is not "keep the old one": it becomes an empty text for
  // the server and the row alike.
  const std::string background = edit.profile_background.value_or("");

  // A chat without a server id skips this whole block, so it needs neither a token nor a key and
  // can be edited signed out.
  if (chat->remote_id) {
    auto token = auth_token();
    if (!token) return std::unexpected(std::move(token.error()));
    auto key = chat_key_for_write(*chat);
    if (!key) return std::unexpected(std::move(key.error()));
    // Title and description are sealed together as one value, so the half that was not edited has
    // to come from the stored row. If only the description changes from "a" to "b", the sealed
    // value holds the stored title and "b"; without the fallback the title would be lost from it.
    auto metadata = encrypt_chat_metadata(key->view(), edit.title.value_or(chat->title),
                                          edit.description.value_or(chat->description));
    if (!metadata) return std::unexpected(std::move(metadata.error()));

    protocol::chat_records::ChatSettingsPayload payload;
    payload.title = edit.title;
    payload.description = edit.description;
    payload.is_private = edit.is_private;
    payload.admin_only_messages = edit.admin_only_messages;
    payload.admin_only_invites = edit.admin_only_invites;
    payload.allow_message_editing = edit.allow_message_editing;
    payload.profile_background = background;
    // The picked form has to be tested first, because `profile_background_photo` now holds the
    // picked file's path as well and would otherwise take the last branch. After that a blank
    // value sends an empty text, and any other stored value goes through
    // `avatar_payload_for_remote`. With no photo value at all the payload field is left untouched.
    if (picked_form)
      payload.profile_background_photo = std::move(picked_form);
    else if (edit.profile_background_photo &&
             common::utf8::is_blank(*edit.profile_background_photo))
      payload.profile_background_photo = std::string();
    else if (edit.profile_background_photo)
      payload.profile_background_photo =
          avatar_payload::avatar_payload_for_remote(*edit.profile_background_photo);
    payload.encrypted_metadata = std::move(*metadata);
    auto saved = endpoint_.update_chat_settings(*token, *chat->remote_id, payload);
    if (!saved) return std::unexpected(CoreError::message(std::move(saved.error())));
  }

  // The store is addressed by the local `chat_id`, the server by `remote_id`. The photo written
  // here is the path or the stored value from `edit`, while the title and description stay
  // optional.
  return stored(store_.update_chat_settings(chat_id, edit.is_private, edit.admin_only_messages,
                                            edit.admin_only_invites, edit.allow_message_editing,
                                            background, edit.profile_background_photo, edit.title,
                                            edit.description));
}

CoreResult<void> ClientCore::set_chat_avatar(int64_t chat_id,
                                             std::optional<std::string> picked_image) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (chat->is_system) return std::unexpected(refusal(system_branding_refused));
  std::optional<std::string> form;
  // The image is read even for a chat that exists only on this device, so an unusable file is
  // refused there too. Without a picked image `form` stays empty, and that is what asks the server
  // to remove the avatar.
  if (picked_image) {
    auto read = picked_upload_form(*picked_image);
    if (!read) return std::unexpected(std::move(read.error()));
    form = std::move(*read);
  }
  if (chat->remote_id) {
    auto token = auth_token();
    if (!token) return std::unexpected(std::move(token.error()));
    auto sent = endpoint_.update_chat_avatar(*token, *chat->remote_id, form);
    if (!sent) return std::unexpected(CoreError::message(std::move(sent.error())));
  }
  // The row gets the value as the caller gave it, not the upload form read from it; none clears
  // the avatar.
  return stored(store_.set_chat_avatar(chat_id, picked_image));
}

// Muting is a setting of this device: no request is made, even for a chat the server knows, and no
// sign-in is needed.
CoreResult<void> ClientCore::set_chat_muted(int64_t chat_id, bool muted) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (chat->is_system) return std::unexpected(refusal(system_mute_refused));
  return stored(store_.set_chat_muted(chat_id, muted));
}

// The only change here that every system chat accepts, hence no `is_system` test; like muting, it
// is written to the store alone.
CoreResult<void> ClientCore::set_chat_pinned(int64_t chat_id, bool pinned) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  return stored(store_.set_chat_pinned(chat_id, pinned));
}

CoreResult<void> ClientCore::delete_chat(int64_t chat_id) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (chat->is_system) return std::unexpected(refusal(system_delete_refused));
  // This comes before the token is asked for, so a chat that was never on the server can be
  // deleted while signed out.
  if (!chat->remote_id) return stored(store_.delete_chat(chat_id));
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  if (auto left = endpoint_.delete_or_leave_chat(*token, *chat->remote_id); !left)
    return std::unexpected(CoreError::message(std::move(left.error())));
  // Reached only after the server let the chat go; the stored discussion chats are removed in the
  // same call.
  return stored(store_.delete_chat(chat_id, storage::ChatDeletion::with_discussion_chats));
}

// Changes nothing in the store. The returned challenge is not remembered here either: the caller
// must hand its id, with the code the user received, to `confirm_chat_delete`.
CoreResult<models::LoginChallenge> ClientCore::start_chat_delete(int64_t chat_id) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (!chat->remote_id) return std::unexpected(refusal(not_synced));
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto challenge = endpoint_.start_chat_delete(*token, *chat->remote_id);
  if (!challenge) return std::unexpected(CoreError::message(std::move(challenge.error())));
  return std::move(*challenge);
}

// Looks the chat up again instead of relying on the start step, so a chat that has gone in between
// ends in an error before any request. The row is deleted only once the server accepted the code.
CoreResult<void> ClientCore::confirm_chat_delete(int64_t chat_id, std::string_view challenge_id,
                                                 std::string_view code) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (!chat->remote_id) return std::unexpected(refusal(not_synced));
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  if (auto done = endpoint_.confirm_chat_delete(*token, *chat->remote_id, challenge_id, code);
      !done)
    return std::unexpected(CoreError::message(std::move(done.error())));
  return stored(store_.delete_chat(chat_id));
}

CoreResult<void> ClientCore::clear_chat_history(int64_t chat_id) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  // Ordinary chats pass at the first test. Among system chats only saved messages and the bot's
  // chat may be cleared.
  if (chat->is_system && !sending::is_saved_messages_chat(*chat) && !is_bot_chat(*chat))
    return std::unexpected(refusal(system_clear_refused));
  return stored(store_.clear_chat_history(chat_id));
}

} // namespace client_core::service
