// Small files that must never be seen half-written (settings, markers): the new contents go to a
// fresh name in the same folder, are flushed, renamed over the old file, and the folder is
// flushed so the rename itself survives a power loss. Reading gives such a file whole. The step
// between the flushed temporary and the rename is "temporary written" (`common::step_hook`).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace common::atomic_file {

// `mode` applies to the new file; the default keeps a file private to its owner.
std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view contents,
                                       mode_t mode = 0600);

// The same through a temporary name the caller chose (where other programs may see it); the name
// must be in the same folder as `path` and must not exist. It is removed again on any failure.
// No `mode` gives 0666 less the process umask, as for any file the program creates.
std::expected<void, std::string> write_via(const std::filesystem::path& temporary,
                                           const std::filesystem::path& path,
                                           std::string_view contents,
                                           std::optional<mode_t> mode = 0600);

// How long ago the regular file of this user at `path` (a link is not followed) was last
// written; none for anything else.
std::optional<std::chrono::system_clock::duration> own_file_age(const std::filesystem::path &path);

// Removes the temporaries that a writer killed part-way left in `folder`: those `write` named for
// a file name `ours` accepts, of this user, whose writer is gone or that are older than `age`.
// The number removed; a folder that cannot be read removes nothing.
std::size_t remove_stale_temporaries(const std::filesystem::path &folder,
                                     const std::function<bool(std::string_view)> &ours,
                                     std::chrono::seconds age);

// Removes the files of this user in `folder` whose names `ours` accepts and that were last written
// at least `age` ago: the fixed-name temporaries (a target's name with ".tmp") that a writer killed
// before its rename left. The number removed; a folder that cannot be read removes nothing.
std::size_t remove_own_files(const std::filesystem::path &folder,
                             const std::function<bool(std::string_view)> &ours,
                             std::chrono::seconds age);

// The whole file; the error is errno's (ENOENT when it does not exist), EFBIG past `max_bytes`.
std::expected<std::string, int> read(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace common::atomic_file
