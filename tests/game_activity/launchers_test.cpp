// Launcher install layouts and the candidate test, over libraries each test lays out in its own
// folder the way the launchers write them.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/encoding.hpp"
#include "common/sha256.hpp"
#include "common/unique_fd.hpp"
#include "game_activity/launchers.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace launchers_test {
namespace {

namespace fs = std::filesystem;
namespace launchers = game_activity::launchers;
using client_core::game_activity::GamePlatform;
using velmora::testing::test_folder;
using velmora::testing::write_all;

// Returns a path without creating it. Tests that call mkfifo directly must make the folder first,
// or write a file below it.
fs::path folder() { return test_folder() / "lib"; }

// The tests call this for files whose folders do not exist yet, so they depend on write_all making
// the missing parents.
void touch(const fs::path &path) { write_all(path, "x"); }

// Writes one tab-separated key and value per line, as the line-based reader expects. Without a
// name the line is left out altogether, which is what makes the folder-name fallback testable.
// Values go in unescaped, so a quote inside one would change the fields.
std::string manifest(std::string_view app_id, std::string_view install_dir,
                     std::optional<std::string_view> name = std::nullopt) {
  std::string text = "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::string(app_id) + "\"\n";
  if (name) text += "\t\"name\"\t\t\"" + std::string(*name) + "\"\n";
  text += "\t\"installdir\"\t\t\"" + std::string(install_dir) + "\"\n}\n";
  return text;
}

TEST(LauncherText, QuotedFields) {
  using Pair = std::optional<std::pair<std::string_view, std::string_view>>;
  // Leading and separating tabs are skipped, and the fields come back without their quotes.
  EXPECT_EQ(launchers::quoted_fields("\t\"name\"\t\t\"Half-Life 2\""),
            Pair(std::pair{"name", "Half-Life 2"}));
  // Two quoted fields are present, but a bare word between them rejects the whole line.
  EXPECT_EQ(launchers::quoted_fields("\"name\" word \"Half-Life 2\""), std::nullopt);
  // A value without its closing quote runs to the end of the line instead of being refused.
  EXPECT_EQ(launchers::quoted_fields("\"name\"\t\"Half-Life 2"),
            Pair(std::pair{"name", "Half-Life 2"}));
  // After C++ unescaping, the value field reads "C:\games\". The backslash before the last quote
  // is an ordinary character, not an escape, so the quote still ends the value and the backslash
  // stays in it.
  EXPECT_EQ(launchers::quoted_fields("\"path\"\t\"C:\\games\\\""),
            Pair(std::pair{"path", "C:\\games\\"}));
  EXPECT_EQ(launchers::quoted_fields("\"name\""), std::nullopt);
  // The line holds two complete quoted fields, yet the unquoted word in front of them is enough to
  // refuse it.
  EXPECT_EQ(launchers::quoted_fields("name \"x\" \"y\""), std::nullopt);
  EXPECT_EQ(launchers::quoted_fields("{"), std::nullopt);
}

// The limit is inclusive: a file of exactly the maximum size is returned whole, and one byte more
// gives nothing rather than a shortened text.
TEST(LauncherText, SmallTextStopsAtOneMebibyte) {
  const fs::path exact = folder() / "exact.txt";
  const fs::path over = folder() / "over.txt";
  write_all(exact, std::string(launchers::max_small_text_bytes, 'a'));
  write_all(over, std::string(launchers::max_small_text_bytes + 1, 'a'));
  ASSERT_TRUE(launchers::small_text(exact));
  // The number is spelled out because both files are sized from the constant itself. Without it, a
  // changed constant would still pass.
  EXPECT_EQ(launchers::small_text(exact)->size(), 1'048'576U);
  EXPECT_EQ(launchers::small_text(over), std::nullopt);
  // The single byte 0xE9 is a letter in Latin-1 but an incomplete sequence in UTF-8. The text
  // reader refuses it while small_bytes still returns the content, so the encoding rule belongs to
  // small_text.
  write_all(folder() / "latin1.txt", "caf\xe9");
  EXPECT_EQ(launchers::small_text(folder() / "latin1.txt"), std::nullopt);
  EXPECT_TRUE(launchers::small_bytes(folder() / "latin1.txt"));
  EXPECT_EQ(launchers::small_text(folder()), std::nullopt);
  EXPECT_EQ(launchers::small_text(folder() / "missing"), std::nullopt);
  // A FIFO never blocks the reader.
  ASSERT_EQ(::mkfifo((folder() / "fifo").c_str(), 0600), 0);
  // Nothing ever writes to this FIFO, so a reader that opened it in blocking mode would hang the
  // test here instead of failing a check.
  EXPECT_EQ(launchers::small_text(folder() / "fifo"), std::nullopt);
}

// A nullopt result alone cannot show whether the FIFO was opened and then given up, so an inotify
// watch records opens independently of what the reader returns.
TEST(LauncherText, SmallTextNeverOpensWhatIsNotAFile) {
  const fs::path fifo = folder() / "fifo";
  fs::create_directories(folder());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link carries the name of a Steam manifest. Opening it would open the FIFO behind it, so
  // the same watch covers both calls below.
  fs::create_symlink(fifo, folder() / "appmanifest_1.acf");
  // Non-blocking mode matters for the final read: with an empty queue it returns at once, where a
  // blocking descriptor would wait for an event that must not come.
  const common::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(watch.get(), 0);
  // The watch needs an existing path, so it follows mkfifo, and it must precede the reads because
  // earlier opens are not reported.
  ASSERT_GE(::inotify_add_watch(watch.get(), fifo.c_str(), IN_OPEN), 0);
  EXPECT_EQ(launchers::small_text(fifo), std::nullopt);
  EXPECT_EQ(launchers::small_text(folder() / "appmanifest_1.acf"), std::nullopt);
  char event[4096];
  // Events stay queued, so one read after both calls is enough. EAGAIN on the next line shows that
  // the queue was empty and that the read did not fail for some other reason.
  EXPECT_EQ(::read(watch.get(), event, sizeof event), -1) << "the FIFO was opened";
  EXPECT_EQ(errno, EAGAIN);
}

// The display name is the file name without its extension, with dashes and underscores turned into
// spaces and the ends trimmed: "_game_.exe" becomes " game " and then "game".
TEST(LauncherText, DisplayStemAndBundles) {
  EXPECT_EQ(launchers::display_stem("/g/my-cool_game.exe"), "my cool game");
  EXPECT_EQ(launchers::display_stem("/g/_game_.exe"), "game");
  // Two underscores become two spaces, and trimming leaves nothing. That gives no name at all
  // instead of an empty one.
  EXPECT_EQ(launchers::display_stem("/g/__.exe"), std::nullopt);
  EXPECT_EQ(launchers::display_stem("/g/bad\xff.exe"), std::nullopt);
  // The bundle suffix is compared without regard to case, but the "Contents" component must match
  // exactly, as the next check shows. The returned path keeps the spelling it was given.
  EXPECT_EQ(launchers::macos_bundle_contents("/g/Foo.APP/Contents/MacOS/Foo"),
            fs::path("/g/Foo.APP/Contents"));
  EXPECT_EQ(launchers::macos_bundle_contents("/g/Foo.app/contents/MacOS/Foo"), std::nullopt);
  EXPECT_EQ(launchers::macos_bundle_contents("/g/Foo/Contents/MacOS/Foo"), std::nullopt);
}

// A manifest path is split at slashes and backslashes, empty and "." components drop out, and the
// rest is compared with the executable's place below the game folder. The comparison respects
// case.
TEST(LauncherText, ManifestPaths) {
  // Nothing is created below this path, so the answers come from the path text and not from the
  // disk.
  const fs::path game = "/lib/Game";
  // A row with ".." fails even where resolving it would reach the executable, as
  // "bin/../bin/game.exe" would. Rooted and drive-letter paths fail as well, and an empty path
  // does not stand for the game folder itself.
  struct Case {
    std::string_view relative;
    fs::path executable;
    bool matches;
  } cases[] = {
      {"bin\\game.exe", "/lib/Game/bin/game.exe", true},
      {"./bin//game.exe", "/lib/Game/bin/game.exe", true},
      {"bin/game.exe", "/lib/Game//bin/./game.exe", true},
      {"bin/Game.exe", "/lib/Game/bin/game.exe", false},
      {"", "/lib/Game", false},
      {"/lib/Game/bin/game.exe", "/lib/Game/bin/game.exe", false},
      {"\\bin\\game.exe", "/lib/Game/bin/game.exe", false},
      {"bin/../bin/game.exe", "/lib/Game/bin/game.exe", false},
      {"..\\Game\\bin\\game.exe", "/lib/Game/bin/game.exe", false},
      {"C:\\bin\\game.exe", "/lib/Game/bin/game.exe", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(launchers::matches_executable(game, c.relative, c.executable), c.matches)
        << c.relative;
}

// Each engine needs its complete set of marks. The executables are not created, so the answer
// depends on their path and on what lies around it.
TEST(LauncherLayouts, EngineLayouts) {
  const fs::path unity = folder() / "Foo";
  touch(unity / "UnityPlayer.so");
  EXPECT_FALSE(launchers::has_game_layout(unity / "Foo.x86_64"));
  // The data folder's name comes from the executable's stem: "Foo.x86_64" needs "Foo_Data". The
  // player library alone was not enough above.
  fs::create_directories(unity / "Foo_Data");
  EXPECT_TRUE(launchers::has_game_layout(unity / "Foo.x86_64"));

  // The pack file must share the executable's stem, so game.pck speaks for game.x86_64 and not for
  // other.x86_64 in the same folder.
  touch(folder() / "Godot/game.pck");
  EXPECT_TRUE(launchers::has_game_layout(folder() / "Godot/game.x86_64"));
  EXPECT_FALSE(launchers::has_game_layout(folder() / "Godot/other.x86_64"));

  // For a bundle the marks are looked up from Contents, one folder above the executable's own: the
  // player library in Frameworks and the data in Resources.
  const fs::path bundle = folder() / "Mac/Foo.app/Contents";
  touch(bundle / "Frameworks/UnityPlayer.dylib");
  EXPECT_FALSE(launchers::has_game_layout(bundle / "MacOS/Foo"));
  fs::create_directories(bundle / "Resources/Data");
  EXPECT_TRUE(launchers::has_game_layout(bundle / "MacOS/Foo"));

  // From Binaries/Win64 the project folder is two levels up, and Content/Paks is expected there.
  // The Binaries folders by themselves prove nothing.
  const fs::path unreal = folder() / "Unreal/MyGame";
  fs::create_directories(unreal / "Binaries/Win64");
  EXPECT_FALSE(launchers::has_game_layout(unreal / "Binaries/Win64/MyGame-Win64-Shipping.exe"));
  fs::create_directories(unreal / "Content/Paks");
  EXPECT_TRUE(launchers::has_game_layout(unreal / "Binaries/Win64/MyGame-Win64-Shipping.exe"));
}

TEST(LauncherLayouts, SteamLibraryWithoutNameTakesTheFoldersName) {
  const fs::path library = folder() / "SteamApps";
  // "SteamApps", "Common" and the install folder differ in case from the usual names and from the
  // manifest's "my game", so this lookup works only while those comparisons ignore case.
  const fs::path exe = library / "Common/My Game/bin/game.exe";
  touch(exe);
  write_all(library / "appmanifest_440.acf", manifest("440", "my game"));
  const auto found = launchers::installation(exe);
  ASSERT_TRUE(found);
  // With no name in the manifest, the name keeps the capitals of the folder on disk. Taking it
  // from installdir would give "my game".
  EXPECT_EQ(found->name, "My Game");
  EXPECT_EQ(found->steam_app_id, "440");
  EXPECT_EQ(found->launcher_id, "440");
  EXPECT_EQ(found->platform, GamePlatform::steam);
  EXPECT_FALSE(found->exact); // "game" names neither the folder nor the manifest
  // The second argument narrows the answer to one app id. An empty id sets no condition, and an id
  // other than the installed one gives no platform at all, even though the file does lie in a
  // Steam library.
  EXPECT_EQ(launchers::platform(exe, "440"), GamePlatform::steam);
  EXPECT_EQ(launchers::platform(exe, ""), GamePlatform::steam);
  EXPECT_EQ(launchers::platform(exe, "730"), std::nullopt);
}

// An installation is exact when there is good evidence that this executable is the game itself and
// not a tool beside it. Names are compared without case or spaces, so "portal2" matches "Portal
// 2".
TEST(LauncherLayouts, SteamExactExecutables) {
  const fs::path library = folder() / "steamapps";
  const fs::path install = library / "common/Portal 2";
  write_all(library / "appmanifest_620.acf", manifest("620", "Portal 2", "Portal 2"));
  touch(install / "portal2");
  touch(install / "bin/portal2");
  touch(install / "bin/tool");
  // The cache keeps its first answer for a path. Checks that follow a change on disk therefore
  // call the free function, which reads the folder afresh.
  launchers::Launchers cache;
  // Named like the install folder and inside it.
  ASSERT_TRUE(cache.installation(install / "portal2"));
  EXPECT_TRUE(cache.installation(install / "portal2")->exact);
  const auto game = cache.exact_game(install / "portal2");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->id, "steam_620");
  EXPECT_EQ(game->name, "Portal 2");
  EXPECT_TRUE(game->automatic);
  EXPECT_EQ(game->platform, GamePlatform::steam);
  // Deeper down only when its folder carries the app id.
  EXPECT_FALSE(launchers::installation(install / "bin/portal2")->exact);
  // The space and the line break around the id do not count. The file must agree with the app id
  // from the manifest, here 620.
  write_all(install / "bin/steam_appid.txt", " 620\n");
  EXPECT_TRUE(launchers::installation(install / "bin/portal2")->exact);
  // The same steam_appid.txt lies beside this file too, but "tool" does not match the game's name,
  // so the id alone does not make it exact.
  EXPECT_FALSE(launchers::installation(install / "bin/tool")->exact);
  EXPECT_EQ(cache.exact_game(install / "bin/tool"), std::nullopt);

  // Named like the last component of the manifest's name, however that name ends.
  for (const char *name : {"Games/Portal Two", "Portal Two/", "Portal Two/.", "Portal Two//"}) {
    // The install folder "P2" does not match "portaltwo", so exactness can come only from the
    // manifest's name. "Games/Portal Two" is cut to "Portal Two", and a trailing slash or "." is
    // skipped to reach the same component.
    write_all(library / "appmanifest_630.acf", manifest("630", "P2", name));
    touch(library / "common/P2/portaltwo");
    EXPECT_TRUE(launchers::installation(library / "common/P2/portaltwo")->exact) << name;
  }
  // A final ".." is neither skipped nor resolved, so this name supplies nothing to compare with
  // the executable.
  write_all(library / "appmanifest_630.acf", manifest("630", "P2", "Portal Two/.."));
  EXPECT_FALSE(launchers::installation(library / "common/P2/portaltwo")->exact);
}

TEST(LauncherLayouts, SteamManifestsThatDoNotCount) {
  const fs::path library = folder() / "steamapps";
  const fs::path exe = library / "common/Game/game.exe";
  touch(exe);
  // Battle.net's file beside the game is never reached: the Steam answer is final.
  write_all(exe.parent_path() / ".build.info", "Branch!STRING:0|Build Key!HEX:16\n");
  // Each row spoils one thing: an id that differs from the file name's, capitals in the file name,
  // an id of eleven digits, an empty id, no installdir, a file over the size limit, and a byte
  // that is not UTF-8. Nearly all of them otherwise point at the right folder, so accepting one
  // would produce an installation below.
  for (const auto &[file, text] : std::initializer_list<std::pair<std::string, std::string>>{
           {"appmanifest_440.acf", manifest("0440", "Game")},
           {"AppManifest_1.acf", manifest("1", "Game")},
           {"appmanifest_12345678901.acf", manifest("12345678901", "Game")},
           {"appmanifest_.acf", manifest("", "Game")},
           {"appmanifest_7.acf", "\"appid\" \"7\"\n"},
           {"appmanifest_8.acf",
            std::string(launchers::max_small_text_bytes + 1, ' ') + manifest("8", "Game")},
           {"appmanifest_9.acf", manifest("9", "Game") + "\xff"},
       })
    write_all(library / file, text);
  EXPECT_EQ(launchers::installation(exe), std::nullopt);
  // The last value of a repeated key counts.
  write_all(library / "appmanifest_5.acf", manifest("5", "Other") + "\"installdir\" \"GAME\"\n");
  // The first installdir, "Other", would not match; the later "GAME" does, without regard to case.
  // That line stands after the closing brace and still counts. The refused manifests remain in the
  // folder and do not stop the search.
  const auto found = launchers::installation(exe);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->launcher_id, "5");
}

TEST(LauncherLayouts, GogGames) {
  const fs::path game = folder() / "GOG Games/Witcher";
  touch(game / "bin/game.exe");
  write_all(game / "goggame-42.info",
            R"({"name":"The Witcher","playTasks":[{"path":"..\\bin\\game.exe"},)"
            R"({"category":"game"},{"path":"bin\\game.exe"}]})");
  // The info file lies one folder above the executable. Its first task carries the "game" category
  // but leaves the folder through "..", so it is passed over, and the second one matches once its
  // backslash is read as a separator.
  const auto found = launchers::installation(game / "bin/game.exe");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "The Witcher");
  // The id comes from the file name, goggame-42.info, since the JSON holds none.
  EXPECT_EQ(found->launcher_id, "42");
  EXPECT_TRUE(found->exact);
  EXPECT_EQ(found->platform, GamePlatform::gog);
  launchers::Launchers cache;
  const auto exact = cache.exact_game(game / "bin/game.exe");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->id, "gog_" + common::encoding::hex(common::sha256::of(std::string("42"))));
  // Four characters of "gog_" and 64 hex digits for the 32 bytes of a SHA-256 give 68.
  EXPECT_EQ(exact->id.size(), 68U);

  // A file without a numeric id names the game but gives no exact game.
  const fs::path other = folder() / "Other";
  touch(other / "run.sh");
  write_all(other / "goggame-abc.info", R"({"name":"Other","playTasks":[{"path":"run.sh"}]})");
  ASSERT_TRUE(launchers::installation(other / "run.sh"));
  // "abc" is not a number, so the id stays empty. The task still matches and the installation is
  // found, but exact_game has nothing to build its id from.
  EXPECT_EQ(launchers::installation(other / "run.sh")->launcher_id, std::nullopt);
  EXPECT_EQ(cache.exact_game(other / "run.sh"), std::nullopt);

  // Absolute and ".." task paths never match; neither does a task list that is not an array.
  const fs::path hostile = folder() / "Hostile";
  // The executable really exists, so the first file's absolute path does name it. Each of the four
  // files must fail for its own reason, because a single match would give an installation.
  touch(hostile / "game");
  write_all(hostile / "goggame-1.info",
            R"({"playTasks":[{"path":")" + (hostile / "game").native() + R"("}]})");
  write_all(hostile / "goggame-2.info", R"({"playTasks":[{"path":"x/../game"}]})");
  write_all(hostile / "goggame-3.info", R"({"playTasks":{"path":"game"}})");
  // This task would match on its own. The repeated "x" key, unrelated to games, makes the whole
  // file unusable.
  write_all(hostile / "goggame-4.info", R"({"playTasks":[{"path":"game"}],"x":1,"x":2})");
  EXPECT_EQ(launchers::installation(hostile / "game"), std::nullopt);
}

