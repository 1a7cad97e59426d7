// Full sync, one chat's sync, realtime message events, acknowledgements, read state and read
// receipts (see inbound_sync.hpp).
#include "client_core/service/inbound_sync.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/service/client_core.hpp"
#include "common/utf8.hpp"
#include "records/message_style_types.hpp"

namespace client_core::service {
namespace {

using protocol::chat_records::RemoteChat;

// Who the sync imports for: the stored signed-in profile and its public id.
struct SignedInUser {
  std::optional<models::UserProfile> profile;
  std::optional<int64_t> me;
};

CoreResult<SignedInUser> signed_in_user(storage::SqliteStore &store) {
  auto profile = store.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  SignedInUser user;
  if (*profile) {
    user.me = (*profile)->public_user_id;
    user.profile = std::move(*profile);
  }
  return user;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// Step 3 of the full sync: the server's copy of the profile, with what it does not echo back
// kept from the local one.
CoreResult<void> refresh_own_profile(ClientCore &core, std::string_view token) {
  auto answer = core.endpoint().current_user(token);
  if (!answer) return {};
  auto local = core.store().active_profile();
  if (!local) return std::unexpected(CoreError::database(std::move(local.error())));
  auto fresh = core.persist_auth_response(std::move(*answer));
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  if (*local) {
    const models::UserProfile &old = **local;
    preserve_local_username_gradient(*fresh, old);
    preserve_local_profile_background(*fresh, old);
    if (!fresh->show_about) fresh->about = old.about;
    if (!fresh->show_phone) fresh->phone = old.phone;
    if (!fresh->show_email) fresh->email = old.email;
  }
  (void)core.store().save_profile(*fresh);
  return {};
}

// The chat's row, members, key and decrypted title from its server record. A key envelope that cannot be opened
// does not stop the chat: its messages are stored as placeholders, and the failure is kept in
// `key_error` for the caller to report.
CoreResult<models::Chat> adopt_remote_chat(ClientCore &core, const RemoteChat &remote,
                                           std::string_view subtitle, const SignedInUser &user,
                                           std::optional<CoreError> &key_error) {
  auto chat = core.upsert_remote_chat_metadata(remote, subtitle, user.me);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (auto members = core.cache_remote_chat_members(chat->id, remote.members); !members)
    return std::unexpected(std::move(members.error()));
  if (auto key = core.import_chat_key_from_envelopes(chat->id, remote.key_envelopes); !key) {
    if (key.error().kind() != CoreError::Kind::crypto)
      return std::unexpected(std::move(key.error()));
    if (!key_error) key_error = std::move(key.error());
  }
  if (auto bound = core.bind_pending_chat_key(chat->id, remote, user.me); !bound)
    return std::unexpected(std::move(bound.error()));
  // A title that does not decrypt keeps the server's plain one and is reported like the key.
  if (auto metadata = core.apply_encrypted_chat_metadata(chat->id, remote); !metadata) {
    if (metadata.error().kind() != CoreError::Kind::crypto)
      return std::unexpected(std::move(metadata.error()));
    if (!key_error) key_error = std::move(metadata.error());
  }
  return chat;
}

// Pins the stored message the server names, or clears the chat's pin for an empty id. Only a
// failed lookup is an error.
CoreResult<void> apply_pin(storage::SqliteStore &store, int64_t chat_id,
                           std::string_view server_message_id) {
  if (server_message_id.empty()) {
    (void)store.clear_chat_pin(chat_id);
    return {};
  }
  auto message = store.message_by_server_id(server_message_id);
  if (!message) return std::unexpected(CoreError::database(std::move(message.error())));
  if (*message) (void)store.pin_message(chat_id, (*message)->id);
  return {};
}

CoreResult<void> prune_message_cache(storage::SqliteStore &store, int64_t chat_id) {
  if (auto pruned = store.prune_chat_message_cache(chat_id, chat_message_cache_limit); !pruned)
    return std::unexpected(CoreError::database(std::move(pruned.error())));
  return {};
}

// One listed chat of the full sync: new rows plus bodies decrypted late.
CoreResult<uint64_t> sync_listed_chat(ClientCore &core, std::string_view token,
                                      const RemoteChat &remote, bool thorough,
                                      const SignedInUser &user,
                                      std::optional<CoreError> &key_error) {
  auto chat = adopt_remote_chat(core, remote, "", user, key_error);
  if (!chat) return std::unexpected(std::move(chat.error()));
  uint64_t total = 0;
  auto key = core.store().chat_key(chat->id);
  if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
  if (*key) {
    auto filled = core.refresh_cached_encrypted_messages(chat->id);
    if (!filled) return std::unexpected(std::move(filled.error()));
    total += *filled;
    if (thorough) (void)core.upload_current_chat_key_with_retry(token, remote.id, chat->id);
  }
  auto imported = core.import_remote_chat_updates(
      token, *chat, thorough ? std::nullopt : std::optional<bool>(false), user.me, user.profile);
  if (!imported) return std::unexpected(std::move(imported.error()));
  total += *imported;
  if (auto read = core.refresh_read_status(token, chat->id); !read)
    return std::unexpected(std::move(read.error()));
  if (auto pinned = apply_pin(core.store(), chat->id, remote.pinned_message_id.value_or(""));
      !pinned)
    return std::unexpected(std::move(pinned.error()));
  return total;
}

CoreResult<std::optional<models::Chat>> chat_by_remote_id(storage::SqliteStore &store,
                                                          std::string_view remote_chat_id) {
  auto chat = store.chat_by_remote_id(remote_chat_id);
  if (!chat) return std::unexpected(CoreError::database(std::move(chat.error())));
  return std::move(*chat);
}

} // namespace

bool is_username_gradient(std::string_view colour) {
  const std::string_view text = common::utf8::trim(colour);
  return text.find("..") != std::string_view::npos || text.find("->") != std::string_view::npos ||
         text.find('|') != std::string_view::npos;
}

void preserve_local_username_gradient(models::UserProfile &profile,
                                      const models::UserProfile &local) {
  if (!is_username_gradient(local.username_color) || is_username_gradient(profile.username_color))
    return;
  if (equals_ignoring_ascii_case(common::utf8::trim(profile.username_color),
                                 message_style_types::default_username_color))
    profile.username_color = local.username_color;
}

// ---- ClientCore --------------------------------------------------------------------------------

CoreResult<uint64_t> ClientCore::sync_remote_state_from(bool thorough) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  if (auto published = publish_current_device_key(*token); !published)
    return std::unexpected(std::move(published.error()));
  if (auto refreshed = refresh_own_profile(*this, *token); !refreshed)
    return std::unexpected(std::move(refreshed.error()));
  auto user = signed_in_user(store_);
  if (!user) return std::unexpected(std::move(user.error()));

