// Game activity: the wire record of a user's current game, its checks, and the record a profile
// answer lists.
//
// `GameActivity` travels over the realtime channel in both directions; readers never run the
// checks, callers call `GameActivity::valid` on what they read. `ActiveGame` keeps the activity
// of a profile answer as its compact JSON text, passed on unread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace client_core::game_activity {

enum class GameState { running, foreground, background };
enum class GamePlatform {
  steam,
  epic_games,
  gog,
  xbox,
  battle_net,
  prism_launcher,
  multi_mc,
  android,
  minecraft_launcher,
  modrinth,
  curse_forge,
};

std::string_view to_text(GameState state);
std::string_view to_text(GamePlatform platform);
// The wire name exactly (case-sensitive); none for anything else.
std::optional<GameState> game_state_from_text(std::string_view text);
std::optional<GamePlatform> game_platform_from_text(std::string_view text);

inline constexpr size_t max_game_id_bytes = 80;
inline constexpr size_t max_name_chars = 96;
inline constexpr uint32_t max_elapsed_secs = 2'678'400; // 31 days

struct GameActivity {
  std::string game_id;
  std::string name;
  GameState state = GameState::running;
  std::optional<GamePlatform> platform;
  std::optional<uint32_t> elapsed_secs;
  bool automatic = false;
  bool is_public = false; // "public" on the wire

  bool operator==(const GameActivity &) const = default;

  // The id, name and elapsed-time limits. Never fails.
  static bool valid(const GameActivity &activity);

  // An object of the seven keys (any other key refused, "public" defaulting to false), or an
  // array of the values in field order that may stop after "automatic".
  static std::expected<GameActivity, std::string> from_value(const nlohmann::json &value);
  // Null gives none; any other value is read as above.
  static std::expected<std::optional<GameActivity>, std::string>
  optional_from_value(const nlohmann::json &value);
};

// The activity as a compact JSON object with sorted keys; "public" only when true. None is
// written as null.
void append_json(std::string &out, const std::optional<GameActivity> &activity);

// The UUID text form: 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal digits of either case
// elsewhere.
bool valid_connection_id(std::string_view text);

struct ActiveGame {
  std::string connection_id;
  std::string activity; // the activity object as compact JSON
  uint64_t ttl_secs = 0;

  bool operator==(const ActiveGame &) const = default;

  // An object with "connection_id", "activity" and "ttl_secs" (unknown keys skipped), or an
  // array of the three values in that order.
  static std::expected<ActiveGame, std::string> from_value(const nlohmann::json &value);
};

} // namespace client_core::game_activity
