// The inbound sync against the loopback API server: two accounts, one of them on two devices,
// every device an account folder, database and keyring namespace of its own. The server's
// sign-in desk, chat directory, device keys and message log are the fake's.
#include "client_core/service/inbound_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "client_core/service/chat_keys.hpp"
#include "client_core/service/chat_metadata.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/message_import.hpp"
#include "store_sql.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace inbound_sync_test {
namespace {

namespace storage = client_core::storage;
namespace models = client_core::models;
namespace service = client_core::service;
namespace fake = velmora::testing::fake_api;
using service::ClientCore;
using service::CoreError;

constexpr int64_t far_future = 4'000'000'000; // no refresh during a test
constexpr std::string_view invalid_cursor = "server returned an invalid message change cursor";
constexpr std::string_view endless_pages = "server kept sending message pages without an end";

const fake::DeskAccount ann_account{.user_id = 1, .public_user_id = 11, .login = "ann"};
const fake::DeskAccount bob_account{.user_id = 2, .public_user_id = 22, .login = "bob"};

struct Device {
  std::string name;
  int64_t public_user_id = 0;
  std::string token;
  std::unique_ptr<ClientCore> core;

  storage::SqliteStore &store() { return core->store(); }
  void exec(const std::string &sql) { velmora::testing::exec_sql(store(), sql); }
  int64_t count(const std::string &sql) { return velmora::testing::count_sql(store(), sql); }
  int64_t chat(const std::string &remote) {
    auto found = store().chat_by_remote_id(remote);
    EXPECT_TRUE(found && *found) << remote;
    return found && *found ? (*found)->id : 0;
  }
  std::optional<models::Message> message(const std::string &server_id) {
    return store().message_by_server_id(server_id).value();
  }
  uint64_t full_sync(bool thorough = false) {
    auto synced = core->sync_remote_state_from(thorough);
    EXPECT_TRUE(synced) << name << ": " << synced.error().to_string();
    return synced ? *synced : 0;
  }
  // Queues and delivers a text; its server id.
  std::string send(const std::string &remote, std::string text) {
    auto queued =
        core->queue_text_message(chat(remote), std::move(text), std::nullopt, std::nullopt);
    EXPECT_TRUE(queued) << queued.error().to_string();
    if (!queued) return {};
    auto delivered = core->deliver_text_message(queued->id);
    EXPECT_TRUE(delivered) << delivered.error().to_string();
    return store().message(queued->id).value().value().server_message_id.value_or("");
  }
};

class InboundSync : public ::testing::Test {
protected:
  void SetUp() override { keyring = velmora::testing::MemoryKeyring::install(); }

  // A device signed in to `account` with its keys published; it has no chats yet.
  Device make_device(std::string name, const fake::DeskAccount &account) {
    static int64_t next_account = 500;
    const auto tokens = desk.start_session(account.user_id);
    Device device{name, account.public_user_id, tokens.access_token, nullptr};
    const auto path = velmora::testing::test_folder() / name / "accounts" /
                      std::to_string(++next_account) / "messenger.sqlite3";
    auto store = storage::SqliteStore::open(path);
    EXPECT_TRUE(store) << store.error().message();
    EXPECT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
        "public_user_id) VALUES (1, '" +
        account.login + "', '" + account.login + "', 1, " + std::to_string(account.user_id) + ", " +
        std::to_string(account.public_user_id) + ");"));
    EXPECT_TRUE(store->set_auth_session({account.user_id, tokens.access_token, tokens.refresh_token,
                                         far_future, tokens.session_id}));
    device.core = std::make_unique<ClientCore>(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    chats.add_user(device.token, account.public_user_id, account.login);
    log.add_user(device.token, account.public_user_id);
    auto identity = device.core->publish_current_device_key(device.token);
    EXPECT_TRUE(identity && *identity);
    return device;
  }

