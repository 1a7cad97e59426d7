// A client signed in as Ann (public id 4200) on an empty account database, with a loopback API
// server whose chat directory knows Ann and Bob (4201), and writers of local and server chats.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "client_core/protocol/auth.hpp"
#include "client_core/service/client_core.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace velmora::testing {

inline constexpr int64_t ann_id = 4200;
inline constexpr int64_t bob_id = 4201;
inline constexpr int64_t cy_id = 4202;

class ChatAdminFixture : public ::testing::Test {
protected:
  using ChatKind = client_core::models::ChatKind;

  void SetUp() override {
    keyring = MemoryKeyring::install();
    auto opened = client_core::service::ClientCore::open_database(database());
    ASSERT_TRUE(opened) << opened.error().to_string();
    core = std::make_unique<client_core::service::ClientCore>(std::move(*opened));
    directory.add_user("tok-ann", ann_id, "ann");
    directory.add_user("tok-bob", bob_id, "bob");
  }

  static std::filesystem::path database() { return test_folder() / "data" / "messenger.sqlite3"; }
  static std::filesystem::path cache() { return database().parent_path() / "files"; }

  void sign_in() {
    client_core::protocol::auth::AuthResponse answer;
    answer.token = "tok-ann";
    answer.refresh_token = "refresh-ann";
    answer.session_id = "s-ann";
    answer.expires_in = 3600;
    answer.user.id = 42;
    answer.user.public_user_id = ann_id;
    answer.user.username = "ann";
    answer.user.email = "ann@example.test";
    auto stored = core->persist_auth_response(answer);
    ASSERT_TRUE(stored) << stored.error().to_string();
  }

  client_core::storage::SqliteStore &store() { return core->store(); }

  // Ann's identity key published, and listed by the server as a device of chat `chat_id`.
  void list_ann_device(const std::string &chat_id) {
    ASSERT_TRUE(core->publish_current_device_key("tok-ann"));
    for (const auto &key : device_keys.keys())
      if (key.algorithm == "x25519+ed25519")
        directory.add_device_key(chat_id, fake_api::device_key_json(ann_id, key));
  }

  // A chat that exists on this device only.
  int64_t local_chat(ChatKind kind, std::string role = "admin",
                     std::optional<int64_t> owner = std::nullopt, bool system = false,
                     std::string title = "Team") {
    client_core::models::NewChat chat;
    chat.title = std::move(title);
    chat.kind = kind;
    chat.role = std::move(role);
    chat.created_by_public_user_id = owner;
    chat.is_system = system;
    chat.admin_only_invites = kind == ChatKind::channel;
    chat.updated_at = 1;
    auto written = store().upsert_remote_chat(chat);
    EXPECT_TRUE(written) << written.error().message();
    return written ? written->id : 0;
  }

  // A chat the server holds (Ann admin, Bob member, owned by Ann) and its stored row.
  int64_t server_chat(std::string id, std::string kind = "group", std::string role = "admin") {
    fake_api::ChatEntry entry;
    entry.id = id;
    entry.title = "Server " + id;
    entry.kind = kind;
    entry.created_by_public_user_id = ann_id;
    entry.members = {{ann_id, role}, {bob_id, "member"}};
    directory.add_chat(entry);
    client_core::models::NewChat chat;
    chat.remote_id = id;
    chat.title = "Stored " + id;
    chat.subtitle = "last words";
    chat.kind = client_core::models::from_db<ChatKind>(kind);
    chat.role = std::move(role);
    chat.created_by_public_user_id = ann_id;
    chat.updated_at = 1;
    auto written = store().upsert_remote_chat(chat);
    EXPECT_TRUE(written) << written.error().message();
    return written ? written->id : 0;
  }

  client_core::models::Chat chat(int64_t id) {
    auto found = store().chat(id);
    EXPECT_TRUE(found && *found);
    return found && *found ? **found : client_core::models::Chat{};
  }
  bool chat_exists(int64_t id) {
    auto found = store().chat(id);
    return found && *found;
  }

  static client_core::models::UserSearchResult user(int64_t id, std::string name) {
    client_core::models::UserSearchResult found;
    found.public_user_id = id;
    found.username = std::move(name);
    return found;
  }
  void put_member(int64_t chat_id, int64_t id, std::string name, std::string role) {
    auto members = store().chat_members(chat_id);
    ASSERT_TRUE(members);
    client_core::models::ChatMember member;
    member.chat_id = chat_id;
    member.public_user_id = id;
    member.username = std::move(name);
    member.role = std::move(role);
    members->push_back(member);
    ASSERT_TRUE(store().replace_chat_members(chat_id, *members));
  }
  std::vector<std::string> member_roles(int64_t chat_id) {
    std::vector<std::string> out;
    auto members = store().chat_members(chat_id);
    EXPECT_TRUE(members);
    if (!members) return out;
    for (const auto &member : *members)
      out.push_back(member.username + ":" + member.role);
    return out;
  }

  std::vector<fake_api::Request> requests_to(std::string_view path) const {
    std::vector<fake_api::Request> found;
    for (fake_api::Request &request : api.requests())
      if (request.path == path) found.push_back(std::move(request));
    return found;
  }
  size_t chat_requests() const {
    size_t n = 0;
    for (const fake_api::Request &request : api.requests())
      if (request.path.starts_with("/messenger/")) ++n;
    return n;
  }

  static std::filesystem::path write_file(const std::filesystem::path &path,
                                          const std::string &bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::shared_ptr<MemoryKeyring> keyring;
  fake_api::FakeApi api;
  ScopedEnv api_url{"ORVANE_API_URL", api.base_url()};
  fake_api::ChatDirectory directory{api};
  fake_api::DeviceKeyDirectory device_keys{api};
  std::unique_ptr<client_core::service::ClientCore> core;
};

} // namespace velmora::testing
