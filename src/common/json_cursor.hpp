// A pull reader over JSON text, for reading records field by field as the text goes by.
//
// Reading a record this way lets the reader decide per key: a key it knows is read (and refused
// when repeated), a key it does not know has its value skipped, however often it repeats and
// however deep it nests. Only containers that are read count towards the nesting limit. Every
// failure remembers the offset at which reading stopped, so the document reader can finish the
// text with " at line L column C". Errors are values; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"

namespace common::json_cursor {

// A JSON number as the text wrote it: a non-negative integer, a negative one, or a float (any
// fraction or exponent, an integer too long for 64 bits, and "-0").
struct Number {
  enum class Kind { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `1.5`", as the error texts describe a number.
std::string describe(const Number &number);
// The shortest decimal that reads back as `value`, never in exponent form, with ".0" added when it
// has no fraction ("1000.0", "0.00015", "-0.0").
std::string float_text(double value);
// " at line L column C" for a reading that stopped after `consumed` bytes of `text`.
std::string position_text(std::string_view text, std::size_t consumed);

class Cursor {
public:
  // The nesting level whose opening fails, the outermost value being level 1.
  static constexpr std::size_t default_max_depth = 128;

  explicit Cursor(std::string_view text, std::size_t max_depth = default_max_depth)
      : text_(text), max_depth_(max_depth) {}

  // Skips white space; the next byte, or -1 at the end of the text.
  int peek();
  void bump() { ++pos_; }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

  // A failure where reading stands, or including the byte just peeked.
  std::unexpected<std::string> fail(std::string message);
  std::unexpected<std::string> fail_peek(std::string message);
  // A reader above the cursor failed without naming a place: it stopped here.
  void mark_error_here() { mark_error_at(pos_); }
  void mark_error_at(std::size_t offset) {
    if (!error_at_) error_at_ = offset;
  }
  std::optional<std::size_t> error_offset() const { return error_at_; }

  // Opens the read container at the cursor ('{' or '['), counting one level.
  std::expected<void, std::string> enter();
  void leave() { --depth_; }

  // Walks a read object after `enter`: the next key, or none at the closing brace (left for
  // `end_object`). `first` is true before the first key.
  std::expected<std::optional<std::string>, std::string> next_key(bool &first);
  // The ':' after a key.
  std::expected<void, std::string> colon();
  // Walks a read array after `enter`: true when an element follows, false at ']'.
  std::expected<bool, std::string> next_element(bool &first);
  // Closing a container whose walk ended: consumes the bracket.
  std::expected<void, std::string> end_object();
  std::expected<void, std::string> end_array();
  // After a reader inside a container failed without a place: white space is passed and the
  // container's own bracket consumed when it stands next, then the place is marked.
  void settle_failure(char closing);

  std::expected<std::string, std::string> read_string();
  std::expected<Number, std::string> read_number();
  // "null", "true" or "false", whichever stands at the cursor.
  std::expected<void, std::string> read_literal(std::string_view word);
  // Passes over one value without keeping it; nesting does not count.
  std::expected<void, std::string> skip_value();
  // Reads one value into a document; nesting counts and a repeated key is refused.
  std::expected<nlohmann::json, std::string> read_value();
  // Reads the value met where `expected` was due and reports it: "invalid type: map, expected a
  // string". Scalars are read first, so the failure stands after them; containers are not.
  std::unexpected<std::string> invalid_type(std::string_view expected);
  // Only white space may follow the outermost value.
  std::expected<void, std::string> finish();

private:
  std::expected<void, std::string> read_escape(std::string *out, bool validate);
  std::expected<uint16_t, std::string> hex_escape();
  std::expected<void, std::string> scan_string(std::string *out);
  std::expected<void, std::string> literal_rest(std::string_view rest);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  std::optional<std::size_t> error_at_;
};

// Reads a whole document with `read_root(cursor)`, then refuses anything but white space after it;
// a failure's text is completed with its line and column.
template <class ReadRoot>
auto read_document(std::string_view text, ReadRoot &&read_root)
    -> decltype(read_root(std::declval<Cursor &>())) {
  Cursor cursor(text);
  auto result = read_root(cursor);
  if (result) {
    if (auto end = cursor.finish(); !end) result = std::unexpected(std::move(end.error()));
  } else {
    cursor.mark_error_here();
  }
  if (!result) {
    return std::unexpected(std::move(result.error()) +
                           position_text(text, cursor.error_offset().value_or(cursor.offset())));
  }
  return result;
}

} // namespace common::json_cursor
