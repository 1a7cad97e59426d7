// Pieces of compact JSON written by hand, for records whose text form is fixed byte for byte.
//
// Strings are escaped as the stored formats require: `"` and `\` with a backslash, the five
// short escapes \b \t \n \f \r, other characters below U+0020 as \u00xx in lower case, and
// everything else (non-ASCII and DEL included) as its UTF-8 bytes. Ill-formed UTF-8 is written as
// U+FFFD, so a writer never fails and never produces text that a strict reader refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace common::json_writer {

void append_string(std::string &out, std::string_view text);
// The length append_string adds for `text`, without writing it.
std::size_t string_size(std::string_view text);
void append_int(std::string &out, int64_t value);
void append_uint(std::string &out, uint64_t value);
void append_bool(std::string &out, bool value);
// Shortest form that reads back to the same value ("1.0", "0.5", "1e+20"); null when not finite.
void append_double(std::string &out, double value);
// A 32-bit float as the stored files write it: its shortest round-trip digits as plain decimals
// from 1e-5 to below 1e13 ("0.0001", "2.0"), else with a bare exponent ("1e-7", "1.5e13"); null
// when not finite.
void append_f32(std::string &out, float value);

// A finite number as its shortest round-trip digits: value = 0.d1d2… × 10^(exponent + 1), that is
// d1.d2… × 10^exponent.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
ShortestDecimal shortest_decimal(double value);
ShortestDecimal shortest_decimal(float value);

// A compact object appended to `out` key by key, in the order of the calls; `close` ends it.
// Optional values without a value are written as null; leaving a key out is the caller's choice.
class ObjectWriter {
public:
  explicit ObjectWriter(std::string &out) : out_(out) { out_ += '{'; }
  ObjectWriter(const ObjectWriter &) = delete;
  ObjectWriter &operator=(const ObjectWriter &) = delete;

  ObjectWriter &string(std::string_view key, std::string_view value);
  ObjectWriter &nullable_string(std::string_view key, const std::optional<std::string> &value);
  ObjectWriter &integer(std::string_view key, int64_t value);
  ObjectWriter &nullable_integer(std::string_view key, const std::optional<int64_t> &value);
  ObjectWriter &boolean(std::string_view key, bool value);
  ObjectWriter &nullable_boolean(std::string_view key, const std::optional<bool> &value);
  ObjectWriter &number(std::string_view key, double value); // null when not finite
  ObjectWriter &nullable_number(std::string_view key, const std::optional<double> &value);
  ObjectWriter &null(std::string_view key);
  // A value the caller writes: `append(out)` appends exactly one JSON value.
  template <class Append> ObjectWriter &value(std::string_view key, Append &&append) {
    append(this->key(key));
    return *this;
  }
  void close() { out_ += '}'; }

private:
  std::string &key(std::string_view key);

  std::string &out_;
  bool first_ = true;
};

// `[a,b,…]` with each element appended by `append_item(out, element)`.
template <class Range, class Append>
void append_array(std::string &out, const Range &items, Append &&append_item) {
  out += '[';
  bool first = true;
  for (const auto &item : items) {
    if (!first) out += ',';
    first = false;
    append_item(out, item);
  }
  out += ']';
}

} // namespace common::json_writer
