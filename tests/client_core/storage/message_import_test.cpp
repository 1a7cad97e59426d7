#include "client_core/storage/messages.hpp"

#include "client_core/formatting.hpp"
#include "common/clock.hpp"
#include "rows_test_support.hpp"

namespace {

namespace models = client_core::models;
namespace store = client_core::storage;
using models::MessageStatus;
using models::NewMessage;
using velmora::testing::RowsTest;

class MessageImportTest : public RowsTest {
protected:
  void SetUp() override {
    RowsTest::SetUp();
    chat = add_chat("c", "remote-c");
  }

  NewMessage remote(std::string server_id, int64_t sent_at, std::string body) {
    NewMessage record;
    record.chat_id = chat;
    record.server_message_id = std::move(server_id);
    record.server_sequence_id = sent_at;
    record.author_name = "Ann";
    record.body = std::move(body);
    record.sent_at = sent_at;
    record.status = MessageStatus::delivered;
    return record;
  }

  // True when the call inserted a row.
  bool import(const NewMessage &record) {
    auto done = store().insert_remote_message_if_missing(record);
    EXPECT_TRUE(done) << (done ? "" : done.error().message());
    return done && done->has_value();
  }

  std::string row(const std::string &server_id, const std::string &columns) {
    return one<std::string>("SELECT " + columns + " FROM messages WHERE server_message_id = '" +
                            server_id + "'");
  }

  int64_t chat = 0;
};

TEST_F(MessageImportTest, APageOfNewChangedAndDuplicateMessages) {
  ASSERT_TRUE(import(remote("s-1", 100, "first")));
  ASSERT_TRUE(import(remote("s-2", 101, "second")));
  ASSERT_TRUE(import(remote("s-3", 102, "third")));

  NewMessage edited = remote("s-2", 101, "second, edited");
  edited.edited_at = 150;
  NewMessage deleted = remote("s-3", 102, "");
  deleted.deleted_at = 160;
  const NewMessage page[] = {remote("s-1", 100, "first"), edited, deleted,
                             remote("s-4", 103, "fourth")};
  std::vector<bool> inserted;
  for (const NewMessage &record : page)
    inserted.push_back(import(record));
  EXPECT_EQ(inserted, (std::vector<bool>{false, false, false, true}));

  EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), 4);
  EXPECT_EQ(row("s-1", "body"), "first");
  EXPECT_EQ(row("s-2", "body || ' ' || edited_at"), "second, edited 150");
  EXPECT_EQ(row("s-3", "quote(body) || ' ' || deleted_at"), "'' 160");
  EXPECT_EQ(row("s-4", "body || ' ' || status || ' ' || server_sequence_id"),
            "fourth delivered 103");
  EXPECT_EQ(one<std::string>("SELECT subtitle FROM chats"), "fourth");

  // A copy older than the stored edit, and one without any edit time, change nothing.
  NewMessage stale = remote("s-2", 101, "second, first draft");
  stale.edited_at = 120;
  stale.status = MessageStatus::read;
  EXPECT_FALSE(import(stale));
  NewMessage unedited = remote("s-2", 101, "second");
  EXPECT_FALSE(import(unedited));
  EXPECT_EQ(row("s-2", "body || ' ' || edited_at || ' ' || status"),
            "second, edited 150 delivered");
}

TEST_F(MessageImportTest, ImportingOlderHistoryLeavesTheChatListAlone) {
  ASSERT_TRUE(import(remote("s-50", 5000, "the newest")));
  exec("UPDATE chats SET updated_at = 6000"); // a later local change to the chat
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(import(remote("s-" + std::to_string(i), 1000 + i, "old " + std::to_string(i))));
  EXPECT_EQ(one<std::string>("SELECT subtitle || ' @' || updated_at FROM chats"),
            "the newest @6000");
  ASSERT_TRUE(import(remote("s-51", 7000, "brand new")));
  EXPECT_EQ(one<std::string>("SELECT subtitle || ' @' || updated_at FROM chats"),
            "brand new @7000");
}

