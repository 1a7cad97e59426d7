// Channel discussions and subscriptions. A chat is a discussion only because the store caches
// the discussion record its server record carried; the rules of a channel's discussions live on
// the server, and a discussion chat checks sends against the copy it came with.
#include <optional>
#include <string>
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/sending.hpp"

namespace client_core::service {

namespace dt = discussions_ui::discussion_types;
using models::MessageKind;

namespace {

constexpr std::string_view no_discussion = "This message has no discussion";
constexpr std::string_view moderators_only = "Only moderators can change discussions";
constexpr std::string_view media_disabled =
    "Этот тип вложений запрещён в обсуждениях канала / This media type is disabled in discussions";

// The server's record of a chat stored with its discussion record, members and key; the row as
// upserted. The first failing step ends it (what earlier steps stored stays).
CoreResult<models::Chat> store_remote_chat(ClientCore &core,
                                           protocol::chat_records::RemoteChat record) {
  auto profile = core.store().active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  std::optional<int64_t> me;
  if (*profile) {
    if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
    me = (*profile)->public_user_id;
  }
  auto members = std::move(record.members);
  auto envelopes = std::move(record.key_envelopes);
  auto chat = core.upsert_remote_chat_metadata(std::move(record), "", me);
  if (!chat) return chat;
  if (auto cached = core.cache_remote_chat_members(chat->id, members); !cached)
    return std::unexpected(std::move(cached.error()));
  if (auto key = core.import_chat_key_from_envelopes(chat->id, envelopes); !key)
    return std::unexpected(std::move(key.error()));
  return chat;
}

} // namespace

CoreResult<models::Chat> ClientCore::open_discussion(int64_t channel_chat_id, int64_t post_id) {
  auto channel = stored_chat(channel_chat_id);
  if (!channel) return std::unexpected(std::move(channel.error()));
  auto post = store_.message(post_id);
  if (!post) return std::unexpected(CoreError::database(std::move(post.error())));
  if (!*post) return std::unexpected(CoreError::empty_body());
  if ((*post)->chat_id != channel_chat_id || (*post)->kind == MessageKind::video_note ||
      (*post)->kind == MessageKind::system)
    return std::unexpected(CoreError::invalid(std::string(no_discussion)));
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  const auto wiped = [&](CoreError error) -> CoreResult<models::Chat> {
    crypto::wipe(*token);
    return std::unexpected(std::move(error));
  };
  if (!channel->remote_id) return wiped(CoreError::chat_missing(channel_chat_id));
  if (!(*post)->server_message_id) return wiped(CoreError::empty_body());
  auto record = endpoint_.open_discussion(*token, *channel->remote_id, *(*post)->server_message_id);
  crypto::wipe(*token);
  if (!record) return std::unexpected(CoreError::message(std::move(record.error())));
  auto stored = store_remote_chat(*this, std::move(*record));
  if (!stored) return stored;
  return ensure_chat(stored->id);
}

CoreResult<std::optional<models::Message>> ClientCore::discussion_root(int64_t chat_id) {
  auto info = store_.discussion_info(chat_id);
  if (!info) return std::unexpected(CoreError::database(std::move(info.error())));
  if (!*info) return std::optional<models::Message>();
  auto post = store_.message_by_server_id((*info)->message_id);
  if (!post) return std::unexpected(CoreError::database(std::move(post.error())));
  if (!*post) return std::optional<models::Message>();
  auto channel = store_.chat_by_remote_id((*info)->channel_id);
  if (!channel) return std::unexpected(CoreError::database(std::move(channel.error())));
  (*post)->author_name = *channel ? (*channel)->title : (*info)->channel_name;
  // The root is always the channel's post, never shown as the user's own.
  (*post)->outgoing = false;
  return std::move(*post);
}

CoreResult<dt::DiscussionOverview> ClientCore::discussion_overview(int64_t channel_chat_id) {
  auto channel = stored_chat(channel_chat_id);
  if (!channel) return std::unexpected(std::move(channel.error()));
  if (!channel->remote_id) return std::unexpected(CoreError::chat_missing(channel_chat_id));
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto overview = endpoint_.discussion_overview(*token, *channel->remote_id);
  crypto::wipe(*token);
  if (!overview) return std::unexpected(CoreError::message(std::move(overview.error())));
  return std::move(*overview);
}

CoreResult<void> ClientCore::save_discussion_rules(int64_t channel_chat_id,
                                                   const dt::DiscussionRules &rules) {
  auto channel = stored_chat(channel_chat_id);
  if (!channel) return std::unexpected(std::move(channel.error()));
  if (!sending::can_manage_chat(channel->role))
    return std::unexpected(CoreError::invalid(std::string(moderators_only)));
  if (!channel->remote_id) return {};
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto saved = endpoint_.update_discussion_rules(*token, *channel->remote_id, rules);
  crypto::wipe(*token);
  if (!saved) return std::unexpected(CoreError::message(std::move(saved.error())));
  return {};
}

CoreResult<void> ClientCore::ensure_discussion_media(int64_t chat_id, MessageKind kind) {
  auto info = store_.discussion_info(chat_id);
  if (!info) return std::unexpected(CoreError::database(std::move(info.error())));
  if (!*info) return {};
  const dt::DiscussionRules &rules = (*info)->rules;
  bool allowed = rules.files;
  if (kind == MessageKind::voice) allowed = rules.voice;
  if (kind == MessageKind::video_note || kind == MessageKind::system) allowed = rules.video;
  if (!allowed) return std::unexpected(CoreError::invalid(std::string(media_disabled)));
  return {};
}

CoreResult<models::Chat> ClientCore::subscribe_channel(int64_t channel_chat_id) {
  auto channel = stored_chat(channel_chat_id);
  if (!channel) return std::unexpected(std::move(channel.error()));
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  if (!channel->remote_id) {
    crypto::wipe(*token);
    return std::unexpected(CoreError::chat_missing(channel_chat_id));
  }
  auto record = endpoint_.subscribe_channel(*token, *channel->remote_id);
  crypto::wipe(*token);
  if (!record) return std::unexpected(CoreError::message(std::move(record.error())));
  return store_remote_chat(*this, std::move(*record));
}

} // namespace client_core::service
