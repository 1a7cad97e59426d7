// What the timeline, the chat list and the search read: the newest page of a chat, the page
// before a shown message (with that stretch of history pulled from the server first), the
// server's chat search stored as chat rows, and the text search of one chat's stored messages
// (through the store's trigram index).
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/service/chat_metadata.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/message_search.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

using models::Message;

namespace {

constexpr std::size_t max_search_hits = 500;

// What a request on the user's behalf needs: the access token, wiped when this goes, and the
// signed-in profile (if any) without its own copy of the token.
struct SignedIn {
  std::string token;
  std::optional<models::UserProfile> profile;
  std::optional<int64_t> me;

  SignedIn() = default;
  SignedIn(SignedIn &&) noexcept = default;
  SignedIn &operator=(SignedIn &&) noexcept = default;
  ~SignedIn() { crypto::wipe(token); }
};

CoreResult<SignedIn> signed_in(ClientCore &core) {
  SignedIn out;
  auto token = core.auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  out.token = std::move(*token);
  auto profile = core.store().active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  if (*profile && (*profile)->auth_token) {
    crypto::wipe(*(*profile)->auth_token);
    (*profile)->auth_token.reset();
  }
  out.profile = std::move(*profile);
  if (out.profile) out.me = out.profile->public_user_id;
  return out;
}

} // namespace

CoreResult<std::vector<Message>> ClientCore::messages_page(int64_t chat_id, std::size_t limit) {
  return messages_page_from(chat_id, limit, std::nullopt);
}

CoreResult<std::vector<Message>>
ClientCore::messages_page_from(int64_t chat_id, std::size_t limit,
                               std::optional<std::pair<int64_t, int64_t>> anchor) {
  if (auto chat = ensure_chat(chat_id); !chat) return std::unexpected(std::move(chat.error()));
  auto page = store_.latest_messages_from(chat_id, limit, anchor);
  if (!page) return std::unexpected(CoreError::database(std::move(page.error())));
  return std::move(*page);
}

CoreResult<std::vector<Message>>
ClientCore::older_messages_page(int64_t chat_id, int64_t before_message_id, std::size_t limit) {
  auto chat = ensure_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  // An anchor of another chat is refused before any request: no history of this chat lies
  // before it.
  auto anchor = store_.message(before_message_id);
  if (!anchor) return std::unexpected(CoreError::database(std::move(anchor.error())));
  if (!*anchor || (*anchor)->chat_id != chat_id)
    return std::unexpected(CoreError::database(storage::StoreError::no_rows()));

  if (chat->remote_id) {
    auto sequence = store_.message_server_sequence_id(before_message_id);
    if (!sequence) return std::unexpected(CoreError::database(std::move(sequence.error())));
    if (*sequence) {
      auto user = signed_in(*this);
      if (!user) return std::unexpected(std::move(user.error()));
      auto imported = import_remote_chat_history_before(user->token, *chat, *chat->remote_id,
                                                        **sequence, limit, user->me, user->profile);
      if (!imported) return std::unexpected(std::move(imported.error()));
    }
  }
  auto page = store_.messages_before(chat_id, before_message_id, limit);
  if (!page) return std::unexpected(CoreError::database(std::move(page.error())));
  return std::move(*page);
}

CoreResult<std::vector<models::Chat>> ClientCore::search_chats(std::string_view query) {
  auto user = signed_in(*this);
  if (!user) return std::unexpected(std::move(user.error()));
  auto found = endpoint_.search_chats(user->token, query);
  if (!found) return std::unexpected(CoreError::message(std::move(found.error())));

  std::vector<models::Chat> result;
  result.reserve(found->chats.size());
  for (const protocol::chat_records::RemoteChat &remote : found->chats) {
    auto stored = store_.upsert_remote_chat(new_chat_from_remote(remote, "", user->me));
    if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
    if (auto members = cache_remote_chat_members(stored->id, remote.members); !members)
      return std::unexpected(std::move(members.error()));
    if (auto key = import_chat_key_from_envelopes(stored->id, remote.key_envelopes); !key)
      return std::unexpected(std::move(key.error()));
    result.push_back(std::move(*stored));
  }
  return result;
}

CoreResult<std::vector<Message>>
ClientCore::search_local_messages(int64_t chat_id, std::string_view query, std::size_t limit) {
  if (auto chat = ensure_chat(chat_id); !chat) return std::unexpected(std::move(chat.error()));
  const std::string needle = common::text_case::to_lower(common::utf8::trim(query));
  if (needle.empty()) return std::vector<Message>();

  auto hits = storage::message_search::search(store_, chat_id, needle,
                                              std::clamp<std::size_t>(limit, 1, max_search_hits));
  if (!hits) return std::unexpected(CoreError::database(std::move(hits.error())));
  return std::move(*hits);
}

} // namespace client_core::service
