// Chat keys between devices over the loopback API server. Every device is an account of its own:
// its own `accounts/<id>` folder, database and keyring namespace, so nothing one device stores
// can be read by another by accident. Built twice: against the in-memory keyring, and with
// VELMORA_REAL_KEYRING against gnome-keyring.
#include "client_core/service/chat_keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/protocol/message_records.hpp"
#include "store_sql.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/temp_home.hpp"
#ifndef VELMORA_REAL_KEYRING
#include "support/memory_keyring.hpp"
#endif

// The two builds report under their own names.
#ifdef VELMORA_REAL_KEYRING
#define CHAT_KEYS ChatKeysInGnomeKeyring
#define CHAT_KEY_WRITING ChatKeyWritingInGnomeKeyring
#else
#define CHAT_KEYS ChatKeys
#define CHAT_KEY_WRITING ChatKeyWriting
#endif

namespace {

namespace crypto = client_core::crypto;
namespace storage = client_core::storage;
namespace ck = client_core::protocol::chat_key_records;
namespace fake = velmora::testing::fake_api;
namespace chat_keys = client_core::service::chat_keys;
using client_core::service::ClientCore;
using client_core::service::CoreError;

constexpr const char *chat_remote_id = "chat-1";
constexpr int64_t chat_id = 1;
constexpr std::string_view identity_keys = "x25519+ed25519";
constexpr std::string_view prekeys = "signal-x3dh+ratchet:v1";

struct Device {
  std::string name;
  int64_t public_user_id = 0;
  std::string token;
  std::unique_ptr<ClientCore> core;
  storage::DeviceIdentity identity;

  storage::SqliteStore &store() { return core->store(); }
  void exec(const std::string &sql) { velmora::testing::exec_sql(store(), sql); }
  int64_t count(const std::string &sql) { return velmora::testing::count_sql(store(), sql); }
  std::string key() {
    auto key = store().chat_key(chat_id);
    EXPECT_TRUE(key && *key);
    return key && *key ? (*key)->str() : std::string();
  }
  // The session rows, all of them, as text: what a refused envelope must leave alone.
  std::vector<std::string> sessions() {
    std::vector<std::string> rows;
    auto done = store().connection().query_each(
        "SELECT chat_id || '|' || remote_key_id || '|' || state_json FROM signal_sessions "
        "ORDER BY id",
        [&](const storage::sqlite::Row &row) {
          rows.push_back(row.get<std::string>(0).value());
          return storage::sqlite::Result<void>();
        });
    EXPECT_TRUE(done);
    return rows;
  }
};

std::string new_chat_key() {
  crypto::SecretKey key;
  crypto::random_bytes(key.span());
  return crypto::base64_encode(key.span());
}

// What the server hands back in a message record: the envelopes as they were posted.
std::vector<ck::RemoteChatKeyEnvelope>
delivered(const std::vector<ck::ChatKeyEnvelopePayload> &sent, std::string_view algorithm = "") {
  std::vector<ck::RemoteChatKeyEnvelope> out;
  for (const auto &e : sent)
    if (algorithm.empty() || e.algorithm == algorithm)
      out.push_back({e.recipient_public_user_id, e.recipient_device_id, e.recipient_key_id,
                     e.encrypted_key, e.algorithm});
  return out;
}

class CHAT_KEYS : public ::testing::Test {
protected:
#ifndef VELMORA_REAL_KEYRING
  void SetUp() override { keyring = velmora::testing::MemoryKeyring::install(); }
#endif

