// What the fuzz harnesses share. Each harness is one libFuzzer entry point over one reader of
// outside input; besides "no crash, no leak, no exception" it checks the promises the reader
// makes (a value it accepts writes back to a text it reads the same way, canonical texts have
// one spelling), and a broken promise stops the run like a crash, so the input is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmora::fuzz {

inline std::string_view text_of(const uint8_t *data, std::size_t size) {
  return size == 0 ? std::string_view()
                   : std::string_view(reinterpret_cast<const char *>(data), size);
}

inline void check(bool kept, const char *promise) {
  if (kept) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

} // namespace velmora::fuzz
