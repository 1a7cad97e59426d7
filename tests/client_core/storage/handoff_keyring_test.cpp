// The hand-off between two real processes over the real Secret Service: the old process issues
// the token into the keyring and hands it to the new one on its standard input only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client_core/child_process.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/storage/handoff.hpp"
#include "common/services.hpp"

namespace {

namespace fs = std::filesystem;
namespace handoff = client_core::storage::handoff;
namespace secure_storage = client_core::secure_storage;

void select(int64_t legacy, int64_t active) {
  const fs::path data = services::try_app_data_directory().value() / "data";
  fs::create_directories(data);
  std::ofstream(data / "active-account.json")
      << "{\"legacy\":" << legacy << ",\"active\":" << active << "}";
}

// The exit code of the probe started with `input` on its standard input.
int run_probe(std::string_view input) {
  namespace child_process = client_core::child_process;
  auto child = child_process::spawn_at(
      HANDOFF_PROBE_PATH, {},
      {.input = child_process::Stream::pipe, .error = child_process::Stream::inherit});
  if (!child) {
    ADD_FAILURE() << child.error();
    return -1;
  }
  EXPECT_TRUE(child->write_all(input));
  child->close_input();
  return child->wait().value_or(-1);
}

// Straight from the keyring, past this process's secret cache.
std::optional<std::string> in_keyring(const std::string &name) {
  auto value = secure_storage::keyring_backend()->read_password(secure_storage::service_name, name);
  EXPECT_TRUE(value) << value.error();
  return value ? *value : std::nullopt;
}

TEST(HandoffKeyring, NewProcessAcceptsTheTokenOnce) {
  select(3, 21);
  const auto token = handoff::issue();
  ASSERT_TRUE(token);
  EXPECT_EQ(in_keyring("account-21:private-switch-handoff"), token->str());

  EXPECT_EQ(run_probe(token->view()), 0);
  EXPECT_EQ(in_keyring("account-21:private-switch-handoff"), std::nullopt);
  EXPECT_EQ(run_probe(token->view()), 1);
}

TEST(HandoffKeyring, RefusedTokenLeavesTheEntryForTheRightOne) {
  select(5, 5);
  const auto token = handoff::issue();
  ASSERT_TRUE(token);
  EXPECT_EQ(run_probe(token->str() + "\n"), 1);
  EXPECT_EQ(in_keyring("private-switch-handoff"), token->str());
  EXPECT_EQ(run_probe("\xff"), 2);
  EXPECT_EQ(run_probe(token->view()), 0);
  EXPECT_EQ(in_keyring("private-switch-handoff"), std::nullopt);
}

// The old process killed after storing its token, before the new one started: the token stays
// until the next start of either account a minute later removes it (at once, it could still be
// the one a new process is about to hand in).
TEST(HandoffKeyring, ATokenLeftByAKilledSwitchGoesAtTheNextStartOfEitherAccount) {
  const fs::path data = services::try_app_data_directory().value() / "data";
  // Both accounts have their store here: 41 the legacy one, 42 and 43 in account folders.
  for (const char *account : {"42", "43"})
    fs::create_directories(data / "accounts" / account);
  const auto killed_switch_to = [&](int64_t account) {
    select(41, account);
    auto child = client_core::child_process::spawn_at(HANDOFF_PROBE_PATH, {"issue-killed"}, {});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(), std::nullopt) << "ended by the kill at its step";
  };
  const std::string to_42 = "account-42:private-switch-handoff";
  const std::string to_43 = "account-43:private-switch-handoff";

  killed_switch_to(42);
  const auto left = in_keyring(to_42);
  ASSERT_TRUE(left) << "the kill left the token";
  const int64_t issued = std::stoll(left->substr(0, left->find(':')));
  EXPECT_EQ(handoff::remove_expired(issued + 1), 0u);
  EXPECT_EQ(in_keyring(to_42), left);
  // The next start is of the old account: the selection went back.
  select(41, 41);
  EXPECT_EQ(handoff::remove_expired(issued + handoff::lifetime_seconds), 1u);
  EXPECT_EQ(in_keyring(to_42), std::nullopt);

  // The next start is of the new account.
  killed_switch_to(43);
  ASSERT_TRUE(in_keyring(to_43));
  EXPECT_EQ(handoff::remove_expired(issued + 10 * handoff::lifetime_seconds), 1u);
  EXPECT_EQ(in_keyring(to_43), std::nullopt);
}

} // namespace
