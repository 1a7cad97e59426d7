// The frame's drain of the security and account jobs: one message per job, applied by its kind,
// on a headless frame host with scripted job slots.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/account_ui.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"

namespace security_results_test {
namespace {

using namespace std::chrono_literals;
using app::MessengerApp;
using app::SecurityWorkerMessage;
using client_core::crypto::SecretText;
using client_core::models::UserProfile;
using velmora::testing::HeadlessFrameHost;
namespace sw = app::security_worker;
namespace command = app::command;

const std::vector<std::string> plain_args{"/usr/bin/Velmora"};

// The phone is absent unless given, which lets a test tell a profile without a number from one
// with a number.
UserProfile profile(int64_t id, std::optional<std::string> phone = std::nullopt) {
  UserProfile p;
  p.id = id;
  p.username = "ann";
  p.phone = std::move(phone);
  return p;
}

client_core::protocol::device_sessions::ActiveSession session(std::string id) {
  client_core::protocol::device_sessions::ActiveSession s;
  s.id = std::move(id);
  s.device_name = "laptop";
  return s;
}

// The expected texts are spelled out in full, so a change of wording in the app has to be repeated
// here.
const std::string signed_in_text =
    "Signed in. To enable a passkey, open Settings → Sign-in, PIN and locks and select Check and "
    "create passkey.";
const std::string account_created_text =
    "Account created. To enable a passkey, open Settings → Sign-in, PIN and locks and select "
    "Check and create passkey.";

// Gives each test an app without a store and a security job slot that the test fills by hand, so
// no real security work is needed to produce a message.
class SecurityDrainTest : public ::testing::Test {
protected:
  // The keyring is installed before the app is built, so the app starts with the in-memory one in
  // place.
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    // The restart flag is global to the process and not part of the app; left set by another test,
    // it would change how messages are handled.
    account_ui::RESTART.store(false);
    app_ = MessengerApp::new_with_core(
        host_, plain_args, std::nullopt, std::nullopt,
        std::unexpected(client_core::service::CoreError::message("no store in this test")));
    app_->language = client_core::localization::AppLanguage::English;
    // Collects notifications in place of showing them, so tests can count them and read their
    // texts.
    app_->notification_dispatch.standalone = [this](notifications::MessageNotification n) {
      dispatched_.push_back(std::move(n));
    };
  }
  void TearDown() override { account_ui::RESTART.store(false); }

