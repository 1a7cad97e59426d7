/*
 * Checks that an edit made in the rendered, syntax-free text of an article is carried back into
 * its Markdown source. A check builds the visual text of a source, splices the typed characters
 * into a copy of that text as a text field would, and hands the result to apply_edit, which
 * rewrites the source in place. One test pins the exact resulting source and the caret position
 * reported with it. The other inserts snippets throughout several articles, rebuilds the visual
 * text to compare it with the field, and renders the source with md4c as an independent reader.
 */
#include "article_editor/visual_text.hpp"

#include <gtest/gtest.h>
#include <md4c-html.h>

#include <set>
#include <string>
#include <vector>

#include "client_core/text.hpp"

namespace ae = article_editor;
namespace graphemes = client_core::text::graphemes;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;

namespace {

const FontId kEditFont{15.0f, FontFamily::proportional()};

ae::VisualText shown(const std::string &source) {
  return ae::VisualText::named(source, kEditFont, {});
}

// The field's text after typing `typed` over visual characters [from, to).
std::string typed_into(const std::string &text, std::size_t from, std::size_t to,
                       const std::string &typed) {
  // Byte offset of the n-th code point, found by skipping UTF-8 continuation bytes. An n at or
  // past the end gives text.size(), which makes appending work. In "e\xCC\x81x" character 2 is the
  // x, at byte 3.
  auto byte = [&](std::size_t n) {
    std::size_t i = 0;
    for (std::size_t c = 0; i < text.size(); ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && c++ == n) return i;
    return text.size();
  };
  std::string out = text;
  // Needs from <= to, because the length is an unsigned difference.
  out.replace(byte(from), byte(to) - byte(from), typed);
  return out;
}

// The visual text must be built before the edit, since its ranges refer to the old source; source
// is a by-value copy that apply_edit may change.
std::string edited(std::string source, std::size_t from, std::size_t to, const std::string &typed) {
  const ae::VisualText v = shown(source);
  v.apply_edit(source, typed_into(v.text, from, to, typed));
  return source;
}

// from and to count code points of the visual text, not bytes or source positions: "**bold** x" is
// shown as "bold x", so 4 is the place just after the d.
struct EditCase {
  const char *name;
  std::string source;
  std::size_t from;
  std::size_t to;
  std::string typed;
  std::string expected;
};

TEST(ApplyEdit, CarriesEditsIntoTheSource) {
  // The emoji in the last case is three code points joined into one cluster, hence its range 1 to
  // 4.
  const std::vector<EditCase> cases = {
      {"typing into bold", "**bold** x", 4, 4, "er", "**bolder** x"},
      {"deleting a bold word", "**bold** x", 0, 4, "", " x"},
      {"deleting into a bold element", "a**bc**", 0, 2, "", "**c**"},
      {"replacing a bold word", "**bold** x", 0, 4, "new", "**new** x"},
      {"typing before a heading", "# Title", 0, 0, "A", "# ATitle"},
      {"space and asterisk", "x", 1, 1, "a b*", "xa&#32;b\\*"},
      {"inside inline code", "`ab`", 1, 1, "* c", "`a* cb`"},
      {"one-line quote emptied", "> quote", 0, 5, "", ""},
      {"quote with text left", "> ab", 0, 1, "", "> b"},
      {"emptied spoiler", "a ||s|| b", 2, 3, "", "a  b"},
      {"emptied link", "[l](https://x.org) b", 0, 1, "", " b"},
      {"ampersand stays text", "x", 1, 1, "&amp;", "x\\&amp;"},
      {"divider stays text", "a\n\n", 2, 2, "---", "a\n\\---\n"},
      {"pipe before a spoiler", "a ||s||", 2, 2, "|", "a \\|||s||"},
      {"setext underline stays text", "a\n", 2, 2, "===", "a\n\\==="},
      {"tab at a line start", "", 0, 0, "\tx", "&#9;x"},
      {"dash inside a line", "a", 1, 1, "-b", "a-b"},
      {"after a secret", "****s****", 1, 1, "*", "****s*****"},
      {"nothing changed", "**a**", 0, 0, "", "**a**"},
      {"combining mark changed", "e\xCC\x81x", 1, 2, "\xCC\x80", "e\xCC\x80x"},
      {"emoji removed whole", "a\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1, 4, "", "a"},
  };
  for (const EditCase &c : cases)
    EXPECT_EQ(edited(c.source, c.from, c.to, c.typed), c.expected) << c.name;

  // After plain typing the edit tells where the caret stands: the place the editor would look
  // up in the visual text of the new source.
  const std::set<std::string> plain = {"typing into bold",
                                       "typing before a heading",
                                       "space and asterisk",
                                       "ampersand stays text",
                                       "divider stays text",
                                       "pipe before a spoiler",
                                       "setext underline stays text",
                                       "tab at a line start",
                                       "dash inside a line"};
  for (const EditCase &c : cases) {
    std::string source = c.source;
    const ae::VisualText v = shown(source);
    const std::string field = typed_into(v.text, c.from, c.to, c.typed);
    const auto end = v.apply_edit(source, field);
    // A caret is expected for exactly the names in the set; deletions, replacements, typing in
    // code or after a secret, and an unchanged field must give none.
    EXPECT_EQ(end.has_value(), plain.contains(c.name)) << c.name;
    if (!end) continue;
    EXPECT_EQ(end->visual, c.from + graphemes::char_count(c.typed)) << c.name;
    const ae::VisualText after = shown(source);
    const std::size_t chars = graphemes::char_count(source);
    const auto &ranges = after.source_ranges;
    // With nothing shown, or a caret past the last character, the place is the end of the source;
    // at 0 it is the start of the first range; otherwise it is the end of the character before the
    // caret. In "**bolder** x" caret 6 follows the r, whose range ends at 8, just before the
    // closing asterisks. The empty check comes first because ranges[0] needs an element.
    const std::size_t looked_up = ranges.empty()                ? chars
                                  : end->visual == 0            ? ranges[0].start
                                  : end->visual > ranges.size() ? chars
                                                                : ranges[end->visual - 1].end;
    EXPECT_EQ(end->source, looked_up) << c.name;
  }
}

std::string html_of(const std::string &source) {
  std::string out;
  md_html(
      source.data(), static_cast<MD_SIZE>(source.size()),
      [](const MD_CHAR *text, MD_SIZE size, void *user) {
        // md4c delivers its output in pieces without a terminator, so the size is needed, and a
        // capture-free callback can reach the string only through the user pointer.
        static_cast<std::string *>(user)->append(text, size);
      },
      &out, MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH, 0);
  return out;
}

// The characters of the HTML outside its tags, with the four escapes undone.
std::string html_text(const std::string &html) {
  std::string text;
  // Raw HTML that md4c passes through is dropped here like any tag, so a typed "<b>" remains only
  // if the source escaped it.
  bool tag = false;
  for (const char c : html) {
    if (c == '<')
      tag = true;
    else if (c == '>')
      tag = false;
    else if (!tag)
      text += c;
  }
  // "&amp;" has to come last: undone first, it would turn "&amp;lt;" into "&lt;" and then into
  // "<".
  for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    // Searching on from behind the inserted text keeps a new "&" from being matched again, so
    // "&amp;amp;" becomes "&amp;" and not "&".
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

// Over a fixture of articles, every scripted edit leaves a source whose visual text is the
// field's text, and which renders the typed characters.
TEST(ApplyEdit, RoundTripsOverArticles) {
  const std::vector<std::string> articles = {
      "# Notes\n\nSome **bold** and *italic* text.\n",
      "- one\n- two\n\n1. first\n2. second\n",
      "> a quote\n\nplain `code` here\n",
      "| a | b |\n|---|---|\n| 1 | 2 |\n",
      "Text with a [link](https://x.org) and ||spoiler||.\n",
      "Emoji \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB and e\xCC\x81 marks\n",
  };
  const std::vector<std::string> typings = {"x",   "a b",   "*not bold*", "# no",
                                            "<b>", "1. no", "&amp;",      "[x](y)",
                                            "---", "`q`",   "a_b_c",      "|"};
  for (const std::string &article : articles) {
    const std::size_t length = [&] {
      std::size_t n = 0;
      for (const unsigned char c : shown(article).text)
        n += (c & 0xC0) != 0x80;
      return n;
    }();
    // Steps over every third code point; the append position is tried only when length is a
    // multiple of 3.
    for (std::size_t at = 0; at <= length; at += 3) {
      for (const std::string &typed : typings) {
        // Each snippet starts from the untouched article, so edits do not pile up.
        std::string source = article;
        const ae::VisualText v = shown(source);
        // only on cluster boundaries the field would hand out, and away from tab cells
        // Typed where a user types text: between characters copied from the source, never
        // in front of a bullet or into a tab between cells, and no backtick into code.
        auto copied = [&](std::size_t k) {
          // A range of one source character is taken as copied text; a bullet, for example, covers
          // the two characters of "- ". Positions past the end pass, which allows appending.
          return k >= v.source_ranges.size() ||
                 v.source_ranges[k].end - v.source_ranges[k].start == 1;
        };
        if (!copied(at) || (at > 0 && !copied(at - 1))) continue;
        if (at > 0 && v.literal[at - 1] && typed.find('`') != std::string::npos) continue;
        const std::string field = typed_into(v.text, at, at, typed);
        v.apply_edit(source, field);
        const std::string rebuilt = shown(source).text;
        if (rebuilt != field) {
          ADD_FAILURE() << "article " << article << " typed " << typed << " at " << at
                        << "\nsource: " << source << "\nvisual: " << rebuilt
                        << "\nfield:  " << field;
          continue;
        }
        // The snippet must appear unbroken: read as syntax, "*not bold*" would lose its asterisks.
        EXPECT_NE(html_text(html_of(source)).find(typed), std::string::npos)
            << "source: " << source;
      }
    }
  }
}

} // namespace
