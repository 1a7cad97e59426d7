// The memory SQLite works in: one heap mapped and locked once for the whole process (SQLCipher is
// built without its own mlock per allocation), excluded from core dumps, and handed to SQLite's
// memsys5 allocator before its first use. Requests too large for the heap's blocks (a GIF's bytes,
// say) each get a mapping of their own, locked when the limit leaves room for it. Every freed
// block, in either place, is wiped by SQLCipher's memory security before it goes back.
//
// The heap's size is what RLIMIT_MEMLOCK leaves beside what is locked already (libsodium's secure
// memory), between a floor and 32 MiB; a heap that cannot be locked is still used, with one line
// on standard error saying so.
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

// The requests at or above this size take a mapping of their own.
inline constexpr std::size_t large_allocation_bytes = 64 * 1024;

} // namespace client_core::storage::sqlite
