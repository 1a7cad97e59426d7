/*
 * Turns markdown source into node trees and checks the result at each stage: scanners that find
 * byte ranges, the pass that splits inline tokens out of text, the block converter, the fence
 * parser, whole documents and stored message bodies. Trees are compared as strings, so a table row
 * holds a source and one literal; show() writes that notation, and convert() and blocks() return
 * it or "error: " with the reason. Later stages include the earlier ones: Document::parse adds
 * validation to what blocks() shows, and message_body() encodes the parsed document. Limits are
 * mostly probed in pairs, the last value accepted and the first refused.
 */
#include "client_core/formatting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace f = client_core::formatting;
using f::ByteRange;
using f::Document;
using f::FontSizeSpan;
using f::Kind;
using f::Mode;
using f::Node;

// kind'text'{level,url,id,start}[children]
std::string show(const std::vector<Node> &nodes);
// The two overloads call each other, so the vector form has to be declared first. Empty text,
// absent attributes and empty child lists leave no trace, while a present zero does print, as in
// {id=0}. A size node of 24 around the text "big" reads font_size{level=24}[text'big'].
std::string show(const Node &n) {
  std::string out(f::to_text(n.kind));
  if (!n.text.empty()) out += "'" + n.text + "'";
  std::string attrs;
  if (n.level) attrs += "level=" + std::to_string(*n.level) + ",";
  if (n.url) attrs += "url=" + *n.url + ",";
  if (n.id) attrs += "id=" + std::to_string(*n.id) + ",";
  if (n.start) attrs += "start=" + std::to_string(*n.start) + ",";
  // Each attribute was added with a trailing comma, so the last one is cut here. The check for an
  // empty string also keeps size() - 1 from wrapping around.
  if (!attrs.empty()) out += "{" + attrs.substr(0, attrs.size() - 1) + "}";
  if (!n.children.empty()) out += "[" + show(n.children) + "]";
  return out;
}
// Siblings are joined by one space. The string is empty just before the first node, because a
// shown node has at least its kind name.
std::string show(const std::vector<Node> &nodes) {
  std::string out;
  for (const Node &n : nodes)
    out += (out.empty() ? "" : " ") + show(n);
  return out;
}

// Runs the converter that also understands size links, starting at nesting depth 0. A failure
// comes back as text, so a table row that expected nodes shows the reason in its mismatch.
std::string convert(std::string_view source, bool rich) {
  auto nodes = f::commonmark_with_sizes(source, rich, 0);
  return nodes ? show(*nodes) : "error: " + nodes.error();
}

// Same shape as convert(), but through the parser that knows ":::" fences and takes a mode in
// place of the rich flag.
std::string blocks(std::string_view source, Mode mode) {
  auto nodes = f::parse_blocks(source, mode, 0);
  return nodes ? show(*nodes) : "error: " + nodes.error();
}

// ---- code ranges, size spans and attachment widths ---------------------------------------------

TEST(ProtectedRanges, CoverCodeWithItsMarkers) {
  // Ranges are byte offsets with the end excluded: the backticks stand at 2 and 4, so the range is
  // 2 to 5.
  EXPECT_EQ(f::protected_ranges("a `b` c"), (std::vector<ByteRange>{{2, 5}}));
  // A fenced block takes the line feed after its closing fence with it: the fence ends at byte 9,
  // the range at 10.
  EXPECT_EQ(f::protected_ranges("```\nx\n```\ny"), (std::vector<ByteRange>{{0, 10}}));
  // A fence that is never closed protects everything up to the end of the source.
  EXPECT_EQ(f::protected_ranges("```\nx"), (std::vector<ByteRange>{{0, 5}}));
  // Indented code is covered with its indent and its line feed, bytes 0 to 9. The blank line at
  // byte 9 belongs to no range, and a double backtick counts as one marker on each side.
  EXPECT_EQ(f::protected_ranges("    code\n\n`a` ``b``"),
            (std::vector<ByteRange>{{0, 9}, {10, 13}, {14, 19}}));
}

// The second argument is the offset of the character in question. An odd run of backslashes right
// before it escapes it; in an even run the backslashes escape one another and the character stays
// active. At offset 0 there is nothing before it to look at.
TEST(IsEscaped, CountsBackslashes) {
  EXPECT_TRUE(f::is_escaped("\\[", 1));
  EXPECT_FALSE(f::is_escaped("\\\\[", 2));
  EXPECT_TRUE(f::is_escaped("\\\\\\[", 3));
  EXPECT_FALSE(f::is_escaped("[", 0));
}

struct SpanCase {
  const char *source;
  // A span is written as the whole link, then its label without the brackets, then the size.
  // "[big](qiv-size:24)" is 18 bytes long with the label at 1 to 4, hence {0, 18}, {1, 4}, 24.
  std::vector<FontSizeSpan> expected;
};

class FontSizeSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(FontSizeSpans, AreFound) {
  EXPECT_EQ(f::font_size_spans(GetParam().source), GetParam().expected) << GetParam().source;
}

// A plus sign and leading zeros are accepted in the size; blanks, a minus sign, a missing number
// and a missing ")" are not. 9, 37 and 256 lie outside the range. An escaped bracket, code, or a
// surrounding pair of "****" hides the link. Eight stars in a row hide nothing, so the link after
// them is found at byte 8, and a backslash before "****" stops it from opening a secret. For
// nested links the outer span comes first.
INSTANTIATE_TEST_SUITE_P(
    Scanner, FontSizeSpans,
    ::testing::Values(SpanCase{"[big](qiv-size:24)", {{{0, 18}, {1, 4}, 24}}},
                      SpanCase{"[a](qiv-size:+12)", {{{0, 17}, {1, 2}, 12}}},
                      SpanCase{"[a](qiv-size:012)", {{{0, 17}, {1, 2}, 12}}},
                      SpanCase{"[a](qiv-size:9)", {}}, SpanCase{"[a](qiv-size:37)", {}},
                      SpanCase{"[a](qiv-size:256)", {}}, SpanCase{"[a](qiv-size: 12)", {}},
                      SpanCase{"[a](qiv-size:12 )", {}}, SpanCase{"[a](qiv-size:)", {}},
                      SpanCase{"[a](qiv-size:+)", {}}, SpanCase{"[a](qiv-size:-12)", {}},
                      SpanCase{"[a](qiv-size:12", {}}, SpanCase{"\\[a](qiv-size:12)", {}},
                      SpanCase{"[a\\](qiv-size:12)", {}}, SpanCase{"`[a](qiv-size:12)`", {}},
                      SpanCase{"```\n[a](qiv-size:12)\n```", {}},
                      SpanCase{"****[a](qiv-size:12)****", {}},
                      SpanCase{"********[a](qiv-size:12)", {{{8, 24}, {9, 10}, 12}}},
                      SpanCase{"\\****[a](qiv-size:12)****", {{{5, 21}, {6, 7}, 12}}},
                      SpanCase{"[x [y](qiv-size:12) z](qiv-size:20)",
                               {{{0, 35}, {1, 21}, 20}, {{3, 19}, {4, 5}, 12}}},
                      SpanCase{"[[a]](qiv-size:12)", {{{0, 18}, {1, 4}, 12}}}));

// The lambda puts n bracket pairs around one letter and a single size target after the outermost
// pair. That is why 32 pairs give one span and not 32, and why the 33rd pair makes the whole link
// plain text.
TEST(FontSizeSpans, NestingDeeperThan32BracketsIsNoSpan) {
  const auto nested = [](std::size_t n) {
    return std::string(n, '[') + "a" + std::string(n, ']') + "(qiv-size:12)";
  };
  EXPECT_EQ(f::font_size_spans(nested(32)).size(), 1u);
  EXPECT_TRUE(f::font_size_spans(nested(33)).empty());
}

TEST(AttachmentWidths, ReadIndexAndWidthFromTheTitle) {
  using W = std::vector<f::AttachmentWidth>;
  // The number in the source counts from 1 and the result from 0, so index 2 is reported as 1.
  EXPECT_EQ(f::attachment_widths("![a](attachment-index:2 \"width=320\")"), (W{{1, 320}}));
  // A plus sign and single quotes are accepted, and a width that is no number does not end the
  // search: the next one in the title is tried.
  EXPECT_EQ(f::attachment_widths("![a](attachment-index:+3 'width=abc width=200')"), (W{{2, 200}}));
  // 47 and 1601 both fall outside the allowed widths and are passed over; 48 is the first that
  // fits.
  EXPECT_EQ(f::attachment_widths("![a](attachment-index:1 \"x width=47 width=1601 width=48\")"),
            (W{{0, 48}}));
  // Index 0 and index 33 are both out of range, and an image whose title offers no usable width
  // gives no entry at all rather than a default one.
  EXPECT_EQ(f::attachment_widths("![a](attachment-index:0 \"width=320\")"), W{});
  EXPECT_EQ(f::attachment_widths("![a](attachment-index:33 \"width=320\")"), W{});
  EXPECT_EQ(f::attachment_widths("![a](attachment-index:1 \"width=47\")"), W{});
  EXPECT_EQ(f::attachment_widths("![a](attachment-index:1 \"width=1601\")"), W{});
  EXPECT_EQ(f::attachment_widths("![a](attachment-index:1 \"width=65537\")"), W{});
  // The "attachment:" form is not read for widths, and neither is an index with no digits.
  EXPECT_EQ(f::attachment_widths("![a](attachment:3 \"width=320\")"), W{});
  EXPECT_EQ(f::attachment_widths("![a](attachment-index: \"width=320\")"), W{});
  // Images inside table cells are found as well, here index 4 with the result 3.
  EXPECT_EQ(f::attachment_widths("|x|\n|-|\n|![a](attachment-index:4 \"width=99\")|\n"),
            (W{{3, 99}}));
}

