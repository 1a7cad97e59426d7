/*
 * Names the game behind an executable path or a Java command line. A path goes through identify,
 * which compares the file name first and the folder keys around it second, against the table and
 * then against the registry entries passed in. A command line goes through identify_java, which
 * collects signs word by word and turns to the disk for the launcher only when the words name
 * none. Nothing is kept between calls: the table is constant and the folder keys live for one
 * lookup.
 */
#include "game_activity/catalog.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "game_activity/launchers.hpp"
#include "game_activity/proposal_widget.hpp"

namespace game_activity::catalog {

// Matching order is table order.
const std::array<TableEntry, table_size> table{{
    {"cyberpunk_2077", "Cyberpunk 2077", {"cyberpunk2077.exe"}, {"cyberpunk2077"}, "1091500"},
    {"elden_ring", "Elden Ring", {"eldenring.exe"}, {"eldenring"}, "1245620"},
    {"counter_strike_2",
     "Counter-Strike 2",
     {"cs2.exe", "cs2"},
     {"counterstrikeglobaloffensive", "counterstrike2"},
     "730"},
    {"dota_2", "Dota 2", {"dota2.exe", "dota2"}, {"dota2beta", "dota2"}, "570"},
    {"baldurs_gate_3",
     "Baldur\u2019s Gate 3",
     {"bg3.exe", "bg3_dx11.exe", "baldurs gate 3"},
     {"baldursgate3", "baldursgate3app"},
     "1086940"},
    {"terraria",
     "Terraria",
     {"terraria.exe", "terraria.bin.x86_64", "terraria"},
     {"terraria", "terrariaapp"},
     "105600"},
    {"stardew_valley",
     "Stardew Valley",
     {"stardew valley.exe", "stardewvalley", "stardew valley"},
     {"stardewvalley", "stardewvalleyapp"},
     "413150"},
    {"factorio", "Factorio", {"factorio.exe", "factorio"}, {"factorio", "factorioapp"}, "427520"},
    {"hades", "Hades", {"hades.exe", "hades"}, {"hades", "hadesapp"}, "1145360"},
    {"hades_2",
     "Hades II",
     {"hades2.exe", "hades ii"},
     {"hadesii", "hades2", "hadesiiapp"},
     "1145350"},
    {"forza_horizon_5", "Forza Horizon 5", {"forzahorizon5.exe"}, {"forzahorizon5"}, "1551360"},
    {"overwatch_2", "Overwatch 2", {"overwatch.exe"}, {"overwatch", "overwatch2"}, "2357570"},
    {"diablo_4", "Diablo IV", {"diablo iv.exe", "diablo iv"}, {"diabloiv", "diablo4"}, "2344520"},
    {"world_of_warcraft",
     "World of Warcraft",
     {"wow.exe", "wowclassic.exe", "wowclassic", "world of warcraft"},
     {"worldofwarcraft", "worldofwarcraftapp"},
     ""},
    {"starcraft_2",
     "StarCraft II",
     {"sc2_x64.exe", "starcraft ii"},
     {"starcraftii", "starcraftiiapp"},
     ""},
    {"diablo_3",
     "Diablo III",
     {"diablo iii.exe", "diablo iii64.exe", "diablo iii"},
     {"diabloiii", "diabloiiiapp"},
     ""},
    {"hearthstone",
     "Hearthstone",
     {"hearthstone.exe", "hearthstone"},
     {"hearthstone", "hearthstoneapp"},
     ""},
    {"fortnite",
     "Fortnite",
     {"fortniteclient-win64-shipping.exe"},
     {"fortnite", "fortnitegame"},
     ""},
    {"valorant", "VALORANT", {"valorant-win64-shipping.exe"}, {"valorant"}, ""},
}};

namespace {

namespace fs = std::filesystem;
using client_core::game_activity::GamePlatform;
using client_core::game_activity::catalog::folder_key;

std::string lower(std::string_view text) { return common::text_case::to_lower_ascii(text); }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The folder keys of the executable's nearest folders, nearest first, stopping at the root.
std::vector<std::string> ancestor_keys(const fs::path &path, int count) {
  std::vector<std::string> keys;
  fs::path folder = path.parent_path();
  // For /games/Hades/bin/hades the loop takes bin, Hades, games and last the root, whose name is
  // empty. The root is its own parent, so without the break below it would be taken again until
  // count ran out.
  for (int step = 0; step < count && !folder.empty(); ++step) {
    const std::string name = folder.filename().native();
    // A name that is not UTF-8 still uses up one of the steps, but its empty key can match
    // nothing, because has refuses an empty value.
    keys.push_back(common::utf8::valid(name) ? folder_key(name) : std::string());
    if (!folder.has_relative_path()) break;
    folder = folder.parent_path();
  }
  return keys;
}

// Entries with fewer names than their array has places are padded with empty names. The test for
// an empty value keeps an unknown name or key from matching that padding.
template <class Names> bool has(const Names &names, std::string_view value) {
  return std::any_of(std::begin(names), std::end(names),
                     [&](const auto &name) { return !value.empty() && name == value; });
}

bool white_at(std::string_view text, std::size_t pos) {
  return common::utf8::trim_start(text.substr(pos, common::utf8::char_length(text, pos))).empty();
}

// Pieces between runs of Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (white_at(text, pos)) {
      pos += common::utf8::char_length(text, pos);
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size() && !white_at(text, pos))
      pos += common::utf8::char_length(text, pos);
    // The pieces are views into text, so they are valid only as long as the caller's string.
    out.push_back(text.substr(start, pos - start));
  }
  return out;
}

