// Each chat's member list as last fetched from the server: names, roles, the profile fields a
// member chose to show and an optional last known position.
//
// Invariants: one row per (chat, public user id); a whole list is rewritten only when it differs
// from the stored one, compared in public-user-id order.
#pragma once

#include <string_view>

#include "client_core/models.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage::members {

// The 24 columns `map_chat_member` reads, in its order.
inline constexpr std::string_view member_columns =
    "chat_id, public_user_id, username, first_name, last_name, phone, email, avatar_path, about, "
    "birthday, username_color, show_username_color, show_about, show_avatar, show_first_name, "
    "show_last_name, show_phone, show_email, show_birthday, show_last_seen, role, status, "
    "last_seen_label, profile_coordinates";

// Stored coordinates that do not parse read as absent.
sqlite::Result<models::ChatMember> map_chat_member(const sqlite::Row &row);

} // namespace client_core::storage::members
