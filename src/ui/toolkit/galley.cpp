/*
 * Turns a job's text and styled sections into rows of positioned glyphs with a mesh for each row,
 * and maps cursor positions to points and bytes in the result. Text is first laid on unwrapped
 * paragraphs, then cut into rows, then painted. Long texts take a cached path that does the same
 * work one paragraph at a time and passes the top and first cursor on from one to the next. Both
 * paths must place rows identically, so section clamping and paragraph splitting have to agree
 * between them. Cursors count glyphs plus line breaks, which is why layout keeps one glyph per
 * scalar even where nothing is drawn.
 */
#include "ui/toolkit/galley.hpp"

#include "ui/toolkit/layout.hpp"
#include "ui/toolkit/utf8_walk.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

namespace ui::toolkit {

// ---- Layout jobs ---------------------------------------------------------------------------

LayoutJob LayoutJob::simple(std::string text, FontId font, Color32 color, float wrap_width) {
  LayoutJob job;
  job.wrap_width = wrap_width;
  TextFormat format;
  format.font = std::move(font);
  format.color = color;
  // The length has to be read before the text is moved into the job below.
  job.sections.push_back({0, static_cast<std::uint32_t>(text.size()), format});
  job.text = std::move(text);
  return job;
}

// The new section covers exactly the added bytes, so sections built this way stay in order and
// without gaps: appending "cde" to "ab" adds the section [2, 5).
void LayoutJob::append(std::string_view more, const TextFormat &format) {
  const auto begin = static_cast<std::uint32_t>(text.size());
  text.append(more);
  sections.push_back({begin, static_cast<std::uint32_t>(text.size()), format});
}

// ---- Layout ----------------------------------------------------------------------------------

namespace {

// Spaces a row may break after. No-break spaces are left out on purpose.
bool is_break_space(char32_t c) {
  return c == ' ' || c == '\t' || c == 0x1680 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) ||
         c == 0x205F || c == 0x3000;
}

// The text between two line breaks on one endless line. Glyph positions run on from x = 0 until
// build_rows cuts the line, and newline_byte means something only when ends_with_newline is set.
struct Paragraph {
  std::vector<Glyph> glyphs;
  float cursor_x = 0.0f;
  float empty_height = 0.0f; // height and ascent of the row when the paragraph is empty
  float empty_ascent = 0.0f;
  bool ends_with_newline = false;
  std::uint32_t newline_byte = 0;
};

struct SectionStyle {
  FontMetrics metrics;
  float line_height = 0.0f;
};

// Works for a single run: paragraphs_ and styles_ pile up and are not reset, so a second call on
// the same object would repeat the earlier text. It keeps references to the fonts and the job,
// which must outlive it.
class Layouter {
public:
  Layouter(Fonts &fonts, const LayoutJob &job) : fonts_(fonts), job_(job) {}

  void run(Galley &galley) {
    // Sections write into paragraphs_.back(), so one paragraph must exist before the first of
    // them.
    paragraphs_.emplace_back();
    std::uint32_t previous_end = 0;
    const auto text_size = static_cast<std::uint32_t>(job_.text.size());
    for (std::size_t i = 0; i < job_.sections.size(); ++i) {
      const LayoutSection &section = job_.sections[i];
      // Overlapping or out-of-range sections are cut to what is left of the text.
      const std::uint32_t begin = std::clamp(section.byte_begin, previous_end, text_size);
      // With 7 bytes of text, sections [0, 5) and [3, 9) become [0, 5) and [5, 7). previous_end
      // never passes text_size, so the lower bound given to clamp stays at or below the upper one.
      const std::uint32_t end = std::clamp(section.byte_end, begin, text_size);
      previous_end = end;
      lay_out_section(static_cast<std::uint32_t>(i), begin, end);
    }
    if (!any_style_) {
      // No section: one empty row of the default font.
      Font &font = fonts_.font(FontId{});
      paragraphs_.back().empty_height = font.metrics().row_height;
      paragraphs_.back().empty_ascent = font.metrics().ascent;
    }
    // The end of the last clamped section, which may lie before the end of the text; bytes after
    // it get no glyphs.
    galley.end_byte = previous_end;
    build_rows(galley.rows, 0.0f, 0);
    for (Row &row : galley.rows)
      build_mesh(row);
  }

