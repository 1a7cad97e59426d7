// A signed-out client on the account data folder of the test's home, with a loopback API server
// whose sign-in desk knows two accounts, and this device's key directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/account_ui.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/service/client_core.hpp"
#include "common/services.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/scoped_env.hpp"

namespace velmora::testing {

inline fake_api::DeskAccount ann() { return fake_api::DeskAccount{}; }
inline fake_api::DeskAccount bob() {
  return fake_api::DeskAccount{51, 5100, "bob", "battery staple", "654321", "Bob", "Ray", {}};
}

class AccountFixture : public ::testing::Test {
protected:
  // Ann and Bob are linked accounts: each may switch into the other.
  AccountFixture() {
    account_ui::RESTART.store(false);
    desk.link_accounts(ann().user_id, bob().user_id);
  }

  std::filesystem::path data_folder() const {
    return services::try_app_data_directory().value() / "data";
  }
  std::filesystem::path legacy_database() const { return data_folder() / "messenger.sqlite3"; }
  std::filesystem::path account_database(int64_t public_user_id) const {
    return data_folder() / "accounts" / std::to_string(public_user_id) / "messenger.sqlite3";
  }

  std::unique_ptr<client_core::service::ClientCore> open(const std::filesystem::path &path) {
    auto opened = client_core::service::ClientCore::open_database(path);
    EXPECT_TRUE(opened) << opened.error().to_string();
    if (!opened) return nullptr;
    return std::make_unique<client_core::service::ClientCore>(std::move(*opened));
  }

  // Both sign-in steps for a desk account.
  client_core::service::CoreResult<client_core::models::UserProfile>
  sign_in(client_core::service::ClientCore &client, const fake_api::DeskAccount &account) {
    auto challenge =
        client.request_login_code(client_core::models::LoginDraft{account.login, account.password});
    EXPECT_TRUE(challenge) << challenge.error().to_string();
    if (!challenge) return std::unexpected(challenge.error());
    return client.verify_login_code(challenge->challenge_id, account.code);
  }

  // Ann's sign-in answer for a session the desk started without a request.
  static client_core::protocol::auth::AuthResponse ann_answer(const fake_api::DeskTokens &tokens) {
    client_core::protocol::auth::AuthResponse answer;
    answer.token = tokens.access_token;
    answer.refresh_token = tokens.refresh_token;
    answer.expires_in = 3600;
    answer.session_id = tokens.session_id;
    answer.user.id = 42;
    answer.user.public_user_id = 4200;
    answer.user.username = "ann";
    answer.user.email = "ann@example.test";
    return answer;
  }

  std::vector<fake_api::Request> requests_to(std::string_view path) const {
    std::vector<fake_api::Request> found;
    for (fake_api::Request &request : api.requests())
      if (request.path == path) found.push_back(std::move(request));
    return found;
  }

  // The selection file and its temporaries in the data folder.
  std::vector<std::string> selection_files() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(data_folder())) {
      std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.starts_with("active-account")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fake_api::FakeApi api;
  ScopedEnv api_url{"ORVANE_API_URL", api.base_url()};
  ScopedEnv computer{"COMPUTERNAME", "test-box"};
  fake_api::AuthDesk desk{api, {ann(), bob()}};
  fake_api::DeviceKeyDirectory device_keys{api};
};

} // namespace velmora::testing
