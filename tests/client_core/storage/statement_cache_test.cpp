// The connection's statement cache: a row statement is compiled once and then only bound and
// reset, and nothing of one use (a bound value, a pending row, a failed step) reaches the next.
#include "client_core/storage/sqlite.hpp"

#include "client_core/storage/messages.hpp"
#include "rows_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace sqlite = client_core::storage::sqlite;
using velmora::testing::RowsTest;
using velmora::testing::StoreTest;

class StatementCacheTest : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    path = folder() / "cache.sqlite3";
    db.emplace(open_plain());
    ASSERT_TRUE(db->execute_batch("PRAGMA journal_mode = WAL;"
                                  "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT UNIQUE, b TEXT);"
                                  "INSERT INTO t (a, b) VALUES ('1', 'one'), ('2', 'two');"));
  }
  sqlite::Connection open_plain() {
    auto opened = sqlite::Connection::open(path);
    EXPECT_TRUE(opened) << opened.error().message();
    return std::move(*opened);
  }
  std::vector<std::string> column_b() {
    std::vector<std::string> values;
    auto done = db->query_each("SELECT COALESCE(b, '<null>') FROM t ORDER BY id",
                               [&](const sqlite::Row &row) -> sqlite::Result<void> {
                                 values.push_back(row.get<std::string>(0).value_or("?"));
                                 return {};
                               });
    EXPECT_TRUE(done);
    return values;
  }

  fs::path path;
  std::optional<sqlite::Connection> db;
};

TEST_F(StatementCacheTest, ARowStatementIsCompiledOnceAndReused) {
  const std::string_view insert = "INSERT INTO t (a, b) VALUES (?1, ?2)";
  ASSERT_TRUE(db->execute(insert, "x", "first"));
  const int64_t compiled = db->compiled_statements();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(db->execute(insert, "y" + std::to_string(i), "again"));
  EXPECT_EQ(db->query_one<int64_t>("SELECT COUNT(*) FROM t").value_or(-1), 8);
  ASSERT_EQ(db->compiled_statements(), compiled + 1); // the count just above
  EXPECT_EQ(db->query_one<int64_t>("SELECT COUNT(*) FROM t").value_or(-1), 8);
  EXPECT_EQ(db->compiled_statements(), compiled + 1);
}

TEST_F(StatementCacheTest, AValueBoundByOneUseIsGoneForTheNext) {
  const std::string_view insert = "INSERT INTO t (a, b) VALUES (?1, ?2)";
  ASSERT_TRUE(db->execute(insert, "3", "three"));
  ASSERT_TRUE(db->execute(insert, "4")); // ?2 not passed: NULL, not "three"
  EXPECT_EQ(column_b(), (std::vector<std::string>{"one", "two", "three", "<null>"}));
}

TEST_F(StatementCacheTest, AQueryReadingOneRowStartsAgainFromTheFirst) {
  const std::string_view first = "SELECT a FROM t ORDER BY id";
  EXPECT_EQ(db->query_one<std::string>(first).value_or("?"), "1");
  EXPECT_EQ(db->query_one<std::string>(first).value_or("?"), "1");
  // A callback that stops at its first row leaves the statement in the middle too.
  int seen = 0;
  const auto stop = [&](const sqlite::Row &) -> sqlite::Result<void> {
    ++seen;
    return std::unexpected(sqlite::StoreError::no_rows());
  };
  EXPECT_FALSE(db->query_each(first, stop));
  EXPECT_EQ(db->query_one<std::string>(first).value_or("?"), "1");
  EXPECT_EQ(seen, 1);
}

// A statement left on a row would keep its read snapshot: this connection would not see what
// another one committed since.
TEST_F(StatementCacheTest, AStatementGivenBackHoldsNoSnapshot) {
  EXPECT_EQ(db->query_one<std::string>("SELECT a FROM t ORDER BY id").value_or("?"), "1");
  auto other = open_plain();
  ASSERT_TRUE(other.execute("INSERT INTO t (a, b) VALUES ('5', 'five')"));
  EXPECT_EQ(db->query_one<int64_t>("SELECT COUNT(*) FROM t").value_or(-1), 3);
  // Nor does it keep the log from being checkpointed whole.
  EXPECT_EQ(db->query_one<std::string>("SELECT a FROM t ORDER BY id").value_or("?"), "1");
  auto busy = other.query_one<int64_t>("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(busy) << busy.error().message();
  EXPECT_EQ(*busy, 0);
}

TEST_F(StatementCacheTest, AFailedStepLeavesTheStatementUsable) {
  const std::string_view insert = "INSERT INTO t (a, b) VALUES (?1, ?2)";
  auto clash = db->execute(insert, "1", "duplicate");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().code(), 2067); // SQLITE_CONSTRAINT_UNIQUE
  ASSERT_TRUE(db->execute(insert, "6", "six"));
  EXPECT_EQ(column_b(), (std::vector<std::string>{"one", "two", "six"}));
}

