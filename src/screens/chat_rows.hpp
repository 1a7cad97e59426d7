// Chat rows and their helpers. So far only the one-line shortener that every list, row and menu
// of the program cuts its labels with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace screens::chat_rows {

// A text for one-line rows and menus: a poll payload becomes "📊 " and its question; a text of
// more than max_chars Unicode scalar values is cut to max_chars - 1 of them followed by "..."
// (just "..." when max_chars is 0). An ill-formed byte counts as one character.
std::string trim_for_row(std::string_view text, std::size_t max_chars);

} // namespace screens::chat_rows
