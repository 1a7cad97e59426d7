// Small files that must never be seen half-written (settings, markers): the new contents go to a
// fresh name in the same folder, are flushed, renamed over the old file, and the folder is
// flushed so the rename itself survives a power loss. Reading gives such a file whole.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace common::atomic_file {

// `mode` applies to the new file; the default keeps a file private to its owner.
std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view contents,
                                       mode_t mode = 0600);

// The same through a temporary name the caller chose (where other programs may see it); the name
// must be in the same folder as `path` and must not exist. It is removed again on any failure.
std::expected<void, std::string> write_via(const std::filesystem::path& temporary,
                                           const std::filesystem::path& path,
                                           std::string_view contents, mode_t mode = 0600);

// The whole file; the error is errno's (ENOENT when it does not exist), EFBIG past `max_bytes`.
std::expected<std::string, int> read(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace common::atomic_file