  Device make_device(std::string name, int64_t public_user_id) {
    // The keyring's secret cache lives for the process: every device gets a namespace of its own.
    static int64_t next_account = 900;
    const int64_t account = ++next_account;
    Device device{name, public_user_id, "token-" + name, nullptr, {}};
    const auto path = velmora::testing::test_folder() / name / "accounts" /
                      std::to_string(account) / "messenger.sqlite3";
    auto store = storage::SqliteStore::open(path);
    EXPECT_TRUE(store) << store.error().message();
    const int64_t server_user_id = public_user_id * 10;
    EXPECT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, created_at, server_user_id, public_user_id) "
        "VALUES (1, '" +
        name + "', 1, " + std::to_string(server_user_id) + ", " + std::to_string(public_user_id) +
        ");"
        "INSERT INTO chats (id, remote_id, title, kind, updated_at) VALUES (1, 'chat-1', "
        "'shared', 'direct', 1);"));
    EXPECT_TRUE(store->set_auth_session({server_user_id, device.token, "refresh-" + name,
                                         std::numeric_limits<int64_t>::max(), std::nullopt}));
    device.core = std::make_unique<ClientCore>(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    chats.add_user(device.token, public_user_id, name);
    return device;
  }

  // The device publishes its keys, and the server lists them for the chat.
  void publish(Device &device) {
    auto identity = device.core->publish_current_device_key(device.token);
    ASSERT_TRUE(identity && *identity) << (identity ? "signed out" : identity.error().to_string());
    device.identity = std::move(**identity);
    for (const auto &key : device_keys.keys())
      if (key.token == device.token)
        chats.add_device_key(chat_remote_id, fake::device_key_json(device.public_user_id, key));
  }

  fake::PublishedDeviceKey published(const Device &device, std::string_view algorithm) {
    return device_keys.find(device.identity.device_id, algorithm).value();
  }
  // The device's published key under `algorithm` as the server lists it.
  std::string listed(const Device &device, std::string_view algorithm) {
    return fake::device_key_json(device.public_user_id, published(device, algorithm));
  }
  // From now on the server lists just these keys for the chat.
  void list_only(std::vector<std::string> keys) {
    chats.set_device_keys(chat_remote_id, std::move(keys));
  }

  void add_chat(const std::vector<Device *> &members) {
    fake::ChatEntry chat;
    chat.id = chat_remote_id;
    chat.title = "shared";
    chat.kind = "direct";
    for (const Device *member : members)
      chat.members.push_back(
          {member->public_user_id, member == members.front() ? "admin" : "member"});
    chats.add_chat(std::move(chat));
  }

  static std::vector<ck::ChatKeyEnvelopePayload> envelopes(Device &from, std::string_view key) {
    auto built = from.core->chat_key_envelopes(from.token, chat_remote_id, key);
    EXPECT_TRUE(built) << built.error().to_string();
    return built ? *built : std::vector<ck::ChatKeyEnvelopePayload>{};
  }

  // The members the device has stored for the chat.
  static void members_at(Device &at, const std::vector<int64_t> &ids) {
    std::vector<client_core::models::ChatMember> members;
    for (const int64_t id : ids) {
      client_core::models::ChatMember member;
      member.chat_id = chat_id;
      member.public_user_id = id;
      members.push_back(std::move(member));
    }
    ASSERT_TRUE(at.store().replace_chat_members(chat_id, members));
  }

  static void import_ok(Device &at, const std::vector<ck::RemoteChatKeyEnvelope> &list,
                        const std::optional<std::string> &replacing_for = std::nullopt) {
    auto imported = at.core->import_chat_key_from_envelopes(chat_id, list, replacing_for);
    ASSERT_TRUE(imported) << imported.error().to_string();
  }

  static std::string encrypt(std::string_view key, std::string_view text) {
    return chat_keys::encrypt_message_for_chat(client_core::models::ChatKind::direct, key, text)
        .value();
  }

#ifndef VELMORA_REAL_KEYRING
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
#endif
  fake::FakeApi api;
  fake::ChatDirectory chats{api};
  fake::DeviceKeyDirectory device_keys{api};
};

} // namespace

TEST_F(CHAT_KEYS, APublishesAndSealsBOpensAndDecrypts) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  add_chat({&ann, &bob});
  publish(ann);
  publish(bob);
  ASSERT_EQ(device_keys.keys().size(), 4u); // identity and prekeys of each
  for (const auto &key : device_keys.keys())
    EXPECT_EQ(key.device_name, "Orvane desktop");

  // Ann's key travels through the server's copy of the chat.
  const std::string key = ann.store().ensure_chat_key(chat_id).value().str();
  ASSERT_TRUE(ann.core->upload_current_chat_key_with_retry(ann.token, chat_remote_id, chat_id));
  auto chat = bob.core->endpoint().chat(bob.token, chat_remote_id);
  ASSERT_TRUE(chat) << chat.error();
  ASSERT_EQ(chat->key_envelopes.size(), 4u); // sealed box and prekey message for each device
  import_ok(bob, chat->key_envelopes);
  EXPECT_EQ(bob.key(), key);
  const std::string hello = encrypt(key, "hello");
  EXPECT_TRUE(hello.starts_with("double-ratchet:xchacha20poly1305:v1:"));
  EXPECT_EQ(bob.core->decrypt_chat_text(chat_id, hello).value(), "hello");

  // The prekey road alone: a responder session from the first envelope, then the same session.
  Device cat = make_device("cat", 33);
  publish(cat);
  list_only({listed(cat, prekeys)});
  std::string session_id;
  for (uint32_t round = 0; round < 2; ++round) {
    const auto sent = envelopes(ann, key);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].algorithm, "signal_x3dh_xchacha20poly1305");
    const auto message = crypto::parse_signal_key_envelope(sent[0].encrypted_key).value();
    EXPECT_EQ(message.message_number, round);
    EXPECT_EQ(message.ephemeral_public_key.has_value(), round == 0);
    session_id = message.session_id;
    // The second is opened although a key is stored: a message asked for it.
    import_ok(cat, delivered(sent), round == 0 ? std::nullopt : std::optional(hello));
  }
  EXPECT_EQ(cat.key(), key);
  EXPECT_EQ(cat.count("SELECT count(*) FROM signal_sessions"), 1);
  EXPECT_EQ(cat.store().signal_session(session_id).value()->recv_count, 2u);
}

