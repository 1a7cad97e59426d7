// The PIN code and passkey page hosted on a headless frame host over a real store: its workers
// talk to the loopback fake API's sign-in desk, passkey server and device-transfer desk, with a
// software FIDO2 key in place of the USB one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "common/json.hpp"

#include "app/messenger_app.hpp"
#include "screens/security_page.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/device_transfer_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/passkey_server.hpp"
#include "support/memory_keyring.hpp"
#include "support/passkeys/soft_authenticator.hpp"
#include "support/scoped_env.hpp"
#include "support/state_frames.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
namespace soft = velmora::testing::passkeys;
using client_core::service::ClientCore;
using nlohmann::json;

// The page paints this row for as long as its one job slot is busy, whatever the job does, so the
// tests use it as the visible sign of a running job.
constexpr std::string_view waiting_row =
    "Waiting for the FIDO2 USB key… the app remains responsive.";

// Signed in as the desk's "ann", whose token the passkey server knows; the page drawn in every
// frame after the logic, as the settings window will draw it while the page is selected.
class PinPageFrames : public velmora::testing::PageFrames {
protected:
  // The order matters. The keyring is installed before a store is opened, the sign-in desk is up
  // before sign_in() talks to it, and sign_in() leaves a stored session behind for the app that
  // start() brings up, which the signed_in() assertion confirms.
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    desk_.emplace(api_);
    device_keys_.emplace(api_);
    // One session is the current one and the other is not, so the list yields a row without a
    // terminate button and a row with one.
    api_.route("GET", "/users/me/sessions", [](const fake::Request &) {
      return fake::Reply::json(
          200, R"({"sessions":[{"id":"this","device_id":null,"device_name":"ann-laptop",)"
               R"("device_os":"Linux","created_at":"2026-01-01T00:00:00Z",)"
               R"("last_active_at":"2026-03-01T10:00:00Z","expires_at":"2027-01-01T00:00:00Z",)"
               R"("current":true},{"id":"phone","device_id":null,"device_name":"ann-phone",)"
               R"("device_os":"Android","created_at":"2026-01-01T00:00:00Z",)"
               R"("last_active_at":"2026-02-01T10:00:00Z","expires_at":"2027-01-01T00:00:00Z",)"
               R"("current":false}]})");
    });
    sign_in();
    start();
    // The sync a signed-in frame starts finds nothing, so its answer never races the page's
    // texts.
    app().job_calls.full_sync = [](client_core::service::ClientCore &, bool) {
      return app::SyncResult(0);
    };
    ASSERT_TRUE(app().signed_in());
    app().unlocked = true;
    // The app's authenticator list is replaced by the software key, so ceremonies started from the
    // page find it without any hardware.
    app().passkey_devices =
        std::make_shared<const client_core::passkeys::CeremonyDevices>(key_.devices());
    // draw_page() draws the page only while both this flag and the page choice below hold; a test
    // leaves the page by changing either.
    app().surfaces.settings_window = true;
    app().window_layer.settings_page = screens::SettingsPage::pin_and_passkeys;
  }

  // Signs ann in on the default store; the passkey server accepts the session's token.
  void sign_in() {
    // This store and core are locals, gone before start() runs; only what they saved carries the
    // session over. An ASSERT_ that fails here ends this helper alone and SetUp() goes on, but
    // gtest then skips the test body because of the fatal failure.
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    ClientCore core(std::move(*store),
                    client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
    auto challenge = core.request_login_code({"ann", "correct horse"});
    ASSERT_TRUE(challenge) << challenge.error().to_string();
    auto profile = core.verify_login_code(challenge->challenge_id, "123456");
    ASSERT_TRUE(profile) << profile.error().to_string();
    auto session = core.store().auth_session();
    // Two things are checked: that the read succeeded, and that it found a session.
    ASSERT_TRUE(session && *session);
    fake::PasskeyServerConfig config{"https://127.0.0.1", "127.0.0.1"};
    config.public_user_id = 4200;
    // The passkey server needs the access token in its configuration, so it can be built only
    // after the login and not beside the other desks in SetUp().
    config.session_token = (*session)->access_token;
    passkeys_.emplace(api_, config);
    desk_->accept_tokens_of(*passkeys_);
  }

  void draw_page() override {
    // The frame gets its time from `now_`, so retry delays follow the test's clock and not the
    // wall clock.
    host_.headless().input().time = now_;
    host_.run_frame([this](app::FrameHost &h) {
      app().logic(h);
      ui::probe::begin_pass(h.ctx());
      const auto screen = h.ctx().screen_rect();
      // The page is taller than the screen: it is drawn moved up by `scroll_`, as a scroll area
      // would, so that the widget a test is after lies on the screen.
      const auto area = ui::toolkit::Rect::from_min_size({0, -scroll_}, {screen.width(), 4000});
      ui::toolkit::Ui ui(h.ctx(), ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("settings-content"), area, screen);
      // When the page is not selected the frame still runs the app's logic but never calls
      // settings_pin_page(), which is what the wiping test depends on.
      if (app().surfaces.settings_window &&
          app().window_layer.settings_page == screens::SettingsPage::pin_and_passkeys)
        app().settings_pin_page(ui, now_);
    });
  }
  // The first load of the device list and the count.
  void load_page() {
    // The first frame starts the list. The frame that applies the list starts the count, so the
    // job slot can be busy again straight after the first wait; the second wait is for that count.
    page_frame();
    page_until_idle();
    page_until_idle();
    ASSERT_TRUE(app().active_sessions_loaded) << app().security_page_error.value_or("");
    ASSERT_TRUE(app().recovery_codes_remaining) << app().security_page_error.value_or("");
  }
  // Brings the widget onto the screen, then presses and releases over its centre.
  void page_click(std::string_view id) {
    const auto *w = widget(id);
    ASSERT_NE(w, nullptr) << id;
    // Widgets near or past the screen's edges are moved to its middle: one at y 900 adds 600 to
    // `scroll_` and is drawn at 300 in the next frame. One already between 40 and 560 is left
    // where it is.
    if (w->rect.center().y < 40 || w->rect.center().y > 560) {
      scroll_ += w->rect.center().y - 300;
      page_frame();
    }
    auto &h = host_.headless();
    // The rectangle is looked up again in each round, because a frame can move the widget and the
    // press has to land on its latest place.
    for (int i = 0; i < 2; ++i) {
      w = widget(id);
      ASSERT_NE(w, nullptr) << id;
      h.move_pointer(w->rect.center());
      page_frame();
    }
    // Press and release fall in separate frames, so the page sees the button go down and then up
    // over the same widget. The release frame has run when this returns, so whatever the click
    // does at once can be checked without another frame.
    h.set_button(ui::toolkit::PointerButton::primary, true);
    page_frame();
    h.set_button(ui::toolkit::PointerButton::primary, false);
    page_frame();
    // The pointer is parked in a corner so that it does not hover over the widget in later frames.
    // The move shows from the next frame on.
    h.move_pointer({790, 590});
  }
  bool enabled(std::string_view id) {
    const auto *w = widget(id);
    // A missing widget fails the test here as well as returning false, so
    // EXPECT_FALSE(enabled(...)) cannot pass merely because the widget was not drawn.
    EXPECT_NE(w, nullptr) << id;
    return w && w->enabled;
  }
  // The top of the first painted text holding `text`; none when nothing painted it.
  std::optional<float> text_top(std::string_view text) {
    const auto &all = host_.headless().shapes(ui::toolkit::LayerId::background());
    // Only the shapes that the context counts for this layer are searched, and the smaller of the
    // two numbers keeps the loop inside the vector.
    const std::size_t n =
        std::min(all.size(), host_.ctx().layer_shape_count(ui::toolkit::LayerId::background()));
    for (std::size_t i = 0; i < n; ++i) {
      const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
      if (t && t->galley && t->galley->job && t->galley->job->text.find(text) != std::string::npos)
        return t->pos.y;
    }
    return std::nullopt;
  }
  // Counts from the fixture's start, load_page() included, with an exact match on the path. Tests
  // that care about new requests take the number before and compare.
  size_t requests_to(std::string_view method, std::string_view path) {
    size_t n = 0;
    for (const auto &r : api_.requests())
      if (r.method == method && r.path == path) ++n;
    return n;
  }
  // A passkey of ann's on the software key, through the page's own button.
  void register_passkey() {
    // The registration runs as a job, hence the wait before the server's count of passkeys is
    // read.
    page_click("passkey-enrollment-retry");
    page_until_idle();
    ASSERT_EQ(passkeys_->passkey_count(), 1u) << app().security_page_error.value_or("");
  }
  // A pending transfer opened by a new computer, reviewed on the page.
  fake::OpenTransfer review_new_transfer(std::optional<std::string> location = std::nullopt) {
    const auto opened = transfers_.open("office-pc", "linux", std::move(location));
    // The id is put in with blanks around it, so each review made through this helper also needs
    // the page to trim it before asking the server.
    app().transfer_request_id = "  " + opened.transfer_id + " ";
    app().transfer_link_code = opened.display_code;
    // The review button is enabled from the fields as they stand when the page is drawn, so one
    // frame must pass between filling them and clicking.
    page_frame();
    page_click("device-transfer-inspect");
    // The details are there straight after the click, since the review does not go through the job
    // slot. EXPECT_ is used because a function that returns a value cannot hold gtest's ASSERT_
    // macros.
    EXPECT_TRUE(app().transfer_details) << app().security_page_error.value_or("");
    return opened;
  }

  velmora::testing::TempHome home_;
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  fake::FakeApi api_;
  // Members are initialised in the order of their declaration, so `api_` must stay above this
  // line, which reads its address. The desks that hold `api_` stay below it too, and so are
  // destroyed before it.
  velmora::testing::ScopedEnv api_url_{"ORVANE_API_URL", api_.base_url()};
  std::optional<fake::AuthDesk> desk_;
  std::optional<fake::DeviceKeyDirectory> device_keys_;
  std::optional<fake::PasskeyServer> passkeys_;
  fake::DeviceTransferDesk transfers_{api_};
  soft::SoftDevices key_{{std::make_shared<soft::SoftKey>()}, {}};
  // Only page_click() changes this, and the offset stays for the rest of the test; it is added to
  // rather than set, since widget positions are read with the current offset already in them.
  float scroll_ = 0;
};

