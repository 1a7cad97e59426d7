// Code sign-in, registration, the password and e-mail flows and the workspace switch of a
// sign-in, against the fake API's sign-in desk over HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "common/json.hpp"

#include "client_core/protocol/auth.hpp"
#include "client_core/storage/account_storage.hpp"
#include "support/memory_keyring.hpp"
#include "tests/client_core/service/account_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace auth = client_core::protocol::auth;
using client_core::models::LoginDraft;
using client_core::models::RegistrationDraft;
using client_core::service::ClientCore;
using client_core::service::CoreError;
using nlohmann::json;
using velmora::testing::ann;
using velmora::testing::bob;

// A file that cannot be opened gives an empty string, so a comparison with the expected JSON fails
// instead of throwing.
std::string read_file(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Passes every registration rule. The names and the e-mail carry outer spaces so that tests can
// see them trimmed, " cara " arriving as "cara", and the phone holds 11 digits among its
// punctuation.
RegistrationDraft good_draft() {
  return RegistrationDraft{
      "  Cara ", " Moss", " cara ", " cara@example.test ", "+7 (999) 123-45-67", "long enough"};
}

// Each test begins signed out, with an in-memory keyring and a core on the single-account
// database. The fake server, its sign-in desk and the published device keys come from the base
// fixture.
class SignInTest : public velmora::testing::AccountFixture {
protected:
  void SetUp() override {
    // Installed before the core opens its database, so the core's session reads and writes in the
    // test go to this keyring.
    keyring = velmora::testing::MemoryKeyring::install();
    core = open(legacy_database());
    ASSERT_TRUE(core);
  }

  // Folds "could not read" and "no session" into nullopt, but a read error also fails the test. A
  // check that no session exists therefore cannot pass because of a broken read.
  std::optional<client_core::secure_storage::SecureSession> session_of(ClientCore &client) {
    auto session = client.store().auth_session();
    EXPECT_TRUE(session);
    return session ? *session : std::nullopt;
  }

  // Lets tests look up entries by name, beside what the store reports.
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<ClientCore> core;
};

// ---- sign-in by code ------------------------------------------------------------------------

TEST_F(SignInTest, BlankLoginOrPasswordIsRefusedBeforeAnyRequest) {
  for (const LoginDraft &draft :
       {LoginDraft{"", "pw"}, LoginDraft{"  ", "pw"}, LoginDraft{"ann", " \t"}}) {
    auto challenge = core->request_login_code(draft);
    ASSERT_FALSE(challenge);
    EXPECT_EQ(challenge.error().kind(), CoreError::Kind::message);
    EXPECT_EQ(challenge.error().to_string(), "login and password are required");
  }
  // A blank challenge id and a blank code share one message, so the caller cannot tell which of
  // the two was empty.
  for (const auto &[id, code] : {std::pair{"", "123456"}, std::pair{"challenge-1", "  "}}) {
    auto profile = core->verify_login_code(id, code);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().to_string(), "verification code is required");
  }
  // The counter covers both loops, which shows that all five refusals were decided locally.
  EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(SignInTest, CodeSignInStoresTheSessionAndPublishesThisDevice) {
  auto challenge = core->request_login_code(LoginDraft{"  ann ", "correct horse"});
  ASSERT_TRUE(challenge) << challenge.error().to_string();
  EXPECT_EQ(challenge->delivery_method, "email");
  // The padded login was trimmed before it was sent.
  EXPECT_EQ(json::parse(requests_to("/auth/login").at(0).body)["login"], "ann");

  auto profile = core->verify_login_code(challenge->challenge_id, "123456");
  ASSERT_TRUE(profile) << profile.error().to_string();
  EXPECT_EQ(profile->username, "ann");
  EXPECT_EQ(profile->server_user_id, 42);
  EXPECT_EQ(profile->public_user_id, 4200);

  const json verify = json::parse(requests_to("/auth/login/verify").at(0).body);
  EXPECT_EQ(verify["device_name"], "test-box");
  EXPECT_EQ(verify["device_os"], "linux");

  const auto session = session_of(*core);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->server_user_id, 42);
  EXPECT_TRUE(desk.session_live(session->session_id.value()));
  // Signing in the account whose database is open stays in it.
  EXPECT_FALSE(account_ui::RESTART.load());
  EXPECT_FALSE(fs::exists(data_folder() / "active-account.json"));

  // Sign-in has already created the identity and this call returns the same one. A new identity
  // would have a device id under which nothing was published, and the lookup below would fail.
  const auto identity = core->store().ensure_device_identity(profile->id);
  ASSERT_TRUE(identity);
  const auto published = device_keys.find(identity->device_id, "x25519+ed25519");
  ASSERT_TRUE(published);
  // The keys were published with the access token of the session that was stored, so the server
  // ties them to this sign-in.
  EXPECT_EQ(published->token, session->access_token);
  EXPECT_EQ(published->public_key, identity->public_key_bundle);
  EXPECT_TRUE(device_keys.find(identity->device_id, "signal-x3dh+ratchet:v1"));
}

