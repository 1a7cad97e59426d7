/*
 * Each test writes messages through the store's own calls and checks the outcome twice over: in
 * the values those calls return, and in the rows, chat columns and cache files they leave. A test
 * starts with one chat, fills it with helper inserts or plain SQL when a state is awkward to reach
 * through the store, runs a write, and reads back. The cases cover inserting, binding server ids,
 * editing, deleting on one device or for everyone, expiry, pruning, transcripts and video
 * metadata. Many queries carry no WHERE clause, so they depend on how many rows the test has put
 * in the table by then.
 */
#include "client_core/storage/messages.hpp"

#include <functional>
#include <limits>
#include <vector>

#include "client_core/formatting.hpp"
#include "common/clock.hpp"
#include "rows_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace formatting = client_core::formatting;
namespace models = client_core::models;
namespace store = client_core::storage;
using models::MessageKind;
using models::MessageStatus;
using models::NewMessage;
using velmora::testing::RowsTest;

// The helpers that call the store use EXPECT and not ASSERT, since they return values. After a
// failure they hand back a default message and the test runs on, so the first reported failure is
// the one to look at.
class MessageWriteTest : public RowsTest {
protected:
  void SetUp() override {
    // The base set-up has to come first, because add_chat already writes a row.
    RowsTest::SetUp();
    chat = add_chat("c");
  }

  // Without sent_at the record leaves the time open and the insert picks it. No server or client
  // id is set, so a test that needs one adds it to the record before inserting.
  NewMessage outgoing(std::string body, std::optional<int64_t> sent_at = std::nullopt) {
    NewMessage record;
    record.chat_id = chat;
    record.author_name = "Me";
    record.body = std::move(body);
    record.sent_at = sent_at;
    record.outgoing = true;
    record.status = MessageStatus::sent_local;
    return record;
  }

  models::Message inserted(const NewMessage &record) {
    auto stored = store().insert_message(record);
    EXPECT_TRUE(stored) << (stored ? "" : stored.error().message());
    return stored ? *stored : models::Message{};
  }

  // The result has two layers: the outer one fails on a store error, the inner one is empty when
  // no row has the id. Both are checked before the double dereference, and the second case is
  // reported as "missing".
  models::Message read(int64_t id) {
    auto found = store().message(id);
    EXPECT_TRUE(found && *found) << (found ? "missing" : found.error().message());
    return found && *found ? **found : models::Message{};
  }

  // A row without a server id reads as "sent_local -". The COALESCE is needed because joining text
  // with NULL in SQL gives NULL, which would lose the status too.
  std::string status_of(int64_t id) {
    return one<std::string>("SELECT status || ' ' || COALESCE(server_message_id, '-') FROM "
                            "messages WHERE id = " +
                            std::to_string(id));
  }

  // Joins both columns that a new message may move, so one comparison such as "newest @1000" shows
  // that the subtitle and the time changed together or not at all.
  std::string chat_row() {
    return one<std::string>("SELECT subtitle || ' @' || updated_at FROM chats WHERE id = " +
                            std::to_string(chat));
  }

  // Only the attachment row is written here; a test that needs the file on disk makes it with
  // write_file. An absent storage_key is bound as NULL. The returned row id serves as the
  // attachment's id in the video metadata test.
  int64_t attach(int64_t message_id, const fs::path &path,
                 std::optional<std::string> storage_key = std::nullopt) {
    auto statement = store().connection().prepare(
        "INSERT INTO attachments (message_id, file_name, mime_type, local_path, storage_key, "
        "created_at) VALUES (?1, 'f.bin', 'application/octet-stream', ?2, ?3, 1)");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind_all(message_id, path.string(), storage_key));
    EXPECT_TRUE(statement->execute());
    // SQLite keeps the last row id per connection, so it is read from the connection that ran the
    // insert, before another insert can replace it.
    return store().connection().last_insert_rowid();
  }

  int64_t chat = 0;
};

