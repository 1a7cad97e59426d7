// Two (or three) simulated devices, each with its own data folder, its own store and its own
// keyring namespace, agree prekey sessions from bundles published to the loopback API server and
// pass chat keys to each other. Built twice: against the in-memory keyring, and with
// VELMORA_REAL_KEYRING against gnome-keyring.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/protocol/device_keys.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/temp_home.hpp"
#ifndef VELMORA_REAL_KEYRING
#include "support/memory_keyring.hpp"
#endif

// The two builds report under their own names.
#ifdef VELMORA_REAL_KEYRING
#define TWO_DEVICES TwoDeviceSessionsInGnomeKeyring
#else
#define TWO_DEVICES TwoDeviceSessions
#endif

namespace {

namespace crypto = client_core::crypto;
namespace store = client_core::storage;
namespace device_keys = client_core::protocol::device_keys;
namespace fake = velmora::testing::fake_api;
namespace secure_storage = client_core::secure_storage;

constexpr int64_t user_id = 1;
constexpr int64_t chat_id = 1;

struct Device {
  int64_t account = 0;
  std::string token;
  std::optional<store::SqliteStore> db;
  store::DeviceIdentity identity;

  std::string published_key_id() const { return "signal-" + identity.key_id; }

  // How this device names `other` in their shared chat.
  store::SignalPeer peer(const Device &other) const {
    return {chat_id, other.identity.device_id, other.published_key_id(),
            other.identity.public_key_bundle};
  }

  // Read from the keyring itself, past the process's secret cache.
  bool keyring_holds_prekey(std::string_view key_id) const {
    const std::string name = "account-" + std::to_string(account) + ":private-" +
                             store::signal_prekey_secret_name(user_id, key_id);
    auto value =
        secure_storage::keyring_backend()->read_password(secure_storage::service_name, name);
    EXPECT_TRUE(value) << value.error();
    return value && value->has_value();
  }

  std::vector<std::string> rows(const std::string &sql) {
    std::vector<std::string> found;
    auto done = db->connection().query_each(sql, [&](const store::sqlite::Row &row) {
      auto text = row.get<std::string>(0);
      if (!text) return store::sqlite::Result<void>(std::unexpected(text.error()));
      found.push_back(*text);
      return store::sqlite::Result<void>();
    });
    EXPECT_TRUE(done) << sql;
    return found;
  }

  // Everything a refused envelope must leave alone.
  std::vector<std::string> stored_state() {
    auto state = rows("SELECT chat_id || '|' || remote_key_id || '|' || session_id || '|' || "
                      "state_json FROM signal_sessions ORDER BY id");
    for (std::string &row : rows("SELECT key_id || '|' || kind || '|' || private_key || '|' || "
                                 "coalesce(used_at, 'unused') FROM signal_prekeys ORDER BY id"))
      state.push_back(std::move(row));
    return state;
  }

  int64_t unused_one_time_prekeys() {
    return db->connection()
        .query_one<int64_t>("SELECT count(*) FROM signal_prekeys WHERE kind = 'one_time' AND "
                            "used_at IS NULL")
        .value();
  }
};

class TWO_DEVICES : public ::testing::Test {
protected:
  void SetUp() override {
#ifndef VELMORA_REAL_KEYRING
    keyring = velmora::testing::MemoryKeyring::install();
#endif
    directory = std::make_unique<fake::DeviceKeyDirectory>(api);
  }

