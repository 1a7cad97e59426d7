/*
 * Checks where secret keys live: chat keys, profile keys and device identities belong in the
 * keyring, while the database row keeps a marker or only the public parts. A secret still found in
 * a row is moved to the keyring on first use, and a missing or blank one is created by the ensure
 * calls. The tests compare three views of the same secret: what the store returns, what the
 * keyring holds and what the row says. They also count keyring writes, to show that a repeated
 * call only reads.
 */
#include "client_core/storage/key_material.hpp"

#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace crypto = client_core::crypto;
namespace store = client_core::storage;
using client_core::storage::DeviceIdentity;

namespace {

// Stands in a row in place of the key and says that the key is in the keyring.
constexpr std::string_view marker = "secure-storage:v1";

class KeyMaterialTest : public velmora::testing::StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Each test gets its own keyring namespace, since the secret cache lives for the process.
    static int next_account = 100;
    account = ++next_account;
    // The account number in this path is the one that entry() expects in the names of the keyring
    // entries.
    path = folder() / "accounts" / std::to_string(account) / "velmora.sqlite";
    db.emplace(open_ok(path));
    // The times are set to 100, far in the past, so a call that bumps the row is told from one
    // that leaves it alone.
    exec(*db, "INSERT INTO chats (id, title, kind, updated_at) VALUES (5, 'c', 'direct', 100);"
              "INSERT INTO local_users (id, display_name, created_at) VALUES (3, 'me', 1);"
              "UPDATE local_users SET updated_at = 100 WHERE id = 3;");
  }

  std::string entry(const std::string &secret) const {
    return "account-" + std::to_string(account) + ":private-" + secret;
  }

  static void expect_fresh_key(std::string_view key) {
    // 32 bytes in base64 take 44 characters.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_TRUE(crypto::decode_key(key)) << key;
  }

  int account = 0;
  std::filesystem::path path;
  std::optional<store::SqliteStore> db;
};

} // namespace

TEST_F(KeyMaterialTest, MissingChatKeyIsCreatedOnce) {
  // Reading never creates a key: without one the result is a success that holds nothing. Only
  // ensure_chat_key() makes one.
  EXPECT_EQ(db->chat_key(5).value(), std::nullopt);
  const auto key = db->ensure_chat_key(5);
  ASSERT_TRUE(key) << key.error().message();
  expect_fresh_key(key->view());
  EXPECT_EQ(keyring->stored(entry("chat-key-5")), key->str());
  EXPECT_EQ(one<std::string>(*db, "SELECT chat_key FROM chats WHERE id = 5"), marker);
  EXPECT_GT(one(*db, "SELECT updated_at FROM chats WHERE id = 5"), 100);

  // The count is taken after the key exists, so an equal count later means that neither call
  // stored it again.
  const int writes = keyring->calls().writes;
  EXPECT_EQ(db->ensure_chat_key(5).value(), *key);
  EXPECT_EQ(db->chat_key(5).value(), *key);
  EXPECT_EQ(keyring->calls().writes, writes);
}

TEST_F(KeyMaterialTest, KeyInTheRowMovesIntoTheKeyringOnce) {
  // Blanks around a short text make a key unlike the generated ones. It must come through the move
  // byte for byte, since changing it would make it a different key.
  const std::string old_key = " " + std::string(crypto::random_id("k").substr(0, 10)) + "\n";
  ASSERT_TRUE(db->connection().execute("UPDATE chats SET chat_key = ?1 WHERE id = 5", old_key));
  const auto first = db->chat_key(5);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->str(), old_key); // unchanged, not trimmed
  EXPECT_EQ(keyring->stored(entry("chat-key-5")), old_key);
  EXPECT_EQ(one<std::string>(*db, "SELECT chat_key FROM chats WHERE id = 5"), marker);
  // Moving the key to the keyring is not a change of the chat, so its time stays at 100.
  EXPECT_EQ(one(*db, "SELECT updated_at FROM chats WHERE id = 5"), 100);

  const int writes = keyring->calls().writes;
  EXPECT_EQ(db->chat_key(5).value()->str(), old_key);
  EXPECT_EQ(db->ensure_chat_key(5).value().str(), old_key);
  EXPECT_EQ(keyring->calls().writes, writes);
}

