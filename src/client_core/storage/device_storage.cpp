// Device storage accounting: the cache inventory, the usage figures, the cache policy and the
// marking of cached files as used.
#include "client_core/storage/device_storage.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

#include "client_core/storage/account_storage.hpp"
#include "client_core/storage/attachment_files.hpp"
#include "client_core/storage/schema.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/confined_fs.hpp"
#include "common/json_writer.hpp"
#include "common/saturating.hpp"
#include "common/services.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {
namespace device_storage {
namespace {

namespace fs = std::filesystem;
namespace sj = common::strict_json;
using common::confined_fs::EntryKind;
using common::confined_fs::Folder;
using common::confined_fs::relative_below;

// Deeper trees are not walked: each level holds a descriptor.
constexpr int max_walk_depth = 128;
// Hex digits of either case are accepted, while the marker and the ending below must match
// exactly.
constexpr std::string_view voice_prefix_digits = "0123456789abcdefABCDEF";
constexpr std::size_t voice_digits = 16;
constexpr std::string_view voice_marker = "velmora-voice-";
constexpr std::string_view voice_ending = ".ogg";

// Ignores case for ASCII letters only in the "C" locale sense of std::tolower. The sizes are
// compared first because std::equal reads as many characters of `b` as `a` has. The casts keep
// bytes above 127 from reaching std::tolower as negative values, which it does not accept.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

CacheFile cache_file(fs::path path, const common::confined_fs::EntryInfo &info) {
  return CacheFile{std::move(path), std::max(info.modified, info.accessed), info.size};
}

// Walks the open folder `folder` at canonical `folder_path`; a folder at `excluded` is skipped.
void walk(const Folder &folder, const fs::path &folder_path, int depth, const fs::path *excluded,
          std::vector<CacheFile> &files) {
  // The starting folder at depth 0 and those down to depth 128 are listed. A folder at depth 129
  // returns here with nothing added, and the walk goes on with its siblings.
  if (depth > max_walk_depth) return;
  auto names = folder.names();
  if (!names) return;
  for (const std::string &name : *names) {
    // An entry whose info cannot be read is passed over, so one bad entry does not cost the rest
    // of the folder.
    auto info = folder.info(name);
    if (!info) continue;
    fs::path path = folder_path / name;
    if (info->kind == EntryKind::file) {
      files.push_back(cache_file(std::move(path), *info));
    } else if (info->kind == EntryKind::folder) {
      // Only folders are tested against the exclusion; a plain file at that path is still listed.
      // The excluded folder is not even opened, so nothing below it is listed either.
      if (excluded != nullptr && path == *excluded) continue;
      auto child = folder.child(name);
      if (child) walk(*child, path, depth + 1, excluded, files);
    }
  }
}

// Resolves `path` first, then reaches the result again from the opened root, one folder descriptor
// to the next. Entries are only appended, so every early return leaves `files` as it was.
void collect(const fs::path &root, const fs::path &path, const fs::path *excluded,
             std::vector<CacheFile> &files) {
  std::error_code error;
  // The status has to be taken before fs::canonical, which would follow a link at `path` and hide
  // that there was one.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || fs::is_symlink(status) || !fs::exists(status)) return;
  const fs::path resolved = fs::canonical(path, error);
  if (error) return;
  auto root_folder = Folder::open(root);
  if (!root_folder) return;
  // The root has no parent inside itself in which it could be looked up by name, so it is walked
  // directly.
  if (resolved == root) {
    walk(*root_folder, root, 0, excluded, files);
    return;
  }
  // A resolved path outside the root ends here. With root /a/files and resolved path
  // /a/files/x/y.jpg, the code descends to x and looks up y.jpg in it.
  const auto below = relative_below(root, resolved);
  if (!below) return;
  auto parent = root_folder->descend(below->parent_path());
  if (!parent) return;
  const std::string name = below->filename().native();
  auto info = parent->info(name);
  if (!info) return;
  if (info->kind == EntryKind::file) {
    files.push_back(cache_file(resolved, *info));
  } else if (info->kind == EntryKind::folder && !(excluded != nullptr && resolved == *excluded)) {
    auto folder = parent->child(name);
    // The depth starts at 1 however far this folder lies below the root, so the limit counts
    // levels from here and not from the root.
    if (folder) walk(*folder, resolved, 1, excluded, files);
  }
}

} // namespace

TimePoint CacheEntry::used() const {
  // An entry without files has an age of zero. The check also keeps front() from being called on
  // an empty vector, which is undefined.
  if (files.empty()) return std::chrono::system_clock::now();
  TimePoint latest = files.front().used;
  for (const CacheFile &file : files)
    latest = std::max(latest, file.used);
  return latest;
}

// The message kind is tested before the MIME type, so a video/mp4 of kind "animation" counts as
// animation and not as video. The GIF test has to come before the image/ prefix, which would match
// image/gif as well.
std::size_t category(std::string_view mime_type, std::string_view message_kind) {
  if (message_kind == "animation") return animation;
  if (ascii_iequals(mime_type, "image/gif")) return animation;
  if (mime_type.size() < 6) return other;
  if (mime_type.starts_with("image/")) return image;
  if (mime_type.starts_with("video/")) return video;
  // The kind "voice" matters only for audio types: audio/ogg gives voice with that kind and audio
  // with another, while application/ogg stays in other even when the kind is "voice".
  if (mime_type.starts_with("audio/")) return message_kind == "voice" ? voice : audio;
  return other;
}

void collect_files(const fs::path &root, const fs::path &path, std::vector<CacheFile> &files) {
  collect(root, path, nullptr, files);
}

void touch_cached_file(const fs::path &database_path, const fs::path &file_path) {
  const auto root = attachment_files::cache_root(database_path);
  if (!root) return;
  std::error_code error;
  // Links are followed here, so a link that leads to a cached file marks its target, while one
  // that leads out of the cache is stopped by the check below.
  const fs::path file = fs::canonical(file_path, error);
  if (error) return;
  const auto below = relative_below(*root, file);
  if (!below) return;
  auto root_folder = Folder::open(*root);
  if (!root_folder) return;
  auto parent = root_folder->descend(below->parent_path());
  if (!parent) return;
  const std::string name = below->filename().native();
  // The kind is checked in the opened parent folder. The result of the touch is dropped, because a
  // failed mark only leaves the file looking as old as before.
  if (parent->entry(name) != EntryKind::file) return;
  (void)parent->touch(name);
}

std::expected<FileInUse, std::error_code> FileInUse::hold(const fs::path &path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; the S_ISREG
  // check then refuses it. O_CLOEXEC closes the descriptor in a program started by exec, which
  // would otherwise keep the lock alive.
  common::confined_fs::Descriptor fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(info.st_mode))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Without LOCK_NB this waits for as long as someone else has the file locked exclusively, so
  // `hold` can block. The lock belongs to the open file, so it stays in force when the descriptor
  // moves into the result.
  if (::flock(fd, LOCK_SH) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return FileInUse(std::move(fd));
}

// Folders and other kinds that are not links give a value too, so the caller has to test `regular`
// or `folder` before relying on the rest.
std::optional<Metadata> regular_metadata(const fs::path &path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
  const auto time_of = [](const timespec &time) {
    // Seconds and nanoseconds are added before the cast: 5 s and 250000000 ns give 5.25 s after
    // the epoch, cut to the clock's own precision.
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
  };
  Metadata metadata;
  metadata.regular = S_ISREG(info.st_mode);
  metadata.folder = S_ISDIR(info.st_mode);
  metadata.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  metadata.modified = time_of(info.st_mtim);
  metadata.accessed = time_of(info.st_atim);
  return metadata;
}

// The result is a view into `file_name`, so the caller must keep those characters alive while
// using it.
std::optional<std::string_view> voice_recording_name(std::string_view file_name) {
  // At least 17 characters are needed before index 16 can be read for the "-".
  if (file_name.size() <= voice_digits) return std::nullopt;
  const std::string_view digits = file_name.substr(0, voice_digits);
  if (digits.find_first_not_of(voice_prefix_digits) != std::string_view::npos) return std::nullopt;
  if (file_name[voice_digits] != '-') return std::nullopt;
  const std::string_view recording = file_name.substr(voice_digits + 1);
  // The part between marker and ending may be empty: "velmora-voice-.ogg" has exactly 14 + 4 = 18
  // characters and passes. "0123456789abcdef-velmora-voice-7.ogg" gives "velmora-voice-7.ogg".
  if (recording.size() < voice_marker.size() + voice_ending.size() ||
      !recording.starts_with(voice_marker) || !recording.ends_with(voice_ending))
    return std::nullopt;
  return recording;
}

// The keys must stay the same as in `from_json`, since `set_cache_policy` stores this text and
// `cache_policy` parses it back.
std::string CachePolicy::to_json() const {
  std::string out = "{\"max_total_mb\":";
  common::json_writer::append_uint(out, max_total_mb);
  out += ",\"max_media_mb\":";
  common::json_writer::append_uint(out, max_media_mb);
  out += ",\"max_age_days\":";
  common::json_writer::append_uint(out, max_age_days);
  out += '}';
  return out;
}

std::expected<CachePolicy, std::string> CachePolicy::from_json(std::string_view text) {
  auto parsed = sj::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  CachePolicy policy;
  // `fields` and `keys` run in parallel, so the same index must name the same limit in both. The
  // array form also takes its meaning from this order.
  uint64_t *const fields[] = {&policy.max_total_mb, &policy.max_media_mb, &policy.max_age_days};
  constexpr std::string_view keys[] = {"max_total_mb", "max_media_mb", "max_age_days"};
  if (parsed->is_array()) {
    // A shorter array leaves the remaining limits at their defaults: [100,50] gives 100 MB in
    // total, 50 MB of media and 30 days. The count in the message is written out and has to change
    // with the fields.
    if (parsed->size() > std::size(fields))
      return std::unexpected("invalid length " + std::to_string(parsed->size()) +
                             ", expected at most 3 elements");
    for (std::size_t i = 0; i < parsed->size(); ++i) {
      auto number = sj::as<uint64_t>((*parsed)[i], keys[i]);
      if (!number) return std::unexpected(std::move(number.error()));
      *fields[i] = *number;
    }
    return policy;
  }
  auto reader = sj::ObjectReader::of(*parsed);
  if (!reader) return std::unexpected(std::string("invalid type: expected struct CachePolicy"));
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (!reader->has(keys[i])) continue;
    auto number = reader->required<uint64_t>(keys[i]);
    if (!number) return std::unexpected(std::move(number.error()));
    *fields[i] = *number;
  }
  return policy;
}

} // namespace device_storage