TEST_F(PinPageFrames, TheListLoadsFirstAndTheCountInTheFrameAfterItsResult) {
  page_frame();
  ASSERT_TRUE(app().security_job.running()); // the device list
  EXPECT_TRUE(painted(waiting_row));         // though no key is involved
  EXPECT_TRUE(painted("Codes remaining: …. A new set replaces the old one."));
  EXPECT_TRUE(painted("Loading devices…"));
  EXPECT_EQ(requests_to("GET", "/users/me/recovery-codes"), 0u);
  // The loop stops at the very frame that applied the list, which page_until_idle() might run
  // past. It gives up after 4000 rounds of 2 ms, about eight seconds of sleeping.
  for (int i = 0; i < 4000 && !app().active_sessions_loaded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    page_frame();
  }
  ASSERT_TRUE(app().active_sessions_loaded);
  // The frame that applied the list started the count.
  EXPECT_TRUE(app().security_job.running());
  page_until_idle();
  // Zero is a loaded count, unlike an empty optional. The page words it as "not generated yet",
  // while a count not loaded shows as "…".
  EXPECT_EQ(app().recovery_codes_remaining, 0);
  EXPECT_TRUE(painted("Codes remaining: not generated yet. A new set"));
  EXPECT_FALSE(painted(waiting_row));
  EXPECT_EQ(requests_to("GET", "/users/me/sessions"), 1u);
  EXPECT_EQ(requests_to("GET", "/users/me/recovery-codes"), 1u);
  // The device rows of the security page's list.
  EXPECT_TRUE(painted("Active and linked devices (2)"));
  EXPECT_TRUE(painted("ann-laptop · current"));
  EXPECT_TRUE(painted("This device"));
  // The current session gets no terminate button, so the user cannot end it from its own row.
  EXPECT_EQ(widget("terminate-device-session#this"), nullptr);
  EXPECT_NE(widget("terminate-device-session#phone"), nullptr);
  // Nothing more is loaded while the page stays.
  for (int i = 0; i < 20; ++i)
    page_frame();
  EXPECT_EQ(requests_to("GET", "/users/me/recovery-codes"), 1u);
}

