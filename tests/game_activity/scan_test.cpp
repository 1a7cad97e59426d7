// The running-game scan over /proc look-alikes each test lays out, and once over the real /proc
// with a child process installed like a catalog game.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/encoding.hpp"
#include "common/sha256.hpp"
#include "game_activity/detector.hpp"
#include "game_activity/launchers.hpp"
#include "game_activity/platform.hpp"
#include "scan_fixtures.hpp"
#include "support/file_bytes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace scan_test {
namespace {

namespace fs = std::filesystem;
namespace platform = game_activity::platform;
using client_core::game_activity::GamePlatform;
using client_core::game_activity::GameState;
using game_activity::CustomGame;
using game_activity::Detector;
using game_activity::Instant;
using game_activity::ScanResult;
using game_activity::ScanSources;
using scan_fixtures::FakeProc;
using velmora::testing::test_folder;
using velmora::testing::write_all;
using namespace std::string_literals;

// The Unix form of Z:\s\ELDEN RING\Game\eldenring.exe, so the same constant checks a program run
// directly and one started through the Wine loader.
constexpr std::string_view elden_ring = "/s/ELDEN RING/Game/eldenring.exe";
// Starts with a slash on purpose: fake entries use it as an absolute path, while the real /proc
// test drops the slash to rebuild the same tail below its own folder.
constexpr std::string_view cs2 = "/s/Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2";

// A scan's sources over a fake /proc, with a clock the test moves.
struct Sources {
  // The root is handed to FakeProc. Entries already laid out there by another FakeProc stay
  // visible, which WindowsProgramsThroughTheLoader relies on.
  explicit Sources(fs::path root) : proc(std::move(root)) {}

  // Both lambdas capture this, so the Sources object has to outlive the returned value. The clock
  // is read at call time and follows later changes of now, but own_pid is copied here and must be
  // set before the scan.
  ScanSources get() {
    ScanSources s;
    s.proc_root = proc.root();
    s.now = [this] { return now; };
    // Counting the calls lets a test tell a scan that renews its snapshot from one that reuses it.
    // The returned registry is empty, so games found here come from the built-in catalog, the
    // launchers or the user's catalog.
    s.registry = [this] {
      ++registry_reads;
      return game_activity::registry::Registry{};
    };
    s.own_pid = own_pid;
    return s;
  }

  // The detector is moved in and comes back inside the result. To keep its caches and renewal time
  // across scans, a test passes the previous result's detector on; passing {} starts from nothing.
  ScanResult scan(Detector detector, std::optional<uint32_t> foreground = std::nullopt,
                  std::vector<CustomGame> catalog = {}) {
    return Detector::scan(std::move(detector), foreground, std::move(catalog), get());
  }

