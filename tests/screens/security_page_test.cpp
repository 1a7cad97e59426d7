// The security page and the device list hosted on a headless frame host over a real store, their
// jobs talking to the loopback fake API's sign-in desk and a scripted session list.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "app/messenger_app.hpp"
#include "screens/security_page.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/state_frames.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
namespace page = screens::security_page;
using client_core::protocol::device_sessions::ActiveSession;
using client_core::service::ClientCore;

// Checks how the security page and the device list load, end and reload sessions, with route
// handlers that answer from the fixture's fields. Set-up registers the routes, signs in through a
// short-lived ClientCore and then starts the app. From there a test sets a failure flag, clicks or
// calls the app, draws frames until the job is idle, and compares app state, painted text and
// requests. Both views share active_sessions and security_job, and a cleared
// active_sessions_loaded makes the security page load again.
ActiveSession session(std::string id, std::string last_active, bool current = false,
                      std::optional<std::string> device = std::nullopt) {
  ActiveSession s;
  s.id = std::move(id);
  s.device_id = std::move(device);
  s.device_name = "device " + s.id;
  s.device_os = "Linux";
  s.last_active_at = std::move(last_active);
  s.current = current;
  return s;
}

// Marks the current session with a star, so one comparison covers membership, order and the
// current flag: "this*", "phone", "laptop".
std::vector<std::string> ids(const std::vector<ActiveSession> &sessions) {
  std::vector<std::string> out;
  for (const auto &s : sessions)
    out.push_back(s.id + (s.current ? "*" : ""));
  return out;
}

// ---- frames -----------------------------------------------------------------------------------

std::string sessions_json(const std::vector<ActiveSession> &sessions) {
  // Values are pasted in without escaping, so ids, names and times must hold no quotes or
  // backslashes. The device_id goes out as null whatever the session holds, and an empty list
  // gives {"sessions":[]}.
  std::string body = R"({"sessions":[)";
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto &s = sessions[i];
    if (i > 0) body += ",";
    body += R"({"id":")" + s.id + R"(","device_id":null,"device_name":")" + s.device_name +
            R"(","device_os":")" + s.device_os +
            R"(","created_at":"2026-01-01T00:00:00Z","last_active_at":")" + s.last_active_at +
            R"(","expires_at":"2027-01-01T00:00:00Z","current":)" + (s.current ? "true" : "false") +
            "}";
  }
  return body + "]}";
}

// Signed in as the desk's "ann" with the device key published, the page or the device list drawn
// in every frame after the logic.
class SecurityPageFrames : public velmora::testing::PageFrames {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    desk_.emplace(api_);
    device_keys_.emplace(api_);
    // Laptop is served before phone although phone was active later, so the order the app ends up
    // with is its own and not the server's.
    listed_ = {session("this", "2026-03-01T10:00:00Z", true), session("laptop", "2026-02-01"),
               session("phone", "2026-02-20")};
    // The flag is read when a request arrives, so a test can switch it between loads. Counting
    // comes first, so refused loads are counted too.
    api_.route("GET", "/users/me/sessions", [this](const fake::Request &) {
      ++list_requests_;
      if (list_fails_) return fake::Reply::json(503, R"({"error":"sessions are resting"})");
      return fake::Reply::json(200, sessions_json(listed_));
    });
    // The id is noted before the refusal, so deleted_ holds attempts as well. A granted delete
    // also leaves listed_, and the next load no longer returns it.
    api_.route_matching("DELETE", "/users/me/sessions/*", [this](const fake::Request &r) {
      deleted_.push_back(r.wildcards.at(0));
      if (delete_fails_) return fake::Reply::json(403, R"({"error":"not yours"})");
      std::erase_if(listed_, [&](const ActiveSession &s) { return s.id == r.wildcards.at(0); });
      return fake::Reply::status_only(204);
    });
    {
      auto store = client_core::storage::SqliteStore::open_default();
      ASSERT_TRUE(store);
      // The core owns the store and both are gone at the end of this block, before start(). The
      // signed_in() check afterwards shows that the app picks the account up by itself.
      ClientCore core(
          std::move(*store),
          client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
      auto challenge = core.request_login_code({"ann", "correct horse"});
      ASSERT_TRUE(challenge) << challenge.error().to_string();
      auto profile = core.verify_login_code(challenge->challenge_id, "123456");
      ASSERT_TRUE(profile) << profile.error().to_string();
    }
    start();
    ASSERT_TRUE(app().signed_in());
    // The first sync of the signed-in frames is of no interest here.
    app().unlocked = true;
  }