TEST_F(CHAT_KEYS, AChangedIdentityStopsTheBuildAndIsRecorded) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  Device eve = make_device("eve", 66);
  add_chat({&ann, &bob});
  publish(ann);
  publish(bob);
  publish(eve);
  const auto bob_identity = published(bob, identity_keys);
  const auto bob_prekeys = published(bob, prekeys);
  const std::vector<std::string> bob_listed{fake::device_key_json(22, bob_identity),
                                            fake::device_key_json(22, bob_prekeys)};
  list_only(bob_listed);
  const std::string key = ann.store().ensure_chat_key(chat_id).value().str();
  EXPECT_EQ(envelopes(ann, key).size(), 2u);
  const auto pin = ann.store().device_identity_pin(22, bob.identity.device_id).value();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->identity_key, bob.identity.public_key);

  // The server lists Eve's keys as those of Bob's device, in either form.
  auto as_bob = [&](fake::PublishedDeviceKey key) {
    key.device_id = bob.identity.device_id;
    return fake::device_key_json(22, key);
  };
  for (const auto &substitute :
       {as_bob(published(eve, identity_keys)), as_bob(published(eve, prekeys))}) {
    list_only({bob_listed[0], substitute});
    const auto refused = ann.core->chat_key_envelopes(ann.token, chat_remote_id, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::crypto);
    EXPECT_EQ(refused.error().text(), chat_keys::changed_identity(22, bob.identity.device_id));
    const auto kept = ann.store().device_identity_pin(22, bob.identity.device_id).value();
    EXPECT_EQ(kept->identity_key, bob.identity.public_key);
    EXPECT_EQ(kept->offered_identity_key, eve.identity.public_key);
  }
  // No session was agreed with the substitute.
  EXPECT_EQ(ann.count("SELECT count(*) FROM signal_sessions"), 1);

  // Bob's own keys are sealed for again.
  list_only(bob_listed);
  EXPECT_EQ(envelopes(ann, key).size(), 2u);
}

TEST_F(CHAT_KEYS, EveryBuildSealsAfreshForTheDevicesListedNow) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  add_chat({&ann, &bob});
  publish(ann);
  publish(bob);
  const std::string bob_box = listed(bob, identity_keys);
  list_only({bob_box});
  const std::string key = ann.store().ensure_chat_key(chat_id).value().str();
  const auto first = envelopes(ann, key);
  ASSERT_EQ(first.size(), 1u);
  const auto again = envelopes(ann, key);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].encrypted_key, first[0].encrypted_key);
  import_ok(bob, delivered(again));
  EXPECT_EQ(bob.key(), key);

  // Bob adds a device: the next build seals for it, and it reads what is written from then on.
  Device bob_laptop = make_device("bob-laptop", 22);
  publish(bob_laptop);
  list_only({bob_box, listed(bob_laptop, identity_keys)});
  const auto second = envelopes(ann, key);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].recipient_device_id, bob_laptop.identity.device_id);
  import_ok(bob_laptop, delivered(second));
  EXPECT_EQ(bob_laptop.core->decrypt_chat_text(chat_id, encrypt(key, "hi")).value(), "hi");

  // The pin is checked at every build: one that no longer matches stops it.
  list_only({bob_box});
  ann.exec("UPDATE device_identity_pins SET identity_key = 'another' WHERE public_user_id = 22");
  const auto refused = ann.core->chat_key_envelopes(ann.token, chat_remote_id, key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), chat_keys::changed_identity(22, bob.identity.device_id));
}

