// The settings window headless over a real signed-in store, drawn by the window layer as the
// program draws it: the back chain, the page transition and per-page scrolling, the main page's
// card, rows, switches and update row, the scale and language pages, the option files they write
// in the test's private home, the dark mode preference and the settings action button.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "app/update_state.hpp"
#include "app_windows_test.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/read_receipts.hpp"
#include "screens/secondary_windows.hpp"
#include "screens/settings_window.hpp"
#include "screens/version_line.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/toolkit/zoom.hpp"
#include "ui/transitions.hpp"

namespace {

namespace fs = std::filesystem;
namespace io = app::install_options;
namespace sw = screens::settings_window;
namespace st = app::update_state::status;
using app::MessengerApp;
using screens::SettingsPage;
using ui::toolkit::Id;
using ui::toolkit::Key;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// Binary mode keeps the bytes as they are on disk, so that tests can compare a file before and
// after an action. A file that can't be opened gives an empty string, not an exception.
std::string file_bytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The parent folders are made first because an output stream doesn't create them. The stream is a
// temporary that closes at the end of its statement, so the bytes are on disk before the next line
// of a test runs. Earlier content is replaced.
void write_bytes(const fs::path &path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The last argument turns parse exceptions off: a missing or damaged file gives a discarded value.
// Looking up a key in that value throws, which the test framework reports as a failure of the
// test.
nlohmann::json file_json(const fs::path &path) {
  return nlohmann::json::parse(file_bytes(path), nullptr, false);
}

// Fixture that works the window from outside: elements are found by probe id, text by what was
// painted, and presses go to screen positions. A position is good only for the frame it was read
// from, which is why the helpers draw a frame or settle before they measure.
class SettingsWindow : public velmora::testing::AppWindowsTest {
protected:
  void SetUp() override {
    // A failed start returns here, before the lines below use the app pointer.
    ASSERT_NO_FATAL_FAILURE(start_app({1000, 760}));
    // The card test expects these values as "USER_ID=11" and "Ann Lee".
    app->active_profile->public_user_id = 11;
    app->active_profile->first_name = "Ann";
    app->active_profile->last_name = "Lee";
    open_window();
  }

  // As the main menu's entry does.
  void open_window() {
    // The page is set on every opening, so a page left over from an earlier visit doesn't come
    // back.
    app->surfaces.settings_window = true;
    app->window_layer.settings_page = SettingsPage::main;
    settle();
  }
  // An unknown id is recorded as a failure but doesn't stop the test; the caller gets an empty
  // rectangle. Tests that expect an element to be absent call ui::probe::find themselves, since
  // this helper would fail them.
  Rect probe(std::string_view id) {
    const auto *found = ui::probe::find(host.ctx(), id);
    EXPECT_NE(found, nullptr) << id;
    return found ? found->rect : Rect::nothing();
  }
  // The window's rectangle on the screen.
  Rect window_rect() {
    // There is no area state for a window that was never drawn, hence the empty rectangle.
    const auto *state = host.ctx().area_state(Id::from_text(sw::window_key));
    return state ? state->rect() : Rect::nothing();
  }
  // Scrolls the page until the element lies inside the window.
  void reveal(std::string_view id) {
    // Each try draws a frame first, so that the rectangles include the last scroll. With a window
    // from y 100 to 600, an element has to lie between 140 and 586; one at 590 to 620 reaches past
    // the bottom and gets a scroll of -120, which moves the content up. After 20 tries the loop
    // gives up without a failure.
    for (int i = 0; i < 20; ++i) {
      frame();
      const Rect r = probe(id);
      const Rect w = window_rect();
      // An element or window that isn't there ends the search as well; scrolling couldn't bring it
      // in.
      if (r.is_nothing() || w.is_nothing() || (r.min.y >= w.min.y + 40 && r.max.y <= w.max.y - 14))
        return;
      host.headless().move_pointer(w.center());
      host.headless().scroll({0, r.max.y > w.max.y ? -120.0f : 120.0f});
      frame(0.3);
    }
  }
  // The rectangle is read again after reveal and settle, because scrolling moves the element and a
  // press at the old place would hit something else. When the id is missing, the assertion leaves
  // this helper only and the calling test goes on.
  void click(std::string_view id) {
    reveal(id);
    settle();
    const Rect r = probe(id);
    ASSERT_FALSE(r.is_nothing()) << id;
    press_at(r.center());
  }
  // Built from the same key as in window_rect, so the rectangle and the painted shapes belong to
  // one window.
  LayerId window_layer() const {
    return {ui::toolkit::Order::middle, Id::from_text(sw::window_key)};
  }
  // Where the last frame painted this text exactly in the settings window.
  std::optional<Rect> text_rect(std::string_view text) {
    // The whole text of a shape has to match, so "Available" doesn't find "Available 1.2.3". The
    // first match wins. The clip rectangle isn't looked at: text scrolled out of view still counts
    // if it was painted.
    for (const auto &clipped : window_shapes()) {
      const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape);
      if (t && t->galley && t->galley->job && t->galley->job->text == text)
        return Rect::from_min_size(t->pos, t->galley->size());
    }
    return std::nullopt;
  }
  // The shapes the last frame painted in the settings window.
  std::span<const ui::toolkit::ClippedShape> window_shapes() {
    const auto &all = host.headless().shapes(window_layer());
    // The layer's shape list can be longer than what the last frame painted, so it is cut to the
    // context's count; otherwise text of an earlier frame could be found. The span borrows the
    // list and must be used before another frame is drawn.
    return {all.data(), std::min(all.size(), host.ctx().layer_shape_count(window_layer()))};
  }
  bool shows(std::string_view text) { return text_rect(text).has_value(); }
  // The header's back button sits left of the page title.
  void press_back(std::string_view title) {
    // A fresh frame makes sure the title belongs to the current page. The press lands 26 points
    // left of the title at its middle height: a title starting at x 60 gives a press at x 34.
    frame();
    const auto r = text_rect(title);
    ASSERT_TRUE(r) << title;
    press_at({r->min.x - 26.0f, r->center().y});
    settle();
  }
  // Gives -1 while no transition is recorded, which no start time taken from the running clock
  // equals.
  double transition_start() {
    const auto *record = host.ctx().get_temp<ui::transitions::Transition<SettingsPage>>(
        Id::from_text(sw::transition_id));
    return record ? record->start : -1.0;
  }
  // Taking the request also removes it, so a second call returns nothing until something asks for
  // a new zoom. Tests use this to drop old requests before the step they measure.
  std::optional<float> zoom_request() {
    return ui::toolkit::take_pixels_per_point_request(host.ctx());
  }
};

// ---- window and navigation ----------------------------------------------------------------------

TEST_F(SettingsWindow, BackLeadsFromAutoDeleteThroughSecurityAndPrivacyToMain) {
  // Starts on the deepest page by setting the field, then climbs one level per press. The title
  // passed to press_back also proves that the page in question was really drawn.
  app->window_layer.settings_page = SettingsPage::auto_delete;
  settle();
  press_back("Auto-delete messages");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::security);
  press_back("Security");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::privacy);
  press_back("Privacy");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::main);
  // The field alone could change without a redraw; a row of the main page shows that the window
  // followed.
  EXPECT_TRUE(shows("My profile"));
}