  FakeProc proc;
  // An hour past the clock's zero point, so a recorded time cannot be mistaken for a default
  // Instant.
  Instant now = Instant() + std::chrono::hours(1);
  int registry_reads = 0;
  // No fake process in these tests has pid 1, so nothing counts as this program until a test sets
  // another pid.
  uint32_t own_pid = 1;
};

// The pointer leads into the result's own list, so it is valid only while that result lives
// unchanged. Null stands for a failed scan as well as for a missing game; tests that care about
// the difference check games first.
const game_activity::DetectedGame *find(const ScanResult &result, std::string_view id) {
  if (!result.games) return nullptr;
  for (const auto &game : *result.games)
    if (game.game.id == id) return &game;
  return nullptr;
}

// Keeps the order of the result, so comparing against a list checks order too. A failed scan gives
// the same empty list as a scan without games.
std::vector<std::string> ids(const ScanResult &result) {
  std::vector<std::string> out;
  if (result.games)
    for (const auto &game : *result.games)
      out.push_back(game.game.id);
  return out;
}

// Lays out well-formed, damaged and foreign entries side by side. A bad stat file costs a process
// its age but not its place in the list, while a missing or unusable exe link drops the process
// altogether.
TEST(ProcessList, EntriesAndTheirEvidence) {
  FakeProc proc(test_folder() / "proc", "5000.50 9000.00\n");
  // The start time is in clock ticks since boot and the age is the uptime minus it. At 100 ticks a
  // second, 250 ticks are 2.5 s, so an uptime of 5000.50 s gives an age of 4998 s.
  proc.add(100, "/usr/bin/plain", "plain\0", 250);
  // The name sits in parentheses in the stat line and may contain parentheses itself. Parsing has
  // to go on after the last one; stopping at the first would shift the fields and read a wrong
  // start time.
  proc.add(101, "/usr/bin/tricky", "", 300, "a) b) (c");
  proc.add(102, "/usr/bin/no-stat", "", std::nullopt);
  proc.add(103, "/usr/bin/bad-stat", "", 1);
  // Ends after six fields, well before the start time, which is field 22 of a stat line.
  write_all(proc.root() / "103/stat", "103 (x) S 1 2 3");
  proc.add(104, "/usr/bin/huge-stat", "", 1);
  // The line itself is well formed; the padding alone pushes the file past the size limit. A
  // reader that cut the text at the limit and parsed the rest would wrongly report an age.
  write_all(proc.root() / "104/stat",
            FakeProc::stat_line(104, "x", 1) +
                std::string(game_activity::launchers::max_small_text_bytes + 1, ' '));
  proc.add(105, "/usr/bin/future", "", 1'000'000'000);
  // Created under a plain number and then renamed, because add() takes a pid. The listing still
  // reports the "+12" folder as pid 12.
  proc.add(12, "/usr/bin/plus", "", 100);
  fs::rename(proc.root() / "12", proc.root() / "+12");
  // One more than the largest uint32_t, 4294967295. Wrapping around would turn it into pid 0 and
  // add an eighth process.
  fs::create_directories(proc.root() / "4294967296");
  fs::create_symlink("/usr/bin/overflow", proc.root() / "4294967296/exe");
  fs::create_directories(proc.root() / "106"); // no exe link: a kernel thread
  // A lone 0xff byte is not valid UTF-8, and a process whose program path is not valid text is
  // left out. The next one is left out as well: "/" has no file name.
  proc.add(107, "/usr/bin/bad\xff", "", 100);
  proc.add(108, "/", "", 100);
  fs::create_directories(proc.root() / "net");
  // The literal is split because a hex escape takes as many hex digits as follow: written in one
  // piece, the 1 would become part of the escape.
  fs::create_directories(proc.root() / "\xff"
                                       "1");
  // Giving a folder to another user needs root. Without it, process 109 is never created and the
  // check that it is absent still holds, so the test passes either way.
  const bool can_chown = ::geteuid() == 0;
  if (can_chown) {
    proc.add(109, "/usr/bin/foreign", "", 100);
    ASSERT_EQ(::lchown((proc.root() / "109").c_str(), 65534, 65534), 0);
  }

  const auto listed = platform::processes(proc.root());
  ASSERT_TRUE(listed);
  std::map<uint32_t, platform::Process> by_pid;
  for (const auto &process : *listed)
    by_pid.emplace(process.pid, process);
  // Pids 12 and 100 to 105 remain. The folders with unusable names have no pid to look up, so this
  // total is what proves they were skipped.
  EXPECT_EQ(by_pid.size(), 7U);
  for (uint32_t gone : {106U, 107U, 108U, 109U})
    EXPECT_FALSE(by_pid.contains(gone)) << gone;
  EXPECT_EQ(by_pid.at(100).exe, "/usr/bin/plain");
  // The expected age comes from the same uptime and tick count the fixture wrote, so the check
  // does not depend on the machine's real uptime.
  EXPECT_EQ(by_pid.at(100).running_for, FakeProc::age(5000.50, 250));
  EXPECT_EQ(by_pid.at(101).running_for, FakeProc::age(5000.50, 300)); // ") " in the name
  EXPECT_EQ(by_pid.at(102).running_for, std::nullopt);
  EXPECT_EQ(by_pid.at(103).running_for, std::nullopt);
  EXPECT_EQ(by_pid.at(104).running_for, std::nullopt);
  EXPECT_EQ(by_pid.at(105).running_for, std::chrono::nanoseconds(0)); // started "later": 0
  EXPECT_EQ(by_pid.at(12).exe, "/usr/bin/plus");

  // Without an uptime no process has an age; a missing /proc fails the listing.
  write_all(proc.root() / "uptime", "soon\n");
  for (const auto &process : *platform::processes(proc.root()))
    EXPECT_EQ(process.running_for, std::nullopt);
  EXPECT_FALSE(platform::processes(test_folder() / "missing"));
  // The numbered folders are still there, yet the listing fails: without a "self" entry the folder
  // is not taken for a process root. An empty list would instead mean that no game is running.
  fs::remove_all(proc.root() / "self");
  EXPECT_FALSE(platform::processes(proc.root()));
}

// For a Wine loader the exe link names the loader, so the program is taken from the first
// argument. Drive Z: stands for the Unix root: Z:\s\x becomes /s/x. Other programs keep their
// link, whatever their command line says.
TEST(ProcessList, WindowsProgramsThroughTheLoader) {
  FakeProc proc(test_folder() / "proc");
  proc.add(10, "/usr/lib/wine/wine64-preloader",
           "Z:\\s\\ELDEN RING\\Game\\eldenring.exe\0-flag\0"s);
  // Drive C: lies inside a Wine prefix that the argument does not name, so there is no Unix path
  // to build and the loader's own path stays.
  proc.add(11, "/usr/lib/wine/wine64-preloader", "C:\\Games\\x.exe\0"s);
  // A first argument that is already a Unix path is taken as it stands, with the case of its
  // extension kept.
  proc.add(12, "/opt/wine/bin/wine", "/home/u/Games/Tool.EXE");
  proc.add(13, "/opt/game/launcher.exe", "z:\\games\\x.exe");
  proc.add(14, "/opt/wine/bin/wineserver", std::nullopt); // no command line: left out
  proc.add(15, "/usr/bin/win", "Z:\\x.exe");              // too short a name to be Wine
  // Broken bytes in a command line are replaced by U+FFFD, written as ef bf bd below. That differs
  // from a broken exe link, which drops the process.
  proc.add(16, "/usr/lib/wine/wine64", "Z:\\bad\xff.exe");
  std::map<uint32_t, fs::path> exe;
  for (const auto &process : *platform::processes(proc.root()))
    exe[process.pid] = process.exe;
  EXPECT_EQ(exe.at(10), elden_ring);
  EXPECT_EQ(exe.at(11), "/usr/lib/wine/wine64-preloader");
  EXPECT_EQ(exe.at(12), "/home/u/Games/Tool.EXE");
  EXPECT_EQ(exe.at(13), "/opt/game/launcher.exe"); // lower-case "z:" is no drive mapping
  EXPECT_FALSE(exe.contains(14));
  EXPECT_EQ(exe.at(15), "/usr/bin/win");
  EXPECT_EQ(exe.at(16), "/bad\xef\xbf\xbd.exe");

  // The scan reports the game under its Windows path.
  Sources sources(proc.root());
  // Pid 10 alone resolves to a catalog path, so the loader's other processes must add neither a
  // game nor a pid.
  const auto result = sources.scan({});
  const auto *game = find(result, "elden_ring");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->exe, elden_ring);
  EXPECT_EQ(game->pids, std::vector<uint32_t>{10});
  EXPECT_EQ(game->state, GameState::running);
}

// Zero bytes separate the arguments in cmdline and each becomes a space, the closing one included,
// which explains the space at the end. The argument "a b" can therefore no longer be told from two
// arguments. A process that does not exist gives an empty string.
TEST(ProcessList, JavaCommandLines) {
  FakeProc proc(test_folder() / "proc");
  proc.add(5, "/usr/bin/java", "java\0-cp\0a b\0\xff\0"s);
  EXPECT_EQ(platform::java_command(5, proc.root()), "java -cp a b \xef\xbf\xbd ");
  EXPECT_EQ(platform::java_command(6, proc.root()), "");
}

TEST(GameScan, AnUnreadableProcessRootGivesNoGamesAndAnUnchangedDetector) {
  Sources sources(test_folder() / "proc");
  sources.proc.add(20, std::string(cs2));
  auto first = sources.scan({});
  ASSERT_TRUE(first.games);
  // No process runs /g/x, and a completed scan forgets the paths of stopped programs. Finding the
  // entry afterwards shows that the failed scan left the cache alone.
  first.detector.path_cache.emplace(
      "/g/x", client_core::game_activity::catalog::Game{"g", "G", true, std::nullopt});
  const auto refreshed = first.detector.refreshed_at;
  fs::remove_all(sources.proc.root());
  // Five minutes is past the one-minute renewal, so a working scan would read the registry again.
  // The failed one must not: the count stays at 1 and the renewal time does not move.
  sources.now += std::chrono::minutes(5);
  const auto result = sources.scan(std::move(first.detector));
  EXPECT_EQ(result.games, std::nullopt);
  EXPECT_TRUE(result.candidates.empty());
  EXPECT_EQ(result.detector.refreshed_at, refreshed);
  EXPECT_EQ(result.detector.path_cache.size(), 1U);
  EXPECT_EQ(sources.registry_reads, 1);
}

// Processes of the same game are merged into one entry that lists all their pids and takes the
// longest known age, so a helper started later does not reset the time in game.
TEST(GameScan, OneGameInTwoProcesses) {
  Sources sources(test_folder() / "proc");
  sources.proc.add(30, std::string(cs2), "", 400'000); // the younger one, first in order
  // The doubled slash must not keep this path from matching. At 100 ticks a second this process
  // started after 1 s and pid 30 after 4000 s, so the game's age is 4999.5 s, not 1000.5 s.
  sources.proc.add(31, "/s//Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2", "", 100);
  // The process without an age comes first in order, so keeping the first value seen would leave
  // the game without one.
  sources.proc.add(40, std::string(elden_ring), "", std::nullopt); // no age first
  sources.proc.add(41, std::string(elden_ring), "", 1000);
  sources.proc.add(50, "/usr/bin/bash");
  const auto result = sources.scan({});
  EXPECT_EQ(ids(result), (std::vector<std::string>{"counter_strike_2", "elden_ring"}));
  const auto *game = find(result, "counter_strike_2");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->pids, (std::vector<uint32_t>{30, 31}));
  EXPECT_EQ(game->exe, cs2);
  EXPECT_EQ(game->running_for, FakeProc::age(5000.50, 100));
  EXPECT_EQ(game->game.name, "Counter-Strike 2");
  const auto *elden = find(result, "elden_ring");
  ASSERT_NE(elden, nullptr);
  EXPECT_EQ(elden->running_for, FakeProc::age(5000.50, 1000));
}

// Reading a Java command line is rationed to two new processes a scan, and the answer is cached
// per pid. Pids 60 and 61 use up the first scan's share; 62 and 63 are answered in the second.
TEST(GameScan, AtMostTwoJavaChecksAndANonGameKeptFortySeconds) {
  Sources sources(test_folder() / "proc");
  // The s suffix makes a std::string of full length; as a plain C string the command line would
  // end at its first zero byte.
  const std::string minecraft = "java\0net.minecraft.client.main.Main\0--gameDir\0/x"s;
  sources.proc.add(60, "/usr/lib/jvm/bin/java", "java\0-jar\0tool.jar"s);
  sources.proc.add(61, "/usr/lib/jvm/bin/java", minecraft);
  // The Windows launcher name javaw.exe counts as Java too: this process fills a cache slot, which
  // brings the second scan's total to four.
  sources.proc.add(62, "/usr/lib/jvm/bin/javaw.exe", "C:\\jre\\javaw.exe\0-jar\0tool.jar"s);
  sources.proc.add(63, "/usr/lib/jvm/bin/java", minecraft);
  auto first = sources.scan({});
  const auto *game = find(first, "minecraft_java");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->pids, std::vector<uint32_t>{61}); // 62 and 63 wait for the next scan
  EXPECT_EQ(game->game.platform, GamePlatform::minecraft_launcher);
  EXPECT_EQ(first.detector.java_cache.size(), 2U);