TEST_F(PinPageFrames, WhileAJobRunsOnlyTheWorkerButtonsAreDisabled) {
  load_page();
  review_new_transfer();
  // Two equal inputs of four digits make pin-enable available before the job starts, so finding it
  // enabled during the job means something.
  app().pin_new_input.text = "1234";
  app().pin_repeat_input.text = "1234";
  page_frame();
  const std::vector<std::string> workers{
      "passkey-enrollment-retry", "generate-recovery-codes", "device-transfer-approve",
      "terminate-device-session#phone", "terminate-all-device-sessions"};
  // All five are seen enabled first; otherwise a button that was off for another reason would pass
  // the check made during the job.
  for (const auto &id : workers)
    EXPECT_TRUE(enabled(id)) << id;
  // Starting the job by hand gives the test the sending end, so the slot stays busy without a
  // worker thread until the test sends a result.
  auto sender = app().security_job.start();
  page_frame();
  EXPECT_TRUE(painted(waiting_row));
  for (const auto &id : workers)
    EXPECT_FALSE(enabled(id)) << id;
  // Setting the PIN and reviewing a transfer do their work within the click's frame and need no
  // job slot, so a running job does not block them.
  EXPECT_TRUE(enabled("pin-enable"));
  EXPECT_TRUE(enabled("device-transfer-inspect"));
  // The job's end gives the buttons back.
  ASSERT_TRUE(sender.send(app::security_worker::RecoveryCodeStatus{4}));
  page_frame();
  EXPECT_FALSE(painted(waiting_row));
  EXPECT_TRUE(enabled("generate-recovery-codes"));
  EXPECT_TRUE(painted("Codes remaining: 4."));
}

