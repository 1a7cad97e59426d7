// Appending to a log that may sit in a folder others can write (the temporary folder): the file is
// opened append-only without following a link, created private to us, and written only when it
// is a regular file we own, so a planted link or somebody else's file never receives our lines.
#pragma once

#include <filesystem>
#include <string_view>

namespace common::log_file {

enum class Appended {
  not_opened,   // the file did not open as ours
  written,      // the whole text went in
  write_failed, // it opened, but the text did not go in whole
};

// Creates the missing folders, then appends `text`. Whether a failed write sends the text on to
// the caller's next place is the caller's rule.
Appended append(const std::filesystem::path &path, std::string_view text);

} // namespace common::log_file
