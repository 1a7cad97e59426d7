// The account's game-activity preferences: the file's exact form, the reading rules, the pick-up
// of the copy older versions kept in the install options, and saving, in each test's own data
// folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/install_options.hpp"
#include "common/services.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "support/as_another_user.hpp"
#include "support/file_bytes.hpp"
#include "support/kill_at_step.hpp"

namespace preferences_test {
namespace {

namespace fs = std::filesystem;
using client_core::game_activity::GamePlatform;
using game_activity::CustomGame;
using game_activity::GameActivityUi;
using game_activity::Preferences;
using velmora::testing::read_all;
using velmora::testing::write_all;

// Compared byte for byte, so member order, the two-space indent, the one-line empty containers and
// the missing final line break are all part of the format.
const std::string default_file = R"({
  "detect": true,
  "share": true,
  "share_elapsed": true,
  "share_all": false,
  "notify_contacts_playing": true,
  "auto_add": false,
  "dismissed": [],
  "android_games": {},
  "preferred": null,
  "hidden": {},
  "hidden_executables": {},
  "custom": []
})";

// Sets values that exercise the writer: quotes and a tab to escape, games out of order, a platform
// and a missing one. Members not set here must appear in the file with their defaults.
Preferences filled() {
  Preferences p;
  p.detect = false;
  p.share_all = true;
  p.dismissed = {"/games/a", "/games/\"b\""};
  // Given with "z" first, while the file lists "a" first: the written order follows the key, not
  // the order of insertion.
  p.android_games = {{"z", "Z"}, {"a", "A"}};
  p.preferred = "elden_ring";
  p.hidden = {{"elden_ring", "Elden Ring"}};
  p.hidden_executables = {{"elden_ring", "/g/eldenring.exe"}};
  p.custom = {CustomGame{"local_00000000000000010000000000000002", "Tab\tGame", "/g/x",
                         GamePlatform::gog, true},
              CustomGame{"mine", "Mine", "/g/y", std::nullopt, false}};
  return p;
}

// Must change together with filled(). In this raw string \" and \t are two characters each, the
// JSON escapes for the quote and the tab in the values above.
const std::string filled_file = R"({
  "detect": false,
  "share": true,
  "share_elapsed": true,
  "share_all": true,
  "notify_contacts_playing": true,
  "auto_add": false,
  "dismissed": [
    "/games/a",
    "/games/\"b\""
  ],
  "android_games": {
    "a": "A",
    "z": "Z"
  },
  "preferred": "elden_ring",
  "hidden": {
    "elden_ring": "Elden Ring"
  },
  "hidden_executables": {
    "elden_ring": "/g/eldenring.exe"
  },
  "custom": [
    {
      "id": "local_00000000000000010000000000000002",
      "name": "Tab\tGame",
      "executable": "/g/x",
      "platform": "gog",
      "automatic": true
    },
    {
      "id": "mine",
      "name": "Mine",
      "executable": "/g/y",
      "platform": null,
      "automatic": false
    }
  ]
})";

// Asked for anew on each call and not stored, because the child test at the end changes
// XDG_DATA_HOME midway and then expects the new folder.
fs::path data_folder() { return services::app_data_directory(); }
fs::path game_folder() { return data_folder() / "game-activity"; }

std::vector<std::string> temporaries(const fs::path &folder) {
  std::vector<std::string> found;
  // With the error code, a missing folder gives an empty list instead of an exception. An empty
  // result therefore does not show that the folder exists.
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(folder, error))
    if (entry.path().filename().string().starts_with(".game-"))
      found.push_back(entry.path().filename().string());
  return found;
}

TEST(GamePreferencesFile, ExactForm) {
  EXPECT_EQ(Preferences{}.to_text(), default_file);
  EXPECT_EQ(filled().to_text(), filled_file);
  // from_text returns an optional, so comparing it with a plain value also fails when the text is
  // refused.
  EXPECT_EQ(Preferences::from_text(filled_file), filled());
  EXPECT_EQ(Preferences::from_text(default_file), Preferences{});
}