  // The tool now looks like Minecraft, but its answer is kept for 40 seconds.
  write_all(sources.proc.root() / "60/cmdline", minecraft);
  // At 1 s the remaining two processes get their turn, while 60 and 61 are answered from the cache
  // and use up none of the share.
  sources.now += std::chrono::seconds(1);
  auto second = sources.scan(std::move(first.detector));
  ASSERT_NE(find(second, "minecraft_java"), nullptr);
  EXPECT_EQ(find(second, "minecraft_java")->pids, (std::vector<uint32_t>{61, 63}));
  EXPECT_EQ(second.detector.java_cache.size(), 4U);

  sources.now += std::chrono::seconds(38); // 39 s after the first check
  auto third = sources.scan(std::move(second.detector));
  EXPECT_EQ(find(third, "minecraft_java")->pids, (std::vector<uint32_t>{61, 63}));
  sources.now += std::chrono::seconds(1); // 40 s: checked again
  auto fourth = sources.scan(std::move(third.detector));
  EXPECT_EQ(find(fourth, "minecraft_java")->pids, (std::vector<uint32_t>{60, 61, 63}));

  // A pid now running another program is checked afresh.
  fs::remove(sources.proc.root() / "63/exe");
  // The cached answer belongs to the pid together with its program path. Trusting the pid alone
  // would keep calling 63 Minecraft after its number went to another program.
  fs::create_symlink("/opt/other/java", sources.proc.root() / "63/exe");
  write_all(sources.proc.root() / "63/cmdline", "java\0-jar\0tool.jar"s);
  // Now 41 s after the first scan. The answer for 62, given at 1 s, is also due again, so 62 and
  // 63 together just fit into the two checks.
  sources.now += std::chrono::seconds(1);
  auto fifth = sources.scan(std::move(fourth.detector));
  EXPECT_EQ(find(fifth, "minecraft_java")->pids, (std::vector<uint32_t>{60, 61}));
}

