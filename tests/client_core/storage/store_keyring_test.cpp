// The store over the real Secret Service: a database created in one process opens in others,
// so its key was kept by the keyring and not just in this process's memory.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "client_core/storage/sqlite_store.hpp"
#include "support/temp_home.hpp"

namespace {

struct ProbeResult {
  int exit_code = -1;
  std::string output;
};

ProbeResult run_probe(const std::string &path, const char *action) {
  const std::string command = std::string(STORE_PROBE_PATH) + " '" + path + "' " + action;
  ProbeResult result;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    result.output += buffer.data();
  const int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(StoreKeyring, DatabaseCreatedInOneProcessReopensInAnother) {
  const std::string path =
      (velmora::testing::test_folder() / "data" / "accounts" / "12" / "messenger.sqlite3").string();
  EXPECT_EQ(run_probe(path, "add").exit_code, 0);
  const ProbeResult counted = run_probe(path, "count");
  EXPECT_EQ(counted.exit_code, 0);
  EXPECT_EQ(counted.output, "1");

  auto here = client_core::storage::SqliteStore::open(path);
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_EQ(here->connection().query_one<int64_t>("SELECT COUNT(*) FROM chats").value(), 1);
}

} // namespace