  // One paragraph of an already clamped job: the sections [first, last) cut to [begin, end),
  // starting at `top` and cursor `char_base`. `lead` is the section whose line break opened it.
  std::vector<Row> run_paragraph(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &bounds,
                                 std::size_t first, std::size_t last, std::uint32_t begin,
                                 std::uint32_t end, std::optional<std::size_t> lead, float top,
                                 std::uint32_t char_base) {
    // Text such as "abc\n" yields two paragraphs here, the second one empty and opened by the
    // break. It is dropped further down because the caller's next call lays it out, with `lead`
    // giving its height when no section reaches it.
    paragraphs_.emplace_back();
    if (lead) start_paragraph_style(paragraphs_.back(), style_of(*lead));
    for (std::size_t i = first; i < last; ++i) {
      const std::uint32_t b = std::clamp(bounds[i].first, begin, end);
      const std::uint32_t e = std::clamp(bounds[i].second, b, end);
      lay_out_section(static_cast<std::uint32_t>(i), b, e);
    }
    // The empty paragraph after the closing line break belongs to the next one.
    if (paragraphs_.size() > 1 && paragraphs_[paragraphs_.size() - 2].ends_with_newline &&
        end > begin && job_.text[end - 1] == '\n')
      paragraphs_.pop_back();
    std::vector<Row> rows;
    build_rows(rows, top, char_base);
    for (Row &row : rows)
      build_mesh(row);
    return rows;
  }

private:
  // Extra line height is split evenly above and below the font. With a row height of 14, an ascent
  // of 11 and a line height of 20, the ascent becomes 11 + 3 = 14, leaving 6 below the baseline.
  void start_paragraph_style(Paragraph &p, const SectionStyle &style) {
    p.empty_height = style.line_height;
    p.empty_ascent = style.metrics.ascent + (style.line_height - style.metrics.row_height) / 2.0f;
  }

  SectionStyle style_of(std::size_t index) {
    const LayoutSection &section = job_.sections[index];
    Font &font = fonts_.font(section.format.font);
    return {font.metrics(), section.format.line_height.value_or(font.metrics().row_height)};
  }

