// UTF-8 checks and Unicode white space, without a library.
//
// `std::string` does not promise UTF-8, so every entry point that takes outside text checks it
// here first. White space is the Unicode White_Space property (a fixed set of 25 code points), not
// the C locale's isspace, so a no-break space or an ideographic space trims like a blank.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common::utf8 {

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool valid(std::string_view text);

// Number of Unicode scalar values; an ill-formed byte counts as one.
std::size_t char_count(std::string_view text);
// Bytes of the character at `pos` (below the text's size) as `char_count` counts them: a
// well-formed scalar value's length, or 1 for an ill-formed byte.
std::size_t char_length(std::string_view text, std::size_t pos);

bool is_white_space(char32_t c);

// Trims Unicode white space from both ends (or one end).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// `trim` as an owned text.
std::string trimmed(std::string_view text);

// True when the text holds nothing but Unicode white space (or nothing).
bool is_blank(std::string_view text);

// Appends one code point (at most U+10FFFF) in UTF-8.
void append_code_point(std::string &out, char32_t cp);

// Appends `text` with each ill-formed sequence replaced by U+FFFD.
void append_valid(std::string &out, std::string_view text);

} // namespace common::utf8
