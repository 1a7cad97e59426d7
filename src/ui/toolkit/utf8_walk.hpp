// Decoding UTF-8 one scalar at a time, and grapheme cluster boundaries through ICU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ui::toolkit {

// Decodes the scalar at `pos` and moves `pos` past it; an ill-formed byte gives U+FFFD and moves
// one byte, so the walk always ends.
char32_t next_scalar(std::string_view text, std::size_t &pos);

// Byte offsets of the extended grapheme cluster starts of `text`, followed by text.size().
// An empty text gives {0}.
void grapheme_starts(std::string_view text, std::vector<std::uint32_t> &out);

} // namespace ui::toolkit
