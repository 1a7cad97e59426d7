/*
 * Keeps plain copies of attachments in a private folder beside the database, and grows streamed
 * media files there from sealed chunks. A picked file passes through `copy_file_to_cache`, which
 * holds the write lock while it looks for an identical cached file and, failing that, writes,
 * syncs and renames a new one. A streamed file takes another path: its chunks are staged one by
 * one, then `append_ready_media_chunks` decrypts them in order onto the end of the cache file.
 * That file's length is the record of progress, so its tail has to sit on a piece boundary, which
 * `normalize_partial_media_cache` restores, and one `MediaCacheDownloadGuard` holder at a time
 * should write it.
 */
#include "client_core/service/media_cache.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "client_core/service/local_files.hpp"
#include "common/confined_fs.hpp"
#include "common/encoding.hpp"
#include "common/private_folder.hpp"
#include "common/saturating.hpp"
#include "common/sha256.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
std::atomic<bool> MEDIA_PREVIEWS_ENABLED{true};
} // namespace client_core::service

namespace client_core::service::media_cache {
namespace {

namespace fs = std::filesystem;

// Size of the one buffer `hash_file` reuses, so its memory use does not grow with the file.
constexpr std::size_t read_block = 131'072;
constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;

std::string with_reason(std::string_view text, const std::error_code &error) {
  return std::string(text) + ": " + error.message();
}

// Compares component by component, so "a//b" equals "a/b". Links, "." and ".." are not resolved;
// the caller that needs that passes canonical paths.
bool same_path(const fs::path &a, const fs::path &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

using common::confined_fs::Folder;

// Flushes a file, or a folder's entries, to the disk: a row names a cached copy only once its
// bytes are there, so a power loss never leaves the row naming an empty file.
std::error_code sync_path(const fs::path &path, int flags) {
  // O_NOFOLLOW makes the open fail when the last component is a link. Callers add O_DIRECTORY
  // through `flags` to sync a folder's entries instead of a file's bytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
  if (fd < 0) return {errno, std::generic_category()};
  const int synced = ::fsync(fd);
  // errno is captured before the close, which could overwrite it.
  const std::error_code error = synced == 0 ? std::error_code{}
                                            : std::error_code{errno, std::generic_category()};
  ::close(fd);
  return error;
}

std::string staged_name(uint64_t index) { return std::to_string(index) + ".encrypted"; }

// A bare file name has an empty parent path; "." lets the current folder be opened in that case.
fs::path folder_of(const fs::path &file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// The set of streaming cache files being filled, by one spelling of each path: two spellings of
// one file must not both download it, and the file may not exist yet.
struct Downloads {
  // Guards `paths`: hold it for every lookup, insert or erase.
  common::PoisonableMutex lock;
  std::set<std::string, std::less<>> paths;
};

Downloads &downloads() {
  static Downloads *const DOWNLOADS = new Downloads; // never destroyed: guards may outlive exit
  return *DOWNLOADS;
}

// `weakly_canonical` resolves the part of the path that exists and normalizes the rest, so a file
// not yet created still gets a stable key: "x/./clip" and "x/clip" give the same one.
std::string download_key(const fs::path &cache_file) {
  std::error_code error;
  fs::path absolute = fs::weakly_canonical(fs::absolute(cache_file, error), error);
  if (error) absolute = fs::absolute(cache_file, error).lexically_normal();
  // Reached with an error only if the second `absolute` failed too, since a successful call clears
  // the code.
  if (error) absolute = cache_file.lexically_normal();
  return absolute.native();
}

} // namespace

std::expected<fs::path, std::string> attachment_cache_dir(const fs::path &database_path) {
  fs::path folder = database_path.parent_path();
  // "app.db" has no parent and "/app.db" has the root as its parent; both give "./files".
  if (folder.empty() || folder == database_path.root_path()) folder = ".";
  const fs::path root = folder / "files";
  if (auto made = common::private_folder::create(root); !made)
    return std::unexpected(with_reason("could not create file cache", made.error()));
  std::error_code error;
  // Done on every call, not just after creation, so a folder that already existed with a wider
  // mode is narrowed as well.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return std::unexpected(with_reason("could not protect file cache permissions", error));
  return root;
}

// One lock serves the whole process, so copies for two different databases wait for each other
// too.
common::PoisonableMutex &attachment_cache_write_lock() {
  static common::PoisonableMutex lock;
  return lock;
}

std::expected<std::string, std::string> hash_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const std::error_code error(errno, std::generic_category());
    return std::unexpected(with_reason("could not read attachment", error));
  }
  common::sha256::Hasher hasher;
  std::vector<char> block(read_block);
  // The last read usually comes up short and sets the fail bit, yet `gcount` still tells how much
  // arrived, so the tail is hashed before the loop ends. A file of 300,000 bytes is added as
  // 131,072, 131,072 and 37,856.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) hasher.add(std::string_view(block.data(), got));
  }
  // Reaching the end of the file sets the eof and fail bits but not bad, so this catches only real
  // read errors.
  if (in.bad()) return std::unexpected(std::string("could not hash attachment: read failed"));
  const auto digest = hasher.finish();
  if (!digest) return std::unexpected(std::string("could not hash attachment: digest failed"));
  return common::encoding::hex(*digest);
}

