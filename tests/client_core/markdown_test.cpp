/*
 * Checks the Markdown scanner against hand-written expectations, down to the byte range of each
 * event. The picture helpers flatten an event list into one line of text, and tables of sources
 * and expected lines drive the broad tests. What a picture leaves out, such as link destinations,
 * titles, heading levels, alignment and check marks, is tested field by field on the events
 * themselves. Event texts may be views into the source, so a source has to outlive the events
 * parsed from it. The remaining tests cover the reduced scan for code and links, sinks that skip
 * contents, deep nesting and the limit on table padding.
 */
#include "client_core/markdown.hpp"
#include "client_core/markdown_html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using client_core::markdown::Align;
using client_core::markdown::Event;
using client_core::markdown::EventKind;
using client_core::markdown::Options;
using client_core::markdown::parse;
using client_core::markdown::Range;
using client_core::markdown::Tag;

// Turns on the three syntax extensions. A plain Options{} has them off, which is why "- [x] done"
// gives a task leaf with kAll but the literal text '[x] done' with {}.
constexpr Options kAll{.tables = true, .strikethrough = true, .task_lists = true};

// A compact picture of the events: "+tag[a,b)" for starts, "-tag" for ends, "tag[a,b)'text'".
std::string name(Tag t) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when Tag grows. Two tags must not share a name, or a picture could no longer tell them apart.
  switch (t) {
  case Tag::paragraph:
    return "p";
  case Tag::heading:
    return "h";
  case Tag::block_quote:
    return "quote";
  case Tag::code_block:
    return "codeblock";
  case Tag::html_block:
    return "htmlblock";
  case Tag::list:
    return "list";
  case Tag::item:
    return "item";
  case Tag::table:
    return "table";
  case Tag::table_head:
    return "head";
  case Tag::table_row:
    return "row";
  case Tag::table_cell:
    return "cell";
  case Tag::emphasis:
    return "em";
  case Tag::strong:
    return "strong";
  case Tag::strikethrough:
    return "strike";
  case Tag::link:
    return "link";
  case Tag::image:
    return "image";
  case Tag::text:
    return "text";
  case Tag::code:
    return "code";
  case Tag::html:
    return "html";
  case Tag::inline_html:
    return "inlinehtml";
  case Tag::soft_break:
    return "soft";
  case Tag::hard_break:
    return "hard";
  case Tag::thematic_break:
    return "rule";
  case Tag::task_marker:
    return "task";
  }
  // Reached only by a value that has no case above. The mark matches none of the expected
  // pictures, so such a tag fails a comparison instead of passing unseen.
  return "?";
}

// Joins the events with single spaces, and an empty list gives an empty string. Ends are written
// without a range because EveryContainerEndRepeatsItsStartRange checks those separately. Starts
// are written without their text, so a link's destination or a fence's info string never shows in
// a picture. Leaves show their text even when it is empty, as in rule[3,7)''.
std::string picture(const std::vector<Event> &events) {
  std::string out;
  for (const Event &e : events) {
    if (!out.empty()) out += ' ';
    const std::string range =
        "[" + std::to_string(e.range.start) + "," + std::to_string(e.range.end) + ")";
    if (e.kind == EventKind::start)
      out += "+" + name(e.tag) + range;
    else if (e.kind == EventKind::end)
      out += "-" + name(e.tag);
    else
      out += name(e.tag) + range + "'" + std::string(e.text) + "'";
  }
  return out;
}

// The parsed events live until the end of the return statement, and the caller's source lives at
// least as long, so no view is read after its bytes are gone.
std::string picture(std::string_view source, Options options = {}) {
  return picture(parse(source, options));
}

// One source with the options to scan it under and the picture it must give. The strings are
// literals, so copies of a Case stay valid for the whole run.
struct Case {
  const char *source;
  Options options;
  const char *expected;
};

