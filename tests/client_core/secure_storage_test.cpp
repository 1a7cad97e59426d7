/*
 * Exercises SecureStorage against an in-memory keyring that counts calls, can be told to fail and
 * can be changed behind the storage's back. A typical test writes through SecureStorage, then
 * compares what the keyring holds and how many reads or writes reached it, which shows whether an
 * answer came from the cache. Session entries bypass that cache, while ordinary entries use it.
 * The later tests follow database keys from the entry name derived from the path, through strict
 * decoding, to creation by several threads or processes at once. Tests of pure naming and hex
 * conversion need no keyring and so use plain TEST.
 */
#include "client_core/secure_storage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <sodium.h>

#include "common/encoding.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace {

using client_core::secure_storage::KeyCreation;
using client_core::secure_storage::SecureSession;
using client_core::secure_storage::SecureStorage;
using velmora::testing::MemoryKeyring;

// Puts the memory keyring in place before each test body runs. The tests assert absolute call
// counts, such as exactly one write, so they rely on starting with counters at zero.
class SecureStorageTest : public ::testing::Test {
protected:
  void SetUp() override { keyring = MemoryKeyring::install(); }
  std::shared_ptr<MemoryKeyring> keyring;
};

// Encodes with the standard padded alphabet, the form the tests plant as stored keys. 32 bytes
// give 44 characters, the last being one '=' of padding.
std::string base64_of(const std::vector<uint8_t> &bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts the terminating NUL, so the string is one character too long
  // until this drops it. A planted key would otherwise end in a stray NUL.
  text.pop_back();
  return text;
}

TEST(SecureStorageNamespace, ForDatabaseReadsOnlyDecimalAccountFolders) {
  struct Case {
    const char *path;
    std::optional<int64_t> expected;
  };
  // A leading plus sign and leading zeros still parse to 42, but zero, negative numbers and blanks
  // around the digits give no account. The twenty-digit number exceeds the int64_t maximum of
  // 9223372036854775807 and is refused, not wrapped. The parent folder must be spelled exactly
  // "accounts", in lower case, and a relative path works too.
  const Case cases[] = {
      {"/d/accounts/42/messenger.sqlite3", 42},
      {"/d/accounts/+42/messenger.sqlite3", 42},
      {"/d/accounts/0042/messenger.sqlite3", 42},
      {"/d/accounts/0/messenger.sqlite3", std::nullopt},
      {"/d/accounts/-3/messenger.sqlite3", std::nullopt},
      {"/d/accounts/x1/messenger.sqlite3", std::nullopt},
      {"/d/accounts/ 42/messenger.sqlite3", std::nullopt},
      {"/d/accounts/42 /messenger.sqlite3", std::nullopt},
      {"/d/accounts/+/messenger.sqlite3", std::nullopt},
      {"/d/accounts/99999999999999999999/messenger.sqlite3", std::nullopt},
      {"/d/Accounts/42/messenger.sqlite3", std::nullopt},
      {"/d/other/42/messenger.sqlite3", std::nullopt},
      {"/d/messenger.sqlite3", std::nullopt},
      {"messenger.sqlite3", std::nullopt},
      {"accounts/7/messenger.sqlite3", 7},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SecureStorage::for_database(c.path).account_id(), c.expected) << c.path;
}

TEST(SecureStorageNamespace, EntryNamesTakeTheAccountPrefix) {
  EXPECT_EQ(SecureStorage(9).entry_name("private-chat-key-5"), "account-9:private-chat-key-5");
  EXPECT_EQ(SecureStorage().entry_name("private-chat-key-5"), "private-chat-key-5");
  // The constructor does not filter its id as for_database does: -4 is written out with its sign,
  // hence the double hyphen.
  EXPECT_EQ(SecureStorage(-4).entry_name("active-session"), "account--4:active-session");
}