TEST_F(SettingsWindow, EveryOtherPageGoesBackToMainOrPrivacy) {
  struct Case {
    SettingsPage page;
    std::string_view title;
    SettingsPage parent;
  };
  // Privacy, security and auto-delete are missing here because the test above walks through them.
  const Case cases[] = {
      {SettingsPage::scale, "Scale", SettingsPage::main},
      {SettingsPage::language, "Language", SettingsPage::main},
      {SettingsPage::game_activity, "Game activity", SettingsPage::privacy},
      {SettingsPage::device_storage, "Device storage", SettingsPage::main},
      {SettingsPage::personal_data, "Personal data", SettingsPage::privacy},
      {SettingsPage::pin_and_passkeys, "PIN code and passkey", SettingsPage::security},
      {SettingsPage::chat_folders, "Chat folders", SettingsPage::main},
      {SettingsPage::sound_and_camera, "Sound and camera", SettingsPage::main},
      {SettingsPage::screen_recording, "Screen recording", SettingsPage::main},
      {SettingsPage::emoji, "Emoji and GIFs", SettingsPage::main},
      {SettingsPage::client_preferences, "Transfer settings", SettingsPage::main},
      {SettingsPage::styles, "Style settings", SettingsPage::main},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    // The page is set directly for each case, so a wrong parent in one case doesn't disturb the
    // next.
    app->window_layer.settings_page = c.page;
    settle();
    press_back(c.title);
    EXPECT_EQ(app->window_layer.settings_page, c.parent);
  }
}

TEST_F(SettingsWindow, ANewPageRestartsTheTransitionAndTheSamePageKeepsIt) {
  // Start time of the transition that opening the window began. Two more frames of the same page
  // must leave it alone, or the page would slide in without end.
  const double shown_since = transition_start();
  frame();
  frame();
  EXPECT_EQ(transition_start(), shown_since) << "drawing the same page again";
  click("settings-scale");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::scale);
  frame();
  const double restarted = transition_start();
  EXPECT_GT(restarted, shown_since);
  // The start is the clock value of the frame just drawn, so the slide begins with the first
  // picture of the new page and loses none of its length.
  EXPECT_DOUBLE_EQ(restarted, time) << "the frame that drew the new page started it";
  frame();
  EXPECT_EQ(transition_start(), restarted);

  // The slide goes from 8 points to 0 in steps of 1/32 point. The full way is 8 x 32 = 256 steps,
  // half of it 128 steps or 4 points. At 0.3 the 179.2 remaining steps count as 179, which is
  // 5.59375 points and not 5.6.
  EXPECT_FLOAT_EQ(sw::slide_offset(0.0f), 8.0f);
  EXPECT_FLOAT_EQ(sw::slide_offset(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(sw::slide_offset(0.5f), 4.0f);
  EXPECT_FLOAT_EQ(sw::slide_offset(0.3f), 179.0f / 32.0f); // 0.7 x 256 = 179.2
}

TEST_F(SettingsWindow, EachPageKeepsItsScrollPosition) {
  const float top = probe("settings-profile").min.y;
  // The pointer has to be over the page before the wheel turns.
  host.headless().move_pointer(probe("settings-privacy").center());
  // Six turns ask for 720 points, but the page may end sooner, so the check below demands just 50.
  for (int i = 0; i < 6; ++i) {
    host.headless().scroll({0, -120});
    frame(0.2);
  }
  // The position is noted after the scrolling has come to rest; a value read in motion couldn't be
  // compared later.
  settle();
  const float scrolled = probe("settings-profile").min.y;
  ASSERT_LT(scrolled, top - 50.0f) << "the main page scrolls";

  // Another page is drawn in between, so the main page's position has to survive a time in which
  // it isn't on screen.
  app->window_layer.settings_page = SettingsPage::scale;
  settle();
  EXPECT_TRUE(shows("Interface scale"));
  app->window_layer.settings_page = SettingsPage::main;
  settle();
  EXPECT_FLOAT_EQ(probe("settings-profile").min.y, scrolled);
}

TEST_F(SettingsWindow, TheCloseControlKeepsThePageAndTheMenuReopensOnMain) {
  app->window_layer.settings_page = SettingsPage::privacy;
  settle();
  click("settings-close");
  EXPECT_FALSE(app->surfaces.settings_window);
  // Closing leaves the page field untouched. The return to the main page comes from opening, which
  // sets the field itself.
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::privacy);
  open_window();
  EXPECT_TRUE(shows("My profile"));
  EXPECT_TRUE(shows("Settings"));
}

