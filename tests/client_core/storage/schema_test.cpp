#include "client_core/storage/schema.hpp"

#include <chrono>
#include <thread>

#include "child_processes.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::testing::make_key;
using velmora::testing::open_in_child;
using velmora::testing::run_together;
using velmora::testing::StoreTest;
namespace store = client_core::storage;

class SchemaTest : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    db.emplace(open_ok(folder() / "s" / "messenger.sqlite3"));
    exec(*db, R"sql(
      INSERT INTO chats (id, title, kind, updated_at) VALUES (1, 'one', 'direct', 1),
                                                             (2, 'two', 'group', 1);
    )sql");
  }
  int64_t unread(int chat) {
    return one(*db, "SELECT unread_count FROM chats WHERE id = " + std::to_string(chat));
  }
  store::StoreResult<int64_t> run(const std::string &sql) { return db->connection().execute(sql); }
  std::optional<store::SqliteStore> db;
};

// The schema is built in one write transaction: of two processes making one new database at the
// same moment, one builds it and the other waits and finds it built.
class SchemaBuildTest : public StoreTest {};

TEST_F(SchemaBuildTest, TwoProcessesMakingOneNewDatabaseBothOpenIt) {
  for (int trial = 0; trial < 16; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const fs::path path = folder() / ("new" + std::to_string(trial)) / "messenger.sqlite3";
    make_key(path);
    const auto statuses = run_together(2, [&] { return open_in_child(path); });
    ASSERT_EQ(statuses.size(), 2u);
    for (const int status : statuses)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto db = open_ok(path);
    EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
  }
}

// Another connection holds the write lock on the new, still empty file while the store switches it
// to WAL: SQLite does not wait there by itself, and the open waits until the lock is let go.
TEST_F(SchemaBuildTest, OpenWaitsForAWriteLockHeldWhileTheFileIsStillNew) {
  const fs::path path = folder() / "held" / "messenger.sqlite3";
  make_key(path);
  fs::create_directories(path.parent_path());
  auto holder = store::sqlite::Connection::open(path);
  ASSERT_TRUE(holder) << holder.error().message();
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE")) << holder->last_error().message();
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)holder->execute("ROLLBACK");
  });
  auto opened = store::SqliteStore::open(path);
  release.join();
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(one(*opened, "PRAGMA user_version"), 13);
  EXPECT_EQ(one(*opened, "SELECT COUNT(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
}

TEST_F(SchemaTest, NewDatabaseHasEveryEagerTableAndTheSecurityRow) {
  EXPECT_EQ(one(*db, "PRAGMA user_version"), 13);
  EXPECT_EQ(texts(*db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                       "'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"app_security",
                                      "attachments",
                                      "auto_delete_preferences",
                                      "chat_folder_chats",
                                      "chat_folders",
                                      "chat_members",
                                      "chat_unread_markers",
                                      "chats",
                                      "device_identity_pins",
                                      "discussion_cache",
                                      "hidden_remote_messages",
                                      "local_users",
                                      "message_local_reads",
                                      "message_read_outbox",
                                      "message_search", // the search index and its own tables
                                      "message_search_config",
                                      "message_search_data",
                                      "message_search_docsize",
                                      "message_search_idx",
                                      "messages",
                                      "pending_chat_keys",
                                      "server_links",
                                      "signal_prekeys",
                                      "signal_sessions",
                                      "superseded_chat_keys",
                                      "video_metadata",
                                      "withheld_messages"}));
  EXPECT_EQ(texts(*db, "SELECT id FROM app_security"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(texts(*db, "SELECT name FROM pragma_table_info('chat_members') ORDER BY cid"),
            (std::vector<std::string>{"id",
                                      "chat_id",
                                      "public_user_id",
                                      "username",
                                      "first_name",
                                      "last_name",
                                      "phone",
                                      "email",
                                      "avatar_path",
                                      "about",
                                      "birthday",
                                      "username_color",
                                      "show_username_color",
                                      "show_about",
                                      "show_avatar",
                                      "show_first_name",
                                      "show_last_name",
                                      "show_phone",
                                      "show_email",
                                      "show_birthday",
                                      "show_last_seen",
                                      "role",
                                      "status",
                                      "last_seen_label",
                                      "updated_at",
                                      "profile_coordinates"}));
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ("
                     "'idx_messages_chat_sent', 'idx_chats_updated', 'idx_chat_folder_chats_chat',"
                     "'chats_public_link_slug_unique', 'local_users_public_user_id_unique',"
                     "'chats_remote_id_unique', 'messages_server_message_id_unique',"
                     "'idx_messages_chat_server_sequence', 'idx_chat_members_chat',"
                     "'idx_signal_prekeys_user_kind', 'idx_video_metadata_updated',"
                     "'signal_sessions_session_id_unique', 'idx_messages_unread')"),
            13);
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM pragma_table_info('chats') "
                     "WHERE name = 'message_change_cursor'"),
            1);
}