// Ranges count bytes, with the end excluded, and a C++ escape such as \n is one byte. In "#
// T\nhello" the heading is [0,4), its line feed included, and its text starts at 2. Text may be
// shorter than its range: "a &amp; b" spans nine bytes and reads 'a & b'. A code range includes
// the backticks, a CRLF soft break covers two bytes, and a cell missing from a short row gets an
// empty range, as in [18,18). Items of a tight list carry no paragraph events. The code and links
// test below scans these sources too.
const Case kPictures[] = {
    Case{"", {}, ""},
    // a block's range ends after its last line feed
    Case{"# T\nhello", {}, "+h[0,4) text[2,3)'T' -h +p[4,9) text[4,9)'hello' -p"},
    Case{"# T", {}, "+h[0,3) text[2,3)'T' -h"},
    Case{"a\n\n---\n", {}, "+p[0,2) text[0,1)'a' -p rule[3,7)''"},
    Case{"**b** __u__",
         {},
         "+p[0,11) +strong[0,5) text[2,3)'b' -strong text[5,6)' ' +strong[6,11) text[8,9)'u' "
         "-strong -p"},
    Case{"*i* _j_",
         {},
         "+p[0,7) +em[0,3) text[1,2)'i' -em text[3,4)' ' +em[4,7) text[5,6)'j' -em -p"},
    // an escape starts a new run just after its backslash
    Case{"a \\*b\\* c", {}, "+p[0,9) text[0,2)'a ' text[3,5)'*b' text[6,9)'* c' -p"},
    Case{"\\<@5>", {}, "+p[0,5) text[1,5)'<@5>' -p"},
    Case{"a &amp; b", {}, "+p[0,9) text[0,9)'a & b' -p"},
    Case{"x `a|b` y", {}, "+p[0,9) text[0,2)'x ' code[2,7)'a|b' text[7,9)' y' -p"},
    Case{"``a\nb``", {}, "+p[0,7) code[0,7)'a b' -p"},
    Case{"a  \nb\\\nc\nd",
         {},
         "+p[0,10) text[0,1)'a' hard[1,4)'' text[4,5)'b' hard[5,7)'' text[7,8)'c' soft[8,9)'' "
         "text[9,10)'d' -p"},
    Case{"[a](http://x \"T\") ![i](p.png)",
         {},
         "+p[0,29) +link[0,17) text[1,2)'a' -link text[17,18)' ' +image[18,29) text[20,21)'i' "
         "-image -p"},
    Case{"[a]\n\n[a]: /u", {}, "+p[0,4) +link[0,3) text[1,2)'a' -link -p"},
    Case{"<http://a.b>", {}, "+p[0,12) +link[0,12) text[1,11)'http://a.b' -link -p"},
    Case{"a <b>x</b>",
         {},
         "+p[0,10) text[0,2)'a ' inlinehtml[2,5)'<b>' text[5,6)'x' inlinehtml[6,10)'</b>' -p"},
    Case{"> a\nb", {}, "+quote[0,5) +p[2,5) text[2,3)'a' soft[3,4)'' text[4,5)'b' -p -quote"},
    Case{"```txt\ncode\n```\n", {}, "+codeblock[0,16) text[7,12)'code\n' -codeblock"},
    Case{"    x\n", {}, "+codeblock[0,6) text[4,6)'x\n' -codeblock"},
    Case{"<div>\nhi\n</div>",
         {},
         "+htmlblock[0,15) html[0,6)'<div>\n' html[6,9)'hi\n' html[9,15)'</div>\n' -htmlblock"},
    Case{"3. a\n4. b\n",
         {},
         "+list[0,10) +item[0,5) text[3,4)'a' -item +item[5,10) text[8,9)'b' -item -list"},
    Case{"- a\n\n- b\n",
         {},
         "+list[0,9) +item[0,4) +p[2,4) text[2,3)'a' -p -item +item[5,9) +p[7,9) text[7,8)'b' "
         "-p "
         "-item -list"},
    // task markers: a leaf before the content, the white space after it left out
    Case{"- [x] done", kAll, "+list[0,10) +item[0,10) task[2,5)'' text[6,10)'done' -item -list"},
    Case{"- [x] done", {}, "+list[0,10) +item[0,10) text[2,10)'[x] done' -item -list"},
    Case{"~~s~~ ~t~",
         {.strikethrough = true},
         "+p[0,9) +strike[0,5) text[2,3)'s' -strike text[5,6)' ' +strike[6,9) text[7,8)'t' "
         "-strike -p"},
    Case{"~~s~~", {}, "+p[0,5) text[0,5)'~~s~~' -p"},
    Case{"|a|b|\n|:-|--:|\n|c|\n", kAll,
         "+table[0,19) +head[0,6) +cell[1,2) text[1,2)'a' -cell +cell[3,4) text[3,4)'b' -cell "
         "-head "
         "+row[15,19) +cell[16,17) text[16,17)'c' -cell +cell[18,18) -cell -row -table"},
    Case{"|a|b|\n|:-|--:|\n", {}, "+p[0,15) text[0,5)'|a|b|' soft[5,6)'' text[6,14)'|:-|--:|' -p"},
    Case{"a\r\nb\r\n", {}, "+p[0,6) text[0,1)'a' soft[1,3)'' text[3,4)'b' -p"}};