// ---- inline tokens
// -------------------------------------------------------------------------------

struct TokenCase {
  const char *text;
  // Passed on to extensions(); "<attachment:2>" becomes a node when it is true and stays text when
  // it is false.
  bool attachments;
  const char *expected;
};

// The table below runs as Tokens/InlineTokens, which keeps it apart from the plain tests that use
// InlineTokens as their suite name.
class InlineTokens : public ::testing::TestWithParam<TokenCase> {};

// extensions() edits the list in place: the single text node given here may come back as several
// nodes, with the text between tokens kept in its order.
TEST_P(InlineTokens, ReplaceText) {
  std::vector<Node> nodes(1);
  nodes[0].kind = Kind::text;
  nodes[0].text = GetParam().text;
  f::extensions(nodes, GetParam().attachments);
  EXPECT_EQ(show(nodes), GetParam().expected) << GetParam().text;
}

// Names between colons may consist of digits, so "12:30:45" yields an emoji "30". A colon that
// starts no valid name is passed over and the search goes on, which is how "a: b :ok:" still finds
// "ok". Of the two long names the shorter is accepted and the longer is not. Ids must be positive
// numbers. When "<:party:>" fails for want of an id, its inner ":party:" still counts and the
// angle brackets stay text. In "<<@5>" the first "<" is text and the second opens the mention.
INSTANTIATE_TEST_SUITE_P(
    Tokens, InlineTokens,
    ::testing::Values(
        TokenCase{"hi :smile:", false, "text'hi ' emoji'smile'"},
        TokenCase{":not valid:", false, "text':not valid:'"},
        TokenCase{":a65aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:", false,
                  "text':a65aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:'"},
        TokenCase{":a64aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:", false,
                  "emoji'a64aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'"},
        TokenCase{"12:30:45", false, "text'12' emoji'30' text'45'"},
        TokenCase{"a: b :ok:", false, "text'a: b ' emoji'ok'"},
        TokenCase{"<@42>", false, "mention{id=42}"}, TokenCase{"<@0>", false, "text'<@0>'"},
        TokenCase{"<@-1>", false, "text'<@-1>'"}, TokenCase{"<@x>", false, "text'<@x>'"},
        TokenCase{"<#7>", false, "channel{id=7}"},
        TokenCase{"<:party:77>", false, "emoji'party'{id=77}"},
        TokenCase{"<:party:>", false, "text'<' emoji'party' text'>'"},
        TokenCase{"<:party:x>", false, "text'<' emoji'party' text'x>'"},
        TokenCase{"<:par ty:7>", false, "text'<:par ty:7>'"},
        TokenCase{"<attachment:2>", true, "attachment{id=2}"},
        TokenCase{"<attachment:2>", false, "text'<attachment:2>'"},
        TokenCase{"a<b", false, "text'a<b'"},
        TokenCase{"x <@5> y", false, "text'x ' mention{id=5} text' y'"},
        TokenCase{"<<@5>", false, "text'<' mention{id=5}"},
        TokenCase{"é:ok:ü", false, "text'é' emoji'ok' text'ü'"}));

TEST(InlineTokens, AngleTokensReachAtMost127Bytes) {
  // "@", gap - 2 zeros and the "5" make gap bytes between the angle brackets. The padding is
  // leading zeros, so the id is 5 at both lengths and the distance alone decides.
  const auto with_gap = [](std::size_t gap) {
    std::vector<Node> nodes(1);
    nodes[0].kind = Kind::text;
    nodes[0].text = "<@" + std::string(gap - 2, '0') + "5>"; // ">" lies `gap` + 1 bytes after "<"
    f::extensions(nodes, false);
    // Kind::paragraph stands for "split into several nodes", a result that neither expectation
    // accepts.
    return nodes.size() == 1 ? nodes[0].kind : Kind::paragraph;
  };
  EXPECT_EQ(with_gap(126), Kind::mention); // ">" 127 bytes after "<"
  EXPECT_EQ(with_gap(127), Kind::text);    // 128 bytes
}

// The first node has neither text nor children and goes. The second has no text either but holds a
// child, and must stay. The third shows that code is not searched for tokens: ":smile:" comes
// through unchanged.
TEST(InlineTokens, DropEmptyTextButKeepLabelsOfRefusedLinks) {
  std::vector<Node> nodes(3);
  nodes[0].kind = Kind::text;
  nodes[1].kind = Kind::text;
  nodes[1].children.resize(1);
  nodes[1].children[0].text = "label";
  nodes[2].kind = Kind::code;
  nodes[2].text = ":smile:";
  f::extensions(nodes, false);
  EXPECT_EQ(show(nodes), "text[text'label'] code':smile:'");
}

