// Pieces of compact JSON written by hand, for records whose text form is fixed byte for byte.
//
// Strings are escaped as the stored formats require: `"` and `\` with a backslash, the five
// short escapes \b \t \n \f \r, other characters below U+0020 as \u00xx in lower case, and
// everything else (non-ASCII and DEL included) as its UTF-8 bytes. Ill-formed UTF-8 is written as
// U+FFFD, so a writer never fails and never produces text that a strict reader refuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common::json_writer {

void append_string(std::string &out, std::string_view text);
void append_int(std::string &out, int64_t value);
void append_uint(std::string &out, uint64_t value);
void append_bool(std::string &out, bool value);
// Shortest form that reads back to the same value ("1.0", "0.5", "1e+20"); null when not finite.
void append_double(std::string &out, double value);

} // namespace common::json_writer