  // The clock is set before the frame runs, and the logic goes before the drawing, so the view
  // shows the state this frame's logic left.
  void draw_page() override {
    host_.headless().input().time = now_;
    host_.run_frame([this](app::FrameHost &h) {
      app().logic(h);
      const auto screen = h.ctx().screen_rect();
      ui::toolkit::Ui ui(h.ctx(), ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("settings-content"), screen, screen);
      if (show_device_list_)
        app().device_sessions_section(ui, now_);
      else
        app().settings_security_page(ui, now_);
    });
  }
  // The widget is looked up and approached twice, so the press lands where it stands after the
  // pointer's first arrival. Press and release get a frame each, for the page to see both.
  void page_click(std::string_view id) {
    auto &h = host_.headless();
    for (int i = 0; i < 2; ++i) {
      const auto *w = widget(id);
      ASSERT_NE(w, nullptr) << id;
      h.move_pointer(w->rect.center());
      page_frame();
    }
    h.set_button(ui::toolkit::PointerButton::primary, true);
    page_frame();
    h.set_button(ui::toolkit::PointerButton::primary, false);
    page_frame();
  }
  // Loaded through the security page, then the chosen view drawn once.
  void load_list() {
    // Switches to the security page, whose frames start the load, and remembers the chosen view to
    // put back afterwards.
    const bool device_list = std::exchange(show_device_list_, false);
    page_frame();
    page_until_idle();
    show_device_list_ = device_list;
    page_frame();
    ASSERT_TRUE(app().active_sessions_loaded) << app().security_page_error.value_or("");
  }

  velmora::testing::TempHome home_;
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  fake::FakeApi api_;
  // Needs api_ to be built already, so it must stay declared below it. It is in place before
  // SetUp, where the endpoint is read from the environment.
  velmora::testing::ScopedEnv api_url_{"ORVANE_API_URL", api_.base_url()};
  std::optional<fake::AuthDesk> desk_;
  std::optional<fake::DeviceKeyDirectory> device_keys_;
  std::vector<ActiveSession> listed_;
  // The counters and flags are atomic because the test touches them while the server may be
  // answering; deleted_ is plain and is read once the job is idle.
  std::atomic<int> list_requests_{0};
  std::atomic<bool> list_fails_{false};
  std::atomic<bool> delete_fails_{false};
  std::vector<std::string> deleted_;
  bool show_device_list_ = false;
};

TEST_F(SecurityPageFrames, ThePageLoadsTheListAndItsPinRowCountsTheDevices) {
  app().pin_state.enabled = true;
  app().pin_state.pin_length = 6;
  page_frame();
  EXPECT_TRUE(painted("On (6 digits)")); // not loaded yet: the PIN state
  EXPECT_TRUE(painted("an***@example.test"));
  page_until_idle();
  EXPECT_EQ(ids(app().active_sessions), (std::vector<std::string>{"this*", "phone", "laptop"}));
  EXPECT_TRUE(painted("Active devices: 3"));
  // Many frames were drawn, yet one request was made: neither a running load nor a loaded list
  // starts another.
  EXPECT_EQ(list_requests_.load(), 1);
}

TEST_F(SecurityPageFrames, ThePinRowPresetsTheLengthAndLoadsAgain) {
  load_list();
  // A stored length of 0 presets 4, while 6 and 4 are taken as they are.
  for (const auto &[stored, preset] : {std::pair{6, 6}, {0, 4}, {4, 4}}) {
    app().pin_state.pin_length = stored;
    // The click moves on to the PIN page, so each round has to set the starting page again.
    app().window_layer.settings_page = screens::SettingsPage::security;
    page_click("security-pin-and-passkey");
    EXPECT_EQ(app().pin_length_choice, preset) << stored;
    EXPECT_EQ(app().window_layer.settings_page, screens::SettingsPage::pin_and_passkeys);
    EXPECT_FALSE(app().active_sessions_loaded);
    page_frame(); // the next frame loads it again
    page_until_idle();
    EXPECT_TRUE(app().active_sessions_loaded);
  }
  EXPECT_EQ(list_requests_.load(), 4); // the first load and one per visit
}

TEST_F(SecurityPageFrames, AFailedLoadWaitsFiveSecondsBeforeTheNext) {
  list_fails_ = true;
  page_at(10.0);
  page_until_idle_now();
  EXPECT_EQ(app().security_page_error, "sessions are resting");
  const double failed_at = now_;
  // The pages poll every frame; only one new load starts per five seconds.
  std::vector<double> started;
  // With a wait of five seconds, loads can start from 5 and from 10 seconds after the failure; a
  // third would fall at 15 or later, outside these 12. Together with the first load that makes
  // three requests.
  while (now_ < failed_at + 12.0) {
    page_at(now_ + 0.1);
    if (app().security_job.running()) {
      started.push_back(now_);
      page_until_idle_now();
    }
  }
  ASSERT_EQ(started.size(), 2u);
  EXPECT_GE(started[0], failed_at + page::sessions_retry_seconds);
  EXPECT_GE(started[1], started[0] + page::sessions_retry_seconds);
  EXPECT_EQ(list_requests_.load(), 3);
  // Once the server answers again the list loads, and no further load follows.
  list_fails_ = false;
  // Jumps a whole wait ahead, so a load is due however recently the last one failed.
  page_at(now_ + page::sessions_retry_seconds);
  page_until_idle();
  EXPECT_TRUE(app().active_sessions_loaded);
  for (int i = 0; i < 20; ++i)
    page_frame();
  EXPECT_EQ(list_requests_.load(), 4);
}

