// The signed-out card and the sign-in form: the card's size and the success overlay as numbers,
// then whole frames on a headless frame host over a real SQLCipher store, the workers talking to
// the loopback fake API (password and e-mailed code, resend, passkey, device transfer).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/passkeys.hpp"
#include "screens/auth_screen.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/device_transfer_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/passkey_server.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/passkeys/soft_authenticator.hpp"
#include "support/scoped_env.hpp"
#include "support/state_frames.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"

namespace {

namespace auth = screens::auth;
namespace fake = velmora::testing::fake_api;
using app::MessengerApp;
using client_core::service::ClientCore;
using namespace std::chrono_literals;

// ---- numbers ----------------------------------------------------------------------------------

TEST(AuthCard, SizeFollowsTheWindowTheFormAndTheLines) {
  struct Case {
    const char *name;
    ui::toolkit::Vec2 screen;
    auth::CardBlends blends;
    ui::toolkit::Vec2 expected;
  };
  const auth::CardBlends none{};
  // The low and short rows fit a height of window minus 20 with a floor of 320: 400 gives 380,
  // while 330 would give 310 and is held at 320. A window 900 high leaves the card's own height
  // alone. A shown line adds 34 to the credentials stage (446 to 480) but 30 to the code stage
  // (326 to 356), and nothing to the reset form.
  const Case cases[] = {
      {"narrow window", {300, 900}, none, {360, 446}},
      {"wide window", {1400, 900}, none, {470, 446}},
      {"narrow registration", {300, 900}, {.registration = 1}, {420, 468}},
      {"low window", {800, 330}, none, {470, 320}},
      {"short window", {800, 400}, none, {470, 380}},
      {"a line", {800, 900}, {.line_shown = true}, {470, 480}},
      {"code stage", {800, 900}, {.login_challenge = 1}, {470, 326}},
      {"code stage with a line",
       {800, 900},
       {.line_shown = true, .login_challenge = 1},
       {470, 356}},
      {"reset ignores the line", {800, 900}, {.line_shown = true, .password_reset = 1}, {470, 440}},
      {"reset code stage", {800, 900}, {.password_reset = 1, .reset_challenge = 1}, {470, 330}},
  };
  for (const Case &c : cases) {
    // The rows share one loop, so each expectation prints the row's name; without it a failure
    // would not tell which case broke.
    const auto size = auth::card_size(c.screen, c.blends);
    EXPECT_FLOAT_EQ(size.x, c.expected.x) << c.name;
    EXPECT_FLOAT_EQ(size.y, c.expected.y) << c.name;
  }
}

TEST(AuthCard, TheSuccessOverlayGrowsThenFades) {
  const ui::toolkit::Rect area{{0, 0}, {300, 400}}; // diagonal 500
  const auto start = auth::success_overlay(area, 0.0);
  EXPECT_EQ(start.wash_alpha, 82);
  EXPECT_FLOAT_EQ(start.outer_radius, 0.0f);
  EXPECT_FLOAT_EQ(start.inner_radius, 0.0f);
  EXPECT_EQ(start.outer_alpha, 130);
  // 290 is 0.58 of the 500 diagonal. The same radius is expected again at 0.8, so growth has ended
  // by 0.62 and what remains of the time is for fading.
  const auto grown = auth::success_overlay(area, 0.62);
  EXPECT_FLOAT_EQ(grown.outer_radius, 290.0f);
  EXPECT_FLOAT_EQ(grown.outer_width, 3.0f);
  EXPECT_FLOAT_EQ(auth::success_overlay(area, 0.8).outer_radius, 290.0f);
  // The rings and the wash must reach exactly zero here, or a faint tint would be left at the end
  // of the transition.
  const auto end = auth::success_overlay(area, 0.90);
  EXPECT_EQ(end.outer_alpha, 0);
  EXPECT_EQ(end.inner_alpha, 0);
  EXPECT_EQ(end.wash_alpha, 0);
}

// Whole minutes are rounded down: 299 seconds is 4 minutes 59 and reads 4, and anything under a
// minute reads 0.
TEST(AuthCard, TransferMinutesAreTruncated) {
  EXPECT_EQ(auth::transfer_minutes(299), 4);
  EXPECT_EQ(auth::transfer_minutes(600), 10);
  EXPECT_EQ(auth::transfer_minutes(59), 0);
}

// ---- frames -----------------------------------------------------------------------------------

constexpr std::string_view ann_code = "K7Q2M9X4PA";

// Builds the server's answer to a login or resend request. The arguments are pasted in without
// JSON escaping, so pass plain text with no quotes or backslashes. The masked address is included
// whatever the delivery method, which the trusted-device test relies on.
std::string challenge_json(std::string_view id, std::string_view delivery) {
  return std::string(R"({"challenge_id":")") + std::string(id) + R"(","delivery_method":")" +
         std::string(delivery) +
         R"(","masked_email":"a***@example.test","expires_in_seconds":600,"attempts_remaining":5,)"
         R"("available_at":null})";
}