  auto listed = endpoint_.list_chats(*token);
  if (!listed) return std::unexpected(CoreError::message(std::move(listed.error())));
  std::vector<std::string> ids;
  ids.reserve(listed->chats.size());
  for (const RemoteChat &chat : listed->chats)
    ids.push_back(chat.id);
  if (auto removed = store_.delete_remote_chats_not_in(ids); !removed)
    return std::unexpected(CoreError::database(std::move(removed.error())));

  // One chat's failure must not keep every later chat from syncing, run after run.
  uint64_t total = 0;
  std::optional<CoreError> first_error;
  for (const RemoteChat &remote : listed->chats) {
    auto synced = sync_listed_chat(*this, *token, remote, thorough, *user, first_error);
    if (synced)
      total += *synced;
    else if (!first_error)
      first_error = std::move(synced.error());
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  return total;
}

CoreResult<uint64_t> ClientCore::sync_remote_chat_messages(std::string_view remote_chat_id,
                                                           std::optional<std::string> pin_update) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto user = signed_in_user(store_);
  if (!user) return std::unexpected(std::move(user.error()));

  std::optional<CoreError> key_error;
  std::optional<models::Chat> chat;
  auto remote = endpoint_.chat(*token, remote_chat_id);
  auto stored = chat_by_remote_id(store_, remote_chat_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!remote) {
    // The server could not answer for this chat: the stored row carries on, else a full sync
    // finds out what became of it.
    if (!*stored) return sync_remote_state_from(false);
    chat = std::move(*stored);
  } else {
    const std::string subtitle = *stored ? (*stored)->subtitle : std::string();
    auto adopted = adopt_remote_chat(*this, *remote, subtitle, *user, key_error);
    if (!adopted) return std::unexpected(std::move(adopted.error()));
    chat = std::move(*adopted);
    auto key = store_.chat_key(chat->id);
    if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
    if (*key)
      if (auto filled = refresh_cached_encrypted_messages(chat->id); !filled)
        return std::unexpected(std::move(filled.error()));
  }

