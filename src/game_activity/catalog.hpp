// The built-in game catalog: nineteen well-known games matched by executable name and install
// folder, then the signed registry's entries the same way, Minecraft: Java Edition recognised from
// a Java command line, and the Steam app ids of known games.
//
// A match needs both the executable's file name (ASCII-lowered, exact) and one of the entry's
// folder keys among the executable's eight nearest folders: a table name anywhere else is not a
// game. The table is checked before the registry, so the registry never overrides it. Pure apart
// from the launcher lookup of a matched entry's platform and the "instance.cfg" checks.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game_activity/registry.hpp"
#include "records/game_activity.hpp"

namespace game_activity::catalog {

using Game = client_core::game_activity::catalog::Game;

inline constexpr int identify_folders = 8;
inline constexpr std::string_view minecraft_id = "minecraft_java";
inline constexpr std::string_view minecraft_name = "Minecraft: Java Edition";

struct TableEntry {
  std::string_view id;
  std::string_view name;
  std::array<std::string_view, 4> executables; // empty names unused
  std::array<std::string_view, 3> folders;
  std::string_view steam; // empty: none
};

inline constexpr std::size_t table_size = 19;
extern const std::array<TableEntry, table_size> table;

// The file name with ASCII letters lowered; empty without a UTF-8 file name.
std::string executable(const std::filesystem::path &path);
// The table, then the registry's entries in their order; the first match wins.
std::optional<Game> identify(const std::filesystem::path &executable,
                             const registry::Registry &registry);
// Minecraft: Java Edition from a Java command line (arguments joined by spaces).
std::optional<Game> identify_java(std::string_view command_line);
// "steam_<id>" gives the id; a table game its app id; anything else none.
std::optional<std::string> steam_id(std::string_view game_id);

} // namespace game_activity::catalog
