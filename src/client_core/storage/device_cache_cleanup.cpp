// Device cache cleanup: the automatic cleanup by the cache policy, the manual clearing of chosen
// categories, and the merging of identical cached voice recordings.
#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <sys/file.h>

#include "client_core/storage/attachment_files.hpp"
#include "client_core/storage/device_storage.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/confined_fs.hpp"
#include "common/saturating.hpp"
#include "common/sha256.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {
namespace {

namespace fs = std::filesystem;
using common::confined_fs::EntryKind;
using common::confined_fs::Folder;
using device_storage::CacheEntry;
using device_storage::CacheFile;

constexpr uint64_t max_u64 = std::numeric_limits<uint64_t>::max();

// a × b, or none when it does not fit in 64 bits.
std::optional<uint64_t> product(uint64_t a, uint64_t b) {
  // Tests by division, since the multiplication itself would wrap. For a = 2^44 and b = 2^20 the
  // quotient is 2^20 - 1, so b is too large and the result is none. The zero test keeps the
  // division defined.
  if (a != 0 && b > max_u64 / a) return std::nullopt;
  return a * b;
}

// What became of one file: `freed` adds its bytes to the tally, `skipped` is reported as a file
// left alone, and `vanished`, gone before it could be removed here, counts as neither.
enum class Removal { freed, skipped, vanished };

bool vanished(const std::error_code &error) {
  return error == std::errc::no_such_file_or_directory;
}

// Deletes one cached file if it is a plain file below the root that nobody has locked. `size` is
// written only when the result is `freed`.
Removal remove_one(const fs::path &root, const Folder &root_folder, const CacheFile &file,
                   uint64_t &size) {
  std::error_code error;
  // Resolving the path must give back the same path. One that runs through a symbolic link or a
  // ".." resolves to something else and is skipped, so a link in the cache cannot lead the
  // deletion to another place.
  const fs::path resolved = fs::canonical(file.path, error);
  if (error || resolved != file.path) return Removal::skipped;
  const auto below = common::confined_fs::relative_below(root, resolved);
  if (!below) return Removal::skipped;
  // From here on the file is reached by name through this one folder handle. Checking, opening,
  // locking and removing thus all work in the same folder, even if the path is renamed meanwhile.
  auto parent = root_folder.descend(below->parent_path());
  if (!parent) return vanished(parent.error()) ? Removal::vanished : Removal::skipped;
  const std::string name = below->filename().native();
  auto info = parent->info(name);
  if (!info) return vanished(info.error()) ? Removal::vanished : Removal::skipped;
  if (info->kind != EntryKind::file) return Removal::skipped;
  // Removed only under a lock of its own, so no reader that holds it loses it.
  auto opened = parent->open_file(name);
  if (!opened) return vanished(opened.error()) ? Removal::vanished : Removal::skipped;
  // Does not wait: a file locked by someone else is skipped and can go in a later cleanup. The
  // lock belongs to `opened`, which lives until the function returns, so it is still held during
  // the removal.
  if (::flock(opened->descriptor(), LOCK_EX | LOCK_NB) != 0) return Removal::skipped;
  auto removed = parent->remove_file(name);
  if (!removed) return vanished(removed.error()) ? Removal::vanished : Removal::skipped;
  size = info->size;
  return Removal::freed;
}

using Digest = common::sha256::Digest;

// None means the contents cannot be compared, and the deduplication then leaves that file alone.
std::optional<Digest> sha256_of(const Folder &folder, std::string_view name) {
  auto file = folder.open_file(name);
  if (!file) return std::nullopt;
  return common::sha256::of_file(*file);
}

// Despite the name there is one for each attachment with a message, not only for voice. The stored
// text is needed to match the row in SQL and the resolved path to match it with a file, since two
// different texts can resolve to the same file.
struct VoiceRow {
  std::string local_path; // as stored
  std::optional<fs::path> resolved;
};

} // namespace

// Removes what it can and carries on after a file that cannot go, so one locked file does not keep
// the rest of the entry. Without a root that opens, no file can be checked, and all of them count
// as skipped.
device_storage::RemovalTally device_storage::remove_entry_files(const std::optional<fs::path> &root,
                                                                const CacheEntry &entry) {
  RemovalTally tally;
  std::optional<Folder> root_folder;
  if (root)
    if (auto opened = Folder::open(*root)) root_folder.emplace(std::move(*opened));
  for (const CacheFile &file : entry.files) {
    if (!root_folder) {
      ++tally.skipped_files;
      continue;
    }
    uint64_t size = 0;
    switch (remove_one(*root, *root_folder, file, size)) {
    case Removal::freed:
      tally.freed_bytes = common::saturating::add(tally.freed_bytes, size);
      break;
    case Removal::skipped:
      ++tally.skipped_files;
      break;
    case Removal::vanished:
      break;
    }
  }
  return tally;
}