TEST(GameScan, RegistryGamesFromTheSnapshotOfTheLastRenewal) {
  Sources sources(test_folder() / "proc");
  sources.proc.add(75, "/g/Tiny Game/bin/tiny.x86_64");
  game_activity::registry::Registry registry;
  registry.revision = 2;
  // The listed file name is the one process 75 runs. The built-in catalog does not know this game,
  // as the empty third scan shows.
  registry.games.push_back(
      {"tiny_game", "Tiny Game", {"tiny.x86_64"}, {"tinygame"}, "", {}, {}, {}});
  ScanSources with_registry = sources.get();
  // Captured by reference, so emptying the registry below changes what the next read returns. A
  // captured copy would hide whether the scan read again.
  with_registry.registry = [&registry] { return registry; };
  auto first = Detector::scan(Detector{}, std::nullopt, {}, with_registry);
  ASSERT_EQ(ids(first), std::vector<std::string>{"tiny_game"});
  EXPECT_EQ(find(first, "tiny_game")->game.name, "Tiny Game");
  // A registry emptied meanwhile is seen only at the next renewal.
  registry = {};
  // Two steps of 30 s: the first stays inside the minute and uses the old snapshot, the second
  // reaches exactly 60 s and reads the emptied registry.
  sources.now += std::chrono::seconds(30);
  auto second = Detector::scan(std::move(first.detector), std::nullopt, {}, with_registry);
  EXPECT_EQ(ids(second), std::vector<std::string>{"tiny_game"});
  sources.now += std::chrono::seconds(30);
  auto third = Detector::scan(std::move(second.detector), std::nullopt, {}, with_registry);
  EXPECT_TRUE(ids(third).empty());
}

