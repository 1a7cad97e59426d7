// The store's SQLite heap: locked, searched for plaintext after a store closes, large values kept
// outside it, and a heap too small for the work giving a store error instead of a crash.
#include "client_core/storage/sqlite_heap.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "rows_test_support.hpp"

extern char **environ;

namespace {

namespace sqlite = client_core::storage::sqlite;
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

// The child half runs alone in a process of its own, so that its heap is the first SQLite sees.
constexpr const char *tiny_heap_child = "VELMORA_TINY_HEAP_CHILD";

class SqliteTinyHeapTest : public velmora::testing::StoreTest {};

TEST_F(SqliteTinyHeapTest, ATinyHeapGivesAStoreErrorNotACrash) {
  if (std::getenv(tiny_heap_child) != nullptr) {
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
    return;
  }
  const std::string filter = "--gtest_filter=SqliteTinyHeapTest.ATinyHeapGivesAStoreErrorNotACrash";
  std::vector<std::string> environment = {std::string(tiny_heap_child) + "=1"};
  for (char **entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  std::vector<char *> env;
  for (std::string &entry : environment)
    env.push_back(entry.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter_arg = filter;
  char *argv[] = {self.data(), filter_arg.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
