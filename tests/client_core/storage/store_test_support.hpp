// Shared helpers of the store's tests: an in-memory keyring per test, plain (unencrypted) SQLite
// files built with the same library, and small readers of a database's state.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "client_core/storage/sqlite_store.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace velmora::testing {

namespace store = client_core::storage;

// Fixture whose SetUp installs a keyring before each test body, so a store opened in the body
// comes after it. The helpers are static and keep nothing between calls: a test opens a store or
// builds a plain file, then passes the store or path to the readers.
class StoreTest : public ::testing::Test {
protected:
  void SetUp() override { keyring = MemoryKeyring::install(); }

  static std::filesystem::path folder() { return test_folder(); }

  static store::SqliteStore open_ok(const std::filesystem::path &path) {
    auto opened = store::SqliteStore::open(path);
    if (!opened) ADD_FAILURE() << "open failed: " << opened.error().message();
    // Reached after a failed open too, where value() throws and so ends the test instead of
    // handing back an unusable store.
    return std::move(opened.value());
  }

  // A plain SQLite file with `sql` applied.
  static void make_plain(const std::filesystem::path &path, const std::string &sql) {
    std::filesystem::create_directories(path.parent_path());
    auto connection = store::sqlite::Connection::open(path);
    // ASSERT_TRUE returns from this helper only; the calling test runs on, already marked failed.
    ASSERT_TRUE(connection) << connection.error().message();
    auto done = connection->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message();
  }

  static void exec(store::SqliteStore &db, const std::string &sql) {
    auto done = db.connection().execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }

  template <class T = int64_t> static T one(store::SqliteStore &db, const std::string &sql) {
    auto value = db.connection().query_one<T>(sql);
    EXPECT_TRUE(value) << sql << ": " << (value ? "" : value.error().message());
    // A failed query yields T{}, so a 0 may stand for an error, but the test has failed by then.
    return value ? *value : T{};
  }

  static std::vector<std::string> texts(store::SqliteStore &db, const std::string &sql) {
    std::vector<std::string> rows;
    auto done = db.connection().query_each(sql, [&](const store::sqlite::Row &row) {
      // NULL is checked first to keep it apart from empty text. Otherwise text is tried, then an
      // integer, so 7 can come back as "7"; a value that is neither ends in an error.
      if (row.is_null(0)) {
        rows.push_back("<null>");
      } else if (auto text = row.get<std::string>(0)) {
        rows.push_back(*text);
      } else if (auto number = row.get<int64_t>(0)) {
        rows.push_back(std::to_string(*number));
      } else {
        return store::sqlite::Result<void>(std::unexpected(number.error()));
      }
      return store::sqlite::Result<void>();
    });
    EXPECT_TRUE(done) << sql;
    return rows;
  }

  static std::string file_bytes(const std::filesystem::path &path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  static mode_t mode_of(const std::filesystem::path &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    // The mask drops the file type bits: 0100600 becomes 0600.
    return info.st_mode & 07777;
  }

  std::shared_ptr<MemoryKeyring> keyring;
};

} // namespace velmora::testing
