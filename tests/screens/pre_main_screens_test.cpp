// The screens before the main screen, as whole frames on a headless frame host over a real
// SQLCipher store: registration and password reset against the loopback fake API, the PIN lock
// over the store's own PIN row, the first-run setup writing the real install-options files and
// autostart entry, and the startup splash's painters seen through the shapes they record.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/registration_phone.hpp"
#include "screens/pin_lock.hpp"
#include "screens/reset_form.hpp"
#include "screens/splash.hpp"
#include "support/as_another_user.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/gui/test_frame_host.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/state_frames.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
namespace splash = screens::splash;
using app::MessengerApp;
using client_core::models::RegistrationDraft;
using client_core::service::ClientCore;
using namespace std::chrono_literals;

// Ten characters, the length at which "Change password" becomes enabled. The reset tests cut it to
// nine to stay one short of that, and ResetFrames gives it to the desk's account so that the right
// code is known beforehand.
constexpr std::string_view ann_code = "K7Q2M9X4PA";

// A path that cannot be opened gives an empty string, not an error, so comparing two reads cannot
// tell a missing file from an empty one. Parsing such a result as JSON throws.
std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- frames over the real store -------------------------------------------------------------

class Frames : public velmora::testing::StateFrames {
protected:
  // The setup card is an area on its own middle layer, so that layer is added to the ones whose
  // text is looked through. The id text must stay the same as the card's own, which the SetupCard
  // test looks up too.
  Frames() {
    text_layers_.push_back(ui::toolkit::LayerId{ui::toolkit::Order::middle,
                                                ui::toolkit::Id::from_text("initial-setup-card")});
  }

  // The order of these members matters: api_url_ takes its value from api_, so the server must be
  // built first, and it is also destroyed last. The StateFrames base is built before either, so
  // the program may only be started from SetUp() or a test body, when the variable already points
  // at the loopback server.
  fake::FakeApi api_;
  velmora::testing::ScopedEnv api_url_{"ORVANE_API_URL", api_.base_url()};
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_ =
      velmora::testing::MemoryKeyring::install();
};

// ---- registration ---------------------------------------------------------------------------

TEST(RegistrationPhone, TheOnePhoneRule) {
  using registration_phone::normalized_phone;
  // An empty `expected` means the phone is refused; otherwise it is the exact text that is kept.
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // The rows pin both ends of the digit count: 6 digits are refused, 7 and 15 pass, 16 are
  // refused. A plus survives only as the first character. A tab is dropped at the ends but refuses
  // the number when inside it. The length limit counts raw bytes before the separators go: the
  // same ten digits pass at 40 bytes and fail at 41.
  const Case cases[] = {
      {"+1 (234) 567-8901", "+12345678901"},
      {"  7 999 123 45 67  ", "79991234567"},
      {"123456", std::nullopt},
      {"1234567", "1234567"},
      {"123456789012345", "123456789012345"},
      {"1234567890123456", std::nullopt},
      {"12+34567890", std::nullopt},
      {"++12345678", std::nullopt},
      {"+7 999\t123 45 67", std::nullopt},
      {"\t+7 999 123 45 67\t", "+79991234567"},
      {"１２３４５６７８", std::nullopt}, // full-width digits
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7", std::nullopt}, // Arabic-Indic
      {"1    2    3    4    5    6    7    8 9  0", std::nullopt},                // 41 bytes
      {"1    2    3    4    5    6    7    8 9 0", "1234567890"},                 // 40 bytes
      {"+", std::nullopt},
      {"()", std::nullopt},
      {"---", std::nullopt},
      {"7\xC2\xA0"
       "999 123 45 67",
       std::nullopt}, // a non-breaking space inside
  };
  for (const Case &c : cases)
    EXPECT_EQ(normalized_phone(c.text), c.expected) << c.text;
}

// Opens the registration form against a desk and a device-key directory. Both are attached to the
// API before start(), so the program has them from its first request. As members of the derived
// class they are destroyed before the api_ they refer to.
class RegistrationFrames : public Frames {
protected:
  void SetUp() override {
    desk_.emplace(api_);
    device_keys_.emplace(api_);
    start();
    click("auth-register-tab");
    ASSERT_EQ(app().auth_mode, MessengerApp::AuthMode::registration);
  }
  // The values are positional: first name, last name, username, e-mail, phone, password. The phone
  // is deliberately written with punctuation that normalizes to +12345678901, and a test that
  // needs a bad form changes one field of this good one.
  static RegistrationDraft valid() {
    return {"Mira", "Stone", "mira", "mira@example.test", "+1 (234) 567-8901", "long enough"};
  }
  // Counts by exact path over what the server recorded, whatever the reply was. Zero therefore
  // proves that a refusal was made on this side and nothing was sent.
  std::size_t register_requests() const {
    std::size_t n = 0;
    for (const auto &r : api_.requests())
      n += r.path == "/auth/register" ? 1 : 0;
    return n;
  }
  std::optional<fake::AuthDesk> desk_;
  std::optional<fake::DeviceKeyDirectory> device_keys_;
};

// Each case starts from a fresh valid draft, so only the changed field can cause the error. A lone
// space or tab counts as missing, and eight spaces are refused as a password although they are
// eight characters long.
TEST_F(RegistrationFrames, EachMissingFieldGivesItsTextInOrderAndEveryFieldIsKept) {
  struct Case {
    const char *name;
    void (*change)(RegistrationDraft &);
    const char *error;
  };
  const Case cases[] = {
      {"first name", [](RegistrationDraft &d) { d.first_name = " "; }, "first name is required"},
      {"last name", [](RegistrationDraft &d) { d.last_name.clear(); }, "last name is required"},
      {"username", [](RegistrationDraft &d) { d.username.clear(); }, "username is required"},
      {"e-mail", [](RegistrationDraft &d) { d.email = "\t"; }, "email is required"},
      {"password", [](RegistrationDraft &d) { d.password = "short"; },
       "password must be at least 8 characters"},
      {"password of spaces", [](RegistrationDraft &d) { d.password = "        "; },
       "password must be at least 8 characters"},
      {"first of two",
       [](RegistrationDraft &d) {
         // Two fields are wrong here and only the last name is reported, which pins the order: the
         // password is looked at after the names.
         d.last_name.clear();
         d.password.clear();
       },
       "last name is required"},
  };
  for (const Case &c : cases) {
    RegistrationDraft draft = valid();
    c.change(draft);
    app().registration_draft = draft;
    click("auth-register-submit");
    // The refusal may come from the worker, so the error is read only after the job has ended. The
    // phone check in the next test needs no such wait.
    until_idle();
    EXPECT_EQ(app().sign_in_error, c.error) << c.name;
    EXPECT_FALSE(app().sign_in_notice) << c.name;
    // The whole draft is compared, password included, so a refusal must neither clear a field nor
    // write a trimmed value back into the form.
    EXPECT_EQ(app().registration_draft, draft) << c.name;
  }
  EXPECT_EQ(register_requests(), 0u);
  EXPECT_FALSE(app().signed_in());
}