TEST_F(KeyMaterialTest, BlankChatKeyIsReadButNeverHandedOutForEncryption) {
  // An empty text is a key for chat_key(), which moves and returns it like any other.
  // ensure_chat_key() treats it as missing and replaces it, as its result is meant for encryption.
  exec(*db, "UPDATE chats SET chat_key = '' WHERE id = 5");
  const auto read = db->chat_key(5);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->str(), "");
  EXPECT_EQ(keyring->stored(entry("chat-key-5")), "");
  EXPECT_EQ(one<std::string>(*db, "SELECT chat_key FROM chats WHERE id = 5"), marker);

  const auto ensured = db->ensure_chat_key(5);
  ASSERT_TRUE(ensured);
  expect_fresh_key(ensured->view());
  EXPECT_EQ(keyring->stored(entry("chat-key-5")), ensured->str());
  EXPECT_EQ(db->ensure_chat_key(5).value(), *ensured);
}

TEST_F(KeyMaterialTest, LostChatKeyGivesNoneAndEnsureMakesANewOne) {
  // The row says the key is in the keyring, but no entry was stored there. The marker itself must
  // not be returned as a key.
  exec(*db, "UPDATE chats SET chat_key = 'secure-storage:v1' WHERE id = 5");
  EXPECT_EQ(db->chat_key(5).value(), std::nullopt);
  const auto key = db->ensure_chat_key(5);
  ASSERT_TRUE(key);
  expect_fresh_key(key->view());
}

TEST_F(KeyMaterialTest, SetChatKeyTrimsAndBumpsTheChat) {
  // A key that is set is trimmed, unlike one that is moved out of a row.
  ASSERT_TRUE(db->set_chat_key(5, "  AAAA\n"));
  EXPECT_EQ(keyring->stored(entry("chat-key-5")), "AAAA");
  EXPECT_EQ(one<std::string>(*db, "SELECT chat_key FROM chats WHERE id = 5"), marker);
  EXPECT_GT(one(*db, "SELECT updated_at FROM chats WHERE id = 5"), 100);
  EXPECT_EQ(db->chat_key(5).value()->str(), "AAAA");
  // No row is not an error; the key is kept all the same.
  ASSERT_TRUE(db->set_chat_key(77, "BBBB"));
  EXPECT_EQ(keyring->stored(entry("chat-key-77")), "BBBB");
}

TEST_F(KeyMaterialTest, ChatWithoutARow) {
  EXPECT_EQ(db->chat_key(9).value(), std::nullopt);
  const auto key = db->ensure_chat_key(9);
  ASSERT_TRUE(key);
  EXPECT_EQ(keyring->stored(entry("chat-key-9")), key->str());
  // The key went to the keyring only; the one chat from SetUp() is still the only row.
  EXPECT_EQ(one(*db, "SELECT count(*) FROM chats"), 1);
}

TEST_F(KeyMaterialTest, KeyringFailureKeepsTheKeyInTheRow) {
  // The keyring has to take the key before the marker replaces it in the row. In the other order a
  // failed write would leave the marker and no key anywhere.
  exec(*db, "UPDATE chats SET chat_key = 'old' WHERE id = 5");
  keyring->fail_write("Platform secure storage failure: locked");
  const auto read = db->chat_key(5);
  // The key could still be read from the row, but the call reports the failure instead of
  // returning it.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "could not write system secure storage: Platform secure storage failure: locked");
  EXPECT_EQ(one<std::string>(*db, "SELECT chat_key FROM chats WHERE id = 5"), "old");
  EXPECT_FALSE(db->ensure_profile_key(3));
  keyring->fail_write(std::nullopt);
  // Once the keyring works again, the same call finishes the move.
  EXPECT_EQ(db->chat_key(5).value()->str(), "old");
  EXPECT_EQ(one<std::string>(*db, "SELECT chat_key FROM chats WHERE id = 5"), marker);
}

