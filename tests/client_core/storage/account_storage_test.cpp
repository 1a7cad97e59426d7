/*
 * Checks how the active account is chosen from active-account.json and which database file follows
 * from that choice. The AccountSelection tests call read_selection and database directly, while
 * OpenDefaultTest goes through SqliteStore::open_default, which brings both together. A selection
 * that cannot be read strictly counts as none, and with no file present the legacy database is
 * opened.
 */
#include "client_core/storage/account_storage.hpp"

#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace account_storage = client_core::storage::account_storage;
using account_storage::Selection;
using velmora::testing::StoreTest;

// Replaces an earlier file. The stream is a temporary that closes at the end of its statement, so
// the text is on disk before the caller reads it back.
void write_selection(const fs::path &data, const std::string &text) {
  fs::create_directories(data);
  std::ofstream(data / "active-account.json", std::ios::binary) << text;
}

TEST(AccountSelection, ReadsTheFileStrictly) {
  const fs::path data = velmora::testing::test_folder() / "data";
  struct Case {
    const char *text;
    std::optional<Selection> expected;
  };
  // Unknown keys, surrounding whitespace and a two-element array, taken as legacy then active, are
  // accepted. Zero or negative ids, missing or repeated keys, a second value after the first,
  // fractions, strings and a third array element each void the whole selection.
  const Case cases[] = {
      {R"({"legacy":3,"active":3})", Selection{3, 3}},
      {R"({"legacy":3,"active":9,"x":1})", Selection{3, 9}},
      {"[3,9]", Selection{3, 9}},
      {" {\"active\":9,\"legacy\":3}\n ", Selection{3, 9}},
      {R"({"legacy":0,"active":9})", std::nullopt},
      {R"({"legacy":3,"active":-1})", std::nullopt},
      {R"({"legacy":3})", std::nullopt},
      {R"({"legacy":3,"active":9,"active":9})", std::nullopt},
      {R"({"legacy":3,"active":9}{"legacy":3,"active":9})", std::nullopt},
      {R"({"legacy":3,"active":9.0})", std::nullopt},
      {R"({"legacy":3,"active":"9"})", std::nullopt},
      {"[3,9,1]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases) {
    write_selection(data, c.text);
    EXPECT_EQ(account_storage::read_selection(data), c.expected) << c.text;
  }
  // A missing file gives the same answer as a malformed one, so callers have one case to handle.
  fs::remove(data / "active-account.json");
  EXPECT_EQ(account_storage::read_selection(data), std::nullopt);
}

TEST(AccountSelection, AnUnreadableOrOversizedFileIsNoSelection) {
  const fs::path data = velmora::testing::test_folder() / "data";
  // The JSON is valid and trailing whitespace is allowed, so it is the size that makes this file
  // count as no selection.
  write_selection(data, R"({"legacy":3,"active":9})" + std::string(5000, ' '));
  EXPECT_EQ(account_storage::read_selection(data), std::nullopt);
  fs::remove(data / "active-account.json");
  // A folder under the file's name exists but cannot be read as a file; that too ends as no
  // selection, not as a failure.
  fs::create_directories(data / "active-account.json");
  EXPECT_EQ(account_storage::read_selection(data), std::nullopt);
}

TEST(AccountSelection, DatabasePathOfEachAccount) {
  const fs::path data = "/d";
  // When the active id equals the legacy id, the database stays directly in the data folder. Any
  // other id gets its own folder under accounts, named by the number with its sign.
  EXPECT_EQ(account_storage::database(data, 3, 3), "/d/messenger.sqlite3");
  EXPECT_EQ(account_storage::database(data, 3, 9), "/d/accounts/9/messenger.sqlite3");
  EXPECT_EQ(account_storage::database(data, 3, -2), "/d/accounts/-2/messenger.sqlite3");
}

class OpenDefaultTest : public StoreTest {
protected:
  // Rebuilds the folder that open_default is expected to use. XDG_DATA_HOME has to be set before
  // this is called.
  fs::path data() const {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "orvane" / "velmora" / "data";
  }
};

TEST_F(OpenDefaultTest, WithoutSelectionTheLegacyDatabaseIsUsed) {
  auto db = client_core::storage::SqliteStore::open_default();
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(db->path(), data() / "messenger.sqlite3");
  EXPECT_TRUE(fs::exists(data() / "messenger.sqlite3"));
}

TEST_F(OpenDefaultTest, SelectionIsReadOncePerProcess) {
  // Has to be in place before the first open, because the choice made there holds for the rest of
  // the process.
  write_selection(data(), R"({"legacy":3,"active":9})");
  auto first = client_core::storage::SqliteStore::open_default();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->path(), data() / "accounts" / "9" / "messenger.sqlite3");
  EXPECT_EQ(first->secure_storage().account_id(), 9);

  write_selection(data(), R"({"legacy":3,"active":3})");
  // read_selection itself goes back to the file and sees the new choice. What stays fixed is the
  // selection open_default works with, so a running program does not switch databases midway.
  EXPECT_EQ(account_storage::read_selection(data()), (Selection{3, 3}));
  auto second = client_core::storage::SqliteStore::open_default();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path(), first->path());
}

} // namespace
