#include "client_core/storage/signal_keys.hpp"

#include <gtest/gtest.h>

#include <set>

#include "store_test_support.hpp"

namespace crypto = client_core::crypto;
namespace store = client_core::storage;

namespace {

constexpr std::string_view marker = "secure-storage:v1";

class SignalKeysTest : public velmora::testing::StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Each test gets its own keyring namespace, since the secret cache lives for the process.
    static int next_account = 300;
    account = ++next_account;
    db.emplace(open_ok(folder() / "accounts" / std::to_string(account) / "velmora.sqlite"));
    exec(*db, "INSERT INTO local_users (id, display_name, created_at) VALUES (3, 'me', 1);"
              "INSERT INTO chats (id, title, kind, updated_at) VALUES (5, 'a', 'direct', 1);"
              "INSERT INTO chats (id, title, kind, updated_at) VALUES (6, 'b', 'direct', 1);");
    identity = db->ensure_device_identity(3).value();
  }

  std::string entry(int64_t user, std::string_view key_id) const {
    return "account-" + std::to_string(account) + ":private-" +
           store::signal_prekey_secret_name(user, key_id);
  }

  std::pair<std::string, std::string> bundle() {
    auto made = db->ensure_signal_prekey_bundle(3, identity);
    EXPECT_TRUE(made) << made.error().message();
    return made ? *made : std::pair<std::string, std::string>{};
  }

  static crypto::SignalPreKeyBundle read_bundle(const std::string &json) {
    return crypto::signal_prekey_bundle_from_json(json).value();
  }

  int64_t unused_one_time() {
    return one(*db, "SELECT count(*) FROM signal_prekeys WHERE kind = 'one_time' AND "
                    "used_at IS NULL");
  }

  // The one-time key id `ensure_signal_prekey_bundle` should publish: the oldest unused one.
  std::string oldest_one_time() {
    return one<std::string>(*db, "SELECT key_id FROM signal_prekeys WHERE kind = 'one_time' AND "
                                 "used_at IS NULL ORDER BY created_at, id LIMIT 1");
  }

  static crypto::SignalSessionState state(std::string session_id, uint32_t sent) {
    crypto::SignalSessionState made;
    made.session_id = std::move(session_id);
    for (crypto::SecretText *key : {&made.root_key, &made.send_chain_key, &made.recv_chain_key}) {
      crypto::SecretKey bytes;
      crypto::random_bytes(bytes.span());
      *key = crypto::base64_encode_secret(bytes.span());
    }
    made.send_count = sent;
    made.remote_identity_key = "identity";
    made.remote_signed_prekey_id = "spk-1";
    return made;
  }

  int account = 0;
  std::optional<store::SqliteStore> db;
  store::DeviceIdentity identity;
};

} // namespace

TEST(SignalPrekeySecretName, IsTheUserAndAHexDigestOfTheKeyId) {
  // Expected names computed with Python's hashlib, independently of the code under test.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"opk-AAAAAAAAAAAAAAAAAAAAAAAA", "signal-prekey-3-2ae25df5face33097c88c7528f15c61a"},
      {"spk-Zm9vYmFyYmF6cXV4cXV1eGNvcmdl", "signal-prekey-3-ce5d9317cf49044f93a736978c37a0ad"},
      {"ключ", "signal-prekey-3-1de36a32af798da0c1ac9297603a320e"},
  };
  for (const auto &[key_id, name] : cases)
    EXPECT_EQ(store::signal_prekey_secret_name(3, key_id), name) << key_id;
  EXPECT_EQ(store::signal_prekey_secret_name(-12, "ключ"),
            "signal-prekey--12-1de36a32af798da0c1ac9297603a320e");
}

