/*
 * Checks how an action or a font size is applied to the selected part of an article's source. Each
 * text carries its selection inside it as marks: `unmark` splits the two, the call under test
 * edits the text and returns a new range, and `mark` writes that range back in, so one string
 * comparison covers both the edit and the selection. Positions count characters, not bytes.
 * Snapping, clamping and stale carets are tested with ranges built by hand, since they depend on
 * exact indices.
 */
#include "article_editor/selection_formatting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ae = article_editor;
using ae::EditorAction;
using ui::toolkit::CCursor;
using ui::toolkit::CCursorRange;

namespace {

// A text with its selection written in: "«" where it starts, "»" where it ends (the caret).
struct Marked {
  std::string text;
  // Both ends count characters of `text` with the marks already taken out; a string without marks
  // leaves them at 0.
  std::size_t start = 0;
  std::size_t end = 0;
};

// Marks are dropped without being counted, so the offsets fit the text that remains: "a«b»c" gives
// "abc" with start 1 and end 2.
Marked unmark(std::string_view marked) {
  Marked out;
  std::size_t chars = 0;
  // The header has no increment because the step differs: a mark skips its own bytes, anything
  // else moves on by one whole character.
  for (std::size_t i = 0; i < marked.size();) {
    if (marked.substr(i).starts_with("«")) {
      out.start = chars;
      i += std::string_view("«").size();
      continue;
    }
    if (marked.substr(i).starts_with("»")) {
      out.end = chars;
      i += std::string_view("»").size();
      continue;
    }
    out.text.push_back(marked[i++]);
    // Continuation bytes (10xxxxxx) follow their lead byte here, so a Cyrillic letter counts once.
    // A combining accent has a lead byte of its own and counts as a separate character.
    while (i < marked.size() && (static_cast<unsigned char>(marked[i]) & 0xC0) == 0x80)
      out.text.push_back(marked[i++]);
    ++chars;
  }
  return out;
}

// The inverse of `unmark`. Sorting drops which end holds the caret, so a reversed selection looks
// the same here; `formatted` checks the direction itself.
std::string mark(const std::string &text, const CCursorRange &s) {
  const auto [a, b] = s.sorted();
  std::string out;
  std::size_t chars = 0;
  // The loop runs one step past the last byte, so that a selection ending at the end of the text
  // still gets its mark. An index beyond that point writes no mark, and the comparison then fails.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool starts = i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts) {
      // The opening mark is tested first, so a bare caret comes out as "«»" and not reversed.
      if (chars == a.index) out += "«";
      if (chars == b.index) out += "»";
      ++chars;
    }
    if (i < text.size()) out.push_back(text[i]);
  }
  return out;
}

CCursorRange range_of(const Marked &m) {
  return CCursorRange::two(CCursor{m.start, false}, CCursor{m.end, false});
}

// `s` is a named variable because `format_selection` writes to it. The returned range belongs to
// the edited text, so `mark` may run only after the call, on the changed `m.text`.
std::string formatted(std::string_view marked, EditorAction action) {
  Marked m = unmark(marked);
  CCursorRange s = range_of(m);
  const CCursorRange after = ae::format_selection(m.text, s, action);
  EXPECT_GE(after.primary.index, after.secondary.index) << "the caret sits at the end side";
  EXPECT_FALSE(after.primary.prefer_next_row);
  return mark(m.text, after);
}

// Both strings carry marks, so a case fails on a misplaced selection even when the text is right.
struct Case {
  std::string before;
  EditorAction action;
  std::string after;
};

