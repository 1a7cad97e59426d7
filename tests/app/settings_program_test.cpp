// The real `Velmora` signed in as Ann on the test's own X server, private home and keyring,
// driven through XTest: Settings opens from the main menu on the main page (her avatar and
// coloured username from the loopback fake API, the update row checked against the API's release
// manifest), the privacy, security and PIN pages are reached by their rows and left by Back, the
// scale page applies 110 %, and the language page switches the window to Russian and stores the
// choice. Each step is compared loosely with a small reference picture of the settings window.
// A second run sets the auto-delete timer through the API's routes and lists two chat folders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "common/json.hpp"
#include <X11/Xlib.h>

#include "app/install_options.hpp"
#include "app/update_state.hpp"
#include "client_core/child_process.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/services.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace child_process = client_core::child_process;
namespace fake = velmora::testing::fake_api;
namespace gui = velmora::testing::gui;
using Widget = gui::ProbeWidget;

constexpr auto program_limit = 90s; // a sanitizer build on a busy machine starts slowly
constexpr std::string_view settings_manifest_path = "/download/latest-linux.json";
// An 8 x 8 orange PNG.
constexpr std::string_view ann_avatar =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSnc"
    "AAAAEUlEQVR42mN4kKaFFTEMLQkAIGRcATSAJWkAAAAASUVORK5CYII=";