// Compares a message returned by an insert with the same message read back. Documents are compared
// only by being present, and attachments are not compared, so a new field of Message has to be
// added here to be covered.
void expect_same(const models::Message &returned, const models::Message &stored) {
  EXPECT_EQ(returned.id, stored.id);
  EXPECT_EQ(returned.chat_id, stored.chat_id);
  EXPECT_EQ(returned.server_message_id, stored.server_message_id);
  EXPECT_EQ(returned.client_message_id, stored.client_message_id);
  EXPECT_EQ(returned.kind, stored.kind);
  EXPECT_EQ(returned.author_id, stored.author_id);
  EXPECT_EQ(returned.author_name, stored.author_name);
  EXPECT_EQ(returned.body, stored.body);
  EXPECT_EQ(returned.document.has_value(), stored.document.has_value());
  EXPECT_EQ(returned.encrypted_payload, stored.encrypted_payload);
  EXPECT_EQ(returned.edited_at, stored.edited_at);
  EXPECT_EQ(returned.deleted_at, stored.deleted_at);
  EXPECT_EQ(returned.reply_to_message_id, stored.reply_to_message_id);
  EXPECT_EQ(returned.reply_to_body, stored.reply_to_body);
  EXPECT_EQ(returned.is_pinned, stored.is_pinned);
  EXPECT_EQ(returned.pinned_at, stored.pinned_at);
  EXPECT_EQ(returned.sent_at, stored.sent_at);
  EXPECT_EQ(returned.outgoing, stored.outgoing);
  EXPECT_EQ(returned.status, stored.status);
  EXPECT_EQ(returned.voice_transcription_status, stored.voice_transcription_status);
  EXPECT_EQ(returned.voice_transcript, stored.voice_transcript);
  // This one must be an ASSERT: if only the returned message had an origin, the block below would
  // dereference an empty optional. It leaves this helper only; the calling test continues.
  ASSERT_EQ(returned.forwarded_from.has_value(), stored.forwarded_from.has_value());
  if (returned.forwarded_from) {
    EXPECT_EQ(returned.forwarded_from->message_id, stored.forwarded_from->message_id);
    EXPECT_EQ(returned.forwarded_from->user_public_id, stored.forwarded_from->user_public_id);
    EXPECT_EQ(returned.forwarded_from->username, stored.forwarded_from->username);
    EXPECT_EQ(returned.forwarded_from->chat_id, stored.forwarded_from->chat_id);
    EXPECT_EQ(returned.forwarded_from->chat_name, stored.forwarded_from->chat_name);
    EXPECT_EQ(returned.forwarded_from->chat_kind, stored.forwarded_from->chat_kind);
  }
}

// insert_message builds its return value without the caller reading the row again, so each field
// it fills must agree with what a later read gives. The first record sets many optional fields,
// the second leaves them out.
TEST_F(MessageWriteTest, TheReturnedMessageIsWhatAReadSees) {
  NewMessage record = outgoing("see **this**", 1700000000);
  record.server_sequence_id = 7;
  record.client_message_id = "c-1";
  record.kind = MessageKind::voice;
  record.encrypted_payload = "payload";
  record.reply_to_message_id = std::nullopt;
  record.reply_to_body = "quoted";
  record.is_pinned = true;
  models::ForwardOrigin origin;
  origin.message_id = "m-9";
  origin.user_public_id = 42;
  origin.username = "bob";
  origin.chat_name = "news";
  origin.chat_kind = "channel";
  record.forwarded_from = origin;
  const models::Message returned = inserted(record);
  // The record is pinned but gives no pin time, so the insert derives it from the send time times
  // 1000: 1700000000 becomes 1700000000000. The int64_t keeps the product from overflowing a
  // 32-bit int.
  EXPECT_EQ(returned.pinned_at, int64_t{1700000000} * 1000);
  expect_same(returned, read(returned.id));
  // expect_same does not cover the sequence id, so the column is read directly. This has to stay
  // ahead of the next insert, while the table holds a single row.
  EXPECT_EQ(one<int64_t>("SELECT server_sequence_id FROM messages"), 7);

  NewMessage plain = outgoing("plain", 1700000001);
  plain.pinned_at = 5;
  const models::Message unpinned_time = inserted(plain);
  EXPECT_EQ(unpinned_time.pinned_at, 5); // a given time is stored even without the flag
  // With neither the flag nor a time, nothing is derived from sent_at and pinned_at stays empty,
  // unlike in the pinned record above.
  plain.pinned_at.reset();
  plain.client_message_id = "c-3";
  const models::Message without = inserted(plain);
  EXPECT_EQ(without.pinned_at, std::nullopt);
  expect_same(without, read(without.id));
}

// The column keeps the encoded document byte for byte, while the returned message shows the
// Markdown source as its body and carries the parsed document beside it.
TEST_F(MessageWriteTest, ADocumentBodyIsStoredUnchangedAndReturnedAsItsSource) {
  formatting::Document document;
  document.source = "**big** news";
  formatting::Node bold;
  bold.kind = formatting::Kind::bold;
  formatting::Node word;
  word.kind = formatting::Kind::text;
  word.text = "big";
  bold.children.push_back(word);
  formatting::Node rest;
  rest.kind = formatting::Kind::text;
  rest.text = " news";
  formatting::Node paragraph;
  paragraph.kind = formatting::Kind::paragraph;
  paragraph.children = {bold, rest};
  document.nodes.push_back(paragraph);
  // The tree is built by hand, so the test stops here if it is not a valid document, before its
  // encoding is used as the expected value.
  ASSERT_TRUE(document.validate());
  const std::string encoded = document.encode();

  const models::Message returned = inserted(outgoing(encoded, 50));
  EXPECT_EQ(one<std::string>("SELECT body FROM messages"), encoded);
  EXPECT_EQ(returned.body, "**big** news");
  ASSERT_TRUE(returned.document);
  // The chat's subtitle is the preview of the encoded body, not the encoded text itself, and the
  // send time 50 becomes the chat's updated_at.
  EXPECT_EQ(chat_row(), formatting::preview(encoded) + " @50");
}

