// The account-switch restart and hand-off in this process over the in-memory keyring: the new
// process's arguments, the token kept or deleted as the start goes, and which standard input makes
// the new process start unlocked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "client_core/account_ui.hpp"
#include "client_core/storage/handoff.hpp"
#include "common/clock.hpp"
#include "common/services.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace handoff = client_core::storage::handoff;
using V = std::vector<std::string>;

constexpr int64_t account = 21;
const std::string entry = "account-21:private-switch-handoff";

void select_account() {
  const fs::path data = services::try_app_data_directory().value() / "data";
  fs::create_directories(data);
  std::ofstream(data / "active-account.json") << R"({"legacy": 3, "active": )" << account << "}";
}

// Our standard input replaced by `fd` while it lives (the hand-off reads descriptor 0).
class StandardInput {
public:
  explicit StandardInput(int fd) : saved_(::dup(STDIN_FILENO)) {
    EXPECT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
    ::close(fd);
  }
  ~StandardInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StandardInput(const StandardInput &) = delete;
  StandardInput &operator=(const StandardInput &) = delete;

  // A pipe that holds `bytes`, its write end closed.
  static int holding(std::string_view bytes) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    return ends[0];
  }

private:
  int saved_;
};

std::string read_file(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AccountSwitchTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    account_ui::UNLOCK_HANDOFF.store(false);
    select_account();
  }
  void TearDown() override { account_ui::UNLOCK_HANDOFF.store(false); }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
};

TEST(RestartArguments, OnlySafeGraphicsIsCarriedOver) {
  struct Case {
    V args;
    bool token;
    V expected;
  };
  const Case cases[] = {
      {{"/usr/bin/Velmora", "--x11", "--safe-graphics", "velmora://chat/x"},
       true,
       {"--safe-graphics", "--resume-account-switch"}},
      {{"/usr/bin/Velmora", "--x11", "--safe-graphics", "velmora://chat/x"},
       false,
       {"--safe-graphics"}},
      {{"Velmora", "--safe-graphics", "--background", "--safe-graphics"},
       true,
       {"--safe-graphics", "--resume-account-switch"}},
      {{"Velmora", "--resume-account-switch"}, true, {"--resume-account-switch"}},
      {{"Velmora", "--resume-account-switch"}, false, {}},
      {{"--safe-graphics"}, false, {}}, // the program's own path is no option
      {{}, true, {"--resume-account-switch"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(account_ui::restart_arguments(c.args, c.token), c.expected)
        << ::testing::PrintToString(c.args);
}

TEST_F(AccountSwitchTest, ANewProcessThatCannotStartLeavesNoTokenBehind) {
  const V args{"Velmora", "--safe-graphics"};
  const auto restarted =
      account_ui::restart(args, velmora::testing::test_folder() / "no-such-program");
  ASSERT_FALSE(restarted);
  EXPECT_TRUE(restarted.error().starts_with("could not start ")) << restarted.error();
  EXPECT_EQ(keyring->calls().writes, 1);           // a token was issued ...
  EXPECT_EQ(keyring->stored(entry), std::nullopt); // ... and deleted again
}

TEST_F(AccountSwitchTest, WithoutATokenTheNewProcessStartsWithoutTheOption) {
  keyring->fail_write("the keyring is locked");
  const fs::path record = velmora::testing::test_folder() / "record.txt";
  velmora::testing::ScopedEnv record_env("VELMORA_RESTART_RECORD", record.string());
  {
    // The new process inherits our input, which ends at once here.
    StandardInput input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const V args{"Velmora", "--x11", "--safe-graphics", "velmora://chat/x"};
    ASSERT_TRUE(account_ui::restart(args, RESTART_PROBE_PATH));
  }
  for (int i = 0; i < 500 && !fs::exists(record); ++i)
    ::usleep(10'000);
  const std::string got = read_file(record);
  EXPECT_NE(got.find("args --safe-graphics\nstdin \n"), std::string::npos) << got;
}

TEST_F(AccountSwitchTest, TheHandOffUnlocksOnlyForTheExactFreshUnusedToken) {
  const int64_t now = common::clock::now_unix();
  struct Case {
    const char *name;
    int64_t issued_at;
    std::string suffix; // after the token on the input
    bool flag = true;   // "--resume-account-switch" given
    bool unlocks;
  };
  const Case cases[] = {
      {"the token as issued", now, "", true, true},
      {"a trailing newline", now, "\n", true, false},
      {"97 bytes", now, std::string(97 - 55, 'x'), true, false},
      {"issued 60 seconds ago", now - 60, "", true, false},
      {"issued in the future", now + 5, "", true, false},
      {"without the option", now, "", false, false},
  };
  for (const Case &c : cases) {
    account_ui::UNLOCK_HANDOFF.store(false);
    const auto token = handoff::issue(c.issued_at);
    ASSERT_TRUE(token) << c.name;
    ASSERT_EQ(token->view().size(), 55u) << c.name;
    {
      StandardInput input(StandardInput::holding(token->str() + c.suffix));
      const V args = c.flag ? V{"Velmora", "--resume-account-switch"} : V{"Velmora"};
      account_ui::receive_handoff(args);
    }
    EXPECT_EQ(account_ui::UNLOCK_HANDOFF.load(), c.unlocks) << c.name;
  }

  // A token is good once.
  const auto token = handoff::issue(now);
  ASSERT_TRUE(token);
  const V args{"Velmora", "--resume-account-switch"};
  for (const bool unlocks : {true, false}) {
    account_ui::UNLOCK_HANDOFF.store(false);
    StandardInput input(StandardInput::holding(token->view()));
    account_ui::receive_handoff(args);
    EXPECT_EQ(account_ui::UNLOCK_HANDOFF.load(), unlocks);
  }
}

} // namespace
