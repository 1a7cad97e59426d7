// The built-in catalog: executables matched by name inside their install folders, the registry
// after the table, Minecraft from Java command lines and the Steam ids of known games.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "game_activity/catalog.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace catalog_test {
namespace {

namespace fs = std::filesystem;
namespace catalog = game_activity::catalog;
using client_core::game_activity::GamePlatform;
using velmora::testing::test_folder;
using velmora::testing::write_all;

// Resolves executable paths and Java command lines to games, and compares the ids, names and
// platforms that come back with literal expectations. Path cases mostly go through id_of, which
// reduces a match to its id. Unless a test passes its own registry they use the empty one declared
// here, so only the built-in table can answer. The Steam library and launcher instance tests first
// write files under test_folder(), because those answers depend on what is on disk as well as on
// the path.
const game_activity::registry::Registry no_registry;

std::optional<std::string> id_of(const fs::path &exe,
                                 const game_activity::registry::Registry &registry = no_registry) {
  const auto game = catalog::identify(exe, registry);
  // Wrapping the id in an optional gives the conditional a type that std::nullopt can convert to;
  // a bare string would not compile here.
  return game ? std::optional(game->id) : std::nullopt;
}

TEST(GameCatalog, TheTable) {
  // An assertion that stops the test, because table[4] is indexed further down.
  ASSERT_EQ(catalog::table.size(), 19U);
  std::set<std::string_view> ids;
  for (const auto &entry : catalog::table) {
    ids.insert(entry.id);
    // Stored names must already be in the form executable() produces. It lowercases, so an entry
    // written "B.EXE" would come back as "b.exe" and fail here.
    for (const auto executable : entry.executables)
      EXPECT_EQ(executable, catalog::executable(std::string(executable))) << entry.id;
    for (const auto folder : entry.folders) {
      // Folder lists may hold empty strings, which are passed over; every other folder must equal
      // its own folder_key.
      if (folder.empty()) continue;
      EXPECT_EQ(client_core::game_activity::catalog::folder_key(folder), folder);
    }
  }
  // The set drops duplicates, so two entries sharing an id would leave fewer than 19.
  EXPECT_EQ(ids.size(), 19U);
  EXPECT_EQ(catalog::table[4].name, "Baldur\u2019s Gate 3");
}

// Both the file name and a folder above it have to match. Case and punctuation in the folder do
// not matter: "Cyberpunk 2077" and "CYBERPUNK-2077" give the same id, while the same executable
// under "Other" gives none. A bare "cs2" has no folder to match, and a name ending in the byte
// 0xff is not valid UTF-8 and matches nothing.
TEST(GameCatalog, ExecutablesInsideTheirFolders) {
  struct Case {
    fs::path exe;
    std::optional<std::string> id;
  } cases[] = {
      {"/g/Cyberpunk 2077/bin/x64/CyberPunk2077.EXE", "cyberpunk_2077"},
      {"/g/CYBERPUNK-2077/Cyberpunk2077.exe", "cyberpunk_2077"},
      {"/g/Other/Cyberpunk2077.exe", std::nullopt},
      {"/g/Cyberpunk 2077/Cyberpunk2077.exe.bak", std::nullopt},
      {"/s/Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2", "counter_strike_2"},
      {"/s/Counter-Strike Global Offensive/game/bin/linuxsteamrt64/CS2.exe", "counter_strike_2"},
      {"/s/Baldurs Gate 3/bin/bg3_dx11.exe", "baldurs_gate_3"},
      {"/s/Stardew Valley/Stardew Valley", "stardew_valley"},
      {"/s/Hades II/Ship/Hades II", "hades_2"},
      {"/s/Hades II/Ship/Hades", std::nullopt}, // Hades's name in Hades II's folder
      {"/s/World of Warcraft/_classic_/WowClassic.exe", "world_of_warcraft"},
      {"/s/Fortnite/FortniteGame/Binaries/Win64/FortniteClient-Win64-Shipping.exe", "fortnite"},
      {"/s/Riot Games/VALORANT/live/ShooterGame/Binaries/Win64/VALORANT-Win64-Shipping.exe",
       "valorant"},
      {"/s/Dota 2/game/bin/linuxsteamrt64/dota2\xff", std::nullopt},
      {"cs2", std::nullopt},
      {"/", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(id_of(c.exe), c.id) << c.exe;
  // The id alone does not show the other fields. Nothing on this path points to a store, so the
  // game is recognised with its platform left empty.
  const auto game = catalog::identify("/g/Cyberpunk 2077/bin/x64/Cyberpunk2077.exe", no_registry);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->name, "Cyberpunk 2077");
  EXPECT_TRUE(game->automatic);
  EXPECT_EQ(game->platform, std::nullopt);
}

TEST(GameCatalog, TheMatchingFolderAsEighthAncestorMatchesTheNinthNot) {
  // Counting up from the file, the folders are 7, 6, 5, 4, 3, 2, 1 and then ELDEN RING, the
  // eighth. One more level on the next line makes it the ninth, out of reach.
  EXPECT_EQ(id_of("/g/ELDEN RING/1/2/3/4/5/6/7/eldenring.exe"), "elden_ring");
  EXPECT_EQ(id_of("/g/ELDEN RING/1/2/3/4/5/6/7/8/eldenring.exe"), std::nullopt);
  // The walk stops at the root.
  EXPECT_EQ(id_of("/eldenring/eldenring.exe"), "elden_ring");
}

TEST(GameCatalog, TheRegistryAfterTheTable) {
  game_activity::registry::Registry registry;
  registry.revision = 3;
  // Claims the same executable and folder as the built-in Elden Ring, so the lookup below shows
  // that the table wins when both could answer.
  registry.games.push_back(
      {"elden_copy", "Elden Copy", {"eldenring.exe"}, {"eldenring"}, "", {}, {}, {}});
  // Known to the registry alone. Its folder key must match whole: "Tiny Game" becomes "tinygame"
  // and matches, while the folder "Tiny" does not.
  registry.games.push_back(
      {"tiny_game", "Tiny Game", {"tiny.x86_64"}, {"tinygame"}, "99", {}, {}, {}});
  EXPECT_EQ(id_of("/g/Elden Ring/eldenring.exe", registry), "elden_ring");
  EXPECT_EQ(id_of("/g/Tiny Game/bin/tiny.x86_64", registry), "tiny_game");
  EXPECT_EQ(id_of("/g/Tiny Game/bin/Tiny.x86_64", registry), "tiny_game");
  EXPECT_EQ(id_of("/g/Tiny/bin/tiny.x86_64", registry), std::nullopt);
}

TEST(GameCatalog, APlatformOnlyWhenTheSteamLibraryAgrees) {
  const fs::path library = test_folder() / "steamapps";
  const fs::path dota = library / "common/dota 2 beta/game/bin/linuxsteamrt64/dota2";
  write_all(dota, "x");
  // The manifest's app id is the one the catalog holds for dota_2, and installdir names the folder
  // under common that contains the executable. Together they let the platform be reported as
  // Steam.
  write_all(library / "appmanifest_570.acf",
            "\"AppState\"\n{\n\"appid\" \"570\"\n\"installdir\" \"dota 2 beta\"\n}\n");
  const auto game = catalog::identify(dota, no_registry);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->id, "dota_2");
  EXPECT_EQ(game->platform, GamePlatform::steam);
  // Another game's library folder: the app ids differ.
  write_all(library / "appmanifest_570.acf", "\"appid\" \"571\"\n\"installdir\" \"dota 2 beta\"\n");
  // The rename makes the file name agree with the 571 written inside it and leaves no manifest for
  // 570. The executable and folder still identify dota_2, but the library now assigns that folder
  // to another app, so only the platform is lost.
  fs::rename(library / "appmanifest_570.acf", library / "appmanifest_571.acf");
  const auto other = catalog::identify(dota, no_registry);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->platform, std::nullopt);
}