  // A chat of the devices' accounts (the first one's admin); the server lists every device's keys.
  void add_chat(const std::string &remote, const std::vector<Device *> &devices,
                std::vector<std::string> key_envelopes = {}) {
    fake::ChatEntry chat;
    chat.id = remote;
    chat.key_envelopes = std::move(key_envelopes);
    chat.title = remote;
    chat.kind = "group";
    for (const Device *device : devices) {
      const bool listed = std::ranges::any_of(chat.members, [&](const fake::ChatMemberEntry &m) {
        return m.public_user_id == device->public_user_id;
      });
      if (!listed)
        chat.members.push_back(
            {device->public_user_id, device == devices.front() ? "admin" : "member"});
      for (const auto &key : device_keys.keys())
        if (key.token == device->token)
          chats.add_device_key(remote, fake::device_key_json(device->public_user_id, key));
    }
    chats.add_chat(std::move(chat));
  }

  // What any server can do with the device keys a member published: a message as from `author`
  // under a key of its own, that key sealed for each published identity key of `victim`. The
  // server id and the key.
  std::pair<std::string, std::string> plant_chat_key(const std::string &remote, int64_t author_id,
                                                     const std::string &author,
                                                     const Device &victim, std::string_view text) {
    namespace crypto = client_core::crypto;
    const std::string key = crypto::new_key_text().str();
    nlohmann::ordered_json envelopes = nlohmann::ordered_json::array();
    for (const auto &published : device_keys.keys())
      if (published.token == victim.token && published.algorithm == "x25519+ed25519")
        envelopes.push_back({{"recipient_public_user_id", victim.public_user_id},
                             {"recipient_device_id", published.device_id},
                             {"recipient_key_id", published.key_id},
                             {"encrypted_key", crypto::seal_chat_key(published.public_key, key).value()},
                             {"algorithm", crypto::sealed_box_algorithm}});
    const std::string payload =
        service::chat_keys::encrypt_message_for_chat(models::ChatKind::group, key, text).value();
    return {log.plant(remote, author_id, author, payload, envelopes.dump()), key};
  }

  // Requests whose path is `path`, or ends with it when it starts with "*".
  size_t requests_to(std::string_view path) const {
    const auto all = api.requests();
    return std::ranges::count_if(all, [&](const fake::Request &r) {
      return path.starts_with('*') ? r.path.ends_with(path.substr(1)) : r.path == path;
    });
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  fake::FakeApi api;
  fake::AuthDesk desk{api, {ann_account, bob_account}};
  fake::ChatDirectory chats{api};
  fake::DeviceKeyDirectory device_keys{api};
  fake::MessageLog log{api};
};

} // namespace

TEST_F(InboundSync, TwoAccountsOnThreeDevicesMeetThroughFullAndPerChatSync) {
  Device laptop = make_device("ann-laptop", ann_account);
  Device phone = make_device("ann-phone", ann_account);
  Device bob = make_device("bob", bob_account);
  add_chat("chat-1", {&laptop, &phone, &bob});

  // The chat arrives empty; its first writer makes the key and hands it to every listed device.
  EXPECT_EQ(laptop.full_sync(), 0u);
  const int64_t at_laptop = laptop.chat("chat-1");
  const std::string key = laptop.store().ensure_chat_key(at_laptop).value().str();
  ASSERT_TRUE(laptop.core->upload_current_chat_key_with_retry(laptop.token, "chat-1", at_laptop));
  const std::string hello = laptop.send("chat-1", "hello bob");

  // Bob's full sync brings the row, the key from the chat's envelopes and the readable text.
  EXPECT_EQ(bob.full_sync(), 1u);
  const int64_t at_bob = bob.chat("chat-1");
  EXPECT_EQ(bob.store().chat_key(at_bob).value().value().str(), key);
  const auto received = bob.message(hello);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->body, laptop.message(hello)->body);
  EXPECT_FALSE(received->outgoing);
  EXPECT_EQ(
      bob.count("SELECT count(*) FROM chat_members WHERE chat_id = " + std::to_string(at_bob)), 2);
  const std::string reply = bob.send("chat-1", "hi ann");

  // Ann's second device sees both: her own message as outgoing, Bob's as incoming.
  EXPECT_EQ(phone.full_sync(), 2u);
  EXPECT_TRUE(phone.message(hello)->outgoing);
  EXPECT_EQ(phone.message(reply)->body, bob.message(reply)->body);
  EXPECT_FALSE(phone.message(reply)->outgoing);

  // The first device takes the reply through the per-chat sync; its own row is not doubled.
  auto one = laptop.core->sync_remote_chat_messages("chat-1", std::nullopt);
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(*one, 1u);
  EXPECT_EQ(laptop.count("SELECT count(*) FROM messages"), 2);
  EXPECT_EQ(laptop.message(reply)->body, bob.message(reply)->body);

  // Nothing new: every device's next sync imports nothing.
  for (Device *device : {&laptop, &phone, &bob})
    EXPECT_EQ(device->full_sync(), 0u) << device->name;
  EXPECT_EQ(phone.count("SELECT count(*) FROM messages"), 2);
}

