// Upgrades of older files to version 13. The old files are built here: a version-7 layout as
// plain SQLite, and versions 10 to 14 by stepping a new file back.
#include "client_core/storage/schema.hpp"

#include <csignal>

#include "child_processes.hpp"
#include "client_core/storage/open_steps.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::testing::StoreTest;
namespace store = client_core::storage;

// A version-7 file: the early tables, messages with the four old statuses.
std::string version_7_file(std::string_view status_list) {
  // The status list is spliced into the CHECK between two raw strings, so callers choose whether
  // the file has the narrow or the wide one. The four messages cover the pin cases: a time in
  // seconds, pinned without a time, a time already in milliseconds, and an unpinned row with a
  // leftover time. The gaps in the ids show whether an upgrade keeps ids or numbers the rows
  // afresh.
  return R"sql(
    CREATE TABLE local_users (id INTEGER PRIMARY KEY AUTOINCREMENT, display_name TEXT NOT NULL,
                              avatar_path TEXT, created_at INTEGER NOT NULL);
    CREATE TABLE chats (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,
                        subtitle TEXT NOT NULL DEFAULT '',
                        kind TEXT NOT NULL CHECK(kind IN ('direct', 'group', 'channel')),
                        unread_count INTEGER NOT NULL DEFAULT 0,
                        is_pinned INTEGER NOT NULL DEFAULT 0, is_muted INTEGER NOT NULL DEFAULT 0,
                        updated_at INTEGER NOT NULL);
    CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT,
                           chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
                           author_name TEXT NOT NULL, body TEXT NOT NULL, sent_at INTEGER NOT NULL,
                           direction TEXT NOT NULL CHECK(direction IN ('incoming', 'outgoing')),
                           status TEXT NOT NULL CHECK(status IN ()sql" +
         std::string(status_list) + R"sql()),
                           is_pinned INTEGER NOT NULL DEFAULT 0, pinned_at INTEGER);
    CREATE INDEX idx_messages_chat_sent ON messages(chat_id, sent_at, id);
    CREATE INDEX idx_messages_body ON messages(body);
    CREATE TRIGGER messages_touch_chat AFTER INSERT ON messages BEGIN
      UPDATE chats SET updated_at = NEW.sent_at WHERE id = NEW.chat_id;
    END;
    CREATE TABLE chat_unread_markers (
      chat_id INTEGER PRIMARY KEY REFERENCES chats(id) ON DELETE CASCADE,
      message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE);
    INSERT INTO chats (id, title, kind, unread_count, updated_at) VALUES
      (1, 'one', 'direct', 1, 1), (2, 'two', 'group', 0, 1);
    INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status, is_pinned,
                          pinned_at) VALUES
      (3, 1, 'a', 'seconds', 1700000000, 'incoming', 'synced', 1, 1700000000),
      (5, 1, 'a', 'null pin', 1700000001, 'incoming', 'synced', 1, NULL),
      (8, 2, 'a', 'millis', 1700000002, 'outgoing', 'sent_local', 1, 1700000000000),
      (9, 2, 'a', 'unpinned', 1700000003, 'outgoing', 'failed', 0, 5);
    -- a marker left pointing at a message that is long gone
    INSERT INTO chat_unread_markers (chat_id, message_id) VALUES (1, 999);
    PRAGMA user_version = 7;
  )sql";
}

// Spacing, quotes and order matter in both lists: they are pasted into SQL, and the wide one is
// later searched for letter by letter in the stored table definition.
constexpr std::string_view old_list = "'draft', 'sent_local', 'synced', 'failed'";
constexpr std::string_view wide_list =
    "'draft', 'sent_local', 'synced', 'failed', 'delivered', 'read'";

// A test shapes an old file at `path`, through make_plain or step_back, and then lets an ordinary
// open upgrade it. Connections are closed before the file is changed again, which is why many
// tests put an open inside its own block.
class MigrationTest : public StoreTest {
protected:
  fs::path path = folder() / "m" / "messenger.sqlite3";

