// Server messages into rows, against a real store: decryption, placeholders, deletions, late
// decryption and the server's time texts. A second device is the one sealing keys for this one.
#include "client_core/service/message_import.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/chat_keys.hpp"
#include "client_core/service/client_core.hpp"
#include "common/clock.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/kill_at_step.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace {

namespace crypto = client_core::crypto;
namespace storage = client_core::storage;
namespace models = client_core::models;
namespace mr = client_core::protocol::message_records;
namespace ck = client_core::protocol::chat_key_records;
namespace mi = client_core::service::message_import;
using client_core::service::ClientCore;
using client_core::service::CoreError;
using client_core::service::CoreResult;

// These repeat the numbers in SetUp's SQL. The user has two ids, 70 as server_user_id and 7 as
// public_user_id, and messages name their author by the public one, so a mix-up makes own messages
// look like someone else's.
constexpr int64_t chat_id = 1;
constexpr int64_t me = 7;
constexpr int64_t peer = 8;

// Each call gives a different key as base64 text. A payload made with encrypt(new_key(), ...) can
// never be read afterwards, because the key is dropped at once.
std::string new_key() {
  crypto::SecretKey key;
  crypto::random_bytes(key.span());
  return crypto::base64_encode(key.span());
}

std::string encrypt(const std::string &key, const std::string &text) {
  return crypto::encrypt_text(key, text).value();
}

// The sequence number also becomes the id. Neither body nor payload is set, so a test adds the one
// it needs, and it replaces the fixed 2025 creation time where the age of the message matters.
mr::RemoteMessage incoming(std::string server_id, int64_t sequence) {
  mr::RemoteMessage m;
  m.id = sequence;
  m.server_message_id = std::move(server_id);
  m.chat_id = "chat-1";
  m.from_public_user_id = peer;
  m.from_username = "bob";
  m.delivery_status = "delivered";
  m.created_at = "2025-03-01T10:15:30Z";
  return m;
}

// Tests feed server messages to a real ClientCore over an SQLite file and read the resulting rows
// back by server id. The loopback server matters only to tests that page through history or count
// requests; the others hand the messages over directly.
class MessageImport : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    auto store = storage::SqliteStore::open(velmora::testing::test_folder() / "accounts" / "1" /
                                            "messenger.sqlite3");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, created_at, server_user_id, public_user_id) "
        "VALUES (1, 'me', 1, 70, 7);"
        "INSERT INTO chats (id, remote_id, title, kind, updated_at) VALUES (1, 'chat-1', "
        "'shared', 'direct', 1);"));
    // The latest possible expiry keeps the session from ever being due for a refresh. It is saved
    // before the store is moved into the core; from then on the store is reached through
    // core->store().
    ASSERT_TRUE(store->set_auth_session(
        {70, "token", "refresh", std::numeric_limits<int64_t>::max(), std::nullopt}));
    core = std::make_unique<ClientCore>(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    // This is a copy taken once. Later changes to the chat row, such as a pin, do not show in it,
    // so tests that check them read the chat from the store again.
    chat = core->store().chat(chat_id).value().value();
  }

  // True means that a new row was stored. Updating a row, deleting it or skipping a hidden or
  // expired message gives false. An error gives false too, but it is also recorded as a test
  // failure, so the two cannot be confused.
  bool import(mr::RemoteMessage m) {
    auto done = core->import_remote_message(chat, std::move(m), me, std::nullopt);
    EXPECT_TRUE(done) << done.error().to_string();
    return done.value_or(false);
  }
  std::optional<models::Message> row(const std::string &server_id) {
    return core->store().message_by_server_id(server_id).value();
  }
  // A fixed text for a missing row lets tests compare absence like any other body, and a failed
  // check then prints something readable.
  std::string body(const std::string &server_id) {
    auto found = row(server_id);
    return found ? found->body : "<none>";
  }
  // An envelope for this device, as another member device seals it.
  ck::RemoteChatKeyEnvelope envelope_for_me(const std::string &sealed) {
    // The envelope is addressed by user, device and key id, all of which match this device, so
    // whether it opens depends on the sealed text alone. Tests pass a text that was never sealed
    // to get an envelope that is found but fails to open.
    auto identity = core->store().ensure_device_identity(1).value();
    return {me, identity.device_id, identity.key_id, sealed,
            std::string(crypto::sealed_box_algorithm)};
  }
  // The chat key is sealed to this device's public key, so the import can open it with the
  // identity held in the store.
  ck::RemoteChatKeyEnvelope sealed_for_me(const std::string &key) {
    auto identity = core->store().ensure_device_identity(1).value();
    return envelope_for_me(crypto::seal_chat_key(identity.public_key, key).value());
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  // The order of these members matters: the log needs the api when it is built, and members are
  // destroyed in reverse, so the core goes before the server it was pointed at.
  velmora::testing::fake_api::FakeApi api;
  velmora::testing::fake_api::MessageLog log{api};
  std::unique_ptr<ClientCore> core;
  models::Chat chat;
};