// The work of one write or one page read must not grow with a chat's history.
TEST_F(SchemaTest, PerMessageLookupsUseAnIndex) {
  const auto plan = [&](const std::string &sql) {
    std::string steps;
    auto listed = db->connection().query_each(
        "EXPLAIN QUERY PLAN " + sql, [&](const store::sqlite::Row &row) {
          steps += row.get<std::string>(3).value_or("?") + "; ";
          return store::sqlite::Result<void>();
        });
    EXPECT_TRUE(listed) << sql;
    return steps;
  };
  EXPECT_NE(plan("SELECT id FROM attachments WHERE message_id = 5").find("idx_attachments_message"),
            std::string::npos);
  // The unread triggers' own count.
  EXPECT_NE(plan("SELECT COUNT(*) FROM messages WHERE messages.chat_id = 1 AND direction = "
                 "'incoming' AND status <> 'read' AND server_message_id IS NOT NULL AND "
                 "deleted_at IS NULL AND message_type <> 'system'")
                .find("idx_messages_unread_pending"),
            std::string::npos);
  const std::string deleting = plan("DELETE FROM messages WHERE id = 5");
  EXPECT_EQ(deleting.find("SCAN messages"), std::string::npos) << deleting;
  EXPECT_EQ(deleting.find("SCAN attachments"), std::string::npos) << deleting;
  // The attachments of a page: the page's run on the chat's index, each message's on theirs, in
  // the order the page needs them, with no temporary table.
  const std::string page_attachments =
      plan("SELECT attachments.id FROM messages JOIN attachments ON attachments.message_id = "
           "messages.id WHERE messages.chat_id = 1 AND (messages.sent_at, messages.id) >= (5, 6) "
           "AND (messages.sent_at, messages.id) <= (7, 8) ORDER BY messages.sent_at, "
           "messages.id, attachments.id");
  EXPECT_NE(page_attachments.find("idx_messages_chat_sent"), std::string::npos) << page_attachments;
  EXPECT_NE(page_attachments.find("idx_attachments_message"), std::string::npos)
      << page_attachments;
  EXPECT_EQ(page_attachments.find("TEMP B-TREE"), std::string::npos) << page_attachments;
}

TEST_F(SchemaTest, StatusAcceptsTheSixValuesOnly) {
  for (const char *status : {"draft", "sent_local", "synced", "failed", "delivered", "read"}) {
    EXPECT_TRUE(run(std::string("INSERT INTO messages (chat_id, author_name, body, sent_at, "
                                "direction, status) VALUES (1, 'a', 'b', 1, 'outgoing', '") +
                    status + "')"))
        << status;
  }
  EXPECT_FALSE(run("INSERT INTO messages (chat_id, author_name, body, sent_at, direction, status) "
                   "VALUES (1, 'a', 'b', 1, 'outgoing', 'sent')"));
}

TEST_F(SchemaTest, ChecksRefuseValuesOutsideTheirLists) {
  for (const char *sql : {
           "INSERT INTO chats (title, kind, updated_at) VALUES ('x', 'forum', 1)",
           "INSERT INTO messages (chat_id, author_name, body, sent_at, direction, status) "
           "VALUES (1, 'a', 'b', 1, 'sideways', 'read')",
           "INSERT INTO local_users (id, display_name, created_at) VALUES (1, 'u', 1);"
           "INSERT INTO signal_prekeys (local_user_id, key_id, kind, private_key, public_key, "
           "created_at) VALUES (1, 'k', 'weekly', 'p', 'q', 1)",
           "INSERT INTO app_security (id) VALUES (2)",
       }) {
    auto done = db->connection().execute_batch(sql);
    ASSERT_FALSE(done) << sql;
    EXPECT_NE(done.error().message().find("constraint failed"), std::string::npos)
        << done.error().message();
  }
}