TEST(GameScan, LaunchersAndTheRegistryAreRenewedOnceAMinute) {
  Sources sources(test_folder() / "proc");
  sources.proc.add(70, "/usr/bin/bash");
  auto result = sources.scan({});
  EXPECT_EQ(sources.registry_reads, 1);
  // One millisecond short of the limit, then exactly on it: 59,999 ms does not renew, 60,000 ms
  // does. The renewal time then becomes the time of that scan, from which the next minute counts.
  sources.now += std::chrono::milliseconds(59'999);
  result = sources.scan(std::move(result.detector));
  EXPECT_EQ(sources.registry_reads, 1);
  sources.now += std::chrono::milliseconds(1);
  result = sources.scan(std::move(result.detector));
  EXPECT_EQ(sources.registry_reads, 2);
  EXPECT_EQ(result.detector.refreshed_at, sources.now);
}

// The id of the GOG game the fixture installs.
std::string find_gog_id() {
  // The hashed "7" is the number in the file name goggame-7.info written by SetUp; the two have to
  // change together.
  return "gog_" + common::encoding::hex(common::sha256::of(std::string("7")));
}

// Games and candidates around the foreground process, the user's catalog and launcher games.
class ForegroundScan : public ::testing::Test {
protected:
  // Sets up four kinds of process: a catalog game (80), a GOG game known only from its launcher
  // file (81), and two unknown programs (82 and 83). Each test varies the foreground, the user's
  // catalog or this program's pid.
  void SetUp() override {
    const fs::path root = test_folder();
    gog_exe = root / "Stuff/Seven/game.exe";
    write_all(gog_exe, "x");
    // The info file lies beside the program and names it relative to that folder. It supplies the
    // game's name, "Seven", which the file name game.exe would not give.
    write_all(gog_exe.parent_path() / "goggame-7.info",
              R"({"name":"Seven","playTasks":[{"path":"game.exe"}]})");
    // The file itself is never written; the fake exe link naming this path is enough for an
    // unknown program to become a candidate.
    tool = root / "Games/Tool/tool";
    sources.proc.add(80, std::string(cs2));
    sources.proc.add(81, gog_exe);
    sources.proc.add(82, tool);
    sources.proc.add(83, root / "Games/Other/other");
  }

  Sources sources{test_folder() / "proc"};
  fs::path gog_exe;
  fs::path tool;
};

TEST_F(ForegroundScan, WithoutAForegroundEveryGameRunsAndAllAreAskedForCandidates) {
  const auto result = sources.scan({});
  EXPECT_EQ(ids(result), (std::vector<std::string>{"counter_strike_2", find_gog_id()}));
  for (const auto &game : *result.games)
    EXPECT_EQ(game.state, GameState::running);
  // The catalog game needs no candidate, which leaves 81, 82 and 83 in pid order. The one known to
  // a launcher is confident; the other two are merely named after their files.
  ASSERT_EQ(result.candidates.size(), 3U);
  EXPECT_EQ(result.candidates[0],
            (game_activity::Candidate{"Seven", gog_exe, true, GamePlatform::gog}));
  EXPECT_EQ(result.candidates[1].name, "tool");
  EXPECT_FALSE(result.candidates[1].confident);
  EXPECT_EQ(result.candidates[2].name, "other");
}

TEST_F(ForegroundScan, AForegroundProcessWithoutAGameMakesEveryGameBackground) {
  // With a known foreground, launcher lookups and candidates are limited to that process. Catalog
  // games are still found behind it, but none of them can be the foreground one.
  const auto result = sources.scan({}, 82);
  ASSERT_TRUE(result.games);
  ASSERT_EQ(result.games->size(), 1U); // the GOG game behind is not looked up
  EXPECT_EQ(result.games->front().game.id, "counter_strike_2");
  EXPECT_EQ(result.games->front().state, GameState::background);
  ASSERT_EQ(result.candidates.size(), 1U);
  EXPECT_EQ(result.candidates[0].path, tool);
}

TEST_F(ForegroundScan, TheForegroundGameAndLauncherGamesKeptByPath) {
  // Being in front gets pid 81 looked up among the launchers, and the answer is stored under its
  // path for the scans that follow.
  auto first = sources.scan({}, 81);
  ASSERT_EQ(ids(first), (std::vector<std::string>{"counter_strike_2", find_gog_id()}));
  EXPECT_EQ(find(first, find_gog_id())->state, GameState::foreground);
  EXPECT_EQ(find(first, "counter_strike_2")->state, GameState::background);
  EXPECT_EQ(find(first, find_gog_id())->game.platform, GamePlatform::gog);
  // Behind another window, the launcher game found before is still known.
  sources.now += std::chrono::seconds(5);
  // Pid 81 is no longer in front and would not be looked up now, so it is found through the path
  // cache carried in the detector. With a fresh detector it would vanish.
  auto second = sources.scan(std::move(first.detector), 80);
  EXPECT_EQ(find(second, "counter_strike_2")->state, GameState::foreground);
  EXPECT_EQ(find(second, find_gog_id())->state, GameState::background);
  // Once it stops, its path is forgotten.
  fs::remove_all(sources.proc.root() / "81");
  // Entries of programs that no longer run are dropped, so the cache does not grow with each
  // launcher game ever started.
  auto third = sources.scan(std::move(second.detector), 80);
  EXPECT_TRUE(third.detector.path_cache.empty());
}

TEST_F(ForegroundScan, TheUsersCatalogWinsAndSuppressesItsCandidate) {
  // Two entries name the same file, and the later one, local_2, wins. Its doubled and trailing
  // slashes must be ignored for it to match the running program at all.
  std::vector<CustomGame> catalog{
      {"local_1", "Earlier", std::string(cs2), std::nullopt, false},
      {"local_2", "My Strike", "/s//Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2/",
       GamePlatform::steam, false},
      {"local_3", "My Tool", tool, std::nullopt, true},
  };
  const auto result = sources.scan({}, std::nullopt, catalog);
  // The built-in id counter_strike_2 is gone, since the user's entry replaces it. The order is not
  // that of the pids: local_2 runs as 80 and the GOG game as 81.
  EXPECT_EQ(ids(result), (std::vector<std::string>{find_gog_id(), "local_2", "local_3"}));
  // Name and platform are the user's own, not the built-in catalog's "Counter-Strike 2".
  EXPECT_EQ(find(result, "local_2")->game,
            (client_core::game_activity::catalog::Game{"local_2", "My Strike", false,
                                                       GamePlatform::steam}));
  EXPECT_TRUE(find(result, "local_3")->game.automatic);
  for (const auto &candidate : result.candidates)
    EXPECT_NE(candidate.path, tool);
}

TEST_F(ForegroundScan, ThisProgramsOwnProcessNeverYieldsACandidate) {
  // Has to come before the scan, because get() copies the value. Of the three candidates found
  // without a foreground, 81 and 83 are left.
  sources.own_pid = 82;
  const auto result = sources.scan({});
  for (const auto &candidate : result.candidates)
    EXPECT_NE(candidate.path, tool);
  EXPECT_EQ(result.candidates.size(), 2U);
}

TEST(GameScan, ACopyOfACatalogGameFoundThroughTheRealProc) {
  // The leading slash must go: joining a folder with an absolute path would discard the folder and
  // point at /s itself.
  const fs::path program = scan_fixtures::copy_of_sleep(test_folder() / cs2.substr(1));
  scan_fixtures::Child child(program);
  ASSERT_TRUE(child.running());
  // Before the exec has happened, the process's exe link does not name the copy yet, and a scan at
  // that moment would miss the game.
  ASSERT_TRUE(child.wait_for_exec(program));
  // Everything but the registry keeps its default, and those defaults lead the scan to the real
  // /proc, where the child is.
  ScanSources sources;
  sources.registry = [] { return game_activity::registry::Registry{}; };
  const auto result = Detector::scan(Detector{}, std::nullopt, {}, sources);
  ASSERT_TRUE(result.games);
  const auto *game = find(result, "counter_strike_2");
  ASSERT_NE(game, nullptr);
  // Another test program may run a copy of its own meanwhile (the real /proc is shared).
  EXPECT_NE(std::find(game->pids.begin(), game->pids.end(), child.pid()), game->pids.end());
  // Just the tail is compared, because the reported path may belong to another test's copy in a
  // different folder.
  EXPECT_TRUE(game->exe.native().ends_with(cs2)) << game->exe;
  EXPECT_EQ(game->state, GameState::running);
  ASSERT_TRUE(game->running_for);
  EXPECT_LT(*game->running_for, std::chrono::hours(1));
  // This test program is listed too, but never asked for a candidate.
  for (const auto &candidate : result.candidates)
    EXPECT_NE(candidate.path, fs::read_symlink("/proc/self/exe"));
}

TEST(GameScan, ASteamLibraryGameRunningFromItsInstallFolder) {
  const fs::path library = test_folder() / "SteamLibrary/steamapps";
  // The manifest ties app 1234 to the folder common/Quiet Hills, so the program inside it gets the
  // id steam_1234 and the manifest's name instead of its file name, QuietHills.
  write_all(library / "appmanifest_1234.acf",
            "\"AppState\"\n{\n\t\"appid\"\t\t\"1234\"\n\t\"name\"\t\t\"Quiet Hills\"\n"
            "\t\"installdir\"\t\t\"Quiet Hills\"\n}\n");
  const fs::path program =
      scan_fixtures::copy_of_sleep(library / "common/Quiet Hills/QuietHills.x86_64");
  scan_fixtures::Child child(program);
  ASSERT_TRUE(child.wait_for_exec(program));
  ScanSources sources;
  sources.registry = [] { return game_activity::registry::Registry{}; };
  const auto result = Detector::scan(Detector{}, std::nullopt, {}, sources);
  const auto *game = find(result, "steam_1234");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->game.name, "Quiet Hills");
  EXPECT_EQ(game->game.platform, GamePlatform::steam);
  // An exact list is possible here, unlike in the test before: the made-up app id exists only in
  // this test's library.
  EXPECT_EQ(game->pids, std::vector<uint32_t>{child.pid()});
  // The key is the program's full path as text, the form in which later scans look the game up
  // again.
  EXPECT_TRUE(result.detector.path_cache.contains(program.native()));
  // Its candidate is confident and carries the game's name.
  const auto candidate = std::find_if(result.candidates.begin(), result.candidates.end(),
                                      [&](const auto &c) { return c.path == program; });
  ASSERT_NE(candidate, result.candidates.end());
  EXPECT_EQ(*candidate,
            (game_activity::Candidate{"Quiet Hills", program, true, GamePlatform::steam}));
}