// Runs the cheap tests first (name, type, length) and hashes only the files that pass them all. A
// candidate that can't be inspected or read is skipped, while a folder that can't be listed is an
// error. An empty optional means that no file matched.
std::expected<std::optional<fs::path>, std::string>
find_cached_attachment(const fs::path &folder, std::string_view file_name, uint64_t size_bytes,
                       std::string_view sha256, const std::optional<fs::path> &excluded) {
  // Only a filter: a cached name ending in "-my-photo.jpg" also ends in "-photo.jpg", so the
  // length and digest make the decision.
  const std::string suffix = "-" + local_files::sanitize_cache_name(file_name);
  const std::string_view expected = common::utf8::trim(sha256);
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::unexpected(with_reason("could not inspect file cache", error));
  // Stepped with an error code: a folder that fails part-way ends the search, never the program.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::directory_entry &entry = *entries;
    std::string name;
    common::utf8::append_valid(name, entry.path().filename().native());
    if (!name.ends_with(suffix)) continue;
    if (excluded && same_path(entry.path(), *excluded)) continue;
    std::error_code status_error;
    const auto status = entry.symlink_status(status_error);
    if (status_error || !fs::is_regular_file(status)) continue;
    const auto length = entry.file_size(status_error);
    if (status_error || length != size_bytes) continue;
    const auto digest = hash_file(entry.path());
    if (!digest) continue;
    if (protocol::file_transfer::same_digest(*digest, expected)) return entry.path();
  }
  // A failed increment also ends the loop, so this check tells a broken listing from a complete
  // one without a match.
  if (error) return std::unexpected(with_reason("could not inspect file cache", error));
  return std::optional<fs::path>();
}

// The dash and sanitized name are the suffix that `find_cached_attachment` searches for, so the
// two must change together.
std::string unique_cache_name(std::string_view file_name) {
  std::array<uint8_t, 8> random{};
  crypto::random_bytes(random);
  return common::encoding::hex(random) + "-" + local_files::sanitize_cache_name(file_name);
}

// The write lock is held through hashing, lookup and copying, so a large file keeps other copies
// waiting. The lookup searches the cache root even when `staging` is given; a copy still in
// staging is therefore not reused.
std::expected<fs::path, std::string> copy_file_to_cache(const fs::path &database_path,
                                                        const fs::path &source,
                                                        std::string_view file_name,
                                                        const std::optional<fs::path> &staging) {
  auto root = attachment_cache_dir(database_path);
  if (!root) return std::unexpected(std::move(root.error()));
  auto guard = attachment_cache_write_lock().lock();
  if (!guard) return std::unexpected(std::string(lock_unavailable));

  std::error_code source_error, root_error;
  const fs::path canonical_source = fs::canonical(source, source_error);
  const fs::path canonical_root = fs::canonical(*root, root_error);
  // Matches direct children of the root only; a file in one of its subfolders goes on to the
  // digest lookup. If either path can't be resolved the shortcut is skipped, and a missing source
  // is reported by the size check below.
  if (!source_error && !root_error && same_path(canonical_source.parent_path(), canonical_root))
    return canonical_source;

  std::error_code error;
  const auto length = fs::file_size(source, error);
  if (error) return std::unexpected(with_reason("could not inspect file", error));
  auto digest = hash_file(source);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto cached = find_cached_attachment(*root, file_name, length, *digest);
  if (!cached) return std::unexpected(std::move(cached.error()));
  if (*cached) return std::move(**cached);

  const fs::path folder = staging ? *staging : *root;
  const std::string name = unique_cache_name(file_name);
  const fs::path target = folder / name;
  // Lies in the same folder as the target, so the rename stays within one file system. The leading
  // dot and ".part" are the marks by which `remove_interrupted_copies` knows a leftover.
  const fs::path partial = folder / ("." + name + ".part");
  fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error);
  // The copy takes the picked file's mode; a cached plaintext is the owner's alone.
  if (!error) fs::permissions(partial, owner_only, fs::perm_options::replace, error);
  // The bytes are synced before the rename and the folder after it, so the final name never
  // reaches the disk ahead of its content. Each step runs only if those before it succeeded.
  if (!error) error = sync_path(partial, 0);
  if (!error) fs::rename(partial, target, error);
  // The assignment inside the condition is intended: by now the file bears its final name, so the
  // clean-up of `partial` below would not find it.
  if (!error && (error = sync_path(folder, O_DIRECTORY))) {
    std::error_code ignored;
    fs::remove(target, ignored); // no row will name it
  }
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(with_reason("could not copy file", error));
  }
  return target;
}