namespace {

namespace fs = std::filesystem;
using device_storage::CacheEntry;
constexpr std::string_view data_folder_name = "data";
using device_storage::CacheFile;

// The status is taken without following a link, so a link to a regular file does not count as one.
bool is_plain_file(const fs::path &path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error)) && !error;
}

// Only such keys name a variant folder in the inventory: nothing that could climb or nest.
bool plain_storage_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

std::string lossy(std::string_view text) {
  std::string out;
  common::utf8::append_valid(out, text);
  return out;
}

struct InventoryRow {
  std::string local_path;
  std::optional<std::string> storage_key;
  std::string mime_type;
  std::string message_kind;
  // Stays false unless the query says otherwise, so a row with an unclear state is kept.
  bool removable = false;
};

bool same_path(const fs::path &a, const fs::path &b) {
  std::error_code error_a, error_b;
  // weakly_canonical accepts paths whose last parts do not exist yet. If either side still fails,
  // both are compared by their text alone, so a resolved path is never set against an unresolved
  // one.
  const fs::path first = fs::weakly_canonical(a, error_a);
  const fs::path second = fs::weakly_canonical(b, error_b);
  if (error_a || error_b) return a.lexically_normal() == b.lexically_normal();
  return first == second;
}

} // namespace

StoreResult<device_storage::CachePolicy> SqliteStore::cache_policy() {
  // The table is created on first use, so even reading the policy can write to the database.
  if (auto created = schema::create_table_if_missing(connection_, "device_cache_policy",
                                                     device_storage::policy_table_sql);
      !created)
    return std::unexpected(std::move(created.error()));
  auto statement =
      connection_.prepare_cached("SELECT policy FROM device_cache_policy WHERE id = 1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  // No stored row means the default limits. Text that is stored but cannot be parsed is an error
  // further down and does not fall back to the defaults.
  if (!*has_row) return device_storage::CachePolicy{};
  auto text = statement->row().get<std::string>(0);
  if (!text) return std::unexpected(std::move(text.error()));
  auto policy = device_storage::CachePolicy::from_json(*text);
  if (!policy)
    return std::unexpected(
        StoreError::conversion("Conversion error from type Text at index: 0, " + policy.error()));
  return *policy;
}

StoreResult<void> SqliteStore::set_cache_policy(const device_storage::CachePolicy &policy) {
  // This read creates the table that the insert needs. It also means that a stored policy which
  // cannot be read makes the call fail and stays as it is.
  if (auto current = cache_policy(); !current) return std::unexpected(std::move(current.error()));
  auto written = connection_.execute(
      "INSERT INTO device_cache_policy(id, policy) VALUES(1, ?1) ON CONFLICT(id) DO UPDATE SET "
      "policy = excluded.policy",
      policy.to_json());
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

StoreResult<std::vector<CacheEntry>> SqliteStore::device_cache_entries() {
  std::vector<CacheEntry> entries;
  const auto root = attachment_files::cache_root(path_);
  if (!root) return entries;

  std::vector<InventoryRow> rows;
  auto listed = connection_.query_each(
      "SELECT a.local_path, a.storage_key, a.mime_type, m.message_type, "
      "(a.upload_status = 'complete' AND m.status IN ('synced', 'delivered', 'read') "
      "AND COALESCE(m.server_message_id, '') <> '' AND COALESCE(a.storage_key, '') LIKE 'file-%') "
      "FROM attachments a JOIN messages m ON m.id = a.message_id",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        InventoryRow item;
        std::optional<bool> removable;
        sqlite::FieldReader read(row);
        read(0, item.local_path);
        read(1, item.storage_key);
        read(2, item.mime_type);
        read(3, item.message_kind);
        // The SQL condition is NULL when a column it depends on is NULL and no other part is
        // false. Such a row is read as not removable.
        read(4, removable);
        if (read.failure) return std::unexpected(std::move(*read.failure));
        item.removable = removable.value_or(false);
        rows.push_back(std::move(item));
        return {};
      });
  if (!listed) return std::unexpected(std::move(listed.error()));

  // All protected paths are gathered before any entry is built, so the order of the rows does not
  // matter: a file shared by an uploaded attachment and a pending one is kept even if the uploaded
  // row comes first.
  std::set<fs::path> protected_paths;
  for (const InventoryRow &row : rows)
    if (!row.removable)
      if (auto resolved = attachment_files::canonical_path(row.local_path))
        protected_paths.insert(std::move(*resolved));

  const fs::path variants = *root / attachment_files::variants_folder_name;
  std::set<fs::path> claimed;
  for (const InventoryRow &row : rows) {
    if (!row.removable) continue;
    std::vector<CacheFile> files;
    const fs::path local(std::string(common::utf8::trim(row.local_path)));
    if (!local.empty()) {
      // Without this check a local path that names a folder would bring everything below that
      // folder into the entry.
      if (is_plain_file(local)) device_storage::collect_files(*root, local, files);
      // The chunks folder lies beside the file and is collected even when the file itself is gone.
      if (local.has_filename()) {
        const fs::path chunks =
            local.parent_path() /
            (lossy(local.filename().native()) + std::string(attachment_files::chunks_suffix));
        device_storage::collect_files(*root, chunks, files);
      }
    }
    if (row.storage_key && plain_storage_key(*row.storage_key))
      device_storage::collect_files(
          *root, variants / attachment_files::variant_folder_name(*row.storage_key), files);

    const bool touches_protected = std::any_of(files.begin(), files.end(), [&](const auto &file) {
      return protected_paths.contains(file.path);
    });
    // This comes before the claiming step, so a row dropped here claims nothing and its other
    // files can still go to a later row.
    if (touches_protected) continue;
    // Each file belongs to the first row that claims it. When two removable rows share one 10 MB
    // file, the first gets it and the second loses it, so the size is counted once; a row left
    // without files makes no entry.
    std::erase_if(files, [&](const CacheFile &file) { return !claimed.insert(file.path).second; });
    if (files.empty()) continue;
    entries.push_back(
        CacheEntry{std::move(files), device_storage::category(row.mime_type, row.message_kind)});
  }
  return entries;
}

StoreResult<device_storage::DeviceStorageUsage> SqliteStore::device_storage_usage() {
  auto entries = device_cache_entries();
  if (!entries) return std::unexpected(std::move(entries.error()));
  device_storage::DeviceStorageUsage usage;
  uint64_t cached = 0;
  for (const CacheEntry &entry : *entries)
    for (const CacheFile &file : entry.files) {
      // Sparse files can claim sizes whose sum passes 64 bits.
      usage.category_bytes[entry.category] =
          common::saturating::add(usage.category_bytes[entry.category], file.size);
      cached = common::saturating::add(cached, file.size);
    }

  // The legacy database shares the application data folder with every other account; it counts
  // everything there except the other accounts' own folders.
  fs::path folder = path_.parent_path();
  bool legacy = false;
  if (auto app_data = services::try_app_data_directory()) {
    if (same_path(path_, *app_data / data_folder_name / account_storage::database_file_name)) {
      folder = *app_data;
      legacy = true;
    }
  }
  std::error_code error;
  const fs::path resolved = fs::canonical(folder, error);
  // If the folder cannot be resolved, the category figures are still returned and
  // `other_local_bytes` stays 0.
  if (error) return usage;
  // The walk builds its paths from the canonical folder and never enters a link, so this is
  // exactly the path it meets for that folder.
  std::optional<fs::path> excluded;
  if (legacy) excluded = resolved / data_folder_name / account_storage::accounts_folder_name;

  std::vector<CacheFile> files;
  // Root and path are the same here, so the whole folder is walked from depth 0, including the
  // cache files already counted by category.
  device_storage::collect(resolved, resolved, excluded ? &*excluded : nullptr, files);
  uint64_t total = 0;
  for (const CacheFile &file : files)
    total = common::saturating::add(total, file.size);
  // The cache files are taken out of the total: 500 bytes found and 120 cached leave 380. The two
  // walks happen one after the other, so files can vanish between them; with 100 found and 120
  // cached the result is 0, where the unsigned subtraction would wrap to a huge number.
  usage.other_local_bytes = total > cached ? total - cached : 0;
  return usage;
}

} // namespace client_core::storage