class EventPictures : public ::testing::TestWithParam<Case> {};

TEST_P(EventPictures, MatchTheSource) {
  const Case &c = GetParam();
  EXPECT_EQ(picture(c.source, c.options), c.expected) << "source: " << c.source;
}

// Makes one test per entry, numbered by its position in kPictures, so an entry put in the middle
// shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Scanner, EventPictures, ::testing::ValuesIn(kPictures));

// A scan for code and links gives exactly the code, link and table events of a full scan, with
// every option set, on the examples above and on sources where emphasis, escapes, entities and
// raw HTML decide what is code or a link.
TEST(Scanner, CodeAndLinksScanGivesTheFullScansCodeAndLinks) {
  // Owning strings keep the bytes in place while the events of both scans are compared.
  std::vector<std::string> sources;
  for (const Case &c : kPictures)
    sources.emplace_back(c.source);
  // Each source makes a marker's meaning depend on something a reduced scan might be tempted to
  // pass over. In "*a `b* c` d*" the code span takes the inner star, in "\\`not code`" the escaped
  // backtick opens nothing, and in "\\\\`code`" the backslash escapes only the other backslash, so
  // the code span stands. A backtick written as &#96; is text and cannot open or close a span.
  for (const char *source : {
           "*a `b* c` d*",
           "**[x](/u)** and _[y][r]_\n\n[r]: /v 'T'\n",
           "\\`not code` and \\[not](link) and \\\\`code`",
           "&#96;x` and `y&#96;` &lt;http://a.b>",
           "<a title=\"`\">x`</a> <!-- [n](u) --> `c`",
           "~~[s](t)~~ ~`c`~ ***`x`***",
           "[a *b](c)* ![i *j*](k \"t\")",
           "[`code ]` in](label) [x`]`(y)",
           "| `a\\|b` | [l](m) |\n| - | - |\n| `c` |\n\n> ```\n> x\n",
           "- [x] `t` <http://u.v>\n- [ ] [w]\n\n[w]: <x y>\n",
           "a  \n`b\nc`\\\n[d\ne](f\n\"g\")",
           "*a\n`*`\n*",
       })
    sources.emplace_back(source);
  // Strikethrough and tables are also tried alone, since each changes which characters act as
  // markers or end a cell.
  const Options sets[] = {{}, {.strikethrough = true}, {.tables = true}, kAll};
  for (const std::string &source : sources)
    for (Options options : sets) {
      // The full scan has to run before the flag is set on the next line, as both use the same
      // options variable. That variable is a copy, so the flag does not leak into sets or the next
      // round.
      const auto full = velmora::testing::code_and_link_events(parse(source, options));
      options.code_and_links_only = true;
      // The pictures in the message are built only on failure, which is when the source gets
      // scanned again.
      EXPECT_TRUE(parse(source, options) == full)
          << "source: " << source << "\nfull scan: " << picture(full)
          << "\ncode and links: " << picture(parse(source, options));
    }
}