  // A new file set back to `version` with `sql`, then closed.
  void step_back(int version, const std::string &sql) {
    // Opening comes first, so a missing file is created at the current schema and an existing
    // older one is upgraded before `sql` runs. Statements that drop something can therefore rely
    // on it being there, unless the file carries a newer version, which an open leaves alone.
    auto db = open_ok(path);
    // The version is set last, after the layout has been changed to match it. The added semicolon
    // lets `sql` end with or without one, as an empty statement does no harm.
    exec(db, sql + "; PRAGMA user_version = " + std::to_string(version) + ";");
  }
  // The SQL text is part of each line, so a table or trigger rebuilt with different wording shows
  // up even when its name is unchanged. Automatic indexes have no SQL, and COALESCE keeps their
  // lines from turning null.
  std::vector<std::string> schema(store::SqliteStore &db) {
    return texts(db, "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master "
                     "ORDER BY type, name");
  }
};

// SQLite refuses to drop a column that an index or trigger still uses, so tests run this before
// they remove columns from the tables.
constexpr const char *remove_unread_machinery =
    "DROP TRIGGER messages_unread_insert; DROP TRIGGER messages_unread_update;"
    "DROP TRIGGER messages_unread_delete; DROP INDEX idx_messages_unread;"
    "DROP INDEX idx_messages_unread_pending; DROP TABLE message_local_reads";

TEST_F(MigrationTest, Version7FileKeepsItsRowsAndGainsTheWiderStatus) {
  make_plain(path, version_7_file(old_list));
  auto db = open_ok(path);
  EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
  // Ids must survive as they are, because other rows refer to messages by id.
  EXPECT_EQ(texts(db, "SELECT id || ' ' || body || ' ' || status FROM messages ORDER BY id"),
            (std::vector<std::string>{"3 seconds synced", "5 null pin synced",
                                      "8 millis sent_local", "9 unpinned failed"}));
  const std::string table =
      one<std::string>(db, "SELECT sql FROM sqlite_master WHERE name = 'messages'");
  // The stored definition must hold the wide list exactly, which shows that the CHECK itself was
  // changed and not just the rows.
  EXPECT_NE(table.find(wide_list), std::string::npos) << table;
  // Dropping a table in SQLite also drops its indexes and triggers, so a rebuild of messages has
  // to put the old ones back and add the new ones.
  for (const char *name : {"idx_messages_chat_sent", "idx_messages_body", "messages_touch_chat",
                           "messages_unread_insert", "messages_server_message_id_unique"})
    EXPECT_EQ(
        one(db, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + name + "'"), 1)
        << name;
  // Both values would break the version-7 CHECK, so these updates pass only with the wider list in
  // force.
  exec(db, "UPDATE messages SET status = 'read' WHERE id = 3; "
           "UPDATE messages SET status = 'delivered' WHERE id = 8");
  // The marker for chat 1 pointed at message 999, which does not exist, and the upgrade must clear
  // it away.
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM chat_unread_markers"), 0);
  // The old file claimed one unread message. Its layout had no server_message_id column, so its
  // rows have no server id, and the count ends at 0.
  EXPECT_EQ(one(db, "SELECT unread_count FROM chats WHERE id = 1"), 0);
  // Foreign key enforcement belongs to the connection and not to the file, so it has to be on
  // again once the upgrade is over.
  EXPECT_EQ(one(db, "PRAGMA foreign_keys"), 1);
}

TEST_F(MigrationTest, PinTimesInSecondsBecomeMilliseconds) {
  make_plain(path, version_7_file(old_list));
  auto db = open_ok(path);
  // Message 3 goes from 1700000000 to 1700000000000. Message 5 was pinned without a time, so its
  // sent time 1700000001 is used and multiplied by 1000. Message 8 already held milliseconds and
  // is not multiplied again, and unpinned message 9 keeps its 5.
  EXPECT_EQ(
      texts(db, "SELECT id || ' ' || COALESCE(pinned_at, 'null') FROM messages ORDER BY id"),
      (std::vector<std::string>{"3 1700000000000", "5 1700000001000", "8 1700000000000", "9 5"}));
}