TEST(GameScan, TheScanThreadSendsItsResultAndAsksForARepaint) {
  velmora::testing::ScopedEnv wayland("WAYLAND_DISPLAY", ""); // no active window lookup
  const fs::path program =
      scan_fixtures::copy_of_sleep(test_folder() / "Games/Elden Ring/eldenring.exe");
  scan_fixtures::Child child(program);
  ASSERT_TRUE(child.wait_for_exec(program));
  auto [sender, receiver] = common::channel::Channel<ScanResult>::unbounded();
  std::atomic<int> repaints = 0;
  // The callback refers to a local of this test, so the test has to wait for the channel to close
  // before it ends. The second receive below does that.
  ASSERT_TRUE(
      game_activity::start_scan(std::move(sender), Detector{}, {}, [&repaints] { ++repaints; }));
  auto result = receiver.recv_for(std::chrono::seconds(60));
  ASSERT_TRUE(result);
  ASSERT_NE(find(*result, "elden_ring"), nullptr);
  const auto &pids = find(*result, "elden_ring")->pids;
  EXPECT_NE(std::find(pids.begin(), pids.end(), child.pid()), pids.end());
  EXPECT_TRUE(result->detector.refreshed_at);
  // The repaint follows the send; the channel closes once the thread is done with it.
  const auto after = receiver.recv_for(std::chrono::seconds(60));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), common::channel::TryRecvError::disconnected);
  EXPECT_EQ(repaints.load(), 1);
}

