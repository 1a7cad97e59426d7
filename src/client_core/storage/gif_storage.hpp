// The user's GIF library in the account database: saved GIFs (at most 32) and the 24 GIFs used
// most recently that are not saved, each with its description, animation bytes and, once the
// client core stores one, its preview bytes. Rows are per owner (the signed-in user's public id)
// and keyed by "{provider}:{id}".
//
// The table is not part of the base schema: every operation creates it first, so it comes into
// being with the first GIF operation of an account. The two writing operations
// (SqliteStore::remember_gif, SqliteStore::replace_saved_gifs) each run in one transaction and
// leave no partial change behind; their input is checked before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace client_core::storage::gif_storage {

inline constexpr std::size_t max_saved = 32;
inline constexpr std::size_t max_recent = 24;
inline constexpr std::size_t max_listed = 56;
inline constexpr std::size_t max_media_bytes = 12 * 1024 * 1024;
static_assert(max_listed == max_saved + max_recent);

inline constexpr std::string_view saved_limit_error = "Saved GIF limit: 32";

inline constexpr std::string_view table_sql =
    "CREATE TABLE IF NOT EXISTS gif_library (owner INTEGER NOT NULL, gif_key TEXT NOT NULL, "
    "entry TEXT NOT NULL, media BLOB NOT NULL, preview BLOB NOT NULL DEFAULT X'', "
    "saved INTEGER NOT NULL DEFAULT 0, used_at INTEGER NOT NULL, PRIMARY KEY(owner, gif_key))";

} // namespace client_core::storage::gif_storage
