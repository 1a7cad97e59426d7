/*
 * Opens databases from many starting states (absent, empty, plain, encrypted, half converted) and
 * judges the outcome from outside: the file's first bytes, its mode, the files beside it, the
 * keyring's calls and plain SQL. The keyring entry's name comes from the database path, so a file
 * copied elsewhere has no key until one is put there for its new path. The crash tests kill a
 * child process at a named step, then let an ordinary open in the parent recover what is left. The
 * last group removes folder trees, once by path and once through an open parent folder.
 */
#include "client_core/storage/sqlite_store.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child_processes.hpp"
#include "client_core/storage/attachment_files.hpp"
#include "client_core/storage/open_steps.hpp"
#include "common/confined_fs.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::secure_storage::database_key_entry_name;
using client_core::secure_storage::KeyCreation;
using client_core::secure_storage::SecureSession;
using client_core::secure_storage::SecureStorage;
using velmora::testing::make_key;
using velmora::testing::open_in_child;
using velmora::testing::run_together;
using velmora::testing::StoreTest;
namespace store = client_core::storage;

// The length is given because the literal holds a zero byte: 15 characters and the zero make 16.
// Built from the pointer alone, the view would stop at 15 and never equal a 16-byte prefix.
constexpr std::string_view plain_header{"SQLite format 3\0", 16};

// Appends to the whole file name, as SQLite does for its log files: `messenger.sqlite3` gives
// `messenger.sqlite3-wal`. The `/` operator would make it a child path instead.
fs::path side(const fs::path &path, const char *suffix) { return path.native() + suffix; }
// Works on its own copy of the path. The last extension is replaced, so `messenger.sqlite3`
// becomes `messenger.sqlite3.sqlcipher-migration`, in the same folder, where a rename can put it
// in the database's place.
fs::path conversion_copy(fs::path path) {
  return path.replace_extension("sqlite3.sqlcipher-migration");
}
// Where the plain file is set aside while the encrypted copy takes its name; the rows in it are
// still readable without a key.
fs::path conversion_backup(fs::path path) {
  return path.replace_extension("sqlite3.plaintext-migration-backup");
}

class OpenTest : public StoreTest {};

TEST_F(OpenTest, NewDatabaseInMissingAccountFolderIsPrivateAndEncrypted) {
  const fs::path path = folder() / "data" / "accounts" / "7" / "messenger.sqlite3";
  {
    auto db = open_ok(path);
    // The id follows from the `accounts/7` part of the path; nothing else passes it in.
    EXPECT_EQ(db.secure_storage().account_id(), 7);
    exec(db, "INSERT INTO chats (title, kind, updated_at) VALUES ('kept', 'direct', 1)");
    EXPECT_EQ(mode_of(path.parent_path()), 0700U);
    EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700U); // "accounts", created here too
    EXPECT_EQ(mode_of(path), 0600U);
    // The log files are looked at while the store is open, since SQLite removes them when the last
    // connection closes.
    EXPECT_EQ(mode_of(side(path, "-wal")), 0600U);
    EXPECT_EQ(mode_of(side(path, "-shm")), 0600U);
    EXPECT_EQ(one<std::string>(db, "PRAGMA journal_mode"), "wal");
  }
  // An encrypted SQLCipher file starts with its salt where a plain one has the fixed header, so
  // these 16 bytes tell the two apart without a key.
  EXPECT_NE(file_bytes(path).substr(0, 16), plain_header);
  auto again = open_ok(path);
  EXPECT_EQ(one(again, "SELECT COUNT(*) FROM chats WHERE title = 'kept'"), 1);
}

TEST_F(OpenTest, ExistingFolderKeepsItsMode) {
  const fs::path shared = folder() / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  open_ok(shared / "messenger.sqlite3");
  // Only folders the open has to create become 0700. One that was there before may be shared with
  // other files, so its mode is left alone.
  EXPECT_EQ(mode_of(shared), 0755U);
}

TEST_F(OpenTest, EmptyFileOpensAsANewDatabase) {
  const fs::path path = folder() / "empty" / "messenger.sqlite3";
  fs::create_directories(path.parent_path());
  std::ofstream(path).close();
  auto db = open_ok(path);
  // A database without a schema answers 0 here, so 13 shows that the zero-length file went through
  // the whole schema setup.
  EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
}