// The server plants a message under a key of its own, sealed for Bob's published device key, as
// from a user who is no member. Bob goes on writing under the key the members hold, the planted
// row is a placeholder after one member refresh, and it reads once the author is a member.
TEST_F(InboundSync, AServerCannotTakeOverTheChatKeyNorSpeakForANonMember) {
  namespace mi = service::message_import;
  Device ann = make_device("ann-laptop", ann_account);
  Device bob = make_device("bob", bob_account);
  add_chat("chat-1", {&ann, &bob});
  EXPECT_EQ(ann.full_sync(), 0u);
  const int64_t at_ann = ann.chat("chat-1");
  const std::string key = ann.store().ensure_chat_key(at_ann).value().str();
  ASSERT_TRUE(ann.core->upload_current_chat_key_with_retry(ann.token, "chat-1", at_ann));
  ann.send("chat-1", "hello bob");
  // Bob's first key comes by sealed box, taken on first use.
  EXPECT_EQ(bob.full_sync(), 1u);
  const int64_t at_bob = bob.chat("chat-1");
  ASSERT_EQ(bob.store().chat_key(at_bob).value().value().str(), key);

  const auto planted = plant_chat_key("chat-1", 99, "mallory", bob, "from the server");
  const size_t chat_reads = requests_to("/messenger/chats/chat-1");
  EXPECT_EQ(bob.full_sync(), 1u);
  EXPECT_EQ(requests_to("/messenger/chats/chat-1"), chat_reads + 1); // the member refresh
  const auto row = bob.message(planted.first);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->body, mi::placeholder(mi::not_a_member));
  EXPECT_EQ(row->author_name, "@mallory");
  EXPECT_EQ(bob.store().chat_key(at_bob).value().value().str(), key);
  // A row that stays withheld is not looked at again.
  EXPECT_EQ(bob.full_sync(), 0u);
  EXPECT_EQ(requests_to("/messenger/chats/chat-1"), chat_reads + 1);
  EXPECT_EQ(bob.message(planted.first)->body, mi::placeholder(mi::not_a_member));

  // Bob's next text is sealed under the members' key: Ann reads it, the server's key does not.
  const std::string next = bob.send("chat-1", "still between us");
  const auto posted = log.messages("chat-1").back();
  ASSERT_EQ(posted.server_message_id, next);
  EXPECT_FALSE(client_core::crypto::decrypt_text(planted.second, *posted.encrypted_payload));
  EXPECT_EQ(ann.core->decrypt_chat_text(at_ann, *posted.encrypted_payload).value(),
            bob.core->decrypt_chat_text(at_bob, *posted.encrypted_payload).value());
  ann.full_sync();
  EXPECT_EQ(ann.message(next)->body, bob.message(next)->body);
  EXPECT_FALSE(ann.message(next)->body.starts_with(mi::placeholder_prefix));

  // A later member list names the author: the row reads with the key kept for reading.
  chats.add_member("chat-1", {99, "member"});
  bob.full_sync();
  EXPECT_EQ(bob.message(planted.first)->body, "from the server");
  EXPECT_EQ(bob.store().chat_key(at_bob).value().value().str(), key);
}

