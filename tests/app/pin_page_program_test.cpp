// A PIN enabled on the PIN code and passkey page holds for the next start: signed in as "ann" on
// the loopback fake API with the real keyring, the page (hosted in this process over the real
// store) enables a PIN; the real `Velmora` started afterwards on the same data opens on the PIN
// lock, and neither its standard error nor its probe file holds the PIN.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/child_process.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/headless_frame_host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace child_process = client_core::child_process;
namespace fake = velmora::testing::fake_api;
namespace gui = velmora::testing::gui;
using client_core::service::ClientCore;

constexpr auto limit = 90s; // a sanitizer build on a busy machine starts slowly
constexpr std::string_view pin = "739146";

std::string read_file(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Signs ann in and enables the PIN through the page's own fields and button.
void enable_pin_on_the_page() {
  auto store = client_core::storage::SqliteStore::open_default();
  ASSERT_TRUE(store);
  ClientCore core(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
  auto challenge = core.request_login_code({"ann", "correct horse"});
  ASSERT_TRUE(challenge) << challenge.error().to_string();
  ASSERT_TRUE(core.verify_login_code(challenge->challenge_id, "123456"));

  velmora::testing::HeadlessFrameHost host;
  const std::vector<std::string> args{"Velmora"};
  auto app =
      app::MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt, std::move(core));
  app->language = client_core::localization::AppLanguage::English;
  // The device list and the count are not what this test is after.
  app->active_sessions_loaded = true;
  app->recovery_codes_remaining = 0;
  app->pin_length_choice = 6;
  app->pin_new_input.text = pin;
  app->pin_repeat_input.text = pin;
  ui::probe::set_recording(host.ctx(), true);
  double now = 0;
  const auto page_frame = [&] {
    now += 0.05;
    host.headless().input().time = now;
    host.run_frame([&](app::FrameHost &h) {
      const auto screen = h.ctx().screen_rect();
      const auto area = ui::toolkit::Rect::from_min_size({0, -260}, {screen.width(), 4000});
      ui::toolkit::Ui ui(h.ctx(), ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("settings-content"), area, screen);
      app->settings_pin_page(ui, now);
    });
  };
  page_frame();
  const auto *enable = ui::probe::find(host.ctx(), "pin-enable");
  ASSERT_NE(enable, nullptr);
  ASSERT_TRUE(enable->enabled);
  host.headless().move_pointer(enable->rect.center());
  page_frame();
  page_frame();
  host.headless().set_button(ui::toolkit::PointerButton::primary, true);
  page_frame();
  host.headless().set_button(ui::toolkit::PointerButton::primary, false);
  page_frame();
  ASSERT_TRUE(app->pin_state.enabled) << app->security_page_error.value_or("");
  EXPECT_EQ(app->pin_state.pin_length, 6u);
  EXPECT_TRUE(app->unlocked);
}

TEST(PinPageProgram, ThePinSetOnThePageLocksTheNextStart) {
  if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
  fake::FakeApi api;
  fake::AuthDesk desk(api);
  fake::DeviceKeyDirectory device_keys(api);
  velmora::testing::ScopedEnv api_url("ORVANE_API_URL", api.base_url());
  const fs::path probe = velmora::testing::test_folder() / "probe.jsonl";
  const fs::path errors = velmora::testing::test_folder() / "stderr.txt";
  velmora::testing::ScopedEnv probe_file("VELMORA_PROBE_FILE", probe.string());

  enable_pin_on_the_page();
  if (HasFatalFailure()) return;

  velmora::testing::ScopedEnv errors_file("ERRORS", errors.string());
  auto started =
      child_process::spawn_at("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>>\"$ERRORS\"", VELMORA_PATH},
                              {child_process::Stream::null, child_process::Stream::null, -1,
                               child_process::Stream::inherit});
  ASSERT_TRUE(started) << started.error();
  std::optional<child_process::Child> program(std::move(*started));
  bool locked = false;
  int nudge = 0;
  for (auto give_up = std::chrono::steady_clock::now() + limit;
       !locked && std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(100ms)) {
    const auto widgets = gui::last_probe_pass(probe.string());
    locked = widgets.contains("pin-unlock-field");
    EXPECT_FALSE(widgets.contains("sidebar-main-menu")) << "opened past the PIN lock";
    // The pointer nudged, so the window draws another pass.
    gui::move_pointer(20 + (nudge++ % 2), 20);
  }
  program.reset(); // killed and reaped
  EXPECT_TRUE(locked) << "no PIN lock: " << read_file(errors);
  EXPECT_EQ(read_file(errors).find(pin), std::string::npos);
  EXPECT_EQ(read_file(probe).find(pin), std::string::npos);
}

} // namespace