TEST_F(MessageImportTest, TheMergeKeepsWhatTheLocalRowKnowsBetter) {
  const int64_t reply_target = add_message(chat, 1, "target");
  NewMessage first = remote("s-1", 100, "body");
  first.reply_to_message_id = reply_target;
  first.reply_to_body = "quoted";
  first.server_sequence_id = 7;
  ASSERT_TRUE(import(first));
  exec("UPDATE messages SET status = 'read' WHERE server_message_id = 's-1'");

  NewMessage copy = remote("s-1", 100, "body");
  copy.server_sequence_id = 99;
  copy.reply_to_message_id = reply_target + 100;
  copy.reply_to_body = "";
  copy.status = MessageStatus::delivered;
  EXPECT_FALSE(import(copy));
  EXPECT_EQ(row("s-1", "status || ' ' || server_sequence_id || ' ' || reply_to_message_id || ' ' "
                       "|| reply_to_body"),
            "read 7 " + std::to_string(reply_target) + " quoted");

  // The server's text for the reply wins when it has one; the author and time never move.
  copy.reply_to_body = "requoted";
  copy.author_name = "Someone else";
  copy.sent_at = 1;
  copy.outgoing = true;
  EXPECT_FALSE(import(copy));
  EXPECT_EQ(row("s-1", "reply_to_body || ' ' || author_name || ' ' || sent_at || ' ' || direction"),
            "requoted Ann 100 incoming");
}

TEST_F(MessageImportTest, PinsFromTheServer) {
  ASSERT_TRUE(import(remote("s-1", 100, "body")));
  const int64_t before = common::clock::now_unix();
  NewMessage pinned = remote("s-1", 100, "body");
  pinned.is_pinned = true;
  EXPECT_FALSE(import(pinned));
  const int64_t pinned_at = one("SELECT pinned_at FROM messages");
  EXPECT_GE(pinned_at, before * 1000);
  EXPECT_LE(pinned_at, (common::clock::now_unix() + 1) * 1000);
  // Pinned again with no time keeps the stored one; a given time replaces it.
  EXPECT_FALSE(import(pinned));
  EXPECT_EQ(one("SELECT pinned_at FROM messages"), pinned_at);
  pinned.pinned_at = 1700000000123;
  EXPECT_FALSE(import(pinned));
  EXPECT_EQ(one("SELECT pinned_at FROM messages"), 1700000000123);
  pinned.is_pinned = false;
  EXPECT_FALSE(import(pinned));
  EXPECT_EQ(row("s-1", "is_pinned || ' ' || COALESCE(pinned_at, 'null')"), "0 null");
}

