// A rich document inside a chat bubble or the article preview: one walk of the node tree cuts it
// into placed text pieces (each laid out by the document renderer), media cells on a flow grid,
// boxes (code, quotes, callouts, section headers, table cells, rules) and nested views for open
// collapsible sections. The view is a plain value built from the document, the width and the
// open flags kept in the toolkit's temporary memory; painting only reads it. The media are the
// caller's to draw, at the rectangles the view reserved.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client_core/formatting.hpp"
#include "document_view/media_grid.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/id.hpp"

namespace client_core::models {
struct ChatMember;
}
namespace ui::toolkit {
class Ui;
} // namespace ui::toolkit

namespace document_view {

namespace fmt = client_core::formatting;
using ui::toolkit::Color32;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// Colours of the placed boxes.
inline constexpr Color32 kCodeFill = Color32::from_rgb(0xEF, 0xF2, 0xF6);
inline constexpr Color32 kCodeBorder = Color32::from_rgb(0xCD, 0xD6, 0xE1);
inline constexpr Color32 kTipAccent = Color32::from_rgb(0x1B, 0x8E, 0x6A);
inline constexpr Color32 kDangerAccent = Color32::from_rgb(0xC6, 0x37, 0x43);
inline constexpr Color32 kWarningAccent = Color32::from_rgb(0xBC, 0x7A, 0x0A);
inline constexpr Color32 kInfoAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
inline constexpr Color32 kMutedInk = Color32::from_rgb(0x6C, 0x77, 0x84);
inline constexpr Color32 kHeaderRowFill = Color32::from_rgb(0xE0, 0xEB, 0xF9);
inline constexpr Color32 kOddRowFill = Color32::from_rgb(0xFF, 0xFF, 0xFF);
inline constexpr Color32 kEvenRowFill = Color32::from_rgb(0xF6, 0xF8, 0xFB);
inline constexpr Color32 kCellBorder = Color32::from_rgb(0xBB, 0xCA, 0xDE);
inline constexpr Color32 kPullQuoteAccent = Color32::from_rgb(0xDA, 0x87, 0x0B);
inline constexpr Color32 kSecretCover = Color32::from_rgb(0x26, 0x3A, 0x59);

struct SpoilerRange {
  Id id;
  bool open = false;
  fmt::ByteRange range; // in the laid-out text
};

struct SecretEntry {
  Id id;
  std::string text;
  bool revealed = false;
};

struct Decoration {
  std::size_t char_begin = 0; // cursor indices of the laid-out text
  std::size_t char_end = 0;
  name_effect_ui::UsernamePaint paint;
};

struct Piece {
  std::shared_ptr<const ui::toolkit::Galley> galley;
  Rect rect;
  std::vector<SpoilerRange> spoilers;
  std::vector<SecretEntry> secrets; // those outside closed spoilers, in document order
  std::vector<Decoration> decorations;
  Id id = Id::from_value(0);
  bool centred = false; // pull quotes: the text stands at the rectangle's horizontal centre
};

struct Box {
  Rect rect;
  Color32 fill;
  Color32 border;
  bool square = false; // table cells meet edge to edge
};

struct Toggle {
  Id id;
  Rect header;
  bool open = false;
};

struct Medium {
  std::size_t index = 0; // attachment index, from 0
  Rect rect;
};

struct MediaSize {
  std::size_t index = 0;
  Vec2 size; // natural, points
};

class DocumentView;

struct Section {
  std::shared_ptr<const DocumentView> view;
  Rect rect;
  float openness = 0.0f;
};

struct MediaReveal {
  std::optional<Rect> clip; // none: the medium sits in no section
  float factor = 1.0f;
};

struct Shown {
  std::optional<ui::toolkit::Response> response;
  bool changed = false; // a spoiler, secret or section toggled, or a secret copied
};

class DocumentView {
public:
  std::vector<Piece> pieces;
  std::vector<Box> boxes;
  std::vector<Toggle> toggles;
  std::vector<Section> sections;
  std::vector<Medium> media; // those of open sections too
  std::map<std::size_t, Vec2> media_sizes;
  std::map<std::size_t, float> media_widths;
  float width = 0.0f;
  float height = 0.0f;
  // The tallest piece and box, so painting finds the visible ones by their tops.
  float tallest_piece = 0.0f;
  float tallest_box = 0.0f;

  // Builds the view at `available_width` (at least 40). `reveal_all` opens every spoiler;
  // `members` may be empty. Spoiler, secret and section state lives under ids derived from
  // `salt`.
  static DocumentView with_media(ui::toolkit::Context &ctx, const fmt::Document &document,
                                 Color32 text_colour, bool reveal_all,
                                 std::span<const client_core::models::ChatMember> members,
                                 float available_width, Id salt,
                                 std::span<const MediaSize> media_sizes);

  // Paints at `origin` and handles spoilers, secrets and sections; a toggle shows once the view
  // is built again, which `changed` asks for.
  Shown show(ui::toolkit::Ui &ui, bool selectable, bool english, Vec2 origin) const;

  // The clip and opacity of a medium inside collapsible sections (relative to the view).
  static MediaReveal media_reveal(const DocumentView &view, std::size_t index);
};

// ---- the parts of the layout, for tests ------------------------------------------------------

// The attachment index of an attachment placeholder ("attachment-index:N", N ≤ 32, id N).
std::optional<std::size_t> placeholder_index(const fmt::Node &node);


// Placeholders of spoiler media lifted out of their inline wrappers.
std::vector<fmt::Node> layout_spoiler_media(std::span<const fmt::Node> nodes,
                                            std::span<const std::size_t> spoiler_indices);

// The accent colour of a quote or callout word (compared exactly).
Color32 accent(std::string_view word);

} // namespace document_view