constexpr std::string_view knot = "net.fabricmc.loader.impl.launch.knot.KnotClient";

// A game's main class is not enough on its own: it needs a further sign such as --gameDir,
// --assetsDir or a Minecraft versions or libraries path. The reverse holds too, as server.jar with
// --gameDir is no game.
TEST(GameCatalog, MinecraftFromJavaCommandLines) {
  const fs::path root = test_folder();
  // A folder name with a space: its key is the launcher's, its pieces hold no launcher mark.
  const fs::path instance = root / "Prism Launcher/instances/My Pack";
  // Only the instance folder is created. The command line names its "minecraft" subfolder, which
  // does not exist on disk, so the search must climb from the path as written.
  write_all(instance / "instance.cfg", "name=My Pack\n");
  const std::string k(knot);
  struct Case {
    std::string command_line;
    // The outer optional says whether a game is found, the inner one whether its launcher is
    // known. std::optional<GamePlatform>() therefore means a game with no known launcher, unlike
    // std::nullopt.
    std::optional<std::optional<GamePlatform>> expected; // none: no game
  } cases[] = {
      {"java -Xmx2G net.minecraft.client.main.Main --username a", std::nullopt},
      {"java -cp /h/game.jar " + k + " --width 800", std::nullopt},
      {"java -jar server.jar --gameDir /srv", std::nullopt},
      {"", std::nullopt},
      {"java " + k + " --gameDir /x", std::optional<GamePlatform>()},
      {"java \"" + k + "\" \"--assetsDir\" /x", std::optional<GamePlatform>()},
      {"java -cp /h/x/Minecraft/versions/1.20/1.20.jar " + k, std::optional<GamePlatform>()},
      {"java\u00a0" + k + "\u2003--gameDir\u00a0/x", std::optional<GamePlatform>()},
      // "net.minecraft" itself holds the official launcher's ".minecraft" mark.
      {"java net.minecraft.client.main.Main --gameDir /x", GamePlatform::minecraft_launcher},
      {"java -cp /h/.minecraft/libraries/a.jar " + k, GamePlatform::minecraft_launcher},
      {"java org.multimc.EntryPoint /h/PrismLauncher/libraries/minecraft.jar",
       GamePlatform::prism_launcher},
      {"java org.prismlauncher.EntryPoint /h/multimc/minecraft/libraries",
       GamePlatform::prism_launcher},
      {"java -cp /h/MultiMC/minecraft/libraries/a.jar " + k, GamePlatform::multi_mc},
      {"java -Dx=/h/modrinth/minecraft/versions " + k, GamePlatform::modrinth},
      {"java -Dx=/h/curseforge/minecraft/versions -Dy=/h/modrinth " + k, GamePlatform::curse_forge},
      // The quoted game folder with spaces finds the instance file one folder up.
      {"java " + k + " --gameDir \"" + (instance / "minecraft").native() + "\" --width 800",
       GamePlatform::prism_launcher},
      // An unterminated quote stays part of the first word, which names no folder.
      {"java " + k + " --gameDir \"" + instance.native() + " --width 800",
       std::optional<GamePlatform>()},
  };
  // Where Prism and MultiMC marks appear together, Prism wins in either order, as the two
  // EntryPoint cases show.
  for (const Case &c : cases) {
    const auto game = catalog::identify_java(c.command_line);
    // Comparing presence first, and stopping on a mismatch, makes it valid to dereference
    // c.expected after the continue.
    ASSERT_EQ(game.has_value(), c.expected.has_value()) << c.command_line;
    if (!game) continue;
    EXPECT_EQ(game->id, "minecraft_java");
    EXPECT_EQ(game->name, "Minecraft: Java Edition");
    EXPECT_TRUE(game->automatic);
    EXPECT_EQ(game->platform, *c.expected) << c.command_line;
  }
}