TEST_F(MigrationTest, AlreadyWideStatusIsNotRebuilt) {
  make_plain(path, version_7_file(wide_list));
  auto db = open_ok(path);
  // A rebuilt table would carry SQLite's quoted name from the rename, and the list would have
  // been widened a second time.
  const std::string table =
      one<std::string>(db, "SELECT sql FROM sqlite_master WHERE name = 'messages'");
  // The name has to stand without quotes, as in the text the old file was made with.
  EXPECT_TRUE(table.starts_with("CREATE TABLE messages (")) << table;
  // Equal first and last positions mean that the text does not occur twice.
  EXPECT_EQ(table.find(wide_list), table.rfind(wide_list));
  EXPECT_EQ(table.find("'delivered'"), table.rfind("'delivered'"));
}

TEST_F(MigrationTest, Version10GainsTheUnreadMachineryAndARecount) {
  // Takes away what the later steps add, then inserts a chat and a message. With the unread
  // triggers gone, the insert does not touch the count, so the wrong 42 is still there when the
  // upgrade begins.
  step_back(10, std::string(remove_unread_machinery) +
                    "; DROP TABLE discussion_cache;"
                    "ALTER TABLE chat_members DROP COLUMN profile_coordinates;"
                    "ALTER TABLE attachments DROP COLUMN spoiler;"
                    "ALTER TABLE chats DROP COLUMN message_change_cursor;"
                    "INSERT INTO chats (id, title, kind, updated_at, unread_count) "
                    "VALUES (1, 'c', 'direct', 1, 42);"
                    "INSERT INTO messages (chat_id, server_message_id, author_name, body, sent_at,"
                    " direction, status) VALUES (1, 's', 'a', 'b', 1, 'incoming', 'synced')");
  auto db = open_ok(path);
  EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
  // The single message is incoming, synced and has a server id, so the recount replaces 42 with 1.
  EXPECT_EQ(one(db, "SELECT unread_count FROM chats WHERE id = 1"), 1);
  for (const char *name :
       {"message_local_reads", "discussion_cache", "messages_unread_insert",
        "messages_unread_update", "messages_unread_delete", "idx_messages_unread"})
    EXPECT_EQ(
        one(db, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + name + "'"), 1)
        << name;
  for (const auto &[table, column] :
       {std::pair{"chat_members", "profile_coordinates"}, std::pair{"attachments", "spoiler"},
        std::pair{"chats", "message_change_cursor"}})
    EXPECT_EQ(one(db, std::string("SELECT COUNT(*) FROM pragma_table_info('") + table +
                          "') WHERE name = '" + column + "'"),
              1)
        << column;
}

TEST_F(MigrationTest, Version12ThatAlreadyHasTheSpoilerColumnOpens) {
  // The attachments table keeps its spoiler column although the version says 12. Adding a column
  // that exists is an error in SQLite, so the upgrade has to look before it adds.
  step_back(12, "ALTER TABLE chats DROP COLUMN message_change_cursor");
  auto db = open_ok(path);
  EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM pragma_table_info('chats') "
                    "WHERE name = 'message_change_cursor'"),
            1);
}