// The sealed title replaces the server's plain one once the key is in; one that does not open
// keeps the plain title and is reported after the other chats synced.
TEST_F(InboundSync, ChatTitlesAreDecryptedAfterTheKeyArrives) {
  Device laptop = make_device("ann-laptop", ann_account);
  Device phone = make_device("ann-phone", ann_account);
  add_chat("chat-1", {&laptop, &phone});
  add_chat("chat-2", {&laptop, &phone});
  laptop.full_sync();
  const int64_t at_laptop = laptop.chat("chat-1");
  const std::string key = laptop.store().ensure_chat_key(at_laptop).value().str();
  ASSERT_TRUE(laptop.core->upload_current_chat_key_with_retry(laptop.token, "chat-1", at_laptop));
  chats.set_encrypted_metadata("chat-1",
                               service::encrypt_chat_metadata(key, "Family", "weekend").value());

  phone.full_sync();
  const auto synced = phone.store().chat(phone.chat("chat-1")).value().value();
  EXPECT_EQ(synced.title, "Family");
  EXPECT_EQ(synced.description, "weekend");

  chats.set_encrypted_metadata("chat-1", "not sealed");
  log.seed("chat-2", 2);
  auto broken = phone.core->sync_remote_state_from(false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), CoreError::Kind::crypto);
  EXPECT_EQ(phone.store().chat(phone.chat("chat-1")).value().value().title, "Family");
  EXPECT_EQ(phone.count("SELECT count(*) FROM messages WHERE chat_id = " +
                        std::to_string(phone.chat("chat-2"))),
            2);
}

TEST_F(InboundSync, ReadReceiptsGoBothWays) {
  Device ann = make_device("ann", ann_account);
  Device bob = make_device("bob", bob_account);
  add_chat("chat-1", {&ann, &bob});
  ann.full_sync();
  (void)ann.store().ensure_chat_key(ann.chat("chat-1")).value();
  const std::string from_ann = ann.send("chat-1", "read me");
  bob.full_sync();
  const std::string from_bob = bob.send("chat-1", "and me");

  const auto status = [](Device &device, const std::string &id) {
    return device.message(id).value().status;
  };
  EXPECT_NE(status(ann, from_ann), models::MessageStatus::read);
  ASSERT_TRUE(bob.core->mark_messages_read({from_ann}));
  EXPECT_EQ(status(bob, from_ann), models::MessageStatus::read);
  ASSERT_TRUE(ann.core->sync_remote_chat_messages("chat-1", std::nullopt));
  EXPECT_EQ(status(ann, from_ann), models::MessageStatus::read);

  EXPECT_NE(status(bob, from_bob), models::MessageStatus::read);
  ASSERT_TRUE(ann.core->mark_messages_read({from_bob}));
  ann.full_sync();
  bob.full_sync();
  EXPECT_EQ(status(bob, from_bob), models::MessageStatus::read);
  EXPECT_EQ(log.read_ids(), (std::vector<std::string>{from_ann, from_bob}));
  // Sent receipts leave the queue.
  EXPECT_EQ(ann.count("SELECT count(*) FROM message_read_outbox"), 0);
  EXPECT_EQ(bob.count("SELECT count(*) FROM message_read_outbox"), 0);
}

TEST_F(InboundSync, AnInterruptedSyncImportsEveryMessageOnce) {
  Device bob = make_device("bob", bob_account);
  add_chat("chat-1", {&bob});
  log.seed("chat-1", 30);
  EXPECT_EQ(bob.full_sync(), 30u);

  // 250 more come in three change pages; the connection drops on the second.
  log.seed("chat-1", 250);
  log.set_feed_fault("chat-1", fake::FeedFault::dropped_page, 1);
  auto interrupted = bob.core->sync_remote_state_from(false);
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(bob.count("SELECT count(*) FROM messages"), 130);

  EXPECT_EQ(bob.full_sync(), 150u);
  EXPECT_EQ(bob.count("SELECT count(*) FROM messages"), 280);
  EXPECT_EQ(bob.count("SELECT count(DISTINCT server_message_id) FROM messages"), 280);
  EXPECT_EQ(bob.full_sync(), 0u);
}

struct BrokenFeed {
  fake::FeedFault fault;
  unsigned times; // 0: the server never mends
  std::string_view error;
};

class BrokenChangeFeed : public InboundSync, public ::testing::WithParamInterface<BrokenFeed> {};

