// The per-character syntax formats behind `editor_job`, kept compact so that runs compare
// cheaply; the visual text takes them too.
#pragma once

#include "article_editor/syntax_layout.hpp"
#include "article_editor/utf8_index.hpp"

#include <cstdint>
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

// Memoised on the source and the font; the reference lives until the next call on this thread.
const std::vector<CharFormat> &
syntax_formats(std::string_view source, const ui::toolkit::FontId &font, const CharIndex &index);

} // namespace article_editor::detail
