/*
 * Checks the path of a read receipt: queueing puts it in `message_read_outbox` and records it in
 * `message_local_reads`, and an acknowledgement takes it out of the outbox alone. The local record
 * outlives both, and it outranks a server that still calls the message unread. Messages are
 * inserted and deleted with plain SQL while `unread_count` is expected to follow, so the database
 * itself has to keep that count. The last tests cover batches that fail halfway and the list of
 * sent messages still waiting to be read.
 */
#include <algorithm>

#include "rows_test_support.hpp"

namespace {

using velmora::testing::RowsTest;
namespace store = client_core::storage;
using Ids = std::vector<std::string>;

class ReceiptTest : public RowsTest {
protected:
  void SetUp() override {
    RowsTest::SetUp();
    owner = add_user("me");
    chat = add_chat("c");
  }
  int64_t add_user(const std::string &name) {
    exec("INSERT INTO local_users (display_name, created_at) VALUES ('" + name + "', 1)");
    return db->connection().last_insert_rowid();
  }
  // A message as the server import leaves it.
  int64_t add_remote(const std::string &server_id, const std::string &direction = "incoming",
                     const std::string &status = "synced", const std::string &type = "message",
                     int64_t in_chat = 0) {
    // An `in_chat` of 0 stands for the fixture's chat, since a default argument cannot name a
    // member. Row ids start at 1, so no real chat is shadowed.
    auto inserted = db->connection().execute(
        "INSERT INTO messages (chat_id, author_name, body, sent_at, server_message_id, "
        "message_type, direction, status) VALUES (?1, 'Ann', 'hi', 1, ?2, ?3, ?4, ?5)",
        in_chat ? in_chat : chat, server_id, type, direction, status);
    EXPECT_TRUE(inserted) << (inserted ? "" : inserted.error().message());
    return db->connection().last_insert_rowid();
  }
  std::string status_of(const std::string &server_id) {
    return one<std::string>("SELECT status FROM messages WHERE server_message_id = '" + server_id +
                            "'");
  }
  int64_t unread() {
    return one("SELECT unread_count FROM chats WHERE id = " + std::to_string(chat));
  }
  // Returns the owner's whole outbox, not just the ids passed in, so an empty list is a way to
  // read it without adding anything. The result is sorted because the tests compare it as a list.
  Ids queue(const Ids &ids, std::optional<int64_t> as = std::nullopt) {
    auto queued = store().queue_read_receipts(as.value_or(owner), ids);
    EXPECT_TRUE(queued) << (queued ? "" : queued.error().message());
    Ids sorted = queued ? *queued : Ids{};
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  int64_t owner = 0;
  int64_t chat = 0;
};

TEST_F(ReceiptTest, QueueingMarksIncomingReadAndLeavesOwnMessagesAlone) {
  add_remote("in-1");
  add_remote("in-2");
  add_remote("own-1", "outgoing");
  EXPECT_EQ(unread(), 2); // own messages never count

  // The own message gets an outbox row and a local read like the other, but its status stays
  // "synced" and the unread count drops only for "in-1".
  EXPECT_EQ(queue({"in-1", "own-1"}), (Ids{"in-1", "own-1"}));
  EXPECT_EQ(status_of("in-1"), "read");
  EXPECT_EQ(status_of("own-1"), "synced");
  EXPECT_EQ(unread(), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM message_local_reads WHERE server_message_id = 'own-1'"), 1);

  // The earlier ids come back as well, because nothing has acknowledged them.
  EXPECT_EQ(queue({"in-2"}), (Ids{"in-1", "in-2", "own-1"}));
  EXPECT_EQ(unread(), 0);
}

TEST_F(ReceiptTest, QueueingAnIdTwiceKeepsOneOutboxRowAndOneLocalRead) {
  add_remote("in-1");
  // The repeat is tried both within one batch and across two calls; neither may add a row or fail.
  EXPECT_EQ(queue({"in-1", "in-1"}), (Ids{"in-1"}));
  EXPECT_EQ(queue({"in-1"}), (Ids{"in-1"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM message_read_outbox"), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM message_local_reads"), 1);
}

TEST_F(ReceiptTest, EachOwnerSeesOnlyItsOwnOutbox) {
  const int64_t other = add_user("other");
  queue({"a"});
  EXPECT_EQ(queue({"b"}, other), (Ids{"b"}));
  EXPECT_EQ(queue({}), (Ids{"a"}));
}

TEST_F(ReceiptTest, AcknowledgedReceiptsLeaveTheOutboxButStayReadLocally) {
  add_remote("a");
  add_remote("b");
  queue({"a", "b"});
  ASSERT_TRUE(store().acknowledge_read_receipts(owner, Ids{"a"}));
  EXPECT_EQ(queue({}), (Ids{"b"}));
  // An empty acknowledgement succeeds. Both local reads remain, including that of "a", whose
  // outbox row is gone.
  ASSERT_TRUE(store().acknowledge_read_receipts(owner, Ids{}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM message_local_reads"), 2);

  // The server still calls "a" unread: the read on this device wins.
  ASSERT_TRUE(store().apply_incoming_read_state("a", false, owner));
  EXPECT_EQ(status_of("a"), "read");
  EXPECT_EQ(unread(), 0);
}

TEST_F(ReceiptTest, AReceiptQueuedBeforeItsMessageKeepsTheMessageReadWhenItArrives) {
  // No such message exists yet, so the queueing can change no status and leaves only the outbox
  // row and the local read.
  EXPECT_EQ(queue({"early"}), (Ids{"early"}));
  add_remote("early", "incoming", "delivered");
  // The insert does not look at local reads, so the message first counts as unread. Applying the
  // server's state is what finds the record and corrects both status and count.
  EXPECT_EQ(unread(), 1);
  ASSERT_TRUE(store().apply_incoming_read_state("early", false, owner));
  EXPECT_EQ(status_of("early"), "read");
  EXPECT_EQ(unread(), 0);
}

TEST_F(ReceiptTest, IncomingReadStateFollowsTheServerUnlessReadHere) {
  const int64_t other = add_user("other");
  // Done once before the loop: the record is kept by server id and owner, so it survives the
  // deletion of the messages in each round.
  queue({"read-here"});
  struct Case {
    std::string server_id;
    std::string stored_status;
    bool read_by_me;
    std::optional<int64_t> as;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"read-here", "delivered", false, owner, "read"},
      {"read-here", "read", false, std::nullopt, "delivered"}, // no owner: no local read counts
      {"read-here", "read", false, other, "delivered"},
      {"plain", "synced", true, std::nullopt, "read"},
      {"plain", "synced", false, owner, "delivered"},
      {"plain", "read", false, owner, "delivered"}, // read only in the column, no record
  };
  for (const Case &c : cases) {
    // Clears the previous case, so the same server id can be used again and the unread count
    // starts from 0. For example, "read-here" stored as "read" and applied without an owner turns
    // "delivered", and the count goes from 0 to 1.
    exec("DELETE FROM messages");
    add_remote(c.server_id, "incoming", c.stored_status);
    ASSERT_TRUE(store().apply_incoming_read_state(c.server_id, c.read_by_me, c.as));
    EXPECT_EQ(status_of(c.server_id), c.expected)
        << c.server_id << " " << c.stored_status << " " << c.read_by_me;
    EXPECT_EQ(unread(), c.expected == "read" ? 0 : 1) << c.server_id;
  }

  exec("DELETE FROM messages");
  add_remote("own", "outgoing", "synced");
  // An outgoing message keeps its status even when the server reports it read by this user, and an
  // id without a message is no error.
  ASSERT_TRUE(store().apply_incoming_read_state("own", true, owner));
  EXPECT_EQ(status_of("own"), "synced");
  ASSERT_TRUE(store().apply_incoming_read_state("missing", true, owner));
}

TEST_F(ReceiptTest, PeerReadConfirmationsMarkMessagesOfEitherDirection) {
  add_remote("own-1", "outgoing");
  add_remote("own-2", "outgoing");
  add_remote("in-1");
  // Unlike queueing, this goes by id alone, so the outgoing message turns "read" as well. The
  // unknown id is skipped without failing the batch.
  ASSERT_TRUE(store().apply_read_status(Ids{"own-1", "in-1", "missing"}));
  EXPECT_EQ(status_of("own-1"), "read");
  EXPECT_EQ(status_of("own-2"), "synced");
  EXPECT_EQ(status_of("in-1"), "read");
  EXPECT_EQ(unread(), 0);
}

TEST_F(ReceiptTest, AFailingStatementLeavesNothingOfTheBatch) {
  add_remote("good");
  add_remote("own", "outgoing");
  queue({"queued"});
  // Each guard refuses the second id of its batch, after the first went through.
  exec("CREATE TRIGGER refuse_read BEFORE INSERT ON message_local_reads "
       "WHEN NEW.server_message_id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
       "CREATE TRIGGER refuse_status BEFORE UPDATE ON messages "
       "WHEN NEW.server_message_id = 'bad-own' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
       "CREATE TRIGGER refuse_ack BEFORE DELETE ON message_read_outbox "
       "WHEN OLD.server_message_id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The status guard fires on UPDATE alone, so this insert passes.
  add_remote("bad-own", "outgoing");

  auto queued = store().queue_read_receipts(owner, Ids{"good", "bad"});
  ASSERT_FALSE(queued);
  EXPECT_NE(queued.error().message().find("refused"), std::string::npos);
  // "good" was handled before "bad" was refused, yet it must have no outbox row, local read or new
  // status. The one local read counted is that of "queued".
  EXPECT_EQ(texts("SELECT server_message_id FROM message_read_outbox"), (Ids{"queued"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM message_local_reads"), 1);
  EXPECT_EQ(status_of("good"), "synced");
  EXPECT_EQ(unread(), 1);

  ASSERT_FALSE(store().apply_read_status(Ids{"own", "bad-own"}));
  EXPECT_EQ(status_of("own"), "synced");

  // Written by hand, because queueing 'bad' would run into the guard on local reads.
  exec("INSERT INTO message_read_outbox (owner_id, server_message_id) VALUES (" +
       std::to_string(owner) + ", 'bad')");
  ASSERT_FALSE(store().acknowledge_read_receipts(owner, Ids{"queued", "bad"}));
  // Queueing nothing reads the outbox without touching a guard. "queued" is still there, so its
  // deletion was rolled back along with the refused one.
  EXPECT_EQ(queue({}), (Ids{"bad", "queued"}));
}

TEST_F(ReceiptTest, OnlySentMessagesWaitForAReadConfirmation) {
  const int64_t elsewhere = add_chat("other");
  add_remote("waiting", "outgoing", "synced");
  add_remote("delivered", "outgoing", "delivered");
  // The type doubles as the server id, so the expected list shows directly which types count.
  for (const char *type : {"poll", "video_note", "animation", "voice"})
    add_remote(type, "outgoing", "synced", type);
  add_remote("already", "outgoing", "read");
  add_remote("system", "outgoing", "synced", "system");
  add_remote("incoming", "incoming", "synced");
  add_remote("other-chat", "outgoing", "synced", "message", elsewhere);
  const int64_t deleted = add_remote("deleted", "outgoing");
  exec("UPDATE messages SET deleted_at = 5 WHERE id = " + std::to_string(deleted));
  // This one has no server id and so nothing a peer could confirm.
  exec("INSERT INTO messages (chat_id, author_name, body, sent_at, direction, status) VALUES (" +
       std::to_string(chat) + ", 'me', 'local', 1, 'outgoing', 'sent_local')");

  auto waiting = store().unread_outgoing_remote_ids(chat);
  ASSERT_TRUE(waiting) << waiting.error().message();
  std::sort(waiting->begin(), waiting->end());
  EXPECT_EQ(*waiting, (Ids{"animation", "delivered", "poll", "video_note", "voice", "waiting"}));
  // `elsewhere` is the newest chat, so the next id belongs to none: the result is an empty list,
  // not an error.
  EXPECT_EQ(store().unread_outgoing_remote_ids(elsewhere + 1).value(), Ids{});
}

} // namespace
