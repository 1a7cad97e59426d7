// The article editor's visual text: the article with its Markdown syntax hidden, list markers
// shown as bullets, escapes and entities resolved, mentions shown as names, each attached medium
// and each divider reduced to one placeholder character (U+FFFC) and table cells separated by
// tabs. Every visual character keeps the range of source characters it stands for, so
// selections, spelling errors and edits move between the two texts.
//
// Positions are character (Unicode scalar value) indices unless a name says bytes. Invariants:
// `text` has as many characters as `source_ranges`, `formats` and `literal` have entries; the
// ranges never decrease; a character copied from the source at i has the range (i, i + 1), every
// character of a replaced piece the whole replaced range. Built fresh each frame, by value.
//
// `History` is the editor's undo list of source texts; it lives in the draft.
#pragma once

#include "client_core/models.hpp"
#include "client_core/spelling.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/text_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui::toolkit {
class Fonts;
}

namespace article_editor {

inline constexpr std::string_view kPlaceholder = "\xEF\xBF\xBC"; // U+FFFC
inline constexpr ui::toolkit::Color32 kSecretBackground =
    ui::toolkit::Color32::from_rgb(217, 231, 255);

struct SourceRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const SourceRange &, const SourceRange &) = default;
};

struct MediaPlaceholder {
  std::size_t visual_index = 0;
  std::size_t attachment = 0; // 0-based
  friend bool operator==(const MediaPlaceholder &, const MediaPlaceholder &) = default;
};

struct VisualText {
  std::string text;
  std::vector<SourceRange> source_ranges;
  std::vector<ui::toolkit::TextFormat> formats;
  std::vector<bool> literal; // from inline code, code blocks or secret text
  std::vector<MediaPlaceholder> media;
  std::vector<std::size_t> dividers;
  std::map<std::size_t, std::uint16_t> media_widths;          // attachment index -> width
  std::map<std::size_t, float> cell_gaps;                     // filled by the layout
  std::map<std::size_t, std::pair<float, float>> media_boxes; // filled by the layout
  std::size_t source_chars = 0;

  // Memoised on its inputs: the editor rebuilds it every frame.
  static VisualText named(std::string_view source, const ui::toolkit::FontId &font,
                          std::span<const client_core::models::ChatMember> members);
  // The same without a copy: valid until the next call of either on this thread.
  static const VisualText &named_here(std::string_view source, const ui::toolkit::FontId &font,
                                      std::span<const client_core::models::ChatMember> members);

  // The visual index of source character `s`: the number of visual characters whose range
  // ends at or before it.
  std::size_t visual_index(std::size_t s) const;

  // The source's spelling errors moved into the visual text; errors whose word is not shown
  // whole there are dropped.
  std::vector<client_core::spelling::SpellError>
  spelling_errors(std::string_view source,
                  std::span<const client_core::spelling::SpellError> errors) const;

  // The room of media and tables in the laid-out text (each consumes the visual text and gives
  // it back with `media_boxes` or `cell_gaps` filled; `source_ranges` never change). Media next
  // to each other (only spaces or tabs between) share one grid of `width` minus 2; a medium of
  // unknown size counts as 320 x 180. `glyph` is the placeholder's width in the monospace family
  // at size 1. The table columns are measured with `fonts`.
  VisualText layout_media(std::span<const std::pair<std::size_t, std::pair<float, float>>> sizes,
                          float width, float glyph) &&;
  VisualText layout_tables(std::string_view source, ui::toolkit::Fonts &fonts) &&;
  // The text field's layout of `text`: a box's width becomes the following character's leading
  // room, a gap tab's gap too, and dividers and media reserve their line height.
  ui::toolkit::LayoutJob job(float wrap_width) const;

  // Carries the text field's new content back into the source: deletes the source behind the
  // removed visual characters (with markup the deletion empties) and inserts the typed
  // characters, escaped so that they stay text.
  // After plain typing outside literal text, gives where the caret stands in the field's text
  // and in the source; none for other edits and when the text is the same.
  struct EditEnd {
    std::size_t visual = 0;
    std::size_t source = 0;
  };
  std::optional<EditEnd> apply_edit(std::string &source, std::string_view new_text) const;

  friend bool operator==(const VisualText &, const VisualText &) = default;
};

inline constexpr std::size_t kHistoryLimit = 128;

struct HistoryEntry {
  std::string source;
  std::optional<ui::toolkit::CCursorRange> selection;
  friend bool operator==(const HistoryEntry &, const HistoryEntry &) = default;
};

struct History {
  std::vector<HistoryEntry> entries; // oldest first, at most 128
  std::size_t index = 0;             // the entry of the current state

  // One step per distinct source; the same source only updates the selection.
  void observe(std::string_view source, std::optional<ui::toolkit::CCursorRange> selection);
};

} // namespace article_editor
