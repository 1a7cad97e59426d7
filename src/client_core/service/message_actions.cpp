// What the user does to one message: delete it (here or for everyone), pin or unpin it, react to
// it, vote in its poll.
//
// Deletion and pins act on stored rows by local id and keep the store in step with the server:
// every refusal comes before any request or write, the server is asked before the store changes,
// and a server refusal leaves the store as it was. Reactions and polls live on the server only,
// addressed by the server message id; their state goes back to the caller unstored.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_core/service/client_core.hpp"
#include "client_core/service/sending.hpp"
#include "records/reaction_types.hpp"
#include "shared/polls.hpp"

namespace client_core::service {
namespace {

constexpr std::string_view global_delete_refused =
    "only the author or a chat moderator can delete messages globally";
constexpr std::string_view channel_pin_refused =
    "only admins or moderators can pin messages in channels";
constexpr std::string_view pin_needs_sync = "wait until this message is synced before pinning it";
constexpr std::string_view unpin_needs_sync =
    "wait until this message is synced before unpinning it";
// One text in both languages; 50 bytes of UTF-8.
constexpr std::string_view choose_one_emoji = "Выберите один emoji / Choose one emoji";
static_assert(choose_one_emoji.size() == 50);

CoreError store_error(storage::StoreError error) { return CoreError::database(std::move(error)); }

// Someone else's message goes for everyone only in a group or channel the user manages; in a
// direct chat nobody withdraws the other side's words.
bool may_delete_for_everyone(const models::Chat &chat, const models::Message &message) {
  if (message.outgoing) return true;
  return chat.kind != models::ChatKind::direct && sending::can_manage_chat(chat.role);
}

} // namespace

CoreResult<void> ClientCore::delete_message(int64_t message_id, bool global) {
  auto message = store_.message(message_id);
  if (!message) return std::unexpected(store_error(std::move(message.error())));
  if (!*message) return std::unexpected(CoreError::chat_missing(0));
  auto chat = store_.chat((*message)->chat_id);
  if (!chat) return std::unexpected(store_error(std::move(chat.error())));
  if (!*chat) return std::unexpected(CoreError::chat_missing((*message)->chat_id));

  if (!global) {
    if (auto deleted = store_.delete_message_local(message_id); !deleted)
      return std::unexpected(store_error(std::move(deleted.error())));
    return {};
  }
  if (!may_delete_for_everyone(**chat, **message))
    return std::unexpected(CoreError::invalid(std::string(global_delete_refused)));
  // A message the server never got is only marked here; a delivery still under way sees the mark
  // and withdraws its post.
  if (const auto &server_id = (*message)->server_message_id) {
    auto token = auth_token();
    if (!token) return std::unexpected(std::move(token.error()));
    if (auto deleted = endpoint_.delete_message(*token, *server_id, true); !deleted)
      return std::unexpected(CoreError::message(std::move(deleted.error())));
  }
  if (auto marked = store_.mark_message_deleted_global(message_id); !marked)
    return std::unexpected(store_error(std::move(marked.error())));
  return {};
}

CoreResult<void> ClientCore::pin_message(int64_t chat_id, int64_t message_id) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  auto message = store_.message(message_id);
  if (!message) return std::unexpected(store_error(std::move(message.error())));
  if (!*message || (*message)->chat_id != chat_id)
    return std::unexpected(CoreError::chat_missing(chat_id));
  if (chat->kind == models::ChatKind::channel && !sending::can_manage_chat(chat->role))
    return std::unexpected(CoreError::invalid(std::string(channel_pin_refused)));

  const bool pinned = (*message)->is_pinned || chat->pinned_message_id == message_id;
  if (chat->remote_id) {
    const auto &server_id = (*message)->server_message_id;
    if (!server_id)
      return std::unexpected(
          CoreError::invalid(std::string(pinned ? unpin_needs_sync : pin_needs_sync)));
    auto token = auth_token();
    if (!token) return std::unexpected(std::move(token.error()));
    if (auto sent = endpoint_.pin_message(*token, *chat->remote_id, *server_id, !pinned); !sent)
      return std::unexpected(CoreError::message(std::move(sent.error())));
  }
  auto changed =
      pinned ? store_.unpin_message(chat_id, message_id) : store_.pin_message(chat_id, message_id);
  if (!changed) return std::unexpected(store_error(std::move(changed.error())));
  return {};
}

CoreResult<reactions_ui::reaction_types::ReactionSnapshot>
ClientCore::set_message_reaction(std::string_view server_message_id, std::string_view emoji,
                                 bool add) {
  if (!reactions_ui::reaction_types::valid_emoji(emoji))
    return std::unexpected(CoreError::invalid(std::string(choose_one_emoji)));
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto snapshot = endpoint_.set_message_reaction(*token, server_message_id, emoji, add);
  if (!snapshot) return std::unexpected(CoreError::message(std::move(snapshot.error())));
  return std::move(*snapshot);
}

CoreResult<shared::polls::PollSnapshot>
ClientCore::update_poll(std::string_view server_message_id,
                        const std::optional<std::vector<uint64_t>> &selected, bool close) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto snapshot = endpoint_.update_poll(*token, server_message_id, selected, close);
  if (!snapshot) return std::unexpected(CoreError::message(std::move(snapshot.error())));
  return std::move(*snapshot);
}

CoreResult<shared::polls::PollSnapshot>
ClientCore::poll_snapshot(std::string_view server_message_id) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto snapshot = endpoint_.poll_snapshot(*token, server_message_id);
  if (!snapshot) return std::unexpected(CoreError::message(std::move(snapshot.error())));
  return std::move(*snapshot);
}

} // namespace client_core::service