TEST_F(PinPageFrames, TheCountReadsAsTheServerReportsIt) {
  load_page();
  // Only zero has wording of its own. A negative count is printed as the number it is, so -3 reads
  // "-3".
  for (const auto &[remaining, text] :
       {std::pair<int64_t, std::string>{0, "not generated yet"}, {-3, "-3"}, {7, "7"}}) {
    passkeys_->set_remaining_codes(remaining);
    // With the list already loaded, an empty count is what makes the next frame ask the server
    // again.
    app().recovery_codes_remaining.reset();
    page_frame();
    page_until_idle();
    EXPECT_EQ(app().recovery_codes_remaining, remaining);
    EXPECT_TRUE(painted("Codes remaining: " + text + ". A new set")) << remaining;
  }
}

TEST_F(PinPageFrames, ANewSetReplacesTheShownCodesAtTheClickAndShowsTen) {
  load_page();
  // The server refuses to generate codes for an account without a passkey, so one has to be
  // registered first.
  register_passkey();
  EXPECT_EQ(app().security_page_notice,
            "The passkey was created and stored on the FIDO2 USB key. You can now sign in without "
            "a password.");
  // One message goes to three places: the page's notice, the status line and the toast.
  EXPECT_EQ(app().status, *app().security_page_notice);
  ASSERT_TRUE(app().toast);
  EXPECT_EQ(app().toast->text, *app().security_page_notice);

  passkeys_->set_remaining_codes(3);
  // An earlier set is planted straight into the app's state, so the test can watch it go without a
  // first generation.
  app().new_recovery_codes = {client_core::crypto::SecretText(std::string_view("old-code"))};
  app().recovery_codes_remaining = 3;
  page_frame();
  EXPECT_TRUE(painted("These codes are shown only now:"));
  EXPECT_TRUE(painted("old-code"));
  page_click("generate-recovery-codes");
  // The job is still running here, so the old codes disappear at the click and not when the server
  // answers.
  ASSERT_TRUE(app().security_job.running());
  EXPECT_TRUE(app().new_recovery_codes.empty());
  EXPECT_FALSE(painted("old-code"));
  page_until_idle();
  ASSERT_EQ(app().new_recovery_codes.size(), 10u) << app().security_page_error.value_or("");
  // The count goes from the planted 3 to 10 with the new set itself; the page need not ask for it
  // separately.
  EXPECT_EQ(app().recovery_codes_remaining, 10);
  EXPECT_TRUE(painted("Codes remaining: 10."));
  for (int i = 1; i <= 10; ++i)
    EXPECT_TRUE(painted("code-1-" + std::to_string(i))) << i;
  EXPECT_FALSE(app().security_page_error);
}

TEST_F(PinPageFrames, AFailedGenerationKeepsTheCountAndShowsItsTextUnderThePinSection) {
  load_page();
  app().recovery_codes_remaining = 5;
  app().new_recovery_codes = {client_core::crypto::SecretText(std::string_view("old-code"))};
  page_frame();
  page_click("generate-recovery-codes"); // no passkey on the account yet
  page_until_idle();
  EXPECT_EQ(app().security_page_error, "register a passkey before generating recovery codes");
  // The shown codes were dropped at the click and a failure does not bring them back, while the
  // count keeps its last known value.
  EXPECT_TRUE(app().new_recovery_codes.empty());
  EXPECT_EQ(app().recovery_codes_remaining, 5);
  const auto error_at = text_top("register a passkey before generating recovery codes");
  const auto pin_heading_at = text_top("PIN length");
  const auto approval_at = text_top("Approve a new desktop");
  // All three texts must have been found before their positions are compared, since reading an
  // empty optional is undefined.
  ASSERT_TRUE(error_at && pin_heading_at && approval_at);
  EXPECT_GT(*error_at, *pin_heading_at);
  EXPECT_LT(*error_at, *approval_at);
}

