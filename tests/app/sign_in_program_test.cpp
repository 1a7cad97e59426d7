// The real `Velmora` on the test's own X server, private home and keyring, typed through XTest:
// it signs in (the worker talks to the loopback fake API of this process, and the code is the one
// the fake server "mails"; its standard error and probe file hold neither the password nor the
// code), it keeps the PIN lock-out of the store across two runs, and its first-run setup writes
// the install options and ends the program when it is not to be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>
#include "common/json.hpp"

#include "app/install_options.hpp"
#include "client_core/child_process.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace child_process = client_core::child_process;
namespace fake = velmora::testing::fake_api;
namespace gui = velmora::testing::gui;

constexpr auto limit = 90s; // a sanitizer build on a busy machine starts slowly
constexpr std::string_view password = "violetharbour42";
constexpr std::string_view code = "r8m3w6q1zt";

using Widget = gui::ProbeWidget;

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class SignInProgram : public ::testing::Test {
protected:
  // Waits until the last pass shows `id` (enabled when asked). A press is hit against the last
  // pass drawn, so one in which the fading splash still takes the clicks does not count: a slow
  // frame can hold it there long after the screen appeared.
  std::optional<Widget> wait_for(std::string_view id, bool enabled = true) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto widgets = gui::last_probe_pass(probe);
      if (auto it = widgets.find(std::string(id));
          it != widgets.end() && (!enabled || it->second.enabled) &&
          !widgets.contains("startup-animation-input"))
        return it->second;
      // The pointer nudged, so the window draws another pass.
      gui::move_pointer(origin[0] + 5 + (nudge++ % 2), origin[1] + 5);
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  std::optional<Widget> wait_until_still(std::string_view id, bool enabled = true) {
    return gui::wait_until_still(
        probe.string(), limit, [&] { return wait_for(id, enabled); },
        [&] { gui::move_pointer(origin[0] + 5 + (nudge++ % 2), origin[1] + 5); });
  }
  void click(const Widget &w, float dy = 0) {
    gui::click(origin[0] + static_cast<int>(w.x + w.w / 2),
               origin[1] + static_cast<int>(w.y + w.h / 2 + dy));
    std::this_thread::sleep_for(300ms);
  }
  // Clicks the text field `dy` below the middle of `w` (of the field itself when 0) and waits
  // until it has taken focus: keys typed before that frame would go nowhere.
  bool click_field(const Widget &w, float dy = 0) {
    click(w, dy);
    const Widget area =
        dy == 0 ? w
                : Widget{w.x, w.y + w.h / 2 + dy - field_half_height, w.w, 2 * field_half_height};
    return gui::wait_for_caret_in(probe.string(), area, limit, [&] {
      gui::move_pointer(origin[0] + 5 + (nudge++ % 2), origin[1] + 5);
    });
  }
  // Half a form field's height, about: the caret's line lies in it, a neighbour's does not.
  static constexpr float field_half_height = 14.0f;
  void type(std::string_view text) {
    for (char c : text)
      gui::type_character(c);
    std::this_thread::sleep_for(300ms);
  }
  // Starts the program with its standard error in `errors` and waits for its window.
  void launch(std::vector<std::string> args = {}) {
    std::vector<std::string> line{"-c", "exec \"$0\" \"$@\" 2>>\"$ERRORS\"", VELMORA_PATH};
    line.insert(line.end(), args.begin(), args.end());
    velmora::testing::ScopedEnv errors_file("ERRORS", errors.string());
    auto started =
        child_process::spawn_at("/bin/sh", line,
                                {child_process::Stream::null, child_process::Stream::null, -1,
                                 child_process::Stream::inherit});
    ASSERT_TRUE(started) << started.error();
    child.emplace(std::move(*started));
    for (auto give_up = std::chrono::steady_clock::now() + limit;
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
  // Kills and reaps the program; its window goes with it.
  void end_program() {
    child.reset();
    for (auto give_up = std::chrono::steady_clock::now() + limit;
         gui::find_window("org.orvane.Velmora") && std::chrono::steady_clock::now() < give_up;)
      std::this_thread::sleep_for(50ms);
    window.reset();
  }
  std::optional<child_process::Exit> wait_for_exit() {
    for (auto give_up = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(50ms)) {
      auto state = child->try_wait();
      if (!state) return std::nullopt;
      if (*state) return **state;
    }
    return std::nullopt;
  }

  std::filesystem::path probe = velmora::testing::test_folder() / "probe.jsonl";
  std::filesystem::path errors = velmora::testing::test_folder() / "stderr.txt";
  std::array<int, 2> origin{};
  int nudge = 0;
  std::optional<child_process::Child> child;
  std::optional<std::uint64_t> window;
};

TEST_F(SignInProgram, SignsInWithAPasswordAndTheMailedCode) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  fake::FakeApi api;
  fake::DeskAccount ann;
  ann.password = std::string(password);
  ann.code = std::string(code);
  fake::AuthDesk desk(api, {ann});
  fake::DeviceKeyDirectory device_keys(api);
  velmora::testing::ScopedEnv api_url("ORVANE_API_URL", api.base_url());
  velmora::testing::ScopedEnv probe_file("VELMORA_PROBE_FILE", probe.string());

  launch();
  ASSERT_TRUE(window);

  const auto passkey = wait_for("auth-passkey-submit", false);
  ASSERT_TRUE(passkey) << "the signed-out card was not drawn";
  // The identifier field sits above the passkey row, the password field above "Forgot password?".
  ASSERT_TRUE(click_field(*passkey, -65)) << "the identifier field took no focus";
  type("ann");
  const auto forgot = wait_for("auth-password-reset-open");
  ASSERT_TRUE(forgot);
  ASSERT_TRUE(click_field(*forgot, -46)) << "the password field took no focus";
  type(password);
  const auto submit = wait_for("auth-login-submit");
  ASSERT_TRUE(submit);
  click(*submit);

  // The card grows into the code stage over a few passes.
  const auto verify = wait_until_still("auth-code-submit", false);
  if (!verify) {
    if (const char *dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
      gui::write_png(std::string(dir) + "/program.png", gui::capture_window(*window));
    for (const auto &r : api.requests())
      ADD_FAILURE() << "request: " << r.method << " " << r.path;
  }
  ASSERT_TRUE(verify) << "no code stage";
  ASSERT_TRUE(click_field(*verify, -45)) << "the code field took no focus";
  type(code);
  const auto ready = wait_for("auth-code-submit");
  ASSERT_TRUE(ready) << "Verify stayed off";
  click(*ready);
  EXPECT_TRUE(wait_for("sidebar-main-menu", false)) << "the main screen did not follow";

  end_program();
  for (const auto &file : {probe, errors}) {
    const std::string text = read_file(file);
    EXPECT_EQ(text.find(password), std::string::npos) << file;
    EXPECT_EQ(text.find(code), std::string::npos) << file;
  }
}

TEST_F(SignInProgram, ThePinLockOutOutlivesTheProgram) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  fake::FakeApi api; // the signed-in frames' sync reaches this, never a real server
  velmora::testing::ScopedEnv api_url("ORVANE_API_URL", api.base_url());
  velmora::testing::ScopedEnv probe_file("VELMORA_PROBE_FILE", probe.string());
  {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    velmora::testing::add_signed_in_account(*store, false);
    ASSERT_TRUE(store->configure_pin("123456"));
  }
  launch();
  ASSERT_TRUE(window);
  for (const std::string_view wrong : {"000000", "000001", "000002"}) {
    const auto field = wait_for("pin-unlock-field", false);
    ASSERT_TRUE(field) << "no PIN field before " << wrong;
    ASSERT_TRUE(click_field(*field)) << "the PIN field took no focus before " << wrong;
    type(wrong);
    const auto unlock = wait_for("pin-unlock-submit");
    ASSERT_TRUE(unlock) << "Unlock stayed off for " << wrong;
    click(*unlock);
  }
  ASSERT_TRUE(wait_for("pin-lock-countdown", false)) << "no lock-out after three wrong PINs";
  end_program();
  {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    const auto state = store->pin_security_state();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->enabled);
    EXPECT_GT(state->locked_until, static_cast<int64_t>(std::time(nullptr)));
  }

  // The second run starts in the lock-out: the countdown, no field.
  std::filesystem::remove(probe);
  launch();
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_for("pin-lock-countdown", false)) << "the restarted program shows no countdown";
  const auto widgets = gui::last_probe_pass(probe);
  EXPECT_EQ(widgets.count("pin-unlock-field"), 0u);
  EXPECT_EQ(widgets.count("pin-unlock-submit"), 0u);
  end_program();
  EXPECT_EQ(read_file(errors).find("123456"), std::string::npos);
}