TEST_F(RegistrationFrames, AnInvalidPhoneIsRefusedInTheFormAndStartsNoWorker) {
  RegistrationDraft draft = valid();
  // Six digits, one fewer than the shortest phone accepted.
  draft.phone = "+7 999 12";
  app().registration_draft = draft;
  // Set beforehand to show that a refusal removes an old notice, so the form never shows a stale
  // notice next to the new error.
  app().sign_in_notice = "an earlier notice";
  click("auth-register-submit");
  // Read straight after the click with no until_idle(): the phone is checked before a job is
  // started, so there is nothing to wait for.
  EXPECT_FALSE(app().security_job.running());
  EXPECT_EQ(app().sign_in_error, "Enter a valid phone number");
  EXPECT_FALSE(app().sign_in_notice);
  EXPECT_EQ(app().registration_draft, draft);
}

TEST_F(RegistrationFrames, SuccessEmptiesTheSixFieldsAndUnlocks) {
  app().registration_draft = valid();
  // The lock, the open login challenge and the half-typed code are leftovers of an earlier sign-in
  // attempt. Registration must clear each of them, or the new account would land behind a lock or
  // a code form that belongs to another flow.
  app().unlocked = false;
  app().login_challenge = client_core::models::LoginChallenge{"c-1",   "a***@example.test", 600, 5,
                                                              "email", std::nullopt};
  app().login_code = "ABCDE";
  click("auth-register-submit");
  // The notice is set as part of the click, before the server's answer is taken in, so it has to
  // be checked before until_idle() replaces it.
  EXPECT_EQ(app().sign_in_notice, "Creating an account…");
  frame();
  // The form must still be drawn while the job runs; the screen changes only when the result
  // arrives.
  ASSERT_NE(widget("auth-register-submit"), nullptr);
  until_idle();
  ASSERT_TRUE(app().signed_in()) << app().sign_in_error.value_or("");
  EXPECT_EQ(app().active_profile->username, "mira");
  // Compared with a default draft, so a field added to RegistrationDraft later is covered without
  // changing this line.
  EXPECT_EQ(app().registration_draft, RegistrationDraft{});
  EXPECT_TRUE(app().unlocked);
  EXPECT_FALSE(app().login_challenge);
  EXPECT_TRUE(app().login_code.empty());
  EXPECT_FALSE(app().sign_in_error);
  ASSERT_TRUE(app().sign_in_notice);
  EXPECT_TRUE(app().sign_in_notice->starts_with("Account created."));
  // The first sync may have ended meanwhile against this desk, which serves no chat routes, and
  // put its own line there.
  EXPECT_TRUE(app().status == *app().sign_in_notice || app().status.starts_with("Sync: "))
      << app().status;
  ASSERT_TRUE(app().toast);
  // The toast repeats the notice word for word. It is compared with the notice and not with the
  // status line, which the first sync may have overwritten.
  EXPECT_EQ(app().toast->text, *app().sign_in_notice);
  // The body as the desk received it shows that the typed values were sent under the server's own
  // key names, which the state in the program cannot show.
  const auto body = desk_->last_registration_body();
  ASSERT_TRUE(body);
  const auto sent = nlohmann::json::parse(*body);
  EXPECT_EQ(sent["firstName"], "Mira");
  EXPECT_EQ(sent["username"], "mira");
}

TEST_F(RegistrationFrames, AServerRefusalKeepsEverythingTyped) {
  RegistrationDraft draft = valid();
  draft.username = "ann"; // the desk knows this one
  app().registration_draft = draft;
  click("auth-register-submit");
  until_idle();
  ASSERT_TRUE(app().sign_in_error);
  // The server's sentence is searched for inside the error, which leaves room for words added
  // around it.
  EXPECT_NE(app().sign_in_error->find("username is already taken"), std::string::npos)
      << *app().sign_in_error;
  EXPECT_FALSE(app().sign_in_notice);
  EXPECT_EQ(app().registration_draft, draft);
  EXPECT_FALSE(app().signed_in());
}

TEST_F(RegistrationFrames, WhileTheRestartFlagIsSetTheResultIsDroppedAndTheWindowCloses) {
  app().registration_draft = valid();
  // The flag is shared by the whole process. It is set before the click so that it is already up
  // when the result arrives, and put back before the checks, since later tests in the same process
  // would otherwise lose their results too.
  account_ui::RESTART.store(true);
  click("auth-register-submit");
  until_idle();
  account_ui::RESTART.store(false);
  EXPECT_FALSE(app().signed_in());
  // Exactly one Close command: dropping the result has to end the program once, and repeated
  // frames must not ask again.
  EXPECT_EQ(host_.count<app::command::Close>(), 1u);
  EXPECT_TRUE(app().quitting);
}

TEST_F(RegistrationFrames, WhileAnotherJobRunsCreateIsDisabled) {
  // The 400 ms delay keeps the login job running long enough for a frame to be drawn during it.
  // The empty object is enough as a reply, because only the time the job takes matters here.
  api_.route("POST", "/auth/login", fake::Reply::json(200, "{}").after(400ms));
  app().login_identifier = "ann";
  app().login_password = "correct horse";
  app().submit_login();
  frame();
  ASSERT_TRUE(app().security_job.running());
  ASSERT_NE(widget("auth-register-submit"), nullptr);
  // Login and registration share security_job, so a second job must not be startable while one
  // runs. The button stays drawn and is only disabled.
  EXPECT_FALSE(widget("auth-register-submit")->enabled);
  until_idle();
  // The widget is looked up again, since its state belongs to the pass that drew it.
  EXPECT_TRUE(widget("auth-register-submit")->enabled);
}

// No sign-in comes first: logout() has to wipe the typed secrets by itself, including those of
// forms that are not open at the moment.
TEST_F(RegistrationFrames, SigningOutWipesThePasswordsTheFormsHold) {
  app().registration_draft = valid();
  app().reset_new_password = "typed";
  app().reset_password_confirmation = "typed";
  app().logout();
  EXPECT_TRUE(app().registration_draft.password.empty());
  EXPECT_EQ(app().registration_draft.username, "mira") << "only the secrets go";
  EXPECT_TRUE(app().reset_new_password.empty());
  EXPECT_TRUE(app().reset_password_confirmation.empty());
}

// ---- password reset -------------------------------------------------------------------------