// A marker is removed whether it stands just outside the selection or within it. Runs of stars are
// read by length: three are bold plus italic, so Bold takes off two and Italic one, while two are
// bold alone, so Italic adds a third. Code holding both edge spaces is padded because Markdown
// strips one space from each side, unless the code is all spaces.
TEST(FormatSelection, WritesTheSyntaxOfEachAction) {
  // A fence outgrows the longest tick run inside it: three ticks in the text need four around it.
  // In line actions each line decides for itself, so quoting "> a" and "b" together unquotes the
  // first and quotes the second. A blank line still takes a number, and a selection ending right
  // after a line feed leaves the next line alone.
  const std::vector<Case> cases = {
      // inline markers toggle
      {"«»", EditorAction::Bold, "**«»**"},
      {"**«»**", EditorAction::Bold, "«»"},
      {"***«x»***", EditorAction::Bold, "*«x»*"},
      {"***«x»***", EditorAction::Italic, "**«x»**"},
      {"**«x»**", EditorAction::Italic, "***«x»***"},
      {"«**bold**»", EditorAction::Bold, "«bold»"},
      {"a «word» b", EditorAction::Italic, "a *«word»* b"},
      {"«x»", EditorAction::Underline, "__«x»__"},
      {"__«x»__", EditorAction::Underline, "«x»"},
      {"«x»", EditorAction::Strikethrough, "~~«x»~~"},
      {"«x»", EditorAction::Spoiler, "||«x»||"},
      {"||«x»||", EditorAction::Spoiler, "«x»"},
      {"«pin»", EditorAction::Secret, "****«pin»****"},
      {"****«pin»****", EditorAction::Secret, "«pin»"},
      // inline code: ticks one longer than the longest run, padded around edge ticks
      {"«a`b»", EditorAction::InlineCode, "``«a`b»``"},
      {"«`a»", EditorAction::InlineCode, "`` «`a» ``"},
      {"«  »", EditorAction::InlineCode, "`«  »`"},
      {"« a »", EditorAction::InlineCode, "` « a » `"},
      {"«x»", EditorAction::InlineCode, "`«x»`"},
      // blocks
      {"«x»", EditorAction::CodeBlock, "«\n\n```\nx\n```\n\n»"},
      {"«a```b»", EditorAction::CodeBlock, "«\n\n````\na```b\n````\n\n»"},
      {"a«b»c", EditorAction::Divider, "a«\n\n---\n\n»c"},
      {"«x»", EditorAction::Table,
       "«\n\n| Заголовок | Заголовок |\n| --- | --- |\n| Значение | Значение |\n\n»"},
      {"«x»", EditorAction::Note, "«\n\n:::note\nx\n:::\n\n»"},
      {"«x»", EditorAction::Tip, "«\n\n:::tip\nx\n:::\n\n»"},
      {"«x»", EditorAction::Warning, "«\n\n:::warning\nx\n:::\n\n»"},
      {"«x»", EditorAction::Danger, "«\n\n:::danger\nx\n:::\n\n»"},
      {"«x»", EditorAction::Collapse, "«\n\n:::collapse\nx\n:::\n\n»"},
      {"«x»", EditorAction::PullQuote, "«\n\n:::pullquote\nx\n:::\n\n»"},
      // a link selects its placeholder
      {"«site»", EditorAction::Link, "[site](«https://»)"},
      {"«»", EditorAction::Link, "[](«https://»)"},
      // line actions widen to whole lines and toggle line by line
      {"> «a\nb»", EditorAction::Quote, "«a\n> b»"},
      {"«x\n\ny»", EditorAction::NumberedList, "«1. x\n2. \n3. y»"},
      {"one\ntw«»o\nthree", EditorAction::List, "one\n«- two»\nthree"},
      {"- «a»", EditorAction::List, "«a»"},
      {"### «t»", EditorAction::Heading2, "«## t»"},
      {"## «t»", EditorAction::NormalText, "«t»"},
      {"«t»", EditorAction::Heading1, "«# t»"},
      {"## «t»", EditorAction::Heading2, "«## t»"},
      {"«a\n»b", EditorAction::Quote, "«> a»\nb"},
      // undo and redo change nothing here
      {"a«b»c", EditorAction::Undo, "a«b»c"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(formatted(c.before, c.action), c.after)
        << c.before << " with action " << static_cast<int>(c.action);
}

TEST(FormatSelection, SnapsToWholeClustersAndWritesTheSnapBack) {
  // "e" with a combining acute accent is one cluster of two characters.
  std::string text = "xe\u0301y";
  // Index 2 falls between the "e" at 1 and its accent at 2, inside the cluster.
  CCursorRange s = CCursorRange::two(CCursor{2, false}, CCursor{2, false});
  const CCursorRange after = ae::format_selection(text, s, EditorAction::Bold);
  // The caller's own range has moved to 3, the end of the cluster, counted in the text before the
  // edit.
  EXPECT_EQ(s.primary.index, 3U);
  EXPECT_EQ(text, "xe\u0301****y");
  // The snapped 3 plus the two stars of the opening marker: the caret waits between the markers.
  EXPECT_EQ(after.primary.index, 5U);
  EXPECT_EQ(after.secondary.index, 5U);
}

TEST(FormatSelection, ClampsASelectionLongerThanTheSource) {
  std::string text = "ab";
  // The end at 40 is cut to 2, the length of "ab", so just "b" is selected. After the edit it
  // stands at 3 to 4, behind the two stars.
  CCursorRange s = CCursorRange::two(CCursor{1, false}, CCursor{40, false});
  const CCursorRange after = ae::format_selection(text, s, EditorAction::Bold);
  EXPECT_EQ(text, "a**b**");
  EXPECT_EQ(mark(text, after), "a**«b»**");
}

// Number 25 is the last one accepted, and 26 gives no action. The flag picks the language of the
// label, English when true and Russian when false.
TEST(FormatSelection, KnowsEveryActionByItsNumberAndLabel) {
  EXPECT_EQ(ae::editor_action_from_number(25), EditorAction::PullQuote);
  EXPECT_EQ(ae::editor_action_from_number(26), std::nullopt);
  EXPECT_EQ(ae::editor_action_label(EditorAction::Note, true), "Callout");
  EXPECT_EQ(ae::editor_action_label(EditorAction::Secret, false), "Скрытый код (****текст****)");
  EXPECT_TRUE(ae::is_pending_mark_action(EditorAction::InlineCode));
  EXPECT_FALSE(ae::is_pending_mark_action(EditorAction::Link));
}

// No check of the caret's side is made here, and `mark` hides the order of the two ends.
std::string sized(std::string_view marked, std::uint8_t size) {
  Marked m = unmark(marked);
  const CCursorRange after = ae::size_selection(m.text, range_of(m), size);
  return mark(m.text, after);
}

// A span cut by the selection is split, not nested: sizing "b" in "[abc]" leaves "a" and "c" at 20
// in spans of their own. A selection over the end of a span and plain text becomes one new span.
// Across a line feed each line gets its own span, and a selected line feed alone changes nothing.
TEST(SizeSelection, SetsSizesThroughSpansThatNeverCrossALine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[a«b»c](qiv-size:20)", "[a](qiv-size:20)[«b»](qiv-size:14)[c](qiv-size:20)"},
      {"«ab\ncd»", "[«ab](qiv-size:14)\n[cd»](qiv-size:14)"},
      {"x«ab»y", "x[«ab»](qiv-size:14)y"},
      {"«[ab](qiv-size:20)»", "[«ab»](qiv-size:14)"},
      {"[ab](qiv-size:20) «c»", "[ab](qiv-size:20) [«c»](qiv-size:14)"},
      {"[a«b](qiv-size:20) c»d", "[a](qiv-size:20)[«b c»](qiv-size:14)d"},
      {"a«\n»b", "a«\n»b"},
      {"a«»b", "a«»b"},
  };
  for (const auto &[before, after] : cases)
    EXPECT_EQ(sized(before, 14), after) << before;
}

// A caret inside a span neither splits it nor changes its size. The source has 18 characters,
// hence the 18 that a caret at 90 is brought back to.
TEST(SizeSelection, LeavesTheTextAloneForAnEmptySelection) {
  std::string text = "[abc](qiv-size:20)";
  const CCursorRange caret = CCursorRange::one(CCursor{2, false});
  EXPECT_EQ(ae::size_selection(text, caret, 12), caret);
  EXPECT_EQ(text, "[abc](qiv-size:20)");
  // A stale caret past the end comes back at the end.
  EXPECT_EQ(ae::size_selection(text, CCursorRange::one(CCursor{90, false}), 12),
            CCursorRange::one(CCursor{18, false}));
}

} // namespace