// The error_code overload makes a missing file or a refused folder count as no file instead of
// throwing out of the search.
bool regular_file(const fs::path &path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The "--gameDir" folder of the unsplit command line: quoted, or its first word as it is.
std::optional<std::string> game_folder(std::string_view command_line) {
  constexpr std::string_view flag = "--gameDir ";
  const std::size_t at = command_line.find(flag);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = common::utf8::trim_start(command_line.substr(at + flag.size()));
  // Only quotes can show where a folder with spaces ends: /a b/c in quotes comes back whole, while
  // the same text without them gives /a. An opening quote that is never closed falls through to
  // the first word, quote included.
  if (rest.starts_with('"')) {
    const std::size_t close = rest.find('"', 1);
    if (close != std::string_view::npos) return std::string(rest.substr(1, close - 1));
  }
  const auto pieces = words(rest);
  if (pieces.empty()) return std::nullopt;
  return std::string(pieces.front());
}

std::optional<GamePlatform> instance_launcher(std::string_view command_line) {
  const auto folder = game_folder(command_line);
  if (!folder) return std::nullopt;
  std::optional<fs::path> instance;
  // Its components: with a trailing slash the first parent step would stay in the same folder.
  fs::path candidate = path_key(*folder);
  for (int step = 0; step < 3 && !candidate.empty(); ++step) {
    if (regular_file(candidate / "instance.cfg")) {
      instance = candidate;
      break;
    }
    candidate = candidate.parent_path();
  }
  if (!instance) return std::nullopt;
  fs::path at = *instance;
  for (int step = 0; step < 7 && !at.empty(); ++step) {
    const std::string name = at.filename().native();
    const std::string key = common::utf8::valid(name) ? folder_key(name) : std::string();
    if (key == "multimc") return GamePlatform::multi_mc;
    if (key == "prismlauncher") return GamePlatform::prism_launcher;
    if (!at.has_relative_path()) break;
    at = at.parent_path();
  }
  return std::nullopt;
}

} // namespace

std::string executable(const std::filesystem::path &path) {
  const std::string name = path.filename().native();
  if (!common::utf8::valid(name)) return {};
  return lower(name);
}