TEST_F(SecureStorageTest, PrivateSecretsAreNamespacedAndCached) {
  const SecureStorage account(9);
  ASSERT_TRUE(account.set_private_secret("chat-key-5", "k9"));
  ASSERT_TRUE(SecureStorage().set_private_secret("chat-key-5", "shared"));
  // Two prefixes stack up: the secret name gains "private-", then the account adds "account-9:".
  // Without an account only the first applies, so the two values set under the same name stay
  // apart.
  EXPECT_EQ(keyring->stored("account-9:private-chat-key-5"), "k9");
  EXPECT_EQ(keyring->stored("private-chat-key-5"), "shared");

  // Answered from memory even after another process removed the item.
  keyring->erase("account-9:private-chat-key-5");
  // Taken after the erase, so an unchanged count below proves that the next read never reached the
  // keyring.
  const int reads = keyring->calls().reads;
  EXPECT_EQ(account.private_secret("chat-key-5").value(), "k9");
  EXPECT_EQ(keyring->calls().reads, reads);
}

TEST_F(SecureStorageTest, SettingTheCachedValueAgainDoesNotWrite) {
  const SecureStorage storage;
  ASSERT_TRUE(storage.set("entry", "v"));
  // The value equals the cached one, so this succeeds without touching the backend. Only a
  // different value, as in the next set, raises the write count.
  ASSERT_TRUE(storage.set("entry", "v"));
  EXPECT_EQ(keyring->calls().writes, 1);
  ASSERT_TRUE(storage.set("entry", "w"));
  EXPECT_EQ(keyring->calls().writes, 2);
  EXPECT_EQ(keyring->stored("entry"), "w");
}

TEST_F(SecureStorageTest, AbsenceIsNotCached) {
  const SecureStorage storage;
  EXPECT_EQ(storage.get("missing").value(), std::nullopt);
  EXPECT_EQ(storage.get("missing").value(), std::nullopt);
  // Both misses went to the keyring. Were absence remembered, the value planted next would stay
  // invisible to this storage.
  EXPECT_EQ(keyring->calls().reads, 2);
  keyring->put("missing", "now here");
  EXPECT_EQ(storage.get("missing").value(), "now here");
}

TEST_F(SecureStorageTest, SessionEntriesAreNeverCached) {
  const SecureStorage storage(7);
  const SecureSession session{12, "access", "refresh", 1700000000, std::nullopt};
  ASSERT_TRUE(storage.set_session(session));
  ASSERT_TRUE(storage.set_session(session));
  // Even an identical session is written again, unlike an ordinary entry, and each of the two
  // reads below costs one backend read.
  EXPECT_EQ(keyring->calls().writes, 2);
  EXPECT_EQ(storage.session().value(), session);
  EXPECT_EQ(storage.session().value(), session);
  EXPECT_EQ(keyring->calls().reads, 2);
  // Pins the exact stored text: field order, no spaces, and an explicit null when there is no
  // session id. Changing any of these changes what other readers of the entry find.
  EXPECT_EQ(keyring->stored("account-7:active-session"),
            R"({"server_user_id":12,"access_token":"access","refresh_token":"refresh",)"
            R"("access_expires_at":1700000000,"session_id":null})");
}