TEST_F(OpenTest, AFolderAsTheDatabaseFailsWithSqlitesText) {
  const fs::path path = folder() / "dir" / "messenger.sqlite3";
  // Creates a folder at the database's own path, not just its parents, so SQLite itself has to
  // refuse it.
  fs::create_directories(path);
  auto opened = store::SqliteStore::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "unable to open database file");
}

// Plain databases in awkward places: a quote in a folder name and a byte that is not UTF-8,
// which a lossy SQL literal would have sent to another file.
class PlainConversionTest : public StoreTest, public ::testing::WithParamInterface<const char *> {};

// Checks the file in three stages: plain before the open, converted while the store is open, and
// encrypted once it is closed. The last open then has to read the rows with the stored key, with
// no plain file left to fall back on.
TEST_P(PlainConversionTest, PlainDatabaseBecomesEncryptedWithTheSameRows) {
  const fs::path path = folder() / GetParam() / "messenger.sqlite3";
  make_plain(path, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                   "INSERT INTO notes (body) VALUES ('one'), ('two'), ('three');");
  ASSERT_EQ(file_bytes(path).substr(0, 16), plain_header);
  {
    auto db = open_ok(path);
    EXPECT_EQ(texts(db, "SELECT body FROM notes ORDER BY id"),
              (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
    // Nothing of the conversion is left; the log files are the encrypted database's own.
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(path.parent_path()))
      files.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"messenger.sqlite3", "messenger.sqlite3-shm",
                                               "messenger.sqlite3-wal"}));
    EXPECT_EQ(mode_of(side(path, "-wal")), 0600U);
    EXPECT_FALSE(fs::exists(conversion_backup(path)));
  }
  EXPECT_NE(file_bytes(path).substr(0, 16), plain_header);
  EXPECT_EQ(mode_of(path), 0600U);
  auto again = open_ok(path);
  EXPECT_EQ(one(again, "SELECT COUNT(*) FROM notes"), 3);
}

// The last name is split into two literals because a `\x` escape takes every hex digit that
// follows: written in one piece, the `b` of `byte` would be read as part of the number.
INSTANTIATE_TEST_SUITE_P(Places, PlainConversionTest,
                         ::testing::Values("plain", "it's here",
                                           "bad\xff"
                                           "byte"));

TEST_F(OpenTest, PlainDatabaseWithRowsOnlyInItsLogIsConvertedWhole) {
  const fs::path source = folder() / "source" / "messenger.sqlite3";
  const fs::path path = folder() / "wal-only" / "messenger.sqlite3";
  fs::create_directories(path.parent_path());
  {
    make_plain(source, "PRAGMA journal_mode = WAL; CREATE TABLE notes (body TEXT);");
    auto writer = store::sqlite::Connection::open(source);
    ASSERT_TRUE(writer);
    // With automatic checkpoints off, the committed row stays in the log. The writer must also
    // stay open until the copies are made, as closing the last connection moves the log into the
    // database and deletes it.
    ASSERT_TRUE(writer->execute_batch("PRAGMA wal_autocheckpoint = 0;"
                                      "INSERT INTO notes VALUES ('in the log');"));
    // Copied while the writer still holds them: the rows exist only in the -wal file.
    fs::copy_file(source, path);
    // The `-shm` file is not copied; it is an index that SQLite rebuilds from the log.
    fs::copy_file(side(source, "-wal"), side(path, "-wal"));
  }
  // Guards the setup: with an empty log the row would be in the main file, and the test would pass
  // without trying what it is for.
  ASSERT_GT(fs::file_size(side(path, "-wal")), 0U);
  auto db = open_ok(path);
  EXPECT_EQ(texts(db, "SELECT body FROM notes"), (std::vector<std::string>{"in the log"}));
}