TEST(PasswordResetRule, SendCodeIsReadyOnlyForAnAccountAndTwoEqualPasswordsOfEightCharsTo72Bytes) {
  // Seven letters take 14 bytes, so a minimum counted in bytes would wrongly let this password
  // through. The minimum counts characters, while the maximum of 72 counts bytes.
  const std::string seven = "парольп";  // 7 Cyrillic letters, 14 bytes
  const std::string eight = "парольпа"; // 8 Cyrillic letters, 16 bytes
  // Guards the premise of the cases below: were the source read in another encoding, the byte
  // count would change and the rows would prove something else.
  ASSERT_EQ(seven.size(), 14u);
  struct Case {
    const char *name;
    std::string account, password, repetition;
    bool ready;
  };
  // 72 bytes are still accepted and 73 are not. The two passwords are compared exactly, so one
  // trailing space makes them differ, while an account made only of spaces counts as empty.
  const Case cases[] = {
      {"7 Cyrillic letters", "ann", seven, seven, false},
      {"8 Cyrillic letters", "ann", eight, eight, true},
      {"72 ASCII bytes", "ann", std::string(72, 'a'), std::string(72, 'a'), true},
      {"73 ASCII bytes", "ann", std::string(73, 'a'), std::string(73, 'a'), false},
      {"a trailing space in the repetition", "ann", "long enough", "long enough ", false},
      {"an account of spaces", "   ", "long enough", "long enough", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(screens::reset_form::start_ready(c.account, c.password, c.repetition), c.ready)
        << c.name;
}

// Opens the reset form from a sign-in form that is already filled in. The account typed there must
// be carried over, and the old password is there so that a finished reset can be seen to wipe it.
// The desk holds one account with a known code, so the right code can be typed without reading it
// from anywhere.
class ResetFrames : public Frames {
protected:
  void SetUp() override {
    fake::DeskAccount ann;
    ann.code = std::string(ann_code);
    desk_.emplace(api_, std::vector<fake::DeskAccount>{ann});
    start();
    app().login_identifier = "ann";
    app().login_password = "typed earlier";
    click("auth-password-reset-open");
    ASSERT_EQ(app().auth_mode, MessengerApp::AuthMode::password_reset);
  }
  // Puts the form into its code stage without asking the server, then draws once so that painted()
  // and widget() see the new stage. Use it where only the drawing matters, or where the reply to
  // the first request is of no interest.
  void set_challenge(std::string delivery, std::optional<std::string> available_at) {
    app().password_reset_challenge = client_core::models::LoginChallenge{
        "r-1", "a***@example.test", 600, 5, std::move(delivery), std::move(available_at)};
    frame();
  }
  std::optional<fake::AuthDesk> desk_;
};

TEST_F(ResetFrames, SendCodeFollowsTheReadinessRule) {
  EXPECT_EQ(app().reset_identifier, "ann");
  const struct {
    std::string password, repetition;
    bool enabled;
  } cases[] = {{"парольп", "парольп", false},
               {"парольпа", "парольпа", true},
               {std::string(73, 'x'), std::string(73, 'x'), false},
               {"long enough", "long enough ", false}};
  // Whether the button is enabled is decided while drawing, so each pair needs its own frame
  // before the check.
  for (const auto &c : cases) {
    app().reset_new_password = c.password;
    app().reset_password_confirmation = c.repetition;
    frame();
    ASSERT_NE(widget("auth-password-reset-start"), nullptr);
    EXPECT_EQ(widget("auth-password-reset-start")->enabled, c.enabled) << c.password;
  }
  // The last pair was refused, yet Cancel must still work: the readiness rule may never trap
  // someone in the form.
  EXPECT_TRUE(widget("auth-password-reset-cancel")->enabled);
}

TEST_F(ResetFrames, ACodeThenANewPasswordAndBackToSignInWithTheAccountFilled) {
  app().reset_new_password = "brand new pass";
  app().reset_password_confirmation = "brand new pass";
  app().sign_in_notice = "old notice";
  // There is no until_idle() here, unlike in registration: the answer is already in the state when
  // the click returns.
  click("auth-password-reset-start");
  ASSERT_TRUE(app().password_reset_challenge) << app().sign_in_error.value_or("");
  // Both fields are emptied as soon as the code has been requested, so the new password does not
  // stay in the form while the code is awaited.
  EXPECT_TRUE(app().reset_new_password.empty());
  EXPECT_TRUE(app().reset_password_confirmation.empty());
  EXPECT_FALSE(app().sign_in_notice);
  EXPECT_FALSE(app().sign_in_error);

  // A pasted code is cut to 32 characters; "Change password" waits for ten.
  app().reset_code = std::string(40, 'Z');
  frame();
  EXPECT_EQ(app().reset_code, std::string(32, 'Z'));
  // Nine of the ten characters, one short of enabling the button.
  app().reset_code = std::string(ann_code.substr(0, 9));
  frame();
  EXPECT_FALSE(widget("auth-password-reset-verify")->enabled);
  // Ten characters but the wrong code: the button looks only at the length, and the server decides
  // whether the code is right.
  app().reset_code = "WRONGCODE1";
  frame();
  EXPECT_TRUE(widget("auth-password-reset-verify")->enabled);
  click("auth-password-reset-verify");
  EXPECT_TRUE(app().sign_in_error) << "a refused code shows the server's text";
  EXPECT_TRUE(app().password_reset_challenge) << "and keeps the stage";

  // The refused attempt must not have used up the challenge, so the right code still goes through
  // on the same one.
  app().reset_code = std::string(ann_code);
  click("auth-password-reset-verify");
  EXPECT_EQ(app().auth_mode, MessengerApp::AuthMode::sign_in);
  EXPECT_FALSE(app().sign_in_error);
  EXPECT_EQ(app().sign_in_notice, "Password reset. You can now sign in with the new password.");
  EXPECT_EQ(app().login_identifier, "ann");
  // "typed earlier" from SetUp() is now an outdated password, so it is removed while the account
  // name stays filled in.
  EXPECT_TRUE(app().login_password.empty());
  EXPECT_TRUE(app().reset_code.empty());
  EXPECT_FALSE(app().password_reset_challenge);
  // The form's fields were emptied before the code was typed, so this shows that the new password
  // reached the server regardless.
  EXPECT_EQ(desk_->accounts().at(0).password, "brand new pass");
  frame();
  EXPECT_TRUE(painted("Password reset. You can now sign in with the new password."));
  EXPECT_NE(widget("auth-login-submit"), nullptr);
}

TEST_F(ResetFrames, TheCoresRefusalKeepsTheStartStageAndWhatWasTyped) {
  // This route answers in place of the desk, which makes the refusal independent of the accounts
  // the desk knows.
  api_.route("POST", "/auth/password-reset",
             fake::Reply::json(404, R"({"error":"account not found"})"));
  app().reset_identifier = "nobody";
  app().reset_new_password = "brand new pass";
  app().reset_password_confirmation = "brand new pass";
  app().sign_in_notice = "kept";
  click("auth-password-reset-start");
  EXPECT_FALSE(app().password_reset_challenge);
  ASSERT_TRUE(app().sign_in_error);
  // A successful request clears the notice; a refused one leaves it, along with the passwords, so
  // the person can correct the account and try again at once.
  EXPECT_EQ(app().sign_in_notice, "kept");
  EXPECT_EQ(app().reset_new_password, "brand new pass");
  EXPECT_EQ(app().reset_identifier, "nobody");
}

// The delivery method picks the text, not the date. E-mail shows the critical-recovery line even
// without a date, with a dash in its place. An unlisted method such as "sms" gets the ordinary
// "sent to" line and no recovery line, although it has a date.
TEST_F(ResetFrames, TheDeliveryLines) {
  set_challenge("email", std::nullopt);
  EXPECT_TRUE(painted("Recovery code sent to a***@example.test"));
  EXPECT_TRUE(painted("Critical recovery is available after: —. Until then"));
  set_challenge("trusted_device", std::nullopt);
  EXPECT_TRUE(painted("The code was sent to every previously trusted device."));
  EXPECT_FALSE(painted("Critical recovery"));
  set_challenge("sms", "2026-01-02 10:00");
  EXPECT_TRUE(painted("Recovery code sent to a***@example.test"));
  EXPECT_FALSE(painted("Critical recovery"));
}

TEST_F(ResetFrames, NewCodeReplacesTheChallengeAndBackReturnsToTheStartStage) {
  set_challenge("email", "tomorrow");
  // The reply differs from the challenge set above in its id and delivery method, so the id check
  // proves that the challenge was replaced and not merely kept.
  api_.route("POST", "/auth/password-reset/resend",
             fake::Reply::json(200,
                               R"({"challenge_id":"r-2","delivery_method":"trusted_device",)"
                               R"("masked_email":"a***@example.test","expires_in_seconds":600,)"
                               R"("attempts_remaining":5,"available_at":null})"));
  app().reset_code = "ABCDEFGHIJ";
  click("auth-password-reset-resend");
  ASSERT_TRUE(app().password_reset_challenge) << app().sign_in_error.value_or("");
  EXPECT_EQ(app().password_reset_challenge->challenge_id, "r-2");
  // A code typed for the old challenge would be of no use for the new one, so it goes together
  // with it.
  EXPECT_TRUE(app().reset_code.empty());
  app().reset_code = "ABCDE";
  // Back leaves only the code stage: the challenge and the code go, but the form stays open with
  // its account. Cancel, further down, leaves the form altogether.
  click("auth-password-reset-back");
  EXPECT_FALSE(app().password_reset_challenge);
  EXPECT_TRUE(app().reset_code.empty());
  EXPECT_EQ(app().auth_mode, MessengerApp::AuthMode::password_reset);
  EXPECT_EQ(app().reset_identifier, "ann");
  frame();
  EXPECT_NE(widget("auth-password-reset-start"), nullptr);

  app().reset_new_password = "typed";
  click("auth-password-reset-cancel");
  EXPECT_EQ(app().auth_mode, MessengerApp::AuthMode::sign_in);
  EXPECT_TRUE(app().reset_new_password.empty()) << "leaving the form wipes its passwords";
  EXPECT_EQ(app().reset_identifier, "ann");
}

// ---- PIN lock -------------------------------------------------------------------------------

TEST(PinLockRules, DigitsHintAndCountdown) {
  namespace pin = screens::pin_lock;
  // Letters and spaces go first and the length is cut afterwards, giving "123456". Cutting to six
  // characters first would leave "12a 34", and so only "1234".
  std::string typed = "12a 3456789";
  pin::keep_pin_digits(typed, 6);
  EXPECT_EQ(typed, "123456");
  typed = "x";
  pin::keep_pin_digits(typed, 4);
  EXPECT_EQ(typed, "");
  EXPECT_EQ(pin::pin_hint(6), "••••••");
  EXPECT_EQ(pin::pin_hint(4), "••••");
  // The hint never has fewer than four dots, even for a shorter length.
  EXPECT_EQ(pin::pin_hint(3), "••••");
  // 277 seconds are 4 × 60 + 37, shown as 04:37 with both parts padded to two digits.
  EXPECT_EQ(pin::countdown_text("Try again in", 277), "Try again in 04:37");
  EXPECT_EQ(pin::countdown_text("Try again in", 300), "Try again in 05:00");
}

// Starts the program over a store that already has an account and the PIN 123456, so it opens on
// the lock.
class PinFrames : public Frames {
protected:
  void SetUp() override {
    // A failed ASSERT_TRUE inside this lambda returns only from the lambda and SetUp() would go
    // on. The checks after start() then catch a store without a PIN.
    start({"/usr/bin/Velmora"}, [](client_core::storage::SqliteStore &store) {
      velmora::testing::add_signed_in_account(store, false);
      ASSERT_TRUE(store.configure_pin("123456"));
    });
    ASSERT_FALSE(app().unlocked);
    frame();
    ASSERT_NE(widget("pin-unlock-submit"), nullptr) << "the lock shows";
  }
  // Writes the text straight into the field's state and clicks. The button is enabled only with
  // six digits, so a shorter PIN passed here would not be submitted.
  void enter(std::string_view pin) {
    app().pin_lock.text = std::string(pin);
    click("pin-unlock-submit");
  }
};

TEST_F(PinFrames, TheFieldKeepsSixDigitsAndUnlockWaitsForTheSixth) {
  EXPECT_TRUE(painted("••••••"));
  app().pin_lock.text = "12345";
  frame();
  EXPECT_FALSE(widget("pin-unlock-submit")->enabled);
  // The field is filtered while the frame is drawn, so pasted text is put right before the button
  // looks at its length.
  app().pin_lock.text = "12a 3456789";
  frame();
  EXPECT_EQ(app().pin_lock.text, "123456");
  EXPECT_TRUE(widget("pin-unlock-submit")->enabled);
}

TEST_F(PinFrames, ThreeWrongPinsLockForFiveMinutesAndTheFieldReturnsAfterwards) {
  enter("000000");
  EXPECT_EQ(app().security_page_error, "Attempts remaining: 2");
  // A wrong PIN empties the field; a store error, tested further down, keeps it.
  EXPECT_TRUE(app().pin_lock.text.empty());
  enter("000001");
  EXPECT_EQ(app().security_page_error, "Attempts remaining: 1");
  enter("000002");
  EXPECT_EQ(app().security_page_error, "Locked for 5 minutes");
  frame();
  EXPECT_EQ(widget("pin-unlock-submit"), nullptr) << "no field or button while locked out";
  // Two texts are accepted because the clock may move on by a second between the third attempt and
  // this frame.
  EXPECT_TRUE(painted("Try again in 05:00") || painted("Try again in 04:59"));
  EXPECT_FALSE(painted("Locked for 5 minutes")) << "nothing else is drawn during the lock-out";
  EXPECT_FALSE(app().unlocked);

  // A second state over the same store (a restart) still counts down.
  {
    // Opened separately from the program's own store, so this reads what was really written and
    // not what the program keeps in memory.
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    auto state = store->pin_security_state();
    ASSERT_TRUE(state);
    // The end of the lock-out is stored as a point in time, not as seconds left, so it goes on
    // running out while the program is closed.
    EXPECT_GT(state->locked_until, app().now_unix());
  }

  // Past `locked_until` the field is back, with the error still under the button.
  const int64_t after = app().pin_state.locked_until + 1;
  // Moves the program's clock past the end in place of waiting five minutes. The value is captured
  // by copy, so a later change of pin_state cannot move it.
  app().unix_clock = [after] { return after; };
  frame();
  ASSERT_NE(widget("pin-unlock-submit"), nullptr);
  EXPECT_TRUE(painted("Locked for 5 minutes"));
  // The lock-out ending is enough by itself: the right PIN works at the first try afterwards and
  // also clears the old error.
  enter("123456");
  EXPECT_TRUE(app().unlocked);
  EXPECT_FALSE(app().security_page_error);
  frame();
  EXPECT_EQ(widget("pin-unlock-submit"), nullptr) << "the main screen follows at once";
}

TEST_F(PinFrames, AStoreErrorShowsItsTextAndKeepsTheTypedPin) {
  // Removing the table makes the check of the PIN fail inside the store, so the error is a real
  // one and not a wrong PIN.
  ASSERT_TRUE(app().core->store().connection().execute_batch("DROP TABLE app_security;"));
  enter("123456");
  EXPECT_FALSE(app().unlocked);
  ASSERT_TRUE(app().security_page_error);
  // The PIN was never judged, so it stays in the field for another try.
  EXPECT_EQ(app().pin_lock.text, "123456");
  frame();
  EXPECT_NE(widget("pin-unlock-submit"), nullptr) << "the last known state keeps the field";
}

TEST_F(PinFrames, ARestartDuringTheLockOutShowsTheCountdown) {
  for (const char *wrong : {"000000", "000001", "000002"})
    enter(wrong);
  ASSERT_EQ(app().security_page_error, "Locked for 5 minutes");
  // The next run: a new state over the same store.
  TearDown();
  // No callback this time, so the accounts and the running lock-out can only come from what the
  // first run stored. The framework calls TearDown() once more at the end, for this second state.
  start({"/usr/bin/Velmora"});
  frame();
  EXPECT_FALSE(app().unlocked);
  EXPECT_EQ(widget("pin-unlock-submit"), nullptr);
  // Only the start of the text is compared, since the seconds left depend on how long the restart
  // took.
  EXPECT_TRUE(painted("Try again in 0"));
}

// ---- first-run setup ------------------------------------------------------------------------

class SetupFrames : public Frames {
protected:
  // Puts an options file in place with two keys the setup does not own, so the tests can see
  // whether they survive. It does not start the program, because each test picks its own arguments
  // and some change the folders first.
  void SetUp() override {
    namespace options = app::install_options;
    std::filesystem::create_directories(options::install_options_path().parent_path());
    ASSERT_TRUE(options::write_install_options(
        {{"DarkMode", false}, {"ScreenRecording", nlohmann::json::object({{"fps", 30}})}}));
    autostart_entry_ = velmora::testing::test_folder() / "home/.config/autostart/velmora.desktop";
  }
  void start_setup() { start({"/usr/bin/Velmora", "--first-run-setup"}); }
  // Throws when the file is missing or is not valid JSON, which the framework reports as a failure
  // of the test.
  nlohmann::json file(const std::filesystem::path &path) {
    return nlohmann::json::parse(read_file(path));
  }
  std::filesystem::path autostart_entry_;
};

TEST_F(SetupFrames, WithoutTheArgumentTheCardNeverShows) {
  start();
  EXPECT_FALSE(app().first_run_setup);
  EXPECT_EQ(widget("initial-setup-finish"), nullptr);
}

TEST_F(SetupFrames, ItOpensInRussianAndEnglishSwitchesEveryTextAtOnce) {
  start_setup();
  ASSERT_TRUE(app().first_run_setup);
  EXPECT_TRUE(painted("Первоначальная настройка Velmora"));
  EXPECT_TRUE(painted("Завершить настройку"));
  click("initial-setup-language-en");
  EXPECT_EQ(app().first_run_setup->language, client_core::localization::AppLanguage::English);
  // The click changes the language in the state; the texts are read from a frame drawn after it.
  frame();
  for (const char *text :
       {"Set up Velmora", "Review these options before the first launch.", "Language",
        "Automatically check for signed updates", "Start background mode when signing in to macOS",
        "Open the app after setup", "Finish setup"})
    EXPECT_TRUE(painted(text)) << text;
  // The first words are enough: a label left in Russian would still contain them.
  EXPECT_FALSE(painted("Первоначальная"));
  EXPECT_FALSE(painted("Завершить"));
}

TEST_F(SetupFrames, FinishWritesTheSixKeysToBothFilesAndKeepsTheOthers) {
  namespace options = app::install_options;
  start_setup();
  click("initial-setup-language-en");
  // Both options start switched off, so one click turns each on. The asserts below make sure of
  // that before the result is judged.
  click("initial-setup-auto-updates");
  click("initial-setup-autostart");
  ASSERT_TRUE(app().first_run_setup->auto_updates);
  ASSERT_TRUE(app().first_run_setup->autostart);
  // A far-off time, so that the zero expected after finishing can only come from the setup itself.
  app().next_update_check = 1e9;
  // Taken before the click as the lower bound for the stored time, which needs no fixed clock.
  const int64_t before = app().now_unix();
  click("initial-setup-finish");
  EXPECT_FALSE(app().first_run_setup);
  EXPECT_EQ(app().language, client_core::localization::AppLanguage::English);
  EXPECT_TRUE(app().auto_updates);
  EXPECT_TRUE(app().autostart);
  EXPECT_EQ(app().next_update_check, 0) << "the update check is due at once";
  // "Open the app after setup" was left on, so the program goes on running. The case where it
  // closes has its own test.
  EXPECT_EQ(host_.count<app::command::Close>(), 0u);
  for (const auto &path :
       {options::install_options_path(), options::install_options_backup_path()}) {
    const auto written = file(path);
    EXPECT_EQ(written["Language"], "en") << path;
    EXPECT_EQ(written["AutoUpdatesSelected"], true);
    EXPECT_EQ(written["AutoStartSelected"], true);
    EXPECT_EQ(written["LaunchAfterInstall"], true);
    EXPECT_EQ(written["SetupCompleted"], true);
    ASSERT_TRUE(written["SetupCompletedAtUnix"].is_number_integer());
    EXPECT_GE(written["SetupCompletedAtUnix"].get<int64_t>(), before);
    // These two keys were written by SetUp(). Finishing has to merge into the existing object,
    // since writing a new one would lose them.
    EXPECT_EQ(written["DarkMode"], false);
    EXPECT_EQ(written["ScreenRecording"]["fps"], 30);
  }
  EXPECT_TRUE(std::filesystem::exists(autostart_entry_));
  frame();
  EXPECT_EQ(widget("initial-setup-finish"), nullptr) << "the setup never returns in this run";
}

TEST_F(SetupFrames, AClockBefore1970IsWrittenAsZero) {
  start_setup();
  // A negative time is raised to zero before it is written, so -5 becomes 0.
  app().unix_clock = [] { return int64_t{-5}; };
  click("initial-setup-finish");
  EXPECT_EQ(file(app::install_options::install_options_path())["SetupCompletedAtUnix"], 0);
}

TEST_F(SetupFrames, AFailedAutostartLeavesBothFilesAsTheyWereAndShowsTheText) {
  namespace options = app::install_options;
  // The autostart folder's place is taken by a file: the entry cannot be made, even as root.
  std::filesystem::create_directories(autostart_entry_.parent_path().parent_path());
  // The temporary stream is closed at the end of this statement, so the blocking file is complete
  // before the program starts.
  std::ofstream(autostart_entry_.parent_path()) << "in the way";
  start_setup();
  // Both files are read after the start, so anything the program does to them on starting is
  // already in the text compared later.
  const std::string main_before = read_file(options::install_options_path());
  const std::string backup_before = read_file(options::install_options_backup_path());
  click("initial-setup-autostart");
  click("initial-setup-finish");
  ASSERT_TRUE(app().first_run_setup);
  ASSERT_TRUE(app().first_run_setup->error);
  EXPECT_TRUE(app().first_run_setup->error->starts_with("Could not create the autostart directory"))
      << *app().first_run_setup->error;
  // A failed finish must leave no trace: if SetupCompleted were written before the entry is known
  // to exist, the files would claim a choice that never took effect.
  EXPECT_EQ(read_file(options::install_options_path()), main_before);
  EXPECT_EQ(read_file(options::install_options_backup_path()), backup_before);
  frame();
  EXPECT_TRUE(painted(*app().first_run_setup->error));
  EXPECT_NE(widget("initial-setup-finish"), nullptr);

  // Once the folder can be made, the same choices finish.
  std::filesystem::remove(autostart_entry_.parent_path());
  // The check box is not clicked again: the failed attempt kept the choices, and a second click
  // would switch autostart off.
  click("initial-setup-finish");
  EXPECT_FALSE(app().first_run_setup);
  EXPECT_EQ(file(options::install_options_path())["AutoStartSelected"], true);
  EXPECT_TRUE(std::filesystem::exists(autostart_entry_));
}

TEST_F(SetupFrames, WithoutOpenTheAppFinishingClosesTheProgram) {
  start_setup();
  click("initial-setup-launch-after");
  ASSERT_FALSE(app().first_run_setup->launch_after_install);
  click("initial-setup-finish");
  EXPECT_FALSE(app().first_run_setup);
  EXPECT_TRUE(app().quitting);
  // The options are still written before the program closes, as the next line shows; closing is
  // not the same as cancelling.
  EXPECT_EQ(host_.count<app::command::Close>(), 1u);
  EXPECT_EQ(file(app::install_options::install_options_path())["LaunchAfterInstall"], false);
}

TEST(SetupCard, AHundredPointWindowGivesAOnePointColumn) {
  ui::toolkit::Headless h({100, 120});
  velmora::testing::gui::TestFrameHost host(h.ctx());
  const std::vector<std::string> args{"/usr/bin/Velmora", "--first-run-setup"};
  auto app = MessengerApp::new_with_core(
      host, args, std::nullopt, std::nullopt,
      std::unexpected(client_core::service::CoreError::message("no store")));
  // Starts as true so that the check below fails unless the screen ran and reported that nobody
  // pressed Finish.
  bool finish = true;
  // The card's size is kept in the area's state from one pass to the next, so a few passes are
  // drawn before it is read.
  for (int pass = 0; pass < 3; ++pass)
    h.run([&](ui::toolkit::Context &ctx) {
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), ctx.screen_rect(), ctx.screen_rect());
      finish = app->initial_setup_screen(ui, 5.0);
    });
  EXPECT_FALSE(finish);
  const auto *state = h.ctx().area_state(ui::toolkit::Id::from_text("initial-setup-card"));
  ASSERT_NE(state, nullptr);
  // The margins and a one-point column; only widgets with a size of their own (the check boxes)
  // reach past it, and the card still fits in the window.
  EXPECT_GE(state->size.x, 69.0f);
  EXPECT_LT(state->size.x, 100.0f);
}

