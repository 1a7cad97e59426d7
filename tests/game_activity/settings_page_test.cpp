// The "Game activity" settings page drawn by a headless context over the account's real
// preferences file: which sections show, the server confirmation's wait on the state's own clock,
// hiding and showing games, the local catalog's "Add executable" and removal, and saving in the
// frame of each change, a failed save included.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/services.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "game_activity/settings_page.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tk = ui::toolkit;
using client_core::game_activity::GamePlatform;
using game_activity::CustomGame;
using game_activity::GameActivityUi;
using game_activity::Instant;
using game_activity::Preferences;
using game_activity::RunningGame;

// The account whose preferences file the page reads and writes; file() builds its path from the
// same number.
constexpr int64_t owner = 7;

// Leaves the platform unset and the game not automatic. Without a path the game can be hidden by
// its id alone, since there is no file to remember.
game_activity::RunningGame running(std::string id, std::string name, fs::path exe = {}) {
  RunningGame game;
  game.game = {id, std::move(name), false, std::nullopt};
  game.exe = std::move(exe);
  return game;
}

class GamePage : public ::testing::Test {
protected:
  // The hooks cut the page off from the outside: time moves only when a test changes now, the
  // registry is never refreshed, and no scan ever starts because start_scan reports false.
  GamePage() : h({900, 2400}) {
    game_activity::GameActivityHooks hooks;
    hooks.clock = [this] { return now; };
    hooks.refresh_registry = [] {};
    hooks.start_scan = [](auto, auto, auto) { return false; };
    games = GameActivityUi(std::move(hooks));
    // Comes after the hooks are in place, since the assignment before it replaces the whole object
    // and would lose the owner.
    games.set_owner(owner);
    // Recording has to be on before the first pass; click() and probe() find their widgets through
    // it.
    ui::probe::set_recording(h.ctx(), true);
  }

  void draw(tk::Context &ctx) {
    ui::probe::begin_pass(ctx);
    // Tall enough for the whole page without scrolling, so each widget has a position that can be
    // clicked.
    const tk::Rect area = tk::Rect::from_min_size({20, 0}, {520, 2400});
    tk::Ui ui(ctx, tk::LayerId::background(), tk::Id::from_text("page"), area, ctx.screen_rect());
    // The page returns true in the frame in which "Add executable" is clicked. Opening the file
    // chooser is left to the caller, so the test just counts.
    if (games.settings(ui, english)) ++add_clicks;
  }
  const tk::PassOutput &pass() {
    return h.run([&](tk::Context &ctx) { draw(ctx); });
  }
  // Draws once to learn where the widget is and clicks its centre. The pointer then moves to a
  // spot outside the page, and a last pass lets texts() and probe() show the state after the
  // change.
  void click(std::string_view id) {
    pass();
    const auto *found = ui::probe::find(h.ctx(), id);
    ASSERT_NE(found, nullptr) << id;
    ASSERT_TRUE(found->enabled) << id;
    h.click(found->rect.center(), [&](tk::Context &ctx) { draw(ctx); });
    h.move_pointer({890, 2390});
    pass();
  }
  // Collects the text of the background layer's shapes as handed to layout, so line wrapping does
  // not affect a comparison.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    const tk::LayerId layer = tk::LayerId::background();
    const auto &all = h.shapes(layer);
    for (const auto &clipped : all)
      if (const auto *t = std::get_if<tk::TextShape>(&clipped.shape);
          t && t->galley && t->galley->job)
        out.push_back(t->galley->job->text);
    return out;
  }
  bool shows(std::string_view text) const {
    const auto all = texts();
    return std::ranges::find(all, text) != all.end();
  }
  // For lines whose end varies, such as an error followed by the system's reason.
  bool shows_start(std::string_view head) const {
    return std::ranges::any_of(texts(), [&](const std::string &t) { return t.starts_with(head); });
  }
  // Answers for the last pass, so a test that changes the state directly has to call pass() first.
  // Null means the widget was not drawn.
  const ui::probe::Record *probe(std::string_view id) { return ui::probe::find(h.ctx(), id); }
  static fs::path file() { return GameActivityUi::preferences_path(owner); }
  // Reads the file back through the real parser, so comparing with the page's values checks
  // writing and reading together. A file that does not parse fails the test and yields defaults
  // instead of a crash.
  static Preferences saved() {
    auto read = Preferences::from_text(velmora::testing::read_all(file()));
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? *read : Preferences{};
  }

  Instant now{std::chrono::hours(3)};
  tk::Headless h;
  GameActivityUi games;
  bool english = true;
  int add_clicks = 0;
};

