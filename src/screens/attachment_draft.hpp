// The composer's attachment draft and the prepared files a preparation job hands it: converted
// or packed copies in a temporary folder that the value owns. The folder goes exactly once, when
// the last owner drops the value unsent (another chat, another account, the draft closed), so a
// dropped preparation never leaves its copies behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "screens/clipboard_draft.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace screens::attachment_draft {

class PreparedFiles {
public:
  PreparedFiles() = default;
  // `folder` (may be empty) is removed with everything in it when the value is dropped.
  PreparedFiles(std::vector<std::string> paths, std::filesystem::path folder, bool animation,
                int64_t chat_id, std::optional<int64_t> owner)
      : paths(std::move(paths)), animation(animation), chat_id(chat_id), owner(owner),
        folder_(std::move(folder)) {}
  PreparedFiles(const PreparedFiles &) = delete;
  PreparedFiles &operator=(const PreparedFiles &) = delete;
  PreparedFiles(PreparedFiles &&other) noexcept;
  PreparedFiles &operator=(PreparedFiles &&other) noexcept;
  ~PreparedFiles();

  const std::filesystem::path &folder() const { return folder_; }

  std::vector<std::string> paths; // the files to send instead of the draft's own
  bool animation = false;         // one GIF converted into an animation video
  int64_t chat_id = 0;            // the chat the preparation was made for
  std::optional<int64_t> owner;   // the signed-in user at its start

private:
  void remove_folder() noexcept;
  std::filesystem::path folder_;
};

// The draft and every copy of it own the pasted images among its paths; copies share the owners.
struct AttachmentDraft {
  clipboard_draft::OwnedFiles owned_files;
  std::vector<std::string> paths;
  std::vector<bool> spoilers; // one flag per path
  std::string caption;
  bool group_files = true;    // all files in one message
  bool send_as_qr = false;    // the one image as a QR card
  bool zip_confirmed = false; // the files that cannot go as they are may be packed
  bool zip_all = false;       // one archive of everything: the flags start over after packing
  int video_quality = 2;      // 1 480P-1080P, 2 1080P, 3 1440P
  std::optional<PreparedFiles> prepared_attachments;
};

// The largest file a draft takes: 2 GiB, itself allowed.
inline constexpr std::uintmax_t max_file_bytes = 2'147'483'648;
// Whether the file's metadata reads and tells a size above the limit (unreadable passes here and
// fails when it is sent).
bool over_size_limit(const std::string &path);
// The file's name for a message: its last component as UTF-8, "file" without a usable one.
std::string display_name(const std::string &path);
// The extension is "gif" in any case.
bool is_gif_path(const std::string &path);
// Neither direct media nor an archive already: such a file goes only packed in a ZIP.
bool needs_zip(const std::string &path);

// The draft's screening when files come in or go: every path over the limit leaves, in order, with
// its spoiler flag when `spoilers` is given (so the flags stay one per kept path); a size that
// cannot be read stays, and the send tells later what is wrong with it.
void retain_sendable_sizes(std::vector<std::string> &paths, std::vector<bool> *spoilers = nullptr);
// The names (`display_name`) of the paths over the limit, in order; unreadable sizes are skipped.
std::vector<std::string> oversized_file_names(std::span<const std::string> paths);
// The owners of the pasted images among `candidates`, in order (see `OwnedFile::claim`).
clipboard_draft::OwnedFiles claim_owned_files(std::span<const std::string> candidates,
                                              const std::filesystem::path &folder);
// `needs_zip` of every path, one flag each.
std::vector<bool> zip_needed_flags(std::span<const std::string> paths);
// The first path that names no regular file (links followed) any more, such as a pasted or dropped
// file removed meanwhile: the send refuses it rather than upload nothing under its name.
std::optional<std::string> first_irregular_path(std::span<const std::string> paths);
// "Choose a regular file: {}" with the path as text (ill-formed bytes replaced), as the
// preparation says it.
std::string irregular_file_text(std::string_view path);

// A file row's label: the file name, or the whole path where it has none that is text, cut to
// `max_chars` on grapheme boundaries.
std::string row_label(const std::string &path, std::size_t max_chars);
// Whether a row offers the spoiler switch: photos and videos that go as they are.
bool spoiler_offered(const std::string &path);

// What the draft panel's size and options follow, from the draft's files.
struct DraftFlags {
  bool packing = false; // a file is neither direct media nor an archive already
  bool gif = false;
  bool video = false;
};
// Reads the first bytes of each file that is not direct media (the archive test).
DraftFlags draft_flags(std::span<const std::string> paths);

// The panel: 460 wide and 20 (100 with packing or a GIF) + 370 (460 for several files) + 104
// with a video high, each side at most the screen's less 32 (at least 1), centred on the screen.
ui::toolkit::Rect draft_panel_rect(ui::toolkit::Rect screen, std::size_t file_count,
                                   DraftFlags flags);

// The preview block at the panel's top: 104 high for one file, else the panel's height less 276
// within 150..230.
float selection_height(std::size_t file_count, float panel_height);

// The tiles of several files: the first six, in 2 columns for 2 or 4 files or a card narrower
// than 420 (else 3, never more than the tiles), 6 apart; rows share the card's height. `more` is
// the number of files not shown.
struct SelectionTiles {
  std::size_t columns = 0;
  std::vector<ui::toolkit::Rect> tiles;
  std::size_t more = 0;
};
SelectionTiles selection_tiles(ui::toolkit::Rect card, std::size_t file_count);

} // namespace screens::attachment_draft