// The byte 0xFF cannot occur in UTF-8, so no JSON string can hold this path. Dropping the single
// entry keeps the rest of the file writable and readable.
TEST(GamePreferencesFile, EntriesWithPathsJsonCannotCarryAreLeftOut) {
  const fs::path odd(std::string("/g/\xff/game"));
  Preferences p = filled();
  p.dismissed.push_back(odd);
  p.hidden.emplace("odd", "Odd");
  p.hidden_executables.emplace("odd", odd);
  p.custom.push_back(CustomGame{"odd_game", "Odd", odd, std::nullopt, true});
  Preferences expected = filled();
  // The hidden entry stays because it holds an id and a name but no path. The dismissed path, the
  // hidden executable and the custom game are lost.
  expected.hidden.emplace("odd", "Odd");
  EXPECT_EQ(Preferences::from_text(p.to_text()), expected);
}

TEST(GamePreferencesFile, ReadingRules) {
  const auto read = [](std::string_view text) { return Preferences::from_text(text); };
  // Absent members keep their defaults; unknown ones are ignored.
  EXPECT_EQ(read(R"({"share": false, "theme": 3})")->share, false);
  EXPECT_EQ(read(R"({"share": false, "theme": 3})")->detect, true);
  // The array form may stop early.
  const auto array = read(R"([false, false, true, true])");
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->detect);
  EXPECT_TRUE(array->share_all);
  EXPECT_TRUE(array->notify_contacts_playing);
  // Objects and arrays may be mixed in one list. Platform and automatic may be absent and then
  // mean none and false; the array entry here stops before its fifth value.
  const auto entries = read(R"({"custom": [{"id": "a", "name": "A", "executable": "/a"},
                                           ["b", "B", "/b", "steam"],
                                           {"id": "c", "name": "C", "executable": "/c",
                                            "platform": null, "automatic": true}]})");
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->custom.at(0), (CustomGame{"a", "A", "/a", std::nullopt, false}));
  EXPECT_EQ(entries->custom.at(1), (CustomGame{"b", "B", "/b", GamePlatform::steam, false}));
  EXPECT_EQ(entries->custom.at(2), (CustomGame{"c", "C", "/c", std::nullopt, true}));
  EXPECT_EQ(read(R"({"preferred": null})")->preferred, std::nullopt);

  // One bad value refuses the whole text; nothing is repaired or skipped. Null is no substitute
  // for a boolean or a name, keys may not repeat, and platform names respect case. Arrays may be
  // short only in their optional tail and not too long: a custom game has five values, the
  // preferences twelve, and the last array has thirteen.
  for (const char *bad : {
           R"({"detect": "yes"})",
           R"({"detect": null})",
           R"({"share": true, "share": false})",
           R"({"dismissed": ["/a", 1]})",
           R"({"hidden": {"a": null}})",
           R"({"custom": [{"id": "a", "name": "A"}]})",
           R"({"custom": [{"id": "a", "name": "A", "executable": "/a", "platform": "Steam"}]})",
           R"({"custom": [{"id": "a", "name": "A", "executable": "/a", "automatic": null}]})",
           R"({"custom": [["a", "A"]]})",
           R"({"custom": [["a", "A", "/a", null, false, 1]]})",
           R"([true, true, true, true, true, true, [], {}, null, {}, {}, [], 1])",
           R"({} x)",
           R"("detect")",
       })
    EXPECT_FALSE(read(bad)) << bad;
}

TEST(GamePreferencesFile, HiddenByIdOrByTheSameExecutable) {
  Preferences p;
  p.hidden = {{"elden_ring", "Elden Ring"}};
  p.hidden_executables = {{"elden_ring", "/a/b"}};
  // The id must match exactly, including case. A different id is still hidden when its executable
  // is the stored one, after doubled slashes, "." and a final slash are ignored. A ".." is not
  // resolved, so "/a/c/../b" counts as another path than "/a/b".
  const struct {
    const char *id;
    std::optional<fs::path> executable;
    bool hidden;
  } rows[] = {
      {"elden_ring", std::nullopt, true},  {"elden_ring", fs::path("/elsewhere"), true},
      {"other", std::nullopt, false},      {"other", fs::path("/a/b"), true},
      {"other", fs::path("/a//b"), true},  {"other", fs::path("/a/./b/"), true},
      {"other", fs::path("/a/B"), false},  {"other", fs::path("/a/c/../b"), false},
      {"Elden_Ring", std::nullopt, false},
  };
  for (const auto &row : rows)
    EXPECT_EQ(p.is_hidden(row.id, row.executable), row.hidden)
        << row.id << " " << row.executable.value_or("(none)");
}