TEST_F(MessageWriteTest, WithoutASendTimeTheMessageAndTheChatTakeNow) {
  // The clock is read on both sides of the insert, so the chosen time is checked exactly even when
  // the second turns over in between.
  const int64_t before = common::clock::now_unix();
  const models::Message returned = inserted(outgoing("now"));
  const int64_t after = common::clock::now_unix();
  EXPECT_GE(returned.sent_at, before);
  EXPECT_LE(returned.sent_at, after);
  EXPECT_EQ(one("SELECT sent_at FROM messages"), returned.sent_at);
  // The chat must hold the very time stored in the message; two separate clock readings could
  // differ by a second and leave the chat out of step with its newest message.
  EXPECT_EQ(one("SELECT updated_at FROM chats"), returned.sent_at);
}

TEST_F(MessageWriteTest, OnlyTheNewestMessageMovesTheChatsSubtitleAndTime) {
  inserted(outgoing("newest", 1000));
  ASSERT_EQ(chat_row(), "newest @1000");
  struct Case {
    const char *body;
    int64_t sent_at;
    const char *chat_after;
  };
  // Rows inserted later get larger ids, so an equal send time makes the new row the newest.
  const Case cases[] = {
      {"older history", 999, "newest @1000"},     {"much older", 1, "newest @1000"},
      {"same second", 1000, "same second @1000"}, {"later", 1001, "later @1001"},
      {"late delivery", 1000, "later @1001"},
  };
  // The cases run on one chat and build on each other, so their order matters. "same second" takes
  // over at 1000 by its larger id, "later" moves the chat to 1001, and "late delivery" at 1000
  // then changes nothing although its id is the largest.
  for (const Case &c : cases) {
    inserted(outgoing(c.body, c.sent_at));
    EXPECT_EQ(chat_row(), c.chat_after) << c.body;
  }
}

// The record has no client id, so the clash comes from the server id alone. It surfaces as an
// SQLite error, and the count of 1 shows that the refused insert left no row.
TEST_F(MessageWriteTest, AServerIdHeldByAnotherRowIsRefused) {
  NewMessage record = outgoing("a", 1);
  record.server_message_id = "s-1";
  inserted(record);
  auto again = store().insert_message(record);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), store::StoreError::Kind::sqlite);
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), 1);
}

// The road of one queued message: stored first, then sent, then what the server says.
TEST_F(MessageWriteTest, LocalFirstThroughToSyncedAndFailed) {
  NewMessage record = outgoing("hello", 10);
  record.client_message_id = "c-1";
  const int64_t sent = inserted(record).id;
  EXPECT_EQ(status_of(sent), "sent_local -");
  // The pending row is found by its chat and client id. Comparing the result with a plain bool
  // also fails on a store error, so no separate check is needed.
  ASSERT_EQ(store().acknowledge_outgoing_message(chat, "c-1", "s-1"), true);
  EXPECT_EQ(status_of(sent), "synced s-1");
  // A second acknowledgement (the realtime echo after the send) finds nothing left to bind.
  EXPECT_EQ(store().acknowledge_outgoing_message(chat, "c-1", "s-1"), false);
  // The call succeeds but leaves the row alone: a message that has a server id has reached the
  // server, and a late failure report must not take that back.
  ASSERT_TRUE(store().mark_message_failed(sent));
  EXPECT_EQ(status_of(sent), "synced s-1");

  // Reusing the record needs a new client id, so that this row is told apart from the first one,
  // which keeps "c-1".
  record.client_message_id = "c-2";
  const int64_t lost = inserted(record).id;
  ASSERT_TRUE(store().mark_message_failed(lost));
  EXPECT_EQ(status_of(lost), "failed -");
  // A later send binds it after all.
  ASSERT_TRUE(store().mark_message_synced(lost, "s-2"));
  EXPECT_EQ(status_of(lost), "synced s-2");
}

// The sender learns from the mark whether the row was deleted for everyone while it was posted.
TEST_F(MessageWriteTest, MarkingSyncedTellsWhetherTheRowWasDeletedMeanwhile) {
  NewMessage record = outgoing("hello", 10);
  record.client_message_id = "c-1";
  const int64_t live = inserted(record).id;
  record.client_message_id = "c-2";
  const int64_t withdrawn = inserted(record).id;
  // Setting deleted_at by SQL stands for a deletion that lands between storing the message and
  // marking it synced. The status and the empty server id stay as they were.
  exec("UPDATE messages SET deleted_at = 11 WHERE id = " + std::to_string(withdrawn));

  // The value is true only for the row already deleted. That row is still bound to "s-2", so its
  // server id is known afterwards. An id without a row gives false and no error, and "s-3" is
  // written nowhere.
  EXPECT_EQ(store().mark_message_synced(live, "s-1"), false);
  EXPECT_EQ(store().mark_message_synced(withdrawn, "s-2"), true);
  EXPECT_EQ(store().mark_message_synced(withdrawn + 100, "s-3"), false);
  EXPECT_EQ(status_of(live), "synced s-1");
  EXPECT_EQ(status_of(withdrawn), "synced s-2");
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE server_message_id = 's-3'"), 0);
}

