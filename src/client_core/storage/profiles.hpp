// The signed-in user's rows in `local_users`: reading the active profile, storing the server's
// profile and the editor's changes, and the profile key of each local user.
//
// Invariants: `auth_token` holds NULL or the keyring marker, never a token; a profile key lives in
// the keyring under "profile-key-<local id>" and the column keeps only the marker once the row id
// is known. A marker without a keyring session means signed out: it is never handed out as a
// token.
#pragma once

#include <string>
#include <string_view>

#include "client_core/models.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage::profiles {

inline constexpr std::string_view default_username_color = "#2A8BE0";
inline constexpr std::string_view default_profile_background = "solid:#C47A38";
inline constexpr std::string_view profile_key_secret_prefix = "profile-key-";

// The 25 columns `map_user_profile` reads, in its order.
inline constexpr std::string_view profile_columns =
    "id, server_user_id, public_user_id, first_name, last_name, username, email, phone, "
    "avatar_path, about, personal_channel, username_color, profile_background, "
    "profile_background_photo, birthday, show_first_name, show_last_name, show_username_color, "
    "show_about, show_avatar, show_phone, show_email, privacy_settings, auth_token, updated_at";

// One row of `profile_columns`. An unreadable privacy column falls back to the legacy flags.
sqlite::Result<models::UserProfile> map_user_profile(const sqlite::Row &row);

// Trimmed; empty gives the default.
std::string normalized_username_color(std::string_view color);
std::string normalized_profile_background(std::string_view background);

} // namespace client_core::storage::profiles
