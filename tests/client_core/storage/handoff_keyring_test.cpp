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

} // namespace