TEST_F(MessageImportTest, APlaceholderNeverReplacesABodyDecryptedFromTheSamePayload) {
  struct Case {
    const char *name;
    const char *stored_body;
    const char *stored_payload;
    const char *incoming_body;
    const char *incoming_payload;
    const char *body_after;
  };
  const Case cases[] = {
      {"same payload, could not decrypt", "hello there", "P1", "[Encrypted message: no key]", "P1",
       "hello there"},
      {"edited payload, could not decrypt", "hello there", "P1", "[Encrypted message: no key]",
       "P2", "[Encrypted message: no key]"},
      {"placeholder over placeholder", "[Encrypted message: old]", "P1", "[Encrypted message: new]",
       "P1", "[Encrypted message: new]"},
      {"placeholder over a blank body", "  ", "P1", "[Encrypted message: no key]", "P1",
       "[Encrypted message: no key]"},
      {"decrypted over placeholder", "[Encrypted message: old]", "P1", "now readable", "P1",
       "now readable"},
      {"decrypted over decrypted", "hello there", "P1", "hello again", "P1", "hello again"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string server_id = "s-" + std::to_string(++n);
    NewMessage first = remote(server_id, 100 + n, c.stored_body);
    first.encrypted_payload = c.stored_payload;
    ASSERT_TRUE(import(first)) << c.name;
    NewMessage again = remote(server_id, 100 + n, c.incoming_body);
    again.encrypted_payload = c.incoming_payload;
    again.edited_at = 5; // the payload (or not) changed with an edit the server reports
    EXPECT_FALSE(import(again)) << c.name;
    EXPECT_EQ(row(server_id, "body"), c.body_after) << c.name;
    EXPECT_EQ(row(server_id, "encrypted_payload || ' ' || edited_at"),
              std::string(c.incoming_payload) + " 5")
        << c.name;
  }
}

TEST_F(MessageImportTest, AMessageDeletedElsewhereLeavesThePinnedBar) {
  ASSERT_TRUE(import(remote("s-1", 100, "meet at noon")));
  const int64_t id = one("SELECT id FROM messages");
  ASSERT_TRUE(store().pin_message(chat, id));
  NewMessage deleted = remote("s-1", 100, std::string(store::messages::deleted_message_body));
  deleted.deleted_at = 200;
  deleted.is_pinned = true;
  EXPECT_FALSE(import(deleted));
  const auto chat_now = store().chat(chat).value();
  ASSERT_TRUE(chat_now);
  EXPECT_EQ(chat_now->pinned_message_id, id);
  EXPECT_EQ(chat_now->pinned_message_body,
            client_core::formatting::preview(store::messages::deleted_message_body));
}

TEST_F(MessageImportTest, AnEditMadeElsewhereReachesThePinnedBar) {
  ASSERT_TRUE(import(remote("s-1", 100, "meet at noon")));
  ASSERT_TRUE(store().pin_message(chat, one("SELECT id FROM messages")));
  NewMessage edited = remote("s-1", 100, "meet at one");
  edited.edited_at = 150;
  edited.is_pinned = true;
  EXPECT_FALSE(import(edited));
  EXPECT_EQ(store().chat(chat).value()->pinned_message_body, "meet at one");
}

TEST_F(MessageImportTest, AnotherChatsServerIdNeverRewritesThatChatsRow) {
  ASSERT_TRUE(import(remote("s-1", 100, "mine")));
  const int64_t other = add_chat("o", "remote-o");
  NewMessage intruder = remote("s-1", 100, "rewritten");
  intruder.chat_id = other;
  intruder.edited_at = 500;
  intruder.is_pinned = true;
  EXPECT_FALSE(store().insert_remote_message_if_missing(intruder));
  EXPECT_EQ(row("s-1", "chat_id || ' ' || body || ' ' || quote(edited_at) || ' ' || is_pinned"),
            std::to_string(chat) + " mine NULL 0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), 1);
}

TEST_F(MessageImportTest, AMergeThatFailsHalfWayLeavesTheRowAsItWas) {
  ASSERT_TRUE(import(remote("s-1", 100, "meet at noon")));
  ASSERT_TRUE(store().pin_message(chat, one("SELECT id FROM messages")));
  exec("CREATE TRIGGER no_pin_text BEFORE UPDATE OF pinned_message_body ON chats "
       "BEGIN SELECT RAISE(ABORT, 'stopped'); END");
  NewMessage edited = remote("s-1", 100, "meet at one");
  edited.edited_at = 150;
  edited.is_pinned = true;
  EXPECT_FALSE(store().insert_remote_message_if_missing(edited));
  EXPECT_EQ(row("s-1", "body || ' ' || quote(edited_at)"), "meet at noon NULL");
}

TEST_F(MessageImportTest, AMessageWithoutServerIdIsAlwaysInserted) {
  NewMessage local = remote("", 100, "x");
  local.server_message_id.reset();
  EXPECT_TRUE(import(local));
  EXPECT_TRUE(import(local));
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), 2);
}