TEST_F(MigrationTest, FailureInTheMiddleOfTheUpgradeFrom8LeavesTheFileAsItWas) {
  // Without `deleted_at` the unread recount fails, after earlier steps already ran.
  step_back(10, std::string(remove_unread_machinery) +
                    "; DROP TABLE discussion_cache;"
                    "ALTER TABLE chat_members DROP COLUMN profile_coordinates;"
                    "ALTER TABLE messages DROP COLUMN deleted_at");
  std::vector<std::string> before;
  {
    // The snapshot goes through a raw connection because SqliteStore::open would upgrade the file.
    // Key creation is refused, so the lookup must find the key that step_back's open left behind;
    // a fresh key could not decrypt the file.
    auto key = client_core::secure_storage::SecureStorage().database_key_hex(
        path, client_core::secure_storage::KeyCreation::refused);
    auto raw = store::sqlite::Connection::open(path);
    // SQLCipher needs the key before the first read of the database, so it is applied ahead of the
    // query.
    ASSERT_TRUE(key && raw && store::apply_sqlcipher_key(*raw, key->view()));
    ASSERT_TRUE(raw->query_each("SELECT type || name || COALESCE(sql, '') FROM sqlite_master "
                                "ORDER BY type, name",
                                [&](const store::sqlite::Row &row) {
                                  before.push_back(row.get<std::string>(0).value());
                                  // An empty successful result tells query_each to go on with the
                                  // next row.
                                  return store::sqlite::Result<void>();
                                }));
  }
  auto opened = store::SqliteStore::open(path);
  ASSERT_FALSE(opened);
  // The message must name the missing column, which ties the failure to the recount and not to
  // some other problem, such as the key.
  EXPECT_NE(opened.error().message().find("deleted_at"), std::string::npos)
      << opened.error().message();

  // A second raw look, again without SqliteStore::open, so that what is compared is the file as
  // the failed upgrade left it.
  auto key = client_core::secure_storage::SecureStorage().database_key_hex(
      path, client_core::secure_storage::KeyCreation::refused);
  auto raw = store::sqlite::Connection::open(path);
  ASSERT_TRUE(key && raw && store::apply_sqlcipher_key(*raw, key->view()));
  std::vector<std::string> after;
  ASSERT_TRUE(raw->query_each("SELECT type || name || COALESCE(sql, '') FROM sqlite_master "
                              "ORDER BY type, name",
                              [&](const store::sqlite::Row &row) {
                                after.push_back(row.get<std::string>(0).value());
                                return store::sqlite::Result<void>();
                              }));
  // Tables, columns or triggers made by the steps before the failure would appear here as extra or
  // changed lines.
  EXPECT_EQ(after, before);
  // SQLite keeps user_version in the database itself, so it rolls back together with the schema,
  // and the next open starts again from 10.
  EXPECT_EQ(raw->pragma_query<int64_t>("user_version").value(), 10);
}