TEST_F(KeyMaterialTest, ProfileKeyStates) {
  // None: created, with the marker and a bumped row.
  const auto created = db->ensure_profile_key(3);
  ASSERT_TRUE(created) << created.error().message();
  expect_fresh_key(created->view());
  EXPECT_EQ(keyring->stored(entry("profile-key-3")), created->str());
  EXPECT_EQ(one<std::string>(*db, "SELECT profile_key FROM local_users WHERE id = 3"), marker);
  EXPECT_GT(one(*db, "SELECT updated_at FROM local_users WHERE id = 3"), 100);
  EXPECT_EQ(db->ensure_profile_key(3).value(), *created);

  // In the row: moved without touching updated_at.
  exec(*db, "INSERT INTO local_users (id, display_name, created_at, profile_key, updated_at) "
            "VALUES (4, 'b', 1, 'row-key', 100)");
  EXPECT_EQ(db->ensure_profile_key(4).value().str(), "row-key");
  EXPECT_EQ(keyring->stored(entry("profile-key-4")), "row-key");
  EXPECT_EQ(one(*db, "SELECT updated_at FROM local_users WHERE id = 4"), 100);

  // Blank: a new key rather than an empty one for ever.
  exec(*db, "INSERT INTO local_users (id, display_name, created_at, profile_key) "
            "VALUES (6, 'c', 1, ' \n')");
  // The row holds a blank and a newline, which counts as no key. The second call returns the same
  // new key, so it is replaced only once.
  const auto replaced = db->ensure_profile_key(6);
  ASSERT_TRUE(replaced);
  expect_fresh_key(replaced->view());
  EXPECT_EQ(db->ensure_profile_key(6).value(), *replaced);
}