// ---- conversion
// ----------------------------------------------------------------------------------

struct ConvertCase {
  const char *source;
  // Selects whether headings, lists, tables, images and similar blocks become nodes; when it is
  // false their source is kept as text.
  bool rich;
  const char *expected;
};

class Conversion : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Conversion, GivesNodes) {
  EXPECT_EQ(convert(GetParam().source, GetParam().rich), GetParam().expected);
}

// "****" pairs make a secret whose contents are not parsed; in "****plot *twist*****" the first
// four closing stars end it and the fifth is text. Markup inside code stays code. Blanks at the
// edges of a size label go, those within it stay. A heading of level 5 is lowered to 3.
// "attachment-index:2" keeps both url and id, "attachment:3" keeps just the id, and another image
// target stays source text. A list gets a start when it is numbered, and task boxes turn into a
// character at the front of the item's text.
INSTANTIATE_TEST_SUITE_P(
    Converter, Conversion,
    ::testing::Values(
        ConvertCase{"", false, ""}, ConvertCase{"Hi", false, "paragraph[text'Hi']"},
        ConvertCase{"[big](qiv-size:24)", false, "paragraph[font_size{level=24}[text'big']]"},
        ConvertCase{"`[big](qiv-size:24)`", false, "paragraph[code'[big](qiv-size:24)']"},
        ConvertCase{"a `b`[big](qiv-size:24)`c`", false,
                    "paragraph[text'a ' code'b' font_size{level=24}[text'big'] code'c']"},
        ConvertCase{"[**b** x](qiv-size:30)", false,
                    "paragraph[font_size{level=30}[bold[text'b'] text' x']]"},
        ConvertCase{"[two  words \u00fc](qiv-size:20)", false,
                    "paragraph[font_size{level=20}[text'two  words \u00fc']]"},
        ConvertCase{"[ big ](qiv-size:20)", false, "paragraph[font_size{level=20}[text'big']]"},
        ConvertCase{"[a:b:](qiv-size:20)", true,
                    "paragraph[font_size{level=20}[text'a' emoji'b']]"},
        ConvertCase{
            "**b** __u__ *i* _i_", false,
            "paragraph[bold[text'b'] text' ' underline[text'u'] text' ' italic[text'i'] text' ' "
            "italic[text'i']]"},
        ConvertCase{"||hidden|| ~~gone~~", false,
                    "paragraph[spoiler[text'hidden'] text' ' strike[text'gone']]"},
        ConvertCase{"`||x||`", false, "paragraph[code'||x||']"},
        ConvertCase{"\\||x||", false, "paragraph[literal'||x||']"},
        ConvertCase{"a || b", false, "paragraph[text'a || b']"},
        ConvertCase{"a || b &amp; ||c||", false, "paragraph[text'a ~~ b & ' spoiler[text'c']]"},
        ConvertCase{"****a *b* c****", false, "paragraph[secret'a *b* c']"},
        ConvertCase{"****plot *twist*****", false, "paragraph[secret'plot *twist' text'*']"},
        ConvertCase{"****plot twist****", false, "paragraph[secret'plot twist']"},
        ConvertCase{"a ****s****", false, "paragraph[text'a ' secret's']"},
        ConvertCase{"`x`****s****", false, "paragraph[code'x' secret's']"},
        ConvertCase{"********", false, "text'********'"},
        ConvertCase{"a ******** b", false, "paragraph[text'a ******** b']"},
        ConvertCase{"\\*a\\*", false, "paragraph[literal'*a' literal'*']"},
        ConvertCase{"\\<@5>", false, "paragraph[literal'<@5>']"},
        ConvertCase{"hi :smile: <@5>", false,
                    "paragraph[text'hi ' emoji'smile' text' ' mention{id=5}]"},
        ConvertCase{"<attachment:2>", false, "paragraph[text'<attachment:2>']"},
        ConvertCase{"<attachment:2>", true, "paragraph[attachment{id=2}]"},
        ConvertCase{"<ftp://x> <https://a.b>", false,
                    "paragraph[text'<ftp://x> ' link{url=https://a.b}[text'https://a.b']]"},
        // message mode: block syntax of the rich modes stays source text
        ConvertCase{"# T", false, "text'# T'"},
        ConvertCase{"# T\nnext", false, "text'# T\n' paragraph[text'next']"},
        ConvertCase{"- a\n- *b*", false, "text'- a\n- *b*'"},
        ConvertCase{"![i](attachment-index:1)", false, "paragraph[text'![i](attachment-index:1)']"},
        ConvertCase{"a\n\n---\n", false, "paragraph[text'a'] text'---\n'"},
        ConvertCase{"|a|\n|-|", false, "paragraph[text'|a|' break text'|-|']"},
        // rich mode
        ConvertCase{"```txt\ncode\n```", true, "code_block'txt'[text'code\n']"},
        ConvertCase{"```\n:smile:\n```", true, "code_block[text':smile:\n']"},
        ConvertCase{"- [x] done", true, "list[item[text'\u2611 done']]"},
        ConvertCase{"- [ ] todo\n- b", true, "list[item[text'\u2610 todo'] item[text'b']]"},
        ConvertCase{"3. a", true, "list{start=3}[item[text'a']]"},
        ConvertCase{"##### h", true, "heading{level=3}[text'h']"},
        ConvertCase{"a\n\n---", true, "paragraph[text'a'] rule"},
        ConvertCase{"|a|b|\n|-|-|\n|c|d|", true,
                    "table[row[cell[text'a'] cell[text'b']] row[cell[text'c'] cell[text'd']]]"},
        ConvertCase{
            "![i](attachment-index:2) ![j](attachment:3) ![k](x.png)", true,
            "paragraph[image{url=attachment-index:2,id=2}[text'i'] text' ' image{id=3}[text'j'] "
            "text' ' text'![k](x.png)']"},
        ConvertCase{"> q", false, "quote[paragraph[text'q']]"},
        ConvertCase{"a <b>x</b>", false, "paragraph[text'a <b>x</b>']"},
        ConvertCase{"<div>\nraw\n</div>", false, "paragraph[text'<div>\nraw\n</div>']"},
        ConvertCase{"<div>\n[big](qiv-size:24)\n</div>\n", false,
                    "paragraph[text'<div>\n[big](qiv-size:24)\n</div>\n']"},
        ConvertCase{"[site](https://example.com)", false,
                    "paragraph[link{url=https://example.com}[text'site']]"},
        // the url comes from the source, not from the rewritten text
        ConvertCase{"[a](https://x.com/****y****)", false,
                    "paragraph[link{url=https://x.com/****y****}[text'a']]"},
        // a refused link keeps its label, and the words after it stay after it
        ConvertCase{"[x](javascript:alert) after", false, "paragraph[text[text'x'] text' after']"},
        ConvertCase{"[x](ftp://h) <@5>", false, "paragraph[text[text'x'] text' ' mention{id=5}]"},
        ConvertCase{"line  \nbreak", false, "paragraph[text'line' break text'break']"},
        ConvertCase{"end [big](qiv-size:24)", false,
                    "paragraph[text'end ' font_size{level=24}[text'big']]"},
        ConvertCase{"end ****s****", false, "paragraph[text'end ' secret's']"},
        // Siblings whose children were finished apart, and a size span whose paragraph gives
        // way to its contents.
        ConvertCase{"- [**b** x](qiv-size:30) *y*\n- z **w** [l](https://a.b/)\n\n> q", true,
                    "list[item[font_size{level=30}[bold[text'b'] text' x'] text' ' italic[text'y']] "
                    "item[text'z ' bold[text'w'] text' ' link{url=https://a.b/}[text'l']]] "
                    "quote[paragraph[text'q']]"}));