TEST(LauncherLayouts, XboxPackages) {
  const fs::path game = folder() / "XboxGames/Forza/Content";
  touch(game / "ForzaHorizon5.exe");
  const std::string config = R"(<?xml version="1.0" encoding="utf-8"?>
<Game configVersion="1">
  <Identity Name="Microsoft.ForzaHorizon5" Publisher="CN=Microsoft" Version="1.0"/>
  <ExecutableList>
    <Executable Name="Other.exe"/>
    <Executable Name="ForzaHorizon5.exe" OverrideDisplayName="Forza Horizon 5"/>
  </ExecutableList>
  <ShellVisuals DefaultDisplayName="ms-resource:GameName"/>
</Game>)";
  write_all(game / "MicrosoftGame.config", config);
  // The config is matched through its executable list: "Other.exe" is passed over, and the entry
  // with this file's name supplies the display name. The package-wide name is an "ms-resource:"
  // reference and is not needed here.
  const auto found = launchers::installation(game / "ForzaHorizon5.exe");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Forza Horizon 5");
  EXPECT_EQ(found->launcher_id, "Microsoft.ForzaHorizon5:CN=Microsoft");
  EXPECT_TRUE(found->exact);
  EXPECT_EQ(found->platform, GamePlatform::xbox);
  launchers::Launchers cache;
  // The hash covers the identity's name and publisher joined by a colon, the same text as
  // launcher_id. Changing that join would change the id of each Xbox game.
  EXPECT_EQ(cache.exact_game(game / "ForzaHorizon5.exe")->id,
            "xbox_" + common::encoding::hex(
                          common::sha256::of(std::string("Microsoft.ForzaHorizon5:CN=Microsoft"))));

  // A localised display name falls back to the stem.
  const fs::path localized = folder() / "XboxGames/Sea";
  touch(localized / "sea-of_thieves.exe");
  write_all(localized / "MicrosoftGame.config", R"(<Game><Identity Name="Sea" Publisher="P"/>
<ExecutableList><Executable Name="sea-of_thieves.exe"/></ExecutableList>
<ShellVisuals DefaultDisplayName="ms-resource:Title"/></Game>)");
  ASSERT_TRUE(launchers::installation(localized / "sea-of_thieves.exe"));
  // With no override on the entry and only a resource reference as default, the name is made from
  // the file name as display_stem does: "sea-of_thieves" becomes "sea of thieves".
  EXPECT_EQ(launchers::installation(localized / "sea-of_thieves.exe")->name, "sea of thieves");
}

