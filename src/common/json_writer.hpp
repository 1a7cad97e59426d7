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

namespace common::json_writer {

void append_string(std::string &out, std::string_view text);
void append_int(std::string &out, int64_t value);
void append_uint(std::string &out, uint64_t value);
void append_bool(std::string &out, bool value);
// Shortest form that reads back to the same value ("1.0", "0.5", "1e+20"); null when not finite.
void append_double(std::string &out, double value);

// A compact JSON object (a request body), keys in the order written. Room for each value's worst
// case of escaping is made before it is written, and a buffer it outgrows is wiped, so a body
// that holds a password or a code leaves no partial copy in freed memory; the finished text is
// the caller's to wipe.
class ObjectWriter {
public:
  ObjectWriter();
  ObjectWriter(const ObjectWriter &) = delete;
  ObjectWriter &operator=(const ObjectWriter &) = delete;
  ~ObjectWriter();

  ObjectWriter &text(std::string_view key, std::string_view value);
  // null when absent
  ObjectWriter &optional_text(std::string_view key, std::optional<std::string_view> value);
  ObjectWriter &integer(std::string_view key, int64_t value);
  ObjectWriter &boolean(std::string_view key, bool value);
  ObjectWriter &null(std::string_view key);
  // A value that is JSON text already.
  ObjectWriter &json(std::string_view key, std::string_view value);
  std::string finish();

private:
  void key(std::string_view key, std::size_t value_room);
  std::string out_;
};

} // namespace common::json_writer