// Member order matters here. The API address is read from api_ while api_url_ is being built, so
// api_ has to be declared first; destruction runs in reverse, so the desks and the environment
// override go before the server they refer to.
class SignInFrames : public velmora::testing::StateFrames {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    // Just the code is set; the login "ann" and the password "correct horse" that the tests type
    // come from the account's defaults, so changing those defaults breaks the sign-in tests.
    fake::DeskAccount ann;
    ann.code = std::string(ann_code);
    desk_.emplace(api_, std::vector<fake::DeskAccount>{ann});
    transfers_.emplace(api_);
    device_keys_.emplace(api_);
    // The sync that follows a sign-in finds no chats, rather than a 404 that could replace the
    // sign-in's status before the test reads it.
    api_.route("GET", "/messenger/chats", fake::Reply::json(200, R"({"chats":[]})"));
    // Started last, so the keyring, the desks and the chats route are in place before the app can
    // make its first request.
    start(args_);
  }

  velmora::testing::TempHome home_;
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  fake::FakeApi api_;
  velmora::testing::ScopedEnv api_url_{"ORVANE_API_URL", api_.base_url()};
  // Optional because the desks are built in SetUp, once the account has been given its code.
  std::optional<fake::AuthDesk> desk_;
  std::optional<fake::DeviceTransferDesk> transfers_;
  std::optional<fake::DeviceKeyDirectory> device_keys_;
  std::vector<std::string> args_{"/usr/bin/Velmora"};
};

TEST_F(SignInFrames, PasswordAndEmailedCodeSignIn) {
  app().login_identifier = "ann";
  app().login_password = "correct horse";
  click("auth-login-submit");
  // The notice is set within the click itself, before the worker's answer is applied; after
  // until_idle it would be too late to see it.
  EXPECT_EQ(app().sign_in_notice, "Requesting a code…");
  until_idle();
  ASSERT_TRUE(app().login_challenge) << app().sign_in_error.value_or("");
  // The password is dropped as soon as the challenge arrives, since the code stage has no more use
  // for it.
  EXPECT_TRUE(app().login_password.empty());
  EXPECT_EQ(app().status, "Verification code sent.");
  EXPECT_TRUE(painted("Code sent to a***@example.test"));

  // A pasted code that is too long is cut; Verify waits for exactly ten characters.
  app().login_code = std::string(ann_code.substr(0, 9));
  // The button's state belongs to the last drawn frame, so a change made directly to the state
  // needs a frame before the widget is looked up.
  frame();
  EXPECT_FALSE(widget("auth-code-submit")->enabled);
  // Twelve characters go in and the next frame trims them to the first ten, which are the valid
  // code, so Verify turns on.
  app().login_code = std::string(ann_code) + "ZZ";
  frame();
  EXPECT_EQ(app().login_code, ann_code);
  EXPECT_TRUE(widget("auth-code-submit")->enabled);
  click("auth-code-submit");
  EXPECT_EQ(app().sign_in_notice, "Verifying the code…");
  until_idle();
  ASSERT_TRUE(app().signed_in()) << app().sign_in_error.value_or("");
  EXPECT_EQ(app().active_profile->username, "ann");
  // A find result of 0 means the status begins with this text; more may follow it.
  EXPECT_EQ(app().status.find("Signed in."), 0u) << app().status;
  EXPECT_TRUE(app().login_code.empty());
  EXPECT_FALSE(app().login_challenge);
  EXPECT_TRUE(app().auth_success_started_at) << "the root view starts the transition";
  // Nothing shown or kept names the password or the code.
  for (const auto &text : {app().status, app().sign_in_notice.value_or(""),
                           app().toast ? app().toast->text : std::string()}) {
    EXPECT_EQ(text.find("correct horse"), std::string::npos);
    EXPECT_EQ(text.find(ann_code), std::string::npos);
  }
}

