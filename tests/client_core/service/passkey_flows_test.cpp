// Passkey sign-in, step-up, registration and recovery codes with a software FIDO2 key, against the
// fake API's passkey server and sign-in desk over HTTP.
#include <gtest/gtest.h>

#include <memory>

#include "common/json.hpp"

#include "client_core/passkeys.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/passkeys.hpp"
#include "support/fake_api/passkey_server.hpp"
#include "support/memory_keyring.hpp"
#include "support/passkeys/soft_authenticator.hpp"
#include "tests/client_core/service/account_fixture.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
namespace soft = velmora::testing::passkeys;
using client_core::passkeys::CeremonyDevices;
using client_core::secure_storage::SecureSession;
using client_core::service::ClientCore;
using client_core::service::CoreError;
using nlohmann::json;

// One key for the first ceremony, another for every later one: the user confirms with the key
// they have, then registers a new one.
CeremonyDevices keys_in_turn(std::shared_ptr<soft::SoftKey> first,
                             std::shared_ptr<soft::SoftKey> then) {
  CeremonyDevices devices;
  auto opened = std::make_shared<int>(0);
  devices.open_usb_hid =
      [=]() -> std::expected<std::unique_ptr<client_core::webauthn::UsbHidAccess>, std::string> {
    const auto key = (*opened)++ == 0 ? first : then;
    return std::make_unique<soft::SoftUsb>(std::vector<std::shared_ptr<soft::SoftKey>>{key});
  };
  devices.request_pin = [] { return std::optional<client_core::crypto::SecretText>(); };
  return devices;
}

class PasskeyFlowsTest : public velmora::testing::AccountFixture {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    core = open(legacy_database());
    ASSERT_TRUE(core);
    // Signed in as ann with a session the desk knows and the passkey server accepts.
    const fake::DeskTokens tokens = desk.start_session(42);
    fake::PasskeyServerConfig config{"https://127.0.0.1", "127.0.0.1"};
    config.session_token = tokens.access_token;
    passkeys = std::make_unique<fake::PasskeyServer>(api, config);
    desk.accept_tokens_of(*passkeys);
    auto stored = core->persist_auth_response(ann_answer(tokens));
    ASSERT_TRUE(stored) << stored.error().to_string();
  }

  SecureSession stored() {
    auto session = core->store().auth_session();
    EXPECT_TRUE(session && *session);
    return session && *session ? **session : SecureSession{};
  }

  // The first passkey, registered under the current session.
  void register_first() {
    auto profile = core->register_current_device_passkey(soft_devices.devices());
    ASSERT_TRUE(profile) << profile.error().to_string();
    ASSERT_EQ(passkeys->passkey_count(), 1u);
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<ClientCore> core;
  std::unique_ptr<fake::PasskeyServer> passkeys;
  std::shared_ptr<soft::SoftKey> key = std::make_shared<soft::SoftKey>();
  soft::SoftDevices soft_devices{{key}, {}};
};

TEST_F(PasskeyFlowsTest, BlankLoginIsRefusedBeforeAnyRequest) {
  const size_t before = api.request_count();
  auto answer = core->passkey_auth_response(soft_devices.devices(), "  \t");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(answer.error().to_string(), "login is required");
  EXPECT_EQ(api.request_count(), before);
  EXPECT_TRUE(key->asserted.empty());
}

TEST_F(PasskeyFlowsTest, FirstPasskeyIsRegisteredWithoutStepUp) {
  register_first();
  EXPECT_TRUE(requests_to("/auth/passkey/authenticate/start").empty());
  EXPECT_TRUE(requests_to("/auth/logout").empty());
  const json start = json::parse(requests_to("/auth/passkey/register/start").at(0).body);
  EXPECT_EQ(start["device_name"], "test-box");
  EXPECT_EQ(start["device_os"], "linux");
  // The registration's answer is the stored session now.
  EXPECT_EQ(stored().access_token, passkeys->issued_tokens().at(0));
}

TEST_F(PasskeyFlowsTest, PasskeySignInGivesAnAnswerThatSignsIn) {
  register_first();
  auto answer = core->passkey_auth_response(soft_devices.devices(), " ann ");
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->user.id, 42);
  EXPECT_EQ(json::parse(requests_to("/auth/passkey/authenticate/start").at(0).body)["login"],
            "ann");
  // Nothing is stored until the caller decides.
  EXPECT_EQ(stored().access_token, passkeys->issued_tokens().at(0));
  const std::string token = answer->token;
  ASSERT_TRUE(core->complete_sign_in(std::move(*answer)));
  EXPECT_EQ(stored().access_token, token);
}