  void lay_out_section(std::uint32_t index, std::uint32_t begin, std::uint32_t end) {
    const LayoutSection &section = job_.sections[index];
    Font &font = fonts_.font(section.format.font);
    const float size = font.size();
    const SectionStyle style = style_of(index);
    // Sized for the whole job even when one paragraph is laid out, because build_mesh looks styles
    // up by the section's index in the job.
    if (styles_.size() < job_.sections.size()) styles_.resize(job_.sections.size());
    styles_[index] = style;
    any_style_ = true;
    const float ascent =
        style.metrics.ascent + (style.line_height - style.metrics.row_height) / 2.0f;
    const float spacing = section.format.extra_letter_spacing;
    // While a paragraph has no glyphs, the latest section to reach it sets its empty height, so an
    // empty section can still style an empty line.
    if (paragraphs_.back().glyphs.empty()) start_paragraph_style(paragraphs_.back(), style);

    const std::string_view text = std::string_view(job_.text).substr(begin, end - begin);
    // Clusters are found within this section's bytes alone, so a section boundary also ends a
    // cluster.
    grapheme_starts(text, starts_);
    TextureAtlas &atlas = fonts_.atlas();
    const float ppp = fonts_.pixels_per_point();
    // Starts are read in pairs, the next one closing the current cluster. Comparing k + 1 with the
    // size avoids an unsigned underflow when the list is empty.
    for (std::size_t k = 0; k + 1 < starts_.size(); ++k) {
      const std::string_view cluster = text.substr(starts_[k], starts_[k + 1] - starts_[k]);
      Paragraph *p = &paragraphs_.back();
      // Plain ASCII never needs the colour path's checks (a keycap has U+20E3 after it).
      const bool plain = cluster.size() == 1;
      if (!plain) {
        if (auto uv = atlas.color_emoji(cluster, size, ppp)) {
          std::size_t pos = 0;
          // One glyph carries the picture and the width of the whole cluster, under the first
          // scalar's character and byte.
          Glyph g;
          g.chr = next_scalar(cluster, pos);
          g.byte_offset = begin + starts_[k];
          g.pos.x = p->cursor_x + (p->glyphs.empty() ? 0.0f : spacing);
          g.advance = uv->size.x;
          g.line_height = style.line_height;
          g.ascent = ascent;
          g.uv_rect = *uv;
          g.section_index = index;
          g.color_emoji = true;
          p->glyphs.push_back(g);
          p->cursor_x = g.pos.x + g.advance;
          // The rest of the cluster stands at the emoji's end, so cursors inside fall after it.
          while (pos < cluster.size()) {
            // A glyph is kept for each remaining scalar because cursors are glyph indices. With
            // cluster_start off, wrapping and cursor steps pass over it: for an emoji of two
            // scalars at cursor 0, the next cursor is 2.
            Glyph rest;
            rest.byte_offset = begin + starts_[k] + static_cast<std::uint32_t>(pos);
            rest.chr = next_scalar(cluster, pos);
            rest.pos.x = p->cursor_x;
            rest.line_height = style.line_height;
            rest.ascent = ascent;
            rest.section_index = index;
            rest.cluster_start = false;
            p->glyphs.push_back(rest);
          }
          continue;
        }
      }
      for (std::size_t pos = 0; pos < cluster.size();) {
        // The byte offset and the first-of-cluster test must be taken before next_scalar moves pos
        // on.
        const auto byte = begin + starts_[k] + static_cast<std::uint32_t>(pos);
        const bool first_of_cluster = pos == 0;
        const char32_t c = next_scalar(cluster, pos);
        if (c == '\n') {
          p->ends_with_newline = true;
          p->newline_byte = byte;
          paragraphs_.emplace_back();
          // Adding a paragraph may move the vector's storage, so p has to be taken again. The line
          // break itself gets no glyph, only the byte noted on the paragraph it closes.
          p = &paragraphs_.back();
          start_paragraph_style(*p, style);
          continue;
        }
        const GlyphInfo &info = font.glyph(c);
        Glyph g;
        g.chr = c;
        g.byte_offset = byte;
        // Spacing goes before a glyph, except for the paragraph's first: advances of 10 with a
        // spacing of 2 place glyphs at 0, 12 and 24. A wrapped row loses its leading gap when emit
        // shifts it to x = 0.
        g.pos.x = p->cursor_x + (p->glyphs.empty() ? 0.0f : spacing);
        g.advance = info.advance;
        g.line_height = style.line_height;
        g.ascent = ascent;
        g.uv_rect = info.uv;
        g.section_index = index;
        // After a line break a new row starts, so the cursor may stand there.
        g.cluster_start = first_of_cluster || p->glyphs.empty();
        p->glyphs.push_back(g);
        p->cursor_x = g.pos.x + g.advance;
      }
    }
  }

  // Greedy wrapping: a row ends after the last break space that fits, else before the cluster
  // that does not fit. Spaces at the end of a row may hang past the width.
  void build_rows(std::vector<Row> &rows, float y, std::uint32_t char_index) {
    // A width of zero or less, or NaN, turns wrapping off.
    const float width = job_.wrap_width > 0.0f ? job_.wrap_width : INFINITY;
    for (Paragraph &p : paragraphs_) {
      std::size_t row_start = 0;
      std::size_t last_break = 0; // glyph index a row may start at, 0 = none yet
      const std::size_t n = p.glyphs.size();
      // Copies glyphs [from, to) into a row and moves y and char_index on for the next one, so
      // rows must be emitted in text order. Only the paragraph's last row carries its line break.
      auto emit = [&](std::size_t from, std::size_t to, bool last) {
        Row row;
        row.char_start = char_index;
        row.glyphs.assign(p.glyphs.begin() + static_cast<std::ptrdiff_t>(from),
                          p.glyphs.begin() + static_cast<std::ptrdiff_t>(to));
        if (from > 0) {
          const float shift = p.glyphs[from].pos.x;
          for (Glyph &g : row.glyphs)
            g.pos.x -= shift;
        }
        row.ends_with_newline = last && p.ends_with_newline;
        row.newline_byte = row.ends_with_newline ? p.newline_byte : 0;
        place_row(row, y, p);
        char_index += row.char_count();
        y = row.rect.max.y;
        rows.push_back(std::move(row));
      };
      for (std::size_t i = 0; i < n; ++i) {
        const Glyph &g = p.glyphs[i];
        // A row is never split before its own first cluster or inside a cluster. A cluster wider
        // than the wrap width therefore gets a row to itself instead of producing empty rows.
        if (!g.cluster_start || i == row_start) {
          if (is_break_space(g.chr) && i + 1 < n && p.glyphs[i + 1].cluster_start)
            last_break = i + 1;
          continue;
        }
        // Break spaces skip the width test, which is what lets them hang. For other characters the
        // right edge is taken over the whole cluster, since its parts stay together.
        if (!is_break_space(g.chr) && std::isfinite(width)) {
          float right = g.pos.x + g.advance;
          for (std::size_t j = i + 1; j < n && !p.glyphs[j].cluster_start; ++j)
            right = std::max(right, p.glyphs[j].pos.x + p.glyphs[j].advance);
          const float left = p.glyphs[row_start].pos.x;
          if (right - left > width) {
            // With a width of 50 and advances of 10, "aaa bbb" overflows at the second b, whose
            // right edge is 60. last_break is 4, so the rows are "aaa " and "bbb"; without a space
            // the cut would fall at the overflowing glyph.
            const std::size_t split = last_break > row_start ? last_break : i;
            emit(row_start, split, false);
            row_start = split;
            last_break = 0;
          }
        }
        if (is_break_space(g.chr) && i + 1 < n && p.glyphs[i + 1].cluster_start) last_break = i + 1;
      }
      // Runs for an empty paragraph too, so a blank line still gets its row. With glyphs present
      // the last row is never empty, as a split always falls at or before an existing glyph.
      emit(row_start, n, true);
    }
  }

