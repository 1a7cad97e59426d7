// Device storage of an account: what its media cache ("files" beside the database) holds, how
// much disk the account uses per category, the limits for cleaning the cache, and the cleanup.
//
// The cache inventory lists only removable attachments (uploaded, on the server and fetchable
// again by their storage key); every file of a row that is not removable protects the whole row.
// All walks go through descriptors below the canonical cache root (common::confined_fs): a link
// planted in the cache is neither followed nor counted, and nothing outside the root is touched.
// A missing, unreadable or linked cache root is an empty cache.
//
// The SqliteStore operations of this module (cache_policy, set_cache_policy,
// device_cache_entries, device_storage_usage, clean_device_cache, deduplicate_voice_cache) are
// declared in sqlite_store.hpp; they run on background threads with a store of their own.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/confined_fs.hpp"

namespace client_core::storage::device_storage {

using TimePoint = std::chrono::system_clock::time_point;

// Category numbers index `DeviceStorageUsage::category_bytes` and a cleanup selection.
enum Category : std::size_t {
  image = 0,
  video = 1,
  voice = 2,
  audio = 3,
  animation = 4,
  other = 5,
};
inline constexpr std::size_t category_count = 6;

inline constexpr uint64_t bytes_per_mb = 1048576;
inline constexpr int64_t seconds_per_day = 86400;
// The automatic cleanup never removes what was used more recently than this.
inline constexpr int64_t min_cleanup_age_seconds = 300;
inline constexpr std::string_view policy_table_sql =
    "CREATE TABLE IF NOT EXISTS device_cache_policy (id INTEGER PRIMARY KEY CHECK(id = 1), "
    "policy TEXT NOT NULL)";

struct CacheFile {
  std::filesystem::path path; // canonical, inside the cache root
  TimePoint used;             // the later of modification and access time
  uint64_t size = 0;
  bool operator==(const CacheFile &) const = default;
};

// All cached files of one removable attachment.
struct CacheEntry {
  std::vector<CacheFile> files;
  std::size_t category = other;
  // The latest `used` of its files; now when it has none.
  TimePoint used() const;
};

struct DeviceStorageUsage {
  std::array<uint64_t, category_count> category_bytes{};
  uint64_t other_local_bytes = 0; // everything else of the account's local data
  uint64_t skipped_files = 0;     // chosen by a cleanup but not removed
  uint64_t freed_bytes = 0;       // removed by a cleanup
  bool operator==(const DeviceStorageUsage &) const = default;
};

struct CachePolicy {
  uint64_t max_total_mb = 2048; // 0: no limit
  uint64_t max_media_mb = 512;  // categories 0 to 4 together; 0: no limit
  uint64_t max_age_days = 30;   // 0: no age limit
  bool operator==(const CachePolicy &) const = default;

  // {"max_total_mb":…,"max_media_mb":…,"max_age_days":…}
  std::string to_json() const;
  // The object form (absent keys default, unknown keys skipped, a repeated key refused) or an
  // array of up to three numbers in the same order.
  static std::expected<CachePolicy, std::string> from_json(std::string_view text);
};

// Flags by category number: clear the categories that are set.
using Selection = std::array<bool, category_count>;

// The category of an attachment by its MIME type and its message's stored kind.
std::size_t category(std::string_view mime_type, std::string_view message_kind);

// Appends every regular file at or below `path` whose canonical path lies within `root` (which
// must be canonical). A link at `path` or anywhere below it ends that branch. Never fails.
void collect_files(const std::filesystem::path &root, const std::filesystem::path &path,
                   std::vector<CacheFile> &files);

// Marks a cached file of the database as just used (access time now, modification time kept),
// so that the age-based cleanup spares it. Files outside its cache are left alone; silent.
void touch_cached_file(const std::filesystem::path &database_path,
                       const std::filesystem::path &file_path);

// A cached file held open while it is read (viewed, played, copied): a cleanup skips a held file
// and counts it as skipped. The hold is a shared lock on the open file, so any number of readers,
// in this process or another, can hold one file; the cleanup removes only what it can lock alone.
class FileInUse {
public:
  // The file at `path` (a link is not followed), held until the value goes.
  static std::expected<FileInUse, std::error_code> hold(const std::filesystem::path &path);

private:
  explicit FileInUse(common::confined_fs::Descriptor fd) : fd_(std::move(fd)) {}
  common::confined_fs::Descriptor fd_;
};

struct RemovalTally {
  uint64_t freed_bytes = 0;
  uint64_t skipped_files = 0;
};

// Deletes the files of `entry` one by one, each only while it still resolves to its recorded path
// inside the canonical cache root `root`, is a regular file and nobody holds it in use; anything
// else is skipped, and a file that vanished meanwhile counts as neither. Folders are never removed.
RemovalTally remove_entry_files(const std::optional<std::filesystem::path> &root,
                                const CacheEntry &entry);

struct Metadata {
  bool regular = false;
  bool folder = false;
  uint64_t size = 0;
  TimePoint modified;
  TimePoint accessed;
};

// The metadata of `path` without following a link; none for an error or a link.
std::optional<Metadata> regular_metadata(const std::filesystem::path &path);

// "<16 hex digits>-velmora-voice-<any>.ogg": a cached copy of a voice recording; gives the part
// after the first "-", which names the recording.
std::optional<std::string_view> voice_recording_name(std::string_view file_name);

} // namespace client_core::storage::device_storage
