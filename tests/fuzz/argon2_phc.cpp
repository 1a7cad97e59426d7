// Argon2 PHC strings from the PIN row: an accepted string writes back to itself (canonical
// numbers and base64), and its costs stay within what one check may spend.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/storage/argon2_phc.hpp"
#include "fuzz_support.hpp"

namespace phc = client_core::storage::argon2_phc;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  const auto parsed = phc::parse_checked(text);
  if (!parsed) return 0;
  const phc::Parameters &p = parsed->parameters;
  check(p.memory_kib <= phc::max_memory_kib && p.passes <= phc::max_passes &&
            uint64_t{p.memory_kib} * p.passes <= phc::max_memory_kib_passes,
        "accepted costs lie within the bounds");

  const std::string written = phc::format(*parsed);
  // Only the version field may be left out of an accepted string.
  if (text.find("$v=") != std::string_view::npos)
    check(written == text, "an accepted string is its own written form");
  const auto again = phc::parse(written);
  check(again && again->algorithm == parsed->algorithm && again->version == parsed->version &&
            again->parameters == parsed->parameters && again->salt == parsed->salt &&
            again->hash == parsed->hash,
        "a written string reads back the same");

  // Verifying is the expensive half; only cheap strings are computed here.
  if (uint64_t{p.memory_kib} * p.passes <= 256) (void)phc::verify(*parsed, {});
  return 0;
}