TEST_F(SignInTest, ServerRefusalsPassThroughAndStoreNothing) {
  auto wrong_password = core->request_login_code(LoginDraft{"ann", "wrong"});
  ASSERT_FALSE(wrong_password);
  EXPECT_EQ(wrong_password.error().to_string(), "invalid login or password");

  auto challenge = core->request_login_code(LoginDraft{"ann", "correct horse"});
  ASSERT_TRUE(challenge);
  // The challenge is genuine here, so the refusal comes from the code alone, and the server's text
  // reaches the caller unchanged.
  auto wrong_code = core->verify_login_code(challenge->challenge_id, "000000");
  ASSERT_FALSE(wrong_code);
  EXPECT_EQ(wrong_code.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(wrong_code.error().to_string(), "invalid code");
  EXPECT_FALSE(session_of(*core));
}

TEST_F(SignInTest, AFailedKeyPublicationIsReportedButTheSessionStays) {
  // The session is stored although verification returns an error, so a failed result does not mean
  // that the device is signed out. Publishing under this one algorithm is enough to make the call
  // fail.
  device_keys.fail_algorithm("x25519+ed25519",
                             fake::Reply::json(503, R"({"error":"key store down"})"));
  auto profile = sign_in(*core, ann());
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().to_string(), "key store down");
  EXPECT_TRUE(session_of(*core));
}

// ---- registration ---------------------------------------------------------------------------

TEST_F(SignInTest, RegistrationRulesInTheirOrder) {
  struct Case {
    const char *what;
    RegistrationDraft draft;
    const char *expected; // nullptr: passes
  };
  // Starts from a fresh good draft each time, so a case breaks just what it changes and the
  // message can be traced to that rule.
  const auto with = [](auto change) {
    RegistrationDraft draft = good_draft();
    change(draft);
    return draft;
  };
  // A phone needs 7 to 15 digits, any plus in front and at most 40 bytes. The long one has only 8
  // digits but 2 + 39 + 7 = 48 bytes, so length alone rejects it. Passwords are counted in
  // characters after trimming: "пароль12" has 8 characters in 14 bytes and passes, while "
  // seven77  " shrinks from 11 characters to 7 and fails.
  const std::vector<Case> cases = {
      {"a good draft", good_draft(), nullptr},
      {"blank first name", with([](auto &d) { d.first_name = " "; }), "first name is required"},
      {"blank last name", with([](auto &d) { d.last_name = ""; }), "last name is required"},
      {"blank username", with([](auto &d) { d.username = "\t"; }), "username is required"},
      {"blank e-mail", with([](auto &d) { d.email = " "; }), "email is required"},
      {"everything blank", RegistrationDraft{}, "first name is required"},
      {"plus behind the first digit", with([](auto &d) { d.phone = "7+ (999) 123-45-67"; }),
       "enter a valid phone number"},
      {"six digits", with([](auto &d) { d.phone = "123-456"; }), "enter a valid phone number"},
      {"seven digits", with([](auto &d) { d.phone = "123-4567"; }), nullptr},
      {"fifteen digits", with([](auto &d) { d.phone = "+123456789012345"; }), nullptr},
      {"sixteen digits", with([](auto &d) { d.phone = "1234567890123456"; }),
       "enter a valid phone number"},
      {"letters", with([](auto &d) { d.phone = "+7 999 CALL NOW"; }), "enter a valid phone number"},
      {"empty phone", with([](auto &d) { d.phone = ""; }), "enter a valid phone number"},
      {"over 40 bytes", with([](auto &d) { d.phone = "+1" + std::string(39, ' ') + "2345678"; }),
       "enter a valid phone number"},
      {"phone rule before password rule", with([](auto &d) {
         d.phone = "1";
         d.password = "";
       }),
       "enter a valid phone number"},
      {"eight characters of any width", with([](auto &d) { d.password = "пароль12"; }), nullptr},
      {"seven characters between spaces", with([](auto &d) { d.password = "  seven77  "; }),
       "password must be at least 8 characters"},
  };
  for (const Case &c : cases) {
    auto checked = client_core::service::validate_registration(c.draft);
    if (c.expected == nullptr) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().kind(), CoreError::Kind::message) << c.what;
      EXPECT_EQ(checked.error().to_string(), c.expected) << c.what;
    }
  }
}