// Without a selection this is the automatic cleanup: merge voice copies, then remove old or excess
// entries by the policy. With a selection it removes the chosen categories whatever their age or
// the limits. Skipped files do not make it fail; they are counted in the result.
StoreResult<device_storage::DeviceStorageUsage>
SqliteStore::clean_device_cache(const std::optional<device_storage::Selection> &selection) {
  uint64_t freed = 0;
  uint64_t skipped = 0;
  // Runs before the entries are listed, so that the sizes below no longer include the merged
  // copies. The bytes it saved start the freed count.
  if (!selection) {
    auto merged = deduplicate_voice_cache();
    if (!merged) return std::unexpected(std::move(merged.error()));
    freed = *merged;
  }
  auto policy = cache_policy();
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto entries = device_cache_entries();
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Holds pointers into `entries`, which must therefore stay unchanged until the removal loop is
  // done.
  std::vector<std::pair<device_storage::TimePoint, const CacheEntry *>> order;
  order.reserve(entries->size());
  for (const CacheEntry &entry : *entries)
    order.emplace_back(entry.used(), &entry);
  // Least recently used first, so that when a limit is exceeded the newest entries are the ones
  // that remain. Entries with equal times keep their listed order.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });

  uint64_t total = 0;
  uint64_t media = 0;
  for (const CacheEntry &entry : *entries)
    for (const CacheFile &file : entry.files) {
      // Sparse files can claim sizes whose sum passes 64 bits.
      total = common::saturating::add(total, file.size);
      // The `other` category counts towards the total but not towards the media limit, here and in
      // the loop below.
      if (entry.category != device_storage::other)
        media = common::saturating::add(media, file.size);
    }

  const auto now = std::chrono::system_clock::now();
  const auto root = attachment_files::cache_root(path_);
  // 2^44 MiB and up do not fit in bytes: no total limit at all.
  const std::optional<uint64_t> total_limit =
      policy->max_total_mb == 0 ? std::nullopt
                                : product(policy->max_total_mb, device_storage::bytes_per_mb);
  // As with the other limits, 0 in the policy switches this one off. A number of days too large
  // for 64 bits of seconds becomes the maximum, an age that no entry reaches.
  const std::optional<uint64_t> age_limit =
      policy->max_age_days == 0
          ? std::nullopt
          : std::optional<uint64_t>(
                product(policy->max_age_days, device_storage::seconds_per_day).value_or(max_u64));
  const std::optional<uint64_t> media_limit =
      policy->max_media_mb == 0
          ? std::nullopt
          : std::optional<uint64_t>(
                product(policy->max_media_mb, device_storage::bytes_per_mb).value_or(max_u64));

  for (const auto &[used, entry] : order) {
    bool remove = false;
    if (selection) {
      // The category is used as an index, so it is checked against the size of the selection
      // first.
      remove = entry->category < selection->size() && (*selection)[entry->category];
    } else {
      // A time of use in the future, for example after the clock was set back, gives a negative
      // span and counts as age 0.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - used).count();
      const uint64_t age = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
      // Recently used entries are exempt from all three limits, so the cache can stay above its
      // limit when most of it is fresh.
      if (age < static_cast<uint64_t>(device_storage::min_cleanup_age_seconds)) continue;
      // Checked against the running total, so removal stops once the rest fits. With a limit of
      // 100 MB and old entries of 30, 50 and 40 MB, removing the first brings 120 down to 90 and
      // this test spares the other two.
      const bool over_total = total_limit && total > *total_limit;
      const bool too_old = age_limit && age >= *age_limit;
      remove = over_total || too_old;
      if (!remove && entry->category != device_storage::other && media_limit)
        remove = media > *media_limit;
    }
    if (!remove) continue;
    const auto tally = device_storage::remove_entry_files(root, *entry);
    freed = common::saturating::add(freed, tally.freed_bytes);
    skipped += tally.skipped_files;
    // Only bytes really freed are subtracted, so after a skipped file the next entries are still
    // considered. The minimum keeps the unsigned value from wrapping below zero if a file grew
    // after it was listed.
    total -= std::min(total, tally.freed_bytes);
    if (entry->category != device_storage::other) media -= std::min(media, tally.freed_bytes);
  }

  // Measured again after the removals rather than computed from the running totals; only the two
  // counters come from this run.
  auto usage = device_storage_usage();
  if (!usage) return std::unexpected(std::move(usage.error()));
  usage->skipped_files = skipped;
  usage->freed_bytes = freed;
  return usage;
}