TEST_F(OpenTest, StaleConversionCopyIsThrownAway) {
  const fs::path path = folder() / "stale" / "messenger.sqlite3";
  make_plain(path, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x');");
  // The plain database still stands beside this junk and holds the rows, so the copy can go. When
  // a copy stands alone it is kept, as DamagedEncryptedCopyAloneIsNeverReplacedByANewDatabase
  // checks.
  std::ofstream(conversion_copy(path)) << "junk from an interrupted attempt";
  auto db = open_ok(path);
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM notes"), 1);
  EXPECT_FALSE(fs::exists(conversion_copy(path)));
}

TEST_F(OpenTest, WrongKeyLeavesTheFileUntouched) {
  const fs::path original = folder() / "a" / "messenger.sqlite3";
  { open_ok(original); }
  const fs::path path = folder() / "b" / "messenger.sqlite3";
  fs::create_directories(path.parent_path());
  fs::copy_file(original, path);
  const std::string before = file_bytes(path);
  // Stored under the copy's own path, so the open finds a well-formed key that is not the one the
  // file was written with. It must fail on the file's content, not on the form of the key.
  keyring->put(database_key_entry_name(path), "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=");

  auto opened = store::SqliteStore::open(path);
  ASSERT_FALSE(opened);
  // SQLCipher reports a wrong key this way: the first page does not decrypt to a valid database
  // page.
  EXPECT_EQ(opened.error().message(), "file is not a database");
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_FALSE(fs::exists(conversion_copy(path)));
}

TEST_F(OpenTest, EncryptedDatabaseWithoutItsKeyIsNeverGivenANewOne) {
  const fs::path original = folder() / "a" / "messenger.sqlite3";
  { open_ok(original); }
  const fs::path path = folder() / "moved" / "messenger.sqlite3";
  fs::create_directories(path.parent_path());
  fs::copy_file(original, path);
  const std::string before = file_bytes(path);

  auto opened = store::SqliteStore::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "the database key in secure storage is missing");
  // A new key could not decrypt the existing rows, and once stored it would turn a missing key
  // into one that looks present but wrong. So the failed open must leave the entry absent.
  EXPECT_EQ(keyring->stored(database_key_entry_name(path)), std::nullopt);
  EXPECT_EQ(file_bytes(path), before);
}

TEST_F(OpenTest, KeyringProblemsFailTheOpenBeforeAnyFileExists) {
  struct Case {
    // An absent value stands for a keyring whose read fails, which differs from a keyring that has
    // no entry: the latter would let a new database get a new key.
    std::optional<std::string> stored; // entry content, or none with a failing keyring
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "could not read system secure storage: Platform secure storage failure: x"},
      {"not base64!", "the database key in secure storage is invalid"},
      {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw==",
       "the database key in secure storage has an invalid length"},
  };
  for (const Case &c : cases) {
    // The case's index, from pointer subtraction, names the folder: k0, k1, k2. Each case so has
    // its own keyring entry, and a value put for one is not seen by the next.
    const fs::path path = folder() / ("k" + std::to_string(&c - cases)) / "messenger.sqlite3";
    if (c.stored) keyring->put(database_key_entry_name(path), *c.stored);
    // Set in each pass, because the failure stays in force until it is cleared: the first case
    // turns it on, the two after it turn it off.
    keyring->fail_read(c.stored ? std::nullopt
                                : std::optional<std::string>("Platform secure storage failure: x"));
    auto opened = store::SqliteStore::open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), store::StoreError::Kind::wrapped);
    EXPECT_EQ(opened.error().message(), c.expected);
    // The key has to be fetched before SQLite touches the path; otherwise a failed open would
    // leave a file behind that a later open has to account for.
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(OpenTest, LegacyTokenMovesIntoTheKeyring) {
  const fs::path path = folder() / "accounts" / "4" / "messenger.sqlite3";
  {
    auto db = open_ok(path);
    // The first open built the schema while the table was empty, so these rows are met by the
    // second. Of the rows with a real token and a server user, 'new' (20) beats 'old' (10) and
    // 'other' (5). The 'marker' row is newest at 100, but holds no token to move.
    exec(db, "INSERT INTO local_users (display_name, created_at, server_user_id, auth_token, "
             "updated_at) VALUES ('old', 1, 5, 'stale-token', 10), ('new', 1, 5, ' tok ', 20), "
             "('other', 1, 6, 'x', 5), ('marker', 1, 8, 'secure-storage:v1', 100)");
  }
  auto db = open_ok(path);
  auto session = SecureStorage(4).session();
  ASSERT_TRUE(session && *session);
  // The token keeps its surrounding spaces: it is moved byte for byte, not trimmed.
  EXPECT_EQ(**session,
            (SecureSession{5, " tok ", "", std::numeric_limits<int64_t>::max(), std::nullopt}));
  EXPECT_EQ(
      texts(db, "SELECT auth_token FROM local_users ORDER BY id"),
      (std::vector<std::string>{"secure-storage:v1", "secure-storage:v1", "<null>", "<null>"}));
  // The inserted times were 5 to 100, so no row below 1000 means that all four were stamped anew.
  // That includes the rows of users 6 and 8, whose token became null.
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM local_users WHERE updated_at < 1000"), 0);
}