TEST_F(SecureStorageTest, SessionReaderAcceptsVariantsAndRefusesBrokenOnes) {
  const SecureStorage storage;
  struct Case {
    const char *stored;
    std::optional<SecureSession> expected; // none: the invalid-session error
  };
  // The reader tolerates a missing session_id, any field order, unknown fields and surrounding
  // blanks. It refuses a missing token, a duplicated field, a number given as a string, and text
  // after the closing brace.
  const Case cases[] = {
      {R"({"server_user_id":1,"access_token":"a","refresh_token":"r","access_expires_at":5})",
       SecureSession{1, "a", "r", 5, std::nullopt}},
      {R"( {"session_id":"s","access_expires_at":5,"refresh_token":"r","access_token":"a",)"
       R"("server_user_id":1,"extra":[1]} )",
       SecureSession{1, "a", "r", 5, "s"}},
      {R"({"server_user_id":1,"refresh_token":"r","access_expires_at":5})", std::nullopt},
      {R"({"server_user_id":1,"access_token":"a","access_token":"b","refresh_token":"r",)"
       R"("access_expires_at":5})",
       std::nullopt},
      {R"({"server_user_id":"1","access_token":"a","refresh_token":"r","access_expires_at":5})",
       std::nullopt},
      {R"({"server_user_id":1,"access_token":"a","refresh_token":"r","access_expires_at":5} x)",
       std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case &c : cases) {
    // Every case can reuse one entry name because sessions are not cached; each read sees the text
    // just planted.
    keyring->put("active-session", c.stored);
    auto read = storage.session();
    if (c.expected) {
      ASSERT_TRUE(read) << c.stored;
      EXPECT_EQ(*read, c.expected) << c.stored;
    } else {
      ASSERT_FALSE(read) << c.stored;
      EXPECT_EQ(read.error(), "the authentication session in secure storage is invalid");
    }
  }
  // No entry at all is a successful empty result, distinct from the error for an entry that cannot
  // be parsed.
  keyring->erase("active-session");
  EXPECT_EQ(storage.session().value(), std::nullopt);
}

TEST_F(SecureStorageTest, SessionThatIsNotUtf8CannotBeEncoded) {
  // The byte 0xFF never occurs in valid UTF-8, so the token cannot be put into JSON. The write
  // count of zero below shows that encoding fails before the backend is called.
  const SecureSession session{1, "bad \xff token", "", 0, std::nullopt};
  auto written = SecureStorage().set_session(session);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "could not encode the authentication session");
  EXPECT_EQ(keyring->calls().writes, 0);
}

TEST_F(SecureStorageTest, DeleteOfAnAbsentEntrySucceedsAndDropsTheCachedCopy) {
  const SecureStorage storage;
  ASSERT_TRUE(storage.set("name", "v"));
  // Removes the item behind the storage, which still has "v" cached. The remove below must succeed
  // although the keyring has nothing left to delete, and must forget the copy.
  keyring->erase("name");
  ASSERT_TRUE(storage.remove("name"));
  EXPECT_EQ(storage.get("name").value(), std::nullopt); // asks the keyring again
  // Exactly one read: neither set nor remove reads the keyring, and the get after the removal has
  // no cached copy to answer from.
  EXPECT_EQ(keyring->calls().reads, 1);
  EXPECT_TRUE(storage.clear_session());
}

TEST_F(SecureStorageTest, KeyringFailuresCarryTheirWrappingText) {
  const SecureStorage storage;
  ASSERT_TRUE(storage.set("kept", "old"));

  // An injected failure stays in force until it is reset with nullopt, so each step clears its own
  // before the next begins.
  keyring->fail_write("Platform secure storage failure: locked");
  auto written = storage.set("kept", "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "could not write system secure storage: Platform secure storage "
                             "failure: locked");
  EXPECT_EQ(storage.get("kept").value(), "old"); // the cache keeps what it held
  keyring->fail_write(std::nullopt);

  keyring->fail_read("Couldn't access platform secure storage: no bus");
  // Uses a name that was never stored, since "kept" would be answered from the cache and the read
  // failure would not show.
  EXPECT_EQ(
      storage.get("other").error(),
      "could not read system secure storage: Couldn't access platform secure storage: no bus");
  keyring->fail_read(std::nullopt);

  keyring->fail_delete("boom");
  EXPECT_EQ(storage.remove("kept").error(), "could not clear system secure storage: boom");
  keyring->fail_delete(std::nullopt);
  // A failed delete must leave the entry readable; reporting it as gone would hide a secret that
  // is still stored.
  EXPECT_EQ(storage.get("kept").value(), "old");

  // Opening the entry comes before reading or writing it, so get and set both report the "open"
  // wording here instead of their own.
  keyring->fail_open("Attribute username is invalid: x");
  EXPECT_EQ(storage.get("third").error(),
            "could not open system secure storage: Attribute username is invalid: x");
  EXPECT_EQ(storage.set("third", "v").error(),
            "could not open system secure storage: Attribute username is invalid: x");
}

