// Device transfer between two simulated computers, each with its own data folder and keyring
// namespace: the new one asks, the trusted one approves after a passkey step-up, the new one
// registers its own passkey and signs in. Against the fake API's transfer desk, passkey server
// and sign-in desk over HTTP, with software FIDO2 keys. Built twice: against the in-memory
// keyring, and with VELMORA_REAL_KEYRING against gnome-keyring.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/json.hpp"

#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/device_transfer.hpp"
#include "support/fake_api/device_transfer_desk.hpp"
#include "support/fake_api/passkey_server.hpp"
#include "support/fake_api/wire_text.hpp"
#include "support/memory_keyring.hpp"
#include "support/passkeys/soft_authenticator.hpp"
#include "support/temp_home.hpp"
#include "tests/client_core/service/account_fixture.hpp"

// The two builds report under their own names.
#ifdef VELMORA_REAL_KEYRING
#define DEVICE_TRANSFER DeviceTransferInGnomeKeyring
#else
#define DEVICE_TRANSFER DeviceTransferTest
#endif

namespace {

namespace fake = velmora::testing::fake_api;
namespace soft = velmora::testing::passkeys;
using client_core::protocol::device_transfer::DeviceTransferStartResponse;
using client_core::secure_storage::SecureSession;
using client_core::service::ClientCore;
using client_core::service::CoreError;
using nlohmann::json;

// Read from the keyring itself, past the process's secret cache.
bool keyring_holds(const std::string &name) {
  // A failed read is recorded as a test failure and reported as not held. A successful read
  // without an entry also gives false, but is no failure by itself.
  auto value = client_core::secure_storage::keyring_backend()->read_password(
      client_core::secure_storage::service_name, name);
  EXPECT_TRUE(value) << value.error();
  return value && value->has_value();
}

// Plays both sides of a transfer. Tests call start() first, which asks from the new computer and
// creates the passkey server, then confirm on the trusted core and finish on the fresh one. The
// passkeys pointer is null before start().
class DEVICE_TRANSFER : public velmora::testing::AccountFixture {
protected:
  void SetUp() override {
#ifndef VELMORA_REAL_KEYRING
    // Installed before the first store is opened, because opening one reads the keyring.
    keyring = velmora::testing::MemoryKeyring::install();
#endif
    // The trusted computer, signed in as ann.
    trusted = open(legacy_database());
    ASSERT_TRUE(trusted);
    // Kept in a member because start() later passes the access token to the passkey server's
    // configuration.
    tokens = desk.start_session(42);
    ASSERT_TRUE(trusted->persist_auth_response(ann_answer(tokens)));
    // The new computer: a folder of its own, signed out.
    fresh = open(velmora::testing::test_folder() / "new-computer" / "accounts" / "4200" /
                 "messenger.sqlite3");
    // The accounts/4200 folder gives this core the keyring prefix "account-4200:", so its session
    // does not overwrite the trusted computer's "active-session" entry.
    ASSERT_TRUE(fresh);
  }

  // The new computer asks; the passkey server learns of the transfer, and the trusted computer
  // gets its first passkey.
  DeviceTransferStartResponse start() {
    auto started = fresh->start_device_transfer();
    EXPECT_TRUE(started) << started.error().to_string();
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty response goes back. The test then runs on with empty ids.
    if (!started) return {};
    fake::PasskeyServerConfig config{"https://127.0.0.1", "127.0.0.1"};
    config.public_user_id = 4200;
    config.session_token = tokens.access_token;
    // The id and secret exist only once the new computer has asked, which is why the passkey
    // server is built here and not in SetUp.
    config.transfer_id = started->transfer_id;
    config.transfer_secret = started->secret;
    passkeys = std::make_unique<fake::PasskeyServer>(api, config);
    // Makes the sign-in desk accept tokens the passkey server issues, such as those of the step-up
    // and of the new computer's sign-in.
    desk.accept_tokens_of(*passkeys);
    // Leaves exactly one passkey on the server, the baseline for the counts in the tests. The
    // approval later signs with this same key.
    auto registered = trusted->register_current_device_passkey(trusted_key.devices());
    EXPECT_TRUE(registered) << registered.error().to_string();
    return std::move(*started);
  }