// Each call makes its own randomly named subfolder, so two edits don't mix their copies, and one
// edit's folder can be dropped without touching another's.
std::expected<fs::path, std::string> edit_staging_folder(const fs::path &database_path) {
  auto root = attachment_cache_dir(database_path);
  if (!root) return std::unexpected(std::move(root.error()));
  std::array<uint8_t, 8> random{};
  crypto::random_bytes(random);
  const fs::path folder = *root / std::string(edit_staging_name) / common::encoding::hex(random);
  if (auto made = common::private_folder::create(folder); !made)
    return std::unexpected(with_reason("could not create file cache", made.error()));
  return folder;
}

// Best effort: failures are not reported, and what could not be removed stays until a later call.
void remove_interrupted_copies(const fs::path &database_path) {
  auto root = attachment_cache_dir(database_path);
  if (!root) return;
  auto guard = attachment_cache_write_lock().lock();
  if (!guard) return;
  std::error_code error;
  // Copies hold the lock from start to rename: a partial copy seen under it is a dead one's.
  for (fs::directory_iterator entries(*root, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().native();
    // Kept apart from `error`, which ends the loop, so one file that can't be removed doesn't stop
    // the sweep. Both marks are needed: a finished copy of a picked "x.part" also ends in ".part"
    // but starts with a hex digit, not a dot.
    std::error_code status_error;
    if (name.starts_with('.') && name.ends_with(".part") &&
        fs::is_regular_file(entries->symlink_status(status_error)) && !status_error)
      fs::remove(entries->path(), status_error);
  }
  // The whole tree goes, including partial copies inside it. The status is taken without following
  // links, so a link of this name is left alone.
  const fs::path staging = *root / std::string(edit_staging_name);
  std::error_code status_error;
  if (fs::is_directory(fs::symlink_status(staging, status_error)) && !status_error)
    fs::remove_all(staging, status_error);
}

// ---- streaming cache files ------------------------------------------------------------------

std::expected<fs::path, std::string> remote_media_cache_path(const fs::path &database_path,
                                                             std::string_view storage_key,
                                                             std::string_view file_name) {
  // Unlike `unique_cache_name`, this adds nothing random: the same key and name give the same
  // path, so an interrupted download finds its file again.
  auto root = attachment_cache_dir(database_path);
  if (!root) return std::unexpected(std::move(root.error()));
  const fs::path folder = *root / std::string(stream_folder_name);
  if (auto made = common::private_folder::create(folder); !made)
    return std::unexpected(with_reason("could not create media cache", made.error()));
  return folder / (local_files::sanitize_cache_name(storage_key) + "-" +
                   local_files::sanitize_cache_name(file_name));
}

bool in_stream_folder(const fs::path &path) {
  return path.parent_path().filename() == stream_folder_name;
}

fs::path media_cache_chunks_dir(const fs::path &cache_file) {
  const std::string name = cache_file.filename().native();
  const bool usable = !name.empty() && name != "." && name != ".." && common::utf8::valid(name) &&
                      !common::utf8::trim(name).empty();
  return cache_file.parent_path() / ((usable ? name : std::string("media")) + ".chunks");
}

// With `total` 2,500,000 in 3 chunks, pieces 0 and 1 are 1,048,516 bytes long; piece 2 starts at
// 2,097,032 and has the remaining 402,968.
uint64_t expected_piece_length(uint64_t index, uint64_t chunk_count, uint64_t total) {
  if (index + 1 < chunk_count) return piece_bytes;
  // Keeps the multiplication below from overflowing: past this test the product is at most
  // `total`.
  if (index > total / piece_bytes) return 0;
  const uint64_t start = index * piece_bytes;
  return start >= total ? 0 : total - start;
}

std::optional<MediaCacheDownloadGuard>
MediaCacheDownloadGuard::try_acquire(const fs::path &cache_file) {
  // Worked out before the lock is taken, so no file system call runs while other threads wait for
  // the set.
  std::string key = download_key(cache_file);
  auto guard = downloads().lock.lock();
  if (!guard) return std::nullopt;
  // The insert tests and claims the path in one step under the lock, so of two callers racing for
  // it only one gets a guard.
  if (!downloads().paths.insert(key).second) return std::nullopt;
  return MediaCacheDownloadGuard(std::move(key));
}

// A snapshot: the answer may be out of date as soon as the lock is released, so use `try_acquire`
// to claim a path.
std::optional<bool> MediaCacheDownloadGuard::held(const fs::path &cache_file) {
  const std::string key = download_key(cache_file);
  auto guard = downloads().lock.lock();
  if (!guard) return std::nullopt;
  return downloads().paths.contains(key);
}

// The source's key is emptied explicitly, because a moved-from string has no guaranteed value.
// Otherwise the source's destructor could release a path that the new guard still holds.
MediaCacheDownloadGuard::MediaCacheDownloadGuard(MediaCacheDownloadGuard &&other) noexcept
    : key_(std::exchange(other.key_, std::string())) {}

MediaCacheDownloadGuard::~MediaCacheDownloadGuard() {
  if (key_.empty()) return;
  auto guard = downloads().lock.lock();
  if (!guard) return;
  downloads().paths.erase(key_);
}

// Checks the length alone; whether the chunk opens shows only in `append_ready_media_chunks`. A
// last piece of 402,968 plain bytes must be staged as 403,028. The saturating sum keeps a huge
// length from wrapping round to a small one.
bool valid_staged_media_chunk(const fs::path &chunks_dir, uint64_t index, uint64_t expected_plain) {
  auto folder = Folder::open(chunks_dir);
  if (!folder) return false;
  const auto size = folder->file_size(staged_name(index));
  return size &&
         static_cast<uint64_t>(*size) == common::saturating::add(expected_plain, seal_bytes);
}

std::expected<void, std::string> write_staged_media_chunk(const fs::path &chunks_dir,
                                                          uint64_t index,
                                                          std::span<const uint8_t> sealed) {
  if (auto made = common::private_folder::create(chunks_dir); !made)
    return std::unexpected(with_reason("could not create media cache", made.error()));
  auto folder = Folder::open(chunks_dir);
  if (!folder) return std::unexpected(with_reason("could not create media cache", folder.error()));
  // A name of this writer's own: another writer of the same chunk (a download that outlived its
  // guard in another process) never mixes its bytes into this file.
  std::array<uint8_t, 8> random{};
  crypto::random_bytes(random);
  // For chunk 3 this is "3.encrypted.tmp-" and 16 hex digits, a name the appending code never
  // looks up, so a half-written chunk is not read.
  const std::string temporary = staged_name(index) + ".tmp-" + common::encoding::hex(random);
  auto file = folder->create_file(temporary);
  if (!file) return std::unexpected(with_reason("could not write media cache", file.error()));
  // The random name won't be reused, so a failed write has to remove its file here or leftovers
  // would pile up.
  if (auto written = file->write(sealed); !written) {
    (void)folder->remove_file(temporary);
    return std::unexpected(with_reason("could not write media cache", written.error()));
  }
  if (auto moved = folder->rename(temporary, staged_name(index)); !moved) {
    (void)folder->remove_file(temporary);
    return std::unexpected(with_reason("could not commit media cache", moved.error()));
  }
  return {};
}

// Resumes from the cache file's current length. Expects the caller to hold the download guard and
// the length to be a multiple of `piece_bytes`: at 1,500,000 bytes the index would be 1, and piece
// 1 would land behind a torn part of itself.
std::expected<uint64_t, std::string>
append_ready_media_chunks(const fs::path &cache_file, const fs::path &chunks_dir,
                          std::string_view chat_key, uint64_t total, uint64_t chunk_count) {
  const std::string name = cache_file.filename().native();
  auto cache_folder = Folder::open(folder_of(cache_file));
  if (!cache_folder)
    return std::unexpected(with_reason("could not open media cache", cache_folder.error()));
  // A missing file counts as empty, and one longer than `total` counts as complete.
  uint64_t have = std::min<uint64_t>(
      static_cast<uint64_t>(std::max<int64_t>(cache_folder->file_size(name).value_or(0), 0)),
      total);
  if (have >= total) return have;
  auto staged = Folder::open(chunks_dir);
  if (!staged) return have; // nothing staged yet
  // Decoded once, when the first chunk is ready, so a call that finds nothing staged does not
  // depend on the key text.
  std::optional<crypto::SecretKey> key;
  while (have < total) {
    const uint64_t index = have / piece_bytes;
    if (index >= chunk_count) break;
    const uint64_t expected = expected_piece_length(index, chunk_count, total);
    const std::string chunk = staged_name(index);
    // A gap ends the run without an error; chunks staged beyond it wait for a later call.
    const auto info = staged->info(chunk);
    if (!info || info->kind != common::confined_fs::EntryKind::file) break;
    // A chunk of the wrong length is deleted so that it can be staged afresh, and the progress
    // made so far is still returned as a success.
    if (info->size != common::saturating::add(expected, seal_bytes)) {
      (void)staged->remove_file(chunk);
      break;
    }
    auto sealed = staged->read_file(chunk, piece_bytes + seal_bytes);
    if (!sealed) return std::unexpected(with_reason("could not read media cache", sealed.error()));
    if (!key) {
      auto decoded = crypto::decode_key(chat_key);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      key = std::move(*decoded);
    }
    auto plain = media_chunk::decrypt_chunk_with_decoded_key(*key, index, *sealed);
    if (!plain) {
      // The range route carries no digest: a chunk spoiled on the way would fail for ever.
      (void)staged->remove_file(chunk);
      return std::unexpected(std::move(plain.error()));
    }
    // The next index comes from the file's length, so appending a piece of another size would
    // misplace every piece after it.
    if (plain->size() != expected) {
      (void)staged->remove_file(chunk);
      return std::unexpected(std::string("decrypted media cache chunk has invalid size"));
    }
    // The chunk is removed only after the append. If the process dies in between, the file's
    // length has already moved past the chunk, so it is not appended twice; if the write is torn,
    // the chunk is still there to append again after the tail is cut.
    auto file = cache_folder->append_file(name);
    if (!file) return std::unexpected(with_reason("could not open media cache", file.error()));
    if (auto written = file->write(*plain); !written)
      return std::unexpected(with_reason("could not write media cache", written.error()));
    (void)staged->remove_file(chunk);
    have = std::min(total, common::saturating::add(have, expected));
  }
  return have;
}

std::expected<void, std::string>
verify_cached_media_hash(const fs::path &file, const std::optional<std::string> &expected) {
  // Blank text counts as no digest, and the file is then not read at all.
  if (!expected || common::utf8::trim(*expected).empty()) return {};
  auto digest = hash_file(file);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (!protocol::file_transfer::same_digest(*digest, common::utf8::trim(*expected)))
    return std::unexpected(std::string("cached media hash mismatch"));
  return {};
}

// A missing file, a link or a failed size query gives 0. With `total` 1,000 and a complete file,
// the result is 999 while the chunk folder exists and 1,000 once it is gone.
uint64_t served_media_length(const fs::path &cache_file, uint64_t total) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(cache_file, error)) || error) return 0;
  const uint64_t length = fs::file_size(cache_file, error);
  if (error) return 0;
  // A `total` of 0 returns here, which also keeps `total - 1` below from wrapping round.
  if (total == 0 || length < total) return length;
  const auto folder = fs::symlink_status(media_cache_chunks_dir(cache_file), error);
  return !error && fs::exists(folder) ? total - 1 : length;
}

// A missing folder or file is a success, since there is nothing to cut. Call it only while holding
// the download guard, or it could cut off bytes that another writer is appending.
std::expected<void, std::string> normalize_partial_media_cache(const fs::path &cache_file,
                                                               uint64_t total) {
  auto folder = Folder::open(folder_of(cache_file));
  if (!folder) return {};
  const std::string name = cache_file.filename().native();
  const auto size = folder->file_size(name);
  if (!size) return {};
  const auto length = static_cast<uint64_t>(*size);
  // A file at or past `total` is left alone because its last piece may rightly be short. Of
  // 5,000,000 bytes, a file holding 2,500,000 is cut to 2,097,032, and one holding less than a
  // piece is cut to nothing.
  if (length == 0 || length >= total || length % piece_bytes == 0) return {};
  if (auto cut = folder->truncate_file(name, length / piece_bytes * piece_bytes); !cut)
    return std::unexpected(with_reason("could not repair media cache", cut.error()));
  return {};
}

} // namespace client_core::service::media_cache
