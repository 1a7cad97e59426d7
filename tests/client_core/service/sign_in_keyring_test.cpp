// Sign-in flows with the real Secret Service and the fake API over HTTP: switching between two
// accounts on one computer, where each start of the program is its own process (as after the
// restart that a switch asks for, so each reads the account selection afresh), and a passkey
// step-up beside a stored session.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "client_core/passkeys.hpp"
#include "client_core/protocol/passkeys.hpp"
#include "client_core/secure_storage.hpp"
#include "support/fake_api/passkey_server.hpp"
#include "support/passkeys/soft_authenticator.hpp"
#include "tests/client_core/service/account_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
using velmora::testing::ann;
using velmora::testing::bob;

struct Start {
  int exit_code = -1;
  std::string output;
};

// One program start that signs `account` in.
Start start_and_sign_in(const fake::DeskAccount &account) {
  const std::string command = std::string(SIGN_IN_PROBE_PATH) + " '" + account.login + "' '" +
                              account.password + "' '" + account.code + "'";
  Start result;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    result.output += buffer.data();
  const int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read_file(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

fake::DeskAccount with_password(fake::DeskAccount account, std::string password) {
  account.password = std::move(password);
  return account;
}

class SignInKeyringTest : public velmora::testing::AccountFixture {};

TEST_F(SignInKeyringTest, SwitchingToASecondAccountAndBackKeepsBothApart) {
  // Passwords without spaces, for the command line.
  const fake::DeskAccount a = with_password(ann(), "annpassword");
  const fake::DeskAccount b = with_password(bob(), "bobpassword");
  fake::AuthDesk two{api, {a, b}}; // mounted over the fixture's desk
  two.link_accounts(a.user_id, b.user_id);

  // First start: nobody was signed in, ann stays in the single-account database.
  EXPECT_EQ(start_and_sign_in(a).output, "4200 0");
  EXPECT_FALSE(fs::exists(data_folder() / "active-account.json"));

  // Bob signs in: his own database, the selection, a restart.
  Start second = start_and_sign_in(b);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.output, "5100 1");
  EXPECT_EQ(read_file(data_folder() / "active-account.json"), R"({"legacy":4200,"active":5100})");

  // The restarted program opens bob's database; ann signing in there moves back to hers.
  Start third = start_and_sign_in(a);
  EXPECT_EQ(third.exit_code, 0);
  EXPECT_EQ(third.output, "4200 1");
  EXPECT_EQ(read_file(data_folder() / "active-account.json"), R"({"legacy":4200,"active":4200})");
  EXPECT_EQ(selection_files(), std::vector<std::string>{"active-account.json"});

  // Ann's database holds ann, signed in; bob's holds bob, signed out; the keyring agrees.
  auto ann_core = open(legacy_database());
  auto bob_core = open(account_database(5100));
  ASSERT_TRUE(ann_core && bob_core);
  const auto ann_profile = ann_core->store().active_profile();
  ASSERT_TRUE(ann_profile && *ann_profile);
  EXPECT_EQ((*ann_profile)->username, "ann");
  EXPECT_EQ(ann_core->store().saved_public_user_id().value(), 4200);
  EXPECT_EQ(bob_core->store().active_profile().value(), std::nullopt);
  EXPECT_EQ(bob_core->store().saved_public_user_id().value(), 5100);

  const auto ann_session = ann_core->store().auth_session().value();
  ASSERT_TRUE(ann_session);
  EXPECT_EQ(ann_session->server_user_id, 42);
  EXPECT_TRUE(two.session_live(ann_session->session_id.value()));
  EXPECT_EQ(client_core::secure_storage::SecureStorage::for_database(account_database(5100))
                .session()
                .value(),
            std::nullopt);
  // Bob's session from the second start ended when ann came back.
  EXPECT_EQ(two.ended_sessions().size(), 2u);
}

TEST_F(SignInKeyringTest, PasskeyStepUpLeavesTheStoredSessionInTheKeyring) {
  auto core = open(legacy_database());
  ASSERT_TRUE(core);
  auto challenge = core->request_login_code({ann().login, ann().password});
  ASSERT_TRUE(challenge) << challenge.error().to_string();
  ASSERT_TRUE(core->verify_login_code(challenge->challenge_id, ann().code));

  fake::PasskeyServerConfig config{"https://127.0.0.1", "127.0.0.1"};
  config.session_token = core->auth_token().value();
  fake::PasskeyServer passkeys(api, config);
  desk.accept_tokens_of(passkeys);
  auto key = std::make_shared<velmora::testing::passkeys::SoftKey>();
  const velmora::testing::passkeys::SoftDevices soft{{key}, {}};

  auto registered = core->register_current_device_passkey(soft.devices());
  ASSERT_TRUE(registered) << registered.error().to_string();
  const auto before = core->store().auth_session().value();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->access_token, passkeys.issued_tokens().at(0));

  auto codes = core->generate_recovery_codes(soft.devices());
  ASSERT_TRUE(codes) << codes.error().to_string();
  EXPECT_EQ(codes->codes.size(), 10u);
  EXPECT_EQ(core->store().auth_session().value(), before);

  // A server that answers the step-up for another account gets nothing done.
  passkeys.answer_as(77, 7700);
  auto refused = core->generate_recovery_codes(soft.devices());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "passkey belongs to another account");
  EXPECT_EQ(core->store().auth_session().value(), before);
  EXPECT_FALSE(account_ui::RESTART.load());
}

} // namespace
