#include "screens/attachment_draft.hpp"

#include <system_error>

namespace screens::attachment_draft {

PreparedFiles::PreparedFiles(PreparedFiles &&other) noexcept
    : paths(std::move(other.paths)), animation(other.animation), chat_id(other.chat_id),
      owner(other.owner), folder_(std::move(other.folder_)) {
  other.folder_.clear();
}

PreparedFiles &PreparedFiles::operator=(PreparedFiles &&other) noexcept {
  if (this == &other) return *this;
  remove_folder();
  paths = std::move(other.paths);
  animation = other.animation;
  chat_id = other.chat_id;
  owner = other.owner;
  folder_ = std::move(other.folder_);
  other.folder_.clear();
  return *this;
}

PreparedFiles::~PreparedFiles() { remove_folder(); }

void PreparedFiles::remove_folder() noexcept {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

} // namespace screens::attachment_draft
