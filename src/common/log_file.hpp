// Appending to a log that may sit in a folder others can write (the temporary folder): the file is
// opened append-only without following a link, created private to us, and written only when it
// is a regular file we own, so a planted link or somebody else's file never receives our lines.
#pragma once

#include <filesystem>
#include <string_view>

namespace common::log_file {

// Creates the missing folders, then appends `text`; false when the file does not open as ours
// (the caller tries its next place). A write that fails after the open still counts as done.
bool append(const std::filesystem::path &path, std::string_view text);

} // namespace common::log_file
