// One open store per test for the row operations, with small writers of raw rows and of files in
// the store's media cache, and a child process that dies inside a commit.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "store_test_support.hpp"

namespace velmora::testing {

class RowsTest : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    database = folder() / "data" / "messenger.sqlite3";
    db.emplace(open_ok(database));
  }
  void TearDown() override { db.reset(); }

  store::SqliteStore &store() { return *db; }
  void exec(const std::string &sql) { StoreTest::exec(*db, sql); }
  template <class T = int64_t> T one(const std::string &sql) { return StoreTest::one<T>(*db, sql); }
  std::vector<std::string> texts(const std::string &sql) { return StoreTest::texts(*db, sql); }

  int64_t add_chat(const std::string &title, std::optional<std::string> remote_id = std::nullopt) {
    const std::string remote = remote_id ? "'" + *remote_id + "'" : "NULL";
    exec("INSERT INTO chats (title, kind, updated_at, remote_id) VALUES ('" + title +
         "', 'group', 1, " + remote + ")");
    return db->connection().last_insert_rowid();
  }

  int64_t add_message(int64_t chat_id, int64_t sent_at, const std::string &body = "hello",
                      const std::string &extra_columns = "", const std::string &extra_values = "") {
    auto statement = db->connection().prepare(
        "INSERT INTO messages (chat_id, author_name, body, sent_at, direction, status" +
        extra_columns + ") VALUES (?1, 'Ann', ?2, ?3, 'incoming', 'synced'" + extra_values + ")");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind_all(chat_id, body, sent_at));
    EXPECT_TRUE(statement->execute());
    return db->connection().last_insert_rowid();
  }

  std::filesystem::path cache() const { return database.parent_path() / "files"; }

  // Runs `operation` in a child process on its own connection, which dies the moment its
  // transaction would commit, as a process killed there would; then reopens the store.
  void die_at_commit(const std::function<bool(store::SqliteStore &)> &operation) {
    db.reset();
    const pid_t child = ::fork();
    if (child == 0) {
      auto opened = store::SqliteStore::open(database);
      if (!opened) ::_exit(2);
      sqlite3_commit_hook(
          opened->connection().handle(), [](void *) -> int { ::_exit(0); }, nullptr);
      ::_exit(operation(*opened) ? 3 : 4);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not reach the commit";
    db.emplace(open_ok(database));
  }

  static std::filesystem::path write_file(const std::filesystem::path &path,
                                          const std::string &text = "data") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }

  std::filesystem::path database;
  std::optional<store::SqliteStore> db;
};

} // namespace velmora::testing