// Decides which results are worth sending. The age grows with every scan, so counting it as a
// difference would make each scan look like a change.
TEST(GameScan, ASeenResultDiffersOnlyInWhatTheWindowShows) {
  game_activity::DetectedGame game;
  game.game = {"elden_ring", "Elden Ring", false, std::nullopt};
  game.pids = {5};
  game.exe = "/games/eldenring.exe";
  game.running_for = std::chrono::seconds(10);
  const game_activity::ScanSeen seen{std::vector{game}, {}};
  // Starts from a fresh copy each time, so every case differs from the seen result in just the one
  // thing its lambda changes.
  const auto with = [&](auto change) {
    ScanResult result;
    result.games = std::vector{game};
    change(result);
    return seen.same_as(result);
  };
  EXPECT_TRUE(with([](ScanResult &) {}));
  EXPECT_TRUE(with([](ScanResult &r) { r.games->front().running_for = std::chrono::seconds(14); }));
  EXPECT_FALSE(with([](ScanResult &r) { r.games->front().state = GameState::foreground; }));
  EXPECT_FALSE(with([](ScanResult &r) { r.games->front().pids.push_back(6); }));
  EXPECT_FALSE(with([](ScanResult &r) { r.games->front().exe = "/games/other.exe"; }));
  EXPECT_FALSE(with([](ScanResult &r) { r.games->clear(); }));
  // A failed scan differs from a seen list, just as an emptied list does in the case above. Two
  // default values, with no list on either side, are equal.
  EXPECT_FALSE(with([](ScanResult &r) { r.games.reset(); }));
  EXPECT_FALSE(with([](ScanResult &r) {
    r.candidates.push_back(game_activity::Candidate{"X", "/opt/x/x", false, std::nullopt});
  }));
  EXPECT_TRUE(game_activity::ScanSeen{}.same_as(ScanResult{}));
}

