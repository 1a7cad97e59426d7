// Colours for the text of a fenced code block: a small table-driven lexer over the block's info
// string and its code. It recognises the language by the info string's first word, walks the code
// once and returns the coloured stretches in four fixed classes (keyword, number, string,
// comment). No state and no toolkit: the caller draws the uncoloured text in its own code format.
//
// Invariants: spans are in ascending order, never overlap, never empty, and start and end on
// UTF-8 character boundaries of the code (a malformed byte counts as one character). Time is
// linear in the code, but for the forward search of a block comment's closing marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace code_highlight {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend bool operator==(const Rgba &, const Rgba &) = default;
};

inline constexpr Rgba keyword_colour{121, 64, 177, 255};
inline constexpr Rgba number_colour{25, 121, 145, 255};
inline constexpr Rgba string_colour{148, 78, 36, 255};
inline constexpr Rgba comment_colour{102, 125, 114, 255};

struct Span {
  std::size_t start = 0; // byte offset into the code
  std::size_t end = 0;   // exclusive
  Rgba colour;
  friend bool operator==(const Span &, const Span &) = default;
};

// Language words longer than this are never looked up.
inline constexpr std::size_t max_language_word = 10;

// The coloured stretches of `code` in `language` (a code block's info string); empty when the
// language's first word is missing, unknown or longer than ten bytes, or nothing is coloured.
std::vector<Span> spans(std::string_view code, std::string_view language);

} // namespace code_highlight