// Such a token can never become a keyring session, so it is cleared rather than kept in the
// clear; an older legacy token of the same table goes with it.
TEST_F(OpenTest, LegacyTokenWithoutServerUserIsCleared) {
  const fs::path path = folder() / "nouser" / "messenger.sqlite3";
  {
    auto db = open_ok(path);
    exec(db, "INSERT INTO local_users (display_name, created_at, server_user_id, auth_token, "
             "updated_at) VALUES ('u', 1, NULL, 'plain-token', 3), ('v', 1, 4, 'older', 2)");
  }
  // The second pass shows that the clean-up is settled after one open: the same nulls, and the
  // times still 3 and 2. Row 'v' has a server user, but its token is not moved in place of the
  // newer one.
  for (int i = 0; i < 2; ++i) {
    auto db = open_ok(path);
    EXPECT_EQ(texts(db, "SELECT COALESCE(auth_token, '<none>') || ' ' || updated_at FROM "
                        "local_users ORDER BY id"),
              (std::vector<std::string>{"<none> 3", "<none> 2"}));
  }
  EXPECT_EQ(SecureStorage().session().value(), std::nullopt);
}

TEST_F(OpenTest, MarkerIsNeverTakenForALegacyToken) {
  const fs::path path = folder() / "marker" / "messenger.sqlite3";
  {
    auto db = open_ok(path);
    exec(db, "INSERT INTO local_users (display_name, created_at, server_user_id, auth_token, "
             "updated_at) VALUES ('u', 1, 3, 'secure-storage:v1', 7)");
  }
  auto db = open_ok(path);
  // The time is still 7, so the row was not rewritten at all, not even with equal content.
  EXPECT_EQ(one(db, "SELECT updated_at FROM local_users"), 7);
  EXPECT_EQ(keyring->calls().writes, 1); // the database key only
}

TEST_F(OpenTest, KeyringFailureKeepsTheLegacyToken) {
  const fs::path path = folder() / "fail" / "messenger.sqlite3";
  {
    auto db = open_ok(path);
    exec(db, "INSERT INTO local_users (display_name, created_at, server_user_id, auth_token) "
             "VALUES ('u', 1, 3, 'tok')");
  }
  // Set after the first open has stored the database key, so the write that fails is the token's.
  keyring->fail_write("Platform secure storage failure: locked");
  auto opened = store::SqliteStore::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "could not write system secure storage: Platform secure storage failure: locked");
  keyring->fail_write(std::nullopt);
  {
    // Read the table as the failed open left it, with the connection keyed by hand.
    auto key = SecureStorage().database_key_hex(path, KeyCreation::refused);
    ASSERT_TRUE(key);
    // SqliteStore::open would move the token by itself, now that writes work again, and hide
    // whether the failed open had already cleared it. The bare connection only reads.
    auto raw = store::sqlite::Connection::open(path);
    ASSERT_TRUE(raw && store::apply_sqlcipher_key(*raw, key->view()));
    EXPECT_EQ(raw->query_one<std::string>("SELECT auth_token FROM local_users").value(), "tok");
  }
  auto db = open_ok(path);
  EXPECT_EQ(texts(db, "SELECT auth_token FROM local_users"),
            (std::vector<std::string>{"secure-storage:v1"}));
}