  // A device of its own account: its own folder, database and keyring namespace.
  Device make_device(std::string_view name) {
    // The secret cache lives for the process: every device gets a namespace never used before.
    static int64_t next_account = 700;
    Device device;
    device.account = ++next_account;
    device.token = "token-" + std::string(name);
    const auto folder = velmora::testing::test_folder() / std::string(name) / "accounts" /
                        std::to_string(device.account);
    auto opened = store::SqliteStore::open(folder / "messenger.sqlite3");
    EXPECT_TRUE(opened) << opened.error().message();
    device.db.emplace(std::move(*opened));
    auto created = device.db->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, created_at) VALUES (1, 'me', 1);"
        "INSERT INTO chats (id, title, kind, updated_at) VALUES (1, 'shared', 'direct', 1);");
    EXPECT_TRUE(created) << created.error().message();
    device.identity = device.db->ensure_device_identity(user_id).value();
    return device;
  }

  // The two-call publication, with the store as the bundle source.
  void publish(Device &device) {
    const device_keys::PublishedIdentity published{
        device.identity.device_id, device.identity.key_id, device.identity.public_key_bundle};
    auto done = device_keys::publish_device_keys(
        endpoint, device.token, published,
        [&]() -> std::expected<std::pair<std::string, std::string>, std::string> {
          auto bundle = device.db->ensure_signal_prekey_bundle(user_id, device.identity);
          if (!bundle) return std::unexpected(bundle.error().message());
          return *bundle;
        });
    ASSERT_TRUE(done) << done.error();
  }

  // What another member's device fetches: the bundle as the server keeps it.
  std::string published_bundle(const Device &device) {
    const auto key = directory->find(device.identity.device_id, device_keys::prekey_algorithm);
    EXPECT_TRUE(key);
    if (!key) return {};
    EXPECT_EQ(key->key_id, device.published_key_id());
    return key->public_key;
  }

  static std::string one_time_prekey_of(const std::string &bundle) {
    const auto read = crypto::signal_prekey_bundle_from_json(bundle);
    EXPECT_TRUE(read && read->one_time_prekey_id);
    return read && read->one_time_prekey_id ? *read->one_time_prekey_id : std::string();
  }

  static std::string seal(Device &from, const Device &to, const std::string &bundle,
                          std::string_view chat_key) {
    auto envelope = from.db->seal_signal_chat_key(user_id, from.peer(to), bundle, chat_key);
    EXPECT_TRUE(envelope) << envelope.error().message();
    return envelope ? *envelope : std::string();
  }

  static std::string open(Device &at, const Device &from, const std::string &envelope) {
    auto key = at.db->open_signal_chat_key(user_id, at.peer(from), envelope);
    EXPECT_TRUE(key) << key.error().message();
    return key ? key->str() : std::string();
  }

  // Opening must fail with `text` and leave the receiver's stored state as it was.
  static void expect_refused(Device &at, const Device &from, const std::string &envelope,
                             std::string_view text) {
    const auto before = at.stored_state();
    const auto key = at.db->open_signal_chat_key(user_id, at.peer(from), envelope);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), text);
    EXPECT_EQ(at.stored_state(), before);
  }

  static std::string new_chat_key() {
    crypto::SecretKey key;
    crypto::random_bytes(key.span());
    return crypto::base64_encode(key.span());
  }

#ifndef VELMORA_REAL_KEYRING
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
#endif
  fake::FakeApi api;
  std::unique_ptr<fake::DeviceKeyDirectory> directory;
  client_core::protocol::server_endpoint::ServerEndpoint endpoint{api.base_url(), ""};
};

TEST_F(TWO_DEVICES, SessionFromThePublishedBundleCarriesChatKeysBothWays) {
  Device ann = make_device("ann");
  Device bob = make_device("bob");
  publish(ann);
  publish(bob);
  const std::string bundle = published_bundle(bob);
  const std::string consumed = one_time_prekey_of(bundle);
  ASSERT_TRUE(bob.keyring_holds_prekey(consumed));

  // Ann has no session with Bob's device: she agrees one from his bundle.
  const std::string ann_key = ann.db->ensure_chat_key(chat_id).value().str();
  const std::string first = seal(ann, bob, bundle, ann_key);
  EXPECT_TRUE(first.starts_with(crypto::signal_envelope_prefix));
  EXPECT_EQ(open(bob, ann, first), ann_key);
  ASSERT_TRUE(bob.db->set_chat_key(chat_id, ann_key));
  EXPECT_EQ(bob.db->chat_key(chat_id).value()->str(), ann_key);

  // Both sides keep the same session under the other's key, with mirrored chains.
  const auto at_ann =
      ann.db->signal_session_for_remote_key(chat_id, bob.published_key_id()).value();
  const auto at_bob =
      bob.db->signal_session_for_remote_key(chat_id, ann.published_key_id()).value();
  ASSERT_TRUE(at_ann && at_bob);
  EXPECT_EQ(at_ann->session_id, at_bob->session_id);
  EXPECT_EQ(at_ann->root_key, at_bob->root_key);
  EXPECT_EQ(at_bob->remote_identity_key, ann.identity.public_key);
  EXPECT_EQ(at_ann->remote_identity_key, bob.identity.public_key);
  EXPECT_EQ(at_ann->remote_one_time_prekey_id, consumed);
  EXPECT_EQ(bob.rows("SELECT remote_device_id FROM signal_sessions"),
            std::vector<std::string>{ann.identity.device_id});

  // The one-time secret went as soon as the session was stored.
  EXPECT_FALSE(bob.keyring_holds_prekey(consumed));
  EXPECT_TRUE(
      bob.rows("SELECT key_id FROM signal_prekeys WHERE key_id = '" + consumed + "'").empty());

  // Bob answers over the stored session; no bundle is needed for it.
  const std::string bob_key = new_chat_key();
  const std::string answer = seal(bob, ann, "", bob_key);
  const auto answer_envelope = crypto::parse_signal_key_envelope(answer).value();
  EXPECT_EQ(answer_envelope.session_id, at_bob->session_id);
  EXPECT_EQ(answer_envelope.ephemeral_public_key, std::nullopt);
  EXPECT_EQ(open(ann, bob, answer), bob_key);

  // And on, in both directions.
  for (int round = 0; round < 3; ++round) {
    const std::string to_bob = new_chat_key(), to_ann = new_chat_key();
    EXPECT_EQ(open(bob, ann, seal(ann, bob, bundle, to_bob)), to_bob);
    EXPECT_EQ(open(ann, bob, seal(bob, ann, bundle, to_ann)), to_ann);
  }
  const auto later = ann.db->signal_session_for_remote_key(chat_id, bob.published_key_id()).value();
  EXPECT_EQ(later->send_count, 4u);
  EXPECT_EQ(later->recv_count, 4u);
  EXPECT_EQ(later->session_id, at_ann->session_id);

  // The next publication refills Bob's pool and offers another one-time prekey.
  publish(bob);
  EXPECT_EQ(bob.unused_one_time_prekeys(), 20);
  const std::string next = one_time_prekey_of(published_bundle(bob));
  EXPECT_NE(next, consumed);
  EXPECT_TRUE(bob.keyring_holds_prekey(next));
}