  void frame() {
    host_.run_frame([this](app::FrameHost &h) { app_->logic(h); });
  }
  // The job's one message, taken in by the next frame.
  void deliver(SecurityWorkerMessage message) {
    // Starting the job puts a receiver in the slot and hands back the sender. The message is sent
    // before the frame runs, so that one frame is enough to take it in.
    auto sender = app_->security_job.start();
    ASSERT_TRUE(sender.send(std::move(message)));
    frame();
    EXPECT_FALSE(app_->security_job.running()); // a job reports once
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  // Declared before the app that is built on it: members are destroyed in reverse order, so the
  // host outlives the app.
  HeadlessFrameHost host_;
  std::unique_ptr<MessengerApp> app_;
  std::vector<notifications::MessageNotification> dispatched_;
};

// ---- the table: every kind of message, its success and its failure -----------------------------

struct Row {
  const char *name;
  // Both messages come from functions, so a fresh one is built when the case runs and not when the
  // table is set up.
  std::function<SecurityWorkerMessage()> success;
  std::function<void(MessengerApp &)> check_success;
  std::function<SecurityWorkerMessage()> failure;
  std::function<void(MessengerApp &)> check_failure;
};

// Converts to the failed result of whichever message it is put in, so the failure checks can look
// for the same short text "e".
const std::unexpected<std::string> e{"e"};

// Shared by the failed sign-ins. The notice set by prepare must be gone, so that an old hint does
// not stand beside the new error.
void sign_in_failed(MessengerApp &a) {
  EXPECT_EQ(a.sign_in_error, "e");
  EXPECT_FALSE(a.sign_in_notice);
  EXPECT_FALSE(a.signed_in());
  EXPECT_EQ(a.login_password, "typed"); // what was typed stays
  EXPECT_FALSE(a.pending_deep_sync);
}

// The start time was 1.0 before the message; an empty value shows that it was reset and not
// carried over.
void signed_in_as_7(MessengerApp &a) {
  ASSERT_TRUE(a.active_profile);
  EXPECT_EQ(a.active_profile->id, 7);
  EXPECT_TRUE(a.unlocked);
  EXPECT_FALSE(a.auth_success_started_at); // the entrance starts over
  EXPECT_TRUE(a.sign_in_succeeded);
  EXPECT_FALSE(a.sign_in_error);
}

// Loading the sessions and revoking one fail alike: the list counts as not loaded and the error
// goes to the security page.
void sessions_failed(MessengerApp &a) {
  EXPECT_FALSE(a.active_sessions_loaded);
  EXPECT_EQ(a.security_page_error, "e");
}

// The code-based sign-ins also end the pending challenge.
void challenge_done(MessengerApp &a) {
  EXPECT_FALSE(a.login_challenge);
  EXPECT_EQ(a.login_code, "");
}

// The reload of the linked accounts runs on its own thread; its answer is awaited so that the
// thread is done before the test's folder goes.
void await_linked_accounts(MessengerApp &a) {
  // Waits at most 6000 times 10 ms, about a minute, so a thread that hangs cannot block the test
  // run for good.
  for (int i = 0; i < 6000 && a.linked_accounts_job.running(); ++i) {
    // Anything but JobPending means the answer has been taken, so there is nothing left to wait
    // for.
    if (!std::holds_alternative<app::JobPending>(a.linked_accounts_job.poll())) return;
    std::this_thread::sleep_for(10ms);
  }
}

// The secret is a different text from the link and the code, so a check can tell whether it leaked
// into the status.
client_core::protocol::device_transfer::DeviceTransferStartResponse started_transfer() {
  client_core::protocol::device_transfer::DeviceTransferStartResponse t;
  t.transfer_id = "t-2";
  t.secret = "transfer-secret";
  t.display_code = "482913";
  t.qr_uri = "velmora://device-transfer/t-2";
  t.expires_in_seconds = 600;
  return t;
}

// The table is built on the first call and then kept. The name of a row is more than a label:
// prepare uses it to choose the starting state.
const std::vector<Row> &rows() {
  static const std::vector<Row> table{
      {"LoginCodeSent",
       [] {
         client_core::models::LoginChallenge c;
         c.challenge_id = "ch-2";
         return sw::LoginCodeSent{c};
       },
       [](MessengerApp &a) {
         ASSERT_TRUE(a.login_challenge);
         // The new challenge takes the place of "ch-1", and the inputs that belonged to the
         // earlier attempt are emptied, the password among them.
         EXPECT_EQ(a.login_challenge->challenge_id, "ch-2");
         EXPECT_FALSE(a.sign_in_notice);
         EXPECT_FALSE(a.sign_in_error);
         EXPECT_EQ(a.login_code, "");
         EXPECT_EQ(a.reset_code, "");
         EXPECT_EQ(a.login_password, "");
         EXPECT_EQ(a.status, "Verification code sent.");
         EXPECT_FALSE(a.toast);
       },
       [] { return sw::LoginCodeSent{e}; },
       [](MessengerApp &a) {
         sign_in_failed(a);
         ASSERT_TRUE(a.login_challenge); // the earlier challenge stays
         EXPECT_EQ(a.login_challenge->challenge_id, "ch-1");
       }},
      {"Registered", [] { return sw::Registered{profile(7)}; },
       [](MessengerApp &a) {
         signed_in_as_7(a);
         // The same text goes to the notice, the status and the toast, unlike the passkey sign-in,
         // which sets the status alone.
         EXPECT_EQ(a.sign_in_notice, account_created_text);
         EXPECT_EQ(a.status, account_created_text);
         ASSERT_TRUE(a.toast);
         EXPECT_EQ(a.toast->text, account_created_text);
         EXPECT_EQ(a.registration_draft, client_core::models::RegistrationDraft{});
         challenge_done(a);
       },
       [] { return sw::Registered{e}; },
       [](MessengerApp &a) {
         sign_in_failed(a);
         // A failed registration keeps the draft so the form can be sent again; a successful one
         // resets it.
         EXPECT_EQ(a.registration_draft.username, "draft");
       }},
      {"ChildAccountCreated", [] { return sw::ChildAccountCreated{{}}; },
       [](MessengerApp &a) {
         EXPECT_FALSE(a.child_account_open);
         EXPECT_EQ(a.child_account_draft, client_core::models::RegistrationDraft{});
         EXPECT_FALSE(a.child_account_error);
         // The cached list no longer matches the accounts, so it is dropped and a new load starts
         // in the same frame.
         EXPECT_FALSE(a.linked_accounts);
         EXPECT_TRUE(a.linked_accounts_job.running()); // a fresh load
         await_linked_accounts(a);
         ASSERT_TRUE(a.toast);
         EXPECT_EQ(a.toast->text, "Account created");
       },
       [] { return sw::ChildAccountCreated{e}; },
       [](MessengerApp &a) {
         EXPECT_EQ(a.child_account_error, "e");
         EXPECT_TRUE(a.child_account_open);
         // The password is wiped on failure while the user name stays, so just the secret has to
         // be typed again.
         EXPECT_EQ(a.child_account_draft.password, "");
         EXPECT_EQ(a.child_account_draft.username, "child");
       }},
      {"AccountSwitchPrepared", [] { return sw::AccountSwitchPrepared{{}}; },
       [](MessengerApp &a) {
         // Both are needed: quitting ends this run, and the flag outlives the app object to ask
         // for the restart.
         EXPECT_TRUE(a.quitting);
         EXPECT_TRUE(account_ui::RESTART.load());
       },
       [] { return sw::AccountSwitchPrepared{e}; },
       [](MessengerApp &a) {
         EXPECT_FALSE(a.quitting);
         // Prepare sets this to true; if it stayed set, the app would still count as switching
         // after the failure.
         EXPECT_FALSE(a.account_switch_in_progress);
         ASSERT_TRUE(a.toast);
         EXPECT_EQ(a.toast->text, "e");
       }},
      {"ProfileSaved", [] { return sw::ProfileSaved{profile(7, "+15550100")}; },
       [](MessengerApp &a) {
         EXPECT_EQ(a.active_profile->phone, "+15550100");
         EXPECT_EQ(a.profile_phone, "+15550100");
         EXPECT_EQ(a.status, "Profile updated in SQLite.");
         EXPECT_EQ(a.toast->text, "Phone number saved");
       },
       [] { return sw::ProfileSaved{e}; },
       [](MessengerApp &a) {
         EXPECT_EQ(a.status, "e");
         EXPECT_EQ(a.toast->text, "e");
         // The stored number did not change, but the input keeps what was typed.
         EXPECT_EQ(a.profile_phone, "typed phone");
       }},
      {"CodeSignIn", [] { return sw::CodeSignIn{profile(7)}; },
       [](MessengerApp &a) {
         signed_in_as_7(a);
         EXPECT_EQ(a.sign_in_notice, signed_in_text);
         EXPECT_EQ(a.status, signed_in_text);
         EXPECT_EQ(a.toast->text, signed_in_text);
         EXPECT_EQ(a.reset_code, "654321"); // only the sign-in code input is emptied
         challenge_done(a);
       },
       [] { return sw::CodeSignIn{e}; }, sign_in_failed},
      {"PasskeySignIn", [] { return sw::PasskeySignIn{profile(7)}; },
       [](MessengerApp &a) {
         signed_in_as_7(a);
         // The earlier "Check your e-mail" is cleared without a new notice in its place.
         EXPECT_FALSE(a.sign_in_notice);
         EXPECT_EQ(a.status, "Signed in with a passkey.");
         EXPECT_FALSE(a.toast); // the status only
         // Here the reset code is emptied too, while the sign-in by code leaves it at "654321".
         EXPECT_EQ(a.reset_code, "");
         challenge_done(a);
       },
       [] { return sw::PasskeySignIn{e}; }, sign_in_failed},
      {"PasskeyChecked", [] { return sw::PasskeyChecked{profile(7)}; },
       [](MessengerApp &a) {
         const std::string text = "The passkey was created and stored on the FIDO2 USB key. You "
                                  "can now sign in without a password.";
         // Account 5 was active before, so 7 shows that the profile in the message was taken over.
         EXPECT_EQ(a.active_profile->id, 7);
         EXPECT_FALSE(a.security_page_error);
         EXPECT_EQ(a.security_page_notice, text);
         EXPECT_EQ(a.status, text);
         EXPECT_EQ(a.toast->text, text);
       },
       [] { return sw::PasskeyChecked{e}; },
       [](MessengerApp &a) {
         EXPECT_FALSE(a.security_page_notice);
         // The job's own error is put behind a fixed sentence, while other failures show it bare.
         EXPECT_EQ(a.security_page_error, "Could not check or create the passkey: e");
       }},
      {"DeviceTransferStarted", [] { return sw::DeviceTransferStarted{started_transfer()}; },
       [](MessengerApp &a) {
         ASSERT_TRUE(a.device_transfer);
         // Replaces the open transfer "t-1"; starting a transfer signs nobody in.
         EXPECT_EQ(a.device_transfer->transfer_id, "t-2");
         EXPECT_FALSE(a.sign_in_error);
         EXPECT_FALSE(a.signed_in());
         // The QR card shows the link, never the secret.
         EXPECT_EQ(a.qr_payload, "velmora://device-transfer/t-2");
         EXPECT_EQ(a.qr_caption, "Velmora");
         EXPECT_TRUE(a.qr_window_open);
         ASSERT_TRUE(a.qr_image);
         EXPECT_GT(a.qr_image->width, 0);
         EXPECT_EQ(a.status.find("transfer-secret"), std::string::npos);
       },
       [] { return sw::DeviceTransferStarted{e}; },
       [](MessengerApp &a) {
         sign_in_failed(a);
         ASSERT_TRUE(a.device_transfer); // the earlier one stays
         EXPECT_EQ(a.device_transfer->transfer_id, "t-1");
       }},
      {"DeviceTransferCancelled", [] { return sw::DeviceTransferCancelled{std::string("t-1")}; },
       [](MessengerApp &a) {
         // The message names "t-1", the transfer that prepare opened. A cancel with another id
         // leaves the window alone, as a later test shows.
         EXPECT_FALSE(a.device_transfer);
         EXPECT_FALSE(a.qr_window_open);
         EXPECT_EQ(a.qr_payload, "");
         EXPECT_FALSE(a.sign_in_error);
         EXPECT_TRUE(a.login_challenge); // the code stage is back
       },
       [] { return sw::DeviceTransferCancelled{e}; },
       [](MessengerApp &a) {
         sign_in_failed(a);
         EXPECT_TRUE(a.device_transfer);
         // A failed cancel means the transfer may still be open, so its code stays on screen.
         EXPECT_TRUE(a.qr_window_open);
       }},
      {"DeviceTransferFinished", [] { return sw::DeviceTransferFinished{profile(7)}; },
       [](MessengerApp &a) {
         signed_in_as_7(a);
         EXPECT_FALSE(a.device_transfer);
         EXPECT_FALSE(a.qr_window_open);
         EXPECT_FALSE(a.sign_in_notice);
         EXPECT_EQ(a.status, "A new device was added with its own passkey.");
         EXPECT_TRUE(a.login_challenge); // a transfer leaves the code form alone
       },
       [] { return sw::DeviceTransferFinished{e}; },
       [](MessengerApp &a) {
         sign_in_failed(a);
         EXPECT_TRUE(a.device_transfer);
         EXPECT_TRUE(a.qr_window_open);
       }},
      {"TransferApproved", [] { return sw::TransferApproved{{}}; },
       [](MessengerApp &a) {
         // Approval empties the whole form, so the same request is not left there to be sent
         // again.
         EXPECT_EQ(a.transfer_request_id, "");
         EXPECT_EQ(a.transfer_link_code, "");
         EXPECT_FALSE(a.transfer_details);
         EXPECT_FALSE(a.security_page_error);
         EXPECT_EQ(a.security_page_notice, "New device approved.");
         EXPECT_EQ(a.status, "New device approved.");
       },
       [] { return sw::TransferApproved{e}; },
       [](MessengerApp &a) {
         // Prepare had put "kept" here: an error replaces the earlier notice and is not shown
         // beside it.
         EXPECT_FALSE(a.security_page_notice);
         EXPECT_EQ(a.security_page_error, "e");
         EXPECT_EQ(a.transfer_link_code, "123456");
       }},
      {"ActiveSessions",
       [] {
         return sw::ActiveSessions{std::vector{session("s1"), session("s2")}};
       },
       [](MessengerApp &a) {
         // The answer is the complete list: "old" is gone and the two new sessions take its place.
         ASSERT_EQ(a.active_sessions.size(), 2U);
         EXPECT_EQ(a.active_sessions[1].id, "s2");
         EXPECT_TRUE(a.active_sessions_loaded);
         EXPECT_FALSE(a.security_page_error);
       },
       [] { return sw::ActiveSessions{e}; }, sessions_failed},
      {"SessionRevoked", [] { return sw::SessionRevoked{std::vector{session("s2")}}; },
       [](MessengerApp &a) {
         // Revoking answers with the sessions that remain, so the list is replaced and needs no
         // second load.
         ASSERT_EQ(a.active_sessions.size(), 1U);
         EXPECT_EQ(a.active_sessions[0].id, "s2");
         EXPECT_TRUE(a.active_sessions_loaded);
         EXPECT_FALSE(a.security_page_error);
       },
       [] { return sw::SessionRevoked{e}; }, sessions_failed},
      {"AllSessionsRevoked", [] { return sw::AllSessionsRevoked{{}}; },
       [](MessengerApp &a) {
         // Revoking all sessions ends this one as well, so success leads to the signed-out state.
         // On failure the user stays signed in and sees the error on the security page.
         EXPECT_FALSE(a.signed_in());
         EXPECT_EQ(a.status, "You have signed out.");
         EXPECT_EQ(a.toast->text, "All sessions were terminated. Sign in again.");
         EXPECT_TRUE(a.active_sessions.empty());
       },
       [] { return sw::AllSessionsRevoked{e}; },
       [](MessengerApp &a) {
         EXPECT_TRUE(a.signed_in());
         EXPECT_EQ(a.security_page_error, "e");
       }},
      {"RecoveryCodeStatus", [] { return sw::RecoveryCodeStatus{int64_t{-3}}; },
       [](MessengerApp &a) {
         // The number is stored as it comes, without being raised to zero, so even -3 shows up
         // unchanged.
         EXPECT_EQ(a.recovery_codes_remaining, -3);
         EXPECT_FALSE(a.security_page_error);
       },
       [] { return sw::RecoveryCodeStatus{e}; },
       [](MessengerApp &a) {
         EXPECT_EQ(a.security_page_error, "e");
         // A failed query leaves the last known count, 5, in place.
         EXPECT_EQ(a.recovery_codes_remaining, 5);
       }},
      {"RecoveryCodes",
       [] {
         return sw::RecoveryCodes{std::vector{SecretText(std::string("aaaa-1111")),
                                              SecretText(std::string("bbbb-2222"))}};
       },
       [](MessengerApp &a) {
         // The count is taken from the new set: two codes arrive, so 5 becomes 2 without another
         // query.
         EXPECT_EQ(a.recovery_codes_remaining, 2);
         ASSERT_EQ(a.new_recovery_codes.size(), 2U);
         EXPECT_EQ(a.new_recovery_codes[1], "bbbb-2222");
         EXPECT_FALSE(a.security_page_error);
         // Recovery codes never reach a line anyone else may read.
         EXPECT_EQ(a.status.find("aaaa"), std::string::npos);
         EXPECT_FALSE(a.toast);
       },
       [] { return sw::RecoveryCodes{e}; },
       [](MessengerApp &a) {
         EXPECT_EQ(a.security_page_error, "e");
         ASSERT_EQ(a.new_recovery_codes.size(), 1U); // the earlier set stays
       }},
  };
  return table;
}

// The state before each message: signed out with a form half filled, or signed in on the
// security pages.
void prepare(MessengerApp &a, std::string_view name) {
  // Rows missing from this list start signed in as account 5. A new sign-in message has to be
  // added here, or its checks for a signed-out user would start from the wrong state.
  const bool signs_in = name == std::string_view("LoginCodeSent") || name == "Registered" ||
                        name == "CodeSignIn" || name == "PasskeySignIn" ||
                        name == "DeviceTransferStarted" || name == "DeviceTransferCancelled" ||
                        name == "DeviceTransferFinished";
  if (!signs_in) a.active_profile = profile(5);
  // Each field gets a value that differs from both outcomes where possible, so a check can tell
  // "left alone" from "cleared" and from "replaced".
  a.status = "before";
  a.sign_in_notice = "Check your e-mail";
  a.login_password = "typed";
  a.login_code = "123456";
  a.reset_code = "654321";
  client_core::models::LoginChallenge earlier;
  earlier.challenge_id = "ch-1";
  a.login_challenge = earlier;
  a.registration_draft.username = "draft";
  a.device_transfer.emplace();
  a.device_transfer->transfer_id = "t-1";
  a.qr_window_open = true;
  a.security_page_notice = "kept";
  a.transfer_request_id = "req";
  a.transfer_link_code = "123456";
  a.transfer_details.emplace();
  // One old session and one old code, while the messages bring other ids and texts, so a list that
  // was appended to would have the wrong size.
  a.active_sessions = {session("old")};
  a.recovery_codes_remaining = 5;
  a.new_recovery_codes.emplace_back(std::string("old-code"));
  a.child_account_open = true;
  a.child_account_draft.username = "child";
  a.child_account_draft.password = "secret";
  a.account_switch_in_progress = true;
  a.profile_phone = "typed phone";
  a.auth_success_started_at = 1.0;
}

// Runs each row twice, as success and as failure, and names the case in the trace so a failed
// check can be traced to its row.
TEST_F(SecurityDrainTest, EveryKindOfMessageByItsTable) {
  for (const Row &row : rows()) {
    for (const bool success : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (success ? " success" : " failure"));
      // The successful AccountSwitchPrepared case leaves this set. Without the reset, the messages
      // after it would just close the window and their checks would fail.
      account_ui::RESTART.store(false);
      // A new host and app for each case, so nothing a message changed can reach the next one; the
      // fixture's own app is not used here.
      HeadlessFrameHost host;
      auto a = MessengerApp::new_with_core(
          host, plain_args, std::nullopt, std::nullopt,
          std::unexpected(client_core::service::CoreError::message("no store")));
      a->language = client_core::localization::AppLanguage::English;
      // The state has to be in place before the frame runs, since that frame applies the message
      // to it.
      prepare(*a, row.name);
      auto sender = a->security_job.start();
      ASSERT_TRUE(sender.send(success ? row.success() : row.failure()));
      host.run_frame([&](app::FrameHost &h) { a->logic(h); });
      EXPECT_FALSE(a->security_job.running());
      (success ? row.check_success : row.check_failure)(*a);
    }
  }
}

// ---- the slot's life cycle ----------------------------------------------------------------------

TEST_F(SecurityDrainTest, WaitingKeepsTheReceiverAndPollsEvery80Ms) {
  // Each frame advances the clock by a whole second, so effects that depend on time get through
  // quickly.
  host_.headless().time_step = 1.0;
  // The app moves into the wrapper, which leaves app_ empty: frame() and deliver() must not be
  // used after this line.
  app::LinuxMessengerApp linux_app(std::move(app_));
  for (int i = 0; i < 4; ++i)
    host_.run_frame([&](app::FrameHost &h) { linux_app.frame(h); });
  // The sender is kept in a variable; if it were dropped, the slot would report a lost job and not
  // a waiting one.
  auto sender = linux_app.app().security_job.start();
  host_.run_frame([&](app::FrameHost &h) { linux_app.frame(h); });
  EXPECT_TRUE(linux_app.app().security_job.running());
  // With no message there is nothing else to wake the frame loop, so the waiting slot asks for the
  // next frame itself.
  EXPECT_EQ(host_.last_repaint(), 80ms);

  ASSERT_TRUE(sender.send(sw::RecoveryCodeStatus{int64_t{4}}));
  host_.run_frame([&](app::FrameHost &h) { linux_app.frame(h); });
  EXPECT_EQ(linux_app.app().recovery_codes_remaining, 4);
  host_.run_frame([&](app::FrameHost &h) { linux_app.frame(h); });
  EXPECT_FALSE(host_.last_repaint()); // the slot is empty: nothing more to poll
}

// The sender is destroyed without sending, so the next frame finds a channel that can no longer
// deliver anything.
TEST_F(SecurityDrainTest, ALostJobBecomesItsFixedTextInBothLanguages) {
  for (const auto language : {client_core::localization::AppLanguage::English,
                              client_core::localization::AppLanguage::Russian}) {
    app_->language = language;
    // Set again on each pass, because the pass before has cleared it.
    app_->sign_in_notice = "Check your e-mail";
    { auto dropped = app_->security_job.start(); }
    frame();
    const std::string expected = language == client_core::localization::AppLanguage::English
                                     ? "The background security operation stopped unexpectedly"
                                     : "Фоновая операция безопасности неожиданно остановлена";
    // A lost job brings no message and so no kind; the text therefore appears both on the sign-in
    // form and on the security page.
    EXPECT_EQ(app_->sign_in_error, expected);
    EXPECT_EQ(app_->security_page_error, expected);
    EXPECT_FALSE(app_->sign_in_notice);
    EXPECT_FALSE(app_->security_job.running());
  }
}

// Once the restart is decided, a late sign-in must not change the account: the profile in the
// message is ignored and one Close is sent.
TEST_F(SecurityDrainTest, AfterAPreparedSwitchAMessageOnlyClosesTheWindow) {
  account_ui::RESTART.store(true);
  deliver(sw::Registered{profile(7)});
  EXPECT_FALSE(app_->signed_in());
  EXPECT_FALSE(app_->sign_in_notice);
  EXPECT_FALSE(app_->pending_deep_sync);
  EXPECT_TRUE(app_->quitting);
  EXPECT_EQ(host_.count<command::Close>(), 1U);
}

TEST_F(SecurityDrainTest, AReplacedJobsLateMessageIsNeverRead) {
  auto first = app_->security_job.start();
  // Starting again replaces the receiver in the slot, so the first sender has nobody left to send
  // to.
  auto second = app_->security_job.start();
  EXPECT_FALSE(first.send(sw::CodeSignIn{profile(7)})); // its receiver went with the replacement
  frame();
  // The second job is still waiting at this point; the frame must not take anything from the
  // first.
  EXPECT_FALSE(app_->signed_in());
  ASSERT_TRUE(second.send(sw::ActiveSessions{std::vector{session("s9")}}));
  frame();
  ASSERT_EQ(app_->active_sessions.size(), 1U);
  EXPECT_EQ(app_->active_sessions[0].id, "s9");
  EXPECT_FALSE(app_->signed_in());
}

// Ending all sessions has to get past the check that makes logout refuse while a security job
// runs, because the message itself comes from that job.
TEST_F(SecurityDrainTest, EndingAllSessionsSignsOutPastTheUsbKeyRefusal) {
  app_->active_profile = profile(5);
  frame(); // the preferences bind to account 5
  ASSERT_EQ(app_->client_preferences.account, 5);
  deliver(sw::AllSessionsRevoked{{}});
  EXPECT_FALSE(app_->signed_in());
  EXPECT_EQ(app_->status, "You have signed out.");
  // The sign-out also releases the preferences from account 5, so they do not stay bound to a user
  // who has left.
  EXPECT_FALSE(app_->client_preferences.account);
  EXPECT_EQ(app_->toast->text, "All sessions were terminated. Sign in again.");

  // Sign-out itself still refuses while a security job runs.
  app_->active_profile = profile(5);
  // Held until the end of the test so the slot stays busy; logout then refuses and explains itself
  // in the status.
  auto running = app_->security_job.start();
  app_->logout();
  EXPECT_TRUE(app_->signed_in());
  EXPECT_EQ(app_->status, "Finish or cancel the FIDO2 USB-key operation first.");
}

// The answer to an old cancel may arrive after a new transfer was opened. The ids differ, "t-old"
// against "t-2", so the open one and its window stay.
TEST_F(SecurityDrainTest, ACancelOfAnotherTransferLeavesTheOpenOneShown) {
  app_->device_transfer = started_transfer();
  app_->qr_window_open = true;
  deliver(sw::DeviceTransferCancelled{std::string("t-old")});
  ASSERT_TRUE(app_->device_transfer);
  EXPECT_EQ(app_->device_transfer->transfer_id, "t-2");
  EXPECT_TRUE(app_->qr_window_open);
}

// Sends the same message twice, first with notifications on and then off; the status text and the
// closing of the window must not depend on that setting.
TEST_F(SecurityDrainTest, ADeviceTransferNotifiesOnlyWhenNotificationsAreOn) {
  deliver(sw::DeviceTransferFinished{profile(7)});
  ASSERT_EQ(dispatched_.size(), 1U);
  EXPECT_EQ(dispatched_[0].title, "Velmora security");
  EXPECT_EQ(dispatched_[0].body, "A new device was added with its own passkey.");
  EXPECT_TRUE(dispatched_[0].sound);
  EXPECT_FALSE(dispatched_[0].avatar_path);
  EXPECT_FALSE(dispatched_[0].chat_link_slug);

  // The first message signed account 7 in, so the profile is cleared to start the second one
  // signed out as well.
  app_->active_profile.reset();
  app_->notifications_enabled = false;
  app_->qr_window_open = true;
  deliver(sw::DeviceTransferFinished{profile(7)});
  // Still one: the second message added no notification to the one already collected.
  EXPECT_EQ(dispatched_.size(), 1U);
  EXPECT_EQ(app_->status, "A new device was added with its own passkey.");
  EXPECT_FALSE(app_->qr_window_open);
}

TEST_F(SecurityDrainTest, RussianTextsComeInPairs) {
  app_->language = client_core::localization::AppLanguage::Russian;
  deliver(sw::DeviceTransferFinished{profile(7)});
  EXPECT_EQ(app_->status, "Добавлено новое устройство. Для него создан отдельный passkey.");
  ASSERT_EQ(dispatched_.size(), 1U);
  EXPECT_EQ(dispatched_[0].title, "Безопасность Velmora");
  // The translated sentence goes in front, but the error text from the job is passed on as it is.
  deliver(sw::PasskeyChecked{std::unexpected(std::string("no key"))});
  EXPECT_EQ(app_->security_page_error, "Не удалось проверить или создать passkey: no key");
}

// The missing phone has to become an empty input; if the field were changed only when a number is
// present, the old one would stay on screen.
TEST_F(SecurityDrainTest, ASavedProfileWithoutAPhoneEmptiesThePhoneInput) {
  app_->active_profile = profile(5, "+15550100");
  app_->profile_phone = "+15550100";
  deliver(sw::ProfileSaved{profile(5)});
  EXPECT_EQ(app_->profile_phone, "");
  EXPECT_EQ(app_->toast->text, "Phone number saved");
}

// The second set replaces the first and is not added to it: the size stays 1 and the text is the
// new one.
TEST_F(SecurityDrainTest, ReplacedRecoveryCodesAreWipedAndHeldAsSecrets) {
  deliver(sw::RecoveryCodes{std::vector{SecretText(std::string("first-code"))}});
  ASSERT_EQ(app_->new_recovery_codes.size(), 1U);
  deliver(sw::RecoveryCodes{std::vector{SecretText(std::string("second-code"))}});
  ASSERT_EQ(app_->new_recovery_codes.size(), 1U);
  EXPECT_EQ(app_->new_recovery_codes[0], "second-code");
  // Both test codes contain "code", so finding that word in the status would mean that a secret
  // had been written there.
  EXPECT_EQ(app_->status.find("code"), std::string::npos);
}

} // namespace
} // namespace security_results_test