TEST_F(MigrationTest, NewerVersionOnlyGetsTheConnectionSettings) {
  // Version 14 lies above the current 13. The dropped table serves as a probe: were any repair run
  // on the file, discussion_cache would be back.
  step_back(14, "DROP TABLE discussion_cache");
  auto db = open_ok(path);
  EXPECT_EQ(one(db, "PRAGMA user_version"), 14);
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'discussion_cache'"), 0);
  // Both settings below are held per connection, so they apply even though the file itself is left
  // alone.
  EXPECT_EQ(one(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(one(db, "PRAGMA synchronous"), 1); // NORMAL
}

TEST_F(MigrationTest, ACurrentFileWithoutTheLookupIndexesGainsThem) {
  constexpr const char *drop = "DROP INDEX idx_attachments_message; DROP INDEX "
                               "idx_messages_reply_to; DROP INDEX idx_messages_unread_pending";
  constexpr const char *count = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name "
                                "IN ('idx_attachments_message', 'idx_messages_reply_to', "
                                "'idx_messages_unread_pending')";
  // The version stays at 13, so no numbered step is due, and the indexes can come back only
  // through a check made on a file that is already current.
  step_back(13, drop);
  {
    auto db = open_ok(path);
    EXPECT_EQ(one(db, count), 3);
  }
  // The open in the block above restored all three indexes, so the same drops work a second time,
  // now on a file marked as newer.
  step_back(14, drop);
  auto db = open_ok(path);
  EXPECT_EQ(one(db, count), 0);
}

TEST_F(MigrationTest, ACurrentFileWithoutTheKeyTablesGainsThemAndKeepsItsVersion) {
  // Three tables and two of their indexes make five names. Dropping a table takes its indexes with
  // it, so the first case below leaves none of them and the second leaves three.
  constexpr const char *count =
      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('device_identity_pins', "
      "'superseded_chat_keys', 'idx_superseded_chat_keys_chat', 'withheld_messages', "
      "'idx_withheld_messages_chat')";
  // None of them, or only the table of withheld messages that later programs added.
  for (const char *drop : {"DROP TABLE device_identity_pins; DROP TABLE superseded_chat_keys; "
                           "DROP TABLE withheld_messages",
                           "DROP TABLE withheld_messages"}) {
    // Adds the drop statement to failure messages, since both cases run through the same checks.
    SCOPED_TRACE(drop);
    {
      // Back to a whole current file first.
      step_back(13, "SELECT 1");
      auto whole = open_ok(path);
    }
    step_back(13, drop);
    {
      auto db = open_ok(path);
      EXPECT_EQ(one(db, count), 5);
      EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
      // Only what was missing is made: the next open writes nothing.
      const auto before = schema(db);
      // The second connection is opened while the first is still in use, and it must find the
      // schema complete and leave it unchanged.
      auto again = open_ok(path);
      EXPECT_EQ(schema(again), before);
    }
    // A newer program's file is left as it is.
    step_back(14, drop);
    auto db = open_ok(path);
    // The bound covers both cases: 0 names remain after the first drop and 3 after the second.
    EXPECT_LT(one(db, count), 5);
  }
}

// An older program's unread triggers count the whole chat on every write.
std::string counting_unread_triggers() {
  const std::string count = "(SELECT COUNT(*) FROM messages WHERE messages.chat_id = %s AND "
                            "direction = 'incoming' AND status <> 'read' AND server_message_id "
                            "IS NOT NULL AND deleted_at IS NULL AND message_type <> 'system')";
  // Puts one chat expression into the count and the WHERE alike. With NEW.chat_id, the result sets
  // unread_count of the row with id = NEW.chat_id to the number of unread messages whose chat_id
  // is NEW.chat_id.
  const auto recount = [&](const std::string &chat) {
    std::string text = count;
    text.replace(text.find("%s"), 2, chat);
    return "UPDATE chats SET unread_count = " + text + " WHERE id = " + chat + ";";
  };
  // The update trigger recounts the OLD and the NEW chat, because a message whose chat_id changes
  // alters both numbers. The text ends in a semicolon, so further statements can follow directly.
  return "DROP TRIGGER messages_unread_insert; DROP TRIGGER messages_unread_update;"
         "DROP TRIGGER messages_unread_delete;"
         "CREATE TRIGGER messages_unread_insert AFTER INSERT ON messages BEGIN " +
         recount("NEW.chat_id") +
         " END; CREATE TRIGGER messages_unread_update AFTER UPDATE OF status, direction, "
         "deleted_at, message_type, server_message_id, chat_id ON messages BEGIN " +
         recount("OLD.chat_id") + recount("NEW.chat_id") +
         " END; CREATE TRIGGER messages_unread_delete AFTER DELETE ON messages BEGIN " +
         recount("OLD.chat_id") + " END;";
}

// The update to 42 comes last on purpose: the inserts fire whatever unread triggers exist, and
// these would overwrite a number set earlier. There is no semicolon at the end, so statements
// added after it must begin with one.
constexpr const char *unread_rows =
    "INSERT INTO chats (id, title, kind, updated_at) VALUES (1, 'c', 'direct', 1);"
    "INSERT INTO messages (chat_id, server_message_id, author_name, body, sent_at, direction, "
    "status) VALUES (1, 's1', 'a', 'b', 1, 'incoming', 'synced'), "
    "(1, 's2', 'a', 'b', 2, 'incoming', 'synced');"
    "UPDATE chats SET unread_count = 42";

TEST_F(MigrationTest, CountingUnreadTriggersAreReplacedAndTheNumbersCountedOnce) {
  // The version is already 13, so the old triggers have to be recognised by what they contain, not
  // by the version number.
  step_back(13, counting_unread_triggers() + unread_rows);
  std::vector<std::string> upgraded;
  {
    auto db = open_ok(path);
    EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
    // Two incoming messages with server ids are unread, so 42 becomes 2.
    EXPECT_EQ(one(db, "SELECT unread_count FROM chats WHERE id = 1"), 2);
    // The names stay the same after the replacement, so the check looks inside the trigger text
    // for a COUNT.
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                      "'messages_unread_%' AND sql LIKE '%COUNT(%'"),
              0);
    // Moves the number from 2 to 1 through the new trigger, which shows that it works without
    // counting the chat.
    exec(db, "UPDATE messages SET status = 'read' WHERE server_message_id = 's1'");
    EXPECT_EQ(one(db, "SELECT unread_count FROM chats WHERE id = 1"), 1);
    upgraded = schema(db);
  }
  // Done once: the next open writes nothing.
  auto db = open_ok(path);
  EXPECT_EQ(schema(db), upgraded);
  EXPECT_EQ(one(db, "SELECT unread_count FROM chats WHERE id = 1"), 1);
}

// Every step of an upgrade runs in the open's one transaction: a process killed with all of them
// done but not committed (the search index filled from thousands of messages, the longest step)
// leaves the file as it was, and the next open upgrades it whole.
TEST_F(MigrationTest, AnUpgradeKilledBeforeItsCommitLeavesTheFileAsItWas) {
  // The search table and its triggers are dropped before 3000 messages go in, from 'Harbour 1' to
  // 'Harbour 3000', so the upgrade has to index them all itself. The inserts also fire the old
  // counting triggers, which bring chat 1 from 42 back to 2, as the new rows are outgoing and have
  // no server id.
  step_back(13, counting_unread_triggers() + unread_rows +
                    ";DROP TRIGGER message_search_insert; DROP TRIGGER message_search_update;"
                    "DROP TRIGGER message_search_delete; DROP TABLE message_search;"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                    " INSERT INTO messages (chat_id, author_name, body, sent_at, direction, status)"
                    " SELECT 1, 'a', 'Harbour ' || i, i, 'outgoing', 'synced' FROM n");
  // Reads the file without upgrading it. The unread counts are listed along with the schema, so a
  // change to the data would show as well as a change to the tables.
  const auto raw_schema = [&] {
    auto key = client_core::secure_storage::SecureStorage().database_key_hex(
        path, client_core::secure_storage::KeyCreation::refused);
    auto raw = store::sqlite::Connection::open(path);
    EXPECT_TRUE(key && raw && store::apply_sqlcipher_key(*raw, key->view()));
    std::vector<std::string> found;
    EXPECT_TRUE(raw->query_each(
        "SELECT type || name || COALESCE(sql, '') FROM sqlite_master UNION ALL SELECT "
        "unread_count FROM chats ORDER BY 1",
        [&](const store::sqlite::Row &row) {
          // Schema rows are text and the counts are integers. Text is tried first, and a row that
          // is not text falls back to its integer value.
          found.push_back(row.is_null(0) ? "<null>"
                                         : row.get<std::string>(0).value_or(
                                               std::to_string(row.get<int64_t>(0).value_or(-1))));
          return store::sqlite::Result<void>();
        }));
    return found;
  };
  const std::vector<std::string> before = raw_schema();
  const auto statuses = velmora::testing::run_together(1, [&] {
    // The hook is set inside the child process, so the later open in the test process runs through
    // the same step unharmed.
    common::step_hook::set([](std::string_view step) {
      // SIGKILL cannot be caught, so no destructor runs and no rollback is issued. What protects
      // the file is SQLite's own journal, read by whoever opens it next.
      if (step == "schema upgraded") ::raise(SIGKILL);
    });
    (void)store::SqliteStore::open(path);
    return 3; // the step was never reached
  });
  ASSERT_EQ(statuses.size(), 1u);
  // If the step name did not match, the child would exit normally with 3 and the comparison below
  // would prove nothing, so the test stops here unless the kill happened.
  ASSERT_TRUE(WIFSIGNALED(statuses[0]) && WTERMSIG(statuses[0]) == SIGKILL);
  // This comes before open_ok, which would upgrade the file and hide what the killed process left.
  EXPECT_EQ(raw_schema(), before);
  auto db = open_ok(path);
  EXPECT_EQ(one(db, "SELECT unread_count FROM chats WHERE id = 1"), 2);
  // The matches are 1 + 10 + 100 bodies, all from the index the second open filled. 'Harbour 129'
  // is not among them, as its 29 does not directly follow the word.
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM message_search WHERE message_search MATCH "
                    "'\"harbour 29\"'"),
            111); // 29, 290-299, 2900-2999
}