TEST_P(BrokenChangeFeed, EndsItsChatButNotTheSync) {
  const BrokenFeed c = GetParam();
  Device bob = make_device("bob", bob_account);
  add_chat("broken", {&bob});
  add_chat("sound", {&bob});
  log.seed("broken", 1);
  log.seed("sound", 1);
  EXPECT_EQ(bob.full_sync(), 2u);
  const auto rows = [&](const std::string &remote) {
    return bob.count("SELECT count(*) FROM messages WHERE chat_id = " +
                     std::to_string(bob.chat(remote)));
  };

  log.seed("broken", 150);
  log.seed("sound", 150);
  log.set_feed_fault("broken", c.fault, 1, c.times);
  auto faulty = bob.core->sync_remote_state_from(false);
  ASSERT_FALSE(faulty);
  EXPECT_EQ(faulty.error().to_string(), c.error);
  // The chat listed after the broken one synced; the broken one kept its good first page.
  EXPECT_EQ(rows("sound"), 151);
  EXPECT_EQ(rows("broken"), 101);
  if (c.times == 0) return;
  EXPECT_EQ(bob.full_sync(), 50u);
  EXPECT_EQ(rows("broken"), 151);
  EXPECT_EQ(bob.count("SELECT count(DISTINCT server_message_id) FROM messages"),
            bob.count("SELECT count(*) FROM messages"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenChangeFeed,
    ::testing::Values(BrokenFeed{fake::FeedFault::repeated_page, 1, invalid_cursor},
                      BrokenFeed{fake::FeedFault::cursor_back, 1, invalid_cursor},
                      BrokenFeed{fake::FeedFault::endless, 0, endless_pages}));

// A server that answers a page of 100 with far more: each page costs at most what was asked,
// the rest comes with later pages, and nothing is lost.
TEST_F(InboundSync, PagesLongerThanAskedAreCutToTheirLimit) {
  Device bob = make_device("bob", bob_account);
  add_chat("chat-1", {&bob});
  log.seed("chat-1", 30);
  log.set_page_overrun("chat-1", 10);
  // The first sync takes the latest page: the newest 100 of 1,000.
  add_chat("chat-2", {&bob});
  log.seed("chat-2", 1000);
  log.set_page_overrun("chat-2", 10);
  EXPECT_EQ(bob.full_sync(), 130u);
  const auto in = [&](const std::string &remote) {
    return bob.count("SELECT count(*) FROM messages WHERE chat_id = " +
                     std::to_string(bob.chat(remote)));
  };
  EXPECT_EQ(in("chat-2"), 100);
  EXPECT_EQ(bob.count("SELECT min(server_sequence_id) FROM messages WHERE chat_id = " +
                      std::to_string(bob.chat("chat-2"))),
            901);

  // 900 changes in one feed page of 100: the feed page is not taken, the history pages after
  // the newest stored message are, 100 at a time.
  log.seed("chat-1", 900);
  const size_t before = api.requests().size();
  EXPECT_EQ(bob.full_sync(), 900u);
  EXPECT_EQ(in("chat-1"), 930);
  EXPECT_EQ(bob.count("SELECT count(DISTINCT server_message_id) FROM messages"),
            bob.count("SELECT count(*) FROM messages"));
  size_t history_pages = 0;
  const auto requests = api.requests();
  for (size_t i = before; i < requests.size(); ++i)
    history_pages += requests[i].path == "/messenger/chats/chat-1/messages" &&
                     requests[i].query.find("after_id=") != std::string::npos;
  EXPECT_GE(history_pages, 9u);
}

TEST_F(InboundSync, AnEnvelopeThatCannotBeOpenedDoesNotStopLaterChats) {
  Device bob = make_device("bob", bob_account);
  // An envelope for Bob's device that does not open, and a message under a key he never gets.
  const auto keys = device_keys.keys();
  const auto published = std::ranges::find_if(keys, [&](const fake::PublishedDeviceKey &key) {
    return key.token == bob.token && key.algorithm == "x25519+ed25519";
  });
  ASSERT_NE(published, keys.end());
  const std::string envelope =
      nlohmann::ordered_json{{"recipient_public_user_id", bob.public_user_id},
                             {"recipient_device_id", published->device_id},
                             {"recipient_key_id", published->key_id},
                             {"encrypted_key", "bm90IGEgc2VhbGVkIGtleQ=="},
                             {"algorithm", client_core::crypto::sealed_box_algorithm}}
          .dump();
  add_chat("sealed", {&bob}, {envelope});
  add_chat("open", {&bob});
  client_core::crypto::SecretKey other;
  client_core::crypto::random_bytes(other.span());
  const std::string other_key = client_core::crypto::base64_encode(other.span());
  log.seed_encrypted("sealed", {client_core::crypto::encrypt_text(other_key, "secret").value()});
  log.seed("open", 3);

  auto synced = bob.core->sync_remote_state_from(false);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().kind(), CoreError::Kind::crypto);
  EXPECT_EQ(bob.count("SELECT count(*) FROM messages WHERE chat_id = " +
                      std::to_string(bob.chat("open"))),
            3);
  const auto waiting = bob.store().connection().query_one<std::string>(
      "SELECT body FROM messages WHERE chat_id = " + std::to_string(bob.chat("sealed")));
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->starts_with(service::message_import::placeholder_prefix)) << *waiting;

  // The chat's own sync reads its new messages too and then reports the envelope.
  log.seed_encrypted("sealed", {client_core::crypto::encrypt_text(other_key, "more").value()});
  auto one = bob.core->sync_remote_chat_messages("sealed", std::nullopt);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), CoreError::Kind::crypto);
  EXPECT_EQ(bob.count("SELECT count(*) FROM messages WHERE chat_id = " +
                      std::to_string(bob.chat("sealed"))),
            2);
}