// As the user nobody the autostart folder cannot be written: the finish fails for real.
constexpr const char *setup_shared_variable = "VELMORA_TEST_SETUP_FOLDER";

TEST(SetupAsAnotherUser, DISABLED_ChildCannotWriteTheAutostartEntry) {
  // The parent test sets this variable. Without it the child has no folder to work in and stops
  // before it touches the user's own configuration.
  const char *shared = std::getenv(setup_shared_variable);
  ASSERT_NE(shared, nullptr) << "runs only as the child of AnUnwritableAutostartFolder";
  ::setenv("XDG_DATA_HOME", (std::filesystem::path(shared) / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (std::filesystem::path(shared) / "config").c_str(), 1);
  // The child has its own host and no Frames fixture, and it must be created with the two
  // variables above already set, since they decide which folders the program uses.
  velmora::testing::HeadlessFrameHost host;
  const std::vector<std::string> args{"/usr/bin/Velmora", "--first-run-setup"};
  auto app = MessengerApp::new_with_core(
      host, args, std::nullopt, std::nullopt,
      std::unexpected(client_core::service::CoreError::message("no store")));
  ASSERT_TRUE(app->first_run_setup);
  // The choice is set directly and finish_initial_setup() is called without drawing, because only
  // the writing is of interest here. The setup needs no store, so the core can stay an error.
  app->first_run_setup->autostart = true;
  app->finish_initial_setup(host);
  ASSERT_TRUE(app->first_run_setup);
  ASSERT_TRUE(app->first_run_setup->error);
  EXPECT_TRUE(app->first_run_setup->error->starts_with("Could not enable Linux auto start: "))
      << *app->first_run_setup->error;
  // The system's own reason has to be part of the text, which also proves that the folder's
  // permissions caused the failure and not something else, such as a missing path.
  EXPECT_NE(app->first_run_setup->error->find("Permission denied"), std::string::npos)
      << *app->first_run_setup->error;
  EXPECT_EQ(host.count<app::command::Close>(), 0u);
}

TEST(SetupAsAnotherUser, AnUnwritableAutostartFolder) {
  // Only root may switch to another user, and root itself could write to the folder whatever its
  // mode says. The failure can therefore be seen only in a child running as nobody.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The process id keeps the folders of test programs running at the same time apart.
  const std::filesystem::path shared =
      std::filesystem::path("/tmp") / ("velmora-setup-" + std::to_string(::getpid()));
  // This layout has to match the variables the child sets: the options lie under "data" and the
  // autostart folder under "config".
  const std::filesystem::path options_folder = shared / "data" / "orvane" / "velmora";
  const std::filesystem::path autostart = shared / "config" / "autostart";
  std::filesystem::create_directories(options_folder);
  std::filesystem::create_directories(autostart);
  // The two texts differ on purpose, so copying one file over the other would be noticed as well
  // as a change to either.
  const std::string main_bytes = R"({"DarkMode": true, "Language": "en"})";
  const std::string backup_bytes = R"({"DarkMode": true})";
  std::ofstream(options_folder / "install-options.json", std::ios::binary) << main_bytes;
  std::ofstream(options_folder / "install-options.backup.json", std::ios::binary) << backup_bytes;
  // The modes are set explicitly because the process's umask may have made the new folders
  // stricter. With 0755 nobody can enter and list them but not create anything inside, and every
  // level needs it for the path to be passable.
  for (const auto &folder : {shared, shared / "data", shared / "data" / "orvane", options_folder,
                             shared / "config", autostart})
    ::chmod(folder.c_str(), 0755);
  // Readable for nobody, so the child can load the options and fails only at the autostart entry.
  for (const char *name : {"install-options.json", "install-options.backup.json"})
    ::chmod((options_folder / name).c_str(), 0644);

  const auto child = velmora::testing::run_test_as_nobody(
      "SetupAsAnotherUser.DISABLED_ChildCannotWriteTheAutostartEntry", setup_shared_variable,
      shared, shared / "child.log");
  EXPECT_TRUE(child.passed) << child.log;
  EXPECT_EQ(read_file(options_folder / "install-options.json"), main_bytes);
  EXPECT_EQ(read_file(options_folder / "install-options.backup.json"), backup_bytes);
  // Not even a partly written entry may stay behind.
  EXPECT_TRUE(std::filesystem::is_empty(autostart));
  // The checks above are EXPECTs, which do not return early, so the folder is removed even when
  // one of them fails.
  std::filesystem::remove_all(shared);
}

// ---- startup splash -------------------------------------------------------------------------

// The shapes the painters leave on the background layer in one pass.
std::vector<ui::toolkit::ClippedShape>
painted_shapes(ui::toolkit::Headless &h, ui::toolkit::Rect rect, double t, float o, bool badge) {
  // Draws one pass with the chosen painter alone. The badge takes no time value, so `t` has no
  // effect when `badge` is set.
  h.run([&](ui::toolkit::Context &ctx) {
    ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), ui::toolkit::Id::from_text("root"),
                       ctx.screen_rect(), ctx.screen_rect());
    if (badge)
      app::paint_splash_version_badge(ui, rect, o);
    else
      app::startup_animation::paint(ui, rect, t, o);
  });
  const auto &all = h.shapes(ui::toolkit::LayerId::background());
  // The layer's own count limits how much of the list belongs to this pass, and the smaller of the
  // two numbers keeps the index inside the list. Empty placeholder shapes are left out, so an
  // empty result really means that nothing was drawn.
  const std::size_t n =
      std::min(all.size(), h.ctx().layer_shape_count(ui::toolkit::LayerId::background()));
  std::vector<ui::toolkit::ClippedShape> out;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::holds_alternative<ui::toolkit::NoShape>(all[i].shape)) out.push_back(all[i]);
  return out;
}