TEST_F(TWO_DEVICES, ReplayedAndReorderedEnvelopesAreRefusedWithoutATrace) {
  Device ann = make_device("ann");
  Device bob = make_device("bob");
  publish(bob);
  const std::string bundle = published_bundle(bob);
  const std::string one_time = one_time_prekey_of(bundle);
  std::vector<std::string> sent, keys;
  for (int i = 0; i < 5; ++i) {
    keys.push_back(new_chat_key());
    sent.push_back(seal(ann, bob, bundle, keys.back()));
  }

  // The second envelope overtakes the first: without the session it cannot be opened, and
  // nothing of a session is written.
  expect_refused(bob, ann, sent[1], "signal prekey envelope is missing an ephemeral key");
  EXPECT_TRUE(bob.rows("SELECT session_id FROM signal_sessions").empty());
  EXPECT_TRUE(bob.keyring_holds_prekey(one_time));

  EXPECT_EQ(open(bob, ann, sent[0]), keys[0]);
  expect_refused(bob, ann, sent[0], "signal message was already processed");
  EXPECT_EQ(open(bob, ann, sent[1]), keys[1]);
  expect_refused(bob, ann, sent[1], "signal message was already processed");

  // Skipping ahead is allowed; the skipped one is then lost (no skipped keys are kept).
  EXPECT_EQ(open(bob, ann, sent[3]), keys[3]);
  expect_refused(bob, ann, sent[2], "signal message was already processed");

  // A tampered envelope changes nothing; the genuine one still opens afterwards.
  auto tampered = crypto::parse_signal_key_envelope(sent[4]).value();
  tampered.ciphertext[5] = tampered.ciphertext[5] == 'A' ? 'B' : 'A';
  expect_refused(bob, ann, crypto::to_text(tampered).value(), "decryption failed");
  EXPECT_EQ(open(bob, ann, sent[4]), keys[4]);

  // An envelope naming a session of this device under another chat is not saved over it.
  ASSERT_TRUE(bob.db->connection().execute_batch(
      "INSERT INTO chats (id, title, kind, updated_at) VALUES (2, 'other', 'direct', 1)"));
  const std::string fifth = seal(ann, bob, bundle, new_chat_key());
  store::SignalPeer elsewhere = bob.peer(ann);
  elsewhere.chat_id = 2;
  const auto before = bob.stored_state();
  EXPECT_FALSE(bob.db->open_signal_chat_key(user_id, elsewhere, fifth));
  EXPECT_EQ(bob.stored_state(), before);
}