TEST_F(GamePage, DetectionOffShowsOnlyTheSwitchesTheSuggestionsHiddenGamesAndTheCatalog) {
  // Set while detection is off: the game must stay out of sight until the switch is turned on,
  // although it is in the list.
  games.running.emplace("g", running("g", "Moon Lake"));
  games.preferences.detect = false;
  pass();
  for (const char *text : {"Notify me when a contact starts a game", "Detect running games",
                           "Show game suggestions again", "Hidden games", "No hidden games",
                           "Local catalog", "Add executable"})
    EXPECT_TRUE(shows(text)) << text;
  for (const char *text :
       {"Share game activity with my contacts", "Share with everyone",
        "Automatically add recognized game installations", "Reconnecting to the server…",
        "Share time in game", "Choose game automatically", "Moon Lake"})
    EXPECT_FALSE(shows(text)) << text;
  EXPECT_FALSE(probe("game-activity-running#g-primary"));
  EXPECT_FALSE(fs::exists(file())) << "drawing saves nothing";

  games.preferences.detect = true;
  pass();
  for (const char *text :
       {"Share game activity with my contacts", "Share with everyone",
        "Automatically add recognized game installations", "Reconnecting to the server…",
        "Share time in game", "Choose game automatically", "Moon Lake"})
    EXPECT_TRUE(shows(text)) << text;
  EXPECT_TRUE(probe("game-activity-share-all")->enabled);

  // Sharing off: "Share with everyone" stays, disabled; no status line, no time switch.
  games.preferences.share = false;
  pass();
  EXPECT_TRUE(shows("Share with everyone"));
  EXPECT_FALSE(probe("game-activity-share-all")->enabled);
  EXPECT_FALSE(shows("Reconnecting to the server…"));
  EXPECT_FALSE(shows("Share time in game"));
}

TEST_F(GamePage, TheServersConfirmationIsAwaitedFiveSecondsOnAFrameDueWhenTheyEnd) {
  // Records the clock's current value as the start of the wait, which is why moving now is enough
  // to end it.
  games.socket_connected();
  ASSERT_TRUE(games.socket_connected_at);
  // Leaves 0.5 s of the five, so the page must ask for a repaint within that time. Otherwise the
  // message would stay until something else caused a frame.
  now += 4500ms;
  const auto &waiting = pass();
  EXPECT_TRUE(shows("Waiting for server confirmation…"));
  ASSERT_TRUE(waiting.repaint_after);
  EXPECT_GT(*waiting.repaint_after, 0.0);
  EXPECT_LE(*waiting.repaint_after, 0.5 + 1e-6) << "a frame is due when the five seconds end";
  // Exactly five seconds now, and the wait is already over: the limit itself counts as expired.
  now += 500ms;
  pass();
  EXPECT_FALSE(shows("Waiting for server confirmation…"));
  EXPECT_TRUE(shows("The server has not confirmed support for game activity."));

  games.set_connection(3);
  pass();
  EXPECT_FALSE(shows("The server has not confirmed support for game activity."));
  EXPECT_TRUE(shows("Share time in game"));
  // Losing the connection value leads back to the reconnecting message, not to the missing
  // confirmation, even though one had arrived before.
  games.set_connection(std::nullopt);
  english = false;
  pass();
  EXPECT_TRUE(shows("Соединение с сервером восстанавливается…"));
  EXPECT_TRUE(shows("Скрытые игры"));
}

TEST_F(GamePage, ShowingSuggestionsAgainScansAnewAndSavesOnlyWhenSomethingWasDeclined) {
  games.scan_started_at = now;
  // A kept result would let an unchanged scan pass in silence. Clearing it along with the start
  // time makes the next scan report its suggestions again.
  games.scan_seen.emplace();
  click("game-activity-suggestions-again");
  EXPECT_FALSE(games.scan_started_at) << "the next tick starts a scan";
  EXPECT_FALSE(games.scan_seen);
  EXPECT_FALSE(fs::exists(file())) << "nothing was declined: nothing to save";

  // Now there is something to forget, so the same click also empties the list and writes the file.
  games.preferences.dismissed = {"/games/a/run"};
  games.scan_started_at = now;
  click("game-activity-suggestions-again");
  EXPECT_TRUE(games.preferences.dismissed.empty());
  EXPECT_FALSE(games.scan_started_at);
  EXPECT_TRUE(saved().dismissed.empty());
}

