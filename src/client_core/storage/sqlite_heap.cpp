#include "client_core/storage/sqlite_heap.hpp"

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace client_core::storage::sqlite {
namespace {

constexpr std::size_t mib = 1024 * 1024;
constexpr std::size_t most_bytes = 32 * mib;
// Below this the lock limit is left alone and the heap, unlocked, gets the wanted floor.
constexpr std::size_t fewest_locked_bytes = 4 * mib;
constexpr std::size_t unlocked_bytes = 16 * mib;
// Left under the limit for libsodium's secure memory and the large requests' own mappings.
constexpr std::size_t reserve_bytes = 512 * 1024;
// memsys5 hands out powers of two: a 4 KiB page with its header takes an 8 KiB block.
constexpr std::size_t page_block_bytes = 8 * 1024;
// Each connection's cache may use an eighth of the heap: the program's few connections fit.
constexpr std::size_t connections_sharing = 8;
constexpr int smallest_block = 64;

std::size_t requested_bytes = 0;
std::once_flag installed;
Heap the_heap;

// The small-block heap's own methods (memsys5), and its range.
sqlite3_mem_methods small{};
const std::byte *heap_begin = nullptr;
const std::byte *heap_end = nullptr;

// A large request's mapping starts with its size; the caller's bytes follow, 16-byte aligned.
struct LargeHeader {
  std::size_t mapped;
  std::size_t usable;
};
static_assert(sizeof(LargeHeader) == 16);

// The system call itself: AddressSanitizer makes the library's mlock do nothing, and the tests
// of the locked heap run under it.
bool lock(void *memory, std::size_t bytes) { return ::syscall(SYS_mlock, memory, bytes) == 0; }

bool in_heap(const void *p) {
  const auto *byte = static_cast<const std::byte *>(p);
  return byte >= heap_begin && byte < heap_end;
}

LargeHeader *header_of(void *p) { return static_cast<LargeHeader *>(p) - 1; }

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t mapped_bytes(std::size_t n) {
  const std::size_t page = page_size();
  return (n + sizeof(LargeHeader) + page - 1) / page * page;
}

std::atomic<void (*)(std::span<const std::byte>)> release_watcher{nullptr};
std::atomic<bool> unlocked_reported{false};

// When the lock limit has no room left (a 12 MiB GIF under the default 8 MiB is never lockable)
// the mapping is still served: refusing it would make such values impossible to store at all.
// It stays out of core dumps and SQLCipher's memory security wipes it before it is unmapped;
// one line says so, once per process.
void report_unlocked(std::size_t mapped) {
  if (unlocked_reported.exchange(true)) return;
  std::fprintf(stderr,
               "velmora: a large database buffer (%zu KiB) could not be locked (%s); such "
               "buffers stay out of core dumps and are wiped when freed\n",
               mapped / 1024, std::strerror(errno));
}

void *large_malloc(std::size_t n) {
  const std::size_t mapped = mapped_bytes(n);
  void *base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  (void)::madvise(base, mapped, MADV_DONTDUMP);
  if (!lock(base, mapped)) report_unlocked(mapped);
  auto *header = static_cast<LargeHeader *>(base);
  header->mapped = mapped;
  header->usable = mapped - sizeof(LargeHeader);
  return header + 1;
}

void large_free(void *p) {
  LargeHeader *header = header_of(p);
  if (auto *watcher = release_watcher.load(std::memory_order_acquire))
    watcher(std::span<const std::byte>(static_cast<const std::byte *>(p), header->usable));
  ::munmap(header, header->mapped);
}

bool is_large(std::size_t n) { return n >= large_allocation_bytes; }

// SQLite serializes every allocation, reallocation and free below: with its memory statistics on
// (the default) each runs under its STATIC_MEM mutex, and memsys5 takes that same mutex itself
// when they are off. A block's size is asked without it; that reads only the block's own header
// (or memsys5's entry for it). Nothing here keeps state between calls beyond the heap's range.
void *routed_malloc(int n) {
  if (n <= 0) return nullptr;
  if (is_large(static_cast<std::size_t>(n))) return large_malloc(static_cast<std::size_t>(n));
  return small.xMalloc(n);
}

void routed_free(void *p) {
  if (p == nullptr) return;
  if (in_heap(p)) return small.xFree(p);
  large_free(p);
}

int routed_size(void *p) {
  if (p == nullptr) return 0;
  if (in_heap(p)) return small.xSize(p);
  const std::size_t usable = header_of(p)->usable;
  return static_cast<int>(std::min<std::size_t>(usable, INT32_MAX));
}

// A block whose new size belongs to the other allocator moves there.
void *routed_realloc(void *p, int n) {
  if (p == nullptr) return routed_malloc(n);
  if (n <= 0) {
    routed_free(p);
    return nullptr;
  }
  const bool large = is_large(static_cast<std::size_t>(n));
  if (in_heap(p) && !large) return small.xRealloc(p, n);
  if (!in_heap(p) && large && static_cast<std::size_t>(n) <= header_of(p)->usable) return p;
  void *moved = routed_malloc(n);
  if (moved == nullptr) return nullptr;
  std::memcpy(
      moved, p,
      std::min<std::size_t>(static_cast<std::size_t>(routed_size(p)), static_cast<std::size_t>(n)));
  routed_free(p);
  return moved;
}

int routed_roundup(int n) {
  if (n <= 0) return n;
  if (!is_large(static_cast<std::size_t>(n))) return small.xRoundup(n);
  const std::size_t usable = mapped_bytes(static_cast<std::size_t>(n)) - sizeof(LargeHeader);
  return static_cast<int>(std::min<std::size_t>(usable, INT32_MAX));
}

int routed_init(void *data) { return small.xInit(data); }
void routed_shutdown(void *data) { small.xShutdown(data); }

sqlite3_mem_methods routed{routed_malloc,  routed_free, routed_realloc,  routed_size,
                           routed_roundup, routed_init, routed_shutdown, nullptr};

// Bytes this process holds locked now ("VmLck"), 0 when it cannot be read.
std::size_t locked_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmLck:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

// What the lock limit leaves, or 0 when it leaves too little to be worth it.
std::size_t lockable_bytes() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return most_bytes;
  const std::size_t used = locked_now() + reserve_bytes;
  if (limit.rlim_cur <= used) return 0;
  const std::size_t room = std::min<std::size_t>(limit.rlim_cur - used, most_bytes);
  return room >= fewest_locked_bytes ? room / page_size() * page_size() : 0;
}

void install() {
  std::size_t bytes = requested_bytes;
  if (bytes == 0) {
    bytes = lockable_bytes();
    if (bytes == 0) bytes = unlocked_bytes;
  }
  void *memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    std::fprintf(stderr, "velmora: no memory for the database heap (%zu KiB): %s\n", bytes / 1024,
                 std::strerror(errno));
    return;
  }
  (void)::madvise(memory, bytes, MADV_DONTDUMP);
  const bool locked = lock(memory, bytes);
  if (!locked)
    std::fprintf(stderr, "velmora: the database heap (%zu KiB) could not be locked: %s\n",
                 bytes / 1024, std::strerror(errno));

  // Before SQLite's first use only; a process that used it already keeps its allocator.
  if (::sqlite3_config(SQLITE_CONFIG_HEAP, memory, static_cast<int>(bytes), smallest_block) !=
          SQLITE_OK ||
      ::sqlite3_config(SQLITE_CONFIG_GETMALLOC, &small) != SQLITE_OK ||
      ::sqlite3_config(SQLITE_CONFIG_MALLOC, &routed) != SQLITE_OK) {
    ::munmap(memory, bytes);
    return;
  }
  heap_begin = static_cast<const std::byte *>(memory);
  heap_end = heap_begin + bytes;
  the_heap.memory = std::span<const std::byte>(heap_begin, bytes);
  the_heap.locked = locked;
  the_heap.cache_pages =
      static_cast<int>(std::max<std::size_t>(bytes / page_block_bytes / connections_sharing, 16));
}

} // namespace

const Heap &heap() {
  std::call_once(installed, install);
  return the_heap;
}

void set_heap_bytes(std::size_t bytes) { requested_bytes = bytes; }

void watch_large_releases(void (*watcher)(std::span<const std::byte>)) {
  release_watcher.store(watcher, std::memory_order_release);
}

} // namespace client_core::storage::sqlite