// Each pair brackets a threshold of opacity: the animation appears somewhere between 0.0005 and
// 0.002, the badge between 0.005 and 0.02. The last rectangle runs from x 10 to x 10, so it has no
// width and nothing is drawn even at full opacity.
TEST(Splash, BelowItsThresholdsNothingIsDrawn) {
  ui::toolkit::Headless h({800, 600});
  const ui::toolkit::Rect rect{{0, 0}, {800, 600}};
  EXPECT_TRUE(painted_shapes(h, rect, 1.0, 0.0005f, false).empty());
  EXPECT_FALSE(painted_shapes(h, rect, 1.0, 0.002f, false).empty());
  EXPECT_TRUE(painted_shapes(h, rect, 1.0, 0.005f, true).empty());
  EXPECT_FALSE(painted_shapes(h, rect, 1.0, 0.02f, true).empty());
  EXPECT_TRUE(painted_shapes(h, ui::toolkit::Rect{{10, 10}, {10, 300}}, 1.0, 1.0f, false).empty());
}

TEST(Splash, TheScaleFollowsTheShorterSide) {
  // The scale is the shorter side divided by 650, kept between 0.4 and 1.1. Here 1200 / 650 is
  // about 1.85 and is cut to 1.1; 620 / 650 stays as it is; 200 / 650 is about 0.31 and is raised
  // to 0.4.
  EXPECT_FLOAT_EQ(splash::scene({{0, 0}, {2000, 1200}}, 1.0).s, 1.1f);
  EXPECT_NEAR(splash::scene({{0, 0}, {900, 620}}, 1.0).s, 620.0f / 650.0f, 1e-6);
  EXPECT_FLOAT_EQ(splash::scene({{0, 0}, {200, 200}}, 1.0).s, 0.4f);
  // The rectangle does not start at zero, so its offset has to count: the middle is (100 + 1000) /
  // 2 = 550 across and (50 + 670) / 2 = 360 down, and the scene sits 25 points above that.
  const auto sc = splash::scene({{100, 50}, {1000, 670}}, 1.0);
  EXPECT_FLOAT_EQ(sc.centre.x, 550.0f);
  EXPECT_FLOAT_EQ(sc.centre.y, 360.0f - 25.0f);
}