TEST_F(SignalKeysTest, FirstBundleMakesOneSignedPrekeyAndAFullPoolAllInTheKeyring) {
  const auto [published_id, json] = bundle();
  EXPECT_EQ(published_id, "signal-" + identity.key_id);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys WHERE kind = 'signed'"), 1);
  EXPECT_EQ(unused_one_time(), 20);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys WHERE private_key = 'secure-storage:v1'"),
            21);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys WHERE kind = 'one_time' AND "
                     "signature IS NOT NULL"),
            0);

  // Every private half is in the keyring, and it is the private half of the row's public key.
  std::set<std::string> ids;
  for (const std::string &key_id : texts(*db, "SELECT key_id FROM signal_prekeys")) {
    ids.insert(key_id);
    const auto secret = keyring->stored(entry(3, key_id));
    ASSERT_TRUE(secret) << key_id;
    const auto private_key = crypto::decode_private_key(*secret).value();
    const auto public_key = one<std::string>(
        *db, "SELECT public_key FROM signal_prekeys WHERE key_id = '" + key_id + "'");
    EXPECT_EQ(crypto::base64_encode(crypto::x25519_public_key(private_key)), public_key);
  }
  EXPECT_EQ(ids.size(), 21u);

  const auto published = read_bundle(json);
  EXPECT_EQ(published.identity_key,
            crypto::device_public_key_bundle_from_json(identity.public_key_bundle).value());
  EXPECT_EQ(published.signed_prekey_id,
            one<std::string>(*db, "SELECT key_id FROM signal_prekeys WHERE kind = 'signed'"));
  EXPECT_TRUE(published.signed_prekey_id.starts_with("spk-"));
  EXPECT_EQ(published.one_time_prekey_id, oldest_one_time());
  EXPECT_TRUE(published.one_time_prekey_id->starts_with("opk-"));
  EXPECT_TRUE(crypto::verify_key_signature(
      crypto::decode_public_key_bytes(published.signed_prekey_public_key).value(),
      identity.signing_public_key, published.signed_prekey_signature));
}

TEST_F(SignalKeysTest, PoolIsToppedUpToTwentyOnlyWhenShort) {
  struct Case {
    int before, created;
  };
  for (const Case c : {Case{0, 20}, Case{19, 1}, Case{20, 0}, Case{23, 0}}) {
    exec(*db, "DELETE FROM signal_prekeys");
    for (int i = 0; i < c.before; ++i)
      ASSERT_TRUE(db->insert_signal_prekey(3, "one_time", crypto::new_signal_prekey("opk", {})));
    bundle();
    EXPECT_EQ(unused_one_time(), std::max(c.before, 20)) << c.before;
    EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys WHERE kind = 'one_time'"),
              c.before + c.created)
        << c.before;
  }
}

TEST_F(SignalKeysTest, SamePrekeyIsPublishedUntilItIsConsumedThenItIsGone) {
  const auto first = read_bundle(bundle().second);
  const auto again = read_bundle(bundle().second);
  EXPECT_EQ(again, first);
  const std::string consumed = *first.one_time_prekey_id;
  ASSERT_TRUE(keyring->stored(entry(3, consumed)));

  ASSERT_TRUE(db->mark_signal_one_time_prekey_used(3, consumed));
  EXPECT_EQ(keyring->stored(entry(3, consumed)), std::nullopt);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys WHERE key_id = '" + consumed + "'"), 0);
  EXPECT_EQ(db->signal_prekey_private_key(3, consumed, "one_time").value(), std::nullopt);
  // A second mark, and a mark of a key nobody has, are not errors.
  EXPECT_TRUE(db->mark_signal_one_time_prekey_used(3, consumed));
  EXPECT_TRUE(db->mark_signal_one_time_prekey_used(3, "opk-unknown"));

  const std::string next_oldest = oldest_one_time();
  const auto next = read_bundle(bundle().second);
  EXPECT_EQ(next.one_time_prekey_id, next_oldest);
  EXPECT_NE(next.one_time_prekey_id, consumed);
  EXPECT_EQ(next.signed_prekey_id, first.signed_prekey_id);
  EXPECT_EQ(unused_one_time(), 20);
}