std::string file_text(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class SettingsProgram : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
    fake::DeskAccount ann;
    ann.username_color = "#E0662A..#8A2BE0";
    ann.avatar_path = std::string(ann_avatar);
    desk.emplace(api, std::vector<fake::DeskAccount>{ann});
    device_keys.emplace(api);
    fake::Reply manifest;
    manifest.headers.emplace_back("Content-Type", "application/json");
    manifest.body = nlohmann::json{{"project", "messenger"},
                                   {"version", app::update_state::program_version()},
                                   {"download_url", "download/none"}}
                        .dump();
    api.route("GET", std::string(settings_manifest_path), manifest);
    api_url.emplace("ORVANE_API_URL", api.base_url());
    manifest_url.emplace("ORVANE_UPDATE_MANIFEST_URL",
                         api.base_url() + std::string(settings_manifest_path));
    probe_file.emplace("VELMORA_PROBE_FILE", probe.string());
    ASSERT_TRUE(app::install_options::write_install_options({{"Language", "en"}}));
    sign_in();
  }
  void TearDown() override { child.reset(); }

  // Ann's session in the store the program opens.
  void sign_in() {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    client_core::service::ClientCore core(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
    auto challenge = core.request_login_code({"ann", "correct horse"});
    ASSERT_TRUE(challenge) << challenge.error().to_string();
    ASSERT_TRUE(core.verify_login_code(challenge->challenge_id, "123456"));
  }
  void launch() {
    velmora::testing::ScopedEnv errors_file("ERRORS", errors.string());
    auto started = child_process::spawn_at(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>>\"$ERRORS\"", VELMORA_PATH},
        {child_process::Stream::null, child_process::Stream::null, -1,
         child_process::Stream::inherit});
    ASSERT_TRUE(started) << started.error();
    child.emplace(std::move(*started));
    for (auto give_up = std::chrono::steady_clock::now() + program_limit;
         !window && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(50ms))
      if (auto w = gui::find_window("org.orvane.Velmora"); w && gui::window_mapped(*w)) window = w;
    ASSERT_TRUE(window) << "no window appeared";
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ::Window below = 0;
    XTranslateCoordinates(display, static_cast<::Window>(*window), DefaultRootWindow(display), 0, 0,
                          &origin[0], &origin[1], &below);
    XCloseDisplay(display);
  }
  void nudge() { gui::move_pointer(origin[0] + 5 + (nudges++ % 2), origin[1] + 5); }
  std::optional<Widget> wait_for(std::string_view id) {
    const auto give_up = std::chrono::steady_clock::now() + program_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto widgets = gui::last_probe_pass(probe.string());
      if (auto it = widgets.find(std::string(id));
          it != widgets.end() && !widgets.contains("startup-animation-input"))
        return it->second;
      nudge();
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  std::optional<Widget> wait_until_still(std::string_view id) {
    return gui::wait_until_still(
        probe.string(), program_limit, [&] { return wait_for(id); }, [&] { nudge(); });
  }
  // Clicks the element once it stands still; `scale` is the window's pixels per point.
  bool click(std::string_view id) {
    const auto w = wait_until_still(id);
    if (!w) return false;
    gui::click(origin[0] + static_cast<int>((w->x + w->w / 2) * scale),
               origin[1] + static_cast<int>((w->y + w->h / 2) * scale));
    std::this_thread::sleep_for(400ms);
    return true;
  }
  // Twelve steps of the wheel (X button 4 up, 5 down) over the widget.
  void wheel(const Widget &over, unsigned button) {
    for (int i = 0; i < 12; ++i) {
      gui::click(origin[0] + static_cast<int>(over.x + over.w / 2),
                 origin[1] + static_cast<int>(over.y + over.h / 2), button);
      std::this_thread::sleep_for(100ms);
    }
  }
  // Waits until the element has left `y` and stands still again.
  bool wait_for_move(std::string_view id, float y) {
    const auto give_up = std::chrono::steady_clock::now() + program_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto widgets = gui::last_probe_pass(probe.string());
      if (auto it = widgets.find(std::string(id));
          it != widgets.end() && std::abs(it->second.y - y) > 20.0f) {
        const auto still = wait_until_still(id);
        return still && std::abs(still->y - y) > 20.0f;
      }
      nudge();
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // The settings window cut out of the program's window, at half its size.
  ::testing::AssertionResult window_matches(const std::string &reference) {
    const auto close = wait_until_still("settings-close");
    if (!close) return ::testing::AssertionFailure() << "no settings window";
    // Parked in the program window's corner, the pointer lifts no row.
    gui::move_pointer(origin[0] + 2, origin[1] + 2);
    std::this_thread::sleep_for(600ms);
    const auto image = gui::settled_capture(*window);
    const float right = (close->x + close->w + 16.0f) * scale;
    const float top = (close->y - 14.0f) * scale;
    const auto cut =
        gui::crop(image, static_cast<int>(right - 460.0f * scale), static_cast<int>(top),
                  static_cast<int>(460.0f * scale), static_cast<int>(560.0f * scale));
    if (const char *dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
      gui::write_png(std::string(dir) + "/" + reference + ".png", cut);
    return gui::matches_reference(gui::shrink(cut, 2), reference,
                                  {.per_channel = 24, .differing_pixels = 900});
  }

  // A widget's rectangle (in points, from the probe) cut out of the program's window at half its
  // size.
  ::testing::AssertionResult region_matches(const std::string &reference, Widget area) {
    gui::move_pointer(origin[0] + 2, origin[1] + 2);
    std::this_thread::sleep_for(600ms);
    const auto image = gui::settled_capture(*window);
    const auto cut = gui::crop(image, static_cast<int>(area.x), static_cast<int>(area.y),
                               static_cast<int>(area.w), static_cast<int>(area.h));
    if (const char *dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
      gui::write_png(std::string(dir) + "/" + reference + ".png", cut);
    return gui::matches_reference(gui::shrink(cut, 2), reference,
                                  {.per_channel = 24, .differing_pixels = 600});
  }
  void type(std::string_view text) {
    gui::type_text(text);
    std::this_thread::sleep_for(400ms);
  }

  fake::FakeApi api;
  std::optional<fake::AuthDesk> desk;
  std::optional<fake::DeviceKeyDirectory> device_keys;
  std::optional<velmora::testing::ScopedEnv> api_url, manifest_url, probe_file;
  fs::path probe = velmora::testing::test_folder() / "probe.jsonl";
  fs::path errors = velmora::testing::test_folder() / "stderr.txt";
  std::optional<child_process::Child> child;
  std::optional<std::uint64_t> window;
  std::array<int, 2> origin{};
  int nudges = 0;
  float scale = 1.0f;
};

TEST_F(SettingsProgram, OpensFromTheMenuWalksThePagesAndSwitchesScaleAndLanguage) {
  launch();
  ASSERT_TRUE(window);
  ASSERT_TRUE(click("sidebar-main-menu")) << file_text(errors);
  ASSERT_TRUE(click("main-menu-settings"));
  ASSERT_TRUE(wait_until_still("settings-profile")) << "the main page";
  EXPECT_TRUE(window_matches("settings_main"));

  // The program's timed check asks the API's manifest, which offers this very version.
  const auto asked = [&] {
    for (const auto &r : api.requests())
      if (r.path == settings_manifest_path) return true;
    return false;
  };
  for (auto give_up = std::chrono::steady_clock::now() + program_limit;
       !asked() && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(200ms))
    nudge();
  EXPECT_TRUE(asked()) << "no update check";

  // The wheel over the window scrolls its page, not the chat area under it: the update row at the
  // foot reads "Up to date".
  const auto top_row = wait_until_still("settings-profile");
  ASSERT_TRUE(top_row);
  wheel(*top_row, 5);
  EXPECT_TRUE(wait_for_move("settings-profile", top_row->y)) << "the page did not scroll";
  EXPECT_TRUE(window_matches("settings_main_foot"));
  const auto scrolled = wait_until_still("settings-profile");
  ASSERT_TRUE(scrolled);
  wheel(*top_row, 4);
  EXPECT_TRUE(wait_for_move("settings-profile", scrolled->y));

  ASSERT_TRUE(click("settings-privacy"));
  ASSERT_TRUE(wait_until_still("privacy-security"));
  EXPECT_TRUE(window_matches("settings_privacy"));
  ASSERT_TRUE(click("privacy-security"));
  ASSERT_TRUE(wait_until_still("security-pin-and-passkey"));
  EXPECT_TRUE(window_matches("settings_security"));
  ASSERT_TRUE(click("security-pin-and-passkey"));
  ASSERT_TRUE(wait_until_still("settings-back"));
  EXPECT_TRUE(window_matches("settings_pin"));
  for (const std::string_view next :
       {"security-pin-and-passkey", "privacy-security", "settings-profile"}) {
    ASSERT_TRUE(click("settings-back"));
    ASSERT_TRUE(wait_until_still(next)) << "Back did not lead to the page with " << next;
  }

  ASSERT_TRUE(click("settings-scale"));
  ASSERT_TRUE(click("settings-scale-110"));
  scale = 1.1f;
  EXPECT_TRUE(window_matches("settings_scale_110"));
  ASSERT_TRUE(click("settings-scale-reset"));
  scale = 1.0f;
  ASSERT_TRUE(click("settings-back"));

  ASSERT_TRUE(click("settings-language"));
  ASSERT_TRUE(click("settings-language-ru"));
  EXPECT_TRUE(window_matches("settings_russian"));
  for (const fs::path &path : {app::install_options::install_options_path(),
                               app::install_options::install_options_backup_path()}) {
    const auto written = nlohmann::json::parse(file_text(path), nullptr, false);
    ASSERT_TRUE(written.is_object()) << path;
    EXPECT_EQ(written.value("Language", ""), "ru") << path;
  }
}

// Settings -> Emoji and GIFs: an emoji chosen in the popup gets the user's tags, the list
// filters them, and the picker's search finds the emoji by its tag.
TEST_F(SettingsProgram, TagsAnEmojiFiltersTheTagsAndFindsItInThePicker) {
  launch();
  ASSERT_TRUE(window);
  ASSERT_TRUE(click("sidebar-main-menu")) << file_text(errors);
  ASSERT_TRUE(click("main-menu-settings"));
  // The row lies below the first screen of the main page.
  const auto top_row = wait_until_still("settings-profile");
  ASSERT_TRUE(top_row);
  wheel(*top_row, 5);
  ASSERT_TRUE(wait_for_move("settings-profile", top_row->y));
  ASSERT_TRUE(click("settings-emoji"));
  ASSERT_TRUE(click("tag-emoji-picker"));
  const auto popup = wait_until_still("emoji-popup");
  ASSERT_TRUE(popup) << "no popup";
  EXPECT_TRUE(region_matches("emoji_popup_smileys", *popup));

  const std::string grin = "\U0001F600";
  ASSERT_TRUE(click("emoji-" + grin));
  ASSERT_TRUE(click("tag-input"));
  type("Work, #Favorite; work");
  ASSERT_TRUE(click("save-tags"));
  ASSERT_TRUE(wait_until_still("tag-row-" + grin)) << "no row for the tagged emoji";
  fs::path written;
  for (const auto &entry : fs::directory_iterator(services::app_data_directory() / "preferences"))
    if (entry.path().filename().string().starts_with("client-")) written = entry.path();
  const auto stored = nlohmann::json::parse(file_text(written), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << written;
  EXPECT_EQ(stored["emoji"]["tags"][grin], nlohmann::json({"favorite", "work"}));

  ASSERT_TRUE(click("tag-filter"));
  type("WOR");
  EXPECT_TRUE(window_matches("emoji_tag_list"));

  ASSERT_TRUE(click("tag-emoji-picker"));
  ASSERT_TRUE(wait_until_still("emoji-search"));
  type("#work");
  ASSERT_TRUE(wait_until_still("emoji-" + grin)) << "the tag search found nothing";
  const auto results = wait_until_still("emoji-popup");
  ASSERT_TRUE(results);
  EXPECT_TRUE(region_matches("emoji_search_results", *results));
}

// The store Ann's window opens holds two folders, one holding a chat of this device.
class StorageSettingsProgram : public SettingsProgram {
protected:
  void SetUp() override {
    SettingsProgram::SetUp();
    if (IsSkipped()) return;
    api.route("GET", "/users/me/auto-delete", [this](const fake::Request &) {
      std::lock_guard guard(lock);
      return fake::Reply::json(200, policy);
    });
    api.route("POST", "/users/me/auto-delete", [this](const fake::Request &r) {
      posts.fetch_add(1);
      for (auto give_up = std::chrono::steady_clock::now() + program_limit;
           hold.load() && std::chrono::steady_clock::now() < give_up;)
        std::this_thread::sleep_for(5ms);
      std::lock_guard guard(lock);
      policy = r.body;
      return fake::Reply::status_only(204);
    });
    seed();
  }
  void TearDown() override {
    hold = false;
    SettingsProgram::TearDown();
  }
  void seed() {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    // Kept only on this device: the fake API lists no chats, and a sync drops the chats with a
    // server id that the server does not list.
    client_core::models::NewChat c;
    c.title = "Bob Stone";
    auto chat = store->upsert_remote_chat(c);
    ASSERT_TRUE(chat);
    bob_chat = chat->id;
    ASSERT_TRUE(store->create_chat_folder("Work", ""));
    auto family = store->create_chat_folder("Family", "");
    ASSERT_TRUE(family);
    ASSERT_TRUE(store->set_chat_folder_chat(family->id, chat->id, true));
  }
  // Waits until the element is no longer drawn.
  bool wait_gone(std::string_view id) {
    const auto give_up = std::chrono::steady_clock::now() + program_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (!gui::last_probe_pass(probe.string()).contains(std::string(id))) return true;
      nudge();
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Waits until the element is drawn enabled (or disabled).
  bool wait_enabled(std::string_view id, bool enabled) {
    const auto give_up = std::chrono::steady_clock::now() + program_limit;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto widgets = gui::last_probe_pass(probe.string());
      if (auto it = widgets.find(std::string(id));
          it != widgets.end() && it->second.enabled == enabled)
        return true;
      nudge();
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Wheels the settings page, a step at a time, until the element lies inside the window.
  bool scroll_to(std::string_view id) {
    const auto close = wait_until_still("settings-close");
    if (!close) return false;
    const float top = close->y + 60.0f;
    const float bottom = close->y - 14.0f + 560.0f - 20.0f;
    for (int i = 0; i < 40; ++i) {
      const auto w = wait_until_still(id);
      if (!w) return false;
      if (w->y >= top && w->y + w->h <= bottom) return true;
      // X button 4 scrolls up, 5 down.
      gui::click(origin[0] + static_cast<int>(close->x - 200),
                 origin[1] + static_cast<int>(close->y + 250), w->y < top ? 4 : 5);
      std::this_thread::sleep_for(150ms);
    }
    return false;
  }

  std::mutex lock;
  std::string policy = R"({"global_seconds":0,"chats":{}})";
  std::atomic<bool> hold{true};
  std::atomic<int> posts{0};
  int64_t bob_chat = 0;
};

TEST_F(StorageSettingsProgram, SetsTheTimerAndListsTheFolders) {
  launch();
  ASSERT_TRUE(window);
  ASSERT_TRUE(click("sidebar-main-menu")) << file_text(errors);
  ASSERT_TRUE(click("main-menu-settings"));
  ASSERT_TRUE(click("settings-privacy"));
  ASSERT_TRUE(click("privacy-security"));
  ASSERT_TRUE(click("security-auto-delete"));

  // "1 day" is the fourth row of the list that unfolds below the button.
  ASSERT_TRUE(wait_until_still("auto-delete-retention"));
  ASSERT_TRUE(click("auto-delete-retention"));
  ASSERT_TRUE(click("auto-delete-retention-item-3"));
  // The worker's post waits at the server until the test lets it answer.
  for (auto give_up = std::chrono::steady_clock::now() + program_limit;
       posts.load() == 0 && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(posts.load(), 1) << "the choice was not sent";
  ASSERT_TRUE(wait_for("auto-delete-updating")) << "no Updating… while the server answers";
  EXPECT_TRUE(window_matches("settings_auto_delete_updating"));
  hold = false;
  ASSERT_TRUE(wait_gone("auto-delete-updating"));
  EXPECT_TRUE(window_matches("settings_auto_delete_day"));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(policy, R"({"global_seconds":86400,"chats":{}})");
  }
  for (const std::string_view next :
       {"security-auto-delete", "privacy-security", "settings-profile"}) {
    ASSERT_TRUE(click("settings-back"));
    ASSERT_TRUE(wait_until_still(next)) << "Back did not lead to the page with " << next;
  }

  ASSERT_TRUE(scroll_to("settings-chat-folders"));
  ASSERT_TRUE(click("settings-chat-folders"));
  ASSERT_TRUE(wait_until_still("settings-create-chat-folder"));
  EXPECT_TRUE(window_matches("settings_chat_folders"));
}

// Settings -> Device storage over cached copies of an image, a voice message and a GIF in the
// chat kept on this device (a chat with a server id that the API does not list goes at the first
// sync, files and all): the first automatic measure shows the three kinds, and clearing only
// Images removes the image's copy alone, says what it freed and still counts the other two.
TEST_F(StorageSettingsProgram, ClearingImagesKeepsTheOtherKinds) {
  std::vector<fs::path> cached;
  {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    const struct {
      std::string name, mime, kind;
      std::size_t bytes;
    } media[] = {{"photo.png", "image/png", "message", 3000},
                 {"note.ogg", "audio/ogg", "voice", 2000},
                 {"cat.mp4", "video/mp4", "animation", 1000}};
    for (const auto &m : media) {
      const fs::path source = velmora::testing::test_folder() / ("source-" + m.name);
      std::ofstream(source, std::ios::binary) << std::string(m.bytes, 'v');
      auto copied =
          client_core::service::media_cache::copy_file_to_cache(store->path(), source, m.name);
      ASSERT_TRUE(copied) << copied.error();
      ASSERT_TRUE(store->connection().execute(
          "INSERT INTO messages (chat_id, server_message_id, author_name, body, sent_at, "
          "direction, status, message_type) VALUES (?1, ?2, 'Bob', '', 1, 'incoming', 'synced', "
          "?3)",
          bob_chat, "srv-" + m.name, m.kind));
      const int64_t message_id = store->connection().last_insert_rowid();
      ASSERT_TRUE(store->connection().execute(
          "INSERT INTO attachments (message_id, file_name, mime_type, local_path, storage_key, "
          "upload_status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'complete', 1)",
          message_id, m.name, m.mime, copied->string(), "file-" + m.name));
      cached.push_back(*copied);
    }
  }
  launch();
  ASSERT_TRUE(window);
  ASSERT_TRUE(click("sidebar-main-menu")) << file_text(errors);
  ASSERT_TRUE(click("main-menu-settings"));
  ASSERT_TRUE(scroll_to("settings-device-storage"));
  ASSERT_TRUE(click("settings-device-storage"));
  // The first measure has come once there is something to clear.
  ASSERT_TRUE(wait_enabled("clear-cache", true)) << "no measure";
  EXPECT_TRUE(window_matches("settings_device_storage"));
  for (int kind = 1; kind < 6; ++kind) {
    ASSERT_TRUE(scroll_to("storage-kind-" + std::to_string(kind)));
    ASSERT_TRUE(click("storage-kind-" + std::to_string(kind)));
  }
  ASSERT_TRUE(scroll_to("clear-cache"));
  ASSERT_TRUE(click("clear-cache"));
  ASSERT_TRUE(wait_for("storage-notice")) << "no Freed notice";
  EXPECT_TRUE(window_matches("settings_device_storage_cleared"));
  EXPECT_FALSE(fs::exists(cached[0]));
  EXPECT_TRUE(fs::exists(cached[1])) << "the voice message's copy went";
  EXPECT_TRUE(fs::exists(cached[2])) << "the GIF's copy went";
}

} // namespace
