// Forked children for the store's tests of several processes at once: a key made before the fork
// is the one every child finds in its copy of the in-memory keyring.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "client_core/storage/sqlite_store.hpp"

namespace velmora::testing {

inline void make_key(const std::filesystem::path &path) {
  auto key = client_core::secure_storage::SecureStorage::for_database(path).database_key_hex(
      path, client_core::secure_storage::KeyCreation::allowed);
  ASSERT_TRUE(key) << key.error();
}

// Runs `body` in `count` forked processes released at the same moment (one pipe closed under all
// of them); their wait statuses, in order. A child ends with `_exit(body())`.
inline std::vector<int> run_together(int count, const std::function<int()> &body) {
  int gate[2];
  if (::pipe(gate) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      char byte = 0;
      (void)!::read(gate[0], &byte, 1);
      ::_exit(body());
    }
    if (child > 0) children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> statuses;
  for (const pid_t child : children) {
    int status = -1;
    ::waitpid(child, &status, 0);
    statuses.push_back(status);
  }
  return statuses;
}

// 0 for a child that opened the database and closed it again, 1 for a failed open.
inline int open_in_child(const std::filesystem::path &path) {
  auto opened = client_core::storage::SqliteStore::open(path);
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().message().c_str());
    return 1;
  }
  return 0;
}

} // namespace velmora::testing