TEST_F(SignInTest, RegistrationSignsTheNewAccountIn) {
  // An empty draft breaks every rule, yet only the first is reported, and the request count below
  // stays at zero.
  auto refused = core->register_user(RegistrationDraft{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "first name is required");
  EXPECT_EQ(api.request_count(), 0u);

  auto profile = core->register_user(good_draft());
  ASSERT_TRUE(profile) << profile.error().to_string();
  EXPECT_EQ(profile->username, "cara");
  const json body = json::parse(desk.last_registration_body().value());
  EXPECT_EQ(body["firstName"], "Cara");
  EXPECT_EQ(body["email"], "cara@example.test");
  EXPECT_EQ(body["password"], "long enough");
  EXPECT_EQ(body["device_name"], "test-box");
  EXPECT_EQ(body["device_os"], "linux");
  // Registration needs no code step: its answer already carries the session, which is stored as
  // after a sign-in.
  const auto session = session_of(*core);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->server_user_id, profile->server_user_id);

  // The same draft passes the local rules again, so this refusal can only come from the server.
  auto taken = core->register_user(good_draft());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "username is already taken");
}

TEST_F(SignInTest, ChildAccountLeavesTheSignedInAccountAlone) {
  // The draft is valid, so what is refused here is the missing session.
  auto refused = core->create_child_account(good_draft());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "sign in before using server search");
  ASSERT_TRUE(sign_in(*core, ann()));
  const auto before = session_of(*core);

  RegistrationDraft invalid = good_draft();
  invalid.phone = "12";
  // Signing in has already sent requests, so the count is compared with this value and not with
  // zero.
  const size_t requests = api.request_count();
  EXPECT_EQ(core->create_child_account(invalid).error().to_string(), "enter a valid phone number");
  EXPECT_EQ(api.request_count(), requests);

  auto created = core->create_child_account(good_draft());
  ASSERT_TRUE(created) << created.error().to_string();
  bool found = false;
  for (const fake::DeskAccount &account : desk.accounts())
    found |= account.login == "cara";
  EXPECT_TRUE(found);
  // The whole session is compared, so storing the new account's tokens over ann's would show here.
  EXPECT_EQ(session_of(*core), before);
  EXPECT_EQ(core->active_profile().value()->username, "ann");
}

// ---- passwords and e-mail -------------------------------------------------------------------