std::optional<Game> identify(const std::filesystem::path &path,
                             const registry::Registry &registry) {
  const std::string name = executable(path);
  if (name.empty()) return std::nullopt;
  std::optional<std::vector<std::string>> keys; // worked out for the first named entry only
  // The name test comes first; the folder keys are built when an entry first passes it and are
  // then reused for later entries. One matching folder is enough, however near it is within the
  // limit.
  const auto matches = [&](const auto &executables, const auto &folders) {
    if (!has(executables, name)) return false;
    if (!keys) keys = ancestor_keys(path, identify_folders);
    return std::any_of(keys->begin(), keys->end(),
                       [&](const std::string &key) { return has(folders, key); });
  };
  const auto found = [&](std::string_view id, std::string_view shown, std::string_view steam) {
    return Game{std::string(id), std::string(shown), true, launchers::platform(path, steam)};
  };
  for (const TableEntry &entry : table)
    if (matches(entry.executables, entry.folders)) return found(entry.id, entry.name, entry.steam);
  for (const registry::Entry &entry : registry.games)
    if (matches(entry.executables, entry.folders)) return found(entry.id, entry.name, entry.steam);
  return std::nullopt;
}

// Needs two separate signs before it names the game: a known main class, and game arguments or
// library paths in Minecraft's manner. Either one alone gives none. The launcher is optional and
// does not decide whether the game is recognised.
std::optional<Game> identify_java(std::string_view command_line) {
  bool class_seen = false;
  bool arguments_seen = false;
  std::optional<GamePlatform> launcher;
  for (std::string_view piece : words(command_line)) {
    while (piece.starts_with('"'))
      piece.remove_prefix(1);
    while (piece.ends_with('"'))
      piece.remove_suffix(1);
    if (piece == "--gameDir" || piece == "--assetsDir") {
      arguments_seen = true;
    } else if (piece == "org.multimc.EntryPoint") {
      class_seen = true;
      launcher = GamePlatform::multi_mc;
    } else if (piece == "org.prismlauncher.EntryPoint") {
      class_seen = true;
      launcher = GamePlatform::prism_launcher;
    } else if (piece == "net.minecraft.client.main.Main" ||
               piece == "net.minecraft.launchwrapper.Launch" ||
               piece == "org.quiltmc.loader.impl.launch.knot.KnotClient" ||
               piece == "net.fabricmc.loader.impl.launch.knot.KnotClient") {
      class_seen = true;
    } else {
      const std::string lowered = lower(piece);
      if (contains(lowered, "minecraft") &&
          (contains(lowered, "libraries") || contains(lowered, "versions")))
        arguments_seen = true;
      // A path naming prismlauncher replaces whatever was found before, while the other three
      // names only fill an empty launcher. Paths naming both multimc and prismlauncher therefore
      // end as Prism Launcher in either order.
      if (contains(lowered, "prismlauncher"))
        launcher = GamePlatform::prism_launcher;
      else if (contains(lowered, "multimc") && !launcher)
        launcher = GamePlatform::multi_mc;
      else if (contains(lowered, "modrinth") && !launcher)
        launcher = GamePlatform::modrinth;
      else if (contains(lowered, "curseforge") && !launcher)
        launcher = GamePlatform::curse_forge;
    }
  }
  if (!class_seen || !arguments_seen) return std::nullopt;
  // This reads the disk, so it runs only for a command line already accepted and still without a
  // launcher.
  if (!launcher) launcher = instance_launcher(command_line);
  // The weakest sign comes last, since other launchers also keep a folder of that name inside
  // their instances. Without it the game is still returned, with no platform.
  if (!launcher && contains(lower(command_line), ".minecraft"))
    launcher = GamePlatform::minecraft_launcher;
  return Game{std::string(minecraft_id), std::string(minecraft_name), true, launcher};
}

std::optional<std::string> steam_id(std::string_view game_id) {
  // steam_620 gives 620, and the prefix alone gives an empty id. hades gives 1145360 from the
  // table, while valorant has an empty Steam field there and gives none.
  if (game_id.starts_with("steam_")) return std::string(game_id.substr(6));
  for (const TableEntry &entry : table)
    if (entry.id == game_id && !entry.steam.empty()) return std::string(entry.steam);
  return std::nullopt;
}

} // namespace game_activity::catalog