TEST_F(CHAT_KEYS, KeysTheServerKnowsAreNotTakenAndNoMessageBecomesUnreadable) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  add_chat({&ann, &bob});
  publish(ann);
  publish(bob);
  const auto bob_identity = published(bob, identity_keys);
  const std::string key = ann.store().ensure_chat_key(chat_id).value().str();
  list_only({fake::device_key_json(22, bob_identity)});
  import_ok(bob, delivered(envelopes(ann, key)));
  ASSERT_EQ(bob.key(), key);

  // A bare key of a device the server made up, which it can open itself: nothing is sealed to it.
  const crypto::DeviceKeyPair server_pair = crypto::new_device_key_pair();
  list_only({fake::device_key_json(22, bob_identity),
             fake::device_key_json(22, {"", "device-made-up", std::nullopt, "x25519-made-up",
                                        server_pair.public_key, "x25519"})});
  const auto sent = envelopes(ann, key);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipient_device_id, bob.identity.device_id);

  // A key the server seals for Bob itself, from his published key.
  const std::string forged_key = new_chat_key();
  const std::vector<ck::RemoteChatKeyEnvelope> forged{
      {22, bob.identity.device_id, bob.identity.key_id,
       crypto::seal_chat_key(bob_identity.public_key, forged_key).value(),
       std::string(crypto::sealed_box_algorithm)}};
  const std::string before = encrypt(key, "before");
  import_ok(bob, forged); // a stored key is kept
  EXPECT_EQ(bob.key(), key);
  import_ok(bob, forged, encrypt(new_chat_key(), "other")); // it does not decrypt the message
  EXPECT_EQ(bob.key(), key);
  EXPECT_TRUE(bob.store().superseded_chat_keys(chat_id).value().empty());

  // One that does decrypt the message asking for it is kept for reading that message, never
  // for writing: the key Bob writes with stays the one the members hold.
  import_ok(bob, forged, encrypt(forged_key, "after"));
  EXPECT_EQ(bob.key(), key);
  EXPECT_EQ(bob.core->chat_key_for_write(bob.store().chat(chat_id).value().value())->str(), key);
  EXPECT_EQ(bob.core->decrypt_chat_text(chat_id, before).value(), "before");
  EXPECT_EQ(bob.core->decrypt_chat_text(chat_id, encrypt(forged_key, "x")).value(), "x");
  import_ok(bob, forged, encrypt(forged_key, "again")); // kept once
  EXPECT_EQ(bob.store().superseded_chat_keys(chat_id).value().size(), 1u);
  const auto unreadable = bob.core->decrypt_chat_text(chat_id, encrypt(new_chat_key(), "y"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "decryption failed");
}

// The key a device writes with changes only by an envelope that proves a member's device: a
// prekey session of an identity pinned here for a member of the chat. Every other key that reads
// the message asking for it is kept for reading. The chat's first key is taken as it comes.
// Each case is a test of its own: three devices apiece in one real keyring made every later
// write dearer, and the cases one after another outlasted the test's limit on a loaded machine.
namespace {

struct KeyWrittenCase {
  const char *name;
  bool keyed;       // Bob holds a key already
  bool from_member; // Ann (a member) sends, else Eve (not one)
  bool pinned;      // Bob sealed for the sender before, so its identity is pinned
  std::string_view scheme;
  bool written;
};

const KeyWrittenCase key_written_cases[] = {
    {"AMembersDeviceByPrekeySession", true, true, true, prekeys, true},
    {"AMembersDeviceBySealedBox", true, true, true, identity_keys, false},
    {"AMembersDeviceNeverPinnedHere", true, true, false, prekeys, false},
    {"APinnedDeviceOfAUserWhoIsNoMember", true, false, true, prekeys, false},
    {"TheFirstKeyBySealedBox", false, true, false, identity_keys, true},
    {"TheFirstKeyByPrekeySessionOfAnyone", false, false, false, prekeys, true},
};

// Test names and failures show the case's name rather than its bytes.
void PrintTo(const KeyWrittenCase &c, std::ostream *out) { *out << c.name; }

class CHAT_KEY_WRITING : public CHAT_KEYS, public ::testing::WithParamInterface<KeyWrittenCase> {};

} // namespace

TEST_P(CHAT_KEY_WRITING, OnlyAMembersDeviceChangesTheKeyWrittenWith) {
  const KeyWrittenCase &c = GetParam();
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  Device eve = make_device("eve", 66);
  add_chat({&ann, &bob, &eve});
  for (Device *device : {&ann, &bob, &eve})
    publish(*device);
  Device &sender = c.from_member ? ann : eve;
  members_at(bob, {11, 22});
  const std::string held = new_chat_key();
  if (c.keyed) ASSERT_TRUE(bob.store().set_chat_key(chat_id, held));
  if (c.pinned) {
    list_only({listed(sender, prekeys)});
    ASSERT_EQ(envelopes(bob, held).size(), 1u);
  }

  list_only({listed(bob, c.scheme)});
  const std::string rotated = new_chat_key();
  const std::string asked = encrypt(rotated, "rotated");
  import_ok(bob, delivered(envelopes(sender, rotated)),
            c.keyed ? std::optional(asked) : std::nullopt);
  EXPECT_EQ(bob.key(), c.written || !c.keyed ? rotated : held);
  // Either way the message reads, and so does what was sent before.
  EXPECT_EQ(bob.core->decrypt_chat_text(chat_id, asked).value(), "rotated");
  if (c.keyed) EXPECT_EQ(bob.core->decrypt_chat_text(chat_id, encrypt(held, "old")).value(), "old");
}