  // A read error and a missing session both fail the test and give an empty session, so a caller
  // never dereferences nothing.
  SecureSession stored(ClientCore &core) {
    auto session = core.store().auth_session();
    EXPECT_TRUE(session && *session);
    return session && *session ? **session : SecureSession{};
  }

#ifndef VELMORA_REAL_KEYRING
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
#endif
  fake::DeviceTransferDesk transfers{api};
  fake::DeskTokens tokens;
  std::unique_ptr<fake::PasskeyServer> passkeys;
  std::unique_ptr<ClientCore> trusted, fresh;
  soft::SoftDevices trusted_key{{std::make_shared<soft::SoftKey>()}, {}};
  // A different key from the trusted one, so finishing the transfer adds a second passkey.
  soft::SoftDevices new_key{{std::make_shared<soft::SoftKey>()}, {}};
};

TEST_F(DEVICE_TRANSFER, TheNewComputerSignsInOnceTheTrustedOneApproves) {
  const DeviceTransferStartResponse started = start();
  const json start_body = json::parse(requests_to("/auth/device-transfer").at(0).body);
  EXPECT_EQ(start_body["device_name"], "test-box");
  EXPECT_EQ(start_body["device_os"], "linux");
  // The whole URI is compared: it carries the transfer id and nothing else, so the secret is not
  // part of it.
  EXPECT_EQ(started.qr_uri, "velmora://device-transfer/" + started.transfer_id);

  // Before the approval: the waiting message, and nothing registered.
  auto early =
      fresh->finish_transferred_device(new_key.devices(), started.transfer_id, started.secret);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(early.error().to_string(),
            "trusted device approval is still pending (expires in 600 seconds)");
  // Still only the trusted computer's passkey: finishing too early stops at the status check.
  EXPECT_EQ(passkeys->passkey_count(), 1u);
  const std::string status_path = "/auth/device-transfer/" + started.transfer_id + "/status";
  // The finishing computer proves itself with the secret alone and sends a null display code. The
  // approval further down sends both.
  EXPECT_EQ(json::parse(requests_to(status_path).at(0).body),
            (json{{"secret", started.secret}, {"display_code", nullptr}}));

  // Taken before the approval, to show afterwards that the step-up did not replace the stored
  // session.
  const SecureSession before = stored(*trusted);
  ASSERT_TRUE(trusted->confirm_device_transfer(trusted_key.devices(), started.transfer_id,
                                               started.secret, started.display_code));
  // Approved with a fresh step-up session, which was ended; the stored one is as it was.
  const std::string step_up_token = passkeys->issued_tokens().back();
  EXPECT_EQ(transfers.transfers().at(0).approved_with, step_up_token);
  EXPECT_NE(step_up_token, before.access_token);
  // The refresh token names the session being ended: it belongs to the step-up token, not to the
  // stored session.
  EXPECT_EQ(json::parse(requests_to("/auth/logout").back().body)["refresh_token"],
            "refresh-" + step_up_token);
  EXPECT_EQ(stored(*trusted), before);
  const std::string approve_path = "/auth/device-transfer/" + started.transfer_id + "/approve";
  EXPECT_EQ(json::parse(requests_to(approve_path).at(0).body),
            (json{{"secret", started.secret}, {"display_code", started.display_code}}));

  auto profile =
      fresh->finish_transferred_device(new_key.devices(), started.transfer_id, started.secret);
  ASSERT_TRUE(profile) << profile.error().to_string();
  EXPECT_EQ(profile->public_user_id, 4200);
  EXPECT_EQ(passkeys->passkey_count(), 2u);
  // 42 is the server's user id and 4200 the public one; the profile shows the second, the session
  // keeps the first.
  EXPECT_EQ(stored(*fresh).server_user_id, 42);
  // Finishing also signs in, so the stored token is the newest one issued and no longer the
  // step-up token.
  EXPECT_EQ(stored(*fresh).access_token, passkeys->issued_tokens().back());
  // Each computer keeps its session in its own keyring namespace.
  EXPECT_TRUE(keyring_holds("active-session"));
  // Same entry name behind the account prefix. Both entries exist at once, read from the keyring
  // backend directly.
  EXPECT_TRUE(keyring_holds("account-4200:active-session"));
  EXPECT_EQ(stored(*trusted), before);
}

TEST_F(DEVICE_TRANSFER, OnlyTheExactApprovedStatusCounts) {
  const DeviceTransferStartResponse started = start();
  // Replaces the desk's answer with a capitalised status. Since only the exact lower-case word
  // passes, it counts as waiting, and the message repeats the odd status and the negative seconds
  // unchanged.
  api.route("POST", "/auth/device-transfer/" + started.transfer_id + "/status",
            fake::Reply::json(200, R"({"status":"Approved","expires_in_seconds":-5})"));
  auto waiting =
      fresh->finish_transferred_device(new_key.devices(), started.transfer_id, started.secret);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().to_string(),
            "trusted device approval is still Approved (expires in -5 seconds)");
  // The single request was made by start(); the new computer did not begin a registration.
  EXPECT_TRUE(requests_to("/auth/passkey/register/start").size() == 1u); // the trusted one's
  EXPECT_EQ(passkeys->passkey_count(), 1u);
  EXPECT_FALSE(fresh->store().auth_session().value());
}

