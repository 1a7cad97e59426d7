/*
 * Applies an editor action to the selected part of an article's Markdown source and gives back the
 * selection to show afterwards. `format_selection` removes a format that already surrounds or
 * fills the selection, and otherwise wraps or rewrites the text; `size_selection` takes apart the
 * size marks it overlaps and writes them anew around the pieces. Selections count characters while
 * the string is in bytes, so both convert through a `CharIndex` built before the edit, after
 * `snapped` has put the ends in range and order.
 */
#include "article_editor/selection_formatting.hpp"

#include "article_editor/utf8_index.hpp"
#include "client_core/formatting.hpp"
#include "client_core/text.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace article_editor {

namespace graphemes = client_core::text::graphemes;
using ui::toolkit::CCursor;
using ui::toolkit::CCursorRange;

namespace {

struct Label {
  std::string_view english;
  std::string_view russian;
};

// Indexed by the number of the `EditorAction`, so the order here has to follow the enum; a swapped
// pair would compile and show the wrong labels.
constexpr std::array<Label, kEditorActionCount> kLabels = {{
    {"Bold", "Жирный"},
    {"Italic", "Курсив"},
    {"Heading 2", "Заголовок 2"},
    {"Heading 3", "Заголовок 3"},
    {"Quote", "Цитата"},
    {"List", "Список"},
    {"Numbered list", "Нумерованный список"},
    {"Code block", "Блок кода"},
    {"Link", "Ссылка"},
    {"Underline", "Подчёркнутый"},
    {"Strikethrough", "Зачёркнутый"},
    {"Spoiler", "Спойлер"},
    {"Inline code", "Код в строке"},
    {"Divider", "Разделитель"},
    {"Table", "Таблица"},
    {"Callout", "Примечание"},
    {"Secret code (****text****)", "Скрытый код (****текст****)"},
    {"Undo (Ctrl+Z)", "Отменить (Ctrl+Z)"},
    {"Redo (Ctrl+Shift+Z)", "Повторить (Ctrl+Shift+Z)"},
    {"Normal text", "Обычный текст"},
    {"Heading 1", "Заголовок 1"},
    {"Tip", "Совет"},
    {"Warning", "Предупреждение"},
    {"Danger", "Важно"},
    {"Collapsible block", "Сворачиваемый блок"},
    {"Pull quote", "Выносная цитата"},
}};

CCursorRange forward(std::size_t start, std::size_t end) {
  return CCursorRange::two(CCursor{start, false}, CCursor{end, false});
}

// The inline marker of a toggled format, or empty.
std::string_view marker_of(EditorAction a) {
  switch (a) {
  case EditorAction::Bold:
    return "**";
  case EditorAction::Italic:
    return "*";
  case EditorAction::Underline:
    return "__";
  case EditorAction::Strikethrough:
    return "~~";
  case EditorAction::Spoiler:
    return "||";
  case EditorAction::Secret:
    return "****";
  default:
    return {};
  }
}

// Whether a run of r marker characters can open or close the format.
bool opens(EditorAction a, std::size_t r) {
  // In a run of stars the count tells which format is present. Bold accepts 2, 3, 6 and 7 but not
  // 4, which is the secret marker; italic accepts odd runs, so 3 stars carry both.
  switch (a) {
  case EditorAction::Secret:
    return r > 3;
  case EditorAction::Bold:
    return (r / 2) % 2 == 1;
  case EditorAction::Italic:
    return r % 2 == 1;
  default:
    return r >= 2;
  }
}

bool is_line_action(EditorAction a) {
  switch (a) {
  case EditorAction::Heading1:
  case EditorAction::Heading2:
  case EditorAction::Heading3:
  case EditorAction::Quote:
  case EditorAction::List:
  case EditorAction::NumberedList:
  case EditorAction::NormalText:
    return true;
  default:
    return false;
  }
}

std::size_t longest_backtick_run(std::string_view t) {
  std::size_t best = 0, run = 0;
  for (const char c : t) {
    run = c == '`' ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

void strip_all(std::string_view &line, std::string_view prefix) {
  while (line.starts_with(prefix))
    line.remove_prefix(prefix.size());
}

// Except for headings and normal text, a line that has the prefix loses it and one without gains
// it, each line for itself: as a list, "- a\nb" becomes "a\n- b".
std::string rewrite_lines(std::string_view text, EditorAction a) {
  std::string out;
  std::size_t number = 1;
  std::size_t from = 0;
  while (true) {
    const std::size_t feed = text.find('\n', from);
    std::string_view line =
        text.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from);
    std::string prefix;
    switch (a) {
    case EditorAction::Heading1:
      prefix = "# ";
      break;
    case EditorAction::Heading2:
      prefix = "## ";
      break;
    case EditorAction::Heading3:
      prefix = "### ";
      break;
    case EditorAction::Quote:
      prefix = "> ";
      break;
    case EditorAction::List:
      prefix = "- ";
      break;
    case EditorAction::NumberedList:
      // The counter belongs to the prefix, so numbers are taken off just where they run 1, 2, 3
      // from the first selected line.
      prefix = std::to_string(number) + ". ";
      break;
    default:
      break;
    }
    // Old heading marks go first, so "### a" made a Heading 1 becomes "# a", and choosing the same
    // level again changes nothing.
    if (a == EditorAction::Heading1 || a == EditorAction::Heading2 || a == EditorAction::Heading3 ||
        a == EditorAction::NormalText) {
      strip_all(line, "### ");
      strip_all(line, "## ");
      strip_all(line, "# ");
    }
    if (!prefix.empty() && line.starts_with(prefix))
      out.append(line.substr(prefix.size()));
    else
      out.append(prefix).append(line);
    if (feed == std::string_view::npos) break;
    out.push_back('\n');
    from = feed + 1;
    ++number;
  }
  return out;
}

// Whether the `count` characters from character `at` are all `c` (ASCII).
bool chars_are(std::string_view source, const detail::CharIndex &index, std::size_t at,
               std::size_t count, char c) {
  if (at + count > index.count()) return false;
  const std::size_t from = index.to_byte(at), to = index.to_byte(at + count);
  // More bytes than characters means a character outside ASCII, which cannot be `c`.
  if (to - from != count) return false;
  return std::all_of(source.begin() + static_cast<std::ptrdiff_t>(from),
                     source.begin() + static_cast<std::ptrdiff_t>(to),
                     [c](char b) { return b == c; });
}

// Counts bytes back from `byte`, not going below `limit`. An ASCII byte is never part of a longer
// UTF-8 character, so comparing bytes is enough.
std::size_t run_before(std::string_view source, std::size_t byte, std::size_t limit, char c) {
  std::size_t r = 0;
  while (byte > limit && source[byte - 1] == c) {
    --byte;
    ++r;
  }
  return r;
}

std::size_t run_from(std::string_view source, std::size_t byte, std::size_t limit, char c) {
  std::size_t r = 0;
  while (byte < limit && source[byte] == c) {
    ++byte;
    ++r;
  }
  return r;
}

// The selection's ends clamped to the text and snapped to cluster boundaries, in order.
std::pair<std::size_t, std::size_t> snapped(std::string_view source, const CCursorRange &s) {
  const std::size_t count = graphemes::char_count(source);
  const std::size_t a = std::min(s.primary.index, count);
  const std::size_t b = std::min(s.secondary.index, count);
  return graphemes::selection(source, std::min(a, b), std::max(a, b));
}

} // namespace

std::optional<EditorAction> editor_action_from_number(std::uint8_t number) {
  if (number >= kEditorActionCount) return std::nullopt;
  return static_cast<EditorAction>(number);
}

std::string_view editor_action_label(EditorAction action, bool english) {
  const Label &l = kLabels[static_cast<std::size_t>(action) % kEditorActionCount];
  return english ? l.english : l.russian;
}

bool is_pending_mark_action(EditorAction a) {
  // Inline code has no fixed marker, since its ticks depend on the text, so it is named apart.
  return !marker_of(a).empty() || a == EditorAction::InlineCode;
}

// Edits `source` in place, corrects the caller's `selection` to the snapped range before the edit,
// and returns the range to select after it.
CCursorRange format_selection(std::string &source, CCursorRange &selection, EditorAction action) {
  auto [start, end] = snapped(source, selection);
  {
    const bool primary_last = selection.primary.index >= selection.secondary.index;
    selection =
        primary_last ? forward(start, end) : CCursorRange::two({end, false}, {start, false});
  }

  const detail::CharIndex index(source);
  const auto text_of = [&](std::size_t a, std::size_t b) {
    return std::string(source.substr(index.to_byte(a), index.to_byte(b) - index.to_byte(a)));
  };

  if (is_line_action(action)) {
    while (start > 0 && !chars_are(source, index, start - 1, 1, '\n'))
      --start;
    // A selection that ends just after a line feed does not reach into the next line: in "ab\ncd",
    // 0 to 3 is cut to 0 to 2, and the loop below stops at once.
    if (end > start && chars_are(source, index, end - 1, 1, '\n')) --end;
    while (end < index.count() && !chars_are(source, index, end, 1, '\n'))
      ++end;
  }
  std::string t = text_of(start, end);

  const std::string_view marker = marker_of(action);
  if (!marker.empty()) {
    const std::size_t m = marker.size();
    const char c = marker.front();
    const std::size_t start_byte = index.to_byte(start), end_byte = index.to_byte(end);
    // The markers stand just outside the selection: "**word**" with 2 to 6 selected becomes "word"
    // with 0 to 4 selected. Counting the full runs keeps italic from taking one star off each side
    // here: a run of 2 is not italic, so that action goes on to wrap and gives "***word***".
    if (start >= m && chars_are(source, index, start - m, m, c) &&
        chars_are(source, index, end, m, c) &&
        opens(action, run_before(source, start_byte, 0, c)) &&
        opens(action, run_from(source, end_byte, source.size(), c))) {
      graphemes::replace(source, start - m, end + m, t);
      return forward(start - m, end - m);
    }
    // The markers are inside the selection. The length test keeps the same characters from serving
    // as both ends, as in a selected "***" for bold.
    if (t.size() >= 2 * m && t.starts_with(marker) && t.ends_with(marker) &&
        opens(action, run_from(t, 0, t.size(), c)) &&
        opens(action, run_before(t, t.size(), 0, c))) {
      const std::string inner = t.substr(m, t.size() - 2 * m);
      const std::size_t caret = graphemes::replace(source, start, end, inner);
      return forward(start, caret);
    }
  }

  std::string replacement;
  std::size_t inner_pad = 0; // InlineCode: ticks and pad on each side
  switch (action) {
  case EditorAction::Bold:
  case EditorAction::Italic:
  case EditorAction::Underline:
  case EditorAction::Strikethrough:
  case EditorAction::Spoiler:
  case EditorAction::Secret:
    replacement.append(marker).append(t).append(marker);
    break;
  case EditorAction::Link:
    replacement = "[" + t + "](https://)";
    break;
  case EditorAction::InlineCode: {
    // One tick more than the longest run inside, so the text cannot close the span early: "a`b"
    // gets two on each side.
    const std::string ticks(longest_backtick_run(t) + 1, '`');
    // A tick at an edge would join the delimiter. CommonMark also strips one space from each end
    // when the text has both and is not all spaces, so such text gets an extra pair to lose.
    const bool pad =
        !t.empty() &&
        (t.front() == '`' || t.back() == '`' ||
         (t.front() == ' ' && t.back() == ' ' && t.find_first_not_of(' ') != std::string::npos));
    const std::string space = pad ? " " : "";
    replacement = ticks + space + t + space + ticks;
    inner_pad = ticks.size() + space.size();
    break;
  }
  case EditorAction::CodeBlock: {
    // Four ticks if the text holds a run of three, so that run cannot end the block.
    const std::string fence(std::max<std::size_t>(3, longest_backtick_run(t) + 1), '`');
    replacement = "\n\n" + fence + "\n" + t + "\n" + fence + "\n\n";
    break;
  }
  case EditorAction::Divider:
    replacement = "\n\n---\n\n";
    break;
  case EditorAction::Table:
    replacement = kTableTemplate;
    break;
  case EditorAction::Note:
  case EditorAction::Tip:
  case EditorAction::Warning:
  case EditorAction::Danger: {
    const std::string_view kind = action == EditorAction::Note      ? "note"
                                  : action == EditorAction::Tip     ? "tip"
                                  : action == EditorAction::Warning ? "warning"
                                                                    : "danger";
    replacement = "\n\n:::" + std::string(kind) + "\n" + t + "\n:::\n\n";
    break;
  }
  case EditorAction::Collapse:
    replacement = "\n\n:::collapse\n" + t + "\n:::\n\n";
    break;
  case EditorAction::PullQuote:
    replacement = "\n\n:::pullquote\n" + t + "\n:::\n\n";
    break;
  case EditorAction::Undo:
  case EditorAction::Redo:
    replacement = t;
    break;
  default: // the line actions
    replacement = rewrite_lines(t, action);
    break;
  }

  // `r` is the position after the inserted text. The switch below uses it to select the text
  // between the markers: bold on "word" at 5 ends at 13, and 7 to 11 is selected.
  const std::size_t r = graphemes::replace(source, start, end, replacement);
  switch (action) {
  case EditorAction::Bold:
  case EditorAction::Underline:
  case EditorAction::Strikethrough:
  case EditorAction::Spoiler:
    return forward(start + 2, r - 2);
  case EditorAction::Italic:
    return forward(start + 1, r - 1);
  case EditorAction::Secret:
    return forward(start + 4, r - 4);
  case EditorAction::InlineCode:
    return forward(start + inner_pad, r - inner_pad);
  case EditorAction::Link:
    return forward(r - 9, r - 1);
  default:
    return forward(start, r);
  }
}

// Gives the selection one font size. The size marks it overlaps are taken out, their parts outside
// the selection get the old size back, and the selection gets the new one. Positions go through a
// content numbering that skips the removed marks. In "[ab](qiv-size:20)", setting b to 30 gives
// "[a](qiv-size:20)[b](qiv-size:30)".
CCursorRange size_selection(std::string &source, const CCursorRange &selection, std::uint8_t size) {
  const auto [p, r] = snapped(source, selection);
  if (p == r) {
    // Unchanged, but never past the end of the text.
    CCursorRange kept = selection;
    const std::size_t count = graphemes::char_count(source);
    kept.primary.index = std::min(kept.primary.index, count);
    kept.secondary.index = std::min(kept.secondary.index, count);
    return kept;
  }

  const detail::CharIndex index(source);
  const std::size_t n = index.count();

  struct Span {
    std::size_t outer_start, text_start, text_end, outer_end;
    std::uint8_t size;
  };
  std::vector<Span> kept;
  for (const auto &s : client_core::formatting::font_size_spans(source)) {
    const Span span{index.to_char(s.range.start), index.to_char(s.text.start),
                    index.to_char(s.text.end), index.to_char(s.range.end), s.size};
    // Strict on both sides: a span that merely touches the selection keeps its marks, which are
    // then copied like ordinary text.
    if (span.text_start < r && p < span.text_end) kept.push_back(span);
  }

  // content_before[i]: content characters before source character i.
  std::vector<bool> markup(n, false);
  for (const Span &s : kept) {
    for (std::size_t i = s.outer_start; i < s.text_start && i < n; ++i)
      markup[i] = true;
    for (std::size_t i = s.text_end; i < s.outer_end && i < n; ++i)
      markup[i] = true;
  }
  std::vector<std::size_t> content_before(n + 1, 0);
  // The way back, from content character to source character. In the example above it holds 1 and
  // 2.
  std::vector<std::size_t> source_of_content;
  source_of_content.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    content_before[i + 1] = content_before[i] + (markup[i] ? 0 : 1);
    if (!markup[i]) source_of_content.push_back(i);
  }
  const auto content = [&](std::size_t i) { return content_before[std::min(i, n)]; };