TEST_F(KeyMaterialTest, IdentityMovesOutOfACompleteRowOnce) {
  const crypto::DeviceKeyPair pair = crypto::new_device_key_pair();
  // Fills each of the seven identity columns, which is what lets the row count as complete and be
  // taken over as it is.
  ASSERT_TRUE(db->connection().execute(
      "UPDATE local_users SET device_id = ?2, device_key_id = ?3, device_private_key = ?4, "
      "device_public_key = ?5, device_signing_private_key = ?6, device_signing_public_key = ?7, "
      "device_public_key_bundle = ?8 WHERE id = ?1",
      int64_t{3}, "device-old", pair.key_id, pair.private_key.str(), pair.public_key,
      pair.signing_private_key.str(), pair.signing_public_key, pair.public_key_bundle));
  const auto identity = db->ensure_device_identity(3);
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_EQ(identity->device_id, "device-old");
  EXPECT_EQ(identity->key_id, pair.key_id);
  EXPECT_EQ(identity->private_key, pair.private_key);
  EXPECT_EQ(identity->signing_private_key, pair.signing_private_key);
  EXPECT_EQ(identity->public_key_bundle, pair.public_key_bundle);
  // The two private keys are cleared from the row once they are in the keyring; the public parts
  // stay readable there.
  EXPECT_EQ(texts(*db, "SELECT device_private_key FROM local_users WHERE id = 3"),
            std::vector<std::string>{"<null>"});
  EXPECT_EQ(texts(*db, "SELECT device_signing_private_key FROM local_users WHERE id = 3"),
            std::vector<std::string>{"<null>"});
  EXPECT_EQ(one<std::string>(*db, "SELECT device_public_key FROM local_users WHERE id = 3"),
            pair.public_key);
  // The whole identity is one JSON entry in the keyring, public parts included, so later calls
  // need nothing from the row.
  const auto kept = keyring->stored(entry("device-identity-3"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(client_core::storage::device_identity_from_json(*kept).value(), *identity);

  // The next call reads the keyring, whatever the row says now.
  exec(*db, "UPDATE local_users SET device_id = 'changed' WHERE id = 3");
  const int writes = keyring->calls().writes;
  EXPECT_EQ(db->ensure_device_identity(3).value(), *identity);
  EXPECT_EQ(keyring->calls().writes, writes);
}

TEST_F(KeyMaterialTest, IncompleteRowGetsANewIdentity) {
  // Just the signing private key is blank. That is enough to reject the whole row, and the device
  // id is not carried over either, so old and new parts are never mixed.
  exec(*db, "UPDATE local_users SET device_id = 'device-old', device_key_id = 'k', "
            "device_private_key = 'p', device_public_key = 'P', device_signing_private_key = ' ', "
            "device_signing_public_key = 'S', device_public_key_bundle = 'B' WHERE id = 3");
  const auto identity = db->ensure_device_identity(3);
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_NE(identity->device_id, "device-old");
  EXPECT_TRUE(identity->device_id.starts_with("device-"));
  // "device-" has 7 characters and 24 more follow.
  EXPECT_EQ(identity->device_id.size(), 7u + 24u);
  // The bundle and the plain public key are two encodings that have to give the same key.
  EXPECT_EQ(crypto::decode_public_key(identity->public_key_bundle).value(),
            crypto::decode_public_key_bytes(identity->public_key).value());
  // Joins the columns into one text to compare the row at once. The private keys go through
  // coalesce because joining a NULL would make the whole text NULL.
  EXPECT_EQ(texts(*db,
                  "SELECT device_id || '|' || device_key_id || '|' || device_public_key || '|' "
                  "|| device_signing_public_key || '|' || device_public_key_bundle || '|' || "
                  "coalesce(device_private_key, 'null') || '|' || "
                  "coalesce(device_signing_private_key, 'null') FROM local_users WHERE id = 3"),
            std::vector<std::string>{identity->device_id + "|" + identity->key_id + "|" +
                                     identity->public_key + "|" + identity->signing_public_key +
                                     "|" + identity->public_key_bundle + "|null|null"});
  EXPECT_GT(one(*db, "SELECT updated_at FROM local_users WHERE id = 3"), 100);
  EXPECT_EQ(db->ensure_device_identity(3).value(), *identity);

  // No row at all: an identity all the same, kept in the keyring.
  const auto other = db->ensure_device_identity(42);
  // The identity does not need a row for the user: it is stored under the user's id in the
  // keyring.
  ASSERT_TRUE(other);
  EXPECT_TRUE(keyring->stored(entry("device-identity-42")));
  EXPECT_NE(other->device_id, identity->device_id);
}

TEST_F(KeyMaterialTest, UnreadableKeyringIdentityIsAnError) {
  const crypto::DeviceKeyPair pair = crypto::new_device_key_pair();
  // Complete except for the bundle, so the error can name that field.
  const std::string without_bundle = R"({"device_id":"d","key_id":"k","private_key":"p",)"
                                     R"("public_key":"P","signing_private_key":"s",)"
                                     R"("signing_public_key":"S"})";
  keyring->put(entry("device-identity-3"), without_bundle);
  const auto identity = db->ensure_device_identity(3);
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().kind(), store::StoreError::Kind::conversion);
  EXPECT_EQ(identity.error().message(), "missing field `public_key_bundle`");
  // The entry is left as it was and the row stays empty. A new identity here would overwrite what
  // the keyring still holds, so the call fails instead.
  EXPECT_EQ(keyring->stored(entry("device-identity-3")), without_bundle);
  EXPECT_EQ(texts(*db, "SELECT device_id FROM local_users WHERE id = 3"),
            std::vector<std::string>{"<null>"});
}

TEST(DeviceIdentityJson, WritesInOrderAndReadsStrictly) {
  DeviceIdentity identity{"device-1",
                          "key-1",
                          crypto::SecretText(std::string("priv")),
                          "pub",
                          crypto::SecretText(std::string("spriv")),
                          "spub",
                          "{\"b\":1}"};
  // The text is compared exactly, so the order of the fields and the escaping of the quotes inside
  // the bundle are fixed.
  const std::string json = client_core::storage::to_json(identity).value().str();
  EXPECT_EQ(json, R"({"device_id":"device-1","key_id":"key-1","private_key":"priv",)"
                  R"("public_key":"pub","signing_private_key":"spriv","signing_public_key":"spub",)"
                  R"("public_key_bundle":"{\"b\":1}"})");
  EXPECT_EQ(client_core::storage::device_identity_from_json(" \n" + json + "\n").value(), identity);
  // Any key order, unknown keys ignored.
  const std::string reordered =
      R"({"x":0,"public_key_bundle":"{\"b\":1}","signing_public_key":"spub",)"
      R"("signing_private_key":"spriv","public_key":"pub","private_key":"priv","key_id":"key-1",)"
      R"("device_id":"device-1"})";
  EXPECT_EQ(client_core::storage::device_identity_from_json(reordered).value(), identity);
  // Text after the object, a repeated key, a number for a text and an array are refused. The
  // second case cuts off the closing brace to append another key_id.
  for (const std::string &bad : {json + "x", json.substr(0, json.size() - 1) + R"(,"key_id":"k"})",
                                 std::string(R"({"device_id":1})"), std::string("[]")})
    EXPECT_FALSE(client_core::storage::device_identity_from_json(bad)) << bad;
}

TEST_F(KeyMaterialTest, AReplacedChatKeyStaysReadableAsSuperseded) {
  ASSERT_TRUE(db->replace_chat_key(5, "first"));
  EXPECT_TRUE(db->superseded_chat_keys(5).value().empty()); // nothing was replaced
  // The new key is trimmed before it is stored and compared, which is why "second" on the next
  // call counts as the same key.
  ASSERT_TRUE(db->replace_chat_key(5, " second\n"));
  const int writes = keyring->calls().writes;
  ASSERT_TRUE(db->replace_chat_key(5, "second")); // the same key again writes nothing
  EXPECT_EQ(keyring->calls().writes, writes);
  ASSERT_TRUE(db->replace_chat_key(5, "third"));
  // Replacing first, second and third in turn has kept "first" and "second". Going back to "first"
  // now keeps "third" as well and leaves the older entry of "first" in place, so that key is both
  // current and kept.
  ASSERT_TRUE(db->replace_chat_key(5, "first")); // back to a key already kept
  EXPECT_EQ(db->chat_key(5).value()->str(), "first");
  const auto kept = db->superseded_chat_keys(5).value();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].str(), "third"); // the latest first
  EXPECT_EQ(kept[1].str(), "second");
  EXPECT_EQ(kept[2].str(), "first");
  // The rows hold the marker; the keys are in the keyring only.
  EXPECT_EQ(one(*db, "SELECT count(*) FROM superseded_chat_keys WHERE chat_key <> "
                     "'secure-storage:v1'"),
            0);
  // The entry with the highest id is the latest one, and its id is part of the name under which
  // the keyring holds the key.
  const int64_t last = one(*db, "SELECT max(id) FROM superseded_chat_keys");
  EXPECT_EQ(keyring->stored(entry(store::superseded_chat_key_secret_name(5, last))), "third");
  // They go with their chat.
  exec(*db, "DELETE FROM chats WHERE id = 5");
  // Deleting the chat's row is enough for its kept keys to disappear from the list.
  EXPECT_TRUE(db->superseded_chat_keys(5).value().empty());
}