TEST_F(InboundSync, RealtimeEvents) {
  Device ann = make_device("ann", ann_account);
  Device bob = make_device("bob", bob_account);
  add_chat("chat-1", {&ann, &bob});
  ann.full_sync();
  bob.full_sync();
  (void)ann.store().ensure_chat_key(ann.chat("chat-1")).value();
  const std::string first = ann.send("chat-1", "first");

  // A new message of a known chat comes through the chat's change feed.
  auto event = bob.core->sync_message_event("chat-1", first, false);
  ASSERT_TRUE(event) << event.error().to_string();
  EXPECT_EQ(*event, 1u);

  // Stored or hidden, without force: nothing to do and no request.
  bob.exec("INSERT INTO hidden_remote_messages (server_message_id, hidden_at) VALUES ('gone', 1)");
  for (const std::string &id : {first, std::string("gone")}) {
    const size_t before = api.request_count();
    EXPECT_EQ(bob.core->sync_message_event("chat-1", id, false).value(), 0u) << id;
    EXPECT_EQ(api.request_count(), before) << id;
  }
  // With force the feed is read all the same.
  const size_t before_forced = api.request_count();
  EXPECT_EQ(bob.core->sync_message_event("chat-1", first, true).value(), 0u);
  EXPECT_GT(api.request_count(), before_forced);

  // A message the feed does not bring: the whole chat is synced again.
  const size_t chat_fetches = requests_to("/messenger/chats/chat-1");
  EXPECT_EQ(bob.core->sync_message_event("chat-1", std::string("msg-999"), false).value(), 0u);
  EXPECT_GT(requests_to("/messenger/chats/chat-1"), chat_fetches);

  // An unknown chat is fetched and stored; one the server cannot return runs a full sync.
  add_chat("chat-2", {&ann, &bob});
  log.seed("chat-2", 2);
  EXPECT_EQ(bob.core->sync_message_event("chat-2", std::nullopt, false).value(), 2u);
  EXPECT_TRUE(bob.store().chat_by_remote_id("chat-2").value());
  const size_t lists = api.requests().size();
  auto unknown = bob.core->sync_message_event("chat-9", std::nullopt, false);
  ASSERT_TRUE(unknown) << unknown.error().to_string();
  EXPECT_EQ(*unknown, 0u);
  const auto after = api.requests();
  EXPECT_TRUE(std::any_of(after.begin() + static_cast<ptrdiff_t>(lists), after.end(),
                          [](const fake::Request &r) { return r.path == "/messenger/chats"; }));
}