TEST_F(SignInTest, PasswordResetRulesComeBeforeAnyRequest) {
  struct Case {
    const char *login;
    std::string password;
    std::string confirmation;
    const char *expected;
  };
  // The order of the rules matters: "short" and "other" are both too short as well, but the
  // mismatch is reported first. The 80-byte password passes the minimum and fails on the upper
  // limit.
  const std::vector<Case> cases = {
      {" ", "long enough", "long enough", "login is required"},
      {"ann", "short", "other", "new password confirmation does not match"},
      {"ann", "seven77", "seven77", "new password must be at least 8 characters"},
      {"ann", std::string(80, 'a'), std::string(80, 'a'), "new password must not exceed 72 bytes"},
  };
  for (const Case &c : cases) {
    auto started = core->start_password_reset(c.login, c.password, c.confirmation);
    ASSERT_FALSE(started) << c.expected;
    EXPECT_EQ(started.error().to_string(), c.expected);
  }
  // Shows that the upper limit counts bytes: 40 characters would be well under 72 if characters
  // were counted.
  std::string wide;
  for (int i = 0; i < 40; ++i)
    wide += "ж"; // 40 characters in 80 bytes
  EXPECT_EQ(core->start_password_reset("ann", wide, wide).error().to_string(),
            "new password must not exceed 72 bytes");
  EXPECT_EQ(core->verify_password_reset(" ", "123456").error().to_string(),
            "verification code is required");
  EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(SignInTest, PasswordResetSetsTheNewPassword) {
  auto challenge = core->start_password_reset(" ann ", "brand new pw", "brand new pw");
  ASSERT_TRUE(challenge) << challenge.error().to_string();
  EXPECT_EQ(json::parse(requests_to("/auth/password-reset").at(0).body)["login"], "ann");

  // A wrong code does not use up the challenge, since the same id is accepted right after with the
  // right code.
  auto wrong = core->verify_password_reset(challenge->challenge_id, "999999");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "invalid code");
  ASSERT_TRUE(core->verify_password_reset(challenge->challenge_id, "123456"));
  EXPECT_FALSE(session_of(*core)); // no sign-in happens

  // The old password has to stop working; otherwise the sign-in below would not show that it was
  // replaced.
  EXPECT_EQ(core->request_login_code(LoginDraft{"ann", "correct horse"}).error().to_string(),
            "invalid login or password");
  fake::DeskAccount renewed = ann();
  renewed.password = "brand new pw";
  ASSERT_TRUE(sign_in(*core, renewed));
}

TEST_F(SignInTest, ConfirmedPasswordChangeSignsThisDeviceOut) {
  ASSERT_TRUE(sign_in(*core, ann()));
  const std::string token = core->auth_token().value();
  // Started directly at the endpoint, so in this test the core takes part from the verification
  // on.
  auto challenge = core->endpoint().start_password_change(token, "correct horse", "changed pw 1",
                                                          "changed pw 1");
  ASSERT_TRUE(challenge) << challenge.error();

  // A refused code must leave the session alone, because the password has not changed yet.
  auto wrong = core->verify_password_change(challenge->challenge_id, "000000");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "invalid code");
  EXPECT_TRUE(session_of(*core));

  // Success clears three things: the session, the active profile and the keyring entry. The entry
  // name has no account prefix because this is the single-account database.
  ASSERT_TRUE(core->verify_password_change(challenge->challenge_id, "123456"));
  EXPECT_FALSE(session_of(*core));
  EXPECT_EQ(core->active_profile().value(), std::nullopt);
  EXPECT_FALSE(keyring->stored("active-session"));
}

// A refresh that was under way could store its new session after the password change had cleared
// the old one, leaving the device signed in. The test forces that overlap: the refresh is held at
// the server, the change is confirmed meanwhile, and only then may the refresh finish. Clearing
// has to wait for the auth lock to come out last.
TEST_F(SignInTest, APasswordChangeClearsTheSessionAfterARefreshInFlight) {
  ASSERT_TRUE(sign_in(*core, ann()));
  const std::string token = core->auth_token().value();
  // The server confirms at once and leaves the refresh below valid.
  std::promise<void> confirmed;
  // The promise is fulfilled inside the handler, so the main thread learns that the change has
  // reached the server. It can be set just once, which fits the single verification sent here.
  api.route("POST", "/users/me/password-change/verify", [&](const fake::Request &) {
    confirmed.set_value();
    return fake::Reply::status_only(204);
  });

  // Another job refreshes under the auth lock; the server holds that refresh.
  desk.hold_refreshes();
  // Each thread opens its own core on the same database, so the ordering has to come from the
  // shared auth lock and not from state inside one core.
  std::thread refresher([&] {
    auto other = open(legacy_database());
    auto refreshed = other->refresh_rejected_auth_token(token);
    EXPECT_TRUE(refreshed) << refreshed.error().to_string();
  });
  // The change must not start before the refresh is at the server, because by then the refresher
  // holds the auth lock.
  desk.wait_for_held_refreshes(1);
  std::thread changer([&] {
    auto other = open(legacy_database());
    // No challenge was started in this test; the id is accepted because the route above confirms
    // whatever it receives.
    auto changed = other->verify_password_change("challenge-1", "123456");
    EXPECT_TRUE(changed) << changed.error().to_string();
  });
  // Releasing the refresh earlier could let it finish before the change was confirmed, and the two
  // would no longer overlap.
  confirmed.get_future().wait();
  desk.release_refreshes();
  refresher.join();
  changer.join();
  // The refreshed session was stored first and cleared after, never the other way round.
  EXPECT_FALSE(session_of(*core));
}