TEST_F(SettingsWindow, SigningOutClosesTheWindowAndResetsThePage) {
  app->window_layer.settings_page = SettingsPage::personal_data;
  settle();
  app->security_job.clear();
  // The server agrees (the test's server address is a closed port).
  app->job_calls.logout = [](client_core::service::ClientCore &) { return app::LogoutResult{}; };
  // The replacement call has to be in place before this line, as the logout job uses it. The
  // answer is picked up by poll_logout, so signed_in stays true until a poll has seen it.
  app->logout();
  // Waits up to 1000 x 5 ms, about five seconds, and stops as soon as the profile is signed out.
  for (int i = 0; i < 1000 && app->signed_in(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app->poll_logout();
  }
  ASSERT_FALSE(app->signed_in()) << app->status;
  EXPECT_FALSE(app->surfaces.settings_window);
  // Unlike the close control, signing out does reset the page, so the next user doesn't land on
  // the previous user's page.
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::main);
}

TEST_F(SettingsWindow, TheVersionLineOpensTheDatabaseWindow) {
  click("settings-version");
  EXPECT_TRUE(screens::secondary_windows::state(host.ctx()).database_window_open);
}

TEST_F(SettingsWindow, TheDatabaseWindowShowsTheServerTheQueueTheBuildAndTheDatabase) {
  ASSERT_TRUE(app->core);
  using Line = screens::secondary_windows::DatabaseLine;
  using Kind = Line::Kind;
  const auto &endpoint = app->core->endpoint();
  const std::string build(app::update_state::program_build_label());
  // The counts are read from the live core, so the expected text holds whatever the queue
  // contains.
  const std::string queue = "Sync queue: " + std::to_string(app->core->queued_messages()) +
                            " messages, " + std::to_string(app->core->queued_files()) + " files";
  // The vectors are compared whole, so order and kind count as much as the text. The adapter line
  // is expected as literal text, while the last line takes the path of the store that is open.
  const std::vector<Line> expected = {
      {Kind::heading, "Server protocol"},
      {Kind::label, "HTTP API: " + endpoint.api_url},
      {Kind::label, "WebSocket: " + endpoint.ws_url},
      {Kind::label, queue},
      {Kind::label, "Build: " + build},
      {Kind::label, "Platform adapter: linux | data: ~/.local/share/orvane"},
      {Kind::separator, ""},
      {Kind::heading, "Local SQLite cache"},
      {Kind::label, app->core->store().path().string()},
  };
  EXPECT_EQ(screens::secondary_windows::database_window_lines(*app->core), expected);

  // Drawn with these lines once opened.
  click("settings-version");
  settle();
  // This window has its own layer, so window_shapes, which reads the settings layer, can't find
  // its text. The first heading and the last line stand for the lines between them.
  bool heading = false, database = false;
  const LayerId layer{ui::toolkit::Order::middle, Id::from_text("database-window")};
  for (const auto &clipped : host.headless().shapes(layer)) {
    const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape);
    if (!t || !t->galley || !t->galley->job) continue;
    heading = heading || t->galley->job->text == "Server protocol";
    database = database || t->galley->job->text == app->core->store().path().string();
  }
  EXPECT_TRUE(heading);
  EXPECT_TRUE(database);
}

// ---- main page ----------------------------------------------------------------------------------