TEST_F(PinPageFrames, OnlyThePasskeyErrorCarriesAPrefix) {
  load_page();
  // A device set with no keys in it makes the ceremony fail on the client's side.
  const soft::SoftDevices no_key{{}, {}};
  app().passkey_devices =
      std::make_shared<const client_core::passkeys::CeremonyDevices>(no_key.devices());
  page_click("passkey-enrollment-retry");
  page_until_idle();
  ASSERT_TRUE(app().security_page_error);
  EXPECT_TRUE(app().security_page_error->starts_with("Could not check or create the passkey: "))
      << *app().security_page_error;
  // The text must be longer than the prefix, so that a cause follows it.
  EXPECT_GT(app().security_page_error->size(),
            std::string("Could not check or create the passkey: ").size());
  EXPECT_FALSE(app().security_page_notice);

  // The recovery-code status: the server's text alone.
  api_.route("GET", "/users/me/recovery-codes",
             fake::Reply::json(503, R"({"error":"codes are resting"})"));
  // Emptying the count makes the page load it again, this time against the 503 route set above.
  app().recovery_codes_remaining.reset();
  page_frame();
  page_until_idle();
  EXPECT_EQ(app().security_page_error, "codes are resting");
  EXPECT_FALSE(app().recovery_codes_remaining);
}

TEST_F(PinPageFrames, AFailedStatusLoadWaitsFiveSecondsBeforeTheNext) {
  load_page();
  api_.route("GET", "/users/me/recovery-codes",
             fake::Reply::json(503, R"({"error":"codes are resting"})"));
  const size_t before = requests_to("GET", "/users/me/recovery-codes");
  app().recovery_codes_remaining.reset();
  // The clock jumps to a known time, and the failed load is applied there, so the delay is
  // measured from `failed_at`.
  page_at(20.0);
  page_until_idle_now();
  EXPECT_EQ(app().security_page_error, "codes are resting");
  const double failed_at = now_;
  std::vector<double> started;
  // Twelve seconds in steps of 0.1 hold two retries, one from about 5 s and one from about 10 s
  // after the failure; a third would come near 15 s.
  while (now_ < failed_at + 12.0) {
    page_at(now_ + 0.1);
    if (app().security_job.running()) {
      started.push_back(now_);
      // Each retry is waited out before the clock moves on. Left running, it would be seen again
      // in the next step and recorded as another start.
      page_until_idle_now();
    }
  }
  ASSERT_EQ(started.size(), 2u);
  EXPECT_GE(started[0], failed_at + screens::security_page::sessions_retry_seconds);
  EXPECT_GE(started[1], started[0] + screens::security_page::sessions_retry_seconds);
  // Three requests: the first failure and the two retries.
  EXPECT_EQ(requests_to("GET", "/users/me/recovery-codes"), before + 3);
}

TEST_F(PinPageFrames, ARefusedTokenRefreshAsksNoCount) {
  load_page();
  // A session whose token is stale, and a server that refuses its refresh.
  auto session = app().core->store().auth_session();
  ASSERT_TRUE(session && *session);
  (*session)->access_expires_at = 1;
  ASSERT_TRUE(app().core->store().set_auth_session(**session));
  api_.route("POST", "/auth/refresh",
             fake::Reply::json(401, R"({"error":"invalid refresh token"})"));
  const size_t before = requests_to("GET", "/users/me/recovery-codes");
  app().recovery_codes_remaining.reset();
  page_frame();
  page_until_idle();
  EXPECT_TRUE(app().security_page_error);
  // The failed refresh ends the job before the count is asked for, so the server sees no request
  // with the stale token.
  EXPECT_EQ(requests_to("GET", "/users/me/recovery-codes"), before);
  EXPECT_GE(requests_to("POST", "/auth/refresh"), 1u);
}