TEST_F(InboundSync, AcknowledgementBindsOnlyAWaitingOutgoingRow) {
  Device ann = make_device("ann", ann_account);
  add_chat("chat-1", {&ann});
  ann.full_sync();
  const int64_t chat = ann.chat("chat-1");
  auto queued = ann.core->queue_text_message(chat, "hi", std::nullopt, std::nullopt).value();
  const std::string client_id = queued.client_message_id.value();
  ann.exec("INSERT INTO hidden_remote_messages (server_message_id, hidden_at) VALUES ('s-hidden', "
           "1)");
  ann.exec("INSERT INTO messages (chat_id, server_message_id, author_name, body, direction, "
           "status, sent_at) VALUES (" +
           std::to_string(chat) + ", 's-taken', 'x', 'x', 'incoming', 'synced', 1)");

  struct Case {
    std::string chat, client, server;
    bool bound;
  };
  const Case cases[] = {
      {"chat-9", client_id, "s-1", false},      // no such chat here
      {"chat-1", client_id, "s-hidden", false}, // deleted before it arrived
      {"chat-1", client_id, "s-taken", false},  // another row holds the server id
      {"chat-1", "local-other", "s-1", false},  // no row waits with that client id
      {"chat-1", client_id, "s-1", true},
      {"chat-1", client_id, "s-2", false}, // already bound
  };
  for (const Case &c : cases) {
    auto bound = ann.core->acknowledge_message_event(c.chat, c.client, c.server);
    ASSERT_TRUE(bound) << bound.error().to_string();
    EXPECT_EQ(*bound, c.bound) << c.chat << " " << c.client << " " << c.server;
  }
  const auto row = ann.store().message(queued.id).value().value();
  EXPECT_EQ(row.server_message_id, "s-1");
  EXPECT_EQ(row.status, models::MessageStatus::synced);
}

TEST_F(InboundSync, ReadStatusIsAskedInChunksAndAFailedAnswerEndsItQuietly) {
  Device ann = make_device("ann", ann_account);
  add_chat("chat-1", {&ann});
  ann.full_sync();
  const int64_t chat = ann.chat("chat-1");
  for (int i = 0; i < 250; ++i)
    ann.exec("INSERT INTO messages (chat_id, server_message_id, author_name, body, direction, "
             "status, sent_at) VALUES (" +
             std::to_string(chat) + ", 'own-" + std::to_string(i) +
             "', 'ann', 'x', 'outgoing', 'synced', 1)");
  std::vector<size_t> asked;
  api.route("POST", "/messenger/messages/read-status", [&](const fake::Request &request) {
    const auto ids = nlohmann::json::parse(request.body)["message_ids"];
    asked.push_back(ids.size());
    if (asked.size() > 1) return fake::Reply::json(500, R"({"error":"busy"})");
    return fake::Reply::json(200, ids.dump());
  });

  ASSERT_TRUE(ann.core->refresh_read_status(ann.token, chat));
  EXPECT_EQ(asked, (std::vector<size_t>{100, 100}));
  EXPECT_EQ(ann.count("SELECT count(*) FROM messages WHERE status = 'read'"), 100);
}

TEST_F(InboundSync, ReceiptsStayQueuedUntilTheServerTakesThem) {
  Device ann = make_device("ann", ann_account);
  std::vector<std::vector<std::string>> sent;
  bool refuse = true;
  api.route("POST", "/messenger/messages/read", [&](const fake::Request &request) {
    if (refuse) return fake::Reply::json(400, R"({"error":"try later"})");
    sent.push_back(nlohmann::json::parse(request.body)["message_ids"]);
    return fake::Reply::status_only(204);
  });
  std::vector<std::string> early, late;
  for (int i = 0; i < 120; ++i)
    early.push_back("in-" + std::to_string(i));
  for (int i = 0; i < 30; ++i)
    late.push_back("late-" + std::to_string(i));

  auto refused = ann.core->mark_messages_read(early);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "try later");
  EXPECT_EQ(ann.count("SELECT count(*) FROM message_read_outbox"), 120);

  refuse = false;
  ASSERT_TRUE(ann.core->mark_messages_read(late));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 100u);
  EXPECT_EQ(sent[1].size(), 50u);
  std::vector<std::string> all;
  for (const auto &chunk : sent)
    all.insert(all.end(), chunk.begin(), chunk.end());
  std::ranges::sort(all);
  std::vector<std::string> expected = early;
  expected.insert(expected.end(), late.begin(), late.end());
  std::ranges::sort(expected);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(ann.count("SELECT count(*) FROM message_read_outbox"), 0);

  // Signed out: nothing is queued or sent.
  ASSERT_TRUE(ann.store().clear_auth_session());
  const size_t before = api.request_count();
  ASSERT_TRUE(ann.core->mark_messages_read({"after"}));
  EXPECT_EQ(api.request_count(), before);
  EXPECT_EQ(ann.count("SELECT count(*) FROM message_read_outbox"), 0);
}

