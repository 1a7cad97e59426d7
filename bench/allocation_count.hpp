// Counts every heap allocation of the benchmark program that includes it, so a frame's can be
// read off g_allocations. Include it first, in one source file of the program: it replaces the
// global operator new and delete.
//
// GCC sees the replaced operator new inlined as malloc beside the library's sized delete and warns
// of a mismatch that is not one: both replacements pair malloc with free. The warning is
// reported inside the standard headers, so it is turned off before them.
#pragma once
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

inline std::atomic<std::uint64_t> g_allocations{0};

void *operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }
// Libraries that allocate without exceptions (Mesa's LLVM) free through the operator delete above.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
