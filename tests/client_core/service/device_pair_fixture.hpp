// Signed-in devices of different users (each an account of its own: folder, database, keyring
// namespace) sharing one server chat on the loopback API server, with their device keys listed
// for the chat, so that posts carry key envelopes every member can open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

#include "client_core/service/client_core.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace velmora::testing {

// One simulated device with its open core. The core is null until make_device fills it, and
// store() must not be called before that. The unique_ptr makes the struct movable but not
// copyable.
struct PairedDevice {
  std::string name;
  int64_t public_user_id = 0;
  std::string token;
  std::filesystem::path path;
  std::unique_ptr<client_core::service::ClientCore> core;

  client_core::storage::SqliteStore &store() { return core->store(); }
  // Unwraps the result unchecked, so the SQL has to succeed and yield one integer.
  int64_t count(const std::string &sql) {
    return store().connection().query_one<int64_t>(sql).value();
  }
  // Two unwraps: the first for the query, the second for the row, which must exist.
  client_core::models::Message row(int64_t id) { return store().message(id).value().value(); }
  std::filesystem::path cache() const { return path.parent_path() / "files"; }
};

class DevicePairFixture : public ::testing::Test {
protected:
  static constexpr const char *shared_chat = "chat-1";
  // Has to agree with the literal id 1 that make_device writes into the chats table.
  static constexpr int64_t shared_chat_id = 1;

  void SetUp() override { keyring = MemoryKeyring::install(); }

  // A signed-in device whose store holds the shared chat (local id 1) with `kind` and `role`.
  PairedDevice make_device(std::string name, int64_t public_user_id,
                           std::string_view kind = "group", std::string_view role = "member") {
    // Static, so the number keeps rising across devices and tests in one process; the first device
    // gets 901. Two devices thus never share an account folder, even with the same name.
    static int64_t next_account = 900;
    const int64_t account = ++next_account;
    constexpr int64_t far_future = 4'000'000'000;
    PairedDevice device{name, public_user_id, "token-" + name, {}, nullptr};
    device.path = test_folder() / name / "accounts" / std::to_string(account) / "messenger.sqlite3";
    auto store = client_core::storage::SqliteStore::open(device.path);
    EXPECT_TRUE(store) << store.error().message();
    // Kept different from the public id, for example 7 and 70, so code that mixes up the two ids
    // does not pass by chance.
    const int64_t server_user_id = public_user_id * 10;
    EXPECT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
        "public_user_id) VALUES (1, '" +
        name + "', '" + name + "', 1, " + std::to_string(server_user_id) + ", " +
        std::to_string(public_user_id) +
        ");"
        "INSERT INTO chats (id, remote_id, title, kind, role, updated_at) VALUES (1, '" +
        shared_chat + "', 'shared', '" + std::string(kind) + "', '" + std::string(role) +
        "', 1);"));
    // The same token is used below for the server's user and for the published key, which ties all
    // three to this device.
    EXPECT_TRUE(store->set_auth_session(
        {server_user_id, device.token, "refresh-" + name, far_future, std::nullopt}));
    // The store is moved into the core here, so later access goes through device.core. The
    // endpoint points at the loopback server and has an empty websocket URL.
    device.core = std::make_unique<client_core::service::ClientCore>(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    chats.add_user(device.token, public_user_id, name);
    auto identity = device.core->publish_current_device_key(device.token);
    // Checks both that the call succeeded and that it returned a key.
    EXPECT_TRUE(identity && *identity);
    // The directory holds the keys of all devices made so far. Matching the token picks out this
    // device's own, so keys of earlier devices are not listed for the chat a second time.
    for (const auto &key : device_keys.keys())
      if (key.token == device.token)
        chats.add_device_key(shared_chat, fake_api::device_key_json(public_user_id, key));
    return device;
  }

  // The shared chat on the server, with these members.
  void add_chat(std::string_view kind, const std::vector<PairedDevice *> &members) {
    // Everyone joins as "member" on the server, whatever role make_device stored locally. A test
    // that needs another server role has to set it itself.
    fake_api::ChatEntry chat;
    chat.id = shared_chat;
    chat.title = "shared";
    chat.kind = std::string(kind);
    for (const PairedDevice *member : members)
      chat.members.push_back({member->public_user_id, "member"});
    chats.add_chat(std::move(chat));
  }

  std::shared_ptr<MemoryKeyring> keyring;
  // Declared before the directories and the log, which are built from it: members are constructed
  // in this order and destroyed in reverse.
  fake_api::FakeApi api;
  fake_api::ChatDirectory chats{api};
  fake_api::DeviceKeyDirectory device_keys{api};
  fake_api::MessageLog log{api};
};

} // namespace velmora::testing