TEST(LauncherLayouts, XboxFilesThatNeverMatch) {
  const fs::path game = folder() / "XboxGames/Bomb";
  touch(game / "game.exe");
  const std::string body = R"(<Game><Identity Name="A" Publisher="B"/>
<ExecutableList><Executable Name="game.exe" OverrideDisplayName="Game"/></ExecutableList></Game>)";
  write_all(game / "MicrosoftGame.config", body);
  // This unchanged body is the control: it matches, so the refusals below come from what each
  // variant adds or removes.
  ASSERT_TRUE(launchers::installation(game / "game.exe"));
  // A byte-order mark, a declaration and comments around the root are XML too.
  write_all(game / "MicrosoftGame.config",
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- a -->" + body + "\r\n<!-- b -->\r\n");
  ASSERT_TRUE(launchers::installation(game / "game.exe"));
  // The rows cover document types, a wrong root element, a closing tag cut short, an identity
  // without publisher, a path that leaves the folder, a repeated attribute, a second root, text
  // after the root and a control character inside a comment. Each must refuse the whole file, even
  // where the matching entry is intact.
  for (const std::string &bad : {
           std::string(R"(<?xml version="1.0"?><!DOCTYPE Game [<!ENTITY x "y">]>)") + body,
           std::string(R"(<!DOCTYPE Game SYSTEM "file:///etc/passwd">)") + body,
           std::string("<Other>") + body + "</Other>",
           body.substr(0, body.size() - 3),
           std::string(R"(<Game><Identity Name="A"/><ExecutableList>)"
                       R"(<Executable Name="game.exe"/></ExecutableList></Game>)"),
           std::string(R"(<Game><Identity Name="A" Publisher="B"/><ExecutableList>)"
                       R"(<Executable Name="..\game.exe"/></ExecutableList></Game>)"),
           // Not well-formed, though pugixml alone would read them.
           std::string(R"(<Game><Identity Name="A" Publisher="B"/><ExecutableList>)"
                       R"(<Executable Name="game.exe" Name="other.exe"/></ExecutableList></Game>)"),
           body + "<Game/>",
           body + "text",
           body + "<!-- \x01 -->",
       }) {
    write_all(game / "MicrosoftGame.config", bad);
    EXPECT_EQ(launchers::installation(game / "game.exe"), std::nullopt) << bad;
  }
}

TEST(LauncherLayouts, BattleNetAndTheNineFolderWalk) {
  const fs::path game = folder() / "Battle.net/Diablo";
  touch(game / "a/b/c/d/e/f/g/h/game");
  write_all(game / ".build.info", "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16\r\nus|1|abc\n");
  const auto found = launchers::installation(game / "a/b/c/d/e/f/g/h/game");
  // Counting from the executable, "h" is the first folder, "a" the eighth and "Diablo" the ninth.
  // One more level, "i", pushes "Diablo" to tenth, out of reach.
  ASSERT_TRUE(found); // the ninth folder up
  EXPECT_EQ(found->name, "Diablo");
  // The build file yields a platform and a folder name but no id, which also rules out an exact
  // game below.
  EXPECT_EQ(found->launcher_id, std::nullopt);
  EXPECT_FALSE(found->exact);
  EXPECT_EQ(found->platform, GamePlatform::battle_net);
  EXPECT_EQ(launchers::installation(game / "a/b/c/d/e/f/g/h/i/game"), std::nullopt); // the tenth
  launchers::Launchers cache;
  EXPECT_EQ(cache.exact_game(game / "a/b/c/d/e/f/g/h/game"), std::nullopt);

  // Both column names are present, but "Build Key" has moved to the second line. They must stand
  // together in the header line, so the file no longer counts.
  write_all(game / ".build.info", "Branch!STRING:0|Active!DEC:1\nBuild Key!HEX:16\n");
  EXPECT_EQ(launchers::installation(game / "a/b/c/d/e/f/g/h/game"), std::nullopt);
}

TEST(LauncherLayouts, TheCacheKeepsMissesAndEqualPathsMeet) {
  const fs::path game = folder() / "Battle.net/Game";
  touch(game / "game");
  launchers::Launchers cache;
  EXPECT_EQ(cache.installation(game / "game"), nullptr);
  write_all(game / ".build.info", "Branch!|Build Key!\n");
  EXPECT_EQ(cache.installation(game / "game"), nullptr); // kept until the cache is dropped
  // Joined as a string, because the path operator would not produce the double slash. The two
  // spellings compare equal as paths and must share one entry.
  EXPECT_EQ(cache.installation(game.native() + "//game"), nullptr);
  // One entry after three lookups shows that the miss itself is stored.
  EXPECT_EQ(cache.installations.size(), 1U);
  EXPECT_NE(launchers::Launchers::read().installation(game / "game"), nullptr);
}

// A candidate carries a name, the path, whether it is confident, and a platform. The launcher
// answer comes first, then the engine layout, then a telling folder name, which gives an
// unconfident candidate.
TEST(LauncherCandidates, TheCandidateTable) {
  const fs::path root = folder();
  // An exact launcher game.
  const fs::path gog = root / "Stuff/Gog";
  touch(gog / "game.exe");
  write_all(gog / "goggame-7.info", R"({"name":"Seven","playTasks":[{"path":"game.exe"}]})");
  // A Battle.net folder: confident only with an engine layout.
  const fs::path bnet = root / "Stuff/Bnet";
  write_all(bnet / ".build.info", "Branch!|Build Key!\n");
  // These marks fit an executable with the stem "unity". "other" in the same folder gets the same
  // name and platform from the launcher but stays unconfident.
  touch(bnet / "UnityPlayer.so");
  fs::create_directories(bnet / "unity_Data");
  // An engine layout without a launcher.
  const fs::path godot = root / "Stuff/Godot";
  touch(godot / "godot_game.pck");

  // The rows under "/home/u" rest on path text. "Games" counts up to the eighth folder, and a
  // relative path does not count. Helpers such as launchers, crash handlers, installers and
  // runtimes are refused by name although they sit in "Games". In "foo.exe.exe" one extension is
  // removed, leaving "foo.exe".
  struct Case {
    fs::path path;
    std::optional<game_activity::Candidate> expected;
  } cases[] = {
      {gog / "game.exe",
       game_activity::Candidate{"Seven", gog / "game.exe", true, GamePlatform::gog}},
      {bnet / "unity",
       game_activity::Candidate{"Bnet", bnet / "unity", true, GamePlatform::battle_net}},
      {bnet / "other",
       game_activity::Candidate{"Bnet", bnet / "other", false, GamePlatform::battle_net}},
      {godot / "godot_game.x86_64",
       game_activity::Candidate{"godot game", godot / "godot_game.x86_64", true, std::nullopt}},
      {"/home/u/Games/Foo/foo",
       game_activity::Candidate{"foo", "/home/u/Games/Foo/foo", false, std::nullopt}},
      {"/home/u/GameInstallations/Foo/a/b/c/d/e/foo.exe.exe",
       game_activity::Candidate{"foo.exe", "/home/u/GameInstallations/Foo/a/b/c/d/e/foo.exe.exe",
                                false, std::nullopt}},
      {"/home/u/Games/Foo/a/b/c/d/e/f/g/foo", std::nullopt}, // "Games" is the ninth folder
      {"/home/u/Stuff/Foo/foo", std::nullopt},
      {"Games/Foo/foo", std::nullopt},
      {"/home/u/Games/FooLauncher.exe", std::nullopt},
      {"/home/u/Games/UnityCrashHandler64.exe", std::nullopt},
      {"/home/u/Games/unins000.exe", std::nullopt},
      {"/home/u/Games/UE4Editor.exe", std::nullopt},
      {"/home/u/Games/steamwebhelper", std::nullopt},
      {"/home/u/Games/EasyAntiCheat.exe", std::nullopt},
      {"/home/u/Games/setup.exe", std::nullopt},
      {"/home/u/Games/update_tool", std::nullopt},
      {"/home/u/Games/dedicatedserver", std::nullopt},
      {"/home/u/Games/javaw.exe", std::nullopt},
      {"/home/u/Games/wine", std::nullopt},
      {"/home/u/Games/.exe", std::nullopt},
      {"/home/u/Games/bad\xff", std::nullopt},
  };
  // One cache serves all rows, so the folders must be complete before the first lookup: a miss
  // would be kept.
  launchers::Launchers cache;
  for (const Case &c : cases)
    EXPECT_EQ(cache.candidate(c.path), c.expected) << c.path;
}

} // namespace
} // namespace launchers_test