TEST_F(SignInProgram, SetupWithoutOpeningTheAppWritesTheOptionsAndEndsTheProgram) {
  namespace options = app::install_options;
  velmora::testing::ScopedEnv probe_file("VELMORA_PROBE_FILE", probe.string());
  ASSERT_TRUE(options::write_install_options({{"DarkMode", true}}));
  launch({"--first-run-setup"});
  ASSERT_TRUE(window);
  const auto launch_after = wait_for("initial-setup-launch-after");
  ASSERT_TRUE(launch_after) << "the setup card was not drawn";
  const auto settled = wait_until_still("initial-setup-launch-after");
  ASSERT_TRUE(settled);
  click(*settled);
  const auto finish = wait_for("initial-setup-finish");
  ASSERT_TRUE(finish);
  click(*finish);
  const auto exit = wait_for_exit();
  ASSERT_TRUE(exit) << "the program stayed after the setup";
  EXPECT_TRUE(exit->success());
  child.reset();
  window.reset();
  for (const auto &path :
       {options::install_options_path(), options::install_options_backup_path()}) {
    const auto written = nlohmann::json::parse(read_file(path), nullptr, false);
    ASSERT_TRUE(written.is_object()) << path;
    EXPECT_EQ(written.value("LaunchAfterInstall", true), false) << path;
    EXPECT_EQ(written.value("SetupCompleted", false), true) << path;
    EXPECT_EQ(written.value("Language", ""), "ru") << path;
    EXPECT_EQ(written.value("DarkMode", false), true) << path;
    EXPECT_TRUE(written.contains("SetupCompletedAtUnix")) << path;
  }
}

} // namespace