TEST_F(InboundSync, FullSyncKeepsTheChatListPinsKeysAndProfileInStep) {
  Device ann = make_device("ann", ann_account);
  add_chat("chat-1", {&ann});
  add_chat("chat-2", {&ann});
  log.seed("chat-1", 3);
  // A local gradient and a phone number the server does not echo back (it answers the
  // default colour and shows no phone).
  ann.exec("UPDATE local_users SET username_color = '#111111..#222222', phone = '+15550100'");
  ann.full_sync();
  const auto profile = ann.store().active_profile().value().value();
  EXPECT_EQ(profile.username_color, "#111111..#222222");
  EXPECT_EQ(profile.phone, "+15550100");
  EXPECT_EQ(profile.first_name, ann_account.first_name);

  // The pin follows the record: set when the message is stored, cleared when the key is gone.
  const std::string pinned = log.messages("chat-1").at(1).server_message_id;
  chats.set_pinned_message("chat-1", pinned);
  ann.full_sync();
  const auto pinned_row = [&] {
    return ann.store().chat(ann.chat("chat-1")).value().value().pinned_message_id;
  };
  EXPECT_EQ(pinned_row(), ann.message(pinned)->id);
  chats.set_pinned_message("chat-1", std::nullopt);
  ann.full_sync();
  EXPECT_EQ(pinned_row(), std::nullopt);

  // A thorough sync re-sends the key of every chat that has one.
  (void)ann.store().ensure_chat_key(ann.chat("chat-2")).value();
  const size_t uploads = requests_to("*/key-envelopes");
  ann.full_sync(true);
  EXPECT_EQ(requests_to("*/key-envelopes"), uploads + 1);
}

TEST_F(InboundSync, AnEmptyChatListRemovesEveryServerChat) {
  Device bob = make_device("bob", bob_account);
  bob.exec(
      "INSERT INTO chats (remote_id, title, kind, updated_at) VALUES ('gone', 'gone', "
      "'group', 1); INSERT INTO chats (title, kind, updated_at) VALUES ('local', 'direct', 1)");
  EXPECT_EQ(bob.full_sync(), 0u);
  EXPECT_EQ(bob.count("SELECT count(*) FROM chats WHERE remote_id IS NOT NULL"), 0);
  EXPECT_EQ(bob.count("SELECT count(*) FROM chats WHERE title = 'local'"), 1);
}

TEST(UsernameGradient, KeptOnlyAgainstTheDefaultColour) {
  struct Case {
    std::string local, returned, stored;
  };
  const Case cases[] = {
      {"#111111..#222222", "#2a8be0", "#111111..#222222"},
      {"#111111->#222222", " #2A8BE0 ", "#111111->#222222"},
      {"#111111|#222222", "#2A8BE0", "#111111|#222222"},
      {"#111111..#222222", "#FF0000", "#FF0000"},       // another solid colour replaces it
      {"#111111..#222222", "#333..#444", "#333..#444"}, // so does another gradient
      {"#FF0000", "#2A8BE0", "#2A8BE0"},                // nothing to keep
      {"#111111..#222222", "#2A8BE00", "#2A8BE00"},
  };
  for (const Case &c : cases) {
    models::UserProfile local, profile;
    local.username_color = c.local;
    profile.username_color = c.returned;
    service::preserve_local_username_gradient(profile, local);
    EXPECT_EQ(profile.username_color, c.stored) << c.local << " / " << c.returned;
  }
}

} // namespace inbound_sync_test
