// The real `Velmora` signed in as Ann on the test's own X server, private home and keyring, with a
// stand-in game running: a sleeping program in a Godot-shaped folder under "Games" in her home.
// The scan finds it, the window shows the "Add detected game?" card in its bottom-right corner
// with the placeholder's initials (compared loosely with a small reference picture), and "Add to
// catalog", clicked through XTest, saves the game in her game activity file.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>

#include "app/install_options.hpp"
#include "client_core/child_process.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/json.hpp"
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

constexpr auto program_limit = 120s; // a sanitizer build on a busy machine starts slowly

std::string file_text(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class GameProposalProgram : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
    desk.emplace(api, std::vector<fake::DeskAccount>{fake::DeskAccount{}});
    device_keys.emplace(api);
    api_url.emplace("ORVANE_API_URL", api.base_url());
    probe_file.emplace("VELMORA_PROBE_FILE", probe.string());
    ASSERT_TRUE(app::install_options::write_install_options({{"Language", "en"}}));
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    client_core::service::ClientCore core(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
    auto challenge = core.request_login_code({"ann", "correct horse"});
    ASSERT_TRUE(challenge) << challenge.error().to_string();
    ASSERT_TRUE(core.verify_login_code(challenge->challenge_id, "123456"));
  }
  void TearDown() override {
    program.reset();
    if (game && game->pid() > 0) ::kill(game->pid(), SIGKILL);
    game.reset();
  }

  // The stand-in: a copy of sleep beside its Godot pack, under ~/Games.
  void start_game() {
    const fs::path folder = fs::path(std::getenv("HOME")) / "Games" / "Moon Lake";
    fs::create_directories(folder);
    executable = folder / "moon-lake.x86_64";
    fs::copy_file("/bin/sleep", executable, fs::copy_options::overwrite_existing);
    fs::permissions(executable, fs::perms::owner_all);
    std::ofstream(folder / "moon-lake.pck") << "GDPC";
    auto started =
        child_process::spawn_at(executable.string(), {"600"},
                                {child_process::Stream::null, child_process::Stream::null, -1,
                                 child_process::Stream::null});
    ASSERT_TRUE(started) << started.error();
    game.emplace(std::move(*started));
  }
  void launch() {
    velmora::testing::ScopedEnv errors_file("ERRORS", errors.string());
    auto started = child_process::spawn_at(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>>\"$ERRORS\"", VELMORA_PATH},
        {child_process::Stream::null, child_process::Stream::null, -1,
         child_process::Stream::inherit});
    ASSERT_TRUE(started) << started.error();
    program.emplace(std::move(*started));
    for (auto give_up = std::chrono::steady_clock::now() + program_limit;
         !window && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(50ms))
      if (auto w = gui::find_window("org.orvane.Velmora"); w && gui::window_mapped(*w)) window = w;
    ASSERT_TRUE(window) << "no window appeared";
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ::Window below = 0;
    XTranslateCoordinates(display, static_cast<::Window>(*window), DefaultRootWindow(display), 0, 0,
                          &origin[0], &origin[1], &below);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, static_cast<::Window>(*window), &attributes);
    size = {attributes.width, attributes.height};
    XCloseDisplay(display);
  }
  void nudge() { gui::move_pointer(origin[0] + 5 + (nudges++ % 2), origin[1] + 5); }
  std::optional<Widget> wait_until_still(std::string_view id) {
    const auto find = [&]() -> std::optional<Widget> {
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
    };
    return gui::wait_until_still(probe.string(), program_limit, find, [&] { nudge(); });
  }

  fake::FakeApi api;
  std::optional<fake::AuthDesk> desk;
  std::optional<fake::DeviceKeyDirectory> device_keys;
  std::optional<velmora::testing::ScopedEnv> api_url;
  std::optional<velmora::testing::ScopedEnv> probe_file;
  fs::path probe = velmora::testing::test_folder() / "probe.jsonl";
  fs::path errors = velmora::testing::test_folder() / "stderr.txt";
  fs::path executable;
  std::optional<child_process::Child> game;
  std::optional<child_process::Child> program;
  std::optional<std::uint64_t> window;
  std::array<int, 2> origin{};
  std::array<int, 2> size{};
  int nudges = 0;
};