INSTANTIATE_TEST_SUITE_P(Cases, CHAT_KEY_WRITING, ::testing::ValuesIn(key_written_cases),
                         [](const ::testing::TestParamInfo<KeyWrittenCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(CHAT_KEYS, AReplayedEnvelopeCannotBringBackAnOldKey) {
  Device ann = make_device("ann", 11);
  Device cat = make_device("cat", 33);
  add_chat({&ann, &cat});
  publish(ann);
  publish(cat);
  // Ann is a member whose device Cat has sealed for, so her new key is written with.
  members_at(cat, {11});
  list_only({listed(ann, prekeys)});
  ASSERT_EQ(envelopes(cat, new_chat_key()).size(), 1u);
  list_only({listed(cat, prekeys)});
  const std::string first = new_chat_key(), second = new_chat_key();
  const auto first_sent = delivered(envelopes(ann, first));
  import_ok(cat, first_sent);
  const auto second_sent = delivered(envelopes(ann, second));
  import_ok(cat, second_sent, encrypt(second, "two"));
  ASSERT_EQ(cat.key(), second);

  // The first envelope again, with a message of its key: consumed, so skipped without a word.
  const auto sessions = cat.sessions();
  import_ok(cat, first_sent, encrypt(first, "one"));
  EXPECT_EQ(cat.key(), second);
  EXPECT_EQ(cat.sessions(), sessions);
  // The old key still reads what was sealed under it.
  EXPECT_EQ(cat.core->decrypt_chat_text(chat_id, encrypt(first, "one")).value(), "one");
}

TEST_F(CHAT_KEYS, TheKeyIsStoredBeforeItsSessionSoAFailureInBetweenCanBeRetried) {
  Device ann = make_device("ann", 11);
  Device cat = make_device("cat", 33);
  Device dan = make_device("dan", 44);
  add_chat({&ann, &cat, &dan});
  const std::string key = ann.store().ensure_chat_key(chat_id).value().str();
  const auto unused_one_time = [](Device &device) {
    return device.count("SELECT count(*) FROM signal_prekeys WHERE kind = 'one_time' AND "
                        "used_at IS NULL");
  };

  // The key cannot be stored (a locked keyring is played by the in-memory one): nothing of the
  // session is kept, the one-time prekey stays.
  publish(cat);
  list_only({listed(cat, prekeys)});
  const auto to_cat = delivered(envelopes(ann, key));
#ifndef VELMORA_REAL_KEYRING
  keyring->fail_write("Platform secure storage failure: locked");
  const auto failed = cat.core->import_chat_key_from_envelopes(chat_id, to_cat);
  keyring->fail_write(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::database);
  EXPECT_TRUE(cat.sessions().empty());
  EXPECT_EQ(unused_one_time(cat), 20);
#endif
  import_ok(cat, to_cat);
  EXPECT_EQ(cat.key(), key);
  EXPECT_EQ(cat.sessions().size(), 1u);
  EXPECT_EQ(unused_one_time(cat), 19);

  // The key is stored and the session save fails: the same envelope opens again.
  publish(dan);
  list_only({listed(dan, prekeys)});
  const auto to_dan = delivered(envelopes(ann, key));
  dan.exec("CREATE TRIGGER refuse_session BEFORE INSERT ON signal_sessions "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto half = dan.core->import_chat_key_from_envelopes(chat_id, to_dan);
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().kind(), CoreError::Kind::database);
  EXPECT_EQ(dan.key(), key);
  EXPECT_TRUE(dan.sessions().empty());
  dan.exec("DROP TRIGGER refuse_session");
  import_ok(dan, to_dan, encrypt(key, "asked"));
  EXPECT_EQ(dan.sessions().size(), 1u);
  // And the session goes on.
  const auto next = delivered(envelopes(ann, key));
  import_ok(dan, next, encrypt(key, "asked again"));
  const auto message = crypto::parse_signal_key_envelope(next[0].encrypted_key).value();
  EXPECT_EQ(dan.store().signal_session(message.session_id).value()->recv_count, 2u);
}

TEST_F(CHAT_KEYS, SessionsOfTwoSendersLiveSideBySide) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  Device cat = make_device("cat", 33);
  add_chat({&ann, &bob, &cat});
  publish(cat);
  list_only({listed(cat, prekeys)});
  const std::string key = new_chat_key();
  const auto from_ann = delivered(envelopes(ann, key));
  import_ok(cat, from_ann);
  publish(cat); // the next bundle offers the next one-time prekey
  list_only({listed(cat, prekeys)});
  const auto from_bob = delivered(envelopes(bob, key));
  import_ok(cat, from_bob, encrypt(key, "m"));
  EXPECT_EQ(cat.sessions().size(), 2u);
  // Both go on.
  import_ok(cat, delivered(envelopes(ann, key)), encrypt(key, "m"));
  import_ok(cat, delivered(envelopes(bob, key)), encrypt(key, "m"));
  for (const auto &[name, list] : {std::pair{"ann", &from_ann}, std::pair{"bob", &from_bob}}) {
    const auto id = crypto::parse_signal_key_envelope((*list)[0].encrypted_key)->session_id;
    EXPECT_EQ(cat.store().signal_session(id).value()->recv_count, 2u) << name;
  }
}

TEST_F(CHAT_KEYS, KeyForWriting) {
  Device ann = make_device("ann", 11);
  ann.exec("INSERT INTO chats (id, remote_id, title, kind, updated_at, is_system) VALUES "
           "(2, 'chan-1', 'channel', 'channel', 1, 0), (3, 'disc-1', 'talk', 'group', 1, 0),"
           "(4, 'chan-2', 'channel', 'channel', 1, 0), (5, 'disc-2', 'talk', 'group', 1, 0),"
           "(6, 'disc-3', 'talk', 'group', 1, 0), (7, 'notes', ' Saved Messages ', 'direct', 1, 1),"
           "(8, NULL, 'here only', 'group', 1, 0)");
  const auto discussion = [&](int64_t id, const char *channel) {
    discussions_ui::discussion_types::DiscussionInfo info;
    info.channel_id = channel;
    ASSERT_TRUE(ann.store().cache_discussion(id, info));
  };
  discussion(3, "chan-1");
  discussion(5, "chan-2");
  discussion(6, "chan-missing");
  const std::string channel_key = ann.store().ensure_chat_key(2).value().str();
  const std::string own_key = new_chat_key();
  ASSERT_TRUE(ann.store().set_chat_key(5, own_key));

  const auto write_key = [&](int64_t id) {
    return ann.core->chat_key_for_write(ann.store().chat(id).value().value());
  };
  EXPECT_EQ(write_key(3).value().str(), channel_key); // inherited from the channel
  EXPECT_EQ(ann.store().chat_key(3).value()->str(), channel_key);
  EXPECT_EQ(write_key(5).value().str(), own_key); // the channel has none
  for (const int64_t id : {int64_t{1}, int64_t{6}}) {
    const auto refused = write_key(id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::crypto);
    EXPECT_EQ(refused.error().text(), chat_keys::not_provisioned);
  }
  for (const int64_t id : {int64_t{7}, int64_t{8}}) { // personal notes, and a chat only here
    const std::string made = write_key(id).value().str();
    EXPECT_TRUE(crypto::decode_key(made)) << id;
    EXPECT_EQ(write_key(id).value().str(), made);
  }
  // A discussion chat's own key stays readable once the channel's takes over.
  ASSERT_TRUE(ann.store().set_chat_key(4, channel_key));
  EXPECT_EQ(write_key(5).value().str(), channel_key);
  EXPECT_EQ(ann.store().superseded_chat_keys(5).value().at(0).str(), own_key);

  EXPECT_TRUE(
      chat_keys::encrypt_message_for_chat(client_core::models::ChatKind::group, channel_key, "x")
          ->starts_with("sender-key:xchacha20poly1305:v1:"));
  EXPECT_TRUE(
      chat_keys::encrypt_message_for_chat(client_core::models::ChatKind::channel, channel_key, "x")
          ->starts_with("sender-key:xchacha20poly1305:v1:"));
  const auto bad =
      chat_keys::encrypt_message_for_chat(client_core::models::ChatKind::direct, "not a key", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::crypto);
}

TEST_F(CHAT_KEYS, DevicesThatCannotBeSealedFor) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  add_chat({&ann, &bob});
  publish(bob);
  const std::string key = new_chat_key();
  const std::string identity = fake::device_key_json(22, published(bob, identity_keys));
  std::string version_two = fake::device_key_json(22, published(bob, prekeys));
  const auto at = version_two.find("\\\"version\\\":1");
  ASSERT_NE(at, std::string::npos);
  version_two.replace(at, 13, "\\\"version\\\":2");
  const std::string unknown = fake::device_key_json(22, {"", "d", std::nullopt, "k", "key", "rsa"});
  const std::string undecodable =
      fake::device_key_json(22, {"", "d", std::nullopt, "k", "no!", "x25519"});

  list_only({unknown, version_two, identity});
  const auto sent = envelopes(ann, key);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].algorithm, "x25519_ed25519_hkdf_xchacha20poly1305");
  EXPECT_TRUE(sent[0].encrypted_key.starts_with("x25519-ed25519-hkdf-xchacha20poly1305:v1:"));

  list_only({identity, undecodable});
  const auto refused = ann.core->chat_key_envelopes(ann.token, chat_remote_id, key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::crypto);

  // Nothing listed: nothing sealed, and the upload asks nothing of the server.
  ASSERT_TRUE(ann.store().set_chat_key(chat_id, key));
  list_only({});
  const size_t before = api.request_count();
  ASSERT_TRUE(ann.core->upload_current_chat_key_with_retry(ann.token, chat_remote_id, chat_id));
  EXPECT_EQ(api.request_count(), before + 1); // the device list only
}

