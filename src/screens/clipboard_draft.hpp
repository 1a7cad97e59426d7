// The images a paste wrote into the clipboard folder belong to the program: each is held by the
// drafts, draft copies and send jobs that name it, and deleted when the last of them lets go. One
// owner per file, so a file pasted into a draft twice is still deleted exactly once, after both.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

namespace screens::clipboard_draft {

class OwnedFile {
public:
  // An owner for `path` when it names a regular file (not a link) directly inside `folder` whose
  // name begins with "clipboard-"; the living owner when the file has one already.
  static std::shared_ptr<OwnedFile> claim(const std::filesystem::path &path,
                                          const std::filesystem::path &folder);

  explicit OwnedFile(std::filesystem::path canonical) : path(std::move(canonical)) {}
  OwnedFile(const OwnedFile &) = delete;
  OwnedFile &operator=(const OwnedFile &) = delete;
  ~OwnedFile(); // deletes the file; a failure is ignored (it may be gone already)

  // `other`, made canonical, is this owner's file; false when it cannot be made canonical.
  bool matches(const std::filesystem::path &other) const;

  const std::filesystem::path path; // canonical
};

using OwnedFiles = std::vector<std::shared_ptr<OwnedFile>>;

} // namespace screens::clipboard_draft