TEST(Splash, AtOnePointSevenFiveTheBeadsLieOnTheRectangle) {
  const ui::toolkit::Rect rect{{0, 0}, {1180, 760}};
  const auto sc = splash::scene(rect, 1.75);
  // At this moment the beads have fully reached the rectangle and have not begun to leave it.
  // Exact values are needed, since any blend in between would pull the beads off their points.
  ASSERT_EQ(sc.k, 1.0);
  ASSERT_EQ(sc.exit, 0.0);
  for (int i = 0; i < splash::ring_count; ++i)
    for (int n = 0; n < splash::beads_per_ring; ++n) {
      const auto b = splash::bead_position(sc, i, n);
      const auto q = splash::bead_rectangle_point(sc, i, n);
      EXPECT_FLOAT_EQ(b.x, q.x) << i << " " << n;
      EXPECT_FLOAT_EQ(b.y, q.y) << i << " " << n;
      // Dividing by the scale brings the distances back to unscaled units. A point lies on the
      // outline when it is 63 from the centre across or 57 down, so one of the two is enough.
      const float dx = std::abs(q.x - sc.centre.x) / sc.s;
      const float dy = std::abs(q.y - sc.centre.y) / sc.s;
      EXPECT_TRUE(std::abs(dx - 63.0f) < 1e-3f || std::abs(dy - 57.0f) < 1e-3f) << i << " " << n;
    }
  // And the painter puts its beads there: circles of radius 3·s at every rectangle point.
  ui::toolkit::Headless h({1180, 760});
  const auto shapes = painted_shapes(h, rect, 1.75, 1.0f, false);
  int beads = 0;
  for (const auto &s : shapes)
    if (const auto *c = std::get_if<ui::toolkit::CircleShape>(&s.shape))
      for (int i = 0; i < splash::ring_count; ++i)
        for (int n = 0; n < splash::beads_per_ring; ++n) {
          const auto q = splash::bead_rectangle_point(sc, i, n);
          // Radius and place must both match, so circles of another size drawn at the same point
          // are not counted as beads.
          if (std::abs(c->radius - 3.0f * sc.s) < 1e-4f && std::abs(c->center.x - q.x) < 1e-3f &&
              std::abs(c->center.y - q.y) < 1e-3f) {
            ++beads;
            // Setting both counters to their limits leaves both loops, so one circle counts once
            // even if it matches more than one point.
            n = splash::beads_per_ring;
            i = splash::ring_count;
          }
        }
  EXPECT_EQ(beads, splash::ring_count * splash::beads_per_ring);
}