TEST_F(CHAT_KEYS, UploadTriesTwice) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  add_chat({&ann, &bob});
  publish(bob);
  ASSERT_TRUE(ann.store().set_chat_key(chat_id, new_chat_key()));
  struct Case {
    std::vector<fake::Reply> replies;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {{fake::Reply::json(500, R"({"error":"busy"})"), fake::Reply::status_only(204)}, {}},
      {{fake::Reply::json(500, R"({"error":"first"})"),
        fake::Reply::json(500, R"({"error":"second"})")},
       "second"},
  };
  for (const Case &c : cases) {
    auto calls = std::make_shared<size_t>(0);
    api.route("POST", "/messenger/chats/chat-1/key-envelopes",
              [calls, replies = c.replies](const fake::Request &) {
                return replies.at(std::min((*calls)++, replies.size() - 1));
              });
    const auto done =
        ann.core->upload_current_chat_key_with_retry(ann.token, chat_remote_id, chat_id);
    EXPECT_EQ(*calls, 2u);
    if (!c.error) {
      EXPECT_TRUE(done) << done.error().to_string();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind(), CoreError::Kind::message);
      EXPECT_EQ(done.error().text(), *c.error);
    }
  }
}

TEST_F(CHAT_KEYS, DeviceKeyPublication) {
  Device ann = make_device("ann", 11);
  ASSERT_TRUE(ann.store().clear_auth_session());
  const size_t before = api.request_count();
  const auto signed_out = ann.core->publish_current_device_key(ann.token);
  ASSERT_TRUE(signed_out);
  EXPECT_FALSE(*signed_out);
  EXPECT_EQ(api.request_count(), before);
  EXPECT_EQ(ann.count("SELECT count(*) FROM local_users WHERE device_id IS NOT NULL"), 0);

  // Signed in on a fresh database; the server refuses the prekeys.
  ASSERT_TRUE(ann.store().set_auth_session(
      {110, ann.token, "refresh", std::numeric_limits<int64_t>::max(), std::nullopt}));
  device_keys.fail_algorithm("signal-x3dh+ratchet:v1", fake::Reply::json(500, R"({"error":"no"})"));
  const auto identity = ann.core->publish_current_device_key(ann.token);
  ASSERT_TRUE(identity && *identity) << (identity ? "none" : identity.error().to_string());
  EXPECT_EQ(**identity, ann.store().ensure_device_identity(1).value());
  const auto stored = device_keys.keys();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].key_id, (*identity)->key_id);
  EXPECT_EQ(stored[0].public_key, (*identity)->public_key_bundle);
  EXPECT_EQ(stored[0].algorithm, "x25519+ed25519");
  std::vector<std::string> algorithms;
  for (const auto &request : api.requests())
    if (request.path == "/users/me/device-key")
      algorithms.push_back(nlohmann::json::parse(request.body).at("algorithm"));
  EXPECT_EQ(algorithms, (std::vector<std::string>{"x25519+ed25519", "signal-x3dh+ratchet:v1"}));
  // The prekeys were made before they were offered.
  EXPECT_EQ(ann.count("SELECT count(*) FROM signal_prekeys"), 21);
}