TEST_F(GamePage, HidingTheShownRunningGameMovesItToHiddenGamesAndShowingItBringsItBack) {
  games.running.emplace("a", running("a", "Alpha", "/games/alpha/run"));
  games.running.emplace("b", running("b", "Beta"));
  games.preferences.preferred = "a";
  pass();
  EXPECT_TRUE(shows("Alpha")) << "the drop-down shows the preferred game";
  click("game-activity-running#a-primary");
  // A reference into the page's state, so the later checks see each click's effect without
  // fetching the values again.
  const Preferences &p = games.preferences;
  EXPECT_EQ(p.hidden, (std::map<std::string, std::string>{{"a", "Alpha"}}));
  // The path is stored next to the id, so the same file stays hidden even when it is detected
  // under another id.
  EXPECT_EQ(p.hidden_executables, (std::map<std::string, fs::path>{{"a", "/games/alpha/run"}}));
  EXPECT_FALSE(p.preferred) << "the hidden game was the preferred one";
  EXPECT_EQ(saved(), p);
  EXPECT_FALSE(probe("game-activity-running#a-primary")) << "no longer in the running list";
  EXPECT_TRUE(probe("game-activity-running#b-primary"));
  EXPECT_TRUE(probe("game-activity-hidden#a-primary"));
  EXPECT_TRUE(shows("Choose game automatically"));
  EXPECT_FALSE(shows("No hidden games"));

  click("game-activity-hidden#a-primary");
  EXPECT_TRUE(p.hidden.empty());
  EXPECT_TRUE(p.hidden_executables.empty()) << "its path goes with it";
  EXPECT_EQ(saved(), p);
  // The game was never taken out of running, only filtered from the page, so it returns without a
  // new scan.
  EXPECT_TRUE(probe("game-activity-running#a-primary"));
}

// The name is judged after trimming: blanks alone count as empty, 96 characters pass and 97 do
// not, and a slash is refused. The catalog holds 256 games, so with 255 there is room for one
// more.
TEST_F(GamePage, AddExecutableNeedsAValidNameAndRoomInTheCatalog) {
  struct Case {
    std::string name;
    std::size_t catalog;
    bool enabled;
  };
  const std::vector<Case> cases{{"", 0, false},
                                {"   ", 0, false},
                                {std::string(97, 'a'), 0, false},
                                {std::string(96, 'a'), 0, true},
                                {"  Moon Lake ", 255, true},
                                {"Moon Lake", 256, false},
                                {"a/b", 0, false}};
  for (const Case &c : cases) {
    games.new_game_name = c.name;
    games.preferences.custom.clear();
    for (std::size_t i = 0; i < c.catalog; ++i)
      games.preferences.custom.push_back(
          CustomGame{"local_" + std::to_string(i), "G", "/g/" + std::to_string(i), {}, false});
    pass();
    const auto *add = probe("game-activity-add-executable");
    ASSERT_TRUE(add);
    EXPECT_EQ(add->enabled, c.enabled) << '"' << c.name << "\" with " << c.catalog;
  }
  games.preferences.custom.clear();
  games.new_game_name = "Moon Lake";
  click("game-activity-add-executable");
  // Several passes run during a click, yet the page reports it in just one of them; reporting
  // twice would open two choosers.
  EXPECT_EQ(add_clicks, 1);
  EXPECT_EQ(games.new_game_name, "Moon Lake") << "kept until a file is picked";

  // While the chooser is open the button waits.
  games.executable_pick.emplace(
      common::channel::Channel<GameActivityUi::ExecutablePick>::unbounded().second);
  pass();
  EXPECT_FALSE(probe("game-activity-add-executable")->enabled);
}

TEST_F(GamePage, APickedFileIsAddedCanonicalUnderTheTrimmedNameWithItsLaunchersPlatform) {
  const fs::path root = velmora::testing::test_folder() / "picked";
  const fs::path library = root / "steamapps";
  const fs::path exe = library / "common" / "Portal" / "portal";
  velmora::testing::write_all(exe, "x");
  // Has no name entry, because here the manifest serves to recognise the launcher; the game's name
  // is the one typed by the user.
  velmora::testing::write_all(library / "appmanifest_400.acf",
                              "\"AppState\"\n{\n\t\"appid\"\t\t\"400\"\n"
                              "\t\"installdir\"\t\t\"Portal\"\n}\n");
  // The link lies outside the Steam library, so the platform can be found only after the path has
  // been resolved to the real file.
  fs::create_symlink(exe, root / "link");
  games.new_game_name = "  Portal  ";
  games.add_picked_executable(root / "." / "link");
  ASSERT_EQ(games.preferences.custom.size(), 1u);
  const CustomGame &added = games.preferences.custom[0];
  EXPECT_EQ(added.name, "Portal");
  EXPECT_EQ(added.executable, fs::canonical(exe));
  EXPECT_EQ(added.platform, GamePlatform::steam);
  EXPECT_FALSE(added.automatic);
  EXPECT_TRUE(games.new_game_name.empty());
  EXPECT_EQ(saved().custom, games.preferences.custom);

  // A path that cannot be resolved is taken as picked; no launcher knows it.
  games.new_game_name = "Gone";
  // Resolving needs an existing file. When it fails, the game is added all the same, with the path
  // unchanged and no platform.
  games.add_picked_executable("/nowhere/gone.x86_64");
  ASSERT_EQ(games.preferences.custom.size(), 2u);
  EXPECT_EQ(games.preferences.custom[1].executable, fs::path("/nowhere/gone.x86_64"));
  EXPECT_EQ(games.preferences.custom[1].platform, std::nullopt);

  // A name that no longer passes adds nothing and keeps the field.
  games.new_game_name = "  ";
  // The name is checked again when the file arrives, as the field may have changed while the
  // chooser was open.
  games.add_picked_executable("/nowhere/other");
  EXPECT_EQ(games.preferences.custom.size(), 2u);
}

