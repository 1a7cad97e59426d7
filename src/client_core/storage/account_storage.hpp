// Which database file belongs to the active account.
//
// Every account has its own database under the data folder: the legacy file "messenger.sqlite3"
// for the account named `legacy` (and for everything while no selection exists), and
// "accounts/<id>/messenger.sqlite3" for any other. The selection file "active-account.json" is
// written by the client core on sign-in and account switch; this process reads it once, so a
// switch takes effect only in the next process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace client_core::storage::account_storage {

inline constexpr std::string_view selection_file_name = "active-account.json";
inline constexpr std::string_view database_file_name = "messenger.sqlite3";
inline constexpr std::string_view accounts_folder_name = "accounts";

struct Selection {
  int64_t legacy = 0; // owns the legacy database
  int64_t active = 0; // the account whose database is in use
  bool operator==(const Selection &) const = default;
};

// Read fresh on every call; none when the file is missing, unreadable, not the JSON form
// ({"legacy": n, "active": n} or [legacy, active]) or names an id that is not > 0.
std::optional<Selection> read_selection(const std::filesystem::path &data);

// The process-wide selection: the first call reads it, later calls return that value and ignore
// their argument. Safe to call from many threads.
std::optional<Selection> selection(const std::filesystem::path &data);

std::filesystem::path database(const std::filesystem::path &data, int64_t legacy, int64_t active);

} // namespace client_core::storage::account_storage
