#include "client_core/storage/attachment_files.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client_core/service/local_files.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/confined_fs.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {
namespace attachment_files {
namespace {

namespace fs = std::filesystem;
using common::confined_fs::EntryKind;
using common::confined_fs::Folder;

struct OpenCache {
  fs::path root; // canonical
  Folder folder;
};

std::optional<std::pair<fs::path, Folder>> open_database_folder(const fs::path &database_path) {
  const fs::path parent = database_path.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::canonical(parent, error);
  if (error) return std::nullopt;
  auto folder = Folder::open(resolved);
  if (!folder) return std::nullopt;
  return std::pair(std::move(resolved), std::move(*folder));
}

// Five quick tries 30 ms apart; when all fail, a detached thread that owns `try_once` tries 40
// more times, 250 ms apart. `try_once` answers true once the entry is gone (or was never there).
template <class Try> void retry_removal(Try try_once) {
  using namespace std::chrono_literals;
  constexpr int quick_tries = 5;
  constexpr int patient_tries = 40;
  for (int attempt = 0; attempt < quick_tries; ++attempt) {
    if (try_once()) return;
    if (attempt + 1 < quick_tries) std::this_thread::sleep_for(30ms);
  }
  try {
    std::thread([try_once = std::move(try_once)] {
      for (int attempt = 0; attempt < patient_tries; ++attempt) {
        std::this_thread::sleep_for(250ms);
        if (try_once()) return;
      }
    }).detach();
  } catch (const std::system_error &) {
    // No thread: the entry stays; the caller expects no report either way.
  }
}

std::optional<OpenCache> open_cache(const fs::path &database_path) {
  auto database_folder = open_database_folder(database_path);
  if (!database_folder) return std::nullopt;
  auto root = database_folder->second.child(cache_folder_name);
  if (!root) return std::nullopt;
  return OpenCache{database_folder->first / cache_folder_name, std::move(*root)};
}

} // namespace

std::optional<fs::path> canonical_path(std::string_view text) {
  const std::string_view trimmed = common::utf8::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::canonical(fs::path(std::string(trimmed)), error);
  if (error) return std::nullopt;
  return resolved;
}

std::optional<fs::path> cache_root(const fs::path &database_path) {
  auto cache = open_cache(database_path);
  if (!cache) return std::nullopt;
  return std::move(cache->root);
}

std::string variant_folder_name(std::string_view storage_key) {
  return service::local_files::sanitize_cache_name(common::utf8::trim(storage_key));
}

void remove_cache_root(const fs::path &database_path) {
  auto database_folder = open_database_folder(database_path);
  if (!database_folder) return;
  if (database_folder->second.entry(cache_folder_name) == EntryKind::missing) return;
  remove_with_retry(database_folder->second, cache_folder_name);
}

void remove_with_retry(const Folder &parent, std::string_view name) {
  if (!common::confined_fs::is_entry_name(name)) return;
  // The thread may outlive the caller's descriptor, so the tries use one of their own.
  auto own = parent.descend({});
  if (!own) {
    (void)parent.remove(name);
    return;
  }
  retry_removal([folder = std::move(*own), entry = std::string(name)] {
    return folder.remove(entry).has_value();
  });
}

} // namespace attachment_files

namespace {

namespace fs = std::filesystem;
using common::confined_fs::EntryKind;
using common::confined_fs::Folder;
using common::confined_fs::relative_below;

// What the attachment rows that stay still name: several rows may share one cached file (voice
// copies are merged into one) or one storage key.
class StillNamed {
public:
  struct Row {
    std::string local_path;
    std::optional<std::string> storage_key;
  };
  explicit StillNamed(std::vector<Row> rows) : rows_(std::move(rows)) {}

  bool file(const fs::path &canonical_file) {
    const std::string name = canonical_file.filename().native();
    for (Row &row : rows_) {
      // Only paths that can end in this name need resolving.
      if (row.local_path.find(name) == std::string::npos) continue;
      if (attachment_files::canonical_path(row.local_path) == canonical_file) return true;
    }
    return false;
  }