TEST_F(DEVICE_TRANSFER, AFailedApprovalEndsTheStepUpAndKeepsTheSession) {
  const DeviceTransferStartResponse started = start();
  const SecureSession before = stored(*trusted);
  // A wrong display code with the right secret. The passkey step-up succeeds first, and the
  // refusal comes from the approve request.
  auto refused = trusted->confirm_device_transfer(trusted_key.devices(), started.transfer_id,
                                                  started.secret, "000000");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(refused.error().to_string(), "transfer code is not valid");
  // The step-up session is ended on the failure path too, or a refused approval would leave it
  // open on the server.
  EXPECT_EQ(json::parse(requests_to("/auth/logout").back().body)["refresh_token"],
            "refresh-" + passkeys->issued_tokens().back());
  EXPECT_EQ(stored(*trusted), before);
  EXPECT_EQ(transfers.transfers().at(0).status, "pending");
}

TEST_F(DEVICE_TRANSFER, APasskeyOfAnotherAccountApprovesNothing) {
  const DeviceTransferStartResponse started = start();
  const SecureSession before = stored(*trusted);
  // Switched after start() has registered the passkey, so the step-up itself succeeds but comes
  // back for user 77 instead of 42.
  passkeys->answer_as(77, 7700);
  auto refused = trusted->confirm_device_transfer(trusted_key.devices(), started.transfer_id,
                                                  started.secret, started.display_code);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "passkey belongs to another account");
  // The account is compared before approving, so the request is never sent.
  EXPECT_TRUE(requests_to("/auth/device-transfer/" + started.transfer_id + "/approve").empty());
  EXPECT_EQ(stored(*trusted), before);
  EXPECT_FALSE(account_ui::RESTART.load());
}

TEST_F(DEVICE_TRANSFER, ApprovalNeedsASignedInProfileAndUsesTheEmailForABlankUsername) {
  const DeviceTransferStartResponse started = start();
  // The fresh core has no stored session, which is refused whatever the key, secret and code are.
  auto refused = fresh->confirm_device_transfer(new_key.devices(), started.transfer_id,
                                                started.secret, started.display_code);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "sign in before approving a device");

  auto profile = trusted->store().active_profile().value().value();
  // Spaces rather than an empty string, so the fallback to the email has to treat blank text as no
  // name.
  profile.username = "  ";
  ASSERT_TRUE(trusted->store().update_profile(profile));
  (void)trusted->confirm_device_transfer(trusted_key.devices(), started.transfer_id, started.secret,
                                         started.display_code);
  // Only the login sent at the start of the step-up matters here, so the outcome of the
  // confirmation is ignored.
  EXPECT_EQ(json::parse(requests_to("/auth/passkey/authenticate/start").back().body)["login"],
            "ann@example.test");
}

} // namespace