TEST_F(OpenTest, DemoChatsAndTheirMessagesAreRemoved) {
  const fs::path path = folder() / "demo" / "messenger.sqlite3";
  {
    auto db = open_ok(path);
    // Chats 1 to 3 match a demo chat and go. Chat 4 has the same texts as chat 2 but a remote id,
    // and chat 5 differs in its subtitle, so both stay. Of the three messages, those of chats 1
    // and 2 go with their chats, which leaves one.
    exec(db, R"sql(
      INSERT INTO chats (id, title, subtitle, kind, updated_at, remote_id) VALUES
        (1, 'Orvane News', 'Local SQLite layer is ready', 'channel', 1, NULL),
        (2, 'Design Lab', 'Glass UI can now read real app state', 'group', 1, NULL),
        (3, 'Mira', 'PostgreSQL links will live on the server side', 'direct', 1, NULL),
        (4, 'Design Lab', 'Glass UI can now read real app state', 'group', 1, 'remote-4'),
        (5, 'Design Lab', 'something else', 'group', 1, NULL);
      INSERT INTO messages (chat_id, author_name, body, sent_at, direction, status) VALUES
        (1, 'a', 'x', 1, 'incoming', 'synced'), (2, 'a', 'x', 1, 'incoming', 'synced'),
        (4, 'a', 'x', 1, 'incoming', 'synced');
    )sql");
  }
  auto db = open_ok(path);
  EXPECT_EQ(texts(db, "SELECT id FROM chats ORDER BY id"), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM messages"), 1);
}

TEST_F(OpenTest, TwoThreadsOpeningOneNewDatabaseShareOneKey) {
  const fs::path path = folder() / "race" / "messenger.sqlite3";
  std::atomic<bool> go{false};
  std::string errors[2];
  std::thread workers[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value, since the loop changes it while the thread runs. Both
    // threads spin on `go`, so the opens start close together and not one after the other's thread
    // was created.
    workers[i] = std::thread([&, i] {
      while (!go)
        std::this_thread::yield();
      auto opened = store::SqliteStore::open(path);
      if (!opened) errors[i] = opened.error().message();
    });
  }
  go = true;
  for (auto &worker : workers)
    worker.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  // One write for two opens: the later thread must take the key the first one stored. A second key
  // would replace the entry and leave the file encrypted with one that nobody holds.
  EXPECT_EQ(keyring->calls().writes, 1);
  auto db = open_ok(path);
  EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
}

// ---- interrupted conversions --------------------------------------------------------------------

constexpr int64_t history_rows = 5000;

// Global because the step hook is a plain function pointer and can carry no state. It is set
// before the child starts, which inherits the value.
std::string_view crash_at;

// SIGKILL cannot be caught, so no destructor and no SQLite close runs, and the files stay exactly
// as they were at the step. What was already written survives in the system's cache; this is a
// killed process, not a power cut.
void kill_at_crash_step(std::string_view step) {
  if (step == crash_at) ::raise(SIGKILL);
}

class ConversionCrashTest : public StoreTest {
protected:
  // The recursive query counts from 1 to `rows` and writes 'message 1', 'message 2' and so on.
  fs::path plain_history(const std::string &name, int64_t rows = history_rows) {
    const fs::path path = folder() / name / "messenger.sqlite3";
    make_plain(path, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                         std::to_string(rows) +
                         ") INSERT INTO notes (body) SELECT 'message ' || i FROM n;");
    // Made before any child runs, so the killed open and the recovering one use the same key, and
    // tests can expect a single keyring write.
    make_key(path);
    return path;
  }

  // An open in a child process, killed the moment it completes `step`.
  void open_killed_at(const fs::path &path, std::string_view step) {
    crash_at = step;
    // The hook is set inside the child, so the parent's own opens are not killed. If the step's
    // name is never reported, the child exits with 3 instead of dying of the signal, and the
    // assertion names the step; a renamed step so fails the test rather than skipping the crash.
    const auto statuses = run_together(1, [&] {
      common::step_hook::set(&kill_at_crash_step);
      (void)store::SqliteStore::open(path);
      return 3; // the step was never reached
    });
    // A failed ASSERT leaves this helper, not the calling test, which goes on with its next line.
    ASSERT_EQ(statuses.size(), 1u);
    ASSERT_TRUE(WIFSIGNALED(statuses[0]) && WTERMSIG(statuses[0]) == SIGKILL)
        << "not killed at " << step;
  }

  static std::vector<std::string> files_in(const fs::path &folder) {
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(folder))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
  }

  // The next open finds every row, encrypted, with nothing of the conversion left beside it.
  void expect_converted_whole(const fs::path &path, int64_t rows = history_rows) {
    {
      auto db = open_ok(path);
      EXPECT_EQ(one(db, "SELECT COUNT(*) FROM notes"), rows);
      // Listed while the store is open, which is why the two log files belong in the expected
      // names.
      EXPECT_EQ(files_in(path.parent_path()),
                (std::vector<std::string>{"messenger.sqlite3", "messenger.sqlite3-shm",
                                          "messenger.sqlite3-wal"}));
    }
    EXPECT_NE(file_bytes(path).substr(0, 16), plain_header);
  }
};