TEST_F(SignalKeysTest, MarkingTouchesOnlyOneTimePrekeys) {
  const auto published = read_bundle(bundle().second);
  ASSERT_TRUE(db->mark_signal_one_time_prekey_used(3, published.signed_prekey_id));
  EXPECT_TRUE(keyring->stored(entry(3, published.signed_prekey_id)));
  EXPECT_EQ(
      texts(*db, "SELECT coalesce(used_at, 'null') FROM signal_prekeys WHERE kind = 'signed'"),
      std::vector<std::string>{"null"});
  EXPECT_TRUE(db->signal_prekey_private_key(3, published.signed_prekey_id, "signed").value());
}

TEST_F(SignalKeysTest, FailedDeletionLeavesThePrekeyRefusedAndIsRetriedByTheNextBundle) {
  const std::string consumed = *read_bundle(bundle().second).one_time_prekey_id;
  keyring->fail_delete("Platform secure storage failure: locked");
  const auto marked = db->mark_signal_one_time_prekey_used(3, consumed);
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().message(),
            "could not clear system secure storage: Platform secure storage failure: locked");
  // Still there, but marked used: it can never serve another session.
  EXPECT_TRUE(keyring->stored(entry(3, consumed)));
  EXPECT_EQ(db->signal_prekey_private_key(3, consumed, "one_time").value(), std::nullopt);
  exec(*db, "UPDATE signal_prekeys SET used_at = 5 WHERE key_id = '" + consumed + "'");
  EXPECT_FALSE(db->mark_signal_one_time_prekey_used(3, consumed));
  EXPECT_EQ(one(*db, "SELECT used_at FROM signal_prekeys WHERE key_id = '" + consumed + "'"), 5);
  // A publication still works while the keyring refuses deletion.
  EXPECT_NE(read_bundle(bundle().second).one_time_prekey_id, consumed);

  keyring->fail_delete(std::nullopt);
  bundle();
  EXPECT_EQ(keyring->stored(entry(3, consumed)), std::nullopt);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys WHERE key_id = '" + consumed + "'"), 0);
}

TEST_F(SignalKeysTest, SignedPrekeyKeptInItsRowMovesIntoTheKeyring) {
  const auto signed_prekey = crypto::new_signed_prekey(identity.signing_private_key.view()).value();
  ASSERT_TRUE(db->connection().execute(
      "INSERT INTO signal_prekeys (local_user_id, key_id, kind, private_key, public_key, "
      "signature, created_at) VALUES (3, ?1, 'signed', ?2, ?3, ?4, 1)",
      signed_prekey.id, signed_prekey.private_key.str(), signed_prekey.public_key,
      *signed_prekey.signature));
  const auto published = read_bundle(bundle().second);
  EXPECT_EQ(published.signed_prekey_id, signed_prekey.id);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys WHERE kind = 'signed'"), 1);
  EXPECT_EQ(one<std::string>(*db, "SELECT private_key FROM signal_prekeys WHERE kind = 'signed'"),
            marker);
  EXPECT_EQ(keyring->stored(entry(3, signed_prekey.id)), signed_prekey.private_key.str());
  EXPECT_EQ(db->signal_prekey_private_key(3, signed_prekey.id, "signed").value(),
            signed_prekey.private_key);
}

TEST_F(SignalKeysTest, SignedPrekeyWhoseKeyringEntryIsGone) {
  const auto published = read_bundle(bundle().second);
  ASSERT_TRUE(db->secure_storage().delete_private_secret(
      store::signal_prekey_secret_name(3, published.signed_prekey_id)));
  const auto again = db->ensure_signal_prekey_bundle(3, identity);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "signal private key is missing");
  EXPECT_EQ(db->signal_prekey_private_key(3, published.signed_prekey_id, "signed").value(),
            std::nullopt);
  // Nothing replaced the signed prekey.
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys WHERE kind = 'signed'"), 1);
}