TEST_F(SecureStorageTest, DatabaseKeyIsCreatedOnceAndNamedByThePath) {
  const std::filesystem::path path = "/data/accounts/3/messenger.sqlite3";
  const SecureStorage storage = SecureStorage::for_database(path);
  auto first = storage.database_key_hex(path, KeyCreation::allowed);
  ASSERT_TRUE(first) << first.error();
  // 64 hex digits stand for a 32-byte key.
  ASSERT_EQ(first->view().size(), 64U);
  EXPECT_EQ(first->view().find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string name = client_core::secure_storage::database_key_entry_name(path);
  // The suffix is 32 hex digits, that is 16 bytes of the path's digest.
  ASSERT_EQ(name.size(), std::string("database-key-").size() + 32);
  auto stored = keyring->stored(name); // no namespace prefix
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 44U);
  std::vector<uint8_t> bytes(32);
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(bytes.data(), bytes.size(), stored->data(), stored->size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(common::encoding::hex(bytes), *first);

  // Refusing creation matters only when the entry is absent; an existing key is returned either
  // way.
  EXPECT_EQ(storage.database_key_hex(path, KeyCreation::refused).value(), *first);
  // The account plays no part in the entry name, so account 99 gets the same key for the same
  // path. A different path gives a different entry.
  EXPECT_EQ(SecureStorage(99).database_key_hex(path, KeyCreation::allowed).value(), *first);
  EXPECT_NE(client_core::secure_storage::database_key_entry_name("/data/messenger.sqlite3"), name);
}

TEST_F(SecureStorageTest, DatabaseKeyEntryNameIsTheDigestOfThePathText) {
  // SHA-256("/x/messenger.sqlite3"), first 16 bytes, computed with Python's hashlib.
  EXPECT_EQ(client_core::secure_storage::database_key_entry_name("/x/messenger.sqlite3"),
            "database-key-0b19c020d91a5b96beaab079bf3715b5");
  // Invalid UTF-8 is replaced before hashing: both spellings reach the same entry.
  EXPECT_EQ(client_core::secure_storage::database_key_entry_name("/x/\xff.db"),
            client_core::secure_storage::database_key_entry_name("/x/\xef\xbf\xbd.db"));
}

TEST_F(SecureStorageTest, StoredDatabaseKeysAreDecodedStrictly) {
  const std::filesystem::path path = "/k/messenger.sqlite3";
  const std::string name = client_core::secure_storage::database_key_entry_name(path);
  const std::vector<uint8_t> key(32, 0xAB);
  struct Case {
    std::string stored;
    std::string expected; // hex, or the error text
  };
  const std::string key_hex = common::encoding::hex(key);
  std::string non_canonical = base64_of(key);
  // 32 bytes leave two bytes for the last group, so its third character, at index 42, carries four
  // data bits and two zero bits. For 0xAB 0xAB that is 101100, or 's'; 't' is 101101, which sets
  // an unused bit.
  non_canonical[42] = 't'; // the unused low bits of the last character are no longer zero
  // Blanks are trimmed at the ends but refused inside. Keys of 31, 32 and 33 bytes all encode to
  // 44 characters, so the wrong length shows only after decoding. Cutting at 43 removes the
  // padding, which is required.
  const Case cases[] = {
      {base64_of(key) + "\n", key_hex},
      {"  " + base64_of(key) + " \t", key_hex},
      {base64_of(std::vector<uint8_t>(31, 1)),
       "the database key in secure storage has an invalid length"},
      {base64_of(std::vector<uint8_t>(33, 1)),
       "the database key in secure storage has an invalid length"},
      {base64_of(key).substr(0, 43), "the database key in secure storage is invalid"},
      {non_canonical, "the database key in secure storage is invalid"},
      {"*" + base64_of(key).substr(1), "the database key in secure storage is invalid"},
      {base64_of(key).insert(10, " "), "the database key in secure storage is invalid"},
  };
  for (const Case &c : cases) {
    // Each case runs on a fresh name so the cache holds nothing from the last one.
    const std::filesystem::path case_path = path.string() + std::to_string(&c - cases);
    keyring->put(client_core::secure_storage::database_key_entry_name(case_path), c.stored);
    // Creation is allowed on purpose: a damaged entry must still give an error, not be treated as
    // missing and replaced by a new key, which could not open the existing database.
    auto result = SecureStorage().database_key_hex(case_path, KeyCreation::allowed);
    EXPECT_EQ(result ? result->str() : result.error(), c.expected) << c.stored;
  }
  (void)name;
}

TEST_F(SecureStorageTest, MissingKeyIsAnErrorWhenCreationIsRefused) {
  auto result = SecureStorage().database_key_hex("/r/messenger.sqlite3", KeyCreation::refused);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the database key in secure storage is missing");
  // A refused creation leaves nothing behind in the keyring.
  EXPECT_EQ(keyring->size(), 0U);
}

TEST_F(SecureStorageTest, ConcurrentFirstCallsAgreeOnOneKey) {
  const std::filesystem::path path = "/race/messenger.sqlite3";
  constexpr int threads = 8;
  // Sized before the threads start, so each one writes its own slot without a lock and nothing
  // reallocates. The slots are read only after the joins.
  std::vector<std::string> keys(threads);
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      // Holds the workers until all are started, so that their first calls overlap as much as
      // possible.
      while (!go)
        std::this_thread::yield();
      auto key = SecureStorage().database_key_hex(path, KeyCreation::allowed);
      keys[i] = key ? key->str() : key.error();
    });
  }
  go = true;
  for (auto &worker : workers)
    worker.join();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1U);
  // Needed beside the set size: eight identical error texts would also count as one distinct
  // value.
  EXPECT_EQ(keys[0].size(), 64U);
  EXPECT_EQ(keyring->calls().writes, 1);
}

