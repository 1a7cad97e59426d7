// The "Game activity" page headless, drawn by the window layer as the program draws it: the
// window's header over the page body, and "Add executable" through the desktop's file chooser
// on a worker, its cancel, its error and the file it picks saved in the account's catalog.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>

#include "app/messenger_app.hpp"
#include "app_windows_test.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "screens/file_dialog.hpp"
#include "screens/settings_window.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"

namespace {

namespace fs = std::filesystem;
using screens::SettingsPage;
using ui::toolkit::Id;
using ui::toolkit::LayerId;

// The desktop's file chooser as a script: its answer and the request it was given.
struct ScriptedFileDialog final : screens::file_dialog::FileDialog {
  std::expected<std::vector<std::string>, std::string> answer;
  std::optional<screens::file_dialog::OpenFilesRequest> asked;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &request) override {
    asked = request;
    return answer;
  }
};

class GameActivityPage : public velmora::testing::AppWindowsTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_app({1000, 1400}));
    // The frame logic gives the state its owner; these frames draw the windows only.
    app->game_activity.set_owner(app->active_profile->public_user_id);
    app->surfaces.settings_window = true;
    app->window_layer.settings_page = SettingsPage::game_activity;
    app->chat_overlays.file_dialog = dialog;
    settle();
  }
  void click(std::string_view id) {
    frame();
    const auto *found = find(id);
    ASSERT_NE(found, nullptr) << id;
    ASSERT_TRUE(found->enabled) << id;
    press_at(found->rect.center());
  }
  // Frames until the chooser's worker has answered and the page took the answer.
  void settle_pick() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->game_activity.executable_pick && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
    ASSERT_FALSE(app->game_activity.executable_pick) << "the chooser never answered";
  }
  bool shows(std::string_view text) {
    const LayerId layer{ui::toolkit::Order::middle,
                        Id::from_text(screens::settings_window::window_key)};
    const auto &all = host.headless().shapes(layer);
    const std::span shapes{all.data(), std::min(all.size(), host.ctx().layer_shape_count(layer))};
    for (const auto &clipped : shapes)
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape);
          t && t->galley && t->galley->job && t->galley->job->text == text)
        return true;
    return false;
  }

  std::shared_ptr<ScriptedFileDialog> dialog = std::make_shared<ScriptedFileDialog>();
};

TEST_F(GameActivityPage, TheWindowsHeaderStandsOverThePageBody) {
  frame();
  EXPECT_TRUE(shows("Game activity"));
  EXPECT_TRUE(shows("Notify me when a contact starts a game"));
  EXPECT_TRUE(shows("Hidden games"));
  EXPECT_TRUE(shows("Local catalog"));
  EXPECT_FALSE(find("game-activity-add-executable")->enabled) << "no name yet";
}

TEST_F(GameActivityPage, AddExecutableAsksTheChooserForOneFileAndAddsWhatItPicks) {
  auto &games = app->game_activity;
  // Detection's sections folded away: the catalog comes into the window's view.
  games.preferences.detect = false;
  games.new_game_name = " Moon Lake ";
  dialog->answer = std::vector<std::string>{};
  click("game-activity-add-executable");
  ASSERT_NO_FATAL_FAILURE(settle_pick());
  ASSERT_TRUE(dialog->asked);
  EXPECT_FALSE(dialog->asked->multiple);
  EXPECT_FALSE(dialog->asked->directory);
  EXPECT_TRUE(dialog->asked->title.empty());
  EXPECT_FALSE(dialog->asked->filter);
  EXPECT_FALSE(dialog->asked->current_folder);
  EXPECT_TRUE(games.preferences.custom.empty()) << "cancelled";
  EXPECT_EQ(games.new_game_name, " Moon Lake ") << "the name stays for another try";

  dialog->answer = std::unexpected(std::string("No file chooser on this desktop"));
  click("game-activity-add-executable");
  ASSERT_NO_FATAL_FAILURE(settle_pick());
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "No file chooser on this desktop");
  EXPECT_TRUE(games.preferences.custom.empty());

  const fs::path exe = velmora::testing::test_folder() / "Games" / "moon-lake.x86_64";
  velmora::testing::write_all(exe, "x");
  dialog->answer = std::vector<std::string>{exe.string()};
  click("game-activity-add-executable");
  ASSERT_NO_FATAL_FAILURE(settle_pick());
  ASSERT_EQ(games.preferences.custom.size(), 1u);
  EXPECT_EQ(games.preferences.custom[0].name, "Moon Lake");
  EXPECT_EQ(games.preferences.custom[0].executable, fs::canonical(exe));
  EXPECT_FALSE(games.preferences.custom[0].automatic);
  EXPECT_TRUE(games.new_game_name.empty());
  const auto stored = game_activity::Preferences::from_text(velmora::testing::read_all(
      game_activity::GameActivityUi::preferences_path(*app->active_profile->public_user_id)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->custom, games.preferences.custom);
  frame();
  EXPECT_TRUE(shows("Moon Lake"));
  EXPECT_TRUE(find("game-activity-catalog#" + games.preferences.custom[0].id + "-primary"));
}

} // namespace
