// The GIF conversion and ZIP packing a draft may need before it is sent, as the send calls it on
// its preparation thread. Files to pack go into ZIP archives, GIFs become MP4 videos through the
// system's ffmpeg, every other file goes as it is. What is made lives in one private working
// folder ("qiv-attachments-" and 32 hex digits in the temporary folder, made exclusively, 0700)
// that the result owns: releasing it removes the folder, and a failed preparation leaves none.
// Tests may install an implementation of their own in its place.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "screens/attachment_draft.hpp"

namespace screens::attachment_prepare {

using Prepared = std::expected<attachment_draft::PreparedFiles, std::string>;
// (paths, one ZIP flag per path, everything in one ZIP) → the files to send or an error text.
using Implementation =
    std::function<Prepared(const std::vector<std::string> &, const std::vector<bool> &, bool)>;

// How long one ffmpeg run may take, and how often it is asked whether it ended.
inline constexpr std::chrono::milliseconds conversion_limit{120'000};
inline constexpr std::chrono::milliseconds conversion_poll{30};

// Blocking; any thread. Never throws: a throwing implementation gives its text as the error.
// A flags list shorter than the paths counts the missing flags as false.
Prepared prepare_with_options(const std::vector<std::string> &paths,
                              const std::vector<bool> &needs_zip, bool zip_all);
// Replaces the implementation (none: the built-in one). For any thread.
void set_implementation(Implementation implementation);

// The built-in preparation with a conversion limit of the caller's (tests shorten it).
Prepared prepare_files(const std::vector<std::string> &paths, const std::vector<bool> &needs_zip,
                       bool zip_all, std::chrono::milliseconds limit = conversion_limit);

// A new private working folder in `parent` (the system's temporary folder when empty): never one
// that exists already.
std::expected<std::filesystem::path, std::string>
make_work_folder(const std::filesystem::path &parent = {});

} // namespace screens::attachment_prepare