TEST(GameCatalog, TheInstanceFileNamesTheLauncher) {
  // The space keeps the plain text "multimc" out of the command line, so a MultiMC answer has to
  // come from the folder's key, reached through an instance file.
  const fs::path root = test_folder() / "Multi MC";
  const auto platform_for = [](const fs::path &game_folder) {
    // The quotes keep the path in one piece; without them it would end at the space in "Multi MC".
    const auto game = catalog::identify_java("java " + std::string(knot) + " --gameDir \"" +
                                             game_folder.native() + "\"");
    // ASSERT_TRUE needs a function returning void, so this lambda records the failure and the
    // conditional below guards the access.
    EXPECT_TRUE(game);
    return game ? game->platform : std::nullopt;
  };
  // The file is empty: its presence marks the instance, not its content.
  write_all(root / "instances/Pack/instance.cfg", "");
  // The game folder, its parent or its grandparent holds the instance file.
  EXPECT_EQ(platform_for(root / "instances/Pack"), GamePlatform::multi_mc);
  // Pack is the grandparent of "saves" and is still searched. From "saves/a" it is one level
  // further up and is missed.
  EXPECT_EQ(platform_for(root / "instances/Pack/.minecraft/saves"), GamePlatform::multi_mc);
  EXPECT_EQ(platform_for(root / "instances/Pack/.minecraft/saves/a"),
            GamePlatform::minecraft_launcher); // none found; the ".minecraft" mark
  // Repeated, trailing and "." separators name the same folders.
  EXPECT_EQ(platform_for(root.native() + "/instances/Pack/.minecraft/saves/"),
            GamePlatform::multi_mc);
  EXPECT_EQ(platform_for(root.native() + "/instances//Pack/./.minecraft//saves//"),
            GamePlatform::multi_mc);
  EXPECT_EQ(platform_for(root.native() + "/instances/Pack/.minecraft/saves/a/"),
            GamePlatform::minecraft_launcher);
  // The launcher folder within seven folders of the instance, nearest first.
  write_all(root / "x/1/2/3/4/5/instance.cfg", "");
  // The count includes the instance folder itself. Under x, the folders 5, 4, 3, 2, 1, x and
  // "Multi MC" make seven; under y, "Multi MC" is the eighth and goes unseen, leaving a game
  // without a platform.
  write_all(root / "y/1/2/3/4/5/6/instance.cfg", "");
  EXPECT_EQ(platform_for(root / "x/1/2/3/4/5"), GamePlatform::multi_mc);
  EXPECT_EQ(platform_for(root / "y/1/2/3/4/5/6"), std::nullopt);
  // "Multi MC" is also within reach here, as the fourth folder, but "Prism-Launcher" is the second
  // and so decides.
  write_all(root / "z/Prism-Launcher/1/instance.cfg", "");
  EXPECT_EQ(platform_for(root / "z/Prism-Launcher/1"), GamePlatform::prism_launcher);
}

// An id starting with "steam_" yields whatever follows the prefix, even nothing, which is still a
// present value. Other ids are looked up, and a known game without a Steam id, such as valorant,
// gives none.
TEST(GameCatalog, SteamIds) {
  EXPECT_EQ(catalog::steam_id("steam_"), "");
  EXPECT_EQ(catalog::steam_id("steam_440"), "440");
  EXPECT_EQ(catalog::steam_id("dota_2"), "570");
  EXPECT_EQ(catalog::steam_id("overwatch_2"), "2357570");
  EXPECT_EQ(catalog::steam_id("valorant"), std::nullopt);
  EXPECT_EQ(catalog::steam_id("minecraft_java"), std::nullopt);
  EXPECT_EQ(catalog::steam_id("stea"), std::nullopt);
  EXPECT_EQ(catalog::executable("/a/B.EXE"), "b.exe");
  // Names that are not valid UTF-8 and paths without a file name both reduce to the empty string.
  EXPECT_EQ(catalog::executable("/a/b\xff"), "");
  EXPECT_EQ(catalog::executable("/"), "");
}

} // namespace
} // namespace catalog_test