TEST(ServerTimestamps, ReadTheServerForms) {
  struct Case {
    const char *text;
    std::optional<int64_t> seconds;
    std::optional<int64_t> millis;
  };
  // An offset is subtracted, so 13:15:30+03:00 is 10:15:30 UTC, and a text without a zone is read
  // as UTC. Fractions are scaled by position and cut to three digits: .5 gives 500, .05 gives 50
  // and .123456 gives 123. Day 31 is not checked against the month, so February 31 runs on to
  // March 3, and second 60 becomes 10:16:00. A month of 13, a space or small t as separator, an
  // offset without its colon and missing parts give no value.
  const Case cases[] = {
      {"2025-03-01T10:15:30Z", 1740824130, 1740824130000},
      {"2025-03-01T13:15:30+03:00", 1740824130, 1740824130000},
      {"2025-03-01T10:15:30.999Z", 1740824130, 1740824130999},
      {"2025-03-01T10:15:30.5Z", 1740824130, 1740824130500},
      {"2025-03-01T10:15:30.05Z", 1740824130, 1740824130050},
      {"2025-03-01T10:15:30.123456Z", 1740824130, 1740824130123},
      {"  2025-03-01T10:15:30  ", 1740824130, 1740824130000},
      {"2025-02-31T00:00:00Z", 1740960000, 1740960000000},
      {"2025-03-01T10:15:60Z", 1740824160, 1740824160000},
      {"2025-03-01 10:15:30", std::nullopt, std::nullopt},
      {"2025-03-01t10:15:30Z", std::nullopt, std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt, std::nullopt},
      {"2025-03-01T10:15:30+0300", std::nullopt, std::nullopt},
      {"2025-03-01T10:15Z", std::nullopt, std::nullopt},
      {"2025-03T10:15:30Z", std::nullopt, std::nullopt},
      {"99999999999-03-01T10:15:30Z", std::nullopt, std::nullopt},
      {"+2025-+03-01T10:15:30Z", 1740824130, 1740824130000},
      {"2025-03-x1T10:15:30Z", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    // Both readers run over the same texts because they must accept and reject the same ones; they
    // differ just in whether the fraction is dropped or kept.
    EXPECT_EQ(mi::parse_server_timestamp(c.text), c.seconds) << c.text;
    EXPECT_EQ(mi::parse_server_pin_timestamp(c.text), c.millis) << c.text;
  }
  EXPECT_EQ(mi::days_from_civil(1970, 1, 1), 0);
  // Thirty years of 365 days are 10950, the seven leap days from 1972 to 1996 make 10957, and
  // January and February 2000 add 31 and 29, which gives 11017.
  EXPECT_EQ(mi::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(mi::days_from_civil(1969, 12, 31), -1);
}

TEST_F(MessageImport, PageOfNewEditedDeletedHiddenAndExpiredMessages) {
  const std::string key = new_key();
  ASSERT_TRUE(core->store().set_chat_key(chat_id, key));
  models::AutoDeletePolicy policy;
  // One hour is the limit that decides below between a message 10 seconds old and one 3601 seconds
  // old.
  policy.global_seconds = 3600;
  ASSERT_TRUE(core->store().save_auto_delete_policy(policy));
  const int64_t now = common::clock::now_unix();
  // Times are written relative to one reading of the clock, in UTC and in the server's form, so
  // the ages hold whenever the test runs.
  const auto created = [&](int64_t ago) {
    const std::time_t t = static_cast<std::time_t>(now - ago);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text);
  };

  auto fresh = incoming("m-new", 1);
  fresh.encrypted_payload = encrypt(key, "hello");
  fresh.created_at = created(10);
  auto edited = incoming("m-edit", 2);
  edited.encrypted_payload = encrypt(key, "first");
  edited.created_at = created(10);
  ASSERT_TRUE(import(fresh));
  ASSERT_TRUE(import(edited));
  // The same server id with a new text and an edit time updates the stored row, so nothing counts
  // as new and the import returns false.
  edited.encrypted_payload = encrypt(key, "second");
  edited.edited_at = created(5);
  EXPECT_FALSE(import(edited));

  auto deleted = incoming("m-deleted", 3);
  deleted.encrypted_payload = encrypt(key, "gone");
  deleted.created_at = created(10);
  ASSERT_TRUE(import(deleted));
  // A server copy with deleted_at set removes the row that was just stored. No stub is left, so
  // body() reports no row for it below.
  deleted.deleted_at = created(1);
  EXPECT_FALSE(import(deleted));

  // A deletion event that came before the message.
  ASSERT_TRUE(core->apply_remote_message_deleted("chat-1", "m-hidden"));
  // The deletion event had no row to remove, yet it was remembered under the server id, so the
  // message is dropped when it finally comes.
  auto hidden = incoming("m-hidden", 4);
  hidden.encrypted_payload = encrypt(key, "never shown");
  EXPECT_FALSE(import(hidden));

  auto expired = incoming("m-expired", 5);
  expired.encrypted_payload = encrypt(key, "old");
  // This is one second past the limit. Time that passes while the test runs only makes the message
  // older, so the result cannot tip over.
  expired.created_at = created(3601);
  EXPECT_FALSE(import(expired));
  // This differs from the expired message in id and author alone, which shows that the limit is
  // not applied to the user's own messages on import.
  auto own_old = expired;
  own_old.server_message_id = "m-own-old";
  own_old.from_public_user_id = me;
  EXPECT_TRUE(import(own_old));
  auto system_old = expired;
  system_old.server_message_id = "m-system-old";
  system_old.message_type = "system";
  // The payload copied from the expired message has to go, since a system message carries its text
  // in the plain body. Such a body is accepted even though the chat has a key.
  system_old.encrypted_payload.reset();
  system_old.body = "bob joined";
  EXPECT_TRUE(import(system_old));

  EXPECT_EQ(body("m-new"), "hello");
  EXPECT_EQ(body("m-edit"), "second");
  EXPECT_EQ(body("m-deleted"), "<none>");
  EXPECT_EQ(body("m-hidden"), "<none>");
  EXPECT_EQ(body("m-expired"), "<none>");
  EXPECT_EQ(body("m-own-old"), "old");
  EXPECT_EQ(row("m-own-old")->author_name, "You");
  EXPECT_TRUE(row("m-own-old")->outgoing);
  EXPECT_EQ(body("m-system-old"), "bob joined");
  // The expired message is also marked hidden, so its server id is remembered as one not to show
  // although no row was stored.
  EXPECT_TRUE(core->store().is_remote_message_hidden("m-expired").value());
}

TEST_F(MessageImport, HostilePageStoresPlaceholdersAndGoesOn) {
  const std::string key = new_key();
  ASSERT_TRUE(core->store().set_chat_key(chat_id, key));
  std::vector<mr::RemoteMessage> page;
  auto cleartext = incoming("m-clear", 1);
  // The chat has a key, so a plain body from another user is not shown as if it had been
  // encrypted; the placeholder takes the place of the text.
  cleartext.body = "click this link";
  page.push_back(cleartext);
  auto wrong_key = incoming("m-wrong", 2);
  wrong_key.encrypted_payload = encrypt(new_key(), "secret");
  page.push_back(wrong_key);
  auto scheme = incoming("m-scheme", 3);
  // The prefix names a scheme that is not known here, so it fails before any key could matter.
  scheme.encrypted_payload = "rot13:v9:abcdef";
  page.push_back(scheme);
  auto broken_envelope = incoming("m-envelope", 4);
  broken_envelope.encrypted_payload = encrypt(new_key(), "secret");
  // The envelope is addressed correctly but its content does not open, and the payload is under
  // another key. The message must end as a placeholder and leave the chat's key alone.
  broken_envelope.key_envelopes.push_back(envelope_for_me("bm90IGEgc2VhbGVkIGJveA=="));
  page.push_back(broken_envelope);
  auto fine = incoming("m-fine", 5);
  fine.encrypted_payload = encrypt(key, "still here");
  page.push_back(fine);

  for (auto &m : page)
    import(std::move(m));

  EXPECT_EQ(body("m-clear"), mi::placeholder(mi::not_encrypted));
  // The three fail for different reasons, so just the frame around the reason is compared.
  for (const char *id : {"m-wrong", "m-scheme", "m-envelope"}) {
    EXPECT_TRUE(body(id).starts_with("[Encrypted message: ")) << id << ": " << body(id);
    EXPECT_TRUE(body(id).ends_with("]")) << id;
  }
  EXPECT_EQ(body("m-fine"), "still here");
  // The stored key is still the one set at the start: an envelope that fails to open must not
  // replace it, or later messages would become unreadable.
  EXPECT_EQ(core->store().chat_key(chat_id).value()->str(), key);
}

TEST_F(MessageImport, EnvelopeThatDoesNotOpenInAChatWithoutKeyGivesItsReason) {
  auto m = incoming("m-1", 1);
  m.encrypted_payload = encrypt(new_key(), "secret");
  m.key_envelopes.push_back(envelope_for_me("bm90IGEgc2VhbGVkIGJveA=="));
  EXPECT_TRUE(import(m));
  EXPECT_TRUE(body("m-1").starts_with("[Encrypted message: "));
  // The envelope was there but did not open, so the placeholder gives that reason and not the
  // general text for a chat that has no key.
  EXPECT_NE(body("m-1"), mi::placeholder(client_core::service::chat_keys::key_unavailable));
  // A failed envelope must not leave a key behind, since the chat would then count as having one.
  EXPECT_FALSE(core->store().chat_key(chat_id).value());
}

TEST_F(MessageImport, KeyFromTheMessagesEnvelopeAndLateDecryption) {
  const std::string key = new_key();
  auto early = incoming("m-early", 1);
  early.encrypted_payload = encrypt(key, "before the key");
  auto other = incoming("m-other", 2);
  other.encrypted_payload = encrypt(new_key(), "never readable");
  auto blank = incoming("m-blank", 3);
  blank.encrypted_payload = encrypt(key, "blank body row");
  // The messages are passed as copies, so the early one can be imported again unchanged further
  // down.
  for (const auto &m : {early, other, blank})
    import(m);
  EXPECT_EQ(body("m-early"), mi::placeholder(client_core::service::chat_keys::key_unavailable));
  // Without a key there is nothing to try, and the call succeeds with a count of 0 instead of
  // failing.
  EXPECT_EQ(core->refresh_cached_encrypted_messages(chat_id).value(), 0u);

  // The key arrives with a later message.
  auto carrier = incoming("m-carrier", 4);
  carrier.encrypted_payload = encrypt(key, "with the key");
  // The key is sealed to this device, so the import can open it, store it for the chat and read
  // this same message with it.
  carrier.key_envelopes.push_back(sealed_for_me(key));
  import(carrier);
  EXPECT_EQ(body("m-carrier"), "with the key");

  // The same message imported again: the placeholder is not kept.
  import(early);
  EXPECT_EQ(body("m-early"), "before the key");
  // Late decryption fills in the rest it can read, counting only those.
  EXPECT_EQ(core->refresh_cached_encrypted_messages(chat_id).value(), 1u);
  // The count of 1 is this message. The early one had already been read by its second import, and
  // the other is under a key that never arrives.
  EXPECT_EQ(body("m-blank"), "blank body row");
  EXPECT_TRUE(body("m-other").starts_with("[Encrypted message:"));
}

TEST_F(MessageImport, APageIsOneTransactionThatKeepsWhatCameBeforeAFailureAndTheKeyItBrought) {
  const std::string key = new_key();
  const auto text = [&](std::string id, int64_t sequence, std::string body) {
    auto m = incoming(std::move(id), sequence);
    m.encrypted_payload = encrypt(key, body);
    return m;
  };
  // The second message brings the chat's key: the one before it is committed first, and the
  // key stays with the rows after it.
  auto carrier = text("p-2", 2, "the key's message");
  // Only this message carries the envelope. The first one is handled before the key is known and
  // the third relies on the key having been stored by then.
  carrier.key_envelopes.push_back(sealed_for_me(key));
  std::vector<mr::RemoteMessage> page{text("p-1", 1, "before the key"), carrier,
                                      text("p-3", 3, "after the key")};
  auto imported = core->import_remote_messages(chat, page, me, std::nullopt);
  ASSERT_TRUE(imported) << imported.error().to_string();
  // A message stored as a placeholder counts as imported, so the total is 3 although the first is
  // not readable yet.
  EXPECT_EQ(*imported, 3u);
  EXPECT_TRUE(body("p-1").starts_with("[Encrypted message:"));
  EXPECT_EQ(body("p-2"), "the key's message");
  EXPECT_EQ(body("p-3"), "after the key");

  // A message of another chat fails the page where it stands: the rows before it are stored,
  // nothing of it or after it.
  auto stray = text("p-5", 5, "stray");
  // The chat passed to the import is chat-1, so this message does not belong to the page. It
  // stands in the middle to show what happens on either side of it.
  stray.chat_id = "chat-2";
  auto failed = core->import_remote_messages(
      chat, {text("p-4", 4, "kept"), stray, text("p-6", 6, "never reached")}, me, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), mi::different_chat);
  EXPECT_EQ(body("p-4"), "kept");
  EXPECT_FALSE(row("p-5"));
  EXPECT_FALSE(row("p-6"));
  // A further import succeeds, so the failed page left no open transaction behind to block later
  // writes.
  EXPECT_TRUE(import(text("p-7", 7, "next")));
}

