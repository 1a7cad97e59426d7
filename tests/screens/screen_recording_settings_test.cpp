// The "Screen recording" page headless, drawn by the window layer as the program draws it: the
// folder row, the two switches saved at once, and the recording shortcuts' capture with its
// refusals, Escape and the end of a capture whose window closed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include "app/messenger_app.hpp"
#include "app_windows_test.hpp"
#include "screens/file_dialog.hpp"
#include "screens/read_receipts.hpp"
#include "screens/settings_window.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fs = std::filesystem;
using app::MessengerApp;
using recording_ui::Shortcut;
using recording_ui::ShortcutSurface;
using screens::SettingsPage;
using ui::toolkit::Id;
using ui::toolkit::Key;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;

// Works the recording page through whole headless frames and checks what is painted, what
// app->recording holds and what a fresh load of the preferences returns. Set-up opens the settings
// window on that page. A test then finds a widget by its probe id, clicks it or presses a key, and
// reads the state that the following frame left. The folder choice is answered outside the frame
// loop, so its test keeps drawing until the pending pick is gone.
class RecordingPage : public velmora::testing::AppWindowsTest {
protected:
  void SetUp() override {
    // A fatal assertion inside start_app returns from start_app alone; this wrapper ends the
    // set-up too, before app is used.
    ASSERT_NO_FATAL_FAILURE(start_app({1000, 1400}));
    app->surfaces.settings_window = true;
    app->window_layer.settings_page = SettingsPage::screen_recording;
    frame(1.0);
    frame(1.0);
  }

  void draw_more(app::FrameHost &h) override { app->recording_and_call_windows(h, h.now()); }
  // Sets Ctrl and Shift and leaves the other modifiers at their defaults. The frame afterwards
  // lets the page take the key, so a test can check the outcome right away.
  void press(Key key, bool ctrl, bool shift) {
    ui::toolkit::Modifiers m;
    m.ctrl = ctrl;
    m.shift = shift;
    host.headless().press_key(key, m);
    frame();
  }
  // Draws a frame first so that the probe knows the page as it stands now, then presses at the
  // middle of the widget found.
  void click(std::string_view id) {
    frame();
    const auto *found = ui::probe::find(host.ctx(), id);
    ASSERT_NE(found, nullptr) << id;
    press_at(found->rect.center());
  }
  // Frames until the folder chooser's worker has answered and the page took the answer.
  void settle_pick() {
    // The limit keeps a worker that never answers from hanging the run. Reaching it is no failure
    // here; the expectations after the call decide.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->recording.folder_pick && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
  }
  // Matches the whole text of one painted piece, so part of a longer label does not count.
  bool shows(std::string_view text) {
    // The settings window's own layer is searched; the same words painted in another layer are not
    // found.
    const LayerId layer{ui::toolkit::Order::middle,
                        Id::from_text(screens::settings_window::window_key)};
    const auto &all = host.headless().shapes(layer);
    // The vector can be longer than the layer's shape count, so the tail is left out; the minimum
    // keeps the span inside the vector if the count is the larger.
    const std::span shapes{all.data(), std::min(all.size(), host.ctx().layer_shape_count(layer))};
    for (const auto &clipped : shapes)
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape);
          t && t->galley && t->galley->job && t->galley->job->text == text)
        return true;
    return false;
  }
};

TEST_F(RecordingPage, ShowsTheFolderTheSwitchesTheShortcutsAndTheNote) {
  frame();
  EXPECT_TRUE(shows("Screen recording"));
  EXPECT_TRUE(shows("Save folder"));
  EXPECT_TRUE(shows(app->recording.preferences.directory().string()));
  EXPECT_TRUE(shows("Show the start button in the call window"));
  EXPECT_TRUE(shows("Show the desktop recording widget during calls"));
  EXPECT_TRUE(shows("Ctrl + Shift + F9"));
  EXPECT_TRUE(shows("Ctrl + Shift + F11"));
  EXPECT_TRUE(shows("To use shortcuts outside Velmora, allow them in the system dialog."));
}

