/*
 * Sorts out the files of a draft before sending and computes the geometry of the panel that shows
 * them. PreparedFiles owns a folder on disk and deletes it when it is destroyed or assigned over,
 * so exactly one object may hold a given folder. The free functions judge paths by size, kind or
 * name, and the size and regular-file checks take an error code instead of throwing. For the
 * panel, draft_flags feeds draft_panel_rect, whose height selection_height takes, and
 * selection_tiles then divides a card into tiles.
 */
#include "screens/attachment_draft.hpp"

#include <algorithm>
#include <system_error>

#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"
#include "ui/chat_rows.hpp"

namespace screens::attachment_draft {

PreparedFiles::PreparedFiles(PreparedFiles &&other) noexcept
    : paths(std::move(other.paths)), animation(other.animation), chat_id(other.chat_id),
      owner(other.owner), folder_(std::move(other.folder_)) {
  // A moved-from path has an unspecified value. Clearing it makes sure the source's destructor
  // doesn't delete the folder that now belongs here.
  other.folder_.clear();
}

PreparedFiles &PreparedFiles::operator=(PreparedFiles &&other) noexcept {
  // Without this check, assigning an object to itself would delete its own folder on the next
  // line.
  if (this == &other) return *this;
  // The old folder has to go before its path is overwritten, as nothing else here remembers it.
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

// An empty path means that no folder is owned. Deletion errors are dropped since a destructor has
// no one to report to, and clearing the path makes a second call harmless.
void PreparedFiles::remove_folder() noexcept {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

bool over_size_limit(const std::string &path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A file of exactly the limit passes. A size that can't be read, as for a missing file, counts
  // as not over the limit; first_irregular_path is the check that catches such paths.
  return !error && size > max_file_bytes;
}

std::string display_name(const std::string &path) {
  std::string name = std::filesystem::path(path).filename().string();
  // The name is empty when the path ends in a separator, and a file name on disk needn't be valid
  // UTF-8.
  if (name.empty() || !common::utf8::valid(name)) return "file";
  return name;
}

bool needs_zip(const std::string &path) {
  namespace af = screens::attachment_files;
  return !af::is_direct_media_path(path) && !af::file_has_supported_archive_format(path);
}

// Flags match paths by position, and there may be fewer of them, so the ones missing belong to the
// last paths. With paths a, b, c, flags {true, false} and b too large, a and c remain with flags
// {true}.
void retain_sendable_sizes(std::vector<std::string> &paths, std::vector<bool> *spoilers) {
  std::vector<std::string> kept;
  std::vector<bool> flags;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (over_size_limit(paths[i])) continue;
    kept.push_back(std::move(paths[i]));
    // A path without a flag of its own keeps none either.
    if (spoilers != nullptr && i < spoilers->size()) flags.push_back((*spoilers)[i]);
  }
  paths = std::move(kept);
  if (spoilers != nullptr) *spoilers = std::move(flags);
}

// Has to run before retain_sendable_sizes on the same list, which drops the very paths named here.
std::vector<std::string> oversized_file_names(std::span<const std::string> paths) {
  std::vector<std::string> names;
  for (const std::string &path : paths)
    if (over_size_limit(path)) names.push_back(display_name(path));
  return names;
}

clipboard_draft::OwnedFiles claim_owned_files(std::span<const std::string> candidates,
                                              const std::filesystem::path &folder) {
  clipboard_draft::OwnedFiles owned;
  for (const std::string &candidate : candidates)
    if (auto owner = clipboard_draft::OwnedFile::claim(candidate, folder))
      owned.push_back(std::move(owner));
  return owned;
}

std::vector<bool> zip_needed_flags(std::span<const std::string> paths) {
  std::vector<bool> flags;
  flags.reserve(paths.size());
  for (const std::string &path : paths)
    flags.push_back(needs_zip(path));
  return flags;
}

std::optional<std::string> first_irregular_path(std::span<const std::string> paths) {
  for (const std::string &path : paths) {
    std::error_code error;
    // A failed query also returns false, so missing and unreadable paths are reported like
    // folders. Symbolic links are followed, and a link to a regular file passes.
    if (!std::filesystem::is_regular_file(path, error)) return path;
  }
  return std::nullopt;
}

std::string irregular_file_text(std::string_view path) {
  std::string text = "Choose a regular file: ";
  common::utf8::append_valid(text, path);
  return text;
}

// Falls back to the whole path, where display_name would give a fixed word.
std::string row_label(const std::string &path, std::size_t max_chars) {
  const std::string name = std::filesystem::path(path).filename().string();
  return screens::chat_rows::one_line_text(name.empty() || !common::utf8::valid(name) ? path : name,
                                           max_chars);
}

bool spoiler_offered(const std::string &path) {
  namespace af = screens::attachment_files;
  // A file that isn't direct media is turned away before its kind is considered, and audio fails
  // the test below.
  if (!af::is_direct_media_path(path)) return false;
  const af::AttachmentKind kind = af::attachment_kind_from_path(path);
  return kind == af::AttachmentKind::image || kind == af::AttachmentKind::video;
}

bool is_gif_path(const std::string &path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  // The extension includes its dot, hence length 4. Setting bit 0x20 folds ASCII case: 'G' is 0x47
  // and becomes 0x67, 'g'.
  return extension.size() == 4 && (extension[1] | 0x20) == 'g' && (extension[2] | 0x20) == 'i' &&
         (extension[3] | 0x20) == 'f';
}

// Flags accumulate over the list, and one file may raise several of them.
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
  // Packing and gif share a single extra block. Three files with a video and packing want 100 +
  // 460 + 104 = 664, which a screen 600 high cuts to 568.
  float height = flags.packing || flags.gif ? 100.0f : 20.0f;
  height += file_count >= 2 ? 460.0f : 370.0f;
  if (flags.video) height += 104.0f;
  const float width = std::min(460.0f, std::max(screen.width() - 32.0f, 1.0f));
  height = std::min(height, std::max(screen.height() - 32.0f, 1.0f));
  return ui::toolkit::Rect::from_center_size(screen.center(), {width, height});
}

float selection_height(std::size_t file_count, float panel_height) {
  if (file_count <= 1) return 104.0f;
  // A panel of 480 leaves 204 for the selection; the limits take over below 426 and above 506.
  return std::clamp(panel_height - 276.0f, 150.0f, 230.0f);
}

SelectionTiles selection_tiles(ui::toolkit::Rect card, std::size_t file_count) {
  constexpr float gap = 6.0f;
  SelectionTiles out;
  const std::size_t shown = std::min<std::size_t>(file_count, 6);
  out.more = file_count - shown;
  // Leaving early avoids dividing by zero columns below.
  if (shown == 0) return out;
  // Two and four files fill two columns evenly, and a narrow card has no room for three. The
  // minimum on the next line gives a single file the full width.
  std::size_t columns = file_count == 2 || file_count == 4 || card.width() < 420.0f ? 2 : 3;
  columns = std::min(columns, shown);
  out.columns = columns;
  // Division rounding up: five tiles in three columns need two rows, the last with an empty place.
  const std::size_t rows = (shown + columns - 1) / columns;
  // Gaps lie between tiles and not at the edges, so a card 432 wide with three columns gives (432
  // - 12) / 3 = 140.
  const float width =
      (card.width() - gap * static_cast<float>(columns - 1)) / static_cast<float>(columns);
  const float gaps = gap * static_cast<float>(rows - 1);
  const float height = std::max(card.height() - gaps, 1.0f) / static_cast<float>(rows);
  for (std::size_t i = 0; i < shown; ++i) {
    const float x = card.min.x + static_cast<float>(i % columns) * (width + gap);
    const float y = card.min.y + static_cast<float>(i / columns) * (height + gap);
    out.tiles.push_back(ui::toolkit::Rect{{x, y}, {x + width, y + height}});
  }
  return out;
}

} // namespace screens::attachment_draft