  // Ascent and descent are maximised separately because mixed styles share one baseline. Glyphs
  // with ascent 14 and descent 6 beside ones with ascent 16 and descent 4 make a row 16 + 6 = 22
  // high. Glyphs must already be shifted to the row's start, since the rectangle's width is read
  // from them.
  void place_row(Row &row, float top, const Paragraph &p) {
    float ascent = 0.0f;
    float descent = 0.0f;
    if (row.glyphs.empty()) {
      ascent = p.empty_ascent;
      descent = p.empty_height - p.empty_ascent;
    }
    for (const Glyph &g : row.glyphs) {
      ascent = std::max(ascent, g.ascent);
      descent = std::max(descent, g.line_height - g.ascent);
    }
    row.baseline = top + ascent;
    for (Glyph &g : row.glyphs)
      g.pos.y = row.baseline;
    row.rect = {{0.0f, top}, {row.end_x(), top + ascent + descent}};
  }

  // Corners go in as top left, top right, bottom left, bottom right, and the two triangles share
  // the edge between the second and third. The base index must be read before the corners are
  // added.
  void quad(TextMesh &mesh, Rect r, Vec2 uv_min, Vec2 uv_max, Color32 color) {
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back({r.min, uv_min, color});
    mesh.vertices.push_back({{r.max.x, r.min.y}, {uv_max.x, uv_min.y}, color});
    mesh.vertices.push_back({{r.min.x, r.max.y}, {uv_min.x, uv_max.y}, color});
    mesh.vertices.push_back({r.max, uv_max, color});
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u})
      mesh.indices.push_back(base + i);
  }

  // All four corners use the same texture point, so plain rectangles can share a mesh with the
  // glyphs.
  void solid(Row &row, Rect r, Color32 color) {
    const Vec2 white = fonts_.atlas().white_uv();
    quad(row.mesh, r, white, white, color);
    row.mesh_bounds = row.mesh_bounds.united(r);
  }

  // Backgrounds first, then glyphs, then underline and strike-through, run by run.
  void build_mesh(Row &row) {
    const float ppp = fonts_.pixels_per_point();
    // Groups neighbouring glyphs of the same section: section indices 0 0 1 1 1 give two runs, and
    // paint gets the left edge of the first glyph and the right edge of the last.
    auto for_each_run = [&](auto &&paint) {
      std::size_t i = 0;
      while (i < row.glyphs.size()) {
        std::size_t j = i + 1;
        while (j < row.glyphs.size() && row.glyphs[j].section_index == row.glyphs[i].section_index)
          ++j;
        const float x0 = row.glyphs[i].pos.x;
        const float x1 = row.glyphs[j - 1].pos.x + row.glyphs[j - 1].advance;
        paint(job_.sections[row.glyphs[i].section_index].format,
              styles_[row.glyphs[i].section_index], x0, x1);
        i = j;
      }
    };
    for_each_run([&](const TextFormat &f, const SectionStyle &, float x0, float x1) {
      if (f.background.a != 0)
        solid(row, {{x0, row.rect.min.y}, {x1, row.rect.max.y}}, f.background);
    });
    for (const Glyph &g : row.glyphs) {
      // Glyphs without a picture add no quad, yet they still count in the runs, so backgrounds and
      // underlines continue across them.
      if (g.uv_rect.is_nothing()) continue;
      const TextFormat &f = job_.sections[g.section_index].format;
      Color32 color = f.color;
      // Emoji keep their own colours and take just the text's opacity. The placeholder colour is
      // passed through unchanged.
      if (g.color_emoji && color != kPlaceholder) color = Color32::from_white_alpha(f.color.a);
      // Outline bitmaps were rendered at a whole pixel: snap the quad so texels meet pixels.
      float x = g.pos.x + g.uv_rect.offset.x;
      float y = g.pos.y + g.uv_rect.offset.y;
      if (!g.color_emoji) {
        // At 2 pixels per point, x = 10.3 is pixel 20.6, which rounds to 21 and gives 10.5 points.
        x = std::round(x * ppp) / ppp;
        y = std::round(y * ppp) / ppp;
      }
      const Rect r{{x, y}, {x + g.uv_rect.size.x, y + g.uv_rect.size.y}};
      quad(row.mesh, r,
           {static_cast<float>(g.uv_rect.min[0]), static_cast<float>(g.uv_rect.min[1])},
           {static_cast<float>(g.uv_rect.max[0]), static_cast<float>(g.uv_rect.max[1])}, color);
      row.mesh_bounds = row.mesh_bounds.united(r);
    }
    for_each_run([&](const TextFormat &f, const SectionStyle &s, float x0, float x1) {
      if (f.underline.width > 0.0f && f.underline.color.a != 0) {
        // The line is centred on its position: a baseline of 20, an underline position of 2 and a
        // width of 1 cover y from 21.5 to 22.5. The strike-through below subtracts its position
        // because that is measured upwards.
        const float y = row.baseline + s.metrics.underline_position;
        solid(row, {{x0, y - f.underline.width / 2}, {x1, y + f.underline.width / 2}},
              f.underline.color);
      }
      if (f.strikethrough.width > 0.0f && f.strikethrough.color.a != 0) {
        const float y = row.baseline - s.metrics.strikeout_position;
        solid(row, {{x0, y - f.strikethrough.width / 2}, {x1, y + f.strikethrough.width / 2}},
              f.strikethrough.color);
      }
    });
  }

  Fonts &fonts_;
  const LayoutJob &job_;
  std::vector<Paragraph> paragraphs_;
  std::vector<SectionStyle> styles_; // by section index
  bool any_style_ = false;
  // Scratch list kept as a member so that its storage is reused from section to section.
  std::vector<std::uint32_t> starts_;
};

} // namespace

