// Laid-out text: a galley of rows and glyphs, built from a layout job of styled sections.
//
// Positions are in points relative to the galley's top-left corner; a glyph's `pos` is its pen
// position on the baseline. Every scalar of the laid-out text has one glyph, except that a line
// break ends its row (`ends_with_newline`) instead. Cursors are scalar indices over that text;
// the galley only hands out cursors at extended grapheme cluster boundaries.
#pragma once

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/font_data.hpp"
#include "ui/toolkit/shared_vector.hpp"
#include "ui/toolkit/texture_atlas.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::toolkit {

struct TextFormat {
  FontId font;
  float extra_letter_spacing = 0.0f;
  std::optional<float> line_height; // points; none: the font's own
  Color32 color = kBlack;
  Color32 background = kTransparent;
  Stroke underline;
  Stroke strikethrough;
  friend bool operator==(const TextFormat &, const TextFormat &) = default;
};

// A byte range of the job's text with one format. Sections follow each other in order.
struct LayoutSection {
  std::uint32_t byte_begin = 0;
  std::uint32_t byte_end = 0;
  TextFormat format;
  friend bool operator==(const LayoutSection &, const LayoutSection &) = default;
};

struct LayoutJob {
  std::string text;
  std::vector<LayoutSection> sections;
  float wrap_width = INFINITY; // points; rows break at spaces, or inside a word too long alone

  static LayoutJob simple(std::string text, FontId font, Color32 color,
                          float wrap_width = INFINITY);
  void append(std::string_view text, const TextFormat &format);
  friend bool operator==(const LayoutJob &, const LayoutJob &) = default;
};

struct Glyph {
  char32_t chr = 0;
  std::uint32_t byte_offset = 0;
  Vec2 pos; // pen position on the baseline
  float advance = 0.0f;
  float line_height = 0.0f;
  float ascent = 0.0f; // of the glyph's section font
  UvRect uv_rect;      // empty for spaces and the rest of a colour cluster
  std::uint32_t section_index = 0;
  bool color_emoji = false;  // drawn in the bitmap's own colours
  bool cluster_start = true; // a cursor may stand before this glyph
};

// uv in atlas texels: the atlas grows, so the renderer normalises by its size at draw time.
struct TextVertex {
  Vec2 pos;
  Vec2 uv;
  Color32 color;
};

// Shared between the copies of a row (see SharedVector).
struct TextMesh {
  SharedVector<TextVertex> vertices;
  SharedVector<std::uint32_t> indices;
};

struct Row {
  Rect rect;
  float baseline = 0.0f;
  SharedVector<Glyph> glyphs;
  std::uint32_t char_start = 0; // cursor index of the first glyph
  bool ends_with_newline = false;
  std::uint32_t newline_byte = 0; // byte offset of the line break when there is one
  TextMesh mesh;
  Rect mesh_bounds = Rect::nothing();

  float end_x() const {
    return glyphs.empty() ? 0.0f : glyphs.back().pos.x + glyphs.back().advance;
  }
  std::uint32_t char_count() const {
    return static_cast<std::uint32_t>(glyphs.size()) + (ends_with_newline ? 1u : 0u);
  }
};

class Galley {
public:
  std::shared_ptr<const LayoutJob> job;
  std::vector<Row> rows;
  Rect rect;        // union of the rows, from (0, 0)
  Rect mesh_bounds; // what the meshes paint
  float pixels_per_point = 1.0f;
  std::uint64_t atlas_generation = 0; // the texel rectangles belong to this atlas generation
  std::uint32_t end_byte = 0;         // byte offset of the end cursor

  Vec2 size() const { return {rect.width(), rect.height()}; }
  std::size_t char_count() const;
  bool is_cursor_boundary(std::size_t cursor) const;
  // Grapheme walk: the neighbouring boundaries (clamped to the text).
  std::size_t next_cursor(std::size_t cursor) const;
  std::size_t prev_cursor(std::size_t cursor) const;
  // The boundary nearest to `point`; a point past the end of a wrapped row stays on that row.
  std::size_t cursor_from_point(Vec2 point) const;
  // A zero-width rectangle over the row where the cursor stands.
  Rect point_from_cursor(std::size_t cursor) const;
  std::size_t byte_offset(std::size_t cursor) const;

private:
  // Row holding the cursor, and the cursor's place inside it.
  std::pair<std::size_t, std::size_t> locate(std::size_t cursor) const;
};

} // namespace ui::toolkit