// The table shows three rules. A failure changes only a row without a server id. A sync replaces
// the server id, "s-5" by "s-9", but keeps delivered or read. An acknowledgement binds only an
// outgoing, undeleted row that is sent_local or failed and has no server id.
TEST_F(MessageWriteTest, DeliveryMarksKeepWhatTheRowAlreadyReached) {
  struct Case {
    const char *name;
    const char *status;
    const char *direction;
    const char *server_id; // nullptr: none
    bool deleted;
    enum { failed, synced, acknowledged } operation;
    const char *after;
    // Read only for the acknowledged operation. False is the common answer, so just the two cases
    // that bind a row set it.
    bool acknowledged_result = false;
  };
  const Case cases[] = {
      {"failed without server id", "sent_local", "outgoing", nullptr, false, Case::failed,
       "failed -"},
      {"failed with server id", "synced", "outgoing", "s-5", false, Case::failed, "synced s-5"},
      {"synced over delivered", "delivered", "outgoing", "s-5", false, Case::synced,
       "delivered s-9"},
      {"synced over read", "read", "incoming", "s-5", false, Case::synced, "read s-9"},
      {"synced over failed", "failed", "outgoing", nullptr, false, Case::synced, "synced s-9"},
      {"ack pending", "sent_local", "outgoing", nullptr, false, Case::acknowledged, "synced s-9",
       true},
      {"ack failed", "failed", "outgoing", nullptr, false, Case::acknowledged, "synced s-9", true},
      {"ack incoming", "sent_local", "incoming", nullptr, false, Case::acknowledged,
       "sent_local -"},
      {"ack deleted", "sent_local", "outgoing", nullptr, true, Case::acknowledged, "sent_local -"},
      {"ack draft", "draft", "outgoing", nullptr, false, Case::acknowledged, "draft -"},
      {"ack bound", "synced", "outgoing", "s-5", false, Case::acknowledged, "synced s-5"},
  };
  for (const Case &c : cases) {
    // Starting from an empty table lets each case reuse "c-1" and "s-5" and lets the UPDATE below
    // go without a WHERE clause.
    exec("DELETE FROM messages");
    const std::string server = c.server_id ? "'" + std::string(c.server_id) + "'" : "NULL";
    // The last two arguments are appended to the insert's column list and value list, so each
    // begins with a comma and they must name the same number of items in the same order.
    const int64_t id =
        add_message(chat, 1, "x", ", client_message_id, server_message_id, deleted_at",
                    ", 'c-1', " + server + ", " + (c.deleted ? "5" : "NULL"));
    exec("UPDATE messages SET status = '" + std::string(c.status) + "', direction = '" +
         c.direction + "'");
    switch (c.operation) {
    case Case::failed:
      ASSERT_TRUE(store().mark_message_failed(id)) << c.name;
      break;
    case Case::synced:
      // This checks only that the call succeeded. The result holds a bool that says whether the
      // row was deleted, and a held false still passes here.
      ASSERT_TRUE(store().mark_message_synced(id, "s-9")) << c.name;
      break;
    case Case::acknowledged:
      EXPECT_EQ(store().acknowledge_outgoing_message(chat, "c-1", "s-9"), c.acknowledged_result)
          << c.name;
      break;
    }
    EXPECT_EQ(status_of(id), c.after) << c.name;
  }
}

// The two calls treat a taken server id differently. The acknowledgement answers false and leaves
// the pending row as it was, while mark_message_synced returns the SQLite error to its caller.
TEST_F(MessageWriteTest, AServerIdAnotherRowHoldsIsNeverBoundTwice) {
  add_message(chat, 1, "held", ", server_message_id", ", 's-9'");
  NewMessage record = outgoing("mine", 2);
  record.client_message_id = "c-1";
  const int64_t pending = inserted(record).id;
  EXPECT_EQ(store().acknowledge_outgoing_message(chat, "c-1", "s-9"), false);
  EXPECT_EQ(status_of(pending), "sent_local -");
  auto synced = store().mark_message_synced(pending, "s-9");
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().kind(), store::StoreError::Kind::sqlite);
  // Another chat's pending copy with the same client id is not this one.
  EXPECT_EQ(store().acknowledge_outgoing_message(add_chat("other"), "c-1", "s-10"), false);
}

TEST_F(MessageWriteTest, EditingTrimsAndUndeletes) {
  const int64_t id = add_message(chat, 5, "old", ", deleted_at", ", 3");
  // Trimming covers the no-break space U+00A0 as well as plain spaces and the line break, while
  // the space inside "new text" stays.
  ASSERT_TRUE(store().edit_message(id, " \u00a0 new text \n"));
  // COALESCE turns the cleared deleted_at into "live", so one string shows both the trimmed body
  // and that the edit brought the message back.
  EXPECT_EQ(one<std::string>("SELECT body || ' ' || COALESCE(deleted_at, 'live') FROM messages"),
            "new text live");
  EXPECT_GE(one("SELECT edited_at FROM messages"), common::clock::now_unix() - 5);
  EXPECT_EQ(one<std::string>("SELECT subtitle FROM chats"), "new text");
  // An edit of an unknown id is an error of kind no_rows, whereas delete_message_local accepts an
  // unknown id as nothing to do.
  auto missing = store().edit_message(id + 10, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), store::StoreError::Kind::no_rows);
}