TEST_F(ConversionCrashTest, CrashBetweenTheTwoRenamesLosesNoRow) {
  const fs::path path = plain_history("between");
  open_killed_at(path, "plain renamed to backup");
  // At this moment no file has the database's name: the plain rows are in the backup and the
  // encrypted ones in the copy. An open that took the missing path for a new database would show
  // an empty history.
  ASSERT_FALSE(fs::exists(path));
  ASSERT_TRUE(fs::exists(conversion_backup(path)));
  expect_converted_whole(path);
}

TEST_F(ConversionCrashTest, PlainBackupLeftByACrashAfterTheSecondRenameIsRemoved) {
  const fs::path path = plain_history("after");
  open_killed_at(path, "copy renamed to database");
  // The database is already encrypted and complete here, but the backup still holds the same rows
  // in the clear, so the next open has to remove it even though there is nothing left to convert.
  ASSERT_TRUE(fs::exists(conversion_backup(path)));
  expect_converted_whole(path);
}

TEST_F(ConversionCrashTest, EveryOtherCrashPointIsRecovered) {
  // Each inner list is a chain of crashes on one database. In the last, the first open dies
  // between the renames, the second restores the backup, and the third converts again and dies
  // once its copy is verified; the open after that must still find all 300 rows.
  const std::vector<std::vector<std::string_view>> cases = {
      {"copy written"},
      {"copy verified"},
      {"backup removed"},
      {"logs removed"},
      // The recovery itself interrupted.
      {"plain renamed to backup", "backup restored"},
      {"plain renamed to backup", "backup restored", "copy verified"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    const fs::path path = plain_history("step" + std::to_string(i), 300);
    for (const std::string_view step : cases[i])
      open_killed_at(path, step);
    expect_converted_whole(path, 300);
  }
}

TEST_F(ConversionCrashTest, EncryptedCopyAloneTakesTheDatabasesPlace) {
  const fs::path path = plain_history("orphan", 300);
  open_killed_at(path, "plain renamed to backup");
  // The encrypted copy is now the one file with the rows, so the open must give it the database's
  // name and not start an empty one.
  fs::remove(conversion_backup(path)); // say, removed by hand
  expect_converted_whole(path, 300);
  EXPECT_EQ(keyring->calls().writes, 1); // no second key was ever made
}

// An older version made a new database beside an interrupted conversion. Nothing of either is
// thrown away; only the plain backup goes, since the encrypted copy holds the same.
TEST_F(ConversionCrashTest, DatabaseMadeBesideAnInterruptedConversionKeepsEverything) {
  const fs::path path = plain_history("beside", 300);
  open_killed_at(path, "plain renamed to backup");
  auto key = SecureStorage().database_key_hex(path, KeyCreation::refused);
  ASSERT_TRUE(key);
  {
    // A bare connection, because SqliteStore::open would first recover the conversion and never
    // leave two databases side by side. It uses the same key, so both files can be read
    // afterwards.
    auto fresh = store::sqlite::Connection::open(path);
    ASSERT_TRUE(fresh && store::apply_sqlcipher_key(*fresh, key->view()));
    ASSERT_TRUE(fresh->execute_batch("CREATE TABLE later (x); INSERT INTO later VALUES (1);"));
  }
  {
    auto db = open_ok(path);
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM later"), 1);
  }
  EXPECT_FALSE(fs::exists(conversion_backup(path)));
  // Opening the copy and counting its rows shows that it is still a whole database, not just that
  // a file of that name exists.
  auto copy = store::sqlite::Connection::open(conversion_copy(path));
  ASSERT_TRUE(copy && store::apply_sqlcipher_key(*copy, key->view()));
  EXPECT_EQ(copy->query_one<int64_t>("SELECT COUNT(*) FROM notes").value(), 300);
}

TEST_F(ConversionCrashTest, DamagedEncryptedCopyAloneIsNeverReplacedByANewDatabase) {
  const fs::path path = folder() / "damaged" / "messenger.sqlite3";
  fs::create_directories(path.parent_path());
  std::ofstream(conversion_copy(path)) << std::string(4096, 'x');
  // Without its key, and with one that does not open it.
  for (const char *expected :
       {"the database key in secure storage is missing", "file is not a database"}) {
    auto opened = store::SqliteStore::open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), expected);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(conversion_copy(path)));
    // Turns the first case into the second: the first pass found no entry, the next finds a key
    // that does not fit the file. In both, the copy must stay and no database may appear beside
    // it.
    make_key(path);
  }
}