TEST_F(SettingsWindow, TheCardShowsTheUserAndItsIdOrPending) {
  EXPECT_TRUE(shows("Ann Lee"));
  EXPECT_TRUE(shows("USER_ID=11"));
  // The id is optional: a profile without one still has a card, with the pending text in place of
  // the number.
  app->active_profile->public_user_id.reset();
  frame();
  EXPECT_TRUE(shows("USER_ID pending"));

  // A very long or right-to-left name stays inside the card.
  for (const std::string &name : {std::string(10'000, 'W'), std::string("\u202Eשלום עולם")}) {
    app->active_profile->first_name = name;
    // Without a last name the painted text begins with the test name, which the search below
    // relies on.
    app->active_profile->last_name.clear();
    frame();
    const Rect row = probe("settings-profile");
    // Guards against an empty pass: if no shape matched, none of the limits in the loop would have
    // been checked. The match uses the first three bytes, "WWW" or the three UTF-8 bytes of the
    // override character, so a shortened name is found too.
    bool found = false;
    for (const auto &clipped : window_shapes())
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape);
          t && t->galley && t->galley->job && t->galley->job->text.starts_with(name.substr(0, 3))) {
        found = true;
        // 10,000 letters must be cut to at most 200 bytes before layout. The two checks after it
        // keep the clip area inside the right edge of the rows, with one point of tolerance, and
        // above the first row.
        EXPECT_LE(t->galley->job->text.size(), 200u);
        EXPECT_LE(clipped.clip_rect.max.x, row.max.x + 1.0f);
        EXPECT_LE(clipped.clip_rect.max.y, row.min.y);
      }
    EXPECT_TRUE(found);
  }

  // Measured while the card is still there, as the rows move up once the profile is gone.
  const float first_row = probe("settings-profile").min.y;
  app->active_profile.reset();
  frame();
  EXPECT_FALSE(shows("USER_ID pending"));
  // The card's 72 points and the 24 after it (with the layout's spacing) are gone.
  EXPECT_GE(first_row - probe("settings-profile").min.y, 96.0f);
  // 72 + 24 gives the lower limit of 96; the upper one leaves 16 points for the layout's spacing.
  EXPECT_LE(first_row - probe("settings-profile").min.y, 112.0f);
}

TEST_F(SettingsWindow, TheRowsShowScaleAndLanguageAndOpenTheirPages) {
  // Set directly, without a zoom request: the row has to read the value on each frame and show 1.1
  // as "110%".
  app->interface_scale = 1.1f;
  frame();
  EXPECT_TRUE(shows("110%"));
  EXPECT_TRUE(shows("English"));
  EXPECT_TRUE(shows(screens::splash::version_line()));
  click("settings-language");
  EXPECT_EQ(app->window_layer.settings_page, SettingsPage::language);
  // Back to the main page by hand, because the profile row isn't drawn on the language page.
  app->window_layer.settings_page = SettingsPage::main;
  settle();
  click("settings-profile");
  EXPECT_TRUE(app->surfaces.profile_window);
}

TEST_F(SettingsWindow, TheUpdateRowNamesEveryState) {
  app::update_manifest::UpdateManifest manifest;
  // The spaces are deliberate: the row must trim them, so "  1.2.3 " appears as "1.2.3".
  manifest.version = "  1.2.3 ";
  app::update_package::DownloadedUpdate downloaded;
  downloaded.manifest = manifest;
  struct Case {
    app::update_state::UpdateStatus status;
    std::string_view english;
    std::string_view russian;
    std::string version;
  };
  // Idle and Ready share the English word but not the Russian one, and Ready adds the version.
  // Downloading holds a manifest too, yet its row shows no version.
  const Case cases[] = {
      {st::Idle{}, "Ready", "Готово", ""},
      {st::Checking{}, "Checking...", "Проверка...", ""},
      {st::UpToDate{}, "Up to date", "Актуальная", ""},
      {st::Available{manifest}, "Available", "Доступна", "1.2.3"},
      {st::Downloading{manifest}, "Downloading...", "Загрузка...", ""},
      {st::Ready{downloaded}, "Ready", "Готова", "1.2.3"},
      {st::Installing{}, "Installing...", "Установка...", ""},
      {st::Failed{"boom"}, "Error", "Ошибка", ""},
  };
  for (const Case &c : cases) {
    const auto text = sw::update_row_text(c.status);
    EXPECT_EQ(text.english, c.english);
    EXPECT_EQ(text.russian, c.russian);
    EXPECT_EQ(text.version, c.version);
  }

  // In the window, text and version are joined with one space.
  app->update.status = st::Available{manifest};
  frame();
  EXPECT_TRUE(shows("Available 1.2.3"));
  app->update.status = st::Failed{"boom"};
  frame();
  EXPECT_TRUE(shows("Error"));
  // The reason of a failure stays out of the row, which has room for the short word alone.
  EXPECT_FALSE(shows("boom"));
  click("settings-update");
  EXPECT_TRUE(std::holds_alternative<st::Checking>(app->update.status)) << "a new check";
}

