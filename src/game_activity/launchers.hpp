// Which launcher installed an executable, and whether an unknown executable looks like a game.
//
// Everything here only reads the file system, on the caller's thread, and never asks a launcher
// process. The install layouts recognised are Steam libraries ("steamapps/common/<game>" with
// their "appmanifest_<id>.acf"), Xbox packages ("MicrosoftGame.config"), Battle.net games
// (".build.info") and GOG games ("goggame-<id>.info"); the engine layouts are Unity, Unreal and
// Godot, macOS bundles included.
//
// Invariants:
// - Work is bounded: 9 ancestor folders, 4096 entries of a "steamapps" folder, 128 of a GOG game
//   folder, and no file above 1 MiB is read (`small_text`).
// - Nothing reports an error: an unreadable folder or file, a name that is not UTF-8 or a file
//   that does not parse only removes that piece of evidence. Once a Steam library layout is seen
//   above the executable, its answer is final.
// - An XML file with a document type declaration, or one that XML would not call well-formed
//   where pugixml reads on (a second root, a repeated attribute), never matches, and no entity is
//   ever loaded.
// - A file is opened only when its metadata says it is a regular file of at most 1 MiB.
//
// `Launchers` memoises the lookup per executable (a miss is kept too) for as long as the value
// lives; its owner drops it to see new installs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/game_activity.hpp"

namespace game_activity {

// A running executable no catalog knows that still looks like a game.
struct Candidate {
  std::string name;
  std::filesystem::path path; // absolute, as it was given
  bool confident = false;     // a launcher names it, or it has an engine layout
  std::optional<client_core::game_activity::GamePlatform> platform;

  bool operator==(const Candidate &) const = default;
};

} // namespace game_activity

namespace game_activity::launchers {

using client_core::game_activity::GamePlatform;
using Game = client_core::game_activity::catalog::Game;

inline constexpr std::size_t max_small_text_bytes = 1'048'576;
inline constexpr int lookup_folders = 9;
inline constexpr std::size_t max_steamapps_entries = 4096;
inline constexpr std::size_t max_gog_entries = 128;
inline constexpr int candidate_folders = 8;

struct Installation {
  std::string name; // may be empty for GOG
  std::optional<std::string> steam_app_id;
  std::optional<std::string> launcher_id;
  bool exact = false; // the launcher's files name this very executable
  GamePlatform platform = GamePlatform::steam;

  bool operator==(const Installation &) const = default;
};

// The uncached lookup for an executable path.
std::optional<Installation> installation(const std::filesystem::path &executable);
// The lookup's platform; none without an installation, or when `steam_app_id` is not empty and
// the installation's own Steam app id differs from it.
std::optional<GamePlatform> platform(const std::filesystem::path &executable,
                                     std::string_view steam_app_id);

class Launchers {
public:
  // An empty cache.
  static Launchers read() { return {}; }

  // The cached lookup, computed on first request.
  const Installation *installation(const std::filesystem::path &executable);
  // The launcher's exact game for this executable (Steam, GOG or Xbox).
  std::optional<Game> exact_game(const std::filesystem::path &executable);
  std::optional<Candidate> candidate(const std::filesystem::path &executable);

  // Executable (components joined, see `path_key`) to the lookup's result.
  std::map<std::string, std::optional<Installation>> installations;
  // Executable to `has_game_layout`, so a steady scan reads nothing for programs seen before.
  std::map<std::string, bool> layouts;

private:
  bool has_layout(const std::filesystem::path &executable);
};

// A whole file of at most 1 MiB that is valid UTF-8; none otherwise. Never blocks on a FIFO.
std::optional<std::string> small_text(const std::filesystem::path &path);
// The same bytes without the UTF-8 check (command lines, /proc files).
std::optional<std::string> small_bytes(const std::filesystem::path &path);
// `small_bytes` of a path relative to an open folder (a process's files under /proc).
std::optional<std::string> small_bytes_at(int folder_fd, const char *relative);

// `"key"<blank>"value"` of a Steam manifest line; the value may lack its closing quote. No
// escapes.
std::optional<std::pair<std::string_view, std::string_view>> quoted_fields(std::string_view line);
// The file stem with "-" and "_" as spaces, trimmed, when it is a valid game name.
std::optional<std::string> display_stem(const std::filesystem::path &executable);
// A Unity, Godot or Unreal layout around the executable.
bool has_game_layout(const std::filesystem::path &executable);
// `relative` (slashes or backslashes, plain names and "." only) under `folder` is `executable`.
bool matches_executable(const std::filesystem::path &folder, std::string_view relative,
                        const std::filesystem::path &executable);
// ".../X.app/Contents" of an executable in "X.app/Contents/MacOS".
std::optional<std::filesystem::path> macos_bundle_contents(const std::filesystem::path &executable);

} // namespace game_activity::launchers