  struct Segment {
    std::size_t start, end;
    std::uint8_t size;
    bool fresh;
  };
  std::vector<Segment> segments;
  for (const Span &s : kept) {
    if (s.text_start < p) segments.push_back({content(s.text_start), content(p), s.size, false});
    if (r < s.text_end) segments.push_back({content(r), content(s.text_end), s.size, false});
  }
  {
    // The new size is written line by line, so no new mark spans a line feed, and an empty line
    // gets none: "ab\ncd" gives 0 to 2 and 3 to 5.
    const std::size_t from = content(p), to = content(r);
    std::size_t piece = from;
    for (std::size_t c = from; c <= to; ++c) {
      const bool at_end = c == to;
      const bool feed = !at_end && chars_are(source, index, source_of_content[c], 1, '\n');
      if (!at_end && !feed) continue;
      if (c > piece) segments.push_back({piece, c, size, true});
      piece = c + 1;
    }
  }

  struct Mark {
    std::size_t at;
    bool opening;
    std::size_t k;
  };
  std::vector<Mark> marks;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    marks.push_back({segments[k].start, true, k});
    marks.push_back({segments[k].end, false, k});
  }
  // At one position closings come before openings, so neighbours do not nest; closings run in the
  // reverse order of openings, so the brackets pair up.
  std::stable_sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) {
    if (a.at != b.at) return a.at < b.at;
    if (a.opening != b.opening) return !a.opening; // closings first
    return a.opening ? a.k < b.k : a.k > b.k;
  });

  std::string out;
  out.reserve(source.size() + 24 * segments.size());
  std::size_t out_chars = 0;
  std::optional<std::size_t> first_open, last_close;
  const auto write = [&](std::string_view s) {
    out.append(s);
    out_chars += graphemes::char_count(s);
  };
  std::size_t next_mark = 0;
  const std::size_t content_count = source_of_content.size();
  // Runs one step past the last content character, so marks that close at the very end are
  // written.
  for (std::size_t c = 0; c <= content_count; ++c) {
    for (; next_mark < marks.size() && marks[next_mark].at == c; ++next_mark) {
      const Mark &m = marks[next_mark];
      const Segment &seg = segments[m.k];
      if (m.opening) {
        write("[");
        // Taken after the bracket here, and before it at a closing, so the returned range runs
        // from inside the first new mark to inside the last: 17 to 18 in the example.
        if (seg.fresh && !first_open) first_open = out_chars;
      } else {
        if (seg.fresh) last_close = out_chars;
        write("](qiv-size:" + std::to_string(seg.size) + ")");
      }
    }
    if (c == content_count) break;
    const std::size_t i = source_of_content[c];
    const std::size_t from = index.to_byte(i), to = index.to_byte(i + 1);
    out.append(source, from, to - from);
    ++out_chars;
  }
  source = std::move(out);
  if (!first_open || !last_close) return forward(content(p), content(r));
  return forward(*first_open, *last_close);
}

} // namespace article_editor