TEST_F(CHAT_KEYS, WhichEnvelopesAreOpened) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  add_chat({&ann, &bob});
  publish(bob);
  const std::string key = new_chat_key();
  list_only({listed(bob, identity_keys)});
  const ck::RemoteChatKeyEnvelope sealed = delivered(envelopes(ann, key)).at(0);
  list_only({listed(bob, prekeys)});
  const ck::RemoteChatKeyEnvelope first = delivered(envelopes(ann, key)).at(0);
  const ck::RemoteChatKeyEnvelope second = delivered(envelopes(ann, key)).at(0);

  const auto changed = [](ck::RemoteChatKeyEnvelope envelope, auto change) {
    change(envelope);
    return envelope;
  };
  const auto garbage =
      changed(sealed, [](auto &e) { e.encrypted_key = "x25519-xchacha20poly1305:v1:"; });
  auto wrong_prekey = crypto::parse_signal_key_envelope(first.encrypted_key).value();
  wrong_prekey.signed_prekey_id = "spk-never-made";
  auto not_a_key = sealed;
  not_a_key.encrypted_key =
      crypto::seal_chat_key(published(bob, identity_keys).public_key, "hello").value();

  struct Case {
    const char *name;
    std::vector<ck::RemoteChatKeyEnvelope> envelopes;
    bool opens;
    std::string error; // when it fails
  };
  const Case cases[] = {
      {"another user",
       {changed(sealed, [](auto &e) { e.recipient_public_user_id = 99; })},
       false,
       ""},
      {"another device of mine",
       {changed(sealed, [](auto &e) { e.recipient_device_id = "device-other"; })},
       false,
       ""},
      {"a sealed box for another key",
       {changed(sealed, [](auto &e) { e.recipient_key_id = "x"; })},
       false,
       ""},
      {"an unknown scheme", {changed(sealed, [](auto &e) { e.algorithm = "rot13"; })}, false, ""},
      {"no device named",
       {changed(sealed, [](auto &e) { e.recipient_device_id.reset(); })},
       true,
       ""},
      {"the older sealed-box label",
       {changed(sealed, [](auto &e) { e.algorithm = "x25519_xchacha20poly1305"; })},
       true,
       ""},
      {"a failing one, then a good one", {garbage, sealed}, true, ""},
      {"only a failing one", {garbage}, false, "chat key envelope is incomplete"},
      {"a box that holds no key", {not_a_key}, false, "encryption key is not valid base64"},
      {"a later message of an unknown session",
       {second},
       false,
       "signal prekey envelope is missing an ephemeral key"},
      {"an unknown signed prekey",
       {changed(first, [&](auto &e) { e.encrypted_key = crypto::to_text(wrong_prekey).value(); })},
       false,
       "signed prekey is not available on this device"},
      {"a prekey message for another key id",
       {changed(first, [](auto &e) { e.recipient_key_id = "anything"; })},
       true,
       ""},
  };
  int64_t chat = 10;
  for (const Case &c : cases) {
    ++chat;
    bob.exec("INSERT INTO chats (id, title, kind, updated_at) VALUES (" + std::to_string(chat) +
             ", 'c', 'direct', 1)");
    const auto done = bob.core->import_chat_key_from_envelopes(chat, c.envelopes);
    const auto stored = bob.store().chat_key(chat).value();
    EXPECT_EQ(stored.has_value(), c.opens) << c.name;
    if (stored) {
      EXPECT_EQ(stored->str(), key) << c.name;
    }
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.name << ": " << done.error().to_string();
    } else {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().kind(), CoreError::Kind::crypto) << c.name;
      EXPECT_EQ(done.error().text(), c.error) << c.name;
    }
    // Only an opened prekey message leaves a session, under its chat.
    EXPECT_EQ(
        bob.count("SELECT count(*) FROM signal_sessions WHERE chat_id = " + std::to_string(chat)),
        c.opens && c.envelopes[0].algorithm == crypto::signal_envelope_algorithm ? 1 : 0)
        << c.name;
  }

  // Signed out, or without a public user id: nothing is looked at.
  bob.exec("UPDATE local_users SET public_user_id = NULL");
  bob.exec("INSERT INTO chats (id, title, kind, updated_at) VALUES (99, 'c', 'direct', 1)");
  EXPECT_TRUE(bob.core->import_chat_key_from_envelopes(99, std::vector{sealed}));
  EXPECT_FALSE(bob.store().chat_key(99).value());
}