TEST_F(GameProposalProgram, AStandInGameIsProposedBottomRightAndAddedToTheCatalog) {
  ASSERT_NO_FATAL_FAILURE(start_game());
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto add = wait_until_still("game-proposal-add");
  ASSERT_TRUE(add) << "no proposal card; the program's errors: " << file_text(errors);
  // In the window's bottom-right corner: 16 points in, the window's margin around the card.
  EXPECT_GT(add->x, size[0] - 16 - 420);
  EXPECT_LT(add->x + add->w, size[0] - 16);
  EXPECT_GT(add->y, size[1] - 16 - 120);
  EXPECT_LT(add->y + add->h, size[1] - 16);
  EXPECT_TRUE(add->enabled);

  // The card: its title, the placeholder with "ML", the name, and the two buttons. The path's line
  // names the test's own folder, which differs from run to run: it is covered. Compared until it
  // matches, the button's place read again each time: a frame may still move the card.
  gui::move_pointer(origin[0] + 2, origin[1] + 2);
  ::testing::AssertionResult card = ::testing::AssertionFailure() << "never compared";
  for (auto give_up = std::chrono::steady_clock::now() + program_limit;
       !card && std::chrono::steady_clock::now() < give_up;) {
    const auto still = wait_until_still("game-proposal-add");
    if (!still) break;
    auto image = gui::settled_capture(*window);
    const int path_x = static_cast<int>(still->x) + 46;
    gui::cover(image, path_x, static_cast<int>(still->y) - 24, size[0] - 36 - path_x, 16);
    constexpr int cut_width = 480, cut_height = 190;
    const auto cut =
        gui::crop(image, size[0] - cut_width, size[1] - cut_height, cut_width, cut_height);
    if (const char *dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
      gui::write_png(std::string(dir) + "/game_proposal_card.png", cut);
    card = gui::matches_reference(gui::shrink(cut, 2), "game_proposal_card",
                                  {.per_channel = 24, .differing_pixels = 400});
  }
  EXPECT_TRUE(card);

  const auto target = wait_until_still("game-proposal-add");
  ASSERT_TRUE(target);
  gui::click(origin[0] + static_cast<int>(target->x + target->w / 2),
             origin[1] + static_cast<int>(target->y + target->h / 2));
  // Saved in Ann's game activity file, detected automatically; the card goes.
  const fs::path folder =
      fs::path(std::getenv("XDG_DATA_HOME")) / "orvane" / "velmora" / "game-activity";
  std::optional<nlohmann::json> saved;
  for (auto give_up = std::chrono::steady_clock::now() + program_limit;
       !saved && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(100ms)) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() != ".json") continue;
      const auto value = nlohmann::json::parse(file_text(it->path()), nullptr, false);
      if (value.is_object() && value.contains("custom") && !value["custom"].empty()) saved = value;
    }
  }
  ASSERT_TRUE(saved) << "nothing was saved; the program's errors: " << file_text(errors);
  const auto &entry = (*saved)["custom"][0];
  EXPECT_EQ(entry.value("name", ""), "moon lake") << saved->dump();
  EXPECT_EQ(fs::path(entry.value("executable", "")), executable) << saved->dump();
  EXPECT_TRUE(entry.value("automatic", false)) << saved->dump();
  bool gone = false;
  for (auto give_up = std::chrono::steady_clock::now() + program_limit;
       !gone && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(100ms)) {
    gone = !gui::last_probe_pass(probe.string()).contains("game-proposal-add");
    nudge();
  }
  EXPECT_TRUE(gone) << "the card stayed after the answer";
}

} // namespace