  auto imported = import_remote_chat_updates(*token, *chat, std::nullopt, user->me, user->profile);
  if (!imported) return std::unexpected(std::move(imported.error()));
  if (auto read = refresh_read_status(*token, chat->id); !read)
    return std::unexpected(std::move(read.error()));
  if (pin_update)
    if (auto pinned = apply_pin(store_, chat->id, *pin_update); !pinned)
      return std::unexpected(std::move(pinned.error()));
  if (auto pruned = prune_message_cache(store_, chat->id); !pruned)
    return std::unexpected(std::move(pruned.error()));
  if (key_error) return std::unexpected(std::move(*key_error));
  return *imported;
}

CoreResult<uint64_t>
ClientCore::sync_message_event(std::string_view remote_chat_id,
                               const std::optional<std::string> &server_message_id, bool force) {
  // A message that is stored or hidden needs no request.
  const auto settled = [&]() -> CoreResult<bool> {
    auto hidden = store_.is_remote_message_hidden(*server_message_id);
    if (!hidden) return std::unexpected(CoreError::database(std::move(hidden.error())));
    if (*hidden) return true;
    auto stored = store_.has_server_message(*server_message_id);
    if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
    return *stored;
  };
  if (server_message_id && !force) {
    auto done = settled();
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done) return 0;
  }

  auto chat = chat_by_remote_id(store_, remote_chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (!*chat) return sync_remote_chat_messages(remote_chat_id, std::nullopt);
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto user = signed_in_user(store_);
  if (!user) return std::unexpected(std::move(user.error()));

  auto imported = import_remote_chat_updates(*token, **chat, force, user->me, user->profile);
  if (!imported) return std::unexpected(std::move(imported.error()));
  if (server_message_id) {
    auto done = settled();
    if (!done) return std::unexpected(std::move(done.error()));
    if (!*done) return sync_remote_chat_messages(remote_chat_id, std::nullopt);
  }
  if (*imported > 0)
    if (auto pruned = prune_message_cache(store_, (*chat)->id); !pruned)
      return std::unexpected(std::move(pruned.error()));
  return *imported;
}

CoreResult<bool> ClientCore::acknowledge_message_event(std::string_view remote_chat_id,
                                                       std::string_view client_message_id,
                                                       std::string_view server_message_id) {
  auto chat = chat_by_remote_id(store_, remote_chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (!*chat) return false;
  auto hidden = store_.is_remote_message_hidden(server_message_id);
  if (!hidden) return std::unexpected(CoreError::database(std::move(hidden.error())));
  if (*hidden) return false;
  auto bound =
      store_.acknowledge_outgoing_message((*chat)->id, client_message_id, server_message_id);
  if (!bound) return std::unexpected(CoreError::database(std::move(bound.error())));
  return *bound;
}

CoreResult<void> ClientCore::refresh_read_status(std::string_view token, int64_t chat_id) {
  auto waiting = store_.unread_outgoing_remote_ids(chat_id);
  if (!waiting) return std::unexpected(CoreError::database(std::move(waiting.error())));
  const std::span<const std::string> ids(*waiting);
  for (std::size_t at = 0; at < ids.size(); at += read_ids_per_request) {
    const auto chunk = ids.subspan(at, std::min(read_ids_per_request, ids.size() - at));
    auto read = endpoint_.message_read_status(token, {chunk.begin(), chunk.end()});
    // The read marks are a courtesy of the server: without an answer they wait for the next sync.
    if (!read) return {};
    if (auto applied = store_.apply_read_status(*read); !applied)
      return std::unexpected(CoreError::database(std::move(applied.error())));
  }
  return {};
}

CoreResult<void>
ClientCore::mark_messages_read(const std::vector<std::string> &server_message_ids) {
  auto profile = active_profile();
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (!*profile) return {};
  const int64_t owner = (*profile)->id;
  auto queued = store_.queue_read_receipts(owner, server_message_ids);
  if (!queued) return std::unexpected(CoreError::database(std::move(queued.error())));
  if (queued->empty()) return {};
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  const std::span<const std::string> ids(*queued);
  for (std::size_t at = 0; at < ids.size(); at += read_ids_per_request) {
    const auto chunk = ids.subspan(at, std::min(read_ids_per_request, ids.size() - at));
    if (auto sent = endpoint_.mark_messages_read(*token, {chunk.begin(), chunk.end()}); !sent)
      return std::unexpected(CoreError::message(std::move(sent.error())));
    if (auto done = store_.acknowledge_read_receipts(owner, chunk); !done)
      return std::unexpected(CoreError::database(std::move(done.error())));
  }
  return {};
}

} // namespace client_core::service
