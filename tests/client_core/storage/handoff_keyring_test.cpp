// The hand-off between two real processes over the real Secret Service: the old process issues
// the token into the keyring and hands it to the new one on its standard input only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "client_core/secure_storage.hpp"
#include "client_core/storage/handoff.hpp"
#include "app/services.hpp"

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
  const auto child = handoff::spawn_with_token(HANDOFF_PROBE_PATH, {}, input);
  if (!child) {
    ADD_FAILURE() << child.error();
    return -1;
  }
  int status = 0;
  if (::waitpid(*child, &status, 0) != *child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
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

} // namespace