TEST_F(MigrationTest, RepeatedLegacyPathChangesNothing) {
  make_plain(path, version_7_file(old_list));
  std::vector<std::string> first;
  {
    auto db = open_ok(path);
    first = schema(db);
    // An upgraded file is marked as version 0 although it has all its tables, so the next open
    // walks the steps over a schema that already contains their results.
    exec(db, "PRAGMA user_version = 0");
  }
  auto db = open_ok(path);
  // Each step must notice that its work is done: the schema text stays the same and the four
  // messages are neither lost nor copied.
  EXPECT_EQ(schema(db), first);
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM messages"), 4);
}

// A new file is made at the current schema in one script; the steps an old file walks must end at
// exactly the same place. A file at version 1 with nothing in it walks every step from the start.
class NewFileSchemaTest : public StoreTest {
protected:
  static store::sqlite::Connection fresh(const fs::path &path, int version) {
    fs::create_directories(path.parent_path());
    auto db = store::sqlite::Connection::open(path);
    EXPECT_TRUE(db) << db.error().message();
    if (version != 0) {
      EXPECT_TRUE(db->execute_batch("PRAGMA user_version = " + std::to_string(version)));
    }
    auto migrated = store::schema::migrate(*db);
    EXPECT_TRUE(migrated) << migrated.error().message();
    // The connection sits inside a result object, so it has to be moved out explicitly; a plain
    // return of *db would ask for a copy.
    return std::move(*db);
  }