TEST_F(MessageWriteTest, DeletingOnThisDeviceHidesTheServerCopyAndItsFiles) {
  // A second pinned message, with the earlier pin time 1000 against 2000, gives the chat something
  // to fall back to once the newer pinned message is deleted.
  const int64_t kept = add_message(chat, 1, "earlier", ", is_pinned, pinned_at", ", 1, 1000");
  const int64_t id =
      add_message(chat, 2, "gone", ", server_message_id, is_pinned, pinned_at", ", 's-1', 1, 2000");
  exec("UPDATE chats SET pinned_message_id = " + std::to_string(id) +
       ", pinned_message_body = 'gone'");
  exec("INSERT INTO hidden_remote_messages VALUES ('s-1', 5)"); // hidden once already
  // Three things belong to the one attachment: the file, its ".chunks" folder beside it, and a
  // folder under media-hls named after the storage key with the slash replaced, so "key/1" gives
  // "key_1".
  const fs::path file = write_file(cache() / "f" / "gone.bin");
  write_file(cache() / "f" / "gone.bin.chunks" / "0");
  write_file(cache() / "media-hls" / "key_1" / "index.m3u8");
  attach(id, file, "key/1");

  ASSERT_TRUE(store().delete_message_local(id));
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), 1);
  // The row hidden earlier keeps its time 5, so hiding the same server message again neither fails
  // nor overwrites the first entry.
  EXPECT_EQ(one("SELECT hidden_at FROM hidden_remote_messages WHERE server_message_id = 's-1'"), 5);
  EXPECT_TRUE(store().is_remote_message_hidden("s-1").value());
  EXPECT_EQ(one<std::string>("SELECT pinned_message_id || ' ' || pinned_message_body FROM chats"),
            std::to_string(kept) + " earlier");
  EXPECT_EQ(one<std::string>("SELECT subtitle FROM chats"), "earlier");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(cache() / "f" / "gone.bin.chunks"));
  EXPECT_FALSE(fs::exists(cache() / "media-hls" / "key_1"));

  // A message without a server id has no server copy to hide, so the count of hidden messages
  // stays at 1.
  const int64_t local = add_message(chat, 3, "never sent");
  ASSERT_TRUE(store().delete_message_local(local));
  EXPECT_EQ(one("SELECT COUNT(*) FROM hidden_remote_messages"), 1);
  const std::string before = chat_row();
  EXPECT_TRUE(store().delete_message_local(local + 50));
  EXPECT_EQ(chat_row(), before);
}

TEST_F(MessageWriteTest, DeletingForEveryoneLeavesAStubAndNoTextAnywhere) {
  const int64_t id =
      add_message(chat, 2, "secret plans", ", server_message_id, encrypted_payload, edited_at",
                  ", 's-1', 'sealed', 9");
  ASSERT_TRUE(store().pin_message(chat, id));
  const fs::path file = write_file(cache() / "secret.png");
  // This file lies outside the cache folder. Its attachment row goes with the message, but the
  // file itself must remain, because only files in the cache may be removed.
  const fs::path outside = write_file(folder() / "outside" / "mine.png");
  attach(id, file);
  attach(id, outside);

  ASSERT_TRUE(store().mark_message_deleted_global(id));
  const models::Message stub = read(id);
  EXPECT_EQ(stub.body, store::messages::deleted_message_body);
  EXPECT_TRUE(stub.deleted_at);
  EXPECT_EQ(stub.encrypted_payload, std::nullopt);
  EXPECT_EQ(stub.edited_at, std::nullopt);
  // The stub keeps its server id and its pin. Unlike a deletion on this device, the row stays, so
  // the chat's pinned id still points at it and only the pinned text is replaced.
  EXPECT_EQ(stub.server_message_id, "s-1");
  EXPECT_TRUE(stub.is_pinned);
  EXPECT_TRUE(stub.attachments.empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(outside));
  const auto chat_now = store().chat(chat).value();
  ASSERT_TRUE(chat_now);
  EXPECT_EQ(chat_now->pinned_message_id, id);
  EXPECT_EQ(chat_now->pinned_message_body,
            formatting::preview(store::messages::deleted_message_body));
  EXPECT_EQ(chat_now->subtitle, formatting::preview(store::messages::deleted_message_body));

  auto missing = store().mark_message_deleted_global(id + 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), store::StoreError::Kind::no_rows);
}

TEST_F(MessageWriteTest, DeletingForEveryoneTakesTheTranscriptAndLeavesRepliesQuotingTheStub) {
  const int64_t id = add_message(chat, 2, "[Voice]", ", server_message_id", ", 's-1'");
  ASSERT_TRUE(store().save_voice_transcription(id, "see you at the station", "sealed words", "en",
                                               4200, "completed"));
  // The reply's quote repeats the transcript, so clearing only the deleted row would leave the
  // words readable there.
  const int64_t reply = add_message(chat, 3, "on my way", ", reply_to_message_id, reply_to_body",
                                    ", " + std::to_string(id) + ", 'see you at the station'");
  // Has a quote but no reply_to_message_id. Quotes are replaced by the id they refer to, so this
  // one must stay.
  const int64_t other = add_message(chat, 4, "unrelated", ", reply_to_body", ", 'kept quote'");

  ASSERT_TRUE(store().mark_message_deleted_global(id));
  // Three columns are cleared to NULL, but the status goes back to the text "none". Each nullable
  // column needs its own COALESCE, or a single NULL would blank the whole string.
  EXPECT_EQ(one<std::string>("SELECT COALESCE(voice_transcript, 'null') || '|' || "
                             "COALESCE(voice_transcript_encrypted_payload, 'null') || '|' || "
                             "COALESCE(voice_transcript_language, 'null') || '|' || "
                             "voice_transcription_status FROM messages WHERE id = " +
                             std::to_string(id)),
            "null|null|null|none");
  EXPECT_EQ(read(reply).reply_to_body, store::messages::deleted_message_body);
  EXPECT_EQ(read(reply).reply_to_message_id, id);
  EXPECT_EQ(read(other).reply_to_body, "kept quote");
}