TEST_F(SignInFrames, AWrongPasswordLandsInTheRedLineAndKeepsTheIdentifier) {
  app().login_identifier = "ann";
  app().login_password = "wrong";
  click("auth-login-submit");
  until_idle();
  // The error replaces the notice instead of joining it, and the identifier survives so that the
  // user can correct the password alone.
  EXPECT_TRUE(app().sign_in_error);
  EXPECT_FALSE(app().sign_in_notice);
  EXPECT_FALSE(app().login_challenge);
  EXPECT_EQ(app().login_identifier, "ann");
}

TEST_F(SignInFrames, WhileAnAnswerIsAwaitedTheFormIsDisabledAndTheLinesStay) {
  // This route takes the place of the desk's login answer. The 400 ms delay keeps the worker busy
  // long enough to draw a frame and inspect the disabled form.
  api_.route("POST", "/auth/login",
             fake::Reply::json(200, challenge_json("slow-1", "email")).after(400ms));
  app().login_identifier = "ann";
  app().login_password = "correct horse";
  app().sign_in_error = "an earlier error";
  click("auth-login-submit");
  ASSERT_TRUE(app().security_job.running());
  frame();
  for (const char *id : {"auth-login-tab", "auth-register-tab", "auth-login-submit",
                         "auth-passkey-submit", "auth-device-transfer-start"}) {
    ASSERT_NE(widget(id), nullptr) << id;
    EXPECT_FALSE(widget(id)->enabled) << id;
  }
  EXPECT_TRUE(painted("Requesting a code…"));
  EXPECT_FALSE(app().sign_in_error) << "a start clears the red line";
  // While a worker is running the frame asks to be redrawn after 80 ms, so its answer is picked up
  // without any input from the user.
  EXPECT_EQ(host_.last_repaint(), 80ms);
  until_idle();
  EXPECT_TRUE(widget("auth-login-tab")->enabled);
}

TEST_F(SignInFrames, AMalformedChallengeGivesTheReadersErrorAndStoresNothing) {
  // The id is a number instead of a string and the other fields are absent, so the reply arrives
  // with status 200 but cannot be read as a challenge.
  api_.route("POST", "/auth/login", fake::Reply::json(200, R"({"challenge_id":7})"));
  app().login_identifier = "ann";
  app().login_password = "correct horse";
  click("auth-login-submit");
  until_idle();
  EXPECT_TRUE(app().sign_in_error);
  EXPECT_FALSE(app().login_challenge);
  EXPECT_EQ(app().login_identifier, "ann");
}

TEST_F(SignInFrames, TrustedDeviceDeliveryNeverShowsTheAddress) {
  // The reply still carries the masked address, so the last check proves that the screen leaves it
  // out, not that it was missing.
  api_.route("POST", "/auth/login",
             fake::Reply::json(200, challenge_json("c-t", "trusted_device")));
  app().login_identifier = "ann";
  app().login_password = "correct horse";
  click("auth-login-submit");
  until_idle();
  ASSERT_TRUE(app().login_challenge);
  EXPECT_TRUE(painted("The code was sent to the Velmora chat on your trusted devices."));
  EXPECT_FALSE(painted("a***@example.test"));
}