TEST_F(SignalKeysTest, HydrateCompletesEachFormOfTheColumn) {
  const auto record = crypto::new_signal_prekey("opk", {});
  ASSERT_TRUE(db->insert_signal_prekey(3, "one_time", record));
  const auto from_keyring =
      db->hydrate_signal_prekey(3, {record.id, crypto::SecretText(marker), record.public_key, {}});
  ASSERT_TRUE(from_keyring) << from_keyring.error().message();
  EXPECT_EQ(from_keyring->private_key, record.private_key);

  // A key still in the row: moved, the row gets the marker, the record comes back as it was.
  exec(*db, "INSERT INTO signal_prekeys (local_user_id, key_id, kind, private_key, public_key, "
            "created_at) VALUES (3, 'opk-row', 'one_time', ' row-key ', 'P', 1)");
  const store::StoredSignalPreKey in_row{
      "opk-row", crypto::SecretText(std::string_view(" row-key ")), "P", {}};
  EXPECT_EQ(db->hydrate_signal_prekey(3, in_row).value(), in_row);
  EXPECT_EQ(keyring->stored(entry(3, "opk-row")), " row-key ");
  EXPECT_EQ(
      one<std::string>(*db, "SELECT private_key FROM signal_prekeys WHERE key_id = 'opk-row'"),
      marker);

  // Blank: returned as it is, nothing stored.
  const int writes = keyring->calls().writes;
  const store::StoredSignalPreKey blank{
      "opk-blank", crypto::SecretText(std::string_view(" \n")), "P", {}};
  EXPECT_EQ(db->hydrate_signal_prekey(3, blank).value(), blank);
  EXPECT_EQ(keyring->calls().writes, writes);

  const auto lost = db->hydrate_signal_prekey(3, {"opk-lost", crypto::SecretText(marker), "P", {}});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "signal private key is missing");
}

TEST_F(SignalKeysTest, PrivateKeyLookupByKind) {
  const auto record = crypto::new_signal_prekey("opk", {});
  ASSERT_EQ(db->insert_signal_prekey(3, "one_time", record).value(), record);
  EXPECT_EQ(db->signal_prekey_private_key(3, record.id, "one_time").value(), record.private_key);
  EXPECT_EQ(db->signal_prekey_private_key(3, record.id, "signed").value(), std::nullopt);
  EXPECT_EQ(db->signal_prekey_private_key(4, record.id, "one_time").value(), std::nullopt);
  // A key still in its row is answered from the row and left there.
  exec(*db, "INSERT INTO signal_prekeys (local_user_id, key_id, kind, private_key, public_key, "
            "created_at) VALUES (3, 'spk-row', 'signed', 'row-key', 'P', 1)");
  EXPECT_EQ(db->signal_prekey_private_key(3, "spk-row", "signed").value()->str(), "row-key");
  EXPECT_EQ(
      one<std::string>(*db, "SELECT private_key FROM signal_prekeys WHERE key_id = 'spk-row'"),
      "row-key");
}

TEST_F(SignalKeysTest, InsertWritesTheKeyringFirst) {
  const auto record = crypto::new_signal_prekey("opk", {});
  keyring->fail_write("Platform secure storage failure: locked");
  const auto refused = db->insert_signal_prekey(3, "one_time", record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "could not write system secure storage: Platform secure storage failure: locked");
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys"), 0);
  keyring->fail_write(std::nullopt);

  ASSERT_TRUE(db->insert_signal_prekey(3, "one_time", record));
  const auto duplicate = db->insert_signal_prekey(3, "one_time", record);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind(), store::StoreError::Kind::sqlite);
  EXPECT_EQ(keyring->stored(entry(3, record.id)), record.private_key.str());
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys"), 1);
  EXPECT_EQ(texts(*db,
                  "SELECT local_user_id || '|' || kind || '|' || private_key || '|' || public_key "
                  "|| '|' || coalesce(signature, 'null') || '|' || coalesce(used_at, 'null') "
                  "FROM signal_prekeys"),
            std::vector<std::string>{"3|one_time|" + std::string(marker) + "|" + record.public_key +
                                     "|null|null"});
}

