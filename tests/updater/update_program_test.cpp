// The self-update as a person sees it: a signed-in `Velmora` built with the tests' update key
// runs under the suite's X server and finds a newer release on a loopback server; clicks on its
// banner download and install it, the program closes, the `Updater` beside it runs the release's
// installer, starts the program again, still signed in, and the desktop's notification service
// on the suite's private bus receives "the update is complete".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include <X11/Xlib.h>

#include "client_core/child_process.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/encoding.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_notification_server.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "updater/updater_fixture.hpp"

namespace update_program_test {
namespace {

using namespace std::chrono_literals;
using namespace velmora::testing::updater_fixture;
namespace child_process = client_core::child_process;
namespace gui = velmora::testing::gui;
using velmora::testing::ScopedEnv;
using velmora::testing::test_folder;

// A sanitizer build on a loaded machine starts slowly; every wait is for a state.
constexpr auto limit = 150s;

// The window's top-left on the screen.
std::array<int, 2> origin_of(std::uint64_t window) {
  Display *display = XOpenDisplay(nullptr);
  std::array<int, 2> origin{};
  if (display == nullptr) return origin;
  ::Window below = 0;
  XTranslateCoordinates(display, static_cast<::Window>(window), DefaultRootWindow(display), 0, 0,
                        &origin[0], &origin[1], &below);
  XCloseDisplay(display);
  return origin;
}

// The number in the first match of `pattern` in the log.
std::optional<pid_t> pid_in(const std::string &log, const std::regex &pattern) {
  std::smatch found;
  if (!std::regex_search(log, found, pattern)) return std::nullopt;
  return std::stoi(found[1]);
}

// The Notify call of the updater's notification, when it came.
std::optional<std::string> update_notification(velmora::testing::FakeBusService &service) {
  for (const auto &call : service.calls()) {
    if (call.method != "Notify") continue;
    const gchar *app_name = nullptr;
    const gchar *body = nullptr;
    g_variant_get(call.arguments, "(&su&s&s&s@as@a{sv}i)", &app_name, nullptr, nullptr, nullptr,
                  &body, nullptr, nullptr, nullptr);
    if (std::string_view(app_name) == "Velmora") return std::string(body);
  }
  return std::nullopt;
}

TEST(UpdateProgram, TheBannerInstallsTheReleaseAndTheProgramComesBack) {
  // Never the user's own keyring: only the private one the test runner starts.
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    velmora::testing::add_signed_in_account(*store, false);
  }
  // The updater and the program it starts outlive their parents: they come to this process, which
  // reaps them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto notifications = velmora::testing::start_notification_server({"body"});
  ASSERT_TRUE(notifications);

  const fs::path ran = test_folder() / "installer-ran.txt";
  const std::string installer =
      "#!/bin/sh\necho \"$VELMORA_AUTO_UPDATE $VELMORA_LAUNCH_AFTER_UPDATE $VELMORA_INSTALL_DIR\" "
      "> '" +
      ran.string() + "'\n";
  const auto digest = common::sha256::of_large(
      std::span(reinterpret_cast<const uint8_t *>(installer.data()), installer.size()));
  ASSERT_TRUE(digest);
  velmora::testing::fake_api::FakeApi server;
  server.route("GET", "/download/latest-linux.json",
               velmora::testing::fake_api::Reply::json(
                   200, R"({"project":"messenger","version":"99.0.0",)"
                        R"("download_url":"VelmoraSetup-99.0.0.run","sha256":")" +
                            common::encoding::hex(*digest) + R"(","signature":")" +
                            sign(installer) + R"("})"));
  server.route("GET", "/download/VelmoraSetup-99.0.0.run",
               velmora::testing::fake_api::Reply::text(200, installer, "application/octet-stream"));
  ScopedEnv manifest("ORVANE_UPDATE_MANIFEST_URL",
                     server.base_url() + "/download/latest-linux.json");
  // The splash at 0 s, every later frame at 10 s (when a signed-in window looks for updates): the
  // window that comes back is drawn at one fixed time.
  ScopedEnv clock("VELMORA_FRAME_CLOCK", "0,10");
  const fs::path probe = test_folder() / "probe.jsonl";
  ScopedEnv probe_file("VELMORA_PROBE_FILE", probe.string());