TEST_F(SignInTest, ConfirmedEmailChangeUpdatesTheProfileAndKeepsTheSession) {
  ASSERT_TRUE(sign_in(*core, ann()));
  const auto before = session_of(*core);
  // The address is padded on purpose; the profile below must hold it trimmed.
  auto challenge =
      core->endpoint().start_email_change(core->auth_token().value(), " ann@new.test ");
  ASSERT_TRUE(challenge) << challenge.error();
  auto profile = core->verify_email_change(challenge->challenge_id, "123456");
  ASSERT_TRUE(profile) << profile.error().to_string();
  EXPECT_EQ(profile->email, "ann@new.test");
  // The change has to reach the stored profile too, not just the returned one. Unlike a password
  // change, it leaves the session exactly as it was.
  EXPECT_EQ(core->active_profile().value()->email, "ann@new.test");
  EXPECT_EQ(session_of(*core), before);
}

// ---- the workspace switch of a sign-in ------------------------------------------------------

TEST_F(SignInTest, SigningInAnotherAccountMovesToItsDatabase) {
  ASSERT_TRUE(sign_in(*core, ann()));
  // Kept for later, because the switch removes the session locally and its id is still needed to
  // ask the server about it.
  const auto ann_session = session_of(*core);

  auto profile = sign_in(*core, bob());
  ASSERT_TRUE(profile) << profile.error().to_string();
  EXPECT_EQ(profile->username, "bob");
  EXPECT_TRUE(account_ui::RESTART.load());

  // The first switch names the signed-in account as the legacy database's owner.
  EXPECT_EQ(read_file(data_folder() / "active-account.json"), R"({"legacy":4200,"active":5100})");
  // A temporary left over from writing the selection would appear as a second name.
  EXPECT_EQ(selection_files(), std::vector<std::string>{"active-account.json"});

  // Ann is signed out here and on the server; her rows stay in her database.
  EXPECT_FALSE(session_of(*core));
  EXPECT_FALSE(desk.session_live(ann_session->session_id.value()));
  // The saved public id outlives the sign-out, so the database can still be matched to its owner.
  EXPECT_EQ(core->store().saved_public_user_id().value(), 4200);

  auto bob_core = open(account_database(5100));
  ASSERT_TRUE(bob_core);
  const auto bob_session = session_of(*bob_core);
  ASSERT_TRUE(bob_session);
  // An account has two ids: bob's database and keyring names use the public id 5100, while the
  // session carries the server id 51.
  EXPECT_EQ(bob_session->server_user_id, 51);
  EXPECT_TRUE(desk.session_live(bob_session->session_id.value()));
  EXPECT_EQ(bob_core->active_profile().value()->username, "bob");
  // Bob's session lives in his own keyring namespace.
  EXPECT_TRUE(keyring->stored("account-5100:active-session"));
  // Ann's entry, which has no prefix, is gone, so the two accounts do not share a keyring slot.
  EXPECT_FALSE(keyring->stored("active-session"));
}

// Without a public id there is no account database to choose, so bob's session replaces ann's in
// the open one, with no restart and no selection file.
TEST_F(SignInTest, AnAnswerWithoutPublicIdStaysInTheOpenDatabase) {
  ASSERT_TRUE(sign_in(*core, ann()));
  // The tokens are real ones from the desk, but the answer is built by hand so that its public id
  // can stay unset.
  const fake::DeskTokens tokens = desk.start_session(51);
  auth::AuthResponse answer;
  answer.token = tokens.access_token;
  answer.refresh_token = tokens.refresh_token;
  answer.expires_in = 3600;
  answer.session_id = tokens.session_id;
  answer.user.id = 51;
  answer.user.username = "bob";
  auto profile = core->complete_sign_in(std::move(answer));
  ASSERT_TRUE(profile) << profile.error().to_string();
  EXPECT_EQ(session_of(*core)->server_user_id, 51);
  EXPECT_FALSE(account_ui::RESTART.load());
  EXPECT_FALSE(fs::exists(data_folder() / "active-account.json"));
}