TEST_F(SecurityPageFrames, TerminateEndsThatSessionAndShowsTheReloadedList) {
  show_device_list_ = true;
  load_list();
  EXPECT_TRUE(painted("Active and linked devices (3)"));
  EXPECT_TRUE(painted("device this · current"));
  EXPECT_TRUE(painted("This device"));
  // The probe id is the button's name, "#" and the session's id.
  EXPECT_EQ(widget("terminate-device-session#this"), nullptr); // no button for this device
  page_click("terminate-device-session#laptop");
  page_until_idle();
  EXPECT_EQ(deleted_, (std::vector<std::string>{"laptop"}));
  EXPECT_EQ(ids(app().active_sessions), (std::vector<std::string>{"this*", "phone"}));
  EXPECT_TRUE(app().signed_in());
}

TEST_F(SecurityPageFrames, ARefusedTerminateKeepsTheListAndLoadsItAgain) {
  show_device_list_ = true;
  load_list();
  delete_fails_ = true;
  page_click("terminate-device-session#phone");
  page_until_idle();
  EXPECT_EQ(app().security_page_error, "not yours");
  // The list is marked stale but not emptied. Drawing the device list has not reloaded it, which
  // is why the test goes back to the security page below.
  EXPECT_FALSE(app().active_sessions_loaded);
  EXPECT_EQ(app().active_sessions.size(), 3u); // the previous list stays on screen
  show_device_list_ = false;
  page_frame(); // the page loads it again at once
  // Unlike a failed load, a refused terminate brings no five-second wait.
  EXPECT_TRUE(app().security_job.running());
  page_until_idle();
  EXPECT_TRUE(app().active_sessions_loaded);
}

TEST_F(SecurityPageFrames, OnlyAShownSessionIsEndedAndNeverWhileAJobRuns) {
  load_list();
  // An id from elsewhere (a message card) that the user was never shown.
  app().revoke_active_session("someone-elses");
  EXPECT_FALSE(app().security_job.running());
  // A job runs: Terminate is dropped, the session stays.
  auto sender = app().security_job.start();
  app().revoke_active_session("laptop");
  // The test plays the worker: the job counts as running until this result is sent, and sending
  // the same list back leaves the sessions as they were.
  ASSERT_TRUE(sender.send(app::security_worker::ActiveSessions{app().active_sessions}));
  page_until_idle();
  EXPECT_TRUE(deleted_.empty());
  EXPECT_EQ(app().active_sessions.size(), 3u);
  // Nor before the list has loaded.
  app().active_sessions_loaded = false;
  // Laptop is still in active_sessions here, so it is the cleared flag that stops the call.
  app().revoke_active_session("laptop");
  EXPECT_FALSE(app().security_job.running());
  EXPECT_TRUE(deleted_.empty());
}

TEST_F(SecurityPageFrames, EndingThisDevicesSessionSignsOut) {
  load_list();
  // Called directly, since the device list has no terminate button for the current session.
  app().revoke_active_session("this");
  page_until_idle();
  EXPECT_EQ(deleted_, (std::vector<std::string>{"this"}));
  // Signing out can come some frames after the job has ended, so frames go on for up to 2000
  // rounds of at least 2 ms, about four seconds.
  for (int i = 0; i < 2000 && app().signed_in(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    page_frame();
  }
  EXPECT_FALSE(app().signed_in());
}

TEST_F(SecurityPageFrames, EndingAllAfterTheSettingsWindowClosedSignsOutWithTheToast) {
  show_device_list_ = true;
  load_list();
  page_click("terminate-all-device-sessions");
  ASSERT_TRUE(app().security_job.running());
  // The settings window closes while the server works: only the logic runs from now on.
  app().surfaces.settings_window = false;
  // Waits for both the job and the sign-out, as the second may follow the first. It uses frame()
  // and not page_frame(), so no page is drawn to take the result.
  for (int i = 0; i < 4000 && (app().security_job.running() || app().signed_in()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    frame();
  }
  EXPECT_FALSE(app().signed_in());
  ASSERT_TRUE(app().toast);
  EXPECT_EQ(app().toast->text, "All sessions were terminated. Sign in again.");
}

} // namespace
