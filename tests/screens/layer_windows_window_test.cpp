// Windows of the window layer in a real window on the test's X server, as a person sees them:
// loose screenshots of the chat folder editor and its picker at the 50-chat limit, the chat
// wallpaper gallery, My profile (light and dark), a chat's customization window, the sign-in
// e-mail change and the password change.
#include "support/gui/layer_screen.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "screens/chat_appearance.hpp"
#include "support/signed_in_store.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::crypto::SecretText;

// Each reference comparison in this file uses this one tolerance, so widening it for one picture
// loosens the check of all the others.
constexpr Tolerance loose{.per_channel = 24, .differing_pixels = 300};

// Opens the real window on a store that holds one signed-in account with a fixed name and address,
// so the pictures show the same person in each run. Tests write to the store or to the app's state
// directly and then take a shot.
class LayerWindowsOnScreen : public LayerScreen {
protected:
  void SetUp() override {
    // The callback fills the store before the app is used. An ASSERT inside it leaves only the
    // lambda, not SetUp, so a failed statement does not stop the set-up at this point.
    open_screen(900, 620, [](client_core::storage::SqliteStore &store) {
      velmora::testing::add_signed_in_account(store, false);
      // The update relies on the account added just above having id 1. SQL treats an update that
      // matches no row as a success, so another id would show up in the pictures and not here.
      ASSERT_TRUE(store.connection().execute_batch(
          "UPDATE local_users SET first_name = 'Ann', last_name = 'Lee', "
          "email = 'ann.lee@example.test' WHERE id = 1;"));
    });
    // Stops the test before its body dereferences app or active_profile, which the tests below do
    // without a check of their own.
    ASSERT_TRUE(app && app->active_profile);
  }
  // Builds the remote id from the title, so "Release notes" becomes "remote-Release notes", and
  // two calls with one title name the same remote chat. A failed write is recorded and gives 0.
  // The app's own list is not refreshed: callers run reload_chats() after their last chat.
  int64_t stored_chat(const std::string &title, client_core::models::ChatKind kind) {
    client_core::models::NewChat chat;
    chat.remote_id = "remote-" + title;
    chat.title = title;
    chat.kind = kind;
    auto stored = app->core->store().upsert_remote_chat(chat);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
};

TEST_F(LayerWindowsOnScreen, TheChatFolderEditor) {
  using client_core::models::ChatKind;
  const int64_t design = stored_chat("Design team", ChatKind::group);
  const int64_t notes = stored_chat("Release notes", ChatKind::channel);
  // This chat stays out of the folder, so the editor is drawn with a store that holds more chats
  // than the folder does.
  stored_chat("Alice Park", ChatKind::direct);
  app->reload_chats();
  auto folder = app->core->store().create_chat_folder("Work", "Everything about the office");
  ASSERT_TRUE(folder);
  for (const int64_t id : {design, notes})
    ASSERT_TRUE(app->core->store().set_chat_folder_chat(folder->id, id, true));
  // The folder and its chats were written straight to the store, so the app has to read them again
  // before the editor opens on that folder.
  app->reload_chat_folders();
  app->open_chat_folder_editor(folder->id);
  // The shot comes before the probe lookups, because the probe can find a widget only after a
  // frame has drawn it.
  const RgbaImage image = shot();
  EXPECT_NE(ui::probe::find(ctx, "save-chat-folder"), nullptr);
  EXPECT_NE(ui::probe::find(ctx, "delete-chat-folder"), nullptr);
  EXPECT_TRUE(matches_reference(image, "chat_folder_editor", loose));
}

// A new folder's picker with 50 of 52 chats ticked: the count stands at the limit.
TEST_F(LayerWindowsOnScreen, TheFolderPickerAtTheLimit) {
  std::vector<int64_t> ids;
  // Counting from 100 keeps each number at three digits, "Project 100" to "Project 151", so
  // sorting the titles as text gives the same order as sorting them by number.
  for (int i = 0; i < 52; ++i)
    ids.push_back(
        stored_chat("Project " + std::to_string(100 + i), client_core::models::ChatKind::group));
  app->reload_chats();
  app->open_chat_folder_editor(std::nullopt);
  app->folder_windows.folder_name_draft = "Projects";
  // Ticks the first 50 ids, Project 100 to Project 149, and leaves 150 and 151 unticked. The set
  // is filled directly, without 50 clicks, so this test covers how the full picker looks and not
  // how a tick is refused.
  app->folder_windows.folder_chat_ids.insert(ids.begin(), ids.begin() + 50);
  app->folder_windows.folder_picker_open = true;
  const RgbaImage image = shot();
  EXPECT_NE(ui::probe::find(ctx, "folder-picker-done"), nullptr);
  EXPECT_TRUE(matches_reference(image, "chat_folder_picker_full", loose));
}

TEST_F(LayerWindowsOnScreen, TheChatWallpaperGallery) {
  settle();
  app->wallpapers.wallpaper_gallery_open = true;
  app->open_wallpaper_gallery(ctx);
  app->choose_chat_wallpaper(ctx, "builtin:2");
  const RgbaImage image = shot();
  // Checked before the comparison, so a gallery that gained or lost an entry fails with a number
  // and not just with a differing picture.
  ASSERT_EQ(app->wallpapers.wallpaper_gallery.size(), 4u);
  EXPECT_TRUE(matches_reference(image, "chat_wallpaper_gallery", loose));
}

TEST_F(LayerWindowsOnScreen, MyProfileLightAndDark) {
  // A reference into the app's live profile: the values below change what is drawn, but they are
  // not written to the store.
  client_core::models::UserProfile &p = *app->active_profile;
  p.about = "Ships the desktop builds.";
  p.birthday = "1994-05-17";
  p.phone = "+1 555 0142";
  p.public_user_id = 4200;
  p.username_color = "#E0245E..#2A6BE0";
  p.profile_background = "gradient2:cone:#D65860|#7854DA";
  stored_chat("Release notes", client_core::models::ChatKind::channel);
  app->reload_chats();
  app->choose_chat_wallpaper(ctx, "builtin:3");
  app->surfaces.profile_window = true;
  settle();
  // Nothing here sets the personal channel. It is filled while the profile window settles, and the
  // expected value is the remote id that stored_chat() made from the title.
  EXPECT_EQ(app->profile_personal_channel, "remote-Release notes") << "the only channel";
  EXPECT_TRUE(matches_reference(shot(), "my_profile", loose));
  // The app's flag and the toolkit's style are two separate states, so both are switched. The
  // window stays open in between, which leaves the theme as the difference between the two
  // pictures.
  app->dark_mode = true;
  app::configure_style_for_theme(ctx, true);
  EXPECT_TRUE(matches_reference(shot(), "my_profile_dark", loose));
}

TEST_F(LayerWindowsOnScreen, TheCustomizationWindowOfAChat) {
  const int64_t id = stored_chat("Design team", client_core::models::ChatKind::group);
  app->reload_chats();
  screens::chat_appearance::open_for_chat(*app, id);
  settle();
  ASSERT_NE(ui::probe::find(ctx, "profile-bg-photo"), nullptr);
  // A chat's window offers the background controls but no username colours. The background control
  // is asserted first, so this absence cannot pass just because the window was not drawn.
  EXPECT_EQ(ui::probe::find(ctx, "username-preset#0"), nullptr);
  // Scrolled down to the background's controls and preview.
  const auto *save = ui::probe::find(ctx, "customization-done");
  ASSERT_NE(save, nullptr);
  // Probe rectangles are relative to the window while the pointer moves in screen coordinates, so
  // the window's position has to be added.
  const auto origin = window->position();
  // A point 40 to the right of the button's left edge and 120 above its top, which puts the
  // pointer over the scrolling body and not over the button row.
  move_pointer(origin[0] + static_cast<int>(save->rect.min.x + 40.0f),
               origin[1] + static_cast<int>(save->rect.min.y - 120.0f));
  settle();
  // Button 5 is a wheel notch down in X11. Thirty notches are meant to run past the end, so the
  // picture shows the bottom whatever the exact height of the contents.
  for (int i = 0; i < 30; ++i) {
    press_button(5);
    release_button(5);
  }
  settle();
  EXPECT_TRUE(matches_reference(shot(), "chat_customization", loose));
}

TEST_F(LayerWindowsOnScreen, TheEmailChangeInItsCodeStage) {
  app->open_email_change_window();
  app->new_email_input = "new.address@example.test";
  // Setting the challenge is what puts the window in its code stage; no server takes part. The
  // resend button checked below belongs to that stage.
  app->email_change_challenge = client_core::models::LoginChallenge{
      "c-1", "n***@example.test", 600, 5, "email", std::nullopt};
  app->email_change_code = SecretText(std::string("K7Q2M"));
  app->email_change_error = "invalid code";
  const RgbaImage image = shot();
  EXPECT_NE(ui::probe::find(ctx, "email-change-resend"), nullptr);
  EXPECT_TRUE(matches_reference(image, "email_change_code_stage", loose));
}

TEST_F(LayerWindowsOnScreen, ThePasswordChangeInBothStages) {
  app->open_password_change_window();
  app->current_password_input = SecretText(std::string("correct horse"));
  app->new_password_input = SecretText(std::string("new horse battery"));
  app->repeat_password_input = SecretText(std::string("new horse battery"));
  const RgbaImage passwords = shot();
  EXPECT_NE(ui::probe::find(ctx, "password-change-start"), nullptr);
  EXPECT_TRUE(matches_reference(passwords, "password_change_passwords_stage", loose));

  // Clears the first stage, after which the challenge alone brings up the code stage.
  app->clear_password_change();
  app->password_change_challenge = client_core::models::LoginChallenge{
      "c-2", "a***@example.test", 600, 5, "email", std::nullopt};
  const RgbaImage code = shot();
  EXPECT_NE(ui::probe::find(ctx, "password-change-back"), nullptr);
  EXPECT_TRUE(matches_reference(code, "password_change_code_stage", loose));
}

} // namespace