TEST_F(SignInTest, ASelectionThatCannotBeWrittenLeavesTheOldAccountSignedIn) {
  ASSERT_TRUE(sign_in(*core, ann()));
  const auto ann_session = session_of(*core);
  // A folder in the selection's place: the rename over it fails.
  fs::create_directories(data_folder() / "active-account.json" / "blocked");

  auto profile = sign_in(*core, bob());
  ASSERT_FALSE(profile);
  // The failure is reported as a file error and not as a server message, since the server had
  // accepted the sign-in.
  EXPECT_EQ(profile.error().kind(), CoreError::Kind::file);
  EXPECT_FALSE(account_ui::RESTART.load());
  EXPECT_TRUE(selection_files().empty()); // no temporary left

  // Ann stays signed in both here and on the server, so her session must not be given up before
  // the selection is in place.
  EXPECT_EQ(session_of(*core), ann_session);
  EXPECT_TRUE(desk.session_live(ann_session->session_id.value()));
  // Bob's database can be opened, but it must hold no session, or a later start there would find
  // him signed in after a switch that failed.
  auto bob_core = open(account_database(5100));
  ASSERT_TRUE(bob_core);
  EXPECT_FALSE(session_of(*bob_core));
  const std::vector<std::string> ended = desk.ended_sessions();
  // The server had already opened a session for bob. It is ended because the failed switch leaves
  // nobody to use it, and the next check makes sure that the one ended was not ann's.
  ASSERT_EQ(ended.size(), 1u); // bob's new session
  EXPECT_NE(ended[0], ann_session->session_id.value());
}

// Calls the commit step directly with answers that do not fit the account the switch was prepared
// for. It must refuse before it touches the selection, either database or any session on the
// server.
TEST_F(SignInTest, CommitRefusesAnAnswerForAnotherAccount) {
  ASSERT_TRUE(sign_in(*core, ann()));
  const auto ann_session = session_of(*core);
  const fake::DeskTokens tokens = desk.start_session(51);
  struct Case {
    const char *what;
    int64_t public_id;
    std::string refresh_token;
  };
  // The switch expects public id 6100. The first answer names 5100; the second names 6100 but has
  // no refresh token, and both are refused with the same message.
  for (const Case &c :
       {Case{"another user", 5100, tokens.refresh_token}, Case{"no refresh token", 6100, ""}}) {
    auth::AuthResponse answer;
    answer.token = tokens.access_token;
    answer.refresh_token = c.refresh_token;
    answer.session_id = tokens.session_id;
    answer.user.id = 51;
    answer.user.public_user_id = c.public_id;
    // Opened anew for each case because the commit takes the database and the answer by move. The
    // ids are 4200 for the owner of the legacy database and 6100 for the account to move to.
    auto target = core->open_account_database(data_folder(), {4200, 6100});
    ASSERT_TRUE(target);
    // The commit takes the guard as an argument, so the caller must already hold the auth lock.
    // The guard ends with each pass of the loop, which lets the next pass take the lock again.
    auto guard = client_core::service::lock_auth_session();
    ASSERT_TRUE(guard);
    auto profile = core->commit_workspace_switch(*guard, data_folder(), 4200, 6100,
                                                 std::move(*target), std::move(answer));
    ASSERT_FALSE(profile) << c.what;
    EXPECT_EQ(profile.error().to_string(), "the server returned an unexpected account") << c.what;
  }
  EXPECT_TRUE(selection_files().empty());
  EXPECT_TRUE(desk.ended_sessions().empty()); // nothing revoked
  EXPECT_EQ(session_of(*core), ann_session);
  // Opened again from disk to show that neither refused answer left a session in the target
  // database.
  auto target = open(account_database(6100));
  ASSERT_TRUE(target);
  EXPECT_FALSE(session_of(*target));
}

} // namespace