TEST(GamePreferencesFile, ValidName) {
  std::string wide;
  // Each of these letters takes two bytes in UTF-8, so the text has 96 characters in 192 bytes. It
  // passes and 97 characters fail, so the limit counts characters, not bytes.
  for (int i = 0; i < 96; ++i)
    wide += "\u00e9";
  EXPECT_TRUE(game_activity::valid_name(wide));
  EXPECT_FALSE(game_activity::valid_name(wide + "e"));
  for (const char *good : {"Elden Ring", "A: B | C", " leading space is allowed here"})
    EXPECT_TRUE(game_activity::valid_name(good)) << good;
  // Refused are the empty name, control characters including U+0085 outside ASCII, both slashes,
  // angle brackets and text that is not UTF-8.
  for (const char *bad : {"", "A\tB", "A\u0085B", "A/B", "A\\B", "A<B", "A>B", "\xff"})
    EXPECT_FALSE(game_activity::valid_name(bad)) << bad;
}

TEST(GamePreferencesOwner, FirstStartMakesNoFileAndSignOutWritesNothing) {
  GameActivityUi state;
  state.set_owner(1);
  EXPECT_EQ(state.preferences, Preferences{});
  EXPECT_FALSE(fs::exists(game_folder()));
  state.set_owner(std::nullopt);
  // A change and an old error are planted after sign-out: without an owner, save() must not write
  // the change, but it still clears the error.
  state.preferences.detect = false;
  state.save_error = "old";
  state.save();
  EXPECT_FALSE(state.save_error);
  EXPECT_FALSE(fs::exists(game_folder()));
}

TEST(GamePreferencesOwner, SavesAndLoadsAgain) {
  GameActivityUi state;
  state.set_owner(42);
  state.preferences = filled();
  state.save();
  EXPECT_FALSE(state.save_error);
  EXPECT_EQ(GameActivityUi::preferences_path(42), game_folder() / "42.json");
  EXPECT_EQ(read_all(game_folder() / "42.json"), filled_file);
  // A save goes through a temporary file that is renamed into place, so a finished save leaves
  // none behind.
  EXPECT_TRUE(temporaries(game_folder()).empty());

  // The same owner again changes nothing and reads nothing.
  state.preferences.share = false;
  write_all(game_folder() / "42.json", default_file);
  state.set_owner(42);
  EXPECT_FALSE(state.preferences.share);

  // A new object has nothing in memory, so it must read what is on disk.
  GameActivityUi other;
  other.set_owner(42);
  EXPECT_EQ(other.preferences, Preferences{});
  other.set_owner(7);
  EXPECT_EQ(other.preferences, Preferences{});
  other.set_owner(42);
  EXPECT_EQ(other.preferences, Preferences{}); // the file now holds the defaults
}

TEST(GamePreferencesOwner, OlderCopyInTheInstallOptions) {
  // The key is "game_activity_" followed by the account number, sign included. For account 6 the
  // main file holds text where a boolean belongs, and the backup holds a usable value.
  const std::string options = R"({"Language": "en", "game_activity_-5": {"share_all": true},)"
                              R"( "game_activity_6": {"detect": "no"}})";
  const std::string backup = R"({"game_activity_6": {"detect": false}})";
  write_all(app::install_options::install_options_path(), options);
  write_all(app::install_options::install_options_backup_path(), backup);

  GameActivityUi state;
  state.set_owner(-5);
  EXPECT_TRUE(state.preferences.share_all);
  // The account's file is made at once; the install options stay as they were.
  EXPECT_EQ(GameActivityUi::preferences_path(-5).filename(), "-5.json");
  // The older copy held one member. The new file is written in full, with defaults for the others.
  Preferences expected;
  expected.share_all = true;
  EXPECT_EQ(read_all(game_folder() / "-5.json"), expected.to_text());
  EXPECT_EQ(read_all(app::install_options::install_options_path()), options);
  EXPECT_EQ(read_all(app::install_options::install_options_backup_path()), backup);

  // A main copy that does not convert gives way to the backup's.
  state.set_owner(6);
  // The default is true, so false can only have come from the backup.
  EXPECT_FALSE(state.preferences.detect);
  EXPECT_TRUE(fs::exists(game_folder() / "6.json"));

  // A file that does not parse is replaced by the older copy at once.
  write_all(game_folder() / "-5.json", "{");
  // Signing out first is needed: setting the owner that is already set would return without
  // looking at the damaged file.
  state.set_owner(std::nullopt);
  state.set_owner(-5);
  EXPECT_TRUE(state.preferences.share_all);
  EXPECT_EQ(read_all(game_folder() / "-5.json"), expected.to_text());
}