TEST_F(MessageImport, AProcessKilledInTheMiddleOfAPageLeavesNoneOfItAndTheNextStartImportsIt) {
  const std::string key = new_key();
  // The key is set beforehand so that no message on the page brings one. A key arriving in
  // mid-page commits the rows before it, and the kill would then leave part of the page stored.
  ASSERT_TRUE(core->store().set_chat_key(chat_id, key));
  const auto text = [&](std::string id, int64_t sequence, std::string body) {
    auto m = incoming(std::move(id), sequence);
    m.encrypted_payload = encrypt(key, body);
    return m;
  };
  const std::vector<mr::RemoteMessage> page{text("k-1", 1, "one"), text("k-2", 2, "two"),
                                            text("k-3", 3, "three")};
  // Killed once the first message of the page is written, before the page commits.
  ASSERT_TRUE(velmora::testing::killed_at_step("page message imported", [&] {
    (void)core->import_remote_messages(chat, page, me, std::nullopt);
  }));
  // The first message had been written when the process was killed, but its transaction never
  // committed, so no row of it is visible here.
  EXPECT_FALSE(row("k-1"));
  EXPECT_FALSE(row("k-2"));

  // What the next start finds reads and takes the page whole.
  auto store = storage::SqliteStore::open(velmora::testing::test_folder() / "accounts" / "1" /
                                          "messenger.sqlite3");
  ASSERT_TRUE(store) << store.error().message();
  // A freshly opened store is asked as well, because it reads what is really in the database file.
  EXPECT_FALSE(store->message_by_server_id("k-1").value());
  ClientCore next(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
  auto imported = next.import_remote_messages(chat, page, me, std::nullopt);
  ASSERT_TRUE(imported) << imported.error().to_string();
  // All three count as new. Had a part of the page survived, the count would be smaller.
  EXPECT_EQ(*imported, 3u);
  EXPECT_EQ(next.store().message_by_server_id("k-3").value().value().body, "three");
}

TEST_F(MessageImport, MessagesOfAuthorsTheMemberListDoesNotNameAreWithheld) {
  const std::string key = new_key();
  ASSERT_TRUE(core->store().set_chat_key(chat_id, key));
  const auto from_peer = [&](std::string id, int64_t sequence, const std::string &text) {
    auto m = incoming(std::move(id), sequence);
    m.encrypted_payload = encrypt(key, text);
    return m;
  };
  // The stored list is replaced by the ids given, so one call can drop an author and a later one
  // can bring the author back.
  const auto members = [&](std::vector<int64_t> ids) {
    std::vector<client_core::protocol::chat_records::RemoteChatMember> list;
    for (const int64_t id : ids)
      list.push_back({.public_user_id = id, .username = "u" + std::to_string(id)});
    ASSERT_TRUE(core->cache_remote_chat_members(chat_id, list));
  };

  // No member list stored yet: nobody is judged.
  import(from_peer("m-1", 1, "before any list"));
  EXPECT_EQ(body("m-1"), "before any list");
  // A list without the author: a placeholder that late decryption leaves alone. A body already
  // read stays, and this user's own messages are never judged.
  members({me});
  import(from_peer("m-2", 2, "not a member"));
  // The chat has the key and the text could be read, so the placeholder comes from the author
  // check and not from decryption.
  EXPECT_EQ(body("m-2"), mi::placeholder(mi::not_a_member));
  EXPECT_EQ(core->refresh_cached_encrypted_messages(chat_id).value(), 0u);
  EXPECT_EQ(body("m-2"), mi::placeholder(mi::not_a_member));
  import(from_peer("m-1", 1, "before any list"));
  EXPECT_EQ(body("m-1"), "before any list");
  auto own = from_peer("m-own", 3, "mine");
  own.from_public_user_id = me;
  import(own);
  EXPECT_EQ(body("m-own"), "mine");

  // The mark is made before the row: a stop in between leaves the message withheld all the same.
  ASSERT_TRUE(core->store().withhold_remote_message(chat_id, "m-3", peer));
  // This builds by hand the state left by a stop in mid-import: the mark and the placeholder row
  // with its payload are there, and nothing after them was done.
  auto planted = incoming("m-3", 4);
  planted.encrypted_payload = encrypt(key, "half imported");
  ASSERT_TRUE(core->store().insert_remote_message_if_missing(
      {.chat_id = chat_id,
       .server_message_id = "m-3",
       .author_name = "@bob",
       .body = mi::placeholder(mi::not_a_member),
       .encrypted_payload = planted.encrypted_payload}));
  // The payload would decrypt with the chat's key. The mark is what holds it back, so late
  // decryption still reads nothing.
  EXPECT_EQ(core->refresh_cached_encrypted_messages(chat_id).value(), 0u);

  // A list that names the author releases the rows; late decryption reads them.
  members({me, peer});
  // The two are m-2 and m-3. Their payloads were kept next to the placeholders, so naming the
  // author is enough and the server need not send them again.
  EXPECT_EQ(core->refresh_cached_encrypted_messages(chat_id).value(), 2u);
  EXPECT_EQ(body("m-2"), "not a member");
  EXPECT_EQ(body("m-3"), "half imported");
  import(from_peer("m-4", 5, "a member now"));
  EXPECT_EQ(body("m-4"), "a member now");
}

// A message read while its author was a member, re-sent by the server as from a non-member with
// a new text and other files: nothing of it changes, however often it comes again.
TEST_F(MessageImport, AWithheldEditChangesNothingOfTheMessageFilesIncluded) {
  const std::string key = new_key();
  ASSERT_TRUE(core->store().set_chat_key(chat_id, key));
  // The outer name and type are neutral; the real ones are in the encrypted metadata. The storage
  // key tells one file from another, so a replaced file would show in both the name and the key.
  const auto file_named = [&](const std::string &storage_key, const std::string &name) {
    mr::RemoteAttachment file;
    file.file_name = "attachment";
    file.mime_type = "application/octet-stream";
    file.storage_key = storage_key;
    file.encrypted_metadata =
        encrypt(key, R"({"file_name":")" + name +
                         R"(","mime_type":"image/png","size_bytes":5,"compressed_size_bytes":5})");
    return file;
  };
  auto original = incoming("m-1", 1);
  original.encrypted_payload = encrypt(key, "the caption");
  original.attachments = {file_named("store-1", "holiday.png")};
  import(original);
  // The copy is taken while the author is still accepted, and the later checks compare against it.
  const auto before = row("m-1").value();
  ASSERT_EQ(before.body, "the caption");
  ASSERT_EQ(before.attachments.size(), 1u);

  // The list names this user alone, so from here on the author of the stored message is no longer
  // a member.
  std::vector<client_core::protocol::chat_records::RemoteChatMember> members{
      {.public_user_id = me, .username = "me"}};
  ASSERT_TRUE(core->cache_remote_chat_members(chat_id, members));
  // Text, edit time, pin and files all differ from the stored row. The new payload is under the
  // right key, so it would decrypt and apply if the author were not checked.
  auto resent = original;
  resent.encrypted_payload = encrypt(key, "another caption");
  resent.edited_at = "2025-03-01T12:00:00Z";
  resent.is_pinned = true;
  resent.attachments = {file_named("store-9", "other.png")};
  for (int pass = 0; pass < 2; ++pass) { // a page, then the same page of a full sync
    EXPECT_FALSE(import(resent));
    const auto after = row("m-1").value();
    EXPECT_EQ(after.body, "the caption");
    EXPECT_EQ(after.encrypted_payload, before.encrypted_payload);
    EXPECT_EQ(after.edited_at, before.edited_at);
    EXPECT_EQ(after.is_pinned, before.is_pinned);
    // The file list follows the same rule as the text: if it were replaced while the body stayed,
    // the old caption would stand over a file from a non-member.
    ASSERT_EQ(after.attachments.size(), 1u);
    EXPECT_EQ(after.attachments[0].file_name, "holiday.png");
    EXPECT_EQ(after.attachments[0].storage_key, before.attachments[0].storage_key);
  }
}