TEST_F(PinPageFrames, TheShownCodesAreWipedWhenThePageIsLeftOrTheWindowCloses) {
  load_page();
  // The first round switches to another settings page, the second closes the window. The page and
  // the window are set back at the top of each round.
  for (const bool close_window : {false, true}) {
    app().surfaces.settings_window = true;
    app().window_layer.settings_page = screens::SettingsPage::pin_and_passkeys;
    app().new_recovery_codes = {client_core::crypto::SecretText(std::string_view("k3y-one")),
                                client_core::crypto::SecretText(std::string_view("k3y-two"))};
    page_frame();
    EXPECT_TRUE(painted("k3y-two"));
    page_frame();
    EXPECT_EQ(app().new_recovery_codes.size(), 2u); // kept while the page is open
    if (close_window)
      app().surfaces.settings_window = false;
    else
      app().window_layer.settings_page = screens::SettingsPage::security;
    // settings_pin_page() is not called in this frame, so the wipe has to come from the app's
    // logic and cannot depend on the page being drawn once more.
    page_frame();
    EXPECT_TRUE(app().new_recovery_codes.empty()) << close_window;
  }
  // The probe knows widgets only, never what a line says.
  app().surfaces.settings_window = true;
  app().window_layer.settings_page = screens::SettingsPage::pin_and_passkeys;
  app().new_recovery_codes = {client_core::crypto::SecretText(std::string_view("k3y-one"))};
  page_frame();
  for (const auto &record : ui::probe::records(host_.ctx()))
    EXPECT_EQ(record.id.find("k3y"), std::string::npos);
}

TEST_F(PinPageFrames, ThePinInputsKeepDigitsUpToTheChosenLength) {
  load_page();
  app().pin_length_choice = 6;
  // The text is set directly, past any keyboard filter, so the page itself has to clean it when
  // drawn: "12a3456" loses its letter and "1234567" its seventh digit.
  app().pin_new_input.text = "12a3456";
  app().pin_repeat_input.text = "1234567";
  page_frame();
  EXPECT_EQ(app().pin_new_input.text, "123456");
  EXPECT_EQ(app().pin_repeat_input.text, "123456");
  EXPECT_TRUE(enabled("pin-enable"));
  // A shorter choice cuts what is already typed, keeping the first four digits of "123456".
  app().pin_length_choice = 4; // the "4 digits" choice

  page_frame();
  EXPECT_EQ(app().pin_new_input.text, "1234");
  EXPECT_EQ(app().pin_repeat_input.text, "1234");
  // Enable waits for two equal inputs of the chosen length.
  for (const auto &[typed, repeated] :
       {std::pair<std::string, std::string>{"123", "123"}, {"1234", "1243"}, {"1234", ""}}) {
    app().pin_new_input.text = typed;
    app().pin_repeat_input.text = repeated;
    page_frame();
    EXPECT_FALSE(enabled("pin-enable")) << typed << "/" << repeated;
  }
}

TEST_F(PinPageFrames, EnablingAndDisablingThePinWorkOnTheStoresRow) {
  load_page();
  // Reads the stored row itself and not the app's copy of the state. In SQL, joining NULL to a
  // text gives NULL, so coalesce keeps the rest of the row readable when the hash and salt are
  // unset.
  const auto row = [this] {
    return app().core->store().connection().query_one<std::string>(
        "SELECT coalesce(pin_hash, 'NULL') || '|' || coalesce(pin_salt, 'NULL') || '|' || "
        "pin_length || '|' || failed_attempts || '|' || locked_until FROM app_security WHERE id = "
        "1");
  };
  app().pin_length_choice = 4;
  // Starting locked shows that enabling a PIN also unlocks the app, so the user is not asked at
  // once for the PIN just chosen.
  app().unlocked = false;
  app().pin_new_input.text = "2468";
  app().pin_repeat_input.text = "2468";
  page_frame();
  page_click("pin-enable");
  ASSERT_TRUE(app().pin_state.enabled) << app().security_page_error.value_or("");
  EXPECT_EQ(app().pin_state.pin_length, 4u);
  EXPECT_TRUE(app().unlocked);
  EXPECT_TRUE(app().pin_new_input.text.empty());
  EXPECT_TRUE(app().pin_repeat_input.text.empty());
  auto stored = row();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("$argon2id$")) << *stored;
  EXPECT_EQ(stored->find("2468"), std::string::npos);
  // The tail is the length 4, no failed attempts and no lock.
  EXPECT_TRUE(stored->ends_with("|4|0|0")) << *stored;
  page_frame();
  EXPECT_TRUE(painted("PIN is enabled: 4 digits"));

  // A wrong PIN: the attempts left, the field emptied.
  app().pin_current_input.text = "1357";
  page_frame();
  page_click("pin-disable");
  EXPECT_EQ(app().security_page_error, "Attempts remaining: 2");
  EXPECT_TRUE(app().pin_current_input.text.empty());
  EXPECT_TRUE(app().pin_state.enabled);

  // At most the PIN's length, and Disable only at it.
  app().pin_current_input.text = "24";
  page_frame();
  EXPECT_FALSE(enabled("pin-disable"));
  // Drawing the page cuts "246891" to "2468", which is the right PIN, so the click that follows
  // succeeds.
  app().pin_current_input.text = "246891";
  page_frame();
  EXPECT_EQ(app().pin_current_input.text, "2468");
  page_click("pin-disable");
  EXPECT_FALSE(app().pin_state.enabled);
  EXPECT_FALSE(app().security_page_error);
  EXPECT_TRUE(app().pin_current_input.text.empty());
  // Disabling clears the row but does not delete it: hash and salt become NULL, and the length and
  // the attempt counter go back to zero.
  EXPECT_EQ(row(), "NULL|NULL|0|0|0");
  EXPECT_EQ(app().pin_length_choice, 4);
  page_frame();
  EXPECT_TRUE(painted("PIN length"));
  EXPECT_NE(widget("pin-enable"), nullptr);
}