TEST_F(MessageWriteTest, EditingThePinnedMessageUpdatesThePinnedBar) {
  const int64_t id = add_message(chat, 2, "meet at noon");
  const int64_t later = add_message(chat, 3, "later words");
  ASSERT_TRUE(store().pin_message(chat, id));
  // The newest message is edited first to show that the bar follows the pinned id and not the
  // latest edit.
  ASSERT_TRUE(store().edit_message(later, "not pinned"));
  EXPECT_EQ(store().chat(chat).value()->pinned_message_body, "meet at noon");
  ASSERT_TRUE(store().edit_message(id, "meet at one"));
  EXPECT_EQ(store().chat(chat).value()->pinned_message_body, "meet at one");
}

// A process that dies as any deletion commits leaves the message and its attachment rows as
// they were; the decrypted copy is already gone, so nothing deleted outlives the deletion.
TEST_F(MessageWriteTest, ADeletionThatDiesAtItsCommitLeavesTheMessageAsItWas) {
  enum class Kind { global, local, prune };
  struct Case {
    const char *name;
    Kind kind;
  };
  // One function serves both the interrupted attempt and the one that follows. The calls return
  // results of different types, so each is reduced to whether it succeeded.
  const auto run = [&](store::SqliteStore &s, Kind kind, int64_t id) {
    switch (kind) {
    case Kind::global:
      return static_cast<bool>(s.mark_message_deleted_global(id));
    case Kind::local:
      return static_cast<bool>(s.delete_message_local(id));
    case Kind::prune:
      return static_cast<bool>(s.prune_chat_message_cache(chat, 0));
    }
    return false;
  };
  for (const Case c : {Case{"for everyone", Kind::global}, Case{"on this device", Kind::local},
                       Case{"pruned", Kind::prune}}) {
    SCOPED_TRACE(c.name);
    const int64_t id = add_message(chat, 2, "secret plans", ", server_message_id",
                                   ", 's-" + std::string(c.name) + "'");
    // Pruning takes only messages that are finished with, so the row is made read first; otherwise
    // it would be kept and the case would prove nothing.
    if (c.kind == Kind::prune) exec("UPDATE messages SET status = 'read'");
    const fs::path file = write_file(cache() / (std::string(c.name) + ".png"));
    attach(id, file);
    // Counted anew in each case, because the completed deletion on this device leaves a hidden
    // entry behind for the cases after it.
    const int64_t hidden = one("SELECT COUNT(*) FROM hidden_remote_messages");
    die_at_commit([&](store::SqliteStore &child) { return run(child, c.kind, id); });
    const models::Message kept = read(id);
    EXPECT_EQ(kept.body, "secret plans");
    EXPECT_FALSE(kept.deleted_at);
    EXPECT_EQ(kept.attachments.size(), 1u);
    EXPECT_EQ(one("SELECT COUNT(*) FROM hidden_remote_messages"), hidden);
    EXPECT_FALSE(fs::exists(file));
    // The next attempt finishes the job.
    ASSERT_TRUE(run(store(), c.kind, id));
  }
}

TEST_F(MessageWriteTest, ExpiredMessagesComeOldestFirstAtMostFiveHundred) {
  // One transaction spares a separate commit for each of the 602 inserts.
  auto transaction = store().connection().begin();
  ASSERT_TRUE(transaction);
  // Send times fall from 1000 to 401 while ids rise, so a result ordered by id would come out
  // newest first and fail the check below.
  for (int i = 0; i < 600; ++i)
    add_message(chat, 1000 - i);
  // At time 1 this is the oldest row of all, so it would lead the list if system messages were not
  // left out. The "fresh" message is past the cutoff of 2000 and must be missing too.
  add_message(chat, 1, "joined", ", message_type", ", 'system'");
  add_message(chat, 5000, "fresh");
  ASSERT_TRUE(transaction->commit());
  const auto ids = store().expired_message_ids(chat, 2000).value();
  ASSERT_EQ(ids.size(), 500U);
  std::string list;
  int64_t previous = 0;
  for (const int64_t id : ids) {
    list += (list.empty() ? "" : ",") + std::to_string(id);
    const int64_t sent_at = one("SELECT sent_at FROM messages WHERE id = " + std::to_string(id));
    EXPECT_GE(sent_at, previous);
    previous = sent_at;
  }
  // The 600 candidates span 401 to 1000, and the oldest 500 of them are 401 to 900. The final 0
  // says that no system message is among them.
  EXPECT_EQ(one<std::string>("SELECT MIN(sent_at) || ',' || MAX(sent_at) || ',' || "
                             "SUM(message_type = 'system') FROM messages WHERE id IN (" +
                             list + ")"),
            "401,900,0");
  EXPECT_TRUE(store().expired_message_ids(chat, 0).value().empty());
}