TEST_F(TWO_DEVICES, OneTimePrekeyStartsOneSessionOnly) {
  Device ann = make_device("ann");
  Device bob = make_device("bob");
  Device cat = make_device("cat");
  publish(bob);
  // Ann and Cat both fetch the same bundle before Bob has opened anything.
  const std::string bundle = published_bundle(bob);
  const std::string one_time = one_time_prekey_of(bundle);

  const std::string ann_key = new_chat_key();
  const std::string from_ann = seal(ann, bob, bundle, ann_key);
  const std::string from_cat = seal(cat, bob, bundle, new_chat_key());
  EXPECT_EQ(open(bob, ann, from_ann), ann_key);
  EXPECT_FALSE(bob.keyring_holds_prekey(one_time));

  // A second session on the same one-time prekey is refused.
  expect_refused(bob, cat, from_cat, "one-time prekey is not available on this device");
  EXPECT_EQ(bob.db->signal_session_for_remote_key(chat_id, cat.published_key_id()).value(),
            std::nullopt);

  // Once Bob's session with Ann is gone (here: dropped by hand), a replay of her first envelope
  // would start it again, were the one-time prekey still there.
  ASSERT_TRUE(bob.db->connection().execute_batch("DELETE FROM signal_sessions"));
  expect_refused(bob, ann, from_ann, "one-time prekey is not available on this device");
  // So is a one-time prekey id this device never had.
  auto unknown = crypto::parse_signal_key_envelope(from_cat).value();
  unknown.one_time_prekey_id = "opk-never-made";
  expect_refused(bob, cat, crypto::to_text(unknown).value(),
                 "one-time prekey is not available on this device");

  // Cat starts again from Bob's next bundle, which the pool refilled to 20.
  publish(bob);
  EXPECT_EQ(bob.unused_one_time_prekeys(), 20);
  const std::string fresh = published_bundle(bob);
  EXPECT_NE(one_time_prekey_of(fresh), one_time);
  ASSERT_TRUE(cat.db->connection().execute_batch("DELETE FROM signal_sessions"));
  const std::string cat_key = new_chat_key();
  EXPECT_EQ(open(bob, cat, seal(cat, bob, fresh, cat_key)), cat_key);
}

TEST_F(TWO_DEVICES, ASwappedIdentityInTheBundleIsRefusedBeforeAnythingIsStored) {
  Device ann = make_device("ann");
  Device bob = make_device("bob");
  Device eve = make_device("eve");
  publish(eve);
  // The server hands out Eve's bundle as Bob's: Ann knows Bob's verified identity.
  const auto refused =
      ann.db->seal_signal_chat_key(user_id, ann.peer(bob), published_bundle(eve), new_chat_key());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "signal identity key of the device has changed");
  EXPECT_TRUE(ann.rows("SELECT session_id FROM signal_sessions").empty());
}

} // namespace

namespace {

TEST_F(TWO_DEVICES, OpeningAndSavingApartNeverUndoesWhatHappenedBetween) {
  Device ann = make_device("ann");
  Device bob = make_device("bob");
  publish(bob);
  const std::string bundle = published_bundle(bob);
  EXPECT_EQ(open(bob, ann, seal(ann, bob, bundle, new_chat_key())).size(), 44u);
  const auto before = ann.stored_state();
  const std::string answer = seal(bob, ann, "", new_chat_key());

  // Ann opens Bob's answer, seals once more before saving, then saves: both sides advanced.
  auto opened = ann.db->open_signal_envelope(user_id, ann.peer(bob), answer);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(ann.stored_state(), before); // opening wrote nothing
  const std::string later_key = new_chat_key();
  const std::string later = seal(ann, bob, bundle, later_key);
  ASSERT_TRUE(ann.db->save_opened_signal_session(user_id, *opened));
  auto state = ann.db->signal_session_for_remote_key(chat_id, bob.published_key_id()).value();
  EXPECT_EQ(state->send_count, 2u);
  EXPECT_EQ(state->recv_count, 1u);
  EXPECT_EQ(open(bob, ann, later), later_key);

  // One envelope opened twice before either is saved moves the session once.
  const std::string next = seal(bob, ann, "", new_chat_key());
  auto once = ann.db->open_signal_envelope(user_id, ann.peer(bob), next);
  auto twice = ann.db->open_signal_envelope(user_id, ann.peer(bob), next);
  ASSERT_TRUE(once && twice);
  ASSERT_TRUE(ann.db->save_opened_signal_session(user_id, *once));
  const auto after_one = ann.stored_state();
  ASSERT_TRUE(ann.db->save_opened_signal_session(user_id, *twice));
  EXPECT_EQ(ann.stored_state(), after_one);
  EXPECT_EQ(
      ann.db->signal_session_for_remote_key(chat_id, bob.published_key_id()).value()->recv_count,
      2u);
}

} // namespace