// A sink that will not use the inside of lists, items, quotes and headings may get their end
// right after their start; everything else comes as a full scan gives it. Lists nested on one
// line start together, so their inside still comes.
TEST(Scanner, SkippedContainersMayEndRightAfterTheirStart) {
  // Records each event it receives and asks to skip the contents of four container kinds. The
  // request is made from inside the handler, while the container's start event is being delivered.
  // Copying the event into seen matters because a decoded text is held by the event, and the copy
  // then has its own.
  struct Skipping final : client_core::markdown::EventSink {
    std::vector<Event> seen;
    bool event(Event &e) override {
      seen.push_back(e);
      if (e.kind == EventKind::start && (e.tag == Tag::list || e.tag == Tag::block_quote ||
                                         e.tag == Tag::heading || e.tag == Tag::item))
        skip_contents();
      return true;
    }
  };
  // A skipped container keeps its full range: the first list is still [0,12), covering both items,
  // although its end follows at once. The third source has no container to skip and comes through
  // unchanged. In the last one both lists start on the same line, so their items and text are
  // delivered despite the request.
  const struct {
    const char *source;
    const char *expected;
  } cases[] = {
      {"- a *b*\n- c\n\nafter", "+list[0,12) -list +p[13,18) text[13,18)'after' -p"},
      {"> q *x*\n> > deeper\n\n# Head *y*\n\n1. one\n   - inner\n",
       "+quote[0,19) -quote +h[20,31) -h +list[32,50) -list"},
      {"text\n\n---\n", "+p[0,5) text[0,4)'text' -p rule[6,10)''"},
      {"1. 1. a\n", "+list[0,8) +item[0,8) +list[3,8) +item[3,8) text[6,7)'a' -item -list -item "
                    "-list"},
  };
  for (const auto &c : cases) {
    // A fresh sink per case, as seen is never emptied.
    Skipping sink;
    client_core::markdown::parse(c.source, {}, sink);
    EXPECT_EQ(picture(sink.seen), c.expected) << c.source;
  }
}

TEST(Scanner, ReportsListStartsTightnessAndHeadingLevels) {
  // The first list takes bytes 0 to 10, the blank line is byte 10, the heading starts at 11 and
  // the bullet list at 20. The blank line stands after the last item, not between two, so the
  // first list stays tight.
  const auto events = parse("7. a\n8. b\n\n###### h\n- x\n");
  ASSERT_EQ(events.front().tag, Tag::list);
  EXPECT_EQ(events.front().start_number, 7u);
  EXPECT_TRUE(events.front().tight);
  bool saw_heading = false;
  for (const Event &e : events) {
    if (e.tag == Tag::heading && e.kind == EventKind::start) {
      EXPECT_EQ(e.level, 6);
      saw_heading = true;
    }
    // Starts beyond byte 10 pick out the bullet list at 20 and leave out the numbered one at 0. A
    // bullet list has no start number at all, rather than a zero.
    if (e.tag == Tag::list && e.kind == EventKind::start && e.range.start > 10) {
      EXPECT_FALSE(e.start_number.has_value());
    }
  }
  // Without this flag the level check would pass unnoticed if no heading came out.
  EXPECT_TRUE(saw_heading);
}

TEST(Scanner, ReportsLinkDestinationsTitlesAndCellAlignment) {
  // The first line has pipes but a blank line below it, not a delimiter row, so it stays a
  // paragraph: events[0] is its start and events[1] the link's. The angle brackets are not part of
  // the destination, and the entity in the title is decoded.
  const auto events = parse("[a](<my url> 'T&amp;') |x|y|z|\n\n|x|y|z|\n|:-|:-:|-:|\n", kAll);
  ASSERT_EQ(events[1].tag, Tag::link);
  EXPECT_EQ(events[1].text, "my url");
  EXPECT_EQ(events[1].title, "T&");
  // The table has a header and no body rows, so exactly three cell starts arrive, one per column.
  std::vector<Align> aligns;
  for (const Event &e : events)
    if (e.tag == Tag::table_cell && e.kind == EventKind::start) aligns.push_back(e.align);
  EXPECT_EQ(aligns, (std::vector<Align>{Align::left, Align::center, Align::right}));
}