// The paragraph counts as a container too: 31 quotes and their paragraph make 32, while a 32nd
// quote makes 33. The last check hands in a starting depth of 33, which is refused even for a
// single letter.
TEST(Conversion, NestingIsLimitedTo32OpenContainers) {
  const auto quotes = [](std::size_t n) { return std::string(n, '>') + " a"; };
  EXPECT_TRUE(f::commonmark_with_sizes(quotes(31), false, 0).has_value());
  const auto deep = f::commonmark_with_sizes(quotes(32), false, 0);
  // Stops the test here on success, since error() is meaningful just for a failed result.
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "Document nesting is too deep");
  EXPECT_EQ(f::commonmark_with_sizes("a", false, 33).error(), "Document nesting is too deep");
}

TEST(Conversion, SizeSpansNestedTooDeepFail) {
  std::string source = "x";
  // Each pass makes the text so far the label of a new size link, so 34 passes give 34 levels. The
  // same loop run three times below yields three font_size nodes inside one another.
  for (int i = 0; i < 34; ++i)
    source = "[" + source + "](qiv-size:12)";
  const auto doc = Document::parse(source, Mode::message);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error(), "Document nesting is too deep");
  std::string shallow = "x";
  for (int i = 0; i < 3; ++i)
    shallow = "[" + shallow + "](qiv-size:12)";
  EXPECT_EQ(convert(shallow, false),
            "paragraph[font_size{level=12}[font_size{level=12}[font_size{level=12}[text'x']]]]");
}

// ---- fenced blocks and Document::parse
// ------------------------------------------------------------

struct BlockCase {
  const char *source;
  // The same fence text gives plain paragraphs in message mode and block nodes in post and article
  // mode.
  Mode mode;
  const char *expected;
};

class Blocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, GiveNodes) {
  EXPECT_EQ(blocks(GetParam().source, GetParam().mode), GetParam().expected);
}

// A fence has to start its line, have a known name or form and be closed; otherwise its lines stay
// text, as they do when a note has no body. Trailing blanks and CRLF line ends are tolerated. A
// fence line inside a code block opens nothing. A gallery accepts image lines and blank lines, and
// one other line turns the whole block back into text. Words after "gallery" make it a callout
// with that text, because this parser does not judge callout names; validation does.
INSTANTIATE_TEST_SUITE_P(
    Fences, Blocks,
    ::testing::Values(
        BlockCase{":::tip\nHello\n:::", Mode::message,
                  "paragraph[text':::tip' break text'Hello' break text':::']"},
        BlockCase{":::tip\nHello\n:::", Mode::post, "callout'tip'[paragraph[text'Hello']]"},
        BlockCase{":::tip  \r\nHello\r\n:::\r\nafter", Mode::post,
                  "callout'tip'[paragraph[text'Hello']] paragraph[text'after']"},
        BlockCase{
            "before\n:::note\nN\n:::\nafter", Mode::article,
            "paragraph[text'before'] callout'note'[paragraph[text'N']] paragraph[text'after']"},
        BlockCase{":::collapse  Details  \nx\n:::", Mode::post,
                  "collapsible'Details'[paragraph[text'x']]"},
        BlockCase{":::pullquote Ada\nx\n:::", Mode::post, "pull_quote'Ada'[paragraph[text'x']]"},
        BlockCase{"::: collapse T\nx\n:::", Mode::post,
                  "collapsible' collapse T'[paragraph[text'x']]"},
        BlockCase{":::tip\nno close", Mode::post, "paragraph[text':::tip' break text'no close']"},
        BlockCase{":::note\n:::", Mode::post, "paragraph[text':::note' break text':::']"},
        BlockCase{" :::tip\nx\n:::", Mode::post,
                  "paragraph[text':::tip' break text'x' break text':::']"},
        BlockCase{":::tipx\nx\n:::", Mode::post,
                  "paragraph[text':::tipx' break text'x' break text':::']"},
        BlockCase{":::collapse\n:::note\nN\n:::\nC\n:::", Mode::post,
                  "collapsible[callout'note'[paragraph[text'N']] paragraph[text'C']]"},
        BlockCase{"```\n:::tip\n```\nx\n:::", Mode::post,
                  "code_block[text':::tip\n'] paragraph[text'x' break text':::']"},
        BlockCase{":::gallery\nimage:1\n\nimage:2\n:::", Mode::post,
                  "gallery[image{id=1} image{id=2}]"},
        BlockCase{":::gallery\r\n image:1 \r\n   \r\nimage:2\r\n:::", Mode::post,
                  "gallery[image{id=1} image{id=2}]"},
        BlockCase{":::gallery\nimage:1\nphoto.png\n:::", Mode::post,
                  "paragraph[text':::gallery' break text'image:1' break text'photo.png' break "
                  "text':::']"},
        BlockCase{":::gallery extra\nimage:1\n:::", Mode::post,
                  "callout'gallery extra'[paragraph[text'image:1']]"}));

// Opens 33 notes and closes all of them, so depth is the fault and not a missing closing line.
// parse_blocks() is called directly to read the bare error.
TEST(Blocks, FencesNestedMoreThan32DeepFail) {
  std::string source;
  for (int i = 0; i < 33; ++i)
    source += ":::note\n";
  source += "x\n";
  for (int i = 0; i < 33; ++i)
    source += ":::\n";
  const auto nodes = f::parse_blocks(source, Mode::post, 0);
  ASSERT_FALSE(nodes.has_value());
  EXPECT_EQ(nodes.error(), "Document nesting is too deep");
}

TEST(DocumentParse, LongBackslashRunsKeepTheirEscapes) {
  // 4001 backslashes: 2000 escaped ones, and the last escapes the "*", which stays literal
  const std::string source = std::string(4001, '\\') + "*a* _b_";
  const auto doc = Document::parse(source, Mode::message);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->nodes.size(), 1u);
  const std::vector<Node> &inline_nodes = doc->nodes[0].children;
  // Literal text may be spread over several nodes, so the pieces are joined before comparing.
  std::string literal;
  for (const Node &n : inline_nodes)
    if (n.kind == Kind::literal) literal += n.text;
  EXPECT_EQ(literal, std::string(2000, '\\') + "*a* ");
  // The run of escapes must not spill over: the "_b_" after it is still read as italic.
  EXPECT_EQ(show(inline_nodes.back()), "italic[text'b']");
}