TEST_F(SignInFrames, ResendReplacesTheChallengeAndEmptiesTheCode) {
  // The challenge is put straight into the state, which reaches the code stage without a password
  // step.
  app().login_challenge = client_core::models::LoginChallenge{
      "same-id", "a***@example.test", 600, 5, "email", std::nullopt};
  // The new challenge has the same id as the old one, so the typed code has to be emptied because
  // of the resend itself and not because the id changed.
  api_.route("POST", "/auth/login/resend",
             fake::Reply::json(200, challenge_json("same-id", "email")));
  frame();
  app().login_code = "ABCDE";
  frame();
  click("auth-code-resend");
  until_idle();
  ASSERT_TRUE(app().login_challenge);
  EXPECT_EQ(app().login_challenge->challenge_id, "same-id");
  EXPECT_TRUE(app().login_code.empty());
  EXPECT_EQ(app().status, "Verification code sent.");
}

TEST_F(SignInFrames, TabsKeepACodeStageAndBackKeepsTheNotice) {
  app().login_challenge = client_core::models::LoginChallenge{"c-1",   "a***@example.test", 600, 5,
                                                              "email", std::nullopt};
  app().sign_in_error = "stale";
  frame();
  // Switching tabs clears the red line but leaves the challenge alone, so returning to the login
  // tab lands on the code stage again.
  click("auth-register-tab");
  EXPECT_EQ(app().auth_mode, MessengerApp::AuthMode::registration);
  EXPECT_FALSE(app().sign_in_error);
  click("auth-login-tab");
  EXPECT_TRUE(app().login_challenge);
  ASSERT_NE(widget("auth-code-back"), nullptr) << "the code stage is back";
  app().sign_in_notice = "kept";
  app().login_code = "12345";
  frame();
  // Back drops the challenge and the typed code together; the notice is left as it was.
  click("auth-code-back");
  EXPECT_FALSE(app().login_challenge);
  EXPECT_TRUE(app().login_code.empty());
  EXPECT_EQ(app().sign_in_notice, "kept");
  frame();
  EXPECT_NE(widget("auth-login-submit"), nullptr);
}

TEST_F(SignInFrames, ABlankIdentifierKeepsThePasskeyButtonOff) {
  // Spaces alone count as blank for the passkey button. The password button stays enabled, and its
  // error appears after the click.
  app().login_identifier = "   ";
  frame();
  EXPECT_FALSE(widget("auth-passkey-submit")->enabled);
  EXPECT_TRUE(widget("auth-login-submit")->enabled);
  click("auth-login-submit");
  until_idle();
  EXPECT_EQ(app().sign_in_error, "login and password are required");
}

TEST_F(SignInFrames, AFailedPasskeyCeremonyStoresNoSignIn) {
  fake::PasskeyServer passkeys(api_, fake::PasskeyServerConfig{"https://127.0.0.1", "127.0.0.1"});
  // The ceremony gets devices built from two empty lists, so it has no key to answer with and must
  // fail.
  const velmora::testing::passkeys::SoftDevices no_key{{}, {}};
  app().passkey_devices =
      std::make_shared<const client_core::passkeys::CeremonyDevices>(no_key.devices());
  // Padding around a real name does not count as blank, so the passkey button can be pressed.
  app().login_identifier = "  ann ";
  frame();
  click("auth-passkey-submit");
  EXPECT_EQ(app().sign_in_notice,
            "Waiting for the FIDO2 USB key… Connect it and touch it when it starts flashing.");
  until_idle();
  EXPECT_TRUE(app().sign_in_error);
  EXPECT_FALSE(app().signed_in());
  EXPECT_TRUE(passkeys.issued_tokens().empty());
  // Two layers are checked: the outer value says that the store could be read, the inner one that
  // it holds no active profile. Testing the outer one alone would pass even if a profile had been
  // saved.
  auto stored = app().core->active_profile();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
}

