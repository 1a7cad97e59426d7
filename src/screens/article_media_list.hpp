// The article draft's attached files as cards under the editor: the name, "Insert at cursor",
// remove, the spoiler controls of images and videos, the width of images and, in source editing
// without live preview, the preview. What each card shows and what its requests do to the draft
// are worked out here without a frame; the cards' requests are applied after all cards are drawn.
// Interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screens/article_ui.hpp"
#include "screens/attachment_files.hpp"

namespace article_ui {

enum class SpoilerControl : std::uint8_t {
  none,        // neither an image nor a video
  in_document, // referenced inside a spoiler of the document: "Spoiler in document", no button
  remove,      // hidden by the card: "Remove spoiler"
  hide,        // "Hide as spoiler"
};

inline constexpr std::uint16_t kDefaultCardWidth = 320;

struct MediaCard {
  std::string name; // the path's file name, empty when it has none
  screens::attachment_files::AttachmentKind kind{};
  SpoilerControl spoiler = SpoilerControl::none;
  bool width_row = false;                  // an image outside preview mode
  std::uint16_t width = kDefaultCardWidth; // the source's width, else 320
  bool auto_enabled = false;               // the source gives a width
  bool shows_preview = false; // source editing without live preview, an image or a video
  bool hidden = false;        // in a document spoiler or marked by the card
};

// One card per file of `media`, in attachment order.
std::vector<MediaCard> media_cards(const Draft &draft);

// What the cards asked for in one frame, each naming a card by its place in `media`; a later
// request of a kind replaces the earlier.
struct MediaRequests {
  std::optional<std::size_t> insert;
  std::optional<std::pair<std::size_t, std::optional<std::uint16_t>>> resize; // none: Auto
  std::optional<std::size_t> remove;
};

struct MediaRequestsApplied {
  Selection selection;                // to store in the editor
  std::optional<std::string> removed; // the path of a removed file
};

// Insert (one more reference with the file's number at the caret's line), then resize (both
// states recorded in the history), then remove (references deleted and renumbered, the file and
// its preview and spoiler mark gone, the history started again from the new state), each on the
// selection the one before left.
MediaRequestsApplied apply_media_requests(Draft &draft, Selection selection,
                                          const MediaRequests &requests);

// A width from the slider or the number field as the resize request carries it.
std::uint16_t requested_width(float value);

// The id of a file's media-spoiler reveal state.
ui::toolkit::Id media_spoiler_id(ui::toolkit::Id editor, const std::string &path);
// The file's media spoiler closed again, with no reveal under way.
void close_media_spoiler(ui::toolkit::Context &ctx, ui::toolkit::Id editor,
                         const std::string &path);

// The cards at the cursor, their requests applied after the last one.
void show_media_list(ui::toolkit::Ui &ui, Draft &draft, ui::toolkit::Id editor, bool english,
                     const screens::media_player_jobs::StartThread &start,
                     const std::function<void()> &wake);

} // namespace article_ui