TEST_F(GamePage, RemovingAHiddenCatalogGameKeepsItHiddenByItsPath) {
  Preferences &p = games.preferences;
  p.custom = {CustomGame{"local_1", "Moon Lake", "/games/moon/run", {}, false},
              CustomGame{"local_2", "Sun Hill", "/games/sun/run", {}, true}};
  // Hidden by id alone, with no path stored. Removing the entry takes away the only link from that
  // id to the file, so the path has to be saved at that moment.
  p.hidden = {{"local_1", "Moon Lake"}};
  p.preferred = "local_1";
  games.running.emplace("local_1", running("local_1", "Moon Lake", "/games/moon/run"));
  games.scan_started_at = now;
  pass();
  EXPECT_TRUE(shows("/games/moon/run"));
  EXPECT_FALSE(probe("game-activity-catalog#local_1-secondary")) << "hidden: no Hide";
  ASSERT_TRUE(probe("game-activity-catalog#local_2-secondary"));

  // One click changes the catalog, the hidden paths, the preferred game, the running list and the
  // scan time; the saved file must already hold the new preferences.
  click("game-activity-catalog#local_1-primary");
  EXPECT_EQ(p.custom.size(), 1u);
  EXPECT_EQ(p.hidden_executables,
            (std::map<std::string, fs::path>{{"local_1", "/games/moon/run"}}));
  // Once out of the catalog, the same program may be detected under a different id. The stored
  // path still matches it, so the game does not reappear.
  EXPECT_TRUE(p.is_hidden("some_other_id", fs::path("/games/moon/run")));
  EXPECT_FALSE(p.preferred);
  EXPECT_FALSE(games.running.contains("local_1"));
  EXPECT_FALSE(games.scan_started_at) << "a fresh scan with the new catalog";
  EXPECT_EQ(saved(), p);

  // Shown again, its path goes too.
  click("game-activity-hidden#local_1-primary");
  EXPECT_TRUE(p.hidden.empty());
  EXPECT_TRUE(p.hidden_executables.empty());

  // "Hide" on a catalog entry hides it by id and by file.
  click("game-activity-catalog#local_2-secondary");
  EXPECT_EQ(p.hidden, (std::map<std::string, std::string>{{"local_2", "Sun Hill"}}));
  EXPECT_EQ(p.hidden_executables, (std::map<std::string, fs::path>{{"local_2", "/games/sun/run"}}));
  EXPECT_EQ(saved(), p);
}

TEST_F(GamePage, AFailedSaveKeepsThePagesValuesAndRetryingSavesThem) {
  // A file where the preferences folder goes: nothing can be written there.
  const fs::path folder = file().parent_path();
  // A folder cannot be created where a file already has that name, so each save fails until the
  // file is removed, even when the tests run as root.
  velmora::testing::write_all(folder, "not a folder");
  // Turns detection off. The new value is kept in memory when saving fails, so the page and a
  // later retry both work with it.
  click("game-activity-detect");
  EXPECT_FALSE(games.preferences.detect) << "the page's value stays";
  ASSERT_TRUE(games.save_error);
  EXPECT_TRUE(shows_start("Could not save. ")) << "the error line";
  ASSERT_TRUE(probe("game-activity-retry-save"));
  EXPECT_FALSE(shows("Share game activity with my contacts")) << "the page follows the value";

  click("game-activity-retry-save");
  EXPECT_TRUE(games.save_error) << "still failing";
  fs::remove(folder);
  // The folder is free again, so the retry can create it and write the current values, which
  // clears the error and its line.
  click("game-activity-retry-save");
  EXPECT_FALSE(games.save_error);
  EXPECT_FALSE(shows_start("Could not save."));
  EXPECT_FALSE(saved().detect);
}

TEST_F(GamePage, NothingIsDrawnWithoutAnAccount) {
  // Without an owner there is no preferences file to show or save to, so the page must not even
  // draw its headings.
  games.set_owner(std::nullopt);
  pass();
  EXPECT_TRUE(texts().empty());
}

} // namespace