TEST_F(KeyMaterialTest, AKeyForReadingNeverBecomesTheChatKey) {
  ASSERT_TRUE(db->set_chat_key(5, "ours"));
  // The extra key joins the superseded ones and the chat's own key does not change. It is trimmed
  // first, so the next call finds the same key and adds nothing.
  ASSERT_TRUE(db->add_readable_chat_key(5, " theirs\n"));
  ASSERT_TRUE(db->add_readable_chat_key(5, "theirs")); // kept once
  ASSERT_TRUE(db->add_readable_chat_key(5, "ours"));   // the chat's key is no extra one
  EXPECT_EQ(db->chat_key(5).value()->str(), "ours");
  const auto kept = db->superseded_chat_keys(5).value();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].str(), "theirs");
  // A later replacement keeps both.
  ASSERT_TRUE(db->replace_chat_key(5, "next"));
  // "theirs" was there already and "ours" joins it when "next" takes its place.
  EXPECT_EQ(db->superseded_chat_keys(5).value().size(), 2u);
}

TEST_F(KeyMaterialTest, AFailedReplacementNeverLosesTheOldKey) {
  ASSERT_TRUE(db->set_chat_key(5, "old"));
  // Keeping the old key fails: nothing else happens.
  keyring->fail_write("Platform secure storage failure: locked");
  // The old key has to be kept before the new one is stored. Here the keyring refuses that first
  // write, so the chat goes on with "old".
  EXPECT_FALSE(db->replace_chat_key(5, "new"));
  EXPECT_EQ(db->chat_key(5).value()->str(), "old");
  EXPECT_TRUE(db->superseded_chat_keys(5).value().empty()); // an entry without its secret
  keyring->fail_write(std::nullopt);

  // The old key is kept, then the new one's row update fails: both stay readable.
  exec(*db, "CREATE TRIGGER refuse_key BEFORE UPDATE OF chat_key ON chats "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(db->replace_chat_key(5, "new"));
  const auto kept = db->superseded_chat_keys(5).value();
  // One key, although this is the second attempt: what the first attempt left has no secret and is
  // not listed.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].str(), "old");
  exec(*db, "DROP TRIGGER refuse_key");
  ASSERT_TRUE(db->replace_chat_key(5, "new"));
  EXPECT_EQ(db->chat_key(5).value()->str(), "new");
  // "old" was kept by the failed attempt, and the repeated replacement does not list it a second
  // time.
  EXPECT_EQ(db->superseded_chat_keys(5).value().size(), 1u);
}