TEST_F(SettingsWindow, AutomaticUpdatesOnStartTheDownloadOrTheNextCheck) {
  app::update_manifest::UpdateManifest manifest;
  manifest.version = "9.9.9";
  // The address is on the local machine, so the download attempt doesn't depend on a network.
  manifest.download_url = "https://127.0.0.1:9/velmora.tar.zst";
  app->update.status = st::Available{manifest};
  // A marker value: if the click touched the time of the next check, it would no longer be 500.
  app->next_update_check = 500;
  // With an update already available, switching on goes straight to the download, so no new check
  // is needed and the marker stays.
  click("settings-auto-updates");
  ASSERT_TRUE(app->auto_updates);
  EXPECT_FALSE(std::holds_alternative<st::Available>(app->update.status))
      << "the download started in the same frame";
  EXPECT_EQ(app->next_update_check, 500);
  EXPECT_EQ(file_json(io::install_options_path())["AutoUpdatesSelected"], true);
  EXPECT_EQ(file_json(io::install_options_backup_path())["AutoUpdatesSelected"], true);

  // The download runs beside the frames and needs run_update_steps to move on. It gets up to 500 x
  // 10 ms, about five seconds, to end, so that it doesn't interfere with the states set further
  // down.
  for (int i = 0; i < 500 && app->update.download.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    host.run_frame([&](app::FrameHost &h) { app->run_update_steps(h, time); });
  }
  click("settings-auto-updates");
  ASSERT_FALSE(app->auto_updates);
  EXPECT_EQ(app->next_update_check, 500) << "switching off does nothing more";
  EXPECT_EQ(file_json(io::install_options_path())["AutoUpdatesSelected"], false);

  // Now there is nothing to download, so switching on takes the other path and makes the check due
  // at once by setting its time to 0.
  app->update.status = st::UpToDate{};
  click("settings-auto-updates");
  ASSERT_TRUE(app->auto_updates);
  EXPECT_EQ(app->next_update_check, 0) << "the periodic check runs in the next frame";
}

TEST_F(SettingsWindow, ADamagedOptionsFileKeepsTheBackupsValuesOnTheNextWrite) {
  // The main file breaks off in the middle of a value and can't be parsed. The write must then
  // start from the backup: beginning with an empty object would lose the language in both files.
  write_bytes(io::install_options_path(), "{\"Language\": ");
  write_bytes(io::install_options_backup_path(),
              R"({"Language": "en", "NotificationsEnabled": false})");
  click("settings-auto-updates");
  // The backup has to receive the new key as well, or the next recovery from it would bring back
  // the old setting.
  for (const fs::path &path : {io::install_options_path(), io::install_options_backup_path()}) {
    const auto written = file_json(path);
    EXPECT_EQ(written["AutoUpdatesSelected"], true) << path;
    EXPECT_EQ(written["Language"], "en") << path;
  }
}

TEST_F(SettingsWindow, AutoStartFollowsTheEntryAndAFailureChangesNothing) {
  // The variable must be set, since a path can't be made from a null pointer.
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  // The two files differ on purpose. If the failed attempt copied one over the other, the byte
  // comparison below would notice.
  write_bytes(io::install_options_path(), R"({"DarkMode": true})");
  write_bytes(io::install_options_backup_path(), R"({"DarkMode": true, "Language": "en"})");
  const std::string main_before = file_bytes(io::install_options_path());
  const std::string backup_before = file_bytes(io::install_options_backup_path());
  // The autostart folder cannot be made: a file holds its name.
  write_bytes(config / "autostart", "not a folder");
  // The system entry comes first and the option follows it: with no entry made, the flag, both
  // files and the row stay as they were, and the status names what failed.
  click("settings-auto-start");
  EXPECT_FALSE(app->autostart);
  EXPECT_NE(app->status.find("autostart"), std::string::npos) << app->status;
  EXPECT_EQ(file_bytes(io::install_options_path()), main_before);
  EXPECT_EQ(file_bytes(io::install_options_backup_path()), backup_before);
  frame();
  EXPECT_TRUE(shows("Off"));

  // With the blocking file gone the folder can be made, and the same click now succeeds.
  fs::remove(config / "autostart");
  click("settings-auto-start");
  EXPECT_TRUE(app->autostart);
  EXPECT_TRUE(fs::exists(config / "autostart" / "velmora.desktop"));
  EXPECT_EQ(file_json(io::install_options_path())["AutoStartSelected"], true);
  EXPECT_EQ(file_json(io::install_options_backup_path())["AutoStartSelected"], true);
  // The earlier key survives, as the new option is merged into the file.
  EXPECT_EQ(file_json(io::install_options_path())["DarkMode"], true);
}

// ---- scale --------------------------------------------------------------------------------------

TEST_F(SettingsWindow, PresetsAndResetApplyAtOnce) {
  // Any request left from opening the page is taken and dropped next, so the first check sees the
  // request of its own click.
  app->window_layer.settings_page = SettingsPage::scale;
  settle();
  (void)zoom_request();
  click("settings-scale-110");
  EXPECT_FLOAT_EQ(app->interface_scale, 1.1f);
  // Taking the request here clears it for the next preset; a click that asked for nothing would
  // then show up as an empty result.
  EXPECT_EQ(zoom_request(), 1.1f);
  click("settings-scale-90");
  EXPECT_FLOAT_EQ(app->interface_scale, 0.9f);
  EXPECT_EQ(zoom_request(), 0.9f);
  click("settings-scale-reset");
  EXPECT_FLOAT_EQ(app->interface_scale, 1.0f);
  EXPECT_EQ(zoom_request(), 1.0f);
  EXPECT_TRUE(shows("100%"));
}