TEST(Scanner, ReportsTheFenceInfoStringAndTheTaskState) {
  // The info string is kept whole, "c++ x" and not just its first word, without the space after
  // the fence.
  auto events = parse("~~~ c++ x\n~~~\n");
  EXPECT_EQ(events.front().text, "c++ x");
  EXPECT_TRUE(events.front().fenced);
  // A capital X counts as checked, like the small one.
  events = parse("- [ ] a\n- [X] b\n", kAll);
  std::vector<bool> checked;
  for (const Event &e : events)
    if (e.tag == Tag::task_marker) checked.push_back(e.checked);
  EXPECT_EQ(checked, (std::vector<bool>{false, true}));
}

// Texts that equal their source bytes view the source; decoded ones are held by their events,
// and copies of those events hold their own.
TEST(Scanner, KeptEventsHoldTheTextsTheSourceDoesNotHave) {
  // The source is a named string because the events parsed below may point into it. It mixes
  // decoded texts, in the paragraph, the title and the info string, with texts that equal their
  // bytes.
  const std::string source = "a &amp; b [l]\n\n[l]: /u 'T&amp;'\n\n```x&amp;\ny\n```\n";
  std::vector<Event> events = parse(source);
  std::vector<Event> copies = events;
  // Starts with one default event so that both ways of copying are tried: push_back constructs new
  // events, and the assignment to front() replaces an existing one. That assignment is why the
  // expected list for assigned has "a & b |" twice.
  std::vector<Event> assigned(1);
  for (const Event &e : events)
    assigned.push_back(e);
  assigned.front() = events[1];
  // Destroys the originals before anything is read, so a copy that still pointed at text held by
  // its original would be caught out.
  events.clear();
  for (const auto *list : {&copies, &assigned}) {
    std::vector<std::string> texts;
    for (const Event &e : *list)
      if (!e.text.empty() || !e.title.empty())
        texts.push_back(std::string(e.text) + "|" + std::string(e.title));
    EXPECT_EQ(texts,
              (list == &copies
                   ? std::vector<std::string>{"a & b |", "/u|T&", "l|", "x&|", "y\n|"}
                   : std::vector<std::string>{"a & b |", "a & b |", "/u|T&", "l|", "x&|", "y\n|"}));
  }
  // a text equal to its bytes is a view of the source
  const auto plain = parse(source);
  // Index 3 follows the paragraph start, the text 'a & b ' and the link start. The letter l is
  // byte 11 of the source, since &amp; takes five bytes.
  EXPECT_EQ(plain[3].text, "l");
  EXPECT_EQ(plain[3].text.data(), source.data() + 11);
  EXPECT_FALSE(plain[3].held);
}

TEST(Scanner, EveryContainerEndRepeatsItsStartRange) {
  const auto events = parse("> - *a **b** [c](d)*\n>   ~~e~~\n\n|x|\n|-|\n|y|\n", kAll);
  // A stack of the containers still open. The pointers stay valid because events is not changed
  // during the loop.
  std::vector<const Event *> open;
  for (const Event &e : events) {
    if (e.kind == EventKind::start) open.push_back(&e);
    if (e.kind == EventKind::end) {
      // Stops the test here, as back() on an empty vector is undefined.
      ASSERT_FALSE(open.empty());
      EXPECT_EQ(open.back()->tag, e.tag);
      EXPECT_EQ(open.back()->range, e.range);
      open.pop_back();
    }
  }
  EXPECT_TRUE(open.empty());
}

