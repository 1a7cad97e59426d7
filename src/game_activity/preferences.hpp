// One account's game-activity preferences and the user's own catalog of games, with the file
// form they are kept in. Plain values: the state of the main window owns them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/game_activity.hpp"

namespace game_activity {

using Instant = std::chrono::steady_clock::time_point;

// How long a contact's activity counts without being heard again.
inline constexpr std::chrono::seconds remote_activity_lifetime{40};

// One game of the user's own catalog.
struct CustomGame {
  std::string id; // "local_" and 32 hex digits for entries the program made
  std::string name;
  std::filesystem::path executable; // identifies the entry
  std::optional<client_core::game_activity::GamePlatform> platform;
  bool automatic = false; // added from a detection, not by hand

  bool operator==(const CustomGame &) const = default;
};

// One account's game-activity preferences, in the order of their file.
struct Preferences {
  bool detect = true;
  bool share = true;
  bool share_elapsed = true;
  bool share_all = false; // sent as the activity's "public" flag
  bool notify_contacts_playing = true;
  bool auto_add = false;
  std::vector<std::filesystem::path> dismissed;     // declined proposals
  std::map<std::string, std::string> android_games; // kept as read; nothing else uses it
  std::optional<std::string> preferred;             // the game id the user chose to show
  std::map<std::string, std::string> hidden;        // game id to name
  std::map<std::string, std::filesystem::path> hidden_executables; // game id to path
  std::vector<CustomGame> custom;

  bool operator==(const Preferences &) const = default;

  // Hidden by id, or by an executable equal (component by component) to a hidden one.
  bool is_hidden(std::string_view game_id,
                 const std::optional<std::filesystem::path> &executable) const;

  // The file's JSON text or value: members in any order, each may be absent; others ignored. Also
  // the array form of the values in file order, which may stop early.
  static std::expected<Preferences, std::string> from_text(std::string_view text);
  static std::expected<Preferences, std::string> from_value(const nlohmann::json &value);
  // The file's exact bytes. An entry whose path is not UTF-8, which JSON cannot carry, is left
  // out (a declined proposal, a hidden game's executable, a catalog game), so that one such path
  // never stops every later change from being saved.
  std::string to_text() const;
};

// Largest preferences file read; a larger one counts as rejected.
inline constexpr std::size_t max_preferences_bytes = 8U << 20;
// The member of the install options that held an account's preferences in older versions.
inline constexpr std::string_view install_options_member_prefix = "game_activity_";

// A name shown to users: 1 to 96 characters, no control character, none of "/", "\", "<", ">".
bool valid_name(std::string_view text);

// Replaces `target` whole: its folder made when missing, the bytes written to a fresh
// ".game-{16 hex}.tmp" beside it (created exclusively, never through a link), flushed and renamed
// over it. A failure removes the temporary file; the error names the system's reason.
std::expected<void, std::string> write_atomic(const std::filesystem::path &target,
                                              std::string_view bytes);

// Removes the ".game-{16 hex}.tmp" files of this user in `folder` that a writer killed before its
// rename left, once older than `age`; the number removed.
std::size_t remove_stale_temporaries(const std::filesystem::path &folder, std::chrono::seconds age);

} // namespace game_activity
