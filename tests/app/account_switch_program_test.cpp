// The account switch end to end, on the test's own X server and one private session bus with a
// real keyring: signed in as "ann" with "bob" linked on the loopback fake API, choosing "bob" in
// the first process ends it and starts the real `Velmora` on bob's database, which takes the
// hand-off token from its standard input and opens past bob's PIN lock; when the token cannot be
// stored the new process starts without it and shows the PIN lock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <signal.h>
#include <sstream>
#include <thread>

#include "client_core/child_process.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/account_storage.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/services.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace child_process = client_core::child_process;
namespace fake = velmora::testing::fake_api;
namespace gui = velmora::testing::gui;
using client_core::service::ClientCore;

constexpr auto limit = 90s; // a sanitizer build on a busy machine starts slowly
constexpr int64_t bob_public_id = 4300;

std::string read_file(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The process whose environment names `probe` as its probe file: the restarted program, which
// is the driver's child and so no child of ours.
std::optional<pid_t> program_with_probe(const fs::path &probe) {
  const std::string wanted = "VELMORA_PROBE_FILE=" + probe.string();
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != fs::path(VELMORA_PATH)) continue;
    const std::string environment = read_file(entry.path() / "environ");
    std::size_t at = 0;
    while (at < environment.size()) {
      const std::size_t end = environment.find('\0', at);
      if (environment.compare(at, (end == std::string::npos ? environment.size() : end) - at,
                              wanted) == 0)
        return static_cast<pid_t>(std::stoi(name));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return std::nullopt;
}

class AccountSwitchProgram : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("VELMORA_KEYRING_BUS") == nullptr) GTEST_SKIP() << "needs the test keyring";
    fake::DeskAccount ann;
    fake::DeskAccount bob;
    bob.user_id = 43;
    bob.public_user_id = bob_public_id;
    bob.login = "bob";
    bob.first_name = "Bob";
    desk_.emplace(api_, std::vector<fake::DeskAccount>{ann, bob});
    desk_->link_accounts(ann.user_id, bob.user_id);
    device_keys_.emplace(api_);

    // Ann signed in, on the real keyring.
    {
      auto store = client_core::storage::SqliteStore::open_default();
      ASSERT_TRUE(store);
      ClientCore core(
          std::move(*store),
          client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
      auto challenge = core.request_login_code({"ann", "correct horse"});
      ASSERT_TRUE(challenge) << challenge.error().to_string();
      auto profile = core.verify_login_code(challenge->challenge_id, "123456");
      ASSERT_TRUE(profile) << profile.error().to_string();
      auto linked = core.linked_accounts();
      ASSERT_TRUE(linked) << linked.error().to_string();
      ASSERT_EQ(linked->accounts.size(), 1u);
      EXPECT_EQ(linked->accounts[0].public_user_id, bob_public_id);
    }
    // Bob's database, where the switch lands, has a PIN of its own.
    data_ = services::try_app_data_directory().value() / "data";
    // A first sign-in writes no selection: the legacy database is ann's own.
    const auto selection = client_core::storage::account_storage::selection(data_);
    const int64_t legacy = selection ? selection->legacy : ann.public_user_id;
    auto bobs = client_core::storage::SqliteStore::open(
        client_core::storage::account_storage::database(data_, legacy, bob_public_id));
    ASSERT_TRUE(bobs);
    ASSERT_TRUE(bobs->configure_pin("1357"));
  }
  void TearDown() override {
    if (const auto pid = program_with_probe(probe_)) {
      ::kill(*pid, SIGKILL);
      for (auto give_up = std::chrono::steady_clock::now() + limit;
           program_with_probe(probe_) && std::chrono::steady_clock::now() < give_up;)
        std::this_thread::sleep_for(50ms);
    }
  }

  // Runs the first process to its end; its exit.
  std::optional<child_process::Exit> switch_to_bob(std::vector<std::string> extra = {}) {
    std::vector<std::string> line{"-c", "exec \"$0\" \"$@\" 2>>\"$ERRORS\"", SWITCH_DRIVER_PATH,
                                  VELMORA_PATH, std::to_string(bob_public_id)};
    line.insert(line.end(), extra.begin(), extra.end());
    velmora::testing::ScopedEnv errors_file("ERRORS", errors_.string());
    auto started =
        child_process::spawn_at("/bin/sh", line,
                                {child_process::Stream::null, child_process::Stream::null, -1,
                                 child_process::Stream::inherit});
    if (!started) {
      ADD_FAILURE() << started.error();
      return std::nullopt;
    }
    for (auto give_up = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(50ms)) {
      auto state = started->try_wait();
      if (!state) return std::nullopt;
      if (*state) return **state;
    }
    return std::nullopt;
  }

  // Waits until the new program's last pass shows `id`; its other widgets go into `seen`.
  bool shows(std::string_view id, std::map<std::string, gui::ProbeWidget> *seen = nullptr) {
    int nudge = 0;
    for (auto give_up = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(100ms)) {
      const auto widgets = gui::last_probe_pass(probe_.string());
      if (widgets.contains(std::string(id))) {
        if (seen) *seen = widgets;
        return true;
      }
      // The pointer nudged, so the window draws another pass.
      gui::move_pointer(20 + (nudge++ % 2), 20);
    }
    return false;
  }

  // Straight from the keyring, past this process's secret cache.
  std::optional<std::string> bobs_hand_off() {
    auto value = client_core::secure_storage::keyring_backend()->read_password(
        client_core::secure_storage::service_name, "account-4300:private-switch-handoff");
    EXPECT_TRUE(value) << value.error();
    return value ? *value : std::nullopt;
  }

  fake::FakeApi api_;
  velmora::testing::ScopedEnv api_url_{"ORVANE_API_URL", api_.base_url()};
  fs::path probe_ = velmora::testing::test_folder() / "probe.jsonl";
  fs::path errors_ = velmora::testing::test_folder() / "stderr.txt";
  velmora::testing::ScopedEnv probe_file_{"VELMORA_PROBE_FILE", probe_.string()};
  std::optional<fake::AuthDesk> desk_;
  std::optional<fake::DeviceKeyDirectory> device_keys_;
  fs::path data_;
};

TEST_F(AccountSwitchProgram, ChoosingTheLinkedAccountRestartsUnlockedOnIt) {
  const auto first = switch_to_bob();
  ASSERT_TRUE(first) << read_file(errors_);
  EXPECT_TRUE(first->success()) << "code " << first->code << ": " << read_file(errors_);
  const auto selected = client_core::storage::account_storage::read_selection(data_);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->active, bob_public_id);

  std::map<std::string, gui::ProbeWidget> widgets;
  EXPECT_TRUE(shows("sidebar-main-menu", &widgets))
      << "the new process did not open on the main screen: " << read_file(errors_);
  EXPECT_FALSE(widgets.contains("pin-unlock-field"));
  EXPECT_EQ(bobs_hand_off(), std::nullopt); // consumed
  ASSERT_TRUE(desk_->last_switch_body());
  EXPECT_NE(desk_->last_switch_body()->find("4300"), std::string::npos);
}

TEST_F(AccountSwitchProgram, WithoutAStoredTokenTheNewProcessMeetsThePinLock) {
  const auto first = switch_to_bob({"--fail-handoff-write"});
  ASSERT_TRUE(first) << read_file(errors_);
  EXPECT_TRUE(first->success()) << "code " << first->code << ": " << read_file(errors_);
  EXPECT_TRUE(shows("pin-unlock-field")) << "no PIN lock: " << read_file(errors_);
  EXPECT_EQ(bobs_hand_off(), std::nullopt);
}

} // namespace