TEST_F(SecureStorageTest, KeyStoredByAnotherProcessMeanwhileWins) {
  // A backend that, on the first write, lets "another process" replace the entry right after.
  class Racing final : public client_core::secure_storage::KeyringBackend {
  public:
    explicit Racing(std::shared_ptr<MemoryKeyring> inner) : inner_(std::move(inner)) {}
    std::expected<void, std::string> open_entry(std::string_view s, std::string_view n) override {
      return inner_->open_entry(s, n);
    }
    std::expected<std::optional<std::string>, std::string>
    read_password(std::string_view s, std::string_view n) override {
      return inner_->read_password(s, n);
    }
    std::expected<void, std::string> write_password(std::string_view s, std::string_view n,
                                                    std::string_view v) override {
      // The caller's value is stored first and then overwritten, yet the caller is told that its
      // write succeeded. Only reading the entry again reveals the other key.
      auto done = inner_->write_password(s, n, v);
      inner_->put(std::string(n), base64_of(std::vector<uint8_t>(32, 7)));
      return done;
    }
    std::expected<bool, std::string> delete_credential(std::string_view s,
                                                       std::string_view n) override {
      return inner_->delete_credential(s, n);
    }

  private:
    std::shared_ptr<MemoryKeyring> inner_;
  };
  // Wraps the fixture's keyring instead of replacing it, so entries still live in the same memory
  // store.
  client_core::secure_storage::use_keyring_backend(std::make_shared<Racing>(keyring));
  const std::filesystem::path path = "/other/messenger.sqlite3";
  const std::string winner = common::encoding::hex(std::vector<uint8_t>(32, 7));
  // The key generated for this call has already been overwritten, so returning it would encrypt
  // the database with a key that no entry holds. The result must be the one now stored, 32 bytes
  // of 7.
  EXPECT_EQ(SecureStorage().database_key_hex(path, KeyCreation::allowed).value(), winner);
  EXPECT_EQ(SecureStorage().database_key_hex(path, KeyCreation::refused).value(), winner);
}

TEST(SecureStorageHex, LowerCaseTwoDigitsPerByte) {
  // 0x00 and 0x0f check that small bytes keep their leading zero; dropping it would shorten the
  // text and shift every later digit.
  const std::vector<uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(common::encoding::hex(bytes), "000fa0ff");
}

} // namespace