TEST_F(PasskeyFlowsTest, SecondPasskeyStepsUpAndKeepsTheRegistrationSession) {
  register_first();
  auto second = std::make_shared<soft::SoftKey>();
  auto profile = core->register_current_device_passkey(keys_in_turn(key, second));
  ASSERT_TRUE(profile) << profile.error().to_string();
  EXPECT_EQ(passkeys->passkey_count(), 2u);
  EXPECT_EQ(key->asserted.size(), 1u);
  EXPECT_EQ(second->made.size(), 1u);
  const std::vector<std::string> tokens = passkeys->issued_tokens();
  ASSERT_EQ(tokens.size(), 3u); // first registration, step-up, second registration
  EXPECT_EQ(stored().access_token, tokens[2]);
  // The step-up session was ended on the server.
  const auto logouts = requests_to("/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(json::parse(logouts[0].body)["refresh_token"], "refresh-" + tokens[1]);
}

TEST_F(PasskeyFlowsTest, RejectedRegistrationAfterStepUpLeavesTheSessionAsItWas) {
  register_first();
  const SecureSession before = stored();
  api.route("POST", "/auth/passkey/register/finish",
            fake::Reply::json(400, R"({"error":"passkey rejected"})"));
  auto profile =
      core->register_current_device_passkey(keys_in_turn(key, std::make_shared<soft::SoftKey>()));
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().to_string(), "passkey rejected");
  EXPECT_EQ(stored(), before);
  const std::vector<std::string> tokens = passkeys->issued_tokens();
  ASSERT_EQ(tokens.size(), 2u);
  const auto logouts = requests_to("/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(json::parse(logouts[0].body)["refresh_token"], "refresh-" + tokens[1]);
}

TEST_F(PasskeyFlowsTest, RecoveryCodesNeedAPasskey) {
  auto codes = core->generate_recovery_codes(soft_devices.devices());
  ASSERT_FALSE(codes);
  EXPECT_EQ(codes.error().to_string(), "register a passkey before generating recovery codes");
  EXPECT_TRUE(requests_to("/users/me/recovery-codes").empty());
}

TEST_F(PasskeyFlowsTest, RecoveryCodesLeaveTheStoredSessionUntouched) {
  register_first();
  const SecureSession before = stored();
  auto codes = core->generate_recovery_codes(soft_devices.devices());
  ASSERT_TRUE(codes) << codes.error().to_string();
  EXPECT_EQ(codes->codes.size(), 10u);
  EXPECT_EQ(codes->remaining, 10);
  EXPECT_EQ(stored(), before);
  // Asked with the step-up token, which was then ended.
  const std::vector<std::string> tokens = passkeys->issued_tokens();
  ASSERT_EQ(tokens.size(), 2u);
  const auto asked = requests_to("/users/me/recovery-codes");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + tokens[1]);
  EXPECT_EQ(json::parse(requests_to("/auth/logout").at(0).body)["refresh_token"],
            "refresh-" + tokens[1]);

  api.route("POST", "/users/me/recovery-codes",
            fake::Reply::json(429, R"({"error":"too many code batches"})"));
  auto refused = core->generate_recovery_codes(soft_devices.devices());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "too many code batches");
  EXPECT_EQ(stored(), before);
}

TEST_F(PasskeyFlowsTest, IssuedCodesArriveEvenWhenTheKeyringRefusesWrites) {
  register_first();
  keyring->fail_write("keyring is locked");
  auto codes = core->generate_recovery_codes(soft_devices.devices());
  ASSERT_TRUE(codes) << codes.error().to_string();
  EXPECT_EQ(codes->codes.size(), 10u);
}

TEST_F(PasskeyFlowsTest, AStepUpAnswerForAnotherAccountIsRefused) {
  register_first();
  const SecureSession before = stored();
  passkeys->answer_as(77, 7700);

  auto codes = core->generate_recovery_codes(soft_devices.devices());
  ASSERT_FALSE(codes);
  EXPECT_EQ(codes.error().to_string(), "passkey belongs to another account");
  EXPECT_TRUE(requests_to("/users/me/recovery-codes").empty());

  auto profile =
      core->register_current_device_passkey(keys_in_turn(key, std::make_shared<soft::SoftKey>()));
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().to_string(), "passkey belongs to another account");
  EXPECT_EQ(passkeys->passkey_count(), 1u);

  // No switch to the other account's database, and its sessions were ended.
  EXPECT_EQ(stored(), before);
  EXPECT_FALSE(account_ui::RESTART.load());
  EXPECT_TRUE(selection_files().empty());
  EXPECT_FALSE(std::filesystem::exists(account_database(7700)));
  EXPECT_EQ(requests_to("/auth/logout").size(), 2u);
}

TEST_F(PasskeyFlowsTest, StepUpWithABlankUsernameUsesTheEmail) {
  register_first();
  auto profile = core->active_profile().value().value();
  profile.username = " ";
  ASSERT_TRUE(core->store().update_profile(profile));
  auto step_up = core->begin_passkey_step_up(soft_devices.devices());
  ASSERT_FALSE(step_up); // the fake knows the login "ann" only
  EXPECT_EQ(step_up.error().to_string(), "unknown login");
  EXPECT_EQ(json::parse(requests_to("/auth/passkey/authenticate/start").at(0).body)["login"],
            "ann@example.test");
}

TEST_F(PasskeyFlowsTest, StepUpNeedsASignedInProfile) {
  ASSERT_TRUE(core->logout());
  auto step_up = core->begin_passkey_step_up(soft_devices.devices());
  ASSERT_FALSE(step_up);
  EXPECT_EQ(step_up.error().to_string(), "sign in before verifying a passkey");
}

} // namespace