TEST(Splash, AtThreeSecondsTheOrbitsAreWideAgain) {
  const ui::toolkit::Rect rect{{0, 0}, {1180, 760}};
  const auto two = splash::scene(rect, 2.0);
  const auto three = splash::scene(rect, 3.0);
  // The ratio is about 7.55. Both scenes use the same rectangle, so its scale cancels out and only
  // the change over time is compared.
  for (int i = 0; i < splash::ring_count; ++i)
    EXPECT_NEAR(splash::ring_radius(three, i) / splash::ring_radius(two, i), 4.38 / 0.58, 1e-4);
}

TEST(Splash, TheBadgeOnANarrowWindowAndItsText) {
  const auto badge = splash::badge_layout({{0, 0}, {300, 600}});
  // The pill takes the window's width less 16 on each side, 300 - 32 = 268, and its top lies 52
  // above the bottom edge, 600 - 52 = 548.
  EXPECT_FLOAT_EQ(badge.pill.width(), 268.0f);
  EXPECT_FLOAT_EQ(badge.pill.min.x, 16.0f);
  EXPECT_FLOAT_EQ(badge.pill.min.y, 548.0f);
  EXPECT_FLOAT_EQ(badge.pill.height(), 30.0f);
  EXPECT_EQ(badge.max_chars, 38u);
  const auto wide = splash::badge_layout({{0, 0}, {1180, 40}});
  // A wide window stops the pill at 360, centred at (1180 - 360) / 2 = 410. With a height of only
  // 40 the usual place would be 40 - 52 = -12, so the top is held at 18.
  EXPECT_FLOAT_EQ(wide.pill.width(), 360.0f);
  EXPECT_FLOAT_EQ(wide.pill.min.x, 410.0f);
  EXPECT_FLOAT_EQ(wide.pill.min.y, 18.0f);
  EXPECT_TRUE(splash::version_line().starts_with("Version "));
  EXPECT_NE(splash::version_line().find(" | "), std::string::npos);
}