TEST(GamePreferencesOwner, ARejectedFileWithoutOlderCopyStaysUntilTheNextSave) {
  write_all(game_folder() / "9.json", R"({"custom": [{"id": "a", "name": "A"}], "share": false})");
  GameActivityUi state;
  state.set_owner(9);
  // The custom game lacks its executable, which refuses the whole file. Even the valid "share"
  // member is not taken over.
  EXPECT_EQ(state.preferences, Preferences{});
  EXPECT_EQ(read_all(game_folder() / "9.json"),
            R"({"custom": [{"id": "a", "name": "A"}], "share": false})");
  // Loading left the rejected text alone; an explicit save replaces it with what is in memory,
  // here the defaults.
  state.save();
  EXPECT_EQ(read_all(game_folder() / "9.json"), default_file);
}

TEST(GamePreferencesOwner, AFailedSaveLeavesNoTemporaryAndTheNextOneClearsTheError) {
  GameActivityUi state;
  // The owner is set before the obstacle is put in place, so loading finds no file and the failure
  // belongs to the save alone.
  state.set_owner(3);
  state.preferences.detect = false;
  // The rename, the last step, fails: a folder sits where the file goes.
  write_all(game_folder() / "3.json" / "inside", "x");
  state.save();
  // Stops here if no error was reported, since the next line reads the message.
  ASSERT_TRUE(state.save_error);
  EXPECT_NE(state.save_error->find("3.json"), std::string::npos) << *state.save_error;
  EXPECT_TRUE(temporaries(game_folder()).empty());
  EXPECT_FALSE(state.preferences.detect); // kept in memory

  fs::remove_all(game_folder() / "3.json");
  state.save();
  EXPECT_FALSE(state.save_error);
  // The change made before the failed save is what reaches the file now, with no need to make it
  // again.
  EXPECT_FALSE(Preferences::from_text(read_all(game_folder() / "3.json"))->detect);
}

TEST(GamePreferencesOwner, APathJsonCannotCarryNeverStopsTheNextChangesFromBeingSaved) {
  GameActivityUi state;
  state.set_owner(4);
  state.preferences.dismissed = {fs::path(std::string("/g/\xff/game"))};
  state.save();
  // The message is evaluated only when the check fails, which is when there is an error to read.
  EXPECT_FALSE(state.save_error) << *state.save_error;
  state.preferences.share = false;
  state.save();
  EXPECT_FALSE(state.save_error) << *state.save_error;
  Preferences expected;
  expected.share = false;
  // The file has the later change and an empty dismissed list. The path was left out of both saves
  // without an error, while memory still holds it.
  EXPECT_EQ(Preferences::from_text(read_all(game_folder() / "4.json")), expected);
  EXPECT_EQ(state.preferences.dismissed.size(), 1U); // kept for this session
}