  // Each row of `sql` as its columns joined by '|'.
  static std::vector<std::string> rows(store::sqlite::Connection &db, const std::string &sql) {
    // A null becomes <null>, an integer its digits, and a value that is neither integer nor text a
    // question mark. A chat with the title 'two', no remote id and the role 'admin' gives
    // "two|<null>|admin".
    std::vector<std::string> found;
    auto done = db.query_each(sql, [&](const store::sqlite::Row &row) {
      std::string line;
      for (int i = 0; i < row.column_count(); ++i) {
        if (i > 0) line += '|';
        if (row.is_null(i))
          line += "<null>";
        else if (auto number = row.get<int64_t>(i))
          line += std::to_string(*number);
        else
          line += row.get<std::string>(i).value_or("?");
      }
      found.push_back(line);
      return store::sqlite::Result<void>();
    });
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message());
    return found;
  }

  // The aspects are kept apart so that a mismatch points to columns, keys, indexes or triggers,
  // and not just to a difference somewhere.
  struct Shape {
    std::vector<std::string> columns, foreign_keys, indexes, index_columns, triggers, tables,
        contents;
  };

  static Shape shape_of(store::sqlite::Connection &db) {
    // Starts with WHERE and uses the alias m, so it fits only behind queries that call
    // sqlite_master m. SQLite's internal tables, whose names begin with sqlite_, are left out.
    constexpr const char *tables = " WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'";
    Shape shape;
    // Ordering by cid makes the position of a column count, so the same columns in another order
    // are a difference.
    shape.columns = rows(db, std::string("SELECT m.name, p.* FROM sqlite_master m, "
                                         "pragma_table_info(m.name) p") +
                                 tables + " ORDER BY m.name, p.cid");
    shape.foreign_keys = rows(db, std::string("SELECT m.name, p.* FROM sqlite_master m, "
                                              "pragma_foreign_key_list(m.name) p") +
                                      tables + " ORDER BY m.name, p.id, p.seq");
    // The LEFT JOIN keeps an index that has no row of its own in sqlite_master. Indexes that
    // SQLite makes for a UNIQUE or PRIMARY KEY rule have no SQL and show as <null>.
    shape.indexes = rows(db, std::string("SELECT m.name, p.name, p.\"unique\", p.origin, "
                                         "p.partial, i.sql FROM sqlite_master m JOIN "
                                         "pragma_index_list(m.name) p LEFT JOIN sqlite_master i "
                                         "ON i.type = 'index' AND i.name = p.name") +
                                 tables + " ORDER BY m.name, p.name");
    // The xinfo form also reports sort direction and collation, which the plain column list of an
    // index leaves out.
    shape.index_columns = rows(db, "SELECT i.name, x.* FROM sqlite_master i, "
                                   "pragma_index_xinfo(i.name) x WHERE i.type = 'index' ORDER BY "
                                   "i.name, x.seqno");
    shape.triggers = rows(db, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = "
                              "'trigger' ORDER BY name");
    shape.tables = rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
    // Not sqlite_sequence: the steps' rebuild of `messages` leaves a counter of 0 there, which
    // gives the same ids as none.
    shape.contents = rows(db, "SELECT 'version', user_version FROM pragma_user_version UNION ALL "
                              "SELECT 'security', id || ',' || pin_length || ',' || "
                              "failed_attempts || ',' || locked_until FROM app_security");
    return shape;
  }
};