TEST_F(SignInFrames, DeviceTransferShowsItsCodesButNeverItsSecret) {
  click("auth-device-transfer-start");
  until_idle();
  ASSERT_TRUE(app().device_transfer) << app().sign_in_error.value_or("");
  // A copy, because cancelling further down clears the transfer in the state while its codes are
  // still needed for comparison.
  const auto transfer = *app().device_transfer;
  EXPECT_TRUE(app().qr_window_open);
  ASSERT_TRUE(app().qr_image);
  EXPECT_GT(app().qr_image->width, 0);
  EXPECT_EQ(app().qr_payload, transfer.qr_uri);
  EXPECT_EQ(app().qr_payload.find(transfer.secret), std::string::npos);
  frame();
  EXPECT_TRUE(painted("Desktop code: " + transfer.display_code));
  EXPECT_TRUE(painted("Request ID: " + transfer.transfer_id));
  EXPECT_FALSE(painted(transfer.secret));

  // Before the approval the worker says so and the stage stays.
  click("device-transfer-finish");
  until_idle();
  ASSERT_TRUE(app().sign_in_error);
  EXPECT_TRUE(app().sign_in_error->starts_with("trusted device approval is still pending"))
      << *app().sign_in_error;
  EXPECT_EQ(app().sign_in_error->find(transfer.secret), std::string::npos);
  EXPECT_TRUE(app().device_transfer);

  // With a challenge also pending, cancelling reveals the code stage.
  app().login_challenge = client_core::models::LoginChallenge{"c-1",   "a***@example.test", 600, 5,
                                                              "email", std::nullopt};
  frame();
  // The transfer stage covers the code stage while both are pending, so the Back button is not
  // drawn until the transfer is gone.
  EXPECT_EQ(widget("auth-code-back"), nullptr);
  click("device-transfer-cancel");
  until_idle();
  EXPECT_FALSE(app().device_transfer);
  EXPECT_FALSE(app().qr_window_open);
  EXPECT_TRUE(app().qr_payload.empty());
  frame();
  EXPECT_NE(widget("auth-code-back"), nullptr);
  // The server's own record is checked too: one transfer was opened, and the cancel reached it
  // instead of merely clearing the screen.
  ASSERT_EQ(transfers_->transfers().size(), 1u);
  EXPECT_EQ(transfers_->transfers()[0].status, "cancelled");
}

