// The per-character syntax formats behind `editor_job`, kept compact so that runs compare
// cheaply; the visual text takes them too.
#pragma once

#include "article_editor/syntax_layout.hpp"
#include "article_editor/utf8_index.hpp"
#include "client_core/formatting.hpp"
#include "client_core/markdown.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace article_editor::detail {

struct CharFormat {
  enum class Family : std::uint8_t { given, monospace, serif_bold, sans_bold };
  float size = 14.0f;
  Family family = Family::given;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  ui::toolkit::Color32 color = kTextColour;
  ui::toolkit::Color32 background = ui::toolkit::kTransparent;
  ui::toolkit::Color32 underline_colour = ui::toolkit::kTransparent;
  friend bool operator==(const CharFormat &, const CharFormat &) = default;

  ui::toolkit::TextFormat to_text_format(const ui::toolkit::FontId &font) const;
};

// The scan of the source with spoilers read as strikethrough (tables and strikethrough on, task
// markers when asked). The formats and the visual text both scan the same source in a frame, so
// the scan is memoised; a source with nothing that could be a task marker gives the same events
// either way and shares one scan. The reference lives until the next call on this thread with
// another source.
struct SpoilerScan {
  std::string copy; // the source with "||" as "~~"; the events view it
  std::vector<client_core::markdown::Event> events;
};
const SpoilerScan &spoiler_scan(std::string_view source, bool task_lists);

// What the source editor and the visual text both need of a source in a frame, made once.
struct SyntaxFormats {
  CharIndex index;
  std::vector<CharFormat> formats; // one per source character
  std::vector<client_core::formatting::FontSizeSpan> size_spans;
};

// Memoised on the source and the font; the reference lives until the next call on this thread.
const SyntaxFormats &syntax_formats(std::string_view source, const ui::toolkit::FontId &font);

} // namespace article_editor::detail