TEST_F(CHAT_KEYS, MessagesOfOneDeviceBecomeRowsOfTheOther) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  add_chat({&ann, &bob});
  publish(ann);
  publish(bob);
  const std::string key = ann.store().ensure_chat_key(chat_id).value().str();
  const auto chat = bob.store().chat(chat_id).value().value();
  const auto message = [&](std::string id, int64_t sequence, std::string_view text) {
    client_core::protocol::message_records::RemoteMessage m;
    m.id = sequence;
    m.server_message_id = std::move(id);
    m.chat_id = chat_remote_id;
    m.from_public_user_id = ann.public_user_id;
    m.from_username = "ann";
    m.delivery_status = "delivered";
    m.encrypted_payload = encrypt(key, text);
    m.key_envelopes = delivered(envelopes(ann, key));
    return m;
  };
  const auto body = [&](const std::string &id) {
    return bob.store().message_by_server_id(id).value().value().body;
  };

  // Bob holds a stale key of his own: the envelope's key replaces it because it reads the
  // message and comes from a device of a member Bob has sealed for, and the stale one stays
  // readable.
  const std::string stale = new_chat_key();
  ASSERT_TRUE(bob.store().set_chat_key(chat_id, stale));
  members_at(bob, {ann.public_user_id});
  ASSERT_FALSE(envelopes(bob, stale).empty());
  const std::string old_text = encrypt(stale, "under the stale key");
  auto first = bob.core->import_remote_message(chat, message("m-1", 1, "hello"), 22, std::nullopt);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(*first);
  EXPECT_EQ(body("m-1"), "hello");
  EXPECT_EQ(bob.key(), key);
  EXPECT_EQ(bob.core->decrypt_chat_text(chat_id, old_text).value(), "under the stale key");

  // Later messages read with the stored key; their envelopes change nothing.
  auto second = bob.core->import_remote_message(chat, message("m-2", 2, "again"), 22, std::nullopt);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(body("m-2"), "again");
  EXPECT_EQ(bob.key(), key);
}