namespace {

// The "Screen recording" page after the stop row (the last assign button the probe keeps) was
// given the pause row's combination with real key presses: the capture goes on under the refusal.
TEST_F(LayerWindowsOnScreen, TheScreenRecordingPageRefusesATakenShortcut) {
  // A fixed folder keeps the path drawn on the page independent of the home directory of the
  // machine that runs the test.
  app->recording.preferences.stored_directory = "/home/ann/Videos/Velmora";
  app->surfaces.settings_window = true;
  app->window_layer.settings_page = screens::SettingsPage::screen_recording;
  settle();
  const auto *assign = ui::probe::find(ctx, "edit-shortcut");
  ASSERT_NE(assign, nullptr);
  const auto origin = window->position();
  click(origin[0] + static_cast<int>(assign->rect.center().x),
        origin[1] + static_cast<int>(assign->rect.center().y));
  settle();
  // The click must have started a capture before any key is pressed, or the keys would go to the
  // window as ordinary input and the later checks would mean nothing.
  ASSERT_EQ(app->recording.capture_surface, recording_ui::ShortcutSurface::recording_settings);
  // The modifiers come first and F10 last, so the combination is complete only with the final key.
  press_keys({"Control_L", "Shift_L", "F10"});
  settle();
  // An assertion, because the next line reads through the optional.
  ASSERT_TRUE(app->recording.shortcut_message);
  EXPECT_EQ(app->recording.shortcut_message->second, "That shortcut is already assigned");
  // A refusal does not end the capture, so another combination can be pressed without a new click
  // on the assign button.
  EXPECT_EQ(app->recording.capture_surface, recording_ui::ShortcutSurface::recording_settings);
  EXPECT_TRUE(matches_reference(shot(), "screen_recording_page_taken_shortcut", loose));
}

} // namespace