TEST(GameScan, TheCycleStaysQuietWhileNothingChangesAndSendsTheChange) {
  // Without a window lookup the games' states cannot change with the desktop's focus, which would
  // count as a difference and produce a result of its own.
  velmora::testing::ScopedEnv wayland("WAYLAND_DISPLAY", "");
  const fs::path program =
      scan_fixtures::copy_of_sleep(test_folder() / "Games/Elden Ring/eldenring.exe");
  // Held in an optional so that the test can end the process in the middle; in_place builds it
  // there without a move.
  std::optional<scan_fixtures::Child> child(std::in_place, program);
  ASSERT_TRUE(child->wait_for_exec(program));

  // Without a seen result the cycle scans at once and reports.
  auto [sender, receiver] = common::channel::Channel<ScanResult>::unbounded();
  ASSERT_TRUE(game_activity::start_scan_cycle(std::move(sender), Detector{}, {}, std::nullopt,
                                              std::chrono::milliseconds(1), {}));
  auto first = receiver.recv_for(std::chrono::seconds(60));
  ASSERT_TRUE(first);
  ASSERT_NE(find(*first, "elden_ring"), nullptr);

  // With it, scans that find the same say nothing; the game's end is the one result sent.
  auto [sender2, receiver2] = common::channel::Channel<ScanResult>::unbounded();
  std::atomic<int> repaints = 0;
  // The detector is moved out of the first result while its games and candidates are copied into
  // the seen value. They are separate members, so the order in which the arguments are evaluated
  // does not matter.
  ASSERT_TRUE(
      game_activity::start_scan_cycle(std::move(sender2), std::move(first->detector), {},
                                      game_activity::ScanSeen{first->games, first->candidates},
                                      std::chrono::milliseconds(1), [&repaints] { ++repaints; }));
  // Ends the game. Timing is not critical: if the process is gone before the cycle's first scan,
  // that scan already differs from the seen result and is sent.
  child.reset();
  auto changed = receiver2.recv_for(std::chrono::seconds(60));
  ASSERT_TRUE(changed);
  EXPECT_EQ(find(*changed, "elden_ring"), nullptr);
  // A cycle stops after the one result it sends, so the closed channel proves that no second
  // result follows. Carrying on takes a new cycle.
  const auto after = receiver2.recv_for(std::chrono::seconds(60));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), common::channel::TryRecvError::disconnected);
  EXPECT_EQ(repaints.load(), 1);
}

} // namespace
} // namespace scan_test