TEST_F(StatementCacheTest, ANestedQueryOfTheSameTextGetsAStatementOfItsOwn) {
  const std::string_view all = "SELECT a FROM t WHERE id >= ?1 ORDER BY id";
  std::vector<std::string> pairs;
  auto outer = db->query_each(
      all,
      [&](const sqlite::Row &row) -> sqlite::Result<void> {
        const std::string a = row.get<std::string>(0).value_or("?");
        return db->query_each(
            all,
            [&](const sqlite::Row &inner) -> sqlite::Result<void> {
              pairs.push_back(a + inner.get<std::string>(0).value_or("?"));
              return {};
            },
            int64_t{1});
      },
      int64_t{1});
  ASSERT_TRUE(outer) << outer.error().message();
  EXPECT_EQ(pairs, (std::vector<std::string>{"11", "12", "21", "22"}));
  // The cached one came back: a later use compiles nothing.
  const int64_t compiled = db->compiled_statements();
  EXPECT_EQ(db->query_one<std::string>(all, int64_t{2}).value_or("?"), "2");
  EXPECT_EQ(db->compiled_statements(), compiled);
}

// The one-call helpers bind text without a copy, since their arguments outlive the statement's
// use; a statement of the caller's own still copies, so its values may go before it runs.
TEST_F(StatementCacheTest, BoundTextIsCopiedOnlyWhereTheCallerMayDropIt) {
  const std::string_view insert = "INSERT INTO t (a, b) VALUES (?1, ?2)";
  ASSERT_TRUE(db->execute(insert, std::string(300, 'k') + "1", std::string(500, 'v')));
  EXPECT_EQ(
      db->query_one<int64_t>("SELECT length(b) FROM t WHERE a = ?1", std::string(300, 'k') + "1")
          .value_or(-1),
      500);
  auto own = db->prepare(insert);
  ASSERT_TRUE(own);
  {
    const std::string a = "own", b(400, 'w');
    ASSERT_TRUE(own->bind_all(a, b));
  }
  ASSERT_TRUE(own->execute());
  EXPECT_EQ(db->query_one<std::string>("SELECT b FROM t WHERE a = 'own'").value_or("?"),
            std::string(400, 'w'));
}

// A PRAGMA's answer may be fixed when it is compiled, so it is compiled on every use.
TEST_F(StatementCacheTest, APragmaSeesTheSchemaChangeOfAnotherConnection) {
  const auto columns = [&] {
    std::vector<std::string> names;
    EXPECT_TRUE(db->query_each("PRAGMA table_info(t)", [&](const sqlite::Row &row) {
      names.push_back(row.get<std::string>(1).value_or("?"));
      return sqlite::Result<void>();
    }));
    return names;
  };
  EXPECT_EQ(columns(), (std::vector<std::string>{"id", "a", "b"}));
  auto other = open_plain();
  ASSERT_TRUE(other.execute_batch("ALTER TABLE t ADD COLUMN c TEXT"));
  EXPECT_EQ(columns(), (std::vector<std::string>{"id", "a", "b", "c"}));
  ASSERT_TRUE(db->execute_batch("ALTER TABLE t ADD COLUMN d TEXT"));
  EXPECT_EQ(columns(), (std::vector<std::string>{"id", "a", "b", "c", "d"}));
}

TEST_F(StatementCacheTest, ACachedStatementFollowsASchemaChange) {
  const std::string_view everything = "SELECT * FROM t ORDER BY id";
  const auto width = [&] {
    int count = 0;
    EXPECT_TRUE(db->query_each(everything, [&](const sqlite::Row &row) {
      count = row.column_count();
      return sqlite::Result<void>();
    }));
    return count;
  };
  EXPECT_EQ(width(), 3);
  auto other = open_plain();
  ASSERT_TRUE(other.execute_batch("ALTER TABLE t ADD COLUMN c TEXT"));
  EXPECT_EQ(width(), 4);
}

TEST_F(StatementCacheTest, ManyDifferentTextsStayCorrectPastTheCachesBound) {
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(db->query_one<int64_t>("SELECT " + std::to_string(i) + " + ?1", int64_t{round})
                    .value_or(-1),
                i + round);
}

TEST_F(StatementCacheTest, ATransactionRolledBackOrCommittedLeavesNoStatementBusy) {
  {
    auto transaction = db->begin(sqlite::TransactionKind::immediate);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db->execute("INSERT INTO t (a, b) VALUES ('7', 'seven')"));
  }
  EXPECT_EQ(column_b(), (std::vector<std::string>{"one", "two"}));
  auto transaction = db->begin(sqlite::TransactionKind::immediate);
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(db->execute("INSERT INTO t (a, b) VALUES ('8', 'eight')"));
  ASSERT_TRUE(transaction->commit());
  EXPECT_EQ(column_b(), (std::vector<std::string>{"one", "two", "eight"}));
  // Another connection can take the write lock at once.
  auto other = open_plain();
  EXPECT_TRUE(other.execute_batch("BEGIN IMMEDIATE; ROLLBACK;"));
}