// Two processes start on one plain file at the same moment; the conversion runs once, under the
// lock, and the other process opens what it made.
TEST_F(ConversionCrashTest, TwoProcessesOpeningOnePlainFileBothSucceed) {
  // Repeated because a single trial may happen to run the two opens one after the other; each
  // trial has a fresh plain file and key.
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const fs::path path = plain_history("pair" + std::to_string(trial), 300);
    const auto statuses = run_together(2, [&] { return open_in_child(path); });
    ASSERT_EQ(statuses.size(), 2u);
    for (const int status : statuses)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expect_converted_whole(path, 300);
  }
}

// A new file's schema is written in one transaction: a process killed before its commit leaves
// a file the next open takes as new, with the key the first one made, and builds whole.
TEST_F(ConversionCrashTest, CrashWhileANewFileIsMadeLeavesANewFile) {
  const fs::path path = folder() / "new" / "messenger.sqlite3";
  make_key(path);
  open_killed_at(path, "schema written");
  ASSERT_TRUE(fs::exists(path));
  auto db = open_ok(path);
  EXPECT_EQ(one(db, "PRAGMA user_version"), 13);
  // One row, so the second build did not add to anything left from the first.
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM app_security"), 1);
  // The folder limit, the three unread triggers and the search index's three.
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 7);
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM pragma_table_info('chats') WHERE name = "
                    "'message_change_cursor'"),
            1);
  // The one write is that of `make_key`: neither the killed open nor the next one stored a key of
  // its own.
  EXPECT_EQ(keyring->calls().writes, 1);
  EXPECT_NE(file_bytes(path).substr(0, 16), plain_header);
}

// Opening takes no write lock when there is nothing to write, so another connection's long write
// transaction does not hold it up.
TEST_F(OpenTest, OpenBesideALongWriteTransactionNeedsNoWriteLock) {
  const fs::path path = folder() / "busy" / "messenger.sqlite3";
  { open_ok(path); }
  auto key = SecureStorage().database_key_hex(path, KeyCreation::refused);
  ASSERT_TRUE(key);
  auto writer = store::sqlite::Connection::open(path);
  ASSERT_TRUE(writer && store::apply_sqlcipher_key(*writer, key->view()));
  // BEGIN IMMEDIATE takes the write lock at once and holds it until the COMMIT below. The store
  // was opened once before, so its schema is in place and the next open has nothing left to write.
  ASSERT_TRUE(writer->execute_batch(
      "BEGIN IMMEDIATE; INSERT INTO chats (title, kind, updated_at) VALUES ('w', 'direct', 1);"));
  auto opened = store::SqliteStore::open(path);
  ASSERT_TRUE(opened) << opened.error().message();
  // In WAL mode a reader sees the last committed state, so the writer's open insert does not
  // count.
  EXPECT_EQ(one(*opened, "SELECT COUNT(*) FROM chats"), 0);
  ASSERT_TRUE(writer->execute_batch("COMMIT;"));
}

TEST_F(OpenTest, NoKeyReachesALibraryWithoutSqlcipher) {
  // The layer's own check: a connection answers cipher_version, so the key goes in.
  auto connection = store::sqlite::Connection::open(folder() / "probe.db");
  ASSERT_TRUE(connection);
  EXPECT_FALSE(connection->query_one<std::string>("PRAGMA cipher_version").value().empty());
  // A malformed key is refused before it is spliced into SQL.
  auto keyed = store::apply_sqlcipher_key(*connection, "00'; DROP TABLE x; --");
  ASSERT_FALSE(keyed);
  EXPECT_EQ(keyed.error().message(), "Query is not read-only");
}

TEST_F(OpenTest, RestrictPermissionsSkipsMissingSideFiles) {
  const fs::path path = folder() / "perm.db";
  std::ofstream(path).close();
  ::chmod(path.c_str(), 0644);
  // Neither `-wal` nor `-shm` exists here, and that is no error. The database file itself has to
  // exist, as the next check shows.
  ASSERT_TRUE(store::restrict_database_permissions(path));
  EXPECT_EQ(mode_of(path), 0600U);
  auto missing = store::restrict_database_permissions(folder() / "none.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(store::sqlite_io_error(missing.error()).message(),
            "No such file or directory (os error 2)");
}

// The two ways in: a path, and an entry of an open folder (what the store's own callers use).
// The folder is opened when the removal is made, before any change of user.
struct RetryForm {
  const char *name;
  // Works in two stages: the call prepares the removal and returns it as a function, and calling
  // that function removes the tree. The last test needs the gap to change user in between.
  std::function<void()> (*removal)(const fs::path &tree);
};