// Builds the program by hand rather than through start(), so that the tests decide the time of
// every pass from the first one on with at().
class SplashFrames : public Frames {
protected:
  void SetUp() override {
    desk_.emplace(api_);
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    // The endpoint is read from the environment at this point, so api_url_ must already be in
    // place. The store is moved into the core and may not be used here afterwards.
    ClientCore core(std::move(*store),
                    client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
    const std::vector<std::string> args{"/usr/bin/Velmora"};
    app_.emplace(
        MessengerApp::new_with_core(host_, args, std::nullopt, std::nullopt, std::move(core)));
    app().language = client_core::localization::AppLanguage::English;
    ui::probe::set_recording(host_.ctx(), true);
  }
  std::optional<fake::AuthDesk> desk_;
};

TEST_F(SplashFrames, AClickDuringTheFadeReachesNothingBelow) {
  app().login_identifier = "ann";
  app().login_password = "correct horse";
  // The first pass sets the start of the splash; the later times bring it into the fade, when the
  // sign-in card is already drawn underneath.
  at(0.0);
  at(2.45);
  at(2.5);
  const auto *button = widget("auth-login-submit");
  ASSERT_NE(button, nullptr) << "the signed-out card is drawn under the fade";
  auto &h = host_.headless();
  // The button's place is read before another pass is drawn. After that the widget is looked up
  // anew instead of using the old pointer.
  h.move_pointer(button->rect.center());
  at(2.52);
  at(2.55);
  // Two passes have gone by with the pointer over the button, so a missing hover is due to the
  // fade's claim and not to a pointer that has not been noticed yet.
  EXPECT_FALSE(widget("auth-login-submit")->hovered);
  // The press and the release are seen by different passes, as in a real click, so the button
  // would have reacted if the input had reached it.
  h.set_button(ui::toolkit::PointerButton::primary, true);
  at(2.58);
  h.set_button(ui::toolkit::PointerButton::primary, false);
  at(2.6);
  at(2.65);
  EXPECT_FALSE(app().security_job.running());
  EXPECT_FALSE(app().sign_in_notice);

  // Once the fade is over the same click signs in.
  at(3.1);
  click("auth-login-submit");
  // A fast answer may already have ended the job by now, so an open challenge counts as a started
  // sign-in too.
  EXPECT_TRUE(app().security_job.running() || app().login_challenge);
  // Lets the job finish before the fixture takes down the server it is talking to.
  until_idle();
}

// The program's tests click only once a pass without the claim was drawn: the probe shows it in
// every pass that takes the clicks, and in no other.
TEST_F(SplashFrames, TheProbeShowsTheFadesClaimOnItsPassesOnly) {
  // The times rise, as the passes of a real run do. The claim begins after 2.0 and is there by
  // 2.42; at exactly 3.0 it is gone, so the end of the fade does not belong to it.
  const struct {
    double at;
    bool claimed;
  } passes[] = {{0.0, false}, {2.0, false}, {2.42, true}, {2.7, true},
                {2.99, true}, {3.0, false}, {3.5, false}};
  for (const auto &pass : passes) {
    at(pass.at);
    const auto *claim = widget("startup-animation-input");
    EXPECT_EQ(claim != nullptr, pass.claimed) << pass.at;
    // Over the card it covers: the sign-in button under it takes no click then.
    const auto *button = widget("auth-login-submit");
    // The button is looked for only where it is drawn, so a pass without the sign-in card does not
    // fail here; the claim itself was already checked above.
    if (claim != nullptr && button != nullptr)
      EXPECT_TRUE(claim->rect.contains(button->rect.center())) << pass.at;
  }
}

} // namespace