TEST_F(MessageImport, ServerCopyThatDoesNotDecryptKeepsTheEditStored) {
  const std::string key = new_key();
  ASSERT_TRUE(core->store().set_chat_key(chat_id, key));
  auto m = incoming("m-1", 1);
  m.encrypted_payload = encrypt(key, "good text");
  m.edited_at = "2025-03-01T11:00:00Z";
  import(m);
  const auto before = row("m-1").value();
  auto copy = m;
  // The key is thrown away at once, so this newer edit cannot be read. The readable text must not
  // give way to a placeholder.
  copy.encrypted_payload = encrypt(new_key(), "edit under a key not here");
  copy.edited_at = "2025-03-01T12:00:00Z";
  EXPECT_FALSE(import(copy));
  const auto after = row("m-1").value();
  EXPECT_EQ(after.body, "good text");
  EXPECT_EQ(after.encrypted_payload, before.encrypted_payload);
  // The stored time stays at 11:00. Had it moved to 12:00 together with the old text, the same
  // edit arriving in readable form would no longer be newer than the row.
  EXPECT_EQ(after.edited_at, before.edited_at);
  // Once readable, the edit applies: the stored edit time is older.
  copy.encrypted_payload = encrypt(key, "the edit");
  import(copy);
  EXPECT_EQ(body("m-1"), "the edit");
}