// Lists and items, or block quotes, nested on one line, then lines that continue, split or
// close them at different depths: each list start shows its tightness ("t" tight, "l" loose).
TEST(Scanner, MarkersNestedOnOneLine) {
  // Adds a letter behind the range of each list start, so "+list[0,10)" becomes "+list[0,10)t".
  // The position only moves forward, which pairs the nth list start in the events with the nth
  // "+list[" in the picture.
  const auto with_tightness = [](const std::vector<Event> &events) {
    std::string out = picture(events);
    std::size_t at = 0;
    for (const Event &e : events) {
      if (e.kind != EventKind::start || e.tag != Tag::list) continue;
      at = out.find("+list[", at);
      at = out.find(')', at) + 1;
      out.insert(at, e.tight ? "t" : "l");
    }
    return out;
  };
  struct Nested {
    const char *source;
    const char *expected;
  };
  // The indent of a later line decides which levels stay open. In "1. 1. 1. a\n\n      b" the
  // contents start at columns 3, 6 and 9, so six spaces reach the second item only: the third list
  // ends, and the second is loose because a blank line parts its item's two blocks. In "- - -
  // a\n\n      b" the columns are 2, 4 and 6, so the same six spaces stay in the innermost list
  // and make that one loose. With no blank line before it, a less indented line of plain text
  // still continues the paragraph.
  static const Nested kCases[] = {
      {"1. 1. 1. a", "+list[0,10)t +item[0,10) +list[3,10)t +item[3,10) +list[6,10)t +item[6,10) "
                     "text[9,10)'a' -item -list -item -list -item -list"},
      {"- - - a\n      b\n",
       "+list[0,16)t +item[0,16) +list[2,16)t +item[2,16) +list[4,16)t +item[4,16) text[6,7)'a' "
       "soft[7,8)'' text[14,15)'b' -item -list -item -list -item -list"},
      {"1. 1. 1. a\n   b\n",
       "+list[0,16)t +item[0,16) +list[3,16)t +item[3,16) +list[6,16)t +item[6,16) text[9,10)'a' "
       "soft[10,11)'' text[14,15)'b' -item -list -item -list -item -list"},
      {"1. 1. 1. a\n   1. b\n",
       "+list[0,19)t +item[0,19) +list[3,19)t +item[3,11) +list[6,11)t +item[6,11) text[9,10)'a' "
       "-item -list -item +item[14,19) text[17,18)'b' -item -list -item -list"},
      {"1. 1. 1. a\n\n      b\n",
       "+list[0,20)t +item[0,20) +list[3,20)l +item[3,20) +list[6,11)t +item[6,11) text[9,10)'a' "
       "-item -list +p[18,20) text[18,19)'b' -p -item -list -item -list"},
      {"- - - a\n\n      b\n",
       "+list[0,17)t +item[0,17) +list[2,17)t +item[2,17) +list[4,17)l +item[4,17) +p[6,8) "
       "text[6,7)'a' -p +p[15,17) text[15,16)'b' -p -item -list -item -list -item -list"},
      {"1. 1. 1.\n", "+list[0,9)t +item[0,9) +list[3,9)t +item[3,9) +list[6,9)t +item[6,9) -item "
                     "-list -item -list -item -list"},
      {"* * * a\n* b\n",
       "+list[0,12)t +item[0,8) +list[2,8)t +item[2,8) +list[4,8)t +item[4,8) text[6,7)'a' -item "
       "-list -item -list -item +item[8,12) text[10,11)'b' -item -list"},
      {"- - - [x] a\n",
       "+list[0,12)t +item[0,12) +list[2,12)t +item[2,12) +list[4,12)t +item[4,12) task[6,9)'' "
       "text[10,11)'a' -item -list -item -list -item -list"},
      {"1. 1. |a|b|\n      |-|-|\n      |c|d|\n",
       "+list[0,36)t +item[0,36) +list[3,36)t +item[3,36) +table[6,36) +head[6,12) +cell[7,8) "
       "text[7,8)'a' -cell +cell[9,10) text[9,10)'b' -cell -head +row[30,36) +cell[31,32) "
       "text[31,32)'c' -cell +cell[33,34) text[33,34)'d' -cell -row -table -item -list -item "
       "-list"},
      {"> 1. 1. 1. a\n> b\n",
       "+quote[0,17) +list[2,17)t +item[2,17) +list[5,17)t +item[5,17) +list[8,17)t +item[8,17) "
       "text[11,12)'a' soft[12,13)'' text[15,16)'b' -item -list -item -list -item -list -quote"},
      {"1. 1. 1. 1. a\n         1. b\n      1. c\n   1. d\n1. e\n",
       "+list[0,52)t +item[0,47) +list[3,47)t +item[3,39) +list[6,39)t +item[6,28) +list[9,28)t "
       "+item[9,14) text[12,13)'a' -item +item[23,28) text[26,27)'b' -item -list -item "
       "+item[34,39) text[37,38)'c' -item -list -item +item[42,47) text[45,46)'d' -item -list "
       "-item +item[47,52) text[50,51)'e' -item -list"},
      {"1. 1. 1. 1.\n         x\n",
       "+list[0,23)t +item[0,23) +list[3,23)t +item[3,23) +list[6,23)t +item[6,23) +list[9,12)t "
       "+item[9,12) -item -list text[21,22)'x' -item -list -item -list -item -list"},
      {"1. 1. ```\n      code\n      ```\n",
       "+list[0,31)t +item[0,31) +list[3,31)t +item[3,31) +codeblock[6,31) text[16,21)'code\n' "
       "-codeblock -item -list -item -list"},
      {"- 1. 1. 1. a\n\n  b\n", "+list[0,18)l +item[0,18) +list[2,13)t +item[2,13) +list[5,13)t "
                                "+item[5,13) +list[8,13)t +item[8,13) text[11,12)'a' -item -list "
                                "-item -list -item -list +p[16,18) text[16,17)'b' -p -item -list"},
      {"1.\t1.\t1.\ta\n", "+list[0,11)t +item[0,11) +list[3,11)t +item[3,11) +list[6,11)t "
                          "+item[6,11) text[9,10)'a' -item -list -item -list -item -list"},
      {"> > > a",
       "+quote[0,7) +quote[2,7) +quote[4,7) +p[6,7) text[6,7)'a' -p -quote -quote -quote"},
      {"> > > a\n> > b\n", "+quote[0,14) +quote[2,14) +quote[4,14) +p[6,14) text[6,7)'a' "
                           "soft[7,8)'' text[12,13)'b' -p -quote -quote -quote"},
      {"> > > a\n> > > b\n", "+quote[0,16) +quote[2,16) +quote[4,16) +p[6,16) text[6,7)'a' "
                             "soft[7,8)'' text[14,15)'b' -p -quote -quote -quote"},
      {"> > >\n> > > x\n",
       "+quote[0,14) +quote[2,14) +quote[4,14) +p[12,14) text[12,13)'x' -p -quote -quote -quote"},
      {"> > > a\n\n> b\n", "+quote[0,8) +quote[2,8) +quote[4,8) +p[6,8) text[6,7)'a' -p -quote "
                           "-quote -quote +quote[9,13) +p[11,13) text[11,12)'b' -p -quote"},
      {">>>> a\n", "+quote[0,7) +quote[1,7) +quote[2,7) +quote[3,7) +p[5,7) text[5,6)'a' -p -quote "
                   "-quote -quote -quote"},
      {"> > > - - a\n> > >     b\n",
       "+quote[0,24) +quote[2,24) +quote[4,24) +list[6,24)t +item[6,24) +list[8,24)t +item[8,24) "
       "text[10,11)'a' soft[11,12)'' text[22,23)'b' -item -list -item -list -quote -quote -quote"},
      {"> 1. > 1. > a\n",
       "+quote[0,14) +list[2,14)t +item[2,14) +quote[5,14) +list[7,14)t +item[7,14) +quote[10,14) "
       "+p[12,14) text[12,13)'a' -p -quote -item -list -quote -item -list -quote"},
      {"   > > > a\n> > > > b\n",
       "+quote[3,21) +quote[5,21) +quote[7,21) +p[9,11) text[9,10)'a' -p +quote[17,21) +p[19,21) "
       "text[19,20)'b' -p -quote -quote -quote -quote"},
      {"> > > ```\n> > > x\n> y\n",
       "+quote[0,22) +quote[2,18) +quote[4,18) +codeblock[6,18) text[16,18)'x\n' -codeblock -quote "
       "-quote +p[20,22) text[20,21)'y' -p -quote"},
      {"> > > a\n> > > > b\n",
       "+quote[0,18) +quote[2,18) +quote[4,18) +p[6,8) text[6,7)'a' -p +quote[14,18) +p[16,18) "
       "text[16,17)'b' -p -quote -quote -quote -quote"},
  };
  for (const Nested &c : kCases)
    EXPECT_EQ(with_tightness(parse(c.source, kAll)), c.expected) << "source: " << c.source;
}