TEST_F(SettingsWindow, DraggingTheSliderAppliesOnlyOnRelease) {
  app->window_layer.settings_page = SettingsPage::scale;
  settle();
  (void)zoom_request();
  auto &h = host.headless();
  const Rect slider = probe("settings-scale-slider");
  // The drag starts 12 points inside the left edge, on the slider itself. Whatever the press asks
  // for is dropped before the moves begin.
  h.move_pointer({slider.min.x + 12.0f, slider.center().y});
  frame();
  h.set_button(PointerButton::primary, true);
  frame();
  (void)zoom_request();
  // Moves in steps of 20 points, with a frame after each. A zoom applied halfway would shift the
  // slider under the pointer and spoil the drag.
  for (float x = slider.min.x + 20.0f; x <= slider.max.x - 12.0f; x += 20.0f) {
    h.move_pointer({x, slider.center().y});
    frame();
    EXPECT_FALSE(zoom_request().has_value()) << "nothing applied while dragging";
  }
  // 30 points beyond the right end: the value stops at 1.3. The stored scale and its label already
  // follow the pointer here; just the zoom request waits for the release.
  h.move_pointer({slider.max.x + 30.0f, slider.center().y});
  frame();
  EXPECT_FALSE(zoom_request().has_value());
  EXPECT_FLOAT_EQ(app->interface_scale, 1.3f);
  EXPECT_TRUE(shows("130%"));
  h.set_button(PointerButton::primary, false);
  frame();
  EXPECT_EQ(zoom_request(), 1.3f);
}

TEST_F(SettingsWindow, ArrowKeysNeverLeaveTheRange) {
  app->window_layer.settings_page = SettingsPage::scale;
  settle();
  // The click gives the slider the keyboard focus, without which the arrow keys wouldn't reach it.
  click("settings-scale-slider");
  // Thirty presses are more than the way to the end takes, so the last ones push against the limit
  // of 1.3. The second loop does the same across the full range down to 0.8.
  for (int i = 0; i < 30; ++i)
    host.headless().press_key(Key::arrow_right), frame();
  EXPECT_FLOAT_EQ(app->interface_scale, 1.3f);
  for (int i = 0; i < 30; ++i)
    host.headless().press_key(Key::arrow_left), frame();
  EXPECT_FLOAT_EQ(app->interface_scale, 0.8f);
  // Keys have no release to wait for, so the request is already there and carries the value at the
  // limit.
  EXPECT_EQ(zoom_request(), 0.8f);
  // A value from elsewhere is applied within the range too.
  app->apply_interface_scale(host.ctx(), 7.0f);
  EXPECT_FLOAT_EQ(app->interface_scale, 1.3f);
}

// ---- language -----------------------------------------------------------------------------------

TEST_F(SettingsWindow, ChoosingRussianSwitchesTheWindowAndStoresIt) {
  app->window_layer.settings_page = SettingsPage::language;
  settle();
  click("settings-language-ru");
  EXPECT_EQ(app->language, client_core::localization::AppLanguage::Russian);
  // One more frame, because the one that handled the click may have painted some text before the
  // language changed.
  frame();
  EXPECT_TRUE(shows("Настройки"));
  EXPECT_TRUE(shows("Язык"));
  EXPECT_EQ(file_json(io::install_options_path())["Language"], "ru");
  EXPECT_EQ(file_json(io::install_options_backup_path())["Language"], "ru");
}

TEST_F(SettingsWindow, ChoosingTheSelectedLanguageLeavesTheFilesAlone) {
  // The backup has an extra key, so copying the main file over it would be visible.
  write_bytes(io::install_options_path(), R"({"Language": "en"})");
  write_bytes(io::install_options_backup_path(), R"({"Language": "en", "DarkMode": false})");
  // Times are noted as well as bytes: writing the same content again would leave the bytes equal
  // but change the time.
  const auto main_time = fs::last_write_time(io::install_options_path());
  const auto backup_time = fs::last_write_time(io::install_options_backup_path());
  app->window_layer.settings_page = SettingsPage::language;
  settle();
  click("settings-language-en");
  EXPECT_EQ(app->language, client_core::localization::AppLanguage::English);
  EXPECT_EQ(file_bytes(io::install_options_path()), R"({"Language": "en"})");
  EXPECT_EQ(file_bytes(io::install_options_backup_path()),
            R"({"Language": "en", "DarkMode": false})");
  EXPECT_EQ(fs::last_write_time(io::install_options_path()), main_time);
  EXPECT_EQ(fs::last_write_time(io::install_options_backup_path()), backup_time);
}

// ---- dark mode ----------------------------------------------------------------------------------

TEST(DarkModePreference, TrueThenFalseKeepsTheOtherKeys) {
  write_bytes(io::install_options_path(), R"({"Language": "en", "NotificationsEnabled": false})");
  write_bytes(io::install_options_backup_path(), R"({"Language": "en"})");
  // Two calls in a row show that the second replaces the value of the first in both files.
  io::save_dark_mode_preference(true);
  io::save_dark_mode_preference(false);
  for (const fs::path &path : {io::install_options_path(), io::install_options_backup_path()}) {
    const auto written = file_json(path);
    EXPECT_EQ(written["DarkMode"], false) << path;
    EXPECT_EQ(written["Language"], "en") << path;
  }
  // This key was in the main file alone, so it is checked there alone.
  EXPECT_EQ(file_json(io::install_options_path())["NotificationsEnabled"], false);
}

