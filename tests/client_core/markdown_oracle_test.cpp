// The scanner checked against md4c, an independent CommonMark parser, on a corpus of inputs:
// the same HTML (structure and text), md4c's text pieces lying inside our text ranges, and
// the range invariants the converters rely on.

#include "client_core/markdown.hpp"
#include "client_core/markdown_html.hpp"

#include <gtest/gtest.h>
#include <md4c-html.h>
#include <md4c.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using client_core::markdown::Event;
using client_core::markdown::EventKind;
using client_core::markdown::Options;
using client_core::markdown::Tag;

constexpr unsigned kMd4cFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
constexpr Options kAllExtensions{.tables = true, .strikethrough = true, .task_lists = true};

void replace_all(std::string &s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Line breaks between tags carry no meaning; both sides drop them.
std::string normalize(std::string html) {
  replace_all(html, ">\n", ">");
  replace_all(html, "\n<", "<");
  return html;
}

std::string md4c_html(const std::string &source) {
  std::string out;
  md_html(
      source.data(), static_cast<MD_SIZE>(source.size()),
      [](const MD_CHAR *text, MD_SIZE size, void *user) {
        static_cast<std::string *>(user)->append(text, size);
      },
      &out, kMd4cFlags, MD_HTML_FLAG_XHTML);
  replace_all(out,
              "<li class=\"task-list-item\"><input type=\"checkbox\" "
              "class=\"task-list-item-checkbox\" disabled checked>",
              "<li>[x] ");
  replace_all(out,
              "<li class=\"task-list-item\"><input type=\"checkbox\" "
              "class=\"task-list-item-checkbox\" disabled>",
              "<li>[ ] ");
  // md4c puts the box of a loose item before its paragraph, we put it inside
  replace_all(out, "[x] <p>", "<p>[x] ");
  replace_all(out, "[ ] <p>", "<p>[ ] ");
  return normalize(out);
}

struct Piece {
  std::size_t start;
  std::size_t size;
};

// md4c's normal text pieces that point into the input, as byte ranges.
std::vector<Piece> md4c_text_pieces(const std::string &source) {
  struct State {
    const std::string *source;
    std::vector<Piece> pieces;
  } state{&source, {}};
  MD_PARSER parser{};
  parser.flags = kMd4cFlags;
  parser.enter_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
  parser.leave_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
  parser.enter_span = [](MD_SPANTYPE, void *, void *) { return 0; };
  parser.leave_span = [](MD_SPANTYPE, void *, void *) { return 0; };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *user) {
    auto *st = static_cast<State *>(user);
    const char *begin = st->source->data();
    if (type == MD_TEXT_NORMAL && text >= begin && text + size <= begin + st->source->size() &&
        size > 0)
      st->pieces.push_back({static_cast<std::size_t>(text - begin), size});
    return 0;
  };
  md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &state);
  return state.pieces;
}