// Deep nesting must not exhaust the stack.
TEST(Scanner, SurvivesDeepNesting) {
  // Large enough that a call per nesting level would risk overflowing the stack. An overflow would
  // end the whole test process, so returning from parse is the real check here, and the test on
  // the events asks only that something came out.
  const std::size_t depth = 20000;
  for (const std::string &source :
       {std::string(depth, '>') + " a", std::string(depth, '*') + "a" + std::string(depth, '*'),
        std::string(depth, '[') + "a" + std::string(depth, ']'),
        std::string(depth * 2, '-').replace(0, 0, ""), [&] {
          // 20000 / 10 gives 2000 bullet markers on one line, each opening a list inside the item
          // before it.
          std::string s;
          for (std::size_t i = 0; i < depth / 10; ++i)
            s += "- ";
          return s + "x";
        }()}) {
    const auto events = parse(source, kAll);
    EXPECT_FALSE(events.empty());
  }
}

} // namespace

namespace {

// As in GFM, an escaped pipe in a cell is a pipe even inside a code span.
TEST(Scanner, EscapedPipeInACellIsAPipeInCode) {
  // In the source the cell reads `a\|b` with a single backslash, which is dropped from the code's
  // text.
  const auto events = parse("| x |\n| --- |\n| `a\\|b` |\n", kAll);
  bool found = false;
  for (const Event &e : events)
    if (e.tag == Tag::code) {
      EXPECT_EQ(e.text, "a|b");
      found = true;
    }
  // If the pipe had split the cell, neither half would hold a complete code span and the loop
  // would check nothing, so a code event must have been seen.
  EXPECT_TRUE(found);
}

// A table header must stand alone: a paragraph line above it keeps the lines a paragraph.
TEST(Scanner, TableDoesNotInterruptAParagraph) {
  // Tables are on here, so it is the line 'Para' that prevents one: the header and delimiter rows
  // become paragraph text joined by soft breaks.
  EXPECT_EQ(picture("Para\n| a |\n| --- |\n", kAll),
            "+p[0,19) text[0,4)'Para' soft[4,5)'' text[5,10)'| a |' soft[10,11)'' text[11,18)'| "
            "--- |' -p");
}

// Short rows are padded to the header's width until the padding budget is spent; later rows
// keep their own cells, so a wide header over many short rows costs linear memory.
TEST(Scanner, TablePaddingStopsAtItsBudget) {
  constexpr std::size_t columns = 200;
  std::string source;
  for (std::size_t c = 0; c < columns; ++c)
    source += "|a";
  source += "|\n";
  for (std::size_t c = 0; c < columns; ++c)
    source += "|-";
  source += "|\n";
  // Each body row has one cell and needs 199 more. If the budget were 1000, 1000 / 199 = 5 rows
  // would be filled completely and the sixth would get the remaining 1000 % 199 = 5 cells, six
  // with its own. The budget must be at least 199, or padded_rows - 1 below would wrap around.
  const std::size_t padded_rows = client_core::markdown::max_padded_cells / (columns - 1);
  // The extra rows make sure that some come after the budget is spent.
  const std::size_t rows = padded_rows + 50;
  for (std::size_t r = 0; r < rows; ++r)
    source += "|x\n";
  std::vector<std::size_t> cells_per_row;
  for (const Event &e : parse(source, kAll)) {
    if (e.kind == EventKind::start && e.tag == Tag::table_row) cells_per_row.push_back(0);
    // The header's cells arrive before the first table_row start, while the vector is still empty,
    // and are not counted.
    if (e.kind == EventKind::start && e.tag == Tag::table_cell && !cells_per_row.empty())
      ++cells_per_row.back();
  }
  ASSERT_EQ(cells_per_row.size(), rows);
  EXPECT_EQ(cells_per_row.front(), columns);
  EXPECT_EQ(cells_per_row[padded_rows - 1], columns);
  // The row in which the budget runs out: its own cell plus whatever padding was left.
  EXPECT_EQ(cells_per_row[padded_rows],
            1 + client_core::markdown::max_padded_cells % (columns - 1));
  EXPECT_EQ(cells_per_row.back(), 1u);
}

} // namespace