TEST_F(MessageImport, DeletionForEveryoneClearsQuotesAndTranscript) {
  const std::string key = new_key();
  ASSERT_TRUE(core->store().set_chat_key(chat_id, key));
  auto original = incoming("m-orig", 1);
  original.message_type = "voice";
  original.encrypted_payload = encrypt(key, "quoted words");
  // The transcript has a payload of its own, separate from the body, and is decrypted into a
  // column of its own, so deletion has to clear it separately.
  original.voice_transcript_encrypted_payload = encrypt(key, "spoken words");
  original.voice_transcription_status = "completed";
  import(original);
  EXPECT_EQ(row("m-orig")->voice_transcript, "spoken words");
  auto reply = incoming("m-reply", 2);
  reply.encrypted_payload = encrypt(key, "answer");
  reply.reply_to_message_id = "m-orig";
  // A quote of nothing but white space counts as missing, so the reply takes its quote from the
  // stored original.
  reply.reply_to_body = "  \t ";
  import(reply);
  EXPECT_EQ(row("m-reply")->reply_to_body, "quoted words");

  original.deleted_at = "2025-03-01T12:00:00Z";
  EXPECT_FALSE(import(original));
  EXPECT_FALSE(row("m-orig"));
  // The quote is a copy held by another row, so removing the original does not clear it; the
  // import has to do that, or the deleted words would stay readable in the reply.
  EXPECT_EQ(row("m-reply")->reply_to_body, std::nullopt);
  // The whole table is counted, since looking up the deleted message alone would not show a
  // transcript left in another row.
  EXPECT_EQ(
      core->store()
          .connection()
          .query_one<int64_t>("SELECT COUNT(*) FROM messages WHERE voice_transcript IS NOT NULL")
          .value(),
      0);
}

TEST_F(MessageImport, DeletionEventsOfOtherChatsChangeNothing) {
  auto m = incoming("m-1", 1);
  m.body = "plain";
  import(m);
  // The event names a chat that does not hold the message. That is no error, but the server id
  // alone is not enough to delete a row.
  ASSERT_TRUE(core->apply_remote_message_deleted("chat-2", "m-1"));
  EXPECT_EQ(body("m-1"), "plain");
}

TEST_F(MessageImport, FieldsOfTheRow) {
  auto m = incoming("m-1", 11);
  // A chat that has no key accepts a plain body as it stands; with a key the same body would
  // become a placeholder.
  m.body = "plain in a chat without key";
  m.read_by_me = true;
  m.is_pinned = true;
  m.pinned_at = "2025-03-01T10:15:30.5Z";
  m.forwarded_from_message_id = "m-far";
  m.forwarded_from_username = "carol";
  // The original is not stored here, so the row gets no link to it. The quoted text sent along is
  // still kept, with the spaces around it removed.
  m.reply_to_message_id = "not-stored";
  m.reply_to_body = "  quoted  ";
  m.client_message_id = "c-1";
  EXPECT_TRUE(import(m));
  const auto stored = row("m-1").value();
  EXPECT_EQ(stored.body, "plain in a chat without key");
  EXPECT_EQ(stored.author_name, "@bob");
  EXPECT_FALSE(stored.outgoing);
  // The message says "delivered" but is also marked as read by this user, and reading wins.
  EXPECT_EQ(stored.status, models::MessageStatus::read);
  EXPECT_TRUE(stored.is_pinned);
  // The pin time keeps its milliseconds, so .5 ends as 500, while sent_at is in whole seconds.
  EXPECT_EQ(stored.pinned_at, 1740824130500);
  EXPECT_EQ(stored.sent_at, 1740824130);
  ASSERT_TRUE(stored.forwarded_from);
  EXPECT_EQ(stored.forwarded_from->chat_kind, "direct");
  EXPECT_EQ(stored.forwarded_from->username, "carol");
  EXPECT_EQ(stored.reply_to_message_id, std::nullopt);
  EXPECT_EQ(stored.reply_to_body, "quoted");
  // Importing a pinned message also updates the chat row, which points to it by local row id and
  // not by server id.
  EXPECT_EQ(core->store().chat(chat_id).value()->pinned_message_id, stored.id);

  auto other = incoming("m-2", 12);
  // The check compares the message's chat with the chat passed in, and it refuses the message
  // instead of filing it under the wrong chat.
  other.chat_id = "chat-2";
  auto refused = core->import_remote_message(chat, other, me, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::invalid);
  EXPECT_EQ(refused.error().to_string(), mi::different_chat);
}

