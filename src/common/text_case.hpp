// Unicode case mapping of UTF-8 text with the root locale (no Turkish or other locale rules).
#pragma once

#include <string>
#include <string_view>

namespace common::text_case {

// Full lower-case mapping; text that is not valid UTF-8, or that ICU refuses, comes back as is.
std::string to_lower(std::string_view text);

// Full upper-case mapping, with the same fallback.
std::string to_upper(std::string_view text);

// Only the letters A-Z lower-cased; every other byte as it is.
std::string to_lower_ascii(std::string_view text);

} // namespace common::text_case
