// The memory SQLite works in: one heap mapped and locked once for the whole process (SQLCipher is
// built without its own mlock per allocation), excluded from core dumps, and handed to SQLite's
// memsys5 allocator before its first use. Requests too large for the heap's blocks (a GIF's bytes,
// say) each get a mapping of their own, locked when the limit leaves room for it. Every freed
// block, in either place, is wiped by SQLCipher's memory security before it goes back: its
// allocator wraps this one (it is installed on top of it at SQLite's initialization).
//
// The heap's size is what RLIMIT_MEMLOCK leaves beside what is locked already (libsodium's secure
// memory), between a floor and 32 MiB; a heap that cannot be locked is still used, with one line
// on standard error saying so. A large request's mapping that the limit leaves no room to lock is
// served all the same, out of core dumps and wiped when freed, with one line the first time.
#pragma once

#include <cstddef>
#include <span>

namespace client_core::storage::sqlite {

struct Heap {
  std::span<const std::byte> memory; // the small-block heap, for the tests that search it
  bool locked = false;
  int cache_pages = 0; // the page cache of each keyed connection, fitted to the heap
};

// Installs the heap on the first call (every `Connection::open` calls it first); the same heap
// after that. Empty `memory` when SQLite was already in use and kept its own allocator.
const Heap &heap();

// Instead of the size taken from the lock limit; only before the first `heap()` call.
void set_heap_bytes(std::size_t bytes);

// The requests at or above this size take a mapping of their own: rows, blobs and sort buffers
// below it stay in the locked heap even when the lock limit leaves no room for more.
inline constexpr std::size_t large_allocation_bytes = 256 * 1024;

// For the tests: called with a large request's bytes just before its mapping goes back.
void watch_large_releases(void (*watcher)(std::span<const std::byte>));

} // namespace client_core::storage::sqlite