TEST(GamePreferencesOwner, AProcessKilledBeforeTheRenameLeavesTheLastSavedFile) {
  GameActivityUi state;
  state.set_owner(8);
  state.preferences.share = false;
  state.save();
  ASSERT_FALSE(state.save_error);
  // The step lies between writing the temporary and renaming it, so the change to detect sits in
  // the temporary and 8.json still has the earlier save.
  EXPECT_TRUE(velmora::testing::killed_at_step("temporary written", [&] {
    state.preferences.detect = false;
    state.save();
  }));
  // A separate object stands for the next start and reads the file from disk.
  GameActivityUi next;
  next.set_owner(8);
  Preferences expected;
  expected.share = false;
  EXPECT_EQ(next.preferences, expected);
  // The next start removes the killed save's temporary once it is old enough, and nothing else.
  ASSERT_EQ(temporaries(game_folder()).size(), 1u);
  write_all(game_folder() / ".game-notours.tmp", "kept");
  // The leftover was written moments ago, so an age limit of one hour spares it; it could belong
  // to a save still running. A limit of zero then removes it, and the function returns how many
  // files it deleted.
  EXPECT_EQ(game_activity::remove_stale_temporaries(game_folder(), std::chrono::hours(1)), 0u);
  EXPECT_EQ(game_activity::remove_stale_temporaries(game_folder(), std::chrono::seconds(0)), 1u);
  // This file shares the ".game-" prefix but survives a limit of zero, so the prefix alone does
  // not mark a file for removal.
  EXPECT_EQ(temporaries(game_folder()), std::vector<std::string>{".game-notours.tmp"});
  EXPECT_TRUE(fs::exists(game_folder() / "8.json"));
  fs::remove(game_folder() / ".game-notours.tmp");

  // Killed while the older copy was being taken over: the next start takes it over again.
  write_all(app::install_options::install_options_path(), R"({"game_activity_11": [false]})");
  // Here set_owner itself writes, because taking over the older copy makes the account's file. The
  // kill leaves no 11.json, and that absence makes the next start read the older copy again.
  EXPECT_TRUE(velmora::testing::killed_at_step("temporary written", [] {
    GameActivityUi first;
    first.set_owner(11);
  }));
  EXPECT_FALSE(fs::exists(game_folder() / "11.json"));
  GameActivityUi again;
  again.set_owner(11);
  EXPECT_FALSE(again.preferences.detect);
  EXPECT_TRUE(fs::exists(game_folder() / "11.json"));
}

// Runs inside this executable as the user nobody, started by the test below.
constexpr const char *child_data_variable = "VELMORA_TEST_GAME_PREFERENCES_DATA";

// The prefix keeps this test out of ordinary runs. UnwritableFolder starts it by its full name as
// another user and passes the data folder in an environment variable.
TEST(GamePreferencesAsAnotherUser, DISABLED_ChildCannotWriteTheFolder) {
  const char *data = std::getenv(child_data_variable);
  ASSERT_NE(data, nullptr) << "runs only as the child of UnwritableFolder";
  ::setenv("XDG_DATA_HOME", (fs::path(data) / "locked").c_str(), 1);
  GameActivityUi state;
  state.set_owner(42);
  state.preferences.share = false;
  state.save();
  // The folder belongs to root with mode 0755, so nobody can enter and read it but cannot create
  // the temporary there.
  ASSERT_TRUE(state.save_error);
  EXPECT_NE(state.save_error->find("Permission denied"), std::string::npos) << *state.save_error;
  EXPECT_TRUE(temporaries(game_folder()).empty());
  // Where it may write, the next save succeeds and clears the error.
  ::setenv("XDG_DATA_HOME", (fs::path(data) / "open").c_str(), 1);
  // The same object saves again without setting the owner anew, so the target folder must be
  // worked out at save time and the folders below it created.
  state.save();
  EXPECT_FALSE(state.save_error) << *state.save_error;
  EXPECT_TRUE(fs::exists(game_folder() / "42.json"));
}

TEST(GamePreferencesAsAnotherUser, UnwritableFolder) {
  // Without root the child could not be given another user, and as root itself it would not be
  // stopped by the folder's permissions.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const fs::path shared = fs::path("/tmp") / ("velmora-game-prefs-" + std::to_string(::getpid()));
  // Spells out the whole game folder below the child's XDG_DATA_HOME, so the child meets an
  // existing folder that it cannot write to.
  const fs::path locked = shared / "data" / "locked" / "orvane" / "velmora" / "game-activity";
  const fs::path open = shared / "data" / "open";
  fs::create_directories(locked);
  fs::create_directories(open);
  // The mode given at creation depends on the umask, so each folder from the innermost up to the
  // shared one is opened for reading explicitly. The loop ends before /tmp, whose mode must not
  // change.
  for (fs::path p = locked; p != shared.parent_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  ::chmod(open.c_str(), 0777);
  const auto child = velmora::testing::run_test_as_nobody(
      "GamePreferencesAsAnotherUser.DISABLED_ChildCannotWriteTheFolder", child_data_variable,
      shared / "data", shared / "child.log");
  EXPECT_TRUE(child.passed) << child.log;
  // Checks from the parent's side that the failed save left nothing behind, whatever the child
  // could see.
  EXPECT_TRUE(fs::is_empty(locked));
  // The folder lies directly in /tmp, outside the test's own folder, so it has to be removed here.
  fs::remove_all(shared);
}

} // namespace
} // namespace preferences_test