// Everything a paragraph's rows depend on. Rows are kept where they stand (top, first cursor,
// bytes, section indices), so a hit is what laying out again would give, bit for bit.
struct ParagraphCache::Key {
  std::string text; // the job's bytes [begin, end)
  std::uint32_t begin = 0;
  std::vector<LayoutSection> sections; // cut to the paragraph
  // Cached glyphs hold section indices of the whole job, so the same paragraph reached through
  // another index must not match.
  std::uint32_t first_section = 0;
  std::optional<TextFormat> lead;
  // Floats are kept as bits so that equality is exact: an infinite width matches itself, while 0.0
  // and -0.0 count as different.
  std::uint32_t wrap_width_bits = 0;
  std::uint32_t top_bits = 0;
  std::uint32_t char_base = 0;
  std::uint32_t ppp_bits = 0;
  std::uint64_t atlas_generation = 0;
  friend bool operator==(const Key &, const Key &) = default;

  std::size_t hash() const {
    return hash_of(text, begin, first_section, wrap_width_bits, top_bits, char_base, ppp_bits,
                   atlas_generation, sections.size());
  }
  // Takes loose values so that a lookup needs no Key. Formats and the lead style are left out of
  // the hash, so paragraphs that differ only in those collide and are told apart by the full
  // comparison.
  static std::size_t hash_of(std::string_view text, std::uint32_t begin,
                             std::uint32_t first_section, std::uint32_t wrap_width_bits,
                             std::uint32_t top_bits, std::uint32_t char_base,
                             std::uint32_t ppp_bits, std::uint64_t atlas_generation,
                             std::size_t section_count) {
    std::size_t h = std::hash<std::string_view>{}(text);
    for (const std::uint64_t v :
         {std::uint64_t{begin}, std::uint64_t{first_section}, std::uint64_t{wrap_width_bits},
          std::uint64_t{top_bits}, std::uint64_t{char_base}, std::uint64_t{ppp_bits},
          atlas_generation, std::uint64_t{section_count}})
      h = (h ^ std::hash<std::uint64_t>{}(v)) * 0x100000001b3ull;
    return h;
  }
};

