// ZIP packing of attachments: files that cannot be sent as they are go in a standard archive,
// flat, under their own names made unique. Every entry is Deflate at the library's default level,
// dated 1980-01-01 00:00 (never the file's own time), Unix mode 0600 and unencrypted, so an
// archive tells nothing of the files' dates or permissions. Reading archives is not here.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace screens::attachment_zip {

// The entry names of the files in order: each file's name (lossy UTF-8) made flat ("/" and "\"
// become "_", a name of "." or ".." too) and then unique ignoring case: "x.txt", "x (2).txt",
// "x (3).txt". A path without a file name gives none.
std::expected<std::vector<std::string>, std::string>
entry_names(const std::vector<std::filesystem::path> &paths);

// Writes the archive at `archive` (created or truncated) with one entry per file, in order. On a
// failure the partly written archive may stay; the caller's folder goes with it.
std::expected<void, std::string> pack_zip(const std::vector<std::filesystem::path> &paths,
                                          const std::filesystem::path &archive);

inline constexpr std::string_view no_name_text = "File has no name";

} // namespace screens::attachment_zip