TEST_F(MessageImport, ReadStateOfADueSessionGoesNowhereNearTheNetwork) {
  // A token past its expiry: the core's own profile read would refresh it first.
  ASSERT_TRUE(core->store().set_auth_session({70, "token", "refresh", 0, std::nullopt}));
  // Both outcomes are tried because the status depends on whose reading counts, and that must be
  // settled from the user id handed to the import.
  for (bool read : {true, false}) {
    auto m = incoming(read ? "m-read" : "m-unread", read ? 1 : 2);
    m.body = "plain";
    m.read_by_me = read;
    import(m);
    EXPECT_EQ(row(m.server_message_id)->status,
              read ? models::MessageStatus::read : models::MessageStatus::delivered);
  }
  // No request at all may be made. With an expiry of 0, anything that needed a valid token would
  // have had to contact the server first.
  EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(MessageImport, OwnMessageSentHereTakesTheServerId) {
  models::NewMessage local;
  local.chat_id = chat_id;
  // This id was given on the device before sending and comes back in the server's copy. It is the
  // link between the two, since the local row has no server id yet.
  local.client_message_id = "c-9";
  local.author_name = "You";
  local.body = "sent from here";
  local.outgoing = true;
  local.status = models::MessageStatus::sent_local;
  const auto inserted = core->store().insert_message(local).value();
  auto m = incoming("m-9", 1);
  m.from_public_user_id = me;
  m.client_message_id = "c-9";
  m.body = "sent from here";
  m.delivery_status = "delivered";
  // The row already existed, so the message is not new. It gets the server id and its status moves
  // from sent_local to delivered, while the local id stays the same.
  EXPECT_FALSE(import(m));
  const auto stored = row("m-9").value();
  EXPECT_EQ(stored.id, inserted.id);
  EXPECT_EQ(stored.status, models::MessageStatus::delivered);
}

TEST_F(MessageImport, AttachmentRowsFollowTheServerList) {
  const std::string key = new_key();
  ASSERT_TRUE(core->store().set_chat_key(chat_id, key));
  auto m = incoming("m-1", 1);
  m.encrypted_payload = encrypt(key, "a file");
  mr::RemoteAttachment file;
  file.file_name = "attachment";
  file.mime_type = "application/octet-stream";
  file.storage_key = "store-1";
  // The name, type, size and spoiler flag that reach the row come from this encrypted text and
  // take precedence over the neutral outer values.
  file.encrypted_metadata =
      encrypt(key, R"({"spoiler":true,"file_name":"photo.png","mime_type":"image/png",)"
                   R"("size_bytes":42,"compressed_size_bytes":40})");
  // The metadata of this one is under a key that is not kept. The file is still listed, under the
  // outer name, so one unreadable entry does not cost the message its attachments.
  mr::RemoteAttachment unreadable = file;
  unreadable.storage_key = "store-2";
  unreadable.encrypted_metadata = encrypt(new_key(), "{}");
  m.attachments = {file, unreadable};
  import(m);
  auto rows = row("m-1")->attachments;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].file_name, "photo.png");
  EXPECT_EQ(rows[0].mime_type, "image/png");
  EXPECT_EQ(rows[0].size_bytes, 42);
  EXPECT_TRUE(rows[0].spoiler);
  EXPECT_EQ(rows[1].file_name, "attachment");
  // The same list again keeps the rows.
  import(m);
  auto again = row("m-1")->attachments;
  ASSERT_EQ(again.size(), 2u);
  // The same row id shows that an unchanged list leaves the rows in place instead of deleting and
  // writing them again.
  EXPECT_EQ(again[0].id, rows[0].id);

  // A new list that cannot be stored whole leaves the old one whole.
  ASSERT_TRUE(core->store().connection().execute_batch(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON attachments WHEN NEW.storage_key = 'store-4' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // This copy is made before the original is renamed, so the new list holds store-3 and then
  // store-4. The first can be stored and the second trips the trigger, which makes the failure
  // come halfway through the list.
  mr::RemoteAttachment refused = file;
  refused.storage_key = "store-4";
  file.storage_key = "store-3";
  m.attachments = {file, refused};
  auto failed = core->import_remote_message(chat, m, me, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::database);
  const auto kept = row("m-1")->attachments;
  ASSERT_EQ(kept.size(), 2u);
  // Both old ids are back, so the old rows and the new ones are exchanged in one step that is
  // undone as a whole. Without that, the message would be left with store-3 alone or with nothing.
  EXPECT_EQ(kept[0].id, rows[0].id);
  EXPECT_EQ(kept[1].id, rows[1].id);
}

TEST_F(MessageImport, ChatUpdatesFromTheFeedOrFromHistoryPages) {
  const auto rows = [&] {
    return core->store().connection().query_one<int64_t>("SELECT COUNT(*) FROM messages").value();
  };
  // The public user id is passed in, so the import has no need to look up the profile, and the
  // requests counted are those for messages.
  const auto updates = [&](std::optional<bool> refresh_latest) {
    auto count = core->import_remote_chat_updates("token", chat, refresh_latest, me, std::nullopt);
    EXPECT_TRUE(count) << count.error().to_string();
    return count.value_or(0);
  };
  log.seed("chat-1", 150);
  // Nothing stored and no cursor: one feed request for the newest page, whose cursor is kept.
  const uint64_t first = updates(std::nullopt);
  EXPECT_GT(first, 0u);
  // The chat was empty, so the count returned must equal the number of rows. The page size itself
  // is not fixed here; it is kept for the sum further down.
  EXPECT_EQ(static_cast<int64_t>(first), rows());
  EXPECT_EQ(api.request_count(), 1u);
  // The cursor stands at the log's end although older messages were left out, so following it from
  // here would not bring them.
  EXPECT_EQ(core->store().message_change_cursor(chat_id).value(), log.change_cursor("chat-1"));

  // From the cursor on, only what changed.
  log.seed("chat-1", 30);
  EXPECT_EQ(updates(true), 30u);
  EXPECT_EQ(core->store().message_change_cursor(chat_id).value(), log.change_cursor("chat-1"));

  // Without a cursor but with rows: forward pages from the floor, then a first cursor from the
  // feed's start, which also brings the oldest messages the newest page left out.
  ASSERT_TRUE(core->store().connection().execute(
      "UPDATE chats SET message_change_cursor = NULL WHERE id = 1"));
  log.seed("chat-1", 250);
  // The 250 are new, and the rest is what the first page skipped. If that page held 100, this is
  // 250 + 50 = 300, and with the 130 rows already stored it comes to 430.
  EXPECT_EQ(updates(false), 250u + (150 - first));
  EXPECT_EQ(core->store().message_change_cursor(chat_id).value(), log.change_cursor("chat-1"));
  EXPECT_EQ(rows(), 430);

  auto missing = chat;
  // Without a remote id there is no server chat to ask about, so the call is refused with an error
  // of its own kind instead of returning 0.
  missing.remote_id.reset();
  auto refused = core->import_remote_chat_updates("token", missing, std::nullopt, me, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::chat_missing);
}

} // namespace