struct ParagraphCache::Entry {
  Key key;
  std::vector<Row> rows;
  std::uint64_t last_used = 0;
};

ParagraphCache::ParagraphCache(std::size_t max_paragraphs) : max_(max_paragraphs) {}
// Defaulted here because destroying the entries needs the complete Entry type, which is defined
// just above.
ParagraphCache::~ParagraphCache() = default;
void ParagraphCache::clear() { entries_.clear(); }
std::size_t ParagraphCache::size() const { return entries_.size(); }

namespace {

// Short texts are laid out whole: the galley cache already covers them.
constexpr std::size_t kParagraphCacheMinBytes = 1024;

// The rectangle starts as a point at the origin and grows over the rows. Mesh bounds start as
// nothing and skip rows that draw nothing, so a galley without visible marks keeps empty bounds.
void finish(Galley &galley) {
  galley.rect = {{0, 0}, {0, 0}};
  galley.mesh_bounds = Rect::nothing();
  for (const Row &row : galley.rows) {
    galley.rect = galley.rect.united(row.rect);
    if (!row.mesh_bounds.is_nothing()) galley.mesh_bounds = galley.mesh_bounds.united(row.mesh_bounds);
  }
}

} // namespace

// Expects at least one section, as the default font's row for a job without sections is made only
// by Layouter::run. A new use_ value marks the entries touched by this call, for the eviction at
// the end.
void ParagraphCache::lay_out(Fonts &fonts, const LayoutJob &job, Galley &galley) {
  ++use_;
  // The sections clamped as the whole layout clamps them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bounds;
  bounds.reserve(job.sections.size());
  std::uint32_t previous_end = 0;
  const auto text_size = static_cast<std::uint32_t>(job.text.size());
  for (const LayoutSection &section : job.sections) {
    const std::uint32_t begin = std::clamp(section.byte_begin, previous_end, text_size);
    const std::uint32_t end = std::clamp(section.byte_end, begin, text_size);
    bounds.emplace_back(begin, end);
    previous_end = end;
  }
  galley.end_byte = previous_end;

  float top = 0.0f;
  std::uint32_t char_base = 0;
  std::optional<std::size_t> lead;
  std::size_t first = 0; // first section that may reach the paragraph
  std::uint32_t begin = 0;
  const std::size_t n = job.sections.size();
  while (true) {
    // The paragraph ends after the first line break that a section lays out.
    std::uint32_t end = previous_end;
    // Line breaks are sought only inside sections, since a break in a gap between them is not laid
    // out. For "ab\ncd" in one section the paragraphs are [0, 3) and [3, 5). A found break puts
    // `end` past `begin`, so the loop always moves forward.
    std::optional<std::size_t> closing;
    for (std::size_t i = first; i < n && !closing; ++i) {
      const std::uint32_t b = std::max(bounds[i].first, begin);
      if (b >= bounds[i].second) continue;
      const auto at = std::string_view(job.text).substr(b, bounds[i].second - b).find('\n');
      if (at != std::string_view::npos) {
        end = b + static_cast<std::uint32_t>(at) + 1;
        closing = i;
      }
    }
    const bool last_paragraph = !closing;
    // Sections laid out here: those overlapping [begin, end), and empty ones starting inside.
    std::size_t stop = first;
    // A section starting exactly at `end` is left to the next paragraph; the last paragraph takes
    // whatever sections remain.
    while (stop < n && (last_paragraph || bounds[stop].first < end))
      ++stop;

    // Looked up without building the key: a long text's paragraphs are mostly hits.
    const std::string_view text = std::string_view(job.text).substr(begin, end - begin);
    const auto cut = [&](std::size_t i) {
      LayoutSection c = job.sections[i];
      c.byte_begin = std::clamp(bounds[i].first, begin, end);
      c.byte_end = std::clamp(bounds[i].second, c.byte_begin, end);
      return c;
    };
    const auto first_section = static_cast<std::uint32_t>(first);
    const auto wrap_width_bits = std::bit_cast<std::uint32_t>(job.wrap_width);
    const auto top_bits = std::bit_cast<std::uint32_t>(top);
    const auto ppp_bits = std::bit_cast<std::uint32_t>(fonts.pixels_per_point());
    // Rows hold atlas coordinates, so they may be reused only within the same generation. It is
    // read before any layout, so rows from a layout during which the generation changed will not
    // match later.
    const std::uint64_t atlas_generation = fonts.atlas().generation();
    const std::size_t hash = Key::hash_of(text, begin, first_section, wrap_width_bits, top_bits,
                                          char_base, ppp_bits, atlas_generation, stop - first);
    // Compares the real contents because equal hashes do not prove equal paragraphs. Sections are
    // clamped on the fly here, so a hit copies no formats.
    const auto same = [&](const Key &k) {
      if (k.text != text || k.begin != begin || k.first_section != first_section ||
          k.wrap_width_bits != wrap_width_bits || k.top_bits != top_bits ||
          k.char_base != char_base || k.ppp_bits != ppp_bits ||
          k.atlas_generation != atlas_generation || k.sections.size() != stop - first ||
          k.lead.has_value() != lead.has_value() ||
          (lead && !(*k.lead == job.sections[*lead].format)))
        return false;
      for (std::size_t i = first; i < stop; ++i) {
        const LayoutSection &have = k.sections[i - first];
        const std::uint32_t b = std::clamp(bounds[i].first, begin, end);
        if (have.byte_begin != b || have.byte_end != std::clamp(bounds[i].second, b, end) ||
            !(have.format == job.sections[i].format))
          return false;
      }
      return true;
    };

    const std::vector<Row> *rows = nullptr;
    if (auto found = entries_.find(hash); found != entries_.end() && same(found->second.key)) {
      found->second.last_used = use_;
      rows = &found->second.rows;
      ++hits_;
    } else {
      Key key;
      key.text.assign(text);
      key.begin = begin;
      key.first_section = first_section;
      for (std::size_t i = first; i < stop; ++i)
        key.sections.push_back(cut(i));
      if (lead) key.lead = job.sections[*lead].format;
      key.wrap_width_bits = wrap_width_bits;
      key.top_bits = top_bits;
      key.char_base = char_base;
      key.ppp_bits = ppp_bits;
      key.atlas_generation = atlas_generation;
      Entry entry;
      entry.rows = Layouter(fonts, job).run_paragraph(bounds, first, stop, begin, end, lead, top,
                                                      char_base);
      entry.key = std::move(key);
      entry.last_used = use_;
      // There is one entry per hash, so a paragraph with a colliding or outdated key replaces the
      // one before it.
      rows = &(entries_[hash] = std::move(entry)).rows;
    }
    // Rows are copied into the galley, which therefore does not depend on the entry surviving. The
    // top and cursor base carried on from here are part of the next key: an edit that changes a
    // paragraph's byte length or height makes the later ones miss.
    for (const Row &row : *rows) {
      char_base += row.char_count();
      top = row.rect.max.y;
      galley.rows.push_back(row);
    }
    if (last_paragraph) break;
    lead = closing;
    // A section ending at the line break cannot reach the next paragraph, unless it is empty
    // and starts there (it is then at `end` or later).
    first = *closing;
    // With `end` at 3 and sections [0, 3), [3, 3) and [3, 8), only the first is skipped.
    while (first < n && bounds[first].second <= end && bounds[first].first < end)
      ++first;
    begin = end;
  }
  // The limit is checked after the job is done, so the cache can exceed it meanwhile. Paragraphs
  // unused by this job go first; if the job alone has more than max_, everything is dropped and
  // its next layout starts cold.
  if (entries_.size() > max_) {
    std::erase_if(entries_, [&](const auto &entry) { return entry.second.last_used != use_; });
    if (entries_.size() > max_) entries_.clear();
  }
}