TEST_F(SchemaTest, UnreadCountFollowsIncomingServerMessages) {
  const std::string insert = "INSERT INTO messages (id, chat_id, server_message_id, author_name, "
                             "body, sent_at, direction, status, message_type, deleted_at) VALUES ";
  exec(*db, insert + "(1, 1, 's1', 'a', 'b', 1, 'incoming', 'synced', 'message', NULL)");
  EXPECT_EQ(unread(1), 1);
  exec(*db, insert + "(2, 1, 's2', 'a', 'b', 1, 'incoming', 'synced', 'system', NULL)," +
                "(3, 1, 's3', 'a', 'b', 1, 'incoming', 'synced', 'message', 5)," +
                "(4, 1, NULL, 'a', 'b', 1, 'incoming', 'synced', 'message', NULL)," +
                "(5, 1, 's5', 'a', 'b', 1, 'outgoing', 'synced', 'message', NULL)");
  EXPECT_EQ(unread(1), 1);
  exec(*db, "UPDATE messages SET status = 'read' WHERE id = 1");
  EXPECT_EQ(unread(1), 0);
  exec(*db, "UPDATE messages SET status = 'delivered' WHERE id = 1");
  EXPECT_EQ(unread(1), 1);
  exec(*db, "UPDATE messages SET chat_id = 2 WHERE id = 1");
  EXPECT_EQ(unread(1), 0);
  EXPECT_EQ(unread(2), 1);
  exec(*db, "DELETE FROM messages WHERE id = 1");
  EXPECT_EQ(unread(2), 0);
}

// The triggers move a number by the one row that changed; after any run of writes each chat's
// number is what counting its rows gives.
TEST_F(SchemaTest, UnreadCountsAfterManyWritesEqualARecount) {
  const auto recount_differs = [&] {
    return one(*db, "SELECT COUNT(*) FROM chats WHERE unread_count <> (SELECT COUNT(*) FROM "
                    "messages m WHERE m.chat_id = chats.id AND direction = 'incoming' AND status "
                    "<> 'read' AND server_message_id IS NOT NULL AND deleted_at IS NULL AND "
                    "message_type <> 'system')");
  };
  // Each write changes one column of one row, or adds or removes one; the table cycles through
  // them so that every column the rule reads moves in and out of the count.
  const std::vector<std::string> writes = {
      "UPDATE messages SET status = 'read' WHERE id = ?1",
      "UPDATE messages SET status = 'delivered' WHERE id = ?1",
      "UPDATE messages SET direction = 'outgoing' WHERE id = ?1",
      "UPDATE messages SET direction = 'incoming' WHERE id = ?1",
      "UPDATE messages SET deleted_at = 7 WHERE id = ?1",
      "UPDATE messages SET deleted_at = NULL WHERE id = ?1",
      "UPDATE messages SET message_type = 'system' WHERE id = ?1",
      "UPDATE messages SET message_type = 'message' WHERE id = ?1",
      "UPDATE messages SET server_message_id = NULL WHERE id = ?1",
      "UPDATE messages SET server_message_id = 'r' || id WHERE id = ?1",
      "UPDATE messages SET chat_id = 3 - chat_id WHERE id = ?1",
      "UPDATE messages SET body = 'edited' WHERE id = ?1",
      "DELETE FROM messages WHERE id = ?1",
  };
  for (int i = 1; i <= 400; ++i) {
    ASSERT_TRUE(db->connection().execute(
        "INSERT INTO messages (chat_id, server_message_id, author_name, body, sent_at, "
        "direction, status) VALUES (?1, 's' || ?2, 'a', 'b', ?2, 'incoming', 'synced')",
        1 + i % 2, i));
    for (int j = 0; j < 3; ++j) {
      const int64_t target = 1 + (i * 7 + j * 13) % i;
      ASSERT_TRUE(db->connection().execute(writes[(i + j * 5) % writes.size()], target));
    }
    ASSERT_EQ(recount_differs(), 0) << "after write " << i;
  }
  EXPECT_GT(unread(1) + unread(2), 0);
  exec(*db, "DELETE FROM chats WHERE id = 2");
  EXPECT_EQ(recount_differs(), 0);
}