TEST_F(MessageImportTest, TheClearedFloorKeepsClearedHistoryAway) {
  EXPECT_EQ(store().should_import_remote_message(chat, 1), true); // NULL floor counts as 0
  EXPECT_EQ(store().should_import_remote_message(chat, 0), false);
  ASSERT_TRUE(import(remote("s-1", 40, "a")));
  ASSERT_TRUE(import(remote("s-2", 41, "b")));
  ASSERT_TRUE(store().clear_chat_history(chat));
  EXPECT_EQ(store().should_import_remote_message(chat, 40), false);
  EXPECT_EQ(store().should_import_remote_message(chat, 41), false);
  EXPECT_EQ(store().should_import_remote_message(chat, 42), true);
  auto missing = store().should_import_remote_message(chat + 10, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), store::StoreError::Kind::no_rows);
}

TEST_F(MessageImportTest, SequenceIdsAndTheChangeCursor) {
  ASSERT_TRUE(import(remote("s-1", 40, "a")));
  const int64_t id = one("SELECT id FROM messages");
  EXPECT_EQ(store().message_server_sequence_id(id).value(), 40);
  const int64_t local = add_message(chat, 1);
  EXPECT_EQ(store().message_server_sequence_id(local).value(), std::nullopt);
  EXPECT_EQ(store().message_server_sequence_id(local + 10).value(), std::nullopt);

  EXPECT_EQ(store().message_change_cursor(chat).value(), std::nullopt);
  ASSERT_TRUE(store().save_message_change_cursor(chat, 50));
  ASSERT_TRUE(store().save_message_change_cursor(chat, 40));
  EXPECT_EQ(store().message_change_cursor(chat).value(), 50);
  ASSERT_TRUE(store().save_message_change_cursor(chat, 51));
  EXPECT_EQ(store().message_change_cursor(chat).value(), 51);
  auto missing = store().message_change_cursor(chat + 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), store::StoreError::Kind::no_rows);
  EXPECT_TRUE(store().save_message_change_cursor(chat + 10, 1));
}

TEST_F(MessageImportTest, HiddenServerMessages) {
  EXPECT_EQ(store().is_remote_message_hidden("s-1").value(), false);
  ASSERT_TRUE(import(remote("s-1", 40, "a")));
  ASSERT_TRUE(store().delete_message_local(one("SELECT id FROM messages")));
  EXPECT_EQ(store().is_remote_message_hidden("s-1").value(), true);
  EXPECT_EQ(store().is_remote_message_hidden("s-2").value(), false);
}

TEST_F(MessageImportTest, MessagesWaitingForDecryption) {
  struct Case {
    const char *body;
    const char *payload; // nullptr: NULL
    bool selected;
  };
  const Case cases[] = {
      {"[Encrypted message: no key]", "P", true},
      {"[encrypted MESSAGE: no key]", "P", true},
      {"", "P", true},
      {" \t\u00a0", "P", true},
      {"[Encrypted message: no key]", "   ", false},
      {"[Encrypted message: no key]", nullptr, false},
      {"decrypted", "P", false},
      {"x [Encrypted message:", "P", false},
  };
  std::vector<std::string> expected;
  for (const Case &c : cases) {
    auto statement = store().connection().prepare(
        "INSERT INTO messages (chat_id, author_name, body, encrypted_payload, sent_at, direction, "
        "status) VALUES (?1, 'a', ?2, ?3, 1, 'incoming', 'synced')");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind_all(chat, std::string(c.body),
                                    c.payload ? std::optional<std::string>(c.payload)
                                              : std::optional<std::string>()));
    ASSERT_TRUE(statement->execute());
    if (c.selected)
      expected.push_back(std::to_string(store().connection().last_insert_rowid()) + ":" +
                         c.payload);
  }
  add_message(add_chat("other"), 1, "", ", encrypted_payload", ", 'P'");
  std::vector<std::string> found;
  const auto waiting = store().encrypted_messages_missing_plaintext(chat);
  ASSERT_TRUE(waiting);
  for (const auto &[id, payload] : *waiting)
    found.push_back(std::to_string(id) + ":" + payload);
  EXPECT_EQ(found, expected);
}

} // namespace