// The server holds each transfer request until the test lets it go: the frame that pressed the
// button has long returned, and the answer is applied by a later frame.
TEST_F(SignInFrames, NoFrameWaitsForTheTransferServer) {
  // Each gate opens when its promise is set. If an assertion leaves the test early, destroying the
  // promises also makes the futures ready, so a waiting handler is not stuck. The futures are
  // shared because the handler captures copies of them.
  std::promise<void> release_start, release_cancel;
  std::shared_future<void> start_gate = release_start.get_future().share();
  std::shared_future<void> cancel_gate = release_cancel.get_future().share();
  api_.wrap([=](const fake::Request &r, const fake::Handler &next) {
    if (r.path == "/auth/device-transfer") start_gate.wait();
    if (r.path.ends_with("/cancel")) cancel_gate.wait();
    return next(r);
  });
  // Polls the server's request list for up to 4000 rounds of 2 ms, about 8 seconds. This proves
  // that the worker is held at the gate before the frame is drawn; otherwise the frame might run
  // before the request was even sent.
  const auto until_requested = [this](std::string_view tail) {
    for (int i = 0; i < 4000; ++i) {
      for (const auto &r : api_.requests())
        if (r.path.ends_with(tail)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };

  click("auth-device-transfer-start");
  ASSERT_TRUE(until_requested("/auth/device-transfer")) << "the worker never asked";
  frame();
  EXPECT_TRUE(app().security_job.running());
  EXPECT_FALSE(app().device_transfer);
  EXPECT_FALSE(widget("auth-device-transfer-start")->enabled);
  // Until this point the transfer was absent and its button disabled. Opening the gate lets the
  // answer through, and until_idle draws the frames that apply it.
  release_start.set_value();
  until_idle();
  ASSERT_TRUE(app().device_transfer) << app().sign_in_error.value_or("");
  EXPECT_TRUE(app().qr_window_open);
  EXPECT_EQ(app().qr_payload, app().device_transfer->qr_uri);

  click("device-transfer-cancel");
  ASSERT_TRUE(until_requested("/cancel")) << "the worker never asked";
  frame();
  EXPECT_TRUE(app().device_transfer) << "the stage stays until the server answers";
  EXPECT_FALSE(widget("device-transfer-cancel")->enabled);
  release_cancel.set_value();
  until_idle();
  EXPECT_FALSE(app().device_transfer);
  EXPECT_FALSE(app().sign_in_error);
  ASSERT_EQ(transfers_->transfers().size(), 1u);
  EXPECT_EQ(transfers_->transfers()[0].status, "cancelled");
}

// A refused cancel keeps the transfer and says why; the secret is in no line.
TEST_F(SignInFrames, ARefusedCancelKeepsTheTransfer) {
  click("auth-device-transfer-start");
  until_idle();
  ASSERT_TRUE(app().device_transfer) << app().sign_in_error.value_or("");
  // Copied before the cancel so that the error text can be searched for it whatever happens to the
  // transfer.
  const std::string secret = app().device_transfer->secret;
  // Wrapped after the transfer has begun, and other paths pass through to the desk, so the cancel
  // request alone is refused.
  api_.wrap([](const fake::Request &r, const fake::Handler &next) {
    if (r.path.ends_with("/cancel")) return fake::Reply::json(503, R"({"detail":"maintenance"})");
    return next(r);
  });
  click("device-transfer-cancel");
  until_idle();
  ASSERT_TRUE(app().device_transfer);
  ASSERT_TRUE(app().sign_in_error);
  EXPECT_EQ(app().sign_in_error->find(secret), std::string::npos);
  EXPECT_TRUE(app().qr_window_open);
}

TEST_F(SignInFrames, AWorkerThatEndsSilentlyOrCannotStartGivesOneMessage) {
  app().login_identifier = "ann";
  app().login_password = "correct horse";
  // A thread that dies before its send: the body is dropped unrun.
  app().start_thread = [](std::function<void()>) {};
  click("auth-login-submit");
  until_idle();
  EXPECT_EQ(app().sign_in_error, "The background security operation stopped unexpectedly");
  // The failure is written to both the sign-in form and the security page, which share this
  // background job.
  EXPECT_EQ(app().security_page_error, "The background security operation stopped unexpectedly");
  EXPECT_FALSE(app().sign_in_notice);

  app().start_thread = [](std::function<void()>) {
    // Imitates a system that has run out of threads: std::thread reports that with a system_error
    // carrying this code. The exception must become a message and leave the job not running, or
    // the form would stay disabled.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  click("auth-login-submit");
  until_idle();
  ASSERT_TRUE(app().sign_in_error);
  EXPECT_TRUE(
      app().sign_in_error->starts_with("Could not start the background security operation"));
  EXPECT_FALSE(app().security_job.running());
}

TEST_F(SignInFrames, OneMessagePerWorker) {
  std::vector<std::function<void()>> bodies;
  // Keeps the worker's body instead of running it, so the test decides when it runs. The lambda
  // refers to the local list, which has to outlive every start made through it.
  app().start_thread = [&](std::function<void()> body) { bodies.push_back(std::move(body)); };
  app().login_identifier = "ann";
  app().login_password = "correct horse";
  click("auth-login-submit");
  ASSERT_EQ(bodies.size(), 1u);
  // Run the body here and read the slot directly: exactly one message, then the channel closes.
  bodies[0]();
  // The body has already finished on this thread, so the message is waiting and one poll is
  // enough. That same poll must also free the slot, as the next check shows.
  auto first = app().security_job.poll();
  EXPECT_TRUE(std::holds_alternative<app::SecurityWorkerMessage>(first));
  EXPECT_FALSE(app().security_job.running());
}

TEST_F(SignInFrames, SignOutWipesWhatWasTyped) {
  app().login_password = "typed";
  app().login_code = "ABCDE";
  // Called directly with nobody signed in: the typed fields are wiped even when there is no
  // session to end.
  app().logout();
  EXPECT_TRUE(app().login_password.empty());
  EXPECT_TRUE(app().login_code.empty());
  EXPECT_FALSE(app().device_transfer);
}

} // namespace