// A server that answers the chat's message routes from a script keyed by the query without its
// limit ("after_change=10&latest=false", "after_id=5", "latest=true"); anything else is refused.
class ScriptedHistory : public MessageImport {
protected:
  // One number serves as sequence and as server id, so message 11 is stored as "s-11". The pin
  // matters because pinned messages do not move the paging position.
  struct Message {
    int64_t id = 0;
    bool pinned = false;
  };
  static std::string page(const std::vector<Message> &messages, std::optional<int64_t> cursor,
                          bool more = false) {
    std::string list;
    for (const Message &m : messages) {
      if (!list.empty()) list += ",";
      const std::string id = std::to_string(m.id);
      // The messages come from the peer with a plain body and no payload, which a chat without a
      // key stores as sent.
      list +=
          R"({"attachments":[],"key_envelopes":[],"id":)" + id + R"(,"server_message_id":"s-)" +
          id +
          R"(","chat_id":"chat-1","from_public_user_id":8,"from_username":"bob","body":"text )" +
          id +
          R"(","encrypted_payload":null,"client_message_id":null,"message_type":"text",)"
          R"("delivery_status":"sent","created_at":"2026-01-02T03:04:05Z","edited_at":null,)"
          R"("deleted_at":null,"reply_to_message_id":null,"forwarded_from_message_id":null,)"
          R"("is_pinned":)" +
          (m.pinned ? "true" : "false") + "}";
    }
    std::string out = R"({"more_changes":)" + std::string(more ? "true" : "false") +
                      R"(,"messages":[)" + list + "]";
    // Without a cursor the field is left out altogether, which is how these scripts say that the
    // server has no usable change feed.
    if (cursor) out += R"(,"change_cursor":)" + std::to_string(*cursor);
    return out + "}";
  }
  // The range starts at the first id and does not include the end: run(51, 99) gives 51 to 149.
  // One more message makes a page of 100, the limit sent with the requests.
  static std::vector<Message> run(int64_t from, int64_t count, bool pinned = false) {
    std::vector<Message> out;
    for (int64_t id = from; id < from + count; ++id)
      out.push_back({id, pinned});
    return out;
  }

  // The answers are moved into the handler, which outlives this call. Calling again replaces them,
  // so a test with several cases can give each its own script.
  void script(std::map<std::string, std::string> answers) {
    api.route("GET", "/messenger/chats/chat-1/messages",
              [answers = std::move(answers)](const velmora::testing::fake_api::Request &request) {
                std::string key = request.query;
                if (key.starts_with("limit=100&")) key.erase(0, 10);
                const auto found = answers.find(key);
                // A request that is not in the script fails the update instead of getting an empty
                // page, so a wrong or extra request cannot pass unnoticed.
                if (found == answers.end())
                  return velmora::testing::fake_api::Reply::json(400, R"({"error":"unscripted"})");
                return velmora::testing::fake_api::Reply::json(200, found->second);
              });
  }
  // Requests add up over the whole test, also across a change of script, so tests with several
  // cases skip those made before their own.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto &request : api.requests())
      if (request.path == "/messenger/chats/chat-1/messages")
        out.push_back(request.query.starts_with("limit=100&") ? request.query.substr(10)
                                                              : request.query);
    return out;
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> out;
    // The order is that of the server's sequence, not of arrival, so the expected lists hold
    // whatever page brought a message first.
    EXPECT_TRUE(core->store().connection().query_each(
        "SELECT server_message_id FROM messages ORDER BY server_sequence_id",
        [&](const storage::sqlite::Row &row) -> storage::sqlite::Result<void> {
          out.push_back(row.get<std::string>(0).value());
          return {};
        }));
    return out;
  }
  std::optional<int64_t> cursor() { return core->store().message_change_cursor(chat_id).value(); }
  // The result is handed back unopened because some tests expect an error and look at its kind and
  // text.
  CoreResult<uint64_t> updates(std::optional<bool> refresh_latest) {
    return core->import_remote_chat_updates("token", chat, refresh_latest, me, std::nullopt);
  }
};

TEST_F(ScriptedHistory, ChangeFeedCursorsThatDoNotMoveOnAreRefused) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> answers;
    std::optional<std::string> error;
    int64_t cursor_after;
    std::vector<std::string> stored;
  };
  const std::string bad = "server returned an invalid message change cursor";
  // A cursor may not be smaller than the one asked with, and it may be equal just when no more
  // changes are announced. Equal with more to come would repeat the same request without end. A
  // page with a refused cursor is not stored, so s-11 is missing in those cases.
  const std::vector<Case> cases = {
      {"same cursor, nothing more: accepted",
       {{"after_change=10&latest=false", page({{11}}, 10)}},
       std::nullopt,
       10,
       {"s-11"}},
      {"same cursor announcing more",
       {{"after_change=10&latest=false", page({{11}}, 10, true)}},
       bad,
       10,
       {}},
      {"smaller cursor", {{"after_change=10&latest=false", page({{11}}, 9)}}, bad, 10, {}},
      {"second page goes back: the first page stays",
       {{"after_change=10&latest=false", page({{11}}, 20, true)},
        {"after_change=20&latest=false", page({{12}}, 15)}},
       bad,
       20,
       {"s-11"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cursor is cleared together with the rows, because the case before may have left it at 20
    // and each one has to start from 10.
    ASSERT_TRUE(core->store().connection().execute_batch(
        "DELETE FROM messages; UPDATE chats SET message_change_cursor = NULL WHERE id = 1"));
    ASSERT_TRUE(core->store().save_message_change_cursor(chat_id, 10));
    script(c.answers);
    auto done = updates(true);
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind(), CoreError::Kind::message);
      EXPECT_EQ(done.error().to_string(), *c.error);
    } else {
      ASSERT_TRUE(done) << done.error().to_string();
      EXPECT_EQ(*done, c.stored.size());
    }
    // In the last case the first page was stored along with its cursor 20 before the second was
    // refused, so the next update can go on from 20 and s-11 is not lost.
    EXPECT_EQ(cursor(), c.cursor_after);
    EXPECT_EQ(stored_ids(), c.stored);
  }
}

