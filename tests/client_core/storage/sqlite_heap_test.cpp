// The store's SQLite heap: locked, searched for plaintext after a store closes, large values kept
// outside it, and a heap too small for the work giving a store error instead of a crash.
#include "client_core/storage/sqlite_heap.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client_core/storage/gif_storage.hpp"
#include "records/gif_types.hpp"
#include "rows_test_support.hpp"

extern char **environ;

namespace {

namespace sqlite = client_core::storage::sqlite;
namespace gif_storage = client_core::storage::gif_storage;
using velmora::testing::RowsTest;

std::size_t count_of(std::span<const std::byte> memory, std::string_view marker) {
  const auto *begin = reinterpret_cast<const char *>(memory.data());
  const auto *end = begin + memory.size();
  std::size_t found = 0;
  for (const char *at = begin; (at = std::search(at, end, marker.begin(), marker.end())) != end;
       ++at)
    ++found;
  return found;
}

std::size_t locked_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmLck:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

class SqliteHeapTest : public RowsTest {};

TEST_F(SqliteHeapTest, TheHeapIsLockedAndEveryConnectionsCacheFitsIt) {
  const sqlite::Heap &heap = sqlite::heap();
  ASSERT_FALSE(heap.memory.empty());
  if (!heap.locked) GTEST_SKIP() << "the lock limit leaves no room for the heap here";
  EXPECT_GE(locked_bytes(), heap.memory.size());
  EXPECT_EQ(one("PRAGMA cache_size"), heap.cache_pages);
  // A cache of 8 KiB blocks that leaves most of the heap to the others.
  EXPECT_LE(static_cast<std::size_t>(heap.cache_pages) * 8192, heap.memory.size() / 4);
}

// Rows written, changed and deleted leave their text in the heap while the store is open (its
// page cache holds them decrypted); once it closes, every freed block has been wiped.
TEST_F(SqliteHeapTest, AClosedStoreLeavesNoPlaintextInTheHeap) {
  const sqlite::Heap &heap = sqlite::heap();
  ASSERT_FALSE(heap.memory.empty());
  const std::string marker = "plaintext-marker-7f3a9c";
  const int64_t chat = add_chat("c");
  for (int i = 0; i < 50; ++i)
    add_message(chat, i, marker + " number " + std::to_string(i));
  exec("UPDATE messages SET body = body || ' " + marker + " again' WHERE id % 2 = 0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE body LIKE '%" + marker + "%'"), 50);
  exec("DELETE FROM messages WHERE id % 3 = 0");
  EXPECT_GT(count_of(heap.memory, marker), 0u);
  db.reset();
  EXPECT_EQ(count_of(heap.memory, marker), 0u);
}

