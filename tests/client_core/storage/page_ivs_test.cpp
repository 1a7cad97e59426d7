// Every page the store writes is encrypted under a fresh random IV, in one process and across a
// fork: the random bytes kept ready for IVs must never serve a parent and its child alike. A page
// copied whole from the log into the database keeps its IV, so only an IV under two different
// ciphertexts is a reuse.
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "store_test_support.hpp"

// Named: the suite's sources compile together, and these helpers' names are common ones.
namespace page_iv_test {
namespace {

namespace fs = std::filesystem;
using velmora::testing::StoreTest;
namespace store = client_core::storage;

constexpr std::size_t page_size = 4096;
// SQLCipher's reserve at each page's end: the IV, then the HMAC-SHA512.
constexpr std::size_t reserve = 16 + 64;
constexpr std::size_t log_header = 32;
constexpr std::size_t frame_header = 24;

std::string bytes_of(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Each IV of the database's pages and log frames, with the page it encrypts; false when one IV
// encrypts two different pages.
bool collect_ivs(const fs::path &database, std::map<std::string, std::string> &ivs) {
  const auto take = [&](const std::string &bytes, std::size_t start, std::size_t stride) {
    for (std::size_t at = start; at + page_size <= bytes.size(); at += stride) {
      const std::string page = bytes.substr(at, page_size);
      const auto [found, added] = ivs.emplace(page.substr(page_size - reserve, 16), page);
      if (!added && found->second != page) return false;
    }
    return true;
  };
  return take(bytes_of(database), 0, page_size) &&
         take(bytes_of(fs::path(database.native() + "-wal")), log_header + frame_header,
              frame_header + page_size);
}

// `count` messages, each in a commit of its own, as texts arrive.
bool write_messages(store::SqliteStore &db, int count) {
  auto chat = db.connection().execute(
      "INSERT INTO chats (title, kind, updated_at) VALUES ('c', 'group', 1)");
  if (!chat) return false;
  client_core::models::NewMessage message;
  message.chat_id = db.connection().last_insert_rowid();
  message.author_name = "Ann";
  message.outgoing = true;
  for (int i = 0; i < count; ++i) {
    message.body = "message " + std::to_string(i);
    message.sent_at = 1'700'000'000 + i;
    if (!db.insert_message(message)) return false;
  }
  return true;
}

class PageIvTest : public StoreTest {};

TEST_F(PageIvTest, EveryPageWriteTakesAnIvOfItsOwn) {
  const fs::path path = folder() / "ivs.sqlite3";
  auto db = open_ok(path);
  // Far more page writes than one refill of the random bytes covers; read while the log holds
  // them all (the last close folds it into the database).
  ASSERT_TRUE(write_messages(db, 120));
  std::map<std::string, std::string> ivs;
  EXPECT_TRUE(collect_ivs(path, ivs));
  EXPECT_GT(ivs.size(), 400u);
}

TEST_F(PageIvTest, AForkedChildNeverWritesWithItsParentsIvs) {
  const fs::path parent_path = folder() / "parent.sqlite3";
  const fs::path child_path = folder() / "child.sqlite3";
  // Made before the fork: a new file would take a salt first, and the child's IVs would then be
  // other slices of the same bytes than the parent's.
  { auto made = open_ok(child_path); }
  auto parent = open_ok(parent_path);
  // The parent has used random bytes before the fork and holds more of them ready.
  ASSERT_TRUE(write_messages(parent, 1));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends with its store open, so that its log keeps every frame it wrote.
    auto db = store::SqliteStore::open(child_path);
    ::_exit(!db ? 1 : write_messages(*db, 10) ? 0 : 2);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(write_messages(parent, 10));

  std::map<std::string, std::string> ivs;
  EXPECT_TRUE(collect_ivs(parent_path, ivs));
  const std::size_t parents = ivs.size();
  EXPECT_TRUE(collect_ivs(child_path, ivs)) << "the child reused an IV of its parent";
  EXPECT_GT(parents, 40u);
  EXPECT_GT(ivs.size(), parents + 40);
}

} // namespace
} // namespace page_iv_test