  auto first = child_process::spawn_at(TEST_KEY_VELMORA_PATH, {},
                                       {child_process::Stream::null, child_process::Stream::null,
                                        -1, child_process::Stream::inherit});
  ASSERT_TRUE(first) << first.error();
  std::optional<std::uint64_t> window;
  ASSERT_TRUE(eventually(
      [&] {
        if (auto w = gui::find_window("org.orvane.Velmora"); w && gui::window_mapped(*w))
          window = w;
        return window.has_value();
      },
      limit))
      << "no window appeared";

  // The first click downloads, the second installs; a click while it downloads does nothing.
  const auto origin = origin_of(*window);
  int nudge = 0;
  std::optional<child_process::Exit> exit;
  ASSERT_TRUE(eventually(
      [&] {
        if (auto ended = first->try_wait(); !ended || *ended) {
          if (ended) exit = **ended;
          return true;
        }
        const auto widgets = gui::last_probe_pass(probe.string());
        if (const auto banner = widgets.find("update-banner"); banner != widgets.end()) {
          const gui::ProbeWidget &b = banner->second;
          gui::click(origin[0] + static_cast<int>(b.x + b.w / 2),
                     origin[1] + static_cast<int>(b.y + b.h / 2));
          std::this_thread::sleep_for(500ms); // the click lands in a later frame
        } else {
          gui::move_pointer(origin[0] + 5, origin[1] + 5 + nudge++ % 2);
        }
        return false;
      },
      limit))
      << "the program did not close for the update";
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success());
  fs::remove(probe); // the program started again writes its own passes

  // The updater started from the cache runs the installer and starts the program again.
  const fs::path log = test_folder() / "home/.local/share/orvane/velmora/updater.log";
  ASSERT_TRUE(eventually([&] { return contains(read_file(log), "Updater finished."); }, limit))
      << read_file(log);
  const auto updater = pid_in(read_file(log), std::regex("Started Linux updater PID ([0-9]+)\\."));
  const auto again =
      pid_in(read_file(log), std::regex("Started updated app '[^']*' with PID ([0-9]+)\\."));
  ASSERT_TRUE(updater && again) << read_file(log);
  int status = -1;
  ASSERT_EQ(::waitpid(*updater, &status, 0), *updater);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const fs::path program = fs::canonical(TEST_KEY_VELMORA_PATH);
  EXPECT_EQ(read_file(ran), "1 0 " + program.parent_path().string() + "\n");
  const std::string lines = without_times(read_file(log));
  EXPECT_TRUE(contains(lines, "[t] Installer process exited with status exit status: 0.\n"))
      << lines;
  EXPECT_FALSE(fs::exists(test_folder() / "home/.local/share/orvane/velmora/updates/"
                                          "VelmoraSetup-99.0.0.run"));

  // Back and signed in: a signed-in window looks for updates again and shows the banner.
  ASSERT_TRUE(eventually(
      [&] {
        if (auto w = gui::find_window("org.orvane.Velmora"); w && gui::window_mapped(*w))
          window = w;
        gui::move_pointer(origin[0] + 5, origin[1] + 5 + nudge++ % 2);
        return gui::last_probe_pass(probe.string()).contains("update-banner");
      },
      limit))
      << "the program did not come back signed in";
  // The main screen with the banner, offering the release again (this build is still older).
  EXPECT_TRUE(gui::matches_reference(gui::shrink(gui::settled_capture(*window), 4),
                                     "update_program_back",
                                     {.per_channel = 8, .differing_pixels = 400}));

  ASSERT_TRUE(eventually([&] { return update_notification(*notifications).has_value(); }, limit));
  EXPECT_EQ(update_notification(*notifications), "Обновление завершено");

  ::kill(*again, SIGTERM);
  EXPECT_EQ(::waitpid(*again, &status, 0), *again);
}

} // namespace
} // namespace update_program_test