  bool variant(const std::string &folder_name) {
    if (!variant_names_) {
      variant_names_.emplace();
      for (const Row &row : rows_)
        if (row.storage_key && !common::utf8::is_blank(*row.storage_key))
          variant_names_->insert(attachment_files::variant_folder_name(*row.storage_key));
    }
    return variant_names_->contains(folder_name);
  }

private:
  std::vector<Row> rows_;
  std::optional<std::set<std::string>> variant_names_;
};

void remove_file_and_chunks(const Folder &root, const fs::path &below) {
  auto parent = root.descend(below.parent_path());
  if (!parent) return;
  const std::string name = below.filename().native();
  const std::string chunks = name + std::string(attachment_files::chunks_suffix);
  if (parent->entry(chunks) != EntryKind::missing) (void)parent->remove(chunks);
  const EntryKind kind = parent->entry(name);
  if (kind == EntryKind::file || kind == EntryKind::link) (void)parent->remove(name);
}

} // namespace

void SqliteStore::remove_cached_attachment_files_except(const std::filesystem::path &database_path,
                                                        std::span<const models::Attachment> removed,
                                                        std::span<const std::string> keep_paths) {
  if (removed.empty()) return;
  auto cache = attachment_files::open_cache(database_path);
  if (!cache) return;

  std::vector<fs::path> kept;
  for (const std::string &path : keep_paths)
    if (auto resolved = attachment_files::canonical_path(path))
      kept.push_back(std::move(*resolved));

  // The rows that stay; without them nothing can be removed safely.
  std::set<int64_t> removed_ids;
  for (const models::Attachment &attachment : removed)
    removed_ids.insert(attachment.id);
  std::vector<StillNamed::Row> others;
  auto listed = connection_.query_each(
      "SELECT id, local_path, storage_key FROM attachments",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        auto local_path = row.get<std::optional<std::string>>(1);
        auto storage_key = row.get<std::optional<std::string>>(2);
        if (!id || !local_path || !storage_key) return std::unexpected(StoreError::invalid_query());
        if (!removed_ids.contains(*id))
          others.push_back({local_path->value_or(""), std::move(*storage_key)});
        return {};
      });
  if (!listed) return;
  StillNamed still_named(std::move(others));

  std::optional<Folder> variants;
  bool variants_opened = false;
  for (const models::Attachment &attachment : removed) {
    const auto file = attachment_files::canonical_path(attachment.local_path);
    if (file && std::find(kept.begin(), kept.end(), *file) != kept.end()) continue;

    if (file) {
      if (auto below = relative_below(cache->root, *file); below && !still_named.file(*file))
        remove_file_and_chunks(cache->folder, *below);
    }

    if (!attachment.storage_key || common::utf8::is_blank(*attachment.storage_key)) continue;
    const std::string name = attachment_files::variant_folder_name(*attachment.storage_key);
    if (!variants_opened) {
      variants_opened = true;
      if (auto opened = cache->folder.child(attachment_files::variants_folder_name))
        variants.emplace(std::move(*opened));
    }
    if (!variants || variants->entry(name) == EntryKind::missing) continue;
    if (still_named.variant(name)) continue;
    attachment_files::remove_with_retry(*variants, name);
  }
}

void remove_dir_all_with_retry(const fs::path &folder) {
  fs::path target = folder.lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = target.filename().native();
  if (!common::confined_fs::is_entry_name(name)) return;
  attachment_files::retry_removal([parent, name = std::move(name)] {
    // Resolved at every try: an unreadable or missing parent may change in between.
    std::error_code error;
    const fs::path resolved = fs::canonical(parent, error);
    if (error) return error == std::errc::no_such_file_or_directory;
    auto opened = Folder::open(resolved);
    if (!opened) return opened.error() == std::errc::no_such_file_or_directory;
    return opened->remove(name).has_value();
  });
}

} // namespace client_core::storage