TEST_F(MessageWriteTest, PruningKeepsWhatIsNotSafeOnTheServerAndTakesTheFilesOfWhatGoes) {
  struct Row {
    const char *body;
    const char *direction;
    const char *status;
    const char *server_id;
    int pinned;
    bool survives;
  };
  // A message may go only if it has a server id, is not pinned, and is either incoming and read or
  // outgoing and synced or delivered. For an incoming message synced or delivered is not enough,
  // since it has not been read yet.
  const Row rows[] = {
      {"read incoming", "incoming", "read", "s-1", 0, false},
      {"acked outgoing", "outgoing", "synced", "s-2", 0, false},
      {"delivered outgoing", "outgoing", "delivered", "s-3", 0, false},
      {"unread incoming", "incoming", "synced", "s-4", 0, true},
      {"delivered incoming", "incoming", "delivered", "s-5", 0, true},
      {"failed outgoing", "outgoing", "failed", nullptr, 0, true},
      {"unsent outgoing", "outgoing", "sent_local", nullptr, 0, true},
      {"read but pinned", "incoming", "read", "s-6", 1, true},
      {"read without server id", "incoming", "read", nullptr, 0, true},
  };
  std::vector<std::pair<int64_t, fs::path>> files;
  int64_t sent_at = 100;
  for (const Row &row : rows) {
    const std::string server = row.server_id ? "'" + std::string(row.server_id) + "'" : "NULL";
    const int64_t id = add_message(chat, sent_at++, row.body, ", server_message_id, is_pinned",
                                   ", " + server + ", " + std::to_string(row.pinned));
    exec("UPDATE messages SET direction = '" + std::string(row.direction) + "', status = '" +
         row.status + "' WHERE id = " + std::to_string(id));
    const fs::path file = write_file(cache() / (std::to_string(id) + ".bin"));
    attach(id, file);
    // Added in the order of rows, so files[i] and rows[i] describe the same message in the checks
    // below.
    files.emplace_back(id, file);
  }
  const int64_t other_chat = add_chat("other");
  // Read, unpinned and with a server id, this message could be pruned if it were in the same chat.
  // It shows that pruning stays within the chat it is given.
  const int64_t elsewhere =
      add_message(other_chat, 1, "elsewhere", ", server_message_id", ", 's-7'");
  exec("UPDATE messages SET status = 'read' WHERE id = " + std::to_string(elsewhere));

  // Keeping everything prunes nothing.
  EXPECT_EQ(store().prune_chat_message_cache(chat, std::numeric_limits<uint64_t>::max()), 0U);
  // With nothing to keep, every read or acknowledged, unpinned server message goes.
  EXPECT_EQ(store().prune_chat_message_cache(chat, 0), 3U);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(files[i].first)),
              rows[i].survives ? 1 : 0)
        << rows[i].body;
    EXPECT_EQ(fs::exists(files[i].second), rows[i].survives) << rows[i].body;
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE chat_id = " + std::to_string(other_chat)), 1);
}

TEST_F(MessageWriteTest, PruningSparesTheNewestMessagesToKeep) {
  std::vector<int64_t> ids;
  // The send times are 10, 10, 10, 23, 24 and 25. Keeping four spares the last three and one of
  // those at 10, so ids[0] and ids[1] are the two that go.
  for (int i = 0; i < 6; ++i)
    ids.push_back(add_message(chat, i < 3 ? 10 : 20 + i, "m", ", server_message_id",
                              ", 's-" + std::to_string(i) + "'"));
  exec("UPDATE messages SET status = 'read'");
  // Equal send times rank by id: of the three at 10 the largest id is the newest.
  auto pruned = store().prune_chat_message_cache(chat, 4);
  ASSERT_TRUE(pruned) << pruned.error().message();
  EXPECT_EQ(*pruned, 2U);
  EXPECT_EQ(texts("SELECT id FROM messages ORDER BY id"),
            (std::vector<std::string>{std::to_string(ids[2]), std::to_string(ids[3]),
                                      std::to_string(ids[4]), std::to_string(ids[5])}));
}

TEST_F(MessageWriteTest, VoiceTranscriptsStoreBlankTextsAsNull) {
  const int64_t id = add_message(chat, 1);
  // The transcript is trimmed to "words", and the language, which is only white space, is stored
  // as NULL, the same as the payload that was not given.
  ASSERT_TRUE(
      store().save_voice_transcription(id, "  words  ", std::nullopt, " \t ", 1500, "done"));
  EXPECT_EQ(one<std::string>("SELECT voice_transcript || '|' || "
                             "COALESCE(voice_transcript_encrypted_payload, 'null') || '|' || "
                             "COALESCE(voice_transcript_language, 'null') || '|' || "
                             "voice_duration_ms || '|' || voice_transcription_status FROM "
                             "messages"),
            "words|null|null|1500|done");
  const models::Message message = read(id);
  EXPECT_EQ(message.voice_transcript, "words");
  // A second save replaces the whole set and does not merge: the blank transcript clears "words",
  // and the missing duration clears 1500.
  ASSERT_TRUE(store().save_voice_transcription(id, "   ", "sealed", "en", std::nullopt, "none"));
  EXPECT_EQ(one<std::string>("SELECT COALESCE(voice_transcript, 'null') || '|' || "
                             "voice_transcript_encrypted_payload || '|' || "
                             "COALESCE(voice_duration_ms, 'null') FROM messages"),
            "null|sealed|null");
  // An unknown message id counts as success, unlike in edit_message, which reports no_rows.
  EXPECT_TRUE(store().save_voice_transcription(id + 9, "x", std::nullopt, std::nullopt,
                                               std::nullopt, "done"));
}