// Without this, GoogleTest would print the struct's raw bytes, which are pointers and tell a
// reader nothing.
void PrintTo(const RetryForm &form, std::ostream *out) { *out << form.name; }

class RemoveDirAllWithRetry : public ::testing::TestWithParam<RetryForm> {
protected:
  static void remove(const fs::path &tree) { GetParam().removal(tree)(); }
};

INSTANTIATE_TEST_SUITE_P(
    Forms, RemoveDirAllWithRetry,
    ::testing::Values(RetryForm{"Path",
                                [](const fs::path &tree) -> std::function<void()> {
                                  // The path is captured by value, as the returned function
                                  // outlives the reference it was made from.
                                  return [tree] { store::remove_dir_all_with_retry(tree); };
                                }},
                      RetryForm{"EntryOfAFolder",
                                [](const fs::path &tree) -> std::function<void()> {
                                  auto parent =
                                      common::confined_fs::Folder::open(tree.parent_path());
                                  if (!parent) return [] {};
                                  // std::function needs a callable it can copy, so the open folder
                                  // is held through a shared pointer; it stays open for as long as
                                  // any copy of the function lives.
                                  auto held = std::make_shared<common::confined_fs::Folder>(
                                      std::move(*parent));
                                  return [held, name = tree.filename().native()] {
                                    store::attachment_files::remove_with_retry(*held, name);
                                  };
                                }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(RemoveDirAllWithRetry, RemovesATreeAndReturnsAtOnceForAMissingFolder) {
  const fs::path tree = velmora::testing::test_folder() / "tree";
  fs::create_directories(tree / "a" / "b");
  std::ofstream(tree / "a" / "b" / "f") << "x";
  remove(tree);
  EXPECT_FALSE(fs::exists(tree));

  const auto started = std::chrono::steady_clock::now();
  remove(velmora::testing::test_folder() / "never-existed");
  // The bound is below a single 30 ms pause between tries, so a missing folder must not cost even
  // one retry.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(25));
}

TEST_P(RemoveDirAllWithRetry, ALinkIsRemovedAsALinkNeverFollowed) {
  const fs::path base = velmora::testing::test_folder();
  fs::create_directories(base / "target" / "inner");
  std::ofstream(base / "target" / "inner" / "f") << "x";
  fs::create_directory_symlink(base / "target", base / "link");
  remove(base / "link");
  // symlink_status looks at the link itself. A plain `exists` follows it, and would also say false
  // for a link left dangling after its target was deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(base / "link")));
  EXPECT_TRUE(fs::exists(base / "target" / "inner" / "f"));
}

TEST(RemoveDirAllWithRetryPath, ATrailingSlashNamesTheFolderItself) {
  const fs::path tree = velmora::testing::test_folder() / "tree";
  fs::create_directories(tree / "a");
  // Dividing by an empty path adds a trailing slash, so `filename()` is empty and `parent_path()`
  // is the tree itself. Split naively, the path would name no entry to remove.
  store::remove_dir_all_with_retry(tree / "");
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(velmora::testing::test_folder()));
}

TEST_P(RemoveDirAllWithRetry, AnUndeletableFolderCostsFiveQuickTriesThenTheCallerGoesOn) {
  // A child without the right to delete: as root it drops to nobody, otherwise the parent folder
  // is made read-only.
  const fs::path parent = velmora::testing::test_folder() / "locked";
  const fs::path tree = parent / "tree";
  fs::create_directories(tree);
  std::ofstream(tree / "f") << "x";
  if (::getuid() != 0) ::chmod(parent.c_str(), 0555);
  // Prepared before the fork, so the parent folder is opened with the rights of the test's own
  // user, and the child's lack of rights affects the deletion alone.
  const std::function<void()> removal = GetParam().removal(tree);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after `setuid` the process has no right to change it.
    // Exit code 10 means the drop failed and 11 that the timing was off. `_exit` keeps the child
    // from running the test program's own exit handlers.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const auto started = std::chrono::steady_clock::now();
    removal();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Four 30 ms sleeps, and no waiting for the background tries (which would take 10 s); the
    // upper bound is loose so a loaded machine cannot fail it.
    ::_exit(elapsed >= std::chrono::milliseconds(115) && elapsed < std::chrono::milliseconds(5000)
                ? 0
                : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(parent.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(tree / "f"));
}

} // namespace