TEST(DarkModePreference, WithNoDataFolderYetBothFilesAreMade) {
  const fs::path folder = io::install_options_path().parent_path();
  std::error_code ignored;
  // The error code overload doesn't throw when the folder is already missing; the assertion after
  // it confirms the starting state.
  fs::remove_all(folder, ignored);
  ASSERT_FALSE(fs::exists(folder));
  io::save_dark_mode_preference(true);
  EXPECT_EQ(file_json(io::install_options_path())["DarkMode"], true);
  EXPECT_EQ(file_json(io::install_options_backup_path())["DarkMode"], true);
}

// ---- action button ------------------------------------------------------------------------------

TEST(SettingsActionButton, ADisabledButtonKeepsItsSizeAndTakesNoClick) {
  ui::toolkit::Headless headless({600, 400});
  // Index 0 belongs to the enabled button, index 1 to the disabled one.
  Rect rects[2];
  bool clicked[2] = {false, false};
  for (const bool enabled : {true, false}) {
    // Runs once for layout and again while the click is played. The click is therefore collected
    // with |=, since a plain assignment would be overwritten by a later frame without one.
    const auto content = [&](ui::toolkit::Context &ctx) {
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(),
                         ctx.screen_rect());
      const auto response =
          client_preferences_ui::settings_action_button(ui, "Save", enabled, "save");
      rects[enabled ? 0 : 1] = response.rect;
      clicked[enabled ? 0 : 1] |= response.clicked;
    };
    // The first run supplies the rectangle that the click aims at.
    headless.run(content);
    headless.click(rects[enabled ? 0 : 1].center(), content);
  }
  EXPECT_TRUE(clicked[0]);
  EXPECT_FALSE(clicked[1]);
  // Equal sizes mean the layout around the button doesn't jump when it is switched on or off. The
  // short label gives the basic size of 120 by 36.
  EXPECT_EQ(rects[0].size(), rects[1].size());
  EXPECT_FLOAT_EQ(rects[0].width(), 120.0f);
  EXPECT_FLOAT_EQ(rects[0].height(), 36.0f);
}

TEST(SettingsActionButton, ALongLabelTakesTheAvailableWidth) {
  ui::toolkit::Headless headless({600, 400});
  Rect rect;
  headless.run([&](ui::toolkit::Context &ctx) {
    // The area is 200 wide and the label needs more. The button grows past its basic 120 points
    // but stops at the width on offer.
    const Rect area = Rect::from_min_size({10, 10}, {200, 300});
    ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), area, area);
    rect = client_preferences_ui::settings_action_button(
               ui, "Create a package of every setting of this account", true, "create")
               .rect;
  });
  EXPECT_FLOAT_EQ(rect.width(), 200.0f);
}

} // namespace

// ---- emoji and GIFs -----------------------------------------------------------------------------

class EmojiSettingsPage : public SettingsWindow {
protected:
  // The base set-up runs first because it creates the app and the profile whose id is used here.
  // Preferences and picker are both tied to that account before the page is drawn.
  void SetUp() override {
    SettingsWindow::SetUp();
    const int64_t account = app->active_profile->id;
    app->client_preferences.account = account;
    app->emoji_picker.switch_account(account);
    app->window_layer.settings_page = SettingsPage::emoji;
    settle();
  }
  client_preferences_ui::PreferencesUi &prefs() { return app->client_preferences; }
  fs::path file() const { return app->preferences_path(); }
  // Fills the fields directly instead of typing, then uses the real button, so checking and
  // writing go the way they do for a user.
  void save(std::string_view glyph, std::string_view tags) {
    prefs().emoji_input = glyph;
    prefs().tags_input = tags;
    click("save-tags");
  }
  const std::string grin = "\U0001F600";
  const std::string cat = "\U0001F431";
};

TEST_F(EmojiSettingsPage, SavedTagsAreSortedLowerCasedAndWrittenAtOnce) {
  EXPECT_TRUE(shows("Emoji and GIFs"));
  // Commas and semicolons both separate, "#" is dropped and letters become small: the input gives
  // work, favorite, work. The duplicate is merged and the rest sorted to favorite, work. The
  // spaces around the emoji are trimmed.
  save(" " + grin + " ", "Work, #Favorite; work");
  EXPECT_EQ(prefs().status, "Saved");
  EXPECT_EQ(prefs().preferences.emoji.tags.at(grin),
            (std::vector<std::string>{"favorite", "work"}));
  const auto written = file_json(file());
  ASSERT_TRUE(written.is_object());
  EXPECT_EQ(written["emoji"]["tags"][grin], nlohmann::json({"favorite", "work"}));
  EXPECT_EQ(prefs().tags_input, "Work, #Favorite; work") << "the fields keep their text";
  settle();
  EXPECT_TRUE(shows(grin + "  favorite; work"));
}