// Keeps one copy of each identical voice recording, points the attachment rows at it and deletes
// the others, returning the bytes freed. Name and size select the candidates and a SHA-256 digest
// decides. A cache folder that is missing or cannot be read means nothing to merge, while a
// database error is passed on.
StoreResult<uint64_t> SqliteStore::deduplicate_voice_cache() {
  const auto root = attachment_files::cache_root(path_);
  if (!root) return uint64_t{0};
  auto root_folder = Folder::open(*root);
  if (!root_folder) return uint64_t{0};

  std::vector<VoiceRow> rows;
  std::set<fs::path> pending;
  auto listed = connection_.query_each("SELECT a.local_path, (a.upload_status <> 'complete' OR "
                                       "m.status NOT IN ('synced', 'delivered', 'read')) "
                                       "FROM attachments a JOIN messages m ON m.id = a.message_id",
                                       [&](const sqlite::Row &row) -> StoreResult<void> {
                                         std::string local_path;
                                         std::optional<bool> is_pending;
                                         sqlite::FieldReader read(row);
                                         read(0, local_path);
                                         // The SQL condition can be NULL when a status is NULL,
                                         // hence the optional; such a row counts as not pending.
                                         read(1, is_pending);
                                         if (read.failure)
                                           return std::unexpected(std::move(*read.failure));
                                         VoiceRow item{std::move(local_path), std::nullopt};
                                         item.resolved =
                                             attachment_files::canonical_path(item.local_path);
                                         // Files of attachments still being uploaded or sent are
                                         // remembered, so that the scan below leaves them out and
                                         // no file is removed while its sending may need it.
                                         if (is_pending.value_or(false) && item.resolved)
                                           pending.insert(*item.resolved);
                                         rows.push_back(std::move(item));
                                         return {};
                                       });
  if (!listed) return std::unexpected(std::move(listed.error()));

  auto names = root_folder->names();
  if (!names) return uint64_t{0};
  const auto now = std::chrono::system_clock::now();
  const auto settled = now - std::chrono::seconds(device_storage::min_cleanup_age_seconds);

  // Copies of one recording share its name after the first "-" and their size.
  std::map<std::pair<std::string, uint64_t>, std::vector<fs::path>> groups;
  for (const std::string &name : *names) {
    std::string decoded;
    // The decoded text serves only to recognise a recording. File access keeps using the raw name,
    // which need not be valid UTF-8.
    common::utf8::append_valid(decoded, name);
    const auto recording = device_storage::voice_recording_name(decoded);
    if (!recording) continue;
    const auto metadata = device_storage::regular_metadata(*root / name);
    if (!metadata || !metadata->regular) continue;
    std::error_code error;
    const fs::path resolved = fs::canonical(*root / name, error);
    // The resolved file must lie directly in the root, which drops links that lead elsewhere.
    if (error || resolved.parent_path() != *root || pending.contains(resolved)) continue;
    if (metadata->modified > settled) continue;
    // Having the size in the key means that files which cannot be equal are never hashed against
    // each other.
    groups[{std::string(*recording), metadata->size}].push_back(resolved);
  }

  uint64_t freed = 0;
  for (auto &[group, paths] : groups) {
    if (paths.size() < 2) continue;
    // Sorting makes the surviving copy the first path in order, whatever order the folder was
    // listed in.
    std::sort(paths.begin(), paths.end());
    // The first path seen for each digest. For paths a, b and c with digests X, Y and X, a and b
    // are kept and c is merged into a.
    std::map<Digest, fs::path> kept;
    for (const fs::path &path : paths) {
      const auto digest = sha256_of(*root_folder, path.filename().native());
      if (!digest) continue;
      const auto [first, inserted] = kept.emplace(*digest, path);
      if (inserted) continue;
      std::error_code error;
      const fs::path duplicate = fs::canonical(path, error);
      if (error) continue;

      const std::string remaining = first->second.native();
      // One UPDATE changes all rows with the same stored text, so each text is handled once.
      // Different texts for the same file each get their own.
      std::set<std::string> rewritten;
      auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
      if (!transaction) return std::unexpected(std::move(transaction.error()));
      for (const VoiceRow &row : rows) {
        if (row.resolved != duplicate || !rewritten.insert(row.local_path).second) continue;
        auto updated =
            connection_.execute("UPDATE attachments SET local_path = ?1 WHERE local_path = ?2",
                                remaining, row.local_path);
        if (!updated) return std::unexpected(std::move(updated.error()));
      }
      // The rows are switched and committed before the file goes. If the process dies in between,
      // an unused copy is left over; the other way round, rows would name a file that no longer
      // exists.
      if (auto committed = transaction->commit(); !committed)
        return std::unexpected(std::move(committed.error()));
      // Keeps the list in memory in step with the database, since the same rows are searched again
      // for the next duplicate.
      for (VoiceRow &row : rows)
        if (row.resolved == duplicate) row.resolved = first->second;

      // A copy that cannot be removed is not counted and does not stop the run. Each removed one
      // adds the group's file size, so three identical files of 2000 bytes free 4000.
      if (root_folder->remove_file(duplicate.filename().native()))
        freed = common::saturating::add(freed, group.second);
    }
  }
  return freed;
}

} // namespace client_core::storage