TEST_F(NewFileSchemaTest, TheOneScriptBuildsWhatEveryStepBuilds) {
  // Version 1 on an empty file forces the walk through the steps, while version 0 on an empty file
  // selects the one script.
  auto stepwise = fresh(folder() / "steps" / "messenger.sqlite3", 1);
  auto one_step = fresh(folder() / "new" / "messenger.sqlite3", 0);
  const Shape expected = shape_of(stepwise);
  const Shape made = shape_of(one_step);
  // Guards against two empty shapes passing as equal, for example when a query matches nothing.
  ASSERT_GT(expected.columns.size(), 150u);
  EXPECT_EQ(made.columns, expected.columns);
  EXPECT_EQ(made.foreign_keys, expected.foreign_keys);
  EXPECT_EQ(made.indexes, expected.indexes);
  EXPECT_EQ(made.index_columns, expected.index_columns);
  EXPECT_EQ(made.triggers, expected.triggers);
  EXPECT_EQ(made.tables, expected.tables);
  EXPECT_EQ(made.contents, expected.contents);
  // Equality alone would also hold if both files had stopped at the same wrong version, so the
  // number is checked by itself.
  EXPECT_EQ(expected.contents.front(), "version|13");
}

// The one script runs only on a file with nothing in it; a file at version 0 that has tables (an
// old one that never set its version) walks the steps and keeps its rows.
TEST_F(NewFileSchemaTest, AVersion0FileWithTablesWalksTheSteps) {
  const fs::path path = folder() / "old" / "messenger.sqlite3";
  make_plain(path, version_7_file(old_list) + "PRAGMA user_version = 0;");
  auto db = fresh(path, 0);
  // The version-7 chats had neither remote_id nor role; the steps add them, the first as null and
  // the second as 'admin'.
  EXPECT_EQ(rows(db, "SELECT title, remote_id, role FROM chats ORDER BY id"),
            (std::vector<std::string>{"one|<null>|admin", "two|<null>|admin"}));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM messages"), (std::vector<std::string>{"4"}));
  EXPECT_EQ(rows(db, "PRAGMA user_version"), (std::vector<std::string>{"13"}));
  // The legacy file's own index survives, which the one script would not have made.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_messages_body'"),
            (std::vector<std::string>{"1"}));
}

} // namespace