// The document keeps the source as given next to its nodes, and parsing sets no font.
TEST(DocumentParse, BuildsAValidDocument) {
  const auto doc = Document::parse("Hi", Mode::message);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->source, "Hi");
  EXPECT_EQ(doc->mode, Mode::message);
  EXPECT_FALSE(doc->font.has_value());
  EXPECT_EQ(show(doc->nodes), "paragraph[text'Hi']");
}

// Document::parse validates the tree it has built. "tip Hint" and " tip" both pass the fence
// parser as callout texts and fail here. The size limit is 128 * 1024 = 131072 bytes, accepted
// exactly and refused with one more. For the quotes, 31 of them, a paragraph and its text make 33
// levels, one more than validation allows.
TEST(DocumentParse, RefusesWhatValidationRefuses) {
  EXPECT_EQ(Document::parse(":::tip Hint\nx\n:::", Mode::post).error(), "Invalid callout");
  EXPECT_EQ(Document::parse("::: tip\nx\n:::", Mode::post).error(), "Invalid callout");
  EXPECT_EQ(Document::parse(std::string(131073, 'a'), Mode::message).error(),
            "Document exceeds 128 KiB");
  EXPECT_TRUE(Document::parse(std::string(131072, 'a'), Mode::message).has_value());
  // the converter alone accepts 31 quotes; the document is then too deep
  EXPECT_EQ(Document::parse(std::string(31, '>') + " a", Mode::message).error(),
            "Document nesting is too deep");
}

// Far more nodes than a document may hold: the refusal is the one the whole tree would get,
// whatever stands before the excess and after it.
TEST(DocumentParse, RefusesTreesOverTheNodeLimitAsTheWholeTreeWould) {
  // Without blank lines these become one paragraph of texts and breaks, far past the limit on its
  // own.
  std::string lines;
  for (std::size_t i = 0; i < 3 * f::max_tree_nodes; ++i)
    lines += "a\n";
  // A bad callout before the excess is met first and wins. Nesting that is too deep wins even when
  // it stands after the excess. The line feed before the dashes ends the paragraph, so that they
  // form a rule and do not turn the text above them into a heading.
  const struct {
    std::string source;
    Mode mode;
    const char *error;
  } cases[] = {
      {lines, Mode::message, "Document is too large"},
      {lines, Mode::post, "Document is too large"},
      {":::tip Hint\nx\n:::\n" + lines, Mode::post, "Invalid callout"},
      {lines + "\n" + std::string(40, '>') + " b", Mode::message, "Document nesting is too deep"},
      {lines + "\n" + std::string(20, '-') + "\n" + std::string(40, '>') + " b", Mode::post,
       "Document nesting is too deep"},
  };
  // The sources are very long, so a failure prints the first 40 bytes.
  for (const auto &c : cases)
    EXPECT_EQ(Document::parse(c.source, c.mode).error(), c.error) << c.source.substr(0, 40);

  // At the limit the whole tree is kept: one paragraph of lines and breaks, many paragraphs.
  std::string at_limit = "a";
  // With N as the limit, N/2 lines give N/2 texts and N/2 - 1 breaks. The paragraph itself is the
  // last node, which makes exactly N, and its child count N - 1.
  for (std::size_t i = 1; i < f::max_tree_nodes / 2; ++i)
    at_limit += "\na";
  const auto one = Document::parse(at_limit, Mode::message);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->nodes.size(), 1u);
  EXPECT_EQ(one->nodes[0].children.size(), f::max_tree_nodes - 1);
  EXPECT_EQ(one->nodes[0].children.back().text, "a");
  std::string paragraphs;
  // Here each paragraph brings one text, so N/2 paragraphs are N nodes. The "b" added at the end
  // brings two more and tips the count over.
  for (std::size_t i = 0; i < f::max_tree_nodes / 2; ++i)
    paragraphs += "a\n\n";
  for (const Mode mode : {Mode::message, Mode::post}) {
    const auto many = Document::parse(paragraphs, mode);
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->nodes.size(), f::max_tree_nodes / 2);
    EXPECT_EQ(many->nodes.back().children.at(0).text, "a");
  }
  EXPECT_EQ(Document::parse(paragraphs + "b", Mode::message).error(), "Document is too large");
}