std::string decode_entities(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&amp;", "&"},   {"&lt;", "<"},          {"&gt;", ">"},
        {"&quot;", "\""}, {"&copy;", "\xC2\xA9"}, {"&nbsp;", "\xC2\xA0"}};
    bool done = false;
    for (const auto &[name, value] : kNamed) {
      if (s.substr(i, name.size()) == name) {
        out += value;
        i += name.size() - 1;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (s.substr(i, 2) == "&#") {
      const std::size_t semi = s.find(';', i);
      if (semi != std::string_view::npos) {
        const std::string digits(s.substr(i + 2, semi - i - 2));
        const unsigned long cp = digits[0] == 'x' || digits[0] == 'X'
                                     ? std::stoul(digits.substr(1), nullptr, 16)
                                     : std::stoul(digits);
        if (cp < 0x80)
          out += static_cast<char>(cp);
        else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i = semi;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Checks the range invariants; returns the first broken one, or an empty text.
std::string check_invariants(const std::string &source, const std::vector<Event> &events) {
  int code_block_depth = 0;
  std::vector<Tag> open;
  for (const Event &e : events) {
    const auto &r = e.range;
    if (r.start > r.end || r.end > source.size()) return "range outside the source";
    const std::string_view slice = std::string_view(source).substr(r.start, r.end - r.start);
    if (e.kind == EventKind::start) open.push_back(e.tag);
    if (e.kind == EventKind::end) open.pop_back();
    if (e.tag == Tag::code_block) code_block_depth += e.kind == EventKind::start ? 1 : -1;
    if (e.kind == EventKind::leaf && e.tag == Tag::text && code_block_depth == 0) {
      const bool in_autolink =
          !open.empty() && open.back() == Tag::link && r.start > 0 && source[r.start - 1] == '<';
      // a run that starts with an escaped character keeps that character as it is
      std::size_t backslashes = 0;
      while (backslashes < r.start && source[r.start - 1 - backslashes] == '\\')
        ++backslashes;
      const std::string decoded = backslashes % 2 == 1 && !slice.empty()
                                      ? std::string(1, slice[0]) + decode_entities(slice.substr(1))
                                      : decode_entities(slice);
      if (!in_autolink && decoded != e.text)
        return "text slice '" + std::string(slice) + "' is not its text '" + std::string(e.text) + "'";
    }
    if (e.kind != EventKind::start && e.tag != Tag::code) continue;
    switch (e.tag) {
    case Tag::strong:
      if (!(slice.starts_with("**") || slice.starts_with("__"))) return "strong without its marker";
      break;
    case Tag::emphasis:
      if (!(slice.starts_with("*") || slice.starts_with("_"))) return "emphasis without its marker";
      break;
    case Tag::strikethrough:
      if (!slice.starts_with("~") || !slice.ends_with("~"))
        return "strikethrough without its markers";
      break;
    case Tag::code:
      if (!slice.starts_with("`") || !slice.ends_with("`")) return "code without its backticks";
      break;
    case Tag::link:
      if (!(slice.starts_with("[") || slice.starts_with("<"))) return "link without its bracket";
      break;
    case Tag::image:
      if (!slice.starts_with("![")) return "image without its marker";
      break;
    case Tag::heading:
      if (!(slice.starts_with("#") || slice.ends_with("=") || slice.ends_with("-") ||
            slice.ends_with("\n")))
        return "heading without its marker";
      break;
    case Tag::code_block:
      if (e.fenced && !(slice.starts_with("```") || slice.starts_with("~~~")))
        return "code block without its fence";
      break;
    default:
      break;
    }
  }
  return {};
}

void expect_agreement(const std::string &source) {
  const auto events = client_core::markdown::parse(source, kAllExtensions);
  const std::string ours = normalize(velmora::testing::render_html(events));
  EXPECT_EQ(ours, md4c_html(source)) << "source:\n" << source;
  EXPECT_EQ(check_invariants(source, events), "") << "source:\n" << source;
  // a scan for code and links gives exactly those events, with tables on and off
  for (const Options &options : {Options{}, kAllExtensions}) {
    Options code_only = options;
    code_only.code_and_links_only = true;
    EXPECT_TRUE(client_core::markdown::parse(source, code_only) ==
                velmora::testing::code_and_link_events(
                    options.tables ? events : client_core::markdown::parse(source, options)))
        << "code and links differ from a full scan's, source:\n"
        << source;
  }
  // every piece of text md4c reads must lie inside one of our text or code ranges
  for (const Piece &p : md4c_text_pieces(source)) {
    bool covered = false;
    for (const Event &e : events)
      if ((e.tag == Tag::text || e.tag == Tag::code) && e.range.start <= p.start &&
          p.start + p.size <= e.range.end)
        covered = true;
    EXPECT_TRUE(covered) << "md4c text '" << source.substr(p.start, p.size) << "' at " << p.start
                         << " lies in no text range of:\n"
                         << source;
  }
}

const char *const kCorpus[] = {
    "Hello *world* and **strong** and __under__ and _it_.",
    "# Title\n\nSome text\nover lines.\n\n## Second ##\n",
    "Setext\n======\n\nOther\n---\n",
    "> quote\n> more\nlazy\n\n> > nested\n",
    "- a\n- b\n  - c\n  - d\n- e\n",
    "1. one\n2. two\n\n   para\n3. three\n",
    "5) five\n6) six\n",
    "* tight\n* list\n\n+ other\n+ marker\n",
    "```c++\nint x = 1;\n\nreturn x;\n```\n",
    "~~~\nunclosed\n",
    "    indented\n    code\n\n    more\n",
    "<div>\n*not parsed*\n</div>\n\nafter\n",
    "<!-- comment -->\ntext\n",
    "a <span class=\"x\">b</span> c <!-- d --> e",
    "`code` and ``co`de`` and ` spaced `",
    "[link](http://example.com \"Title\") and ![img](a.png 'alt title')",
    "[ref] and [other][ref] and [ref][]\n\n[ref]: /url \"T\"\n",
    "<http://example.com/a?b=c> and <me@example.com>",
    "Escapes: \\* \\_ \\` \\[ \\] \\\\ \\# and a \\q",
    "Entities: &amp; &lt; &copy; &#65; &#x42; &bogus;",
    "Line  \nbreak and\\\nanother",
    "***strong em*** and *em **strong** em*",
    "**a*b*c** _a_b_ *a*b*",
    "~~strike~~ and ~single~ and ~~~not~~~",
    "- [x] done\n- [ ] todo\n- not a task\n",
    "| a | b |\n| --- | :---: |\n| 1 | 2 |\n| 3 |\n",
    "Para\n| a | b |\n| --- | --- |\n| 1 | 2 |\n",
    "***\n---\n___\n",
    "- a\n\n  b\n- c\n",
    "> - a\n>   b\n> - c\n",
    "Текст *курсив* и **жирный** — «цитата».",
    "emoji 😀 *em😀* **😀**",
    "a*\"b\"*c and a_\"b\"_c",
    "[a [b] c](d) [nested [link](x)](y)",
    "![outer ![inner](i.png)](o.png)",
    "*a [b* c](d)",
    "`unclosed code and *em*",
    "<a href=\"x\">raw</a> and <b>",
    "1. a\n1. b\n1. c\n",
    "- \n  empty first line\n",
    "foo\n    not code\n",
    "> ```\n> code in quote\n> ```\n",
    "Trailing spaces   \n",
    "a\n\n\n\nb",
    "\tTab indented\n",
    "- a\n\t- b\n",
    "[foo]: /bar\n[foo]\n",
    "**unclosed bold\n\n_unclosed em",
    "| a |\n| --- |\n\n|b|\n",
    "x ||spoiler|| and ~~gone~~",
    "Mixed `code **not bold**` end",
    "h1\n# h2\n> q\n- l\n1. o\n```\nc\n```\n",
};

TEST(ScannerOracle, AgreesWithMd4cOnTheCorpus) {
  for (const char *source : kCorpus)
    expect_agreement(source);
}

// Random documents made of fragments both parsers read the same way. Bare "~" runs are left
// out: md4c opens and closes them by white space alone, where GFM applies the emphasis
// flanking rules (which we follow). Entities stand between spaces: md4c judges flanking by
// the decoded character, CommonMark by the source text. Punctuation stands between spaces:
// md4c does not apply the rule of three to runs that punctuation lets both open and close, so
// bare delimiter runs have a space on one side. Lines carry no trailing spaces, no tabs and
// no bare backticks: md4c trims HTML block lines, expands tabs inside fenced code and trims
// code spans at line ends, where CommonMark keeps them (the corpus above covers those). No bare
// "(": md4c lets a code span that starts inside a link destination win over the link. Emoji stand
// between spaces: md4c follows CommonMark 0.30, where symbols are not punctuation for flanking.
TEST(ScannerOracle, AgreesWithMd4cOnGeneratedDocuments) {
  static const char *const kInline[] = {"word",
                                        " ",
                                        "  ",
                                        " *",
                                        "* ",
                                        " **",
                                        "** ",
                                        " _",
                                        "_ ",
                                        " __",
                                        "__ ",
                                        "[",
                                        "]",
                                        " ) ",
                                        "![",
                                        "\\*",
                                        "\\_",
                                        " &amp; ",
                                        " &#35; ",
                                        "<b>",
                                        "</b>",
                                        " <http://a.b/c> ",
                                        "x",
                                        "é",
                                        " 😀 ",
                                        " ! ",
                                        " \" ",
                                        " . ",
                                        " , ",
                                        " - ",
                                        "a_b",
                                        "[a](http://u)",
                                        "[a](</u v> \"t\")",
                                        "`c`",
                                        "**b**",
                                        "*i*",
                                        "~~s~~",
                                        " \\ ",
                                        " | ",
                                        " < ",
                                        " > ",
                                        " & ",
                                        "[r]",
                                        "[r][]",
                                        "foo*bar*",
                                        "_x_y",
                                        "12",
                                        " : ",
                                        " @ "};
  static const char *const kLineStart[] = {"",       "",       "",     "",    "# ",  "## ",
                                           "> ",     "- ",     "* ",   "1. ", "2) ", "    ",
                                           "- [x] ", "- [ ] ", "> - ", "  "};
  static const char *const kBlocks[] = {"```\ncode *x*\n```\n",
                                        "---\n",
                                        "\n",
                                        "\n",
                                        "\n",
                                        "[r]: http://ref \"T\"\n",
                                        "<div>\nraw\n</div>\n\n",
                                        "| h | k |\n| --- | --- |\n| c | d |\n\n",
                                        "Title\n===\n"};
  std::mt19937 rng(20240611);
  auto pick = [&rng](const auto &list) {
    return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(rng)];
  };
  for (int doc = 0; doc < 1500; ++doc) {
    std::string source;
    const int lines = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int l = 0; l < lines; ++l) {
      if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) {
        source += pick(kBlocks);
        continue;
      }
      source += pick(kLineStart);
      const int pieces = std::uniform_int_distribution<int>(1, 10)(rng);
      for (int p = 0; p < pieces; ++p)
        source += pick(kInline);
      while (!source.empty() && source.back() == ' ')
        source.pop_back();
      source += '\n';
    }
    expect_agreement(source);
    if (::testing::Test::HasFailure() && !std::getenv("ORACLE_ALL")) break;
  }
}

} // namespace
