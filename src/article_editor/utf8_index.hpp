// Character positions over UTF-8 source text, shared by the editor's passes: a table from every
// byte offset to the index of the character that holds it, built once per text so that no pass
// counts characters again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace article_editor::detail {

// A byte starts a character unless it is a continuation byte (ill-formed bytes count alone).
inline bool starts_char(unsigned char b) { return (b & 0xC0) != 0x80; }

struct CharIndex {
  std::vector<std::uint32_t> char_of_byte; // size bytes + 1; the end maps to the count
  std::vector<std::uint32_t> byte_of_char; // size count + 1; the end maps to the byte length

  explicit CharIndex(std::string_view text) {
    char_of_byte.resize(text.size() + 1);
    byte_of_char.resize(text.size() + 1);
    std::uint32_t chars = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      // Most of a draft is ASCII: eight bytes that are eight characters at a time.
      std::uint64_t word = 0;
      if (i + 8 <= text.size() &&
          (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080u) == 0)) {
        for (std::uint32_t k = 0; k < 8; ++k) {
          byte_of_char[chars + k] = static_cast<std::uint32_t>(i + k);
          char_of_byte[i + k] = chars + k;
        }
        chars += 8;
        i += 8;
        continue;
      }
      // Without a branch per byte: the next character's slot takes every byte's offset until a
      // byte starts that character, so it ends with the right one (or the end's, written last).
      byte_of_char[chars] = static_cast<std::uint32_t>(i);
      chars += starts_char(static_cast<unsigned char>(text[i])) || i == 0;
      char_of_byte[i] = chars - 1;
      ++i;
    }
    char_of_byte[text.size()] = chars;
    byte_of_char[chars] = static_cast<std::uint32_t>(text.size());
    byte_of_char.resize(chars + 1);
  }
  std::size_t count() const { return byte_of_char.size() - 1; }
  std::size_t to_char(std::size_t byte) const {
    return char_of_byte[byte < char_of_byte.size() ? byte : char_of_byte.size() - 1];
  }
  std::size_t to_byte(std::size_t ch) const {
    return byte_of_char[ch < byte_of_char.size() ? ch : byte_of_char.size() - 1];
  }
};

// The scalar value at byte i (U+FFFD for an ill-formed sequence) and its length.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t &length);

// Unicode White_Space.
bool is_white_space(char32_t c);

// The source with every "||" turned into "~~" (same length), so spoilers parse as strikethrough.
std::string pipes_as_tildes(std::string_view source);

} // namespace article_editor::detail
