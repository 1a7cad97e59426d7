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
// - A streaming cache file ("media-stream" / key-name) holds plain content from its start and
//   grows by whole pieces only, appended in chunk order by the one holder of its
//   `MediaCacheDownloadGuard`; a torn tail is cut back to a piece boundary before it grows again.
// - A staged sealed chunk ("{n}.encrypted" in the cache file's ".chunks" folder) is written under
//   a temporary name of its writer's own and renamed, so its name only ever holds a whole answer;
//   one of the wrong length, or one that does not open, is deleted and fetched again.
// - Cache files are opened through their folder's descriptor, never following a link.
// State: the write lock and the set of streaming files being filled; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// ---- streaming cache files ------------------------------------------------------------------

inline constexpr std::string_view stream_folder_name = "media-stream";
inline constexpr uint64_t piece_bytes = 1'048'516;
inline constexpr uint64_t seal_bytes = 60;
static_assert(piece_bytes + seal_bytes == 1'048'576);

// "media-stream" / {key}-{name} in the cache root (both sanitized); makes the folder, not the
// file.
std::expected<std::filesystem::path, std::string>
remote_media_cache_path(const std::filesystem::path &database_path, std::string_view storage_key,
                        std::string_view file_name);

// Whether `path` lies directly in a folder named "media-stream".
bool in_stream_folder(const std::filesystem::path &path);

// The staged-chunk folder beside a cache file: its name + ".chunks" ("media.chunks" when the name
// is missing, not UTF-8 or blank). Touches nothing.
std::filesystem::path media_cache_chunks_dir(const std::filesystem::path &cache_file);

// The plain length of piece `index` of a file of `total` bytes in `chunk_count` chunks: a whole
// piece, or for the last one what is left (0 past the end).
uint64_t expected_piece_length(uint64_t index, uint64_t chunk_count, uint64_t total);

// One streaming cache file being filled: while a guard lives its path is in the process's set of
// downloads, so a second caller waits instead of writing the same file.
class MediaCacheDownloadGuard {
public:
  // None when the path is already being filled (or the set's lock is poisoned).
  static std::optional<MediaCacheDownloadGuard>
  try_acquire(const std::filesystem::path &cache_file);
  // Whether some guard holds the path now; none when the set's lock is poisoned.
  static std::optional<bool> held(const std::filesystem::path &cache_file);

  MediaCacheDownloadGuard(MediaCacheDownloadGuard &&other) noexcept;
  MediaCacheDownloadGuard &operator=(MediaCacheDownloadGuard &&) = delete;
  MediaCacheDownloadGuard(const MediaCacheDownloadGuard &) = delete;
  MediaCacheDownloadGuard &operator=(const MediaCacheDownloadGuard &) = delete;
  ~MediaCacheDownloadGuard();

private:
  explicit MediaCacheDownloadGuard(std::string key) : key_(std::move(key)) {}
  std::string key_; // empty once moved from
};

// The staged file of chunk `index` is a regular file of exactly `expected_plain` + 60 bytes.
bool valid_staged_media_chunk(const std::filesystem::path &chunks_dir, uint64_t index,
                              uint64_t expected_plain);

// Stages the sealed chunk `index` (the folder made when missing).
std::expected<void, std::string> write_staged_media_chunk(const std::filesystem::path &chunks_dir,
                                                          uint64_t index,
                                                          std::span<const uint8_t> sealed);

// Opens the staged chunks that continue the cache file, in order, with the chat key (key text)
// and appends them, deleting each once appended; stops at the first one missing. The result is
// the plain length the cache file now has (at most `total`).
std::expected<uint64_t, std::string>
append_ready_media_chunks(const std::filesystem::path &cache_file,
                          const std::filesystem::path &chunks_dir, std::string_view chat_key,
                          uint64_t total, uint64_t chunk_count);

// The file has the digest `expected` (any case, blanks trimmed); no digest passes. Else "cached
// media hash mismatch".
std::expected<void, std::string>
verify_cached_media_hash(const std::filesystem::path &file,
                         const std::optional<std::string> &expected);

// The length a streaming cache file of `total` bytes can be served with (links not followed).
// One at its full length whose staged-chunk folder is still there has not passed its digest check
// (which removes the folder; a process may die first): it counts as one byte short, so whoever
// needs it whole checks it first.
uint64_t served_media_length(const std::filesystem::path &cache_file, uint64_t total);

// Cuts a cache file shorter than `total` back to its last whole piece.
std::expected<void, std::string>
normalize_partial_media_cache(const std::filesystem::path &cache_file, uint64_t total);

} // namespace client_core::service::media_cache
