#include "screens/attachment_draft.hpp"

#include <algorithm>
#include <system_error>

#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"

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

bool over_size_limit(const std::string &path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size > max_file_bytes;
}

std::string display_name(const std::string &path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !common::utf8::valid(name)) return "file";
  return name;
}

bool needs_zip(const std::string &path) {
  namespace af = screens::attachment_files;
  return !af::is_direct_media_path(path) && !af::file_has_supported_archive_format(path);
}

bool is_gif_path(const std::string &path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  return extension.size() == 4 && (extension[1] | 0x20) == 'g' && (extension[2] | 0x20) == 'i' &&
         (extension[3] | 0x20) == 'f';
}

DraftFlags draft_flags(std::span<const std::string> paths) {
  namespace af = screens::attachment_files;
  DraftFlags flags;
  for (const std::string &path : paths) {
    if (needs_zip(path)) flags.packing = true;
    if (is_gif_path(path)) flags.gif = true;
    if (af::attachment_kind_from_path(path) == af::AttachmentKind::video) flags.video = true;
  }
  return flags;
}

ui::toolkit::Rect draft_panel_rect(ui::toolkit::Rect screen, std::size_t file_count,
                                   DraftFlags flags) {
  float height = flags.packing || flags.gif ? 100.0f : 20.0f;
  height += file_count >= 2 ? 460.0f : 370.0f;
  if (flags.video) height += 104.0f;
  const float width = std::min(460.0f, std::max(screen.width() - 32.0f, 1.0f));
  height = std::min(height, std::max(screen.height() - 32.0f, 1.0f));
  return ui::toolkit::Rect::from_center_size(screen.center(), {width, height});
}

} // namespace screens::attachment_draft
