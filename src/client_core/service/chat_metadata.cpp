#include "client_core/service/chat_metadata.hpp"

#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/service/remote_records.hpp"
#include "common/json_writer.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

using protocol::chat_records::RemoteChat;

// The other member's avatar for a direct chat without one of its own.
std::optional<std::string> direct_chat_avatar(const RemoteChat &chat,
                                              std::optional<int64_t> own_public_user_id) {
  const protocol::chat_records::RemoteChatMember *picked = nullptr;
  for (const auto &member : chat.members) {
    if (own_public_user_id && member.public_user_id == *own_public_user_id) continue;
    picked = &member;
    break;
  }
  if (!picked || !picked->show_avatar) return std::nullopt;
  return picked->avatar_path;
}

bool has_encrypted_metadata(const RemoteChat &chat) {
  return chat.encrypted_metadata && !common::utf8::is_blank(*chat.encrypted_metadata);
}

} // namespace

bool visible_remote_chat_link(const RemoteChat &chat) {
  return !chat.is_private || chat.role == "owner" || chat.role == "admin" ||
         chat.role == "moderator";
}

models::NewChat new_chat_from_remote(const RemoteChat &chat, std::string_view subtitle,
                                     std::optional<int64_t> own_public_user_id) {
  models::NewChat row;
  row.remote_id = chat.id;
  row.title = chat.title;
  row.subtitle = std::string(subtitle);
  row.description = chat.description;
  row.kind = chat.kind == "channel" ? models::ChatKind::channel
             : chat.kind == "group" ? models::ChatKind::group
                                    : models::ChatKind::direct;
  row.avatar_path = chat.avatar_path;
  if (!row.avatar_path && chat.kind == "direct")
    row.avatar_path = direct_chat_avatar(chat, own_public_user_id);
  row.profile_background = chat.profile_background.value_or("");
  row.profile_background_photo = chat.profile_background_photo;
  if (visible_remote_chat_link(chat)) {
    row.public_link_slug = chat.public_link_slug;
    row.public_link_url = chat.public_link_url;
  }
  row.is_private = chat.is_private;
  row.admin_only_messages = chat.admin_only_messages;
  row.admin_only_invites = chat.admin_only_invites;
  row.allow_message_editing = chat.allow_message_editing;
  row.is_system = chat.is_system;
  row.role = chat.role;
  row.created_by_public_user_id = chat.created_by_public_user_id;
  if (chat.updated_at) row.updated_at = parse_server_timestamp(*chat.updated_at);
  return row;
}

CoreResult<std::string> encrypt_chat_metadata(std::string_view chat_key, std::string_view title,
                                              std::string_view description) {
  std::string json;
  try {
    common::json_writer::ObjectWriter object(json);
    object.string("title", common::utf8::trim(title))
        .string("description", common::utf8::trim(description))
        .close();
  } catch (...) {
    return std::unexpected(CoreError::crypto(std::string(chat_metadata_encoding_failed)));
  }
  auto sealed = crypto::encrypt_text(chat_key, json);
  if (!sealed) return std::unexpected(CoreError::crypto(std::move(sealed.error())));
  return std::move(*sealed);
}

// ---- ClientCore --------------------------------------------------------------------------------

CoreResult<models::Chat>
ClientCore::upsert_remote_chat_metadata(RemoteChat chat, std::string_view subtitle,
                                        std::optional<int64_t> own_public_user_id) {
  models::NewChat row = new_chat_from_remote(chat, subtitle, own_public_user_id);
  // Once the title and description travel encrypted, the server's plain ones are stale: the
  // decrypted ones in the row stay.
  if (has_encrypted_metadata(chat)) {
    auto stored = store_.chat_by_remote_id(chat.id);
    if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
    if (*stored) {
      row.title = (*stored)->title;
      row.description = (*stored)->description;
    }
  }
  auto written = store_.upsert_remote_chat(row);
  if (!written) return std::unexpected(CoreError::database(std::move(written.error())));
  if (chat.discussion)
    if (auto cached = store_.cache_discussion(written->id, *chat.discussion); !cached)
      return std::unexpected(CoreError::database(std::move(cached.error())));
  return std::move(*written);
}

CoreResult<std::vector<models::ChatMember>> ClientCore::cache_remote_chat_members(
    int64_t chat_id, const std::vector<protocol::chat_records::RemoteChatMember> &members) {
  if (members.empty()) {
    auto stored = store_.chat_members(chat_id);
    if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
    return std::move(*stored);
  }
  std::vector<models::ChatMember> rows;
  rows.reserve(members.size());
  for (const auto &member : members)
    rows.push_back(chat_member_from_remote(chat_id, member));
  if (auto replaced = store_.replace_chat_members(chat_id, rows); !replaced)
    return std::unexpected(CoreError::database(std::move(replaced.error())));
  return rows;
}

} // namespace client_core::service