TEST_F(EmojiSettingsPage, OnlySeparatorsRemoveTheEntry) {
  save(grin, "work");
  save(cat, "home");
  // Nothing is left of this input once separators, spaces and "#" are gone. That removes the entry
  // instead of storing an empty list, and the other emoji's entry stays.
  save(grin, ";;, ,#");
  EXPECT_FALSE(prefs().preferences.emoji.tags.contains(grin));
  EXPECT_TRUE(prefs().preferences.emoji.tags.contains(cat));
  EXPECT_FALSE(file_json(file())["emoji"]["tags"].contains(grin));
}

TEST_F(EmojiSettingsPage, AWordOrTwoEmojisInTheGlyphFieldChangeNothing) {
  save(grin, "work");
  const std::string before = file_bytes(file());
  for (const std::string &glyph : {std::string("smile"), grin + cat}) {
    // Cleared so that the message checked below comes from this attempt.
    prefs().status.clear();
    save(glyph, "other");
    EXPECT_EQ(prefs().status, "Enter one emoji from the catalog") << glyph;
    EXPECT_EQ(file_bytes(file()), before);
  }
}

TEST_F(EmojiSettingsPage, TwentyOneTagsKeepTheOldList) {
  save(grin, "work");
  const std::string before = file_bytes(file());
  std::string many;
  // Makes "t0;" to "t20;", 21 different tags, so merging duplicates can't lower the count. The
  // list is refused as a whole, not cut to a permitted length.
  for (int i = 0; i < 21; ++i)
    many += "t" + std::to_string(i) + ";";
  save(grin, many);
  EXPECT_EQ(prefs().status, client_preferences_ui::invalid_emoji_tags_text);
  EXPECT_EQ(prefs().preferences.emoji.tags.at(grin), std::vector<std::string>{"work"});
  EXPECT_EQ(file_bytes(file()), before);
  EXPECT_EQ(prefs().tags_input, many) << "the refused input stays";
}

TEST_F(EmojiSettingsPage, TheFilterHidesRowsAndARowFillsTheEditor) {
  save(grin, "work");
  save(cat, "home");
  // Matches "work" although it is in capitals and incomplete.
  prefs().tag_filter = "WOR";
  settle();
  EXPECT_NE(ui::probe::find(host.ctx(), "tag-row-" + grin), nullptr);
  // Looked up directly, since the probe helper would report the hidden row as a failure.
  EXPECT_EQ(ui::probe::find(host.ctx(), "tag-row-" + cat), nullptr);
  // Both fields still hold the last saved input; emptied, they can get their text from the row
  // alone.
  prefs().emoji_input.clear();
  prefs().tags_input.clear();
  click("tag-row-" + grin);
  EXPECT_EQ(prefs().emoji_input, grin);
  EXPECT_EQ(prefs().tags_input, "work");
}

TEST_F(EmojiSettingsPage, DeletingARowSavesAtOnce) {
  save(grin, "work");
  // The save above already left "Saved" here, which would hide a delete that reports nothing.
  prefs().status.clear();
  click("delete-tags-" + grin);
  EXPECT_EQ(prefs().status, "Saved");
  EXPECT_TRUE(prefs().preferences.emoji.tags.empty());
  EXPECT_TRUE(file_json(file())["emoji"]["tags"].empty());
}

TEST_F(EmojiSettingsPage, TheSearchModesSaveWhenToggled) {
  // The mode is on by default, so one click turns it off and writes the file without the save
  // button.
  click("emoji-custom");
  EXPECT_FALSE(prefs().preferences.emoji.custom);
  EXPECT_EQ(file_json(file())["emoji"]["custom"], false);
}

TEST_F(EmojiSettingsPage, WhileUnavailableEveryChangeIsRefused) {
  prefs().unavailable = true;
  save(grin, "work");
  EXPECT_EQ(prefs().status, client_preferences_ui::unavailable_text);
  EXPECT_TRUE(prefs().preferences.emoji.tags.empty());
  // Nothing was saved before in this test, so a file here could come just from the refused change.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(EmojiSettingsPage, ChoosingAnEmojiFillsTheFieldsWithItsTags) {
  save(grin, "work; favorite");
  prefs().emoji_input.clear();
  prefs().tags_input.clear();
  click("tag-emoji-picker");
  settle();
  // The search narrows the picker to the wanted emoji, so its cell is drawn and can be found.
  app->emoji_picker.search = grin;
  settle();
  // Pressed without the click helper, whose reveal step measures against the settings window and
  // could scroll the page behind the popup.
  press_at(probe("emoji-" + grin).center()); // in the popup, over the window's edge
  EXPECT_EQ(prefs().emoji_input, grin);
  // The tags come from the saved entry, hence sorted and not in the order they were typed.
  EXPECT_EQ(prefs().tags_input, "favorite; work");
  settle();
  EXPECT_EQ(ui::probe::find(host.ctx(), "emoji-search"), nullptr) << "the popup closed";
  // Stops the test before the first entry is read from an empty list.
  ASSERT_FALSE(app->emoji_picker.recent.entries.empty());
  EXPECT_EQ(app->emoji_picker.recent.entries[0].emoji, grin);
  EXPECT_TRUE(fs::exists(app->emoji_picker.recent_path));
}