TEST_F(PinPageFrames, ThreeWrongPinsLockTheDisableForm) {
  load_page();
  // The PIN is set through the store and not the form, so the app's copy of the state must be read
  // again before the page will offer Disable.
  ASSERT_TRUE(app().core->store().configure_pin("975310"));
  app().pin_state = *app().core->store().pin_security_state();
  // The third wrong PIN locks the form. The fourth try falls within the lock and gets the same
  // text, with the field emptied as before.
  for (const std::string expected : {"Attempts remaining: 2", "Attempts remaining: 1",
                                     "Locked for 5 minutes", "Locked for 5 minutes"}) {
    app().pin_current_input.text = "000000";
    page_frame();
    page_click("pin-disable");
    EXPECT_EQ(app().security_page_error, expected);
    EXPECT_TRUE(app().pin_current_input.text.empty());
  }
  EXPECT_TRUE(app().pin_state.enabled);
}

TEST_F(PinPageFrames, TheLinkCodeKeepsSixDigitsAndReviewWaitsForBothFields) {
  load_page();
  struct Case {
    std::string request, typed, kept;
    bool review;
  };
  // Separators are dropped and a seventh digit is cut; an id of blanks alone counts as empty, and
  // five digits are too few. The last code is written in Arabic-Indic digits, which do not count
  // as digits here, so nothing remains of it.
  for (const auto &c :
       {Case{"abc", "12 3-456", "123456", true}, Case{"abc", "1234567", "123456", true},
        Case{"   ", "123456", "123456", false}, Case{"abc", "12345", "12345", false},
        Case{"abc", "١٢٣٤٥٦", "", false}}) {
    app().transfer_request_id = c.request;
    app().transfer_link_code = c.typed;
    page_frame();
    EXPECT_EQ(app().transfer_link_code, c.kept) << c.typed;
    EXPECT_EQ(enabled("device-transfer-inspect"), c.review) << c.request << "/" << c.typed;
  }
}

TEST_F(PinPageFrames, AReviewShowsTheRequestAndAFailedOneDropsIt) {
  load_page();
  const auto opened = review_new_transfer();
  ASSERT_TRUE(app().transfer_details);
  EXPECT_EQ(app().transfer_details->transfer_id, opened.transfer_id);
  // The details arrived during the click's frame; another frame is drawn so that the checks on
  // painted text see them.
  page_frame();
  EXPECT_TRUE(painted("office-pc"));
  EXPECT_TRUE(painted("Operating system: linux"));
  EXPECT_TRUE(painted("Approximate location: not available"));
  EXPECT_TRUE(painted("Request time: 2026-12-15T22:00:00Z"));
  EXPECT_TRUE(enabled("device-transfer-approve"));
  // The review proves the link code alone.
  const auto inspected = api_.requests();
  const auto inspect = std::ranges::find_if(inspected, [&](const auto &r) {
    return r.path == "/auth/device-transfer/" + opened.transfer_id + "/inspect";
  });
  ASSERT_NE(inspect, inspected.end());
  EXPECT_EQ(json::parse(inspect->body),
            (json{{"secret", nullptr}, {"display_code", opened.display_code}}));

  // A code the server refuses: the earlier details go, its text shows.
  const auto second = review_new_transfer();
  // The server picks the code, so the wrong one must be chosen to differ from it: "000001", or
  // "000002" if that happens to be the real one.
  app().transfer_link_code = second.display_code == "000001" ? "000002" : "000001";
  // The changed code alone already drops the details in this frame; the click then shows that a
  // refused review brings none back.
  page_frame();
  page_click("device-transfer-inspect");
  EXPECT_FALSE(app().transfer_details);
  EXPECT_EQ(app().security_page_error, "transfer code is not valid");
  EXPECT_EQ(widget("device-transfer-approve"), nullptr);
  // So does an id it does not know.
  review_new_transfer();
  app().transfer_request_id = "6f1c2a3b-0000-0000-0000-000000000000";
  page_frame();
  page_click("device-transfer-inspect");
  EXPECT_FALSE(app().transfer_details);
  EXPECT_TRUE(app().security_page_error);

  // A request no longer pending is shown, but cannot be approved.
  const auto approved = transfers_.open("old-pc", "linux", "Berlin, DE");
  // The status is changed before the review, so the server answers normally with a request that is
  // already settled: details without an error, and an approve button that stays off.
  transfers_.set_status(approved.transfer_id, "approved");
  app().transfer_request_id = approved.transfer_id;
  app().transfer_link_code = approved.display_code;
  page_frame();
  page_click("device-transfer-inspect");
  ASSERT_TRUE(app().transfer_details);
  EXPECT_FALSE(app().security_page_error);
  page_frame();
  EXPECT_TRUE(painted("Approximate location: Berlin, DE"));
  EXPECT_FALSE(enabled("device-transfer-approve"));
}

