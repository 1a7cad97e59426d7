// Whole chat rows: reading, merging a chat from the server by its server id, deleting one chat or
// the chats the server no longer lists, settings, avatar, mute and pin, the own role, the
// subtitle, clearing the history and the sync floor from which the server import continues.
//
// Invariants: a channel always reads as admin-only with editing allowed. Deletes that cascade to
// attachment rows run in one transaction and remove those attachments' decrypted cached files
// before it commits: a process that dies in between leaves the rows (their files are fetched
// again, or removed by the next attempt), never a decrypted file that no row names.
#pragma once

#include <string_view>

#include "client_core/models.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage::chats {

// The 24 columns `map_chat` reads, in its order.
inline constexpr std::string_view chat_columns =
    "id, remote_id, title, subtitle, description, kind, avatar_path, is_private, "
    "admin_only_messages, admin_only_invites, allow_message_editing, unread_count, is_pinned, "
    "is_muted, pinned_message_id, pinned_message_body, role, created_by_public_user_id, "
    "updated_at, profile_background, profile_background_photo, public_link_slug, "
    "public_link_url, is_system";

sqlite::Result<models::Chat> map_chat(const sqlite::Row &row);

} // namespace client_core::storage::chats