// A value far larger than the heap's blocks (or the heap itself: a GIF of 12 MiB) is written and
// read back whole.
TEST_F(SqliteHeapTest, AValueLargerThanTheHeapRoundTrips) {
  const std::size_t size = std::max<std::size_t>(12u << 20, sqlite::heap().memory.size() + 1);
  std::vector<uint8_t> value(size);
  for (std::size_t i = 0; i < size; ++i)
    value[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  exec("CREATE TABLE big (id INTEGER PRIMARY KEY, value BLOB NOT NULL)");
  ASSERT_TRUE(store().connection().execute("INSERT INTO big (value) VALUES (?1)", value));
  auto read = store().connection().query_one<std::vector<uint8_t>>("SELECT value FROM big");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(*read == value);
}

// Large values go through mappings of their own; SQLCipher's memory security wipes each before
// it is unmapped, as it wipes the heap's blocks.
std::atomic<std::size_t> large_releases{0};
std::atomic<std::size_t> large_markers{0};
std::atomic<std::size_t> largest_release{0};
constexpr std::string_view large_marker = "large-plaintext-marker-51c2";

void count_large_markers(std::span<const std::byte> bytes) {
  ++large_releases;
  large_markers += count_of(bytes, large_marker);
  if (bytes.size() > largest_release) largest_release = bytes.size();
}

TEST_F(SqliteHeapTest, AFreedLargeMappingHoldsNoPlaintext) {
  std::string value;
  while (value.size() < 3u << 20)
    value += std::string(large_marker) + " " + std::to_string(value.size()) + ";";
  exec("CREATE TABLE big (id INTEGER PRIMARY KEY, value TEXT NOT NULL)");
  large_releases = 0;
  large_markers = 0;
  largest_release = 0;
  sqlite::watch_large_releases(count_large_markers);
  ASSERT_TRUE(store().connection().execute("INSERT INTO big (value) VALUES (?1)", value));
  auto read = store().connection().query_one<std::string>("SELECT value FROM big");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(*read == value);
  exec("UPDATE big SET value = value || 'more'");
  db.reset();
  sqlite::watch_large_releases(nullptr);
  EXPECT_GT(large_releases.load(), 0u);
  EXPECT_GE(largest_release.load(), value.size()); // the value's own mappings were looked at
  EXPECT_EQ(large_markers.load(), 0u);
}

// A child runs this test binary again with `heap_child` set and one test selected, so that the
// heap (and the lock limit) it sets up is the first SQLite sees; the child's result is the test's.
constexpr const char *heap_child = "VELMORA_HEAP_CHILD";

bool in_child() { return std::getenv(heap_child) != nullptr; }

// `errors`, when given, receives the child's standard error.
void run_in_child(const std::string &test, const std::filesystem::path *errors = nullptr) {
  std::vector<std::string> environment = {std::string(heap_child) + "=1"};
  for (char **entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  std::vector<char *> env;
  for (std::string &entry : environment)
    env.push_back(entry.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter_arg = "--gtest_filter=" + test;
  char *argv[] = {self.data(), filter_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
  if (errors != nullptr) {
    ASSERT_EQ(::posix_spawn_file_actions_addopen(&actions, 2, errors->c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0600),
              0);
  }
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A desktop session's lock limit. Root (as CI runs) locks past any limit, so the child gives up
// that capability first.
void limit_locking_to(std::size_t bytes) {
  const struct rlimit limit { bytes, bytes };
  ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &limit), 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
  data[0].effective &= ~(1u << CAP_IPC_LOCK);
  data[0].permitted &= ~(1u << CAP_IPC_LOCK);
  data[0].inheritable &= ~(1u << CAP_IPC_LOCK);
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

class SqliteTinyHeapTest : public velmora::testing::StoreTest {};

TEST_F(SqliteTinyHeapTest, ATinyHeapGivesAStoreErrorNotACrash) {
  if (!in_child()) return run_in_child("SqliteTinyHeapTest.ATinyHeapGivesAStoreErrorNotACrash");
  sqlite::set_heap_bytes(256 * 1024);
  std::optional<std::string> failure;
  auto opened = client_core::storage::SqliteStore::open(folder() / "tiny" / "messenger.sqlite3");
  if (!opened) {
    failure = opened.error().message();
  } else {
    // Prepared statements of many texts at once, each held: the heap runs out.
    std::vector<sqlite::Statement> held;
    for (int i = 0; i < 5000 && !failure; ++i) {
      auto statement = opened->connection().prepare("SELECT " + std::to_string(i) +
                                                    ", title, kind FROM chats WHERE id = ?1");
      if (!statement)
        failure = statement.error().message();
      else
        held.push_back(std::move(*statement));
    }
  }
  ASSERT_TRUE(failure) << "the heap never ran out";
  EXPECT_NE(failure->find("database heap is used up"), std::string::npos) << *failure;
}

std::vector<uint8_t> pattern_bytes(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12) + seed);
  return bytes;
}

class SqliteLockLimitTest : public velmora::testing::StoreTest {};

// Under the default lock limit of 8 MiB the heap takes what is left and is locked; a GIF of the
// largest size the library takes is stored and read back whole through a mapping that cannot be
// locked, which one line on standard error reports, once.
TEST_F(SqliteLockLimitTest, AGifOf12MiBRoundTripsUnderAnEightMiBLockLimit) {
  if (!in_child()) {
    const std::filesystem::path errors = folder() / "child-errors.txt";
    run_in_child("SqliteLockLimitTest.AGifOf12MiBRoundTripsUnderAnEightMiBLockLimit", &errors);
    std::ifstream file(errors);
    std::size_t large_lines = 0;
    std::string all, line;
    while (std::getline(file, line)) {
      all += line + '\n';
      if (line.find("a large database buffer") != std::string::npos) ++large_lines;
    }
    EXPECT_EQ(large_lines, 1u) << all;
    EXPECT_EQ(all.find("the database heap"), std::string::npos) << all;
    return;
  }
  limit_locking_to(8u << 20);
  const sqlite::Heap &heap = sqlite::heap();
  ASSERT_FALSE(heap.memory.empty());
  EXPECT_TRUE(heap.locked);
  EXPECT_LE(heap.memory.size(), 8u << 20);
  EXPECT_GE(locked_bytes(), heap.memory.size());

  auto store = client_core::storage::SqliteStore::open(folder() / "gifs" / "messenger.sqlite3");
  ASSERT_TRUE(store) << store.error().message();
  const auto parsed = gif_types::Gif::from_json(
      R"({"id": "large", "provider": "giphy", "preview_url": "https://media.example/large.webp",
          "media_url": "https://media.example/large.mp4", "width": 480, "height": 270})");
  ASSERT_TRUE(parsed) << parsed.error();
  const gif_types::Gif &gif = *parsed;
  const std::vector<uint8_t> media = pattern_bytes(gif_storage::max_media_bytes, 7);
  for (int round = 0; round < 2; ++round) {
    auto remembered = store->remember_gif(7, gif, media, round == 1);
    ASSERT_TRUE(remembered) << remembered.error().message();
    auto read = store->gif_media(7, gif.key());
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(*read);
    EXPECT_TRUE(**read == media);
  }
  EXPECT_GE(locked_bytes(), heap.memory.size());
}

// A plain database far larger than the heap is converted under the same limit: the copy's two
// databases (the plain one and the attached encrypted target) keep their page caches to the
// heap's fitted size rather than SQLite's default of 2 MB each.
TEST_F(SqliteLockLimitTest, ALargePlainDatabaseConvertsUnderAnEightMiBLockLimit) {
  if (!in_child())
    return run_in_child("SqliteLockLimitTest.ALargePlainDatabaseConvertsUnderAnEightMiBLockLimit");
  limit_locking_to(8u << 20);
  const std::filesystem::path path = folder() / "plain" / "messenger.sqlite3";
  // The index comes before the rows: built afterwards, its sort alone would hold the whole table
  // in memory (temporary data never goes to disk).
  make_plain(path,
             "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
             "CREATE INDEX notes_body ON notes (body);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
             "INSERT INTO notes (body) SELECT printf('%.2000c', 'x') || i FROM n;");
  ASSERT_GT(std::filesystem::file_size(path), 3 * sqlite::heap().memory.size());
  auto store = client_core::storage::SqliteStore::open(path);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(one(*store, "SELECT COUNT(*) FROM notes"), 12000);
}

} // namespace
