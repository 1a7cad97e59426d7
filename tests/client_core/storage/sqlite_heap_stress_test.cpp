// Many threads at once on the one heap, as background jobs run: each opens stores of its own (two
// threads share each database), writes and reads values of 1 to 12 MiB (mappings of their own)
// beside rows of messages (the small-block heap), and checks every byte it reads back.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store_test_support.hpp"

namespace {

using velmora::testing::StoreTest;
namespace store = client_core::storage;

class SqliteHeapStressTest : public StoreTest {};

// Gives each byte a value that depends on its place and on `seed`. Since 131 is odd, `i * 131`
// repeats after 256 bytes; `i >> 10` adds one more for each 1 KiB, so neighbouring blocks differ
// and a block read from the wrong place shows in the comparison.
std::vector<uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 10) + seed);
  return bytes;
}

// Writes, reads back and rewrites; the first failure's text, or empty.
std::string churn(const std::filesystem::path &database, unsigned seed) {
  constexpr std::size_t mib = 1u << 20;
  const std::size_t sizes[] = {1 * mib, 12 * mib, 3 * mib + 17, 7 * mib};
  for (int round = 0; round < 2; ++round) {
    auto opened = store::SqliteStore::open(database);
    if (!opened) return "open: " + opened.error().message();
    store::sqlite::Connection &db = opened->connection();
    if (auto made = db.execute_batch("CREATE TABLE IF NOT EXISTS big (id INTEGER PRIMARY KEY, "
                                     "value BLOB NOT NULL)");
        !made)
      return "create: " + made.error().message();
    if (auto chat = db.execute("INSERT INTO chats (title, kind, updated_at) VALUES ('c', 'group', "
                               "1)");
        !chat)
      return "chat: " + chat.error().message();
    // Read before any further insert, which would replace it. Each round makes a chat of its own,
    // so its messages are counted from zero.
    const int64_t chat = db.last_insert_rowid();
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      // With seed 1 the first round uses 31 to 34 and the second 38 to 41, so a value left over
      // from the first round cannot pass for the rewritten one.
      const unsigned value_seed = seed * 31 + static_cast<unsigned>(round * 7 + i);
      // Seed 1 writes ids 100 to 103, seed 2 ids 200 to 203. Both rounds use the same ids, so the
      // second one takes the ON CONFLICT branch and replaces the stored blobs.
      const auto id = static_cast<int64_t>(seed * 100 + i);
      // The seed rotates the order of sizes: seed 1 starts with 12 MiB, seed 4 with 1 MiB, so the
      // threads ask for different sizes at the same step.
      const std::vector<uint8_t> value = pattern(sizes[(i + seed) % std::size(sizes)], value_seed);
      if (auto put = db.execute("INSERT INTO big (id, value) VALUES (?1, ?2) ON CONFLICT(id) DO "
                                "UPDATE SET value = excluded.value",
                                id, value);
          !put)
        return "write: " + put.error().message();
      for (int m = 0; m < 20; ++m)
        if (auto message = db.execute(
                "INSERT INTO messages (chat_id, author_name, body, sent_at, direction, status) "
                "VALUES (?1, 'Ann', ?2, ?3, 'incoming', 'synced')",
                chat, "message " + std::to_string(m) + " of " + std::to_string(seed), m);
            !message)
          return "message: " + message.error().message();
      auto read = db.query_one<std::vector<uint8_t>>("SELECT value FROM big WHERE id = ?1", id);
      if (!read) return "read: " + read.error().message();
      if (*read != value) return "read back other bytes";
      auto count = db.query_one<int64_t>("SELECT COUNT(*) FROM messages WHERE chat_id = ?1", chat);
      if (!count || *count != 20 * static_cast<int64_t>(i + 1)) return "message count";
    }
  }
  return {};
}

TEST_F(SqliteHeapStressTest, ThreadsOpeningStoresWithLargeValuesAtOnce) {
  constexpr unsigned threads = 5;
  std::vector<std::string> failures(threads);
  std::vector<std::thread> running;
  for (unsigned t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      // Each thread writes its own element of a vector that is already at full size, so no lock is
      // needed; the texts are compared after the joins.
      failures[t] = churn(folder() / ("store-" + std::to_string(t)) / "messenger.sqlite3", t + 1);
    });
  for (std::thread &thread : running)
    thread.join();
  for (unsigned t = 0; t < threads; ++t)
    EXPECT_EQ(failures[t], "") << "thread " << t;
}

} // namespace