TEST_F(StatementCacheTest, ATransactionBegunInsideAnotherIsASavepointOfIt) {
  auto outer = db->begin(sqlite::TransactionKind::immediate);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(db->execute("INSERT INTO t (a, b) VALUES ('3', 'three')"));
  {
    auto taken_back = db->begin(sqlite::TransactionKind::immediate);
    ASSERT_TRUE(taken_back) << taken_back.error().message();
    ASSERT_TRUE(db->execute("INSERT INTO t (a, b) VALUES ('4', 'four')"));
    {
      auto kept = db->begin();
      ASSERT_TRUE(kept);
      ASSERT_TRUE(db->execute("INSERT INTO t (a, b) VALUES ('5', 'five')"));
      ASSERT_TRUE(kept->commit());
    }
  } // rolled back: its own row and the one its kept savepoint wrote
  {
    auto kept = db->begin();
    ASSERT_TRUE(kept);
    ASSERT_TRUE(db->execute("INSERT INTO t (a, b) VALUES ('6', 'six')"));
    ASSERT_TRUE(kept->commit());
  }
  EXPECT_EQ(column_b(), (std::vector<std::string>{"one", "two", "three", "six"}));
  // Nothing is in the file before the outer commit; a rollback of it takes back all.
  auto other = open_plain();
  EXPECT_EQ(other.query_one<int64_t>("SELECT COUNT(*) FROM t").value_or(-1), 2);
  ASSERT_TRUE(outer->commit());
  EXPECT_EQ(other.query_one<int64_t>("SELECT COUNT(*) FROM t").value_or(-1), 4);
  {
    auto dropped = db->begin(sqlite::TransactionKind::immediate);
    ASSERT_TRUE(dropped);
    auto inner = db->begin();
    ASSERT_TRUE(inner);
    ASSERT_TRUE(db->execute("INSERT INTO t (a, b) VALUES ('7', 'seven')"));
    ASSERT_TRUE(inner->commit());
  }
  EXPECT_EQ(column_b(), (std::vector<std::string>{"one", "two", "three", "six"}));
  EXPECT_TRUE(other.execute_batch("BEGIN IMMEDIATE; ROLLBACK;"));
}

// The store's own row operations: after a first use, writing and reading messages compiles no
// statement at all.
class StoreStatementReuseTest : public RowsTest {};

TEST_F(StoreStatementReuseTest, MessageWritesAndPageReadsCompileNothingAfterTheirFirstUse) {
  const int64_t chat = add_chat("c");
  const auto write_and_read = [&](int i) {
    client_core::models::NewMessage record;
    record.chat_id = chat;
    record.author_name = "Ann";
    record.body = "message " + std::to_string(i);
    record.sent_at = 100 + i;
    auto inserted = store().insert_message(record);
    ASSERT_TRUE(inserted) << inserted.error().message();
    exec("INSERT INTO attachments (message_id, file_name, mime_type, local_path, created_at) "
         "VALUES (" +
         std::to_string(inserted->id) + ", 'f', 'image/png', '/nowhere', 1)");
    auto page = store().latest_messages_from(chat, 50, std::nullopt);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(page->back().body, record.body);
    auto found = store().message(inserted->id);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->attachments.size(), 1u);
  };
  write_and_read(0);
  const int64_t compiled = store().connection().compiled_statements();
  for (int i = 1; i < 6; ++i)
    write_and_read(i);
  // `exec` runs its text as a batch, compiled each time; nothing else is.
  EXPECT_EQ(store().connection().compiled_statements(), compiled + 5);
}

// The rest of the row operations that run once per delivered or received message, and the
// settings reads of every screen: after a first use they compile nothing either.
TEST_F(StoreStatementReuseTest, ReceiptsMembersGifsAndSettingsCompileNothingAfterTheirFirstUse) {
  exec("INSERT INTO local_users (display_name, created_at) VALUES ('me', 1)");
  const int64_t owner = store().connection().last_insert_rowid();
  const int64_t chat = add_chat("c");
  const auto use_each = [&](int i) {
    const std::vector<std::string> ids = {"s" + std::to_string(i)};
    auto queued = store().queue_read_receipts(owner, ids);
    ASSERT_TRUE(queued) << queued.error().message();
    client_core::models::ChatMember member;
    member.public_user_id = 7;
    member.username = "user" + std::to_string(i); // a changed list is written again
    auto members = store().replace_chat_members(chat, std::span(&member, 1));
    ASSERT_TRUE(members) << members.error().message();
    auto media = store().gif_media(owner, "gif");
    ASSERT_TRUE(media) << media.error().message();
    auto policy = store().cache_policy();
    ASSERT_TRUE(policy) << policy.error().message();
    auto pin = store().pin_security_state();
    ASSERT_TRUE(pin) << pin.error().message();
  };
  use_each(0);
  const int64_t compiled = store().connection().compiled_statements();
  for (int i = 1; i < 4; ++i)
    use_each(i);
  EXPECT_EQ(store().connection().compiled_statements(), compiled);
}

} // namespace