TEST_F(SignalKeysTest, SessionRowsOnePerChatAndRemoteKey) {
  EXPECT_EQ(db->signal_session("sig-unknown").value(), std::nullopt);
  EXPECT_EQ(db->signal_session_for_remote_key(5, "key-a").value(), std::nullopt);

  const auto first = state("sig-first", 1);
  const auto second = state("sig-second", 2);
  ASSERT_TRUE(db->save_signal_session(5, std::nullopt, "key-a", first));
  EXPECT_EQ(texts(*db, "SELECT coalesce(remote_device_id, 'null') FROM signal_sessions"),
            std::vector<std::string>{"null"});
  ASSERT_TRUE(db->save_signal_session(5, "device-a", "key-a", second));
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_sessions"), 1);
  EXPECT_EQ(db->signal_session_for_remote_key(5, "key-a").value(), second);
  EXPECT_EQ(db->signal_session("sig-second").value(), second);
  EXPECT_EQ(db->signal_session("sig-first").value(), std::nullopt);
  EXPECT_EQ(one<std::string>(*db, "SELECT remote_device_id FROM signal_sessions"), "device-a");
  EXPECT_EQ(one<std::string>(*db, "SELECT state_json FROM signal_sessions"),
            crypto::to_json(second).value().str());

  // Another remote key, or the same key in another chat, is another row.
  ASSERT_TRUE(db->save_signal_session(5, "device-b", "key-b", state("sig-b", 0)));
  ASSERT_TRUE(db->save_signal_session(6, "device-a", "key-a", state("sig-other-chat", 0)));
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_sessions"), 3);

  // A session id that another row already uses is refused, and that row stays as it was.
  const auto taken = db->save_signal_session(5, "device-b", "key-b", state("sig-second", 9));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), store::StoreError::Kind::sqlite);
  EXPECT_EQ(db->signal_session("sig-second").value(), second);
}

TEST_F(SignalKeysTest, UnreadableSessionStateIsAnErrorNotNone) {
  exec(*db, "INSERT INTO signal_sessions (chat_id, remote_key_id, session_id, state_json, "
            "updated_at) VALUES (5, 'key-a', 'sig-broken', '{\"session_id\":\"sig-broken\"}', 1)");
  const auto by_id = db->signal_session("sig-broken");
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error().kind(), store::StoreError::Kind::conversion);
  EXPECT_EQ(by_id.error().message(), "missing field `root_key`");
  EXPECT_FALSE(db->signal_session_for_remote_key(5, "key-a"));
}

TEST_F(SignalKeysTest, PrekeysGoWithTheirUserAndSessionsWithTheirChat) {
  bundle();
  ASSERT_TRUE(db->save_signal_session(5, std::nullopt, "key-a", state("sig-a", 0)));
  exec(*db, "DELETE FROM chats WHERE id = 5; "
            "DELETE FROM local_users WHERE id = 3;");
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_sessions"), 0);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM signal_prekeys"), 0);
}

// Each sealed or opened envelope saves a session and reads the device identity: after a first
// use neither compiles a statement.
TEST_F(SignalKeysTest, SessionsAndIdentityCompileNothingAfterTheirFirstUse) {
  const auto use_each = [&](uint32_t i) {
    ASSERT_TRUE(
        db->save_signal_session(5, "device-a", "key-a", state("sig-" + std::to_string(i), i)));
    EXPECT_EQ(db->signal_session_for_remote_key(5, "key-a").value()->send_count, i);
    EXPECT_EQ(db->ensure_device_identity(3).value(), identity);
  };
  use_each(0);
  const int64_t compiled = db->connection().compiled_statements();
  for (uint32_t i = 1; i < 4; ++i)
    use_each(i);
  EXPECT_EQ(db->connection().compiled_statements(), compiled);
}