TEST_F(RecordingPage, TheCaptureRefusesIncompleteAndTakenCombinationsAndSavesAnAcceptedOne) {
  recording_ui::RecordingUi &r = app->recording;
  click("edit-shortcut"); // the probe keeps the last of the rows': Stop
  ASSERT_EQ(r.capture_surface, ShortcutSurface::recording_settings);
  EXPECT_EQ(r.capture_index, 2u);
  frame();
  EXPECT_TRUE(shows("Press a shortcut…"));
  // Shift alone is refused and the capture stays open, so the next key needs no new click.
  press(Key::a, false, true);
  EXPECT_TRUE(shows("Use Ctrl, Alt or Cmd with a letter, digit or function key"));
  EXPECT_EQ(r.capture_surface, ShortcutSurface::recording_settings);
  press(Key::f10, true, true); // the pause shortcut
  EXPECT_TRUE(shows("That shortcut is already assigned"));
  EXPECT_EQ(r.capture_surface, ShortcutSurface::recording_settings);
  // load() builds the preferences anew, which tells a saved value from one merely held in memory.
  EXPECT_EQ(recording_ui::RecordingUi::load().preferences.shortcuts[2].key, "F11")
      << "nothing saved";
  // Ctrl + R is free: it becomes key "R" with the first flag set and the other three clear, and
  // taking it also removes the earlier refusal's message.
  press(Key::r, true, false);
  EXPECT_FALSE(r.capture_surface);
  EXPECT_FALSE(r.shortcut_message);
  EXPECT_EQ(r.preferences.shortcuts[2], (Shortcut{"R", true, false, false, false}));
  EXPECT_EQ(recording_ui::RecordingUi::load().preferences.shortcuts[2], r.preferences.shortcuts[2])
      << "saved at once";
  frame();
  EXPECT_TRUE(shows("Ctrl + R"));
}

TEST_F(RecordingPage, EscapeEndsTheCaptureUnsavedAndAClosedWindowEndsItOnTheNextFrame) {
  recording_ui::RecordingUi &r = app->recording;
  r.capture_surface = ShortcutSurface::recording_settings;
  r.capture_index = 2;
  // Ctrl is held, the modifier that makes R acceptable in the test above, yet Escape still cancels
  // and is not recorded.
  press(Key::escape, true, false);
  EXPECT_FALSE(r.capture_surface);
  EXPECT_FALSE(r.shortcut_message);
  EXPECT_EQ(r.preferences.shortcuts[2].key, "F11");

  r.capture_surface = ShortcutSurface::recording_settings;
  // A row other than 0, so that the index going back to 0 can be seen.
  r.capture_index = 1;
  app->surfaces.settings_window = false;
  frame();
  EXPECT_FALSE(r.capture_surface);
  EXPECT_EQ(r.capture_index, 0u);
}

TEST_F(RecordingPage, AMessageOfACallShortcutRowIsNotShownHere) {
  // The message carries its row's index. The same words do appear for row 2 in the capture test,
  // so here it is index 4 that keeps them off the page.
  app->recording.shortcut_message.emplace(4, "That shortcut is already assigned");
  frame();
  EXPECT_FALSE(shows("That shortcut is already assigned"));
}

TEST_F(RecordingPage, TheSwitchesAreSavedAtOnce) {
  ASSERT_TRUE(app->recording.preferences.show_system_widget);
  click("recording-show-widget");
  EXPECT_FALSE(app->recording.preferences.show_system_widget);
  EXPECT_FALSE(recording_ui::RecordingUi::load().preferences.show_system_widget);
}

TEST_F(RecordingPage, AFolderThatCannotBeMadeIsToldAndKept) {
  // A folder cannot be made below a plain file, so opening "plain-file/Recordings" has to fail.
  // The inner block closes the stream before the path is used.
  const fs::path file = velmora::testing::test_folder() / "plain-file";
  { std::ofstream(file) << "x"; }
  app->recording.preferences.stored_directory = file / "Recordings";
  click("recording-folder-open");
  ASSERT_TRUE(app->toast);
  EXPECT_TRUE(app->toast->text.starts_with("Could not open the recording folder. "))
      << app->toast->text;
  EXPECT_EQ(app->recording.preferences.stored_directory, file / "Recordings");
}

// The desktop's folder chooser as a script: the answer it gives and the request it was given.
struct ScriptedFolderDialog final : screens::file_dialog::FileDialog {
  // Left empty, this stands for a cancelled choice.
  std::vector<std::string> answer;
  std::optional<screens::file_dialog::OpenFilesRequest> asked;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &request) override {
    asked = request;
    return answer;
  }
};

TEST_F(RecordingPage, AChosenFolderIsSavedAndACancelledChoiceChangesNothing) {
  // The test keeps its own share of the dialog, to read the request and change the answer between
  // picks.
  auto dialog = std::make_shared<ScriptedFolderDialog>();
  app->chat_overlays.file_dialog = dialog;
  const fs::path before = app->recording.preferences.directory();
  click("recording-folder-pick");
  settle_pick();
  ASSERT_TRUE(dialog->asked);
  EXPECT_TRUE(dialog->asked->directory);
  EXPECT_EQ(dialog->asked->current_folder, before.string()) << "it starts in the folder in use";
  EXPECT_FALSE(app->recording.preferences.stored_directory) << "cancelled";

  dialog->answer = {"/srv/clips"};
  click("recording-folder-pick");
  settle_pick();
  EXPECT_EQ(app->recording.preferences.stored_directory, fs::path("/srv/clips"));
  EXPECT_EQ(recording_ui::RecordingUi::load().preferences.stored_directory, fs::path("/srv/clips"));
}

} // namespace