TEST_F(SchemaTest, DeletingAChatTakesEverythingThatHangsOnIt) {
  exec(*db, R"sql(
    INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status)
      VALUES (1, 1, 'a', 'b', 1, 'incoming', 'synced');
    INSERT INTO attachments (id, message_id, file_name, mime_type, local_path, created_at)
      VALUES (1, 1, 'f', 'video/mp4', '/p', 1);
    INSERT INTO video_metadata (attachment_id, file_name, mime_type, local_path, updated_at)
      VALUES (1, 'f', 'video/mp4', '/p', 1);
    INSERT INTO chat_members (chat_id, public_user_id, username, updated_at) VALUES (1, 9, 'u', 1);
    INSERT INTO chat_folders (id, name, created_at, updated_at) VALUES (1, 'f', 1, 1);
    INSERT INTO chat_folder_chats (folder_id, chat_id, added_at) VALUES (1, 1, 1);
    INSERT INTO signal_sessions (chat_id, remote_key_id, session_id, state_json, updated_at)
      VALUES (1, 'r', 's', '{}', 1);
    INSERT INTO discussion_cache (chat_id, value) VALUES (1, '{}');
    DELETE FROM chats WHERE id = 1;
  )sql");
  for (const char *table : {"messages", "attachments", "video_metadata", "chat_members",
                            "chat_folder_chats", "signal_sessions", "discussion_cache"})
    EXPECT_EQ(one(*db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

TEST_F(SchemaTest, DeletingAMessageClearsPinsAndReplyLinks) {
  exec(*db, R"sql(
    INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status)
      VALUES (1, 1, 'a', 'pinned', 1, 'incoming', 'synced');
    INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status,
                          reply_to_message_id, reply_to_body)
      VALUES (2, 1, 'a', 'reply', 2, 'incoming', 'synced', 1, 'pinned');
    UPDATE chats SET pinned_message_id = 1 WHERE id = 2;
    DELETE FROM messages WHERE id = 1;
  )sql");
  EXPECT_EQ(texts(*db, "SELECT pinned_message_id FROM chats WHERE id = 2"),
            (std::vector<std::string>{"<null>"}));
  EXPECT_EQ(texts(*db, "SELECT COALESCE(reply_to_message_id, 'none') || ' ' || reply_to_body "
                       "FROM messages WHERE id = 2"),
            (std::vector<std::string>{"none pinned"}));
}

TEST_F(SchemaTest, FolderHoldsFiftyChats) {
  exec(*db, "INSERT INTO chat_folders (id, name, created_at, updated_at) VALUES (1, 'f', 1, 1)");
  for (int chat = 10; chat < 61; ++chat)
    exec(*db, "INSERT INTO chats (id, title, kind, updated_at) VALUES (" + std::to_string(chat) +
                  ", 'c', 'direct', 1)");
  for (int chat = 10; chat < 60; ++chat)
    exec(*db, "INSERT INTO chat_folder_chats (folder_id, chat_id, added_at) VALUES (1, " +
                  std::to_string(chat) + ", 1)");
  auto refused =
      run("INSERT INTO chat_folder_chats (folder_id, chat_id, added_at) VALUES (1, 60, 1)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "chat folder limit is 50");
  // A pair already there is left to the primary key (and to OR IGNORE), not to the trigger.
  EXPECT_TRUE(run("INSERT OR IGNORE INTO chat_folder_chats (folder_id, chat_id, added_at) "
                  "VALUES (1, 10, 2)"));
  auto duplicate =
      run("INSERT INTO chat_folder_chats (folder_id, chat_id, added_at) VALUES (1, 10, 2)");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().message(), "chat folder limit is 50");
}

TEST_F(SchemaTest, FolderNamesAreOneToSixtyFourCharactersAfterTrimming) {
  const auto insert = [&](const std::string &name) {
    auto statement = db->connection().prepare(
        "INSERT INTO chat_folders (name, created_at, updated_at) VALUES (?1, 1, 1)");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind(1, name));
    return statement->execute().has_value();
  };
  EXPECT_FALSE(insert("   "));
  EXPECT_TRUE(insert("  " + std::string(64, 'n') + "  "));
  EXPECT_FALSE(insert(std::string(65, 'n')));
}

TEST_F(SchemaTest, AddColumnIfMissingRefusesIdentifiersThatAreNotPlainNames) {
  EXPECT_TRUE(store::schema::add_column_if_missing(db->connection(), "chats", "title",
                                                   "TEXT")); // present: nothing happens
  EXPECT_TRUE(
      store::schema::add_column_if_missing(db->connection(), "chats", "extra_note", "TEXT"));
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM pragma_table_info('chats') WHERE name = 'extra_note'"),
            1);
  for (const auto &[table, column] :
       {std::pair{"chats); DROP TABLE chats; --", "x"},
        std::pair{"chats", "x INTEGER; DROP TABLE chats"}, std::pair{"", "x"}}) {
    auto added = store::schema::add_column_if_missing(db->connection(), table, column, "TEXT");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), "Query is not read-only");
  }
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM chats"), 2);
}

} // namespace
