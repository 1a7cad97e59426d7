// Game activity: the wire record of a user's current game, its checks, and the record a profile
// answer lists.
//
// `GameActivity` travels over the realtime channel in both directions; readers never run the
// checks, callers call `GameActivity::valid` on what they read. `ActiveGame` is one activity of a
// profile answer: its reader refuses an activity the activity reader refuses, so one bad entry
// fails the whole answer. `catalog::Game` is a game that detection identified, and
// `catalog::folder_key` the form in which install folders and game names are compared.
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
// A JSON string holding a wire name, or the one-key object form {"steam": null}.
std::expected<GamePlatform, std::string> game_platform_from_value(const nlohmann::json &value);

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
  // JSON text through the strict reader (a repeated key fails), then as `from_value`.
  static std::expected<GameActivity, std::string> from_text(std::string_view text);
};

// A name shown to users: 1 to 96 characters (scalar values), none a control character or one of
// "/", "<", ">", "\\". An activity's name must also have no white space at either end.
bool valid_shown_name(std::string_view text);

// The activity as a compact JSON object with sorted keys; "public" only when true. None is
// written as null.
void append_json(std::string &out, const std::optional<GameActivity> &activity);

// The UUID text form: 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal digits of either case
// elsewhere.
bool valid_connection_id(std::string_view text);

struct ActiveGame {
  std::string connection_id; // not checked by the reader
  GameActivity activity;
  uint64_t ttl_secs = 0;

  bool operator==(const ActiveGame &) const = default;

  // An object with "connection_id", "activity" and "ttl_secs" (unknown keys of its own skipped,
  // the activity read by `GameActivity::from_value`), or an array of the three values in that
  // order.
  static std::expected<ActiveGame, std::string> from_value(const nlohmann::json &value);
};

namespace catalog {

// A game that detection, the registry or the user's own catalog identified.
struct Game {
  std::string id; // becomes `GameActivity::game_id`
  std::string name;
  bool automatic = true; // false only for a catalog entry the user added by hand
  std::optional<GamePlatform> platform;

  bool operator==(const Game &) const = default;
};

// ASCII letters and digits only, letters lower-cased; everything else (accented letters too)
// dropped: "Baldur’s Gate 3" gives "baldursgate3".
std::string folder_key(std::string_view text);

} // namespace catalog

} // namespace client_core::game_activity