std::shared_ptr<Galley> lay_out(Fonts &fonts, std::shared_ptr<const LayoutJob> job,
                                ParagraphCache *cache) {
  auto galley = std::make_shared<Galley>();
  galley->pixels_per_point = fonts.pixels_per_point();
  if (cache != nullptr && !job->sections.empty() && job->text.size() >= kParagraphCacheMinBytes)
    cache->lay_out(fonts, *job, *galley);
  else
    Layouter(fonts, *job).run(*galley);
  finish(*galley);
  galley->atlas_generation = fonts.atlas().generation();
  // The job is handed over last because both layout paths read it through the pointer.
  galley->job = std::move(job);
  return galley;
}

// ---- Cursors ---------------------------------------------------------------------------------

std::size_t Galley::char_count() const {
  std::size_t n = 0;
  for (const Row &row : rows)
    n += row.char_count();
  return n;
}

// The end of a wrapped row counts as the start of the next. With rows "aaa " and "bbb", cursor 4
// gives row 1, index 0, and cursor 7 falls through to the end of the last row. An index equal to
// the glyph count elsewhere means the row's line break.
std::pair<std::size_t, std::size_t> Galley::locate(std::size_t cursor) const {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row &row = rows[r];
    if (cursor < row.char_start) break;
    const std::size_t local = cursor - row.char_start;
    if (local < row.glyphs.size() || (row.ends_with_newline && local == row.glyphs.size()))
      return {r, local};
  }
  if (rows.empty()) return {0, 0};
  return {rows.size() - 1, rows.back().glyphs.size()};
}

