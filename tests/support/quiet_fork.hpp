// A forked child that goes on using the parent's store.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

namespace velmora::testing {

// fork() with SQLite's allocator lock held across it: a worker thread of the parent caught in the
// middle of an allocation would otherwise leave that lock taken for ever in the child, whose only
// thread is the caller's, and the child's first query would wait on it.
inline pid_t fork_for_store_child() {
  sqlite3_mutex *allocator = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_MEM);
  sqlite3_mutex_enter(allocator);
  const pid_t child = ::fork();
  sqlite3_mutex_leave(allocator);
  return child;
}

} // namespace velmora::testing
