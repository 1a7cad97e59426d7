// The attachment cache beside an account database as the sending code fills it: the cache root,
// the process-wide write lock, file digests and the copy of a picked file into the cache.
//
// Invariants the code keeps:
// - A file is added to the cache root only under `attachment_cache_write_lock`, so the check for
//   an identical cached file and the placement of a new one are atomic within the process.
// - A copy is written under a temporary name and renamed to its unique name once whole, so a
//   cached name never holds part of a file.
// - Files are digested in fixed blocks; no file has to fit in memory.
// - An edit's new copies wait in a staging folder and move into the root only once the server
//   accepted the edit, so a process that dies first leaves nothing that no row names.
// No state of its own besides the lock; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/poisonable_mutex.hpp"

namespace client_core::service {
// False while the main window is minimised or hidden in the tray; the video preload then skips
// its work.
extern std::atomic<bool> MEDIA_PREVIEWS_ENABLED;
} // namespace client_core::service

namespace client_core::service::media_cache {

inline constexpr std::string_view lock_unavailable = "attachment cache lock is unavailable";

// The cache root ("files" beside the database), made when missing and kept at mode 0700.
std::expected<std::filesystem::path, std::string>
attachment_cache_dir(const std::filesystem::path &database_path);

// The lock held while a new file is placed in a cache root.
common::PoisonableMutex &attachment_cache_write_lock();

// The SHA-256 of the whole file as 64 lower-case hex digits.
std::expected<std::string, std::string> hash_file(const std::filesystem::path &path);

// A regular file of `folder` (links are not followed) whose name ends in "-" and the cache name of
// `file_name`, of `size_bytes` bytes and with the digest `sha256` (any letter case); never
// `excluded`.
std::expected<std::optional<std::filesystem::path>, std::string>
find_cached_attachment(const std::filesystem::path &folder, std::string_view file_name,
                       uint64_t size_bytes, std::string_view sha256,
                       const std::optional<std::filesystem::path> &excluded = std::nullopt);

// The cached path holding the content of `source`: the source itself when it lies in the cache
// root, an identical cached file, or a new copy (mode 0600) under a unique name, placed in
// `staging` when one is given.
std::expected<std::filesystem::path, std::string>
copy_file_to_cache(const std::filesystem::path &database_path, const std::filesystem::path &source,
                   std::string_view file_name,
                   const std::optional<std::filesystem::path> &staging = std::nullopt);

// Folder of the cache root that holds the new copies of edits the server has not accepted yet.
inline constexpr std::string_view edit_staging_name = ".edit-staging";

// A new private folder under the edit staging folder, for one edit's copies.
std::expected<std::filesystem::path, std::string>
edit_staging_folder(const std::filesystem::path &database_path);

// What a process that died while writing to the cache left: partial copies, and the staged
// copies of edits. Only for a process that has made no copy of its own outside the lock and has
// no edit under way.
void remove_interrupted_copies(const std::filesystem::path &database_path);

// A unique cache file name: 16 random hex digits, "-" and the cache name of `file_name`.
std::string unique_cache_name(std::string_view file_name);

} // namespace client_core::service::media_cache