// The early return also covers a galley without rows, so rows[r] is not reached with an empty
// list.
bool Galley::is_cursor_boundary(std::size_t cursor) const {
  if (cursor == 0 || cursor >= char_count()) return true;
  const auto [r, local] = locate(cursor);
  const Row &row = rows[r];
  return local >= row.glyphs.size() || row.glyphs[local].cluster_start;
}

std::size_t Galley::next_cursor(std::size_t cursor) const {
  const std::size_t end = char_count();
  if (cursor >= end) return end;
  do {
    ++cursor;
  } while (cursor < end && !is_cursor_boundary(cursor));
  return cursor;
}

std::size_t Galley::prev_cursor(std::size_t cursor) const {
  cursor = std::min(cursor, char_count());
  if (cursor == 0) return 0;
  do {
    --cursor;
  } while (cursor > 0 && !is_cursor_boundary(cursor));
  return cursor;
}

// Points above or below the text fall to the first or last row. Within the row the nearest cluster
// edge wins, the earlier one on a tie: with edges at 0, 10 and 20, x = 5 gives the first.
std::size_t Galley::cursor_from_point(Vec2 point) const {
  if (rows.empty()) return 0;
  std::size_t r = 0;
  while (r + 1 < rows.size() && point.y >= rows[r].rect.max.y)
    ++r;
  const Row &row = rows[r];
  const bool wrapped = !row.ends_with_newline && r + 1 < rows.size();
  // A wrapped row's end is the next row's start; keep the cursor on this row.
  const std::size_t last =
      wrapped && !row.glyphs.empty() ? row.glyphs.size() - 1 : row.glyphs.size();
  std::size_t best = 0;
  float best_distance = INFINITY;
  for (std::size_t k = 0; k <= last; ++k) {
    if (k < row.glyphs.size() && !row.glyphs[k].cluster_start) continue;
    const float x = k < row.glyphs.size() ? row.glyphs[k].pos.x : row.end_x();
    const float distance = std::abs(x - point.x);
    if (distance < best_distance) {
      best_distance = distance;
      best = k;
    }
  }
  return row.char_start + best;
}

// A zero-width rectangle as tall as the row, at the cursor's x. Cursors past the end are drawn at
// the end.
Rect Galley::point_from_cursor(std::size_t cursor) const {
  if (rows.empty()) return {};
  const auto [r, local] = locate(std::min(cursor, char_count()));
  const Row &row = rows[r];
  const float x = local < row.glyphs.size() ? row.glyphs[local].pos.x : row.end_x();
  return {{x, row.rect.min.y}, {x, row.rect.max.y}};
}

// Cursors count scalars, not bytes: in "éa", with é as one two-byte scalar, cursor 1 is byte 2. A
// cursor on a line break gives the break's own byte, and one at or past the end gives end_byte.
std::size_t Galley::byte_offset(std::size_t cursor) const {
  if (cursor >= char_count()) return end_byte;
  const auto [r, local] = locate(cursor);
  const Row &row = rows[r];
  return local < row.glyphs.size() ? row.glyphs[local].byte_offset : row.newline_byte;
}

} // namespace ui::toolkit
