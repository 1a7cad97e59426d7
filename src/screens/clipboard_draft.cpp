/*
 * Keeps a process-wide table from canonical path to a weak reference, so that claiming the same
 * file again yields the same shared owner while one lives. `claim` checks the path first and takes
 * the mutex just for the lookup and the insert. The destructor removes the file but leaves its
 * table entry, which stays expired until a later claim creates an owner and sweeps the table.
 */
#include "screens/clipboard_draft.hpp"

#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "common/utf8.hpp"

namespace screens::clipboard_draft {
namespace {

namespace fs = std::filesystem;

struct Owners {
  std::mutex mutex;
  std::map<fs::path, std::weak_ptr<OwnedFile>> by_path;
};

Owners &owners() {
  static Owners *held = new Owners; // never destroyed: owners may go after static destruction
  return *held;
}

} // namespace

std::shared_ptr<OwnedFile> OwnedFile::claim(const fs::path &path, const fs::path &folder) {
  std::error_code error;
  const fs::path canonical = fs::canonical(path, error);
  if (error) return nullptr;
  const fs::path canonical_folder = fs::canonical(folder, error);
  if (error) return nullptr;
  // Equality with the parent admits direct children only: for folder /a/clip, the file
  // /a/clip/sub/clipboard-1.png is refused.
  if (!canonical.has_parent_path() || canonical.parent_path() != canonical_folder) return nullptr;
  const std::string name = canonical.filename().string();
  if (!common::utf8::valid(name) || name.size() < 10 || !name.starts_with("clipboard-"))
    return nullptr;
  // The path as given: a link to a file, even one of ours, is not ours to delete.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return nullptr;

  Owners &all = owners();
  const std::lock_guard lock(all.mutex);
  // An entry may outlive its owner, so finding the path is not enough; `lock` tells whether it is
  // still held.
  if (auto it = all.by_path.find(canonical); it != all.by_path.end())
    if (auto living = it->second.lock()) return living;
  std::erase_if(all.by_path, [](const auto &entry) { return entry.second.expired(); });
  auto owner = std::make_shared<OwnedFile>(canonical);
  all.by_path[canonical] = owner;
  return owner;
}

OwnedFile::~OwnedFile() {
  std::error_code ignored;
  fs::remove(path, ignored);
}

bool OwnedFile::matches(const fs::path &other) const {
  std::error_code error;
  const fs::path canonical = fs::canonical(other, error);
  return !error && canonical == path;
}

} // namespace screens::clipboard_draft
