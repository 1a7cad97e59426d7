// Carrying an edit of the visual text back into the Markdown source.
#include "article_editor/utf8_index.hpp"
#include "article_editor/visual_text.hpp"
#include "client_core/markdown.hpp"
#include "client_core/text.hpp"

#include <algorithm>
#include <ranges>

namespace article_editor {

namespace md = client_core::markdown;
namespace graphemes = client_core::text::graphemes;

namespace {

bool at_line_start(std::string_view before) {
  // Only a container's markers or indentation stand between the line start and here.
  const std::size_t lf = before.rfind('\n');
  const std::string_view line = before.substr(lf == std::string_view::npos ? 0 : lf + 1);
  return line.find_first_not_of(" \t>") == std::string_view::npos;
}

// Typed characters stay text: Markdown punctuation gets a backslash, spaces and a tab at a line
// start become references (so they never make a list marker, a code indent or hard break), and
// "&" is escaped so that a typed entity shows as typed. A "-", "+" or "=" at a line start is
// escaped too, so "---" or "===" never turns into a divider or a heading underline.
std::string escaped(std::string_view typed, bool line_start) {
  constexpr std::string_view punctuation = "!#*<>[\\]_`|~&";
  std::string out;
  out.reserve(typed.size() * 2);
  for (const char c : typed) {
    if (c == ' ') {
      out += "&#32;";
    } else if (c == '\t' && line_start) {
      out += "&#9;";
    } else if (punctuation.find(c) != std::string_view::npos ||
               (line_start && (c == '-' || c == '+' || c == '='))) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// Cluster boundaries never cross the end of a line feed, so the grapheme helpers run on the
// lines around a position instead of walking the whole text from its start on every keystroke.
struct LineWindow {
  std::size_t byte_start = 0;
  std::size_t char_start = 0;
  std::string_view text;
};

LineWindow window(std::string_view text, const detail::CharIndex &index, std::size_t from,
                  std::size_t to) {
  const std::size_t a = index.to_byte(from), b = index.to_byte(to);
  const std::size_t lf_before = a == 0 ? std::string_view::npos : text.rfind('\n', a - 1);
  const std::size_t wa = lf_before == std::string_view::npos ? 0 : lf_before + 1;
  const std::size_t lf_after = text.find('\n', b);
  const std::size_t wb = lf_after == std::string_view::npos ? text.size() : lf_after + 1;
  return {wa, index.to_char(wa), text.substr(wa, wb - wa)};
}

std::size_t floor_at(std::string_view text, const detail::CharIndex &index, std::size_t n) {
  const LineWindow w = window(text, index, n, n);
  return w.char_start + graphemes::floor(w.text, n - w.char_start);
}

std::size_t ceil_at(std::string_view text, const detail::CharIndex &index, std::size_t n) {
  const LineWindow w = window(text, index, n, n);
  return w.char_start + graphemes::ceil(w.text, n - w.char_start);
}

void replace_at(std::string &text, std::size_t from, std::size_t to, std::string_view inserted) {
  const detail::CharIndex index(text);
  const LineWindow w =
      window(text, index, std::min(from, index.count()), std::min(to, index.count()));
  std::string lines(w.text);
  graphemes::replace(lines, from - std::min(from, w.char_start), to - std::min(to, w.char_start),
                     inserted);
  text.replace(w.byte_start, w.text.size(), lines);
}

} // namespace

std::optional<VisualText::EditEnd> VisualText::apply_edit(std::string &source,
                                                          std::string_view new_text) const {
  if (new_text == text) return std::nullopt;
  const detail::CharIndex old_chars(text);
  const detail::CharIndex new_chars(new_text);
  const std::size_t old_len = old_chars.count(), new_len = new_chars.count();
  auto old_char = [&](std::size_t c) {
    const std::size_t b = old_chars.to_byte(c);
    return std::string_view(text).substr(b, old_chars.to_byte(c + 1) - b);
  };
  auto new_char = [&](std::size_t c) {
    const std::size_t b = new_chars.to_byte(c);
    return new_text.substr(b, new_chars.to_byte(c + 1) - b);
  };

  // The character comparisons below start where the bytes first differ: the characters that
  // end before the one holding that byte are the same in both texts, as their boundaries are.
  const std::string_view old_text = text;
  const std::size_t same_head = static_cast<std::size_t>(
      std::ranges::mismatch(old_text, new_text).in1 - old_text.begin());
  const std::size_t head_char = old_chars.to_char(same_head);
  std::size_t i = head_char > 0 ? head_char - 1 : 0;
  while (i < old_len && i < new_len && old_char(i) == new_char(i))
    ++i;
  const std::size_t j = std::min(floor_at(text, old_chars, i), floor_at(new_text, new_chars, i));
  // Likewise from the end: the characters that start after the first byte of the common tail
  // (never at a text's start) are the same in both.
  const std::size_t same_tail = static_cast<std::size_t>(
      std::ranges::mismatch(old_text | std::views::reverse, new_text | std::views::reverse).in1 -
      old_text.rbegin());
  const std::size_t tail_start = old_text.size() - same_tail;
  const std::size_t tail_char = old_chars.to_char(std::min(tail_start + 1, old_text.size()));
  const std::size_t l_max = std::min(old_len - j, new_len - j);
  std::size_t l = std::min(old_len > tail_char ? old_len - tail_char - 1 : 0, l_max);
  while (l < l_max && old_char(old_len - 1 - l) == new_char(new_len - 1 - l))
    ++l;
  while (l > 0 && (ceil_at(text, old_chars, old_len - l) != old_len - l ||
                   ceil_at(new_text, new_chars, new_len - l) != new_len - l))
    --l;
  const std::size_t old_end = old_len - l, new_end = new_len - l;

  std::size_t point = j > 0 ? source_ranges[j - 1].end
                            : (source_ranges.empty() ? source_chars : source_ranges[0].start);
  const std::string_view typed =
      new_text.substr(new_chars.to_byte(j), new_chars.to_byte(new_end) - new_chars.to_byte(j));
  const bool after_literal = j > 0 ? literal[j - 1] : (!literal.empty() && literal[0]);

  std::vector<SourceRange> deletions(source_ranges.begin() + static_cast<std::ptrdiff_t>(j),
                                     source_ranges.begin() + static_cast<std::ptrdiff_t>(old_end));
  if (j < old_end) {
    // Prefix counts of visible non-blank characters, for the quote rule.
    std::vector<std::size_t> solid(old_len + 1, 0);
    for (std::size_t v = 0; v < old_len; ++v) {
      std::size_t len = 0;
      const std::string_view ch = old_char(v);
      solid[v + 1] = solid[v] + !detail::is_white_space(detail::decode_at(ch, 0, len));
    }
    const detail::CharIndex src(source);
    const std::string copy = detail::pipes_as_tildes(source);
    md::Options options;
    options.strikethrough = true;
    for (const md::Event &e : md::parse(copy, options)) {
      if (e.kind != md::EventKind::start) continue;
      const bool quote = e.tag == md::Tag::block_quote;
      if (!quote && e.tag != md::Tag::emphasis && e.tag != md::Tag::strong &&
          e.tag != md::Tag::strikethrough && e.tag != md::Tag::link)
        continue;
      const std::size_t h = src.to_char(std::min(e.range.start, source.size()));
      const std::size_t f = src.to_char(std::min(e.range.end, source.size()));
      const auto first = std::ranges::lower_bound(source_ranges, h, {}, &SourceRange::start);
      const auto last = std::ranges::upper_bound(source_ranges, f, {}, &SourceRange::end);
      const std::size_t va = static_cast<std::size_t>(first - source_ranges.begin());
      const std::size_t vb = static_cast<std::size_t>(last - source_ranges.begin());
      if (va >= vb || vb <= j || va >= old_end) continue; // none of them removed
      const std::size_t cut_a = std::max(va, j), cut_b = std::min(vb, old_end);
      const std::size_t kept_solid = (solid[vb] - solid[va]) - (solid[cut_b] - solid[cut_a]);
      const bool qualifies = quote ? kept_solid == 0 : va >= j && vb <= old_end;
      if (!qualifies) continue;
      if (!typed.empty() && point >= h && point <= f) continue;
      deletions.push_back({h, f});
    }
  }
  std::ranges::stable_sort(deletions, {}, &SourceRange::start);
  std::vector<SourceRange> merged;
  for (const SourceRange &d : deletions) {
    if (!merged.empty() && d.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, d.end);
    else
      merged.push_back(d);
  }
  if (!merged.empty() && j < old_end) point = merged.front().start;
  for (auto it = merged.rbegin(); it != merged.rend(); ++it)
    replace_at(source, it->start, it->end, "");
  if (typed.empty()) return std::nullopt;
  const std::string inserted = after_literal
                                   ? std::string(typed)
                                   : escaped(typed, at_line_start(std::string_view(source).substr(
                                                        0, graphemes::byte_index(source, point))));
  replace_at(source, point, point, inserted);
  // Plain typing: the caret stands after the inserted source. Elsewhere (deletions, literal
  // text) the caller looks it up.
  if (!merged.empty() || after_literal) return std::nullopt;
  return EditEnd{new_end, point + graphemes::char_count(inserted)};
}

} // namespace article_editor
