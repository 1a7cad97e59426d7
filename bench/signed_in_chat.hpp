// Where the end-to-end benchmarks start: one account ("ann", user 11) signed in against the
// loopback fake server, with one chat ("chat-1") whose only member she is, her device key
// published and the chat key made.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"

#include "client_core/service/client_core.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"

namespace velmora::bench {

// Sets up a client core and a fake server that agree on one user and one chat. The constructor
// fills the local store, moves it into the core, registers the same user and chat with the server,
// and only then publishes the device key and makes the chat key. Durations come from now_ns, which
// reads a monotonic clock.
inline int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// mkdtemp writes the final name over the X's in place, so the string returned is the folder made.
inline std::filesystem::path fresh_folder() {
  std::string name = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (!mkdtemp(name.data())) std::abort();
  return name;
}

// Aborts on any failure: a benchmark has nothing to measure without its setup.
class SignedInChat {
public:
  explicit SignedInChat(const std::string &kind) {
    namespace storage = client_core::storage;
    auto store = storage::SqliteStore::open(folder / "accounts" / "1" / "messenger.sqlite3");
    if (!store) std::abort();
    if (!store->connection().execute_batch(
            "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
            "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);"
            "INSERT INTO chats (id, remote_id, title, kind, updated_at) VALUES (1, 'chat-1', "
            "'shared', '" +
            kind + "', 1);"))
      std::abort();
    // 110 is the server_user_id inserted above; 11 is the public id.
    if (!store->set_auth_session({110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}))
      std::abort();
    core.emplace(std::move(*store),
                 client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    chats.add_user("token-ann", 11, "ann");
    testing::fake_api::ChatEntry chat;
    chat.id = "chat-1";
    chat.title = "shared";
    chat.kind = kind;
    chat.members.push_back({11, "member"});
    chats.add_chat(std::move(chat));
    if (!core->publish_current_device_key("token-ann")) std::abort();
    // Runs after publishing, which is what puts a key in the directory.
    for (const auto &key : device_keys.keys())
      chats.add_device_key("chat-1", testing::fake_api::device_key_json(11, key));
    // Takes the local chats.id, 1, not "chat-1".
    if (!core->store().ensure_chat_key(1)) std::abort();
  }
  SignedInChat(const SignedInChat &) = delete;
  SignedInChat &operator=(const SignedInChat &) = delete;
  ~SignedInChat() {
    // Ends the core before its folder is deleted and while the fake server still exists.
    core.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Declared first because the three directories below are built on it.
  testing::fake_api::FakeApi api;
  testing::fake_api::ChatDirectory chats{api};
  testing::fake_api::DeviceKeyDirectory device_keys{api};
  testing::fake_api::MessageLog log{api};
  const std::filesystem::path folder = fresh_folder();
  std::optional<client_core::service::ClientCore> core;
};

} // namespace velmora::bench