TEST_F(MessageWriteTest, VideoMetadataFollowsAnExistingAttachmentOnly) {
  const int64_t message_id = add_message(chat, 1);
  models::Attachment video;
  video.id = attach(message_id, cache() / "clip.mp4", "clip-key");
  video.file_name = "clip.mp4";
  video.mime_type = "video/mp4";
  video.storage_key = "clip-key";
  video.size_bytes = 4096;

  models::Attachment gone = video;
  gone.id = video.id + 100;
  // No attachment row has this id, so the call succeeds but must not leave metadata for an
  // attachment that does not exist.
  ASSERT_TRUE(store().set_video_metadata(gone, "/x", 1, true, true));
  EXPECT_EQ(one("SELECT COUNT(*) FROM video_metadata"), 0);

  // The byte 0xFF cannot occur in UTF-8, so the path is stored with U+FFFD in its place and the
  // column stays valid text.
  ASSERT_TRUE(
      store().set_video_metadata(video, fs::path("/cache/part\xff.mp4"), 100, false, false));
  EXPECT_EQ(one<std::string>("SELECT local_path FROM video_metadata"), "/cache/part\uFFFD.mp4");
  // The duration is not among the values the call takes. It is set by SQL here to show that the
  // next update of the same row leaves it at 5000.
  exec("UPDATE video_metadata SET duration_ms = 5000");
  // The largest uint64_t does not fit SQLite's signed 64-bit integer, so cached_bytes is capped at
  // 9223372036854775807 and does not wrap to a negative number.
  ASSERT_TRUE(store().set_video_metadata(video, "/cache/clip.mp4",
                                         std::numeric_limits<uint64_t>::max(), true, true));
  EXPECT_EQ(one<std::string>("SELECT storage_key || '|' || file_name || '|' || mime_type || '|' "
                             "|| local_path || '|' || size_bytes || '|' || cached_bytes || '|' "
                             "|| ready_to_play || fully_cached || '|' || duration_ms FROM "
                             "video_metadata"),
            "clip-key|clip.mp4|video/mp4|/cache/clip.mp4|4096|9223372036854775807|11|5000");
  EXPECT_GE(one("SELECT updated_at FROM video_metadata"), common::clock::now_unix() - 5);
}

// A job's own connection reads the schema when it opens; another connection may then make a table
// the program creates on first use. The next write that fires the search index's triggers still
// works on the job's connection.
TEST_F(MessageWriteTest, AWriteAfterAnotherConnectionChangedTheSchemaWorks) {
  using Change = std::function<store::StoreResult<void>(store::SqliteStore &)>;
  using Write = std::function<store::StoreResult<void>(store::SqliteStore &, int64_t)>;
  // Each of these reads creates its table when it is first used. The value read is dropped, and
  // only an error is passed on, to fit the common StoreResult<void> signature.
  const std::vector<std::pair<std::string, Change>> changes = {
      {"cache policy",
       [](store::SqliteStore &s) -> store::StoreResult<void> {
         auto policy = s.cache_policy();
         if (!policy) return std::unexpected(policy.error());
         return {};
       }},
      {"gif library",
       [](store::SqliteStore &s) -> store::StoreResult<void> {
         auto library = s.gif_library(1);
         if (!library) return std::unexpected(library.error());
         return {};
       }},
  };
  const std::vector<std::pair<std::string, Write>> writes = {
      {"insert",
       [this](store::SqliteStore &s, int64_t) -> store::StoreResult<void> {
         auto stored = s.insert_message(outgoing("new"));
         if (!stored) return std::unexpected(stored.error());
         return {};
       }},
      {"edit", [](store::SqliteStore &s, int64_t id) { return s.edit_message(id, "edited"); }},
      {"delete", [](store::SqliteStore &s, int64_t id) { return s.delete_message_local(id); }},
  };
  for (const auto &[write_name, write] : writes) {
    for (const auto &[change_name, change] : changes) {
      SCOPED_TRACE(write_name + " after the " + change_name + " table was made");
      // Both tables are dropped in every round, or the change would find its table in place from
      // an earlier round and leave the schema as it was.
      exec("DROP TABLE IF EXISTS device_cache_policy; DROP TABLE IF EXISTS gif_library");
      const int64_t existing = inserted(outgoing("old")).id;
      // The job's connection must be open before the change is made through the fixture's store.
      // Opened afterwards, it would already know the new table and the case would test nothing.
      auto job = open_ok(database);
      ASSERT_TRUE(change(store()));
      auto written = write(job, existing);
      EXPECT_TRUE(written) << (written ? "" : written.error().message());
    }
  }
}

} // namespace