TEST_F(PinPageFrames, EditingAReviewedFieldDropsTheDetails) {
  load_page();
  for (const bool edit_code : {false, true}) {
    const auto opened = review_new_transfer();
    ASSERT_TRUE(app().transfer_details);
    if (edit_code)
      app().transfer_link_code = "000000";
    else
      app().transfer_request_id = opened.transfer_id + "x";
    // The details belong to the exact id and code that were reviewed. One frame after either
    // changes they must be gone, or the user could approve a request other than the one shown.
    page_frame();
    EXPECT_FALSE(app().transfer_details) << edit_code;
    EXPECT_EQ(widget("device-transfer-approve"), nullptr) << edit_code;
  }
  // Nothing was approved on the way.
  for (const auto &t : transfers_.transfers())
    EXPECT_EQ(t.status, "pending");
}

TEST_F(PinPageFrames, ApprovingTheReviewedRequestEmptiesTheFields) {
  load_page();
  // Approval asks for confirmation with a passkey, so ann must have one first.
  register_passkey();
  const auto opened = review_new_transfer();
  page_frame();
  page_click("device-transfer-approve");
  ASSERT_TRUE(app().security_job.running());
  EXPECT_EQ(app().security_page_notice, "Confirm the action with your FIDO2 USB key…");
  page_until_idle();
  // gtest evaluates the streamed part only when the check fails, so the error is read only when
  // there is one.
  EXPECT_FALSE(app().security_page_error) << *app().security_page_error;
  EXPECT_EQ(app().security_page_notice, "New device approved.");
  EXPECT_EQ(app().status, "New device approved.");
  EXPECT_TRUE(app().transfer_request_id.empty());
  EXPECT_TRUE(app().transfer_link_code.empty());
  EXPECT_FALSE(app().transfer_details);
  EXPECT_EQ(widget("device-transfer-approve"), nullptr);
  const auto after = transfers_.transfers();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].status, "approved");
  const auto requests = api_.requests();
  const auto approve = std::ranges::find_if(requests, [&](const auto &r) {
    return r.path == "/auth/device-transfer/" + opened.transfer_id + "/approve";
  });
  ASSERT_NE(approve, requests.end());
  // The approval sends the same body as the review did: the link code, with a null secret.
  EXPECT_EQ(json::parse(approve->body),
            (json{{"secret", nullptr}, {"display_code", opened.display_code}}));
}

TEST_F(PinPageFrames, ARefusedApprovalKeepsTheFieldsAndShowsTheTextAlone) {
  load_page();
  register_passkey();
  const auto opened = review_new_transfer();
  // The new computer gives up between the review and the approval.
  transfers_.set_status(opened.transfer_id, "cancelled");
  page_frame();
  page_click("device-transfer-approve");
  page_until_idle();
  EXPECT_EQ(app().security_page_error, "transfer was cancelled");
  // The request to confirm with the key must go once the job has failed, or it would stand beside
  // the error.
  EXPECT_FALSE(app().security_page_notice);
  EXPECT_TRUE(app().transfer_details);
  // The fields and details stay after a refusal, unlike after a success, so nothing has to be
  // typed again.
  EXPECT_EQ(app().transfer_link_code, opened.display_code);
}

} // namespace
