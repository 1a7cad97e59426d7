// The strict JSON reader: the plain, ordered and lenient forms agree, and an accepted value reads
// back from its own compact text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.hpp"

#include "common/strict_json.hpp"
#include "fuzz_support.hpp"

namespace sj = common::strict_json;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  const auto value = sj::parse(text);
  const auto ordered = sj::parse_ordered(text);
  // Also guards the code below, which tests only the plain value before it uses the ordered one.
  check(value.has_value() == ordered.has_value(), "the ordered reader agrees with the plain one");
  if (value) {
    check(sj::parse_keeping_last_in(text, "entries").has_value(),
          "the lenient reader accepts what the strict one does");
    const auto last = sj::parse_keeping_last(text);
    check(last && *last == *value, "without a repeated key, keeping the last changes nothing");
  }
  if (!value) return 0;

  // Values are compared, not texts: spacing in the input is not kept by the compact form.
  const auto again = sj::parse(value->dump());
  check(again && *again == *value, "a value reads back from its own text");
  const auto ordered_again = sj::parse(ordered->dump());
  // The ordered text goes through the plain reader, so both sides have one type and key order
  // cannot make them differ.
  check(ordered_again && *ordered_again == *value, "the ordered value is the same value");

  if (auto reader = sj::ObjectReader::of(*value)) {
    // Each key is read as five types, most of which will not fit its value. The results are
    // dropped, as only surviving the mismatch matters here.
    for (const auto &[key, member] : value->items()) {
      (void)reader->optional<int64_t>(key);
      (void)reader->optional<uint32_t>(key);
      (void)reader->optional<double>(key);
      (void)reader->optional<std::string>(key);
      (void)reader->required<bool>(key);
    }
    // Asking for a key makes it known even when the type was wrong. For {"a":1} all five reads
    // name "a", so nothing is left to refuse.
    check(reader->refuse_unknown().has_value(), "every key read is known");
  }
  return 0;
}
