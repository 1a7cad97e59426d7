/*
 * Shortens a label in a single walk over its UTF-8 characters.
 */
#include "screens/chat_rows.hpp"

#include "common/utf8.hpp"
#include "shared/polls.hpp"

namespace screens::chat_rows {

std::string trim_for_row(std::string_view text, std::size_t max_chars) {
  // Declared outside the branch because text may end up viewing it.
  std::string poll_title;
  if (text.starts_with(shared::polls::poll_prefix)) {
    if (auto poll = shared::polls::PollDefinition::decode(text)) {
      poll_title = "\xF0\x9F\x93\x8A "; // U+1F4CA and a space
      poll_title += poll->question;
      text = poll_title;
    }
  }
  const std::size_t keep = max_chars == 0 ? 0 : max_chars - 1;
  std::size_t pos = 0;
  std::size_t count = 0;
  std::size_t cut = 0;
  while (pos < text.size()) {
    // For "abcdef" and a limit of 5, cut is set at offset 4 and the sixth character triggers
    // "abcd...". "abcde" comes back whole.
    if (count == keep) cut = pos;
    if (++count > max_chars) {
      std::string out(text.substr(0, cut));
      out += "...";
      return out;
    }
    pos += common::utf8::char_length(text, pos);
  }
  return std::string(text);
}

} // namespace screens::chat_rows