// A tree past the node limit is refused without being built, at the fault the walk over the
// whole tree meets first: counted after the token pass, which splits texts into more nodes.
TEST(DocumentParse, RefusesAnOverfullTreeAtItsFirstFault) {
  std::string lines;
  for (std::size_t i = 0; i < f::max_tree_nodes; ++i)
    lines += "a\n";
  // Index 40 is outside the range of attachments, so this image is a fault of its own. Placed
  // before the lines it is the error reported; placed after them the count runs out first.
  const std::string image = "![p](attachment-index:40)";
  EXPECT_EQ(Document::parse(image + "\n\n" + lines, Mode::post).error(),
            "Only attached images are supported");
  EXPECT_EQ(Document::parse(lines + "\n" + image, Mode::post).error(), "Document is too large");

  // Each line is one text and one break for the scanner, three nodes and a break once the
  // emoji is split out of it.
  const auto emoji_lines = [](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
      out += "x :a: y\n";
    return out;
  };
  for (const Mode mode : {Mode::message, Mode::post}) {
    // A line ends up as text, emoji, text and break, four nodes, except that the last line has no
    // break. N/4 - 1 lines give 4 * (N/4 - 1) - 1 = N - 5 children, and N/4 + 1 lines give N + 4
    // nodes with the paragraph. Counting before the emoji are split out would let the longer
    // source through.
    const auto fits = Document::parse(emoji_lines(f::max_tree_nodes / 4 - 1), mode);
    ASSERT_TRUE(fits.has_value());
    ASSERT_EQ(fits->nodes.size(), 1u);
    EXPECT_EQ(fits->nodes[0].children.size(), f::max_tree_nodes - 5);
    EXPECT_EQ(fits->nodes[0].children[1].kind, Kind::emoji);
    EXPECT_EQ(fits->nodes[0].children[1].text, "a");
    EXPECT_EQ(Document::parse(emoji_lines(f::max_tree_nodes / 4 + 1), mode).error(),
              "Document is too large");
  }
}

// ---- message bodies --------------------------------------------------------------------------

TEST(MessageBody, PlainTextBecomesAMessageDocument) {
  // The stored form is the prefix followed directly by the JSON text. An empty message is a
  // document too, with an empty node list.
  EXPECT_EQ(
      f::message_body("Hi").value(),
      "qiv-document-v1:{\"format\":\"qiv-markdown\",\"version\":1,\"mode\":\"message\",\"source\":"
      "\"Hi\","
      "\"nodes\":[{\"kind\":\"paragraph\",\"children\":[{\"kind\":\"text\",\"text\":\"Hi\"}]}]}");
  EXPECT_EQ(f::message_body("").value(), "qiv-document-v1:{\"format\":\"qiv-markdown\",\"version\":"
                                         "1,\"mode\":\"message\",\"source\":\"\","
                                         "\"nodes\":[]}");
}

// Passing an encoded document through again must not wrap it twice. The other payloads are
// recognised by their prefix alone: "junk" and a lone "{" are no valid contents, yet they come
// back unchanged.
TEST(MessageBody, DocumentsAndTypedPayloadsPass) {
  const std::string body = f::message_body("**x**").value();
  EXPECT_EQ(f::message_body(body).value(), body);
  for (const char *payload :
       {"QIVCONTACT/1:x", "QIVQR/1:x", "[qiv-poll:v1]junk", "[qiv-location:v1]{"})
    EXPECT_EQ(f::message_body(payload).value(), payload);
}

// The document prefix is not enough to pass. Text that does not decode is treated as something
// typed, and the whole of it, prefix included, becomes the source of a new document.
TEST(MessageBody, UndecodableDocumentTextIsParsedAsSource) {
  const auto body = f::message_body("qiv-document-v1:garbage");
  ASSERT_TRUE(body.has_value());
  const auto doc = Document::decode(*body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->source, "qiv-document-v1:garbage");
}

// Only the server writes security events: typed text with their prefix is an ordinary message.
TEST(MessageBody, TypedSecurityEventIsNotPassedThrough) {
  // A complete, well-formed event, so that the prefix is not ignored merely for bad contents. It
  // has to come back from the decoded document byte for byte as the source.
  const std::string typed = "VELMORA_EVENT:{\"title_ru\":\"T\",\"body_ru\":\"B\",\"code\":\"123\"}";
  const auto body = f::message_body(typed);
  ASSERT_TRUE(body.has_value());
  ASSERT_TRUE(body->starts_with("qiv-document-v1:"));
  const auto doc = Document::decode(*body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->source, typed);
}

// A wide header over many short rows pads to more cells than a document may hold: refused as
// too large, in time and memory linear in the source.
TEST(DocumentParse, WideTableOfShortRowsIsTooLarge) {
  std::string source;
  for (int c = 0; c < 300; ++c)
    source += "|a";
  source += "|\n";
  // The separator row must have as many cells as the header, or the lines would not form a table.
  for (int c = 0; c < 300; ++c)
    source += "|-";
  source += "|\n";
  // Each row is 3 bytes long but is padded to 300 cells. About 32,900 rows fit below 100000 bytes,
  // which would make nearly ten million cells.
  while (source.size() < 100000)
    source += "|x\n";
  EXPECT_EQ(Document::parse(source, Mode::post).error(), "Document is too large");
}

// One byte past the limit; the parser's error reaches the caller unchanged.
TEST(MessageBody, FailsWhereParsingFails) {
  EXPECT_EQ(f::message_body(std::string(131073, 'a')).error(), "Document exceeds 128 KiB");
}

} // namespace
