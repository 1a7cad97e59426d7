// `GameActivityUi`: the per-account game-activity state of the main window, as far as the frame
// drives it today: whose account it belongs to, that account's preferences, the realtime
// connection on which the server confirmed game-activity support, and the activities contacts
// publish.
//
// Preferences: one pretty-printed JSON file per account, "game-activity/{user id}.json" in the
// application data folder. They are read once, when the owner changes: the file, else the copy an
// older version kept as "game_activity_{user id}" in the install options (main file first, then
// its backup), which is then written to the account's file at once; else the defaults. Loading
// never reports anything; only a failed `save` is kept, in `save_error`. The install options are
// only read here.
//
// Server support as this state sees it:
//   disconnected (no socket time, no connection) --socket_connected--> waiting for confirmation
//   waiting --set_connection(number)--> confirmed; confirmed --socket_connected / set_connection
//   (none)--> waiting / disconnected
// Only the confirmed state may publish; every change of connection forgets what was published.
// A change of owner returns everything to the empty state. Interface thread only; no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  // The file's exact bytes; none when a path is not UTF-8, which JSON cannot carry.
  std::optional<std::string> to_text() const;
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

struct RemoteGame {
  client_core::game_activity::GameActivity activity;
  Instant received_at;
  Instant expires_at;
};

class GameActivityUi {
public:
  using Clock = std::function<Instant()>;

  GameActivityUi() = default;
  // Tests give the state their own clock.
  explicit GameActivityUi(Clock clock) : clock_(std::move(clock)) {}

  // Every frame with the signed-in account's user id (none while nobody is); a new owner starts
  // from the empty state with that account's preferences loaded.
  void set_owner(std::optional<int64_t> owner);
  // Writes the preferences to the owner's file; `save_error` tells how it went.
  void save();
  // "game-activity/{id}.json" in the application data folder; creates nothing.
  static std::filesystem::path preferences_path(int64_t user_id);
  // None when the realtime worker (re)starts or fails; the number when the server confirms
  // game-activity support on that connection.
  void set_connection(std::optional<uint64_t> connection);
  // The realtime socket connected: a new connection awaits confirmation.
  void socket_connected();
  // A contact's activity on one of their connections (none: they stopped there). Returns the
  // activity when the contact has just started a game the user should hear of.
  std::optional<client_core::game_activity::GameActivity>
  receive(int64_t contact, const std::string &connection_id,
          std::optional<client_core::game_activity::GameActivity> activity);

  std::optional<int64_t> owner;
  std::optional<uint64_t> connection;
  Preferences preferences;
  // Why the last save failed; none after a good save and after an owner switch.
  std::optional<std::string> save_error;
  // The last activity handed to the realtime channel, and when (a clear counts too).
  std::optional<client_core::game_activity::GameActivity> published;
  std::optional<Instant> sent_at;
  std::optional<Instant> socket_connected_at;
  std::map<std::pair<int64_t, std::string>, RemoteGame> remote;
  std::map<int64_t, Instant> heard_at;

private:
  Instant now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  Clock clock_;
};

} // namespace game_activity