TEST_F(ScriptedHistory, FeedWithoutCursorOnTheSecondPageFallsBackToHistory) {
  import(incoming("s-4", 4)); // the sync floor, as read before the feed
  ASSERT_TRUE(core->store().save_message_change_cursor(chat_id, 10));
  script({{"after_change=10&latest=false", page({{5}}, 20, true)},
          // No cursor: the feed is gone, and this page's message is not taken from it.
          {"after_change=20&latest=false", page({{99}}, std::nullopt)},
          {"after_id=4", page({{5}, {6}, {7}}, 30)},
          {"latest=true", page({{6}, {7}}, 30)}});
  auto done = updates(std::nullopt);
  ASSERT_TRUE(done) << done.error().to_string();
  // Messages 5, 6 and 7 come from history, but 5 was already stored from the first feed page, so
  // just two are new. The latest page adds nothing more.
  EXPECT_EQ(*done, 2u) << "the feed's count is dropped with it";
  // Paging starts after 4, the highest id stored before the update, and not after 5, which the
  // feed had added meanwhile. Three messages do not fill a page of 100, so no further forward page
  // is asked for.
  EXPECT_EQ(asked(), (std::vector<std::string>{"after_change=10&latest=false",
                                               "after_change=20&latest=false", "after_id=4",
                                               "latest=true"}));
  // The message numbered 99 is absent: a page without a cursor is dropped together with the
  // messages in it.
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"s-4", "s-5", "s-6", "s-7"}));
  EXPECT_EQ(cursor(), 20) << "the first page's cursor stays";
}

TEST_F(ScriptedHistory, ForwardPagingStopsWhenThePositionDoesNotGrow) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> answers;
    std::vector<std::string> asked;
  };
  // Stored up to 50; 99 pinned messages never move the position, whatever their ids.
  std::vector<Message> stuck = run(51, 99, true);
  // The one unpinned id, 40, is below the starting position of 50, so the position cannot grow.
  // The page is full, though, and without a stop the same request would be sent for ever.
  stuck.push_back({40});
  std::vector<Message> moving = run(100, 99, true);
  // Here the unpinned id is 60, so the next request starts after 60. Going by the pinned ids
  // instead would jump to 198 and skip whatever lies between.
  moving.push_back({60});
  const std::vector<Case> cases = {
      {"full page below the position",
       {{"after_id=50", page(stuck, std::nullopt)},
        {"after_change=0&latest=false", page({}, std::nullopt)}},
       {"after_id=50", "after_change=0&latest=false"}},
      {"full page that moves it to its largest unpinned id",
       {{"after_id=50", page(moving, std::nullopt)},
        {"after_id=60", page({}, std::nullopt)},
        {"after_change=0&latest=false", page({}, std::nullopt)}},
       {"after_id=50", "after_id=60", "after_change=0&latest=false"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(core->store().connection().execute_batch(
        "DELETE FROM messages; UPDATE chats SET message_change_cursor = NULL WHERE id = 1"));
    import(incoming("s-50", 50));
    const std::size_t before = api.requests().size();
    script(c.answers);
    auto done = updates(false);
    ASSERT_TRUE(done) << done.error().to_string();
    const auto all = asked();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.asked);
    EXPECT_EQ(cursor(), std::nullopt) << "a feed without cursors sets none";
  }
}

TEST_F(ScriptedHistory, LatestPageWithoutAUsableFeed) {
  struct Case {
    const char *name;
    std::optional<int64_t> stored_sequence; // the sync floor, when any
    std::optional<bool> refresh_latest;
    std::vector<std::string> asked;
  };
  // The feed gives no cursor in any of these cases, so history is read instead. The latest page is
  // asked for when the refresh is on, and also when nothing is stored, since there is then no
  // position to page forward from.
  const std::vector<Case> cases = {
      {"floor above 0, refresh off: forward pages only",
       5,
       false,
       {"after_change=10&latest=false", "after_id=5"}},
      {"floor 0, refresh off: the latest page all the same",
       std::nullopt,
       false,
       {"after_change=10&latest=false", "latest=true"}},
      {"floor above 0, refresh on",
       5,
       true,
       {"after_change=10&latest=false", "after_id=5", "latest=true"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(core->store().connection().execute("DELETE FROM messages"));
    // Leaving the table empty is what makes the floor 0; with a stored message the floor is its
    // sequence, 5.
    if (c.stored_sequence) import(incoming("s-" + std::to_string(*c.stored_sequence), 5));
    ASSERT_TRUE(core->store().save_message_change_cursor(chat_id, 10));
    script({{"after_change=10&latest=false", page({}, std::nullopt)},
            {"after_id=5", page({{6}}, std::nullopt)},
            {"latest=true", page({{6}, {7}}, std::nullopt)}});
    const std::size_t before = asked().size();
    auto done = updates(c.refresh_latest);
    ASSERT_TRUE(done) << done.error().to_string();
    const auto all = asked();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.asked);
    // No answer in these scripts carries a cursor, so the saved 10 must stay and the feed can be
    // tried again from there.
    EXPECT_EQ(cursor(), 10);
  }
}

TEST_F(ScriptedHistory, FirstFeedRequestOfAnEmptyChatFollowsNoMoreChanges) {
  // The page announces more changes, but the script has no answer for after_change=7, so following
  // it would fail the update. The newest page and its cursor are enough for a first request.
  script({{"after_change=-1&latest=true", page({{1}, {2}}, 7, true)}});
  auto done = updates(std::nullopt);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(*done, 2u);
  EXPECT_EQ(asked(), (std::vector<std::string>{"after_change=-1&latest=true"}));
  EXPECT_EQ(cursor(), 7);

  // An answer without a cursor leaves the chat without one.
  ASSERT_TRUE(core->store().connection().execute_batch(
      "DELETE FROM messages; UPDATE chats SET message_change_cursor = NULL WHERE id = 1"));
  script({{"after_change=-1&latest=true", page({{1}}, std::nullopt)}});
  // The update still succeeds, because a missing cursor is no error on a first request.
  ASSERT_TRUE(updates(std::nullopt));
  EXPECT_EQ(cursor(), std::nullopt);
}
