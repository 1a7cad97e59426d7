// Documents and formatted chat text laid out as styled sections: formats by node kind, spoilers
// and secrets with their flags, code colours, lists, mentions and emoji, and the two questions
// the message view asks of a document. Static calls need no frame; the interactive ones run on a
// headless context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/models.hpp"
#include "code_highlight/code_highlight.hpp"
#include "screens/article_text.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/link_text.hpp"
#include "ui/toolkit/headless.hpp"

namespace {

namespace fmt = client_core::formatting;
namespace ef = ui::emoji_fonts;
using fmt::Kind;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::LayoutJob;
using ui::toolkit::TextFormat;

// The expected sizes below are written as offsets from these 14 points.
const FontId kBase{14.0f, FontFamily::proportional()};
const Color32 kInk = Color32::from_rgb(20, 20, 20);

// Only the kind, children and text are set. A test that needs an id, level, start or url sets it
// on the returned node, and leaving it out is itself a case in several tests.
fmt::Node node(Kind kind, std::vector<fmt::Node> children, std::string text = {}) {
  fmt::Node n;
  n.kind = kind;
  n.children = std::move(children);
  n.text = std::move(text);
  return n;
}
fmt::Node text(std::string t) { return node(Kind::text, {}, std::move(t)); }
fmt::Node para(std::vector<fmt::Node> children) {
  return node(Kind::paragraph, std::move(children));
}
// The label becomes a text child while the address goes into the url field, so a node of this kind
// built with node() alone has no url.
fmt::Node link_node(std::string url, std::string label) {
  fmt::Node n = node(Kind::link, {text(std::move(label))});
  n.url = std::move(url);
  return n;
}

// The font and font size keep their defaults, so the base font passed to render() applies unless a
// test sets them.
fmt::Document document(std::vector<fmt::Node> nodes) {
  fmt::Document doc;
  doc.mode = fmt::Mode::article;
  doc.nodes = std::move(nodes);
  return doc;
}

// With no flags secrets stay hidden and spoilers follow reveal_all.
const std::vector<bool> kNone;

// A source that fails to parse is reported and yields an empty document, so the test can go on
// without reading an empty optional.
fmt::Document parsed(std::string_view source) {
  auto doc = fmt::Document::parse(source, fmt::Mode::article);
  EXPECT_TRUE(doc.has_value()) << source;
  return doc.value_or(fmt::Document{});
}

// Static rendering: no members, no flags, no context.
article_ui::DocumentLayout render(const fmt::Document &doc, bool reveal_all = false,
                                  const std::vector<bool> &secrets = kNone,
                                  const std::vector<bool> &spoilers = kNone) {
  // The null context selects the static form, in which a closed spoiler reads "[spoiler]". With a
  // context it is drawn as bullets over its own text instead.
  return article_ui::document_job_interactive(doc, kBase, kInk, reveal_all, {}, 300.0f, secrets,
                                              spoilers, nullptr);
}

// The format of the section that holds the first byte of `word`.
TextFormat format_of(const LayoutJob &job, std::string_view word) {
  // The first match counts, so a word must not occur earlier in the text. If it is missing, no
  // section can hold the position and the default format comes back with the failure.
  const auto at = job.text.find(word);
  EXPECT_NE(at, std::string::npos) << word << " in " << job.text;
  for (const auto &section : job.sections)
    if (section.byte_begin <= at && at < section.byte_end) return section.format;
  ADD_FAILURE() << word;
  return {};
}

// Sections in order, inside the text, never empty.
void expect_sound_sections(const LayoutJob &job) {
  // `last` is the end of the previous section. Gaps between sections are allowed; overlaps, empty
  // sections and ends past the text are not.
  std::uint32_t last = 0;
  for (const auto &s : job.sections) {
    EXPECT_LE(last, s.byte_begin);
    EXPECT_LT(s.byte_begin, s.byte_end);
    EXPECT_LE(s.byte_end, job.text.size());
    last = s.byte_end;
  }
}

} // namespace

// Bold and italic combine to the same face in either nesting order. Each word keeps a trailing
// space inside its node, so the words stay apart in the joined text.
TEST(ArticleText, BoldAndItalicTakeTheirFaces) {
  const auto job = render(document({
                              node(Kind::heading, {text("Head")}),
                              para({text("plain "), node(Kind::bold, {text("strong ")}),
                                    node(Kind::italic, {text("slanted ")}),
                                    node(Kind::bold, {node(Kind::italic, {text("both ")})}),
                                    node(Kind::italic, {node(Kind::bold, {text("again ")})}),
                                    node(Kind::bold, {node(Kind::code, {}, "mono")})}),
                          }))
                       .job;
  struct Case {
    const char *word;
    FontFamily family;
    float spacing;
  };
  const Case cases[] = {
      {"Head", FontFamily::named(ef::kSansBold), 0.5f},
      {"plain", FontFamily::proportional(), 0.0f},
      {"strong", FontFamily::named(ef::kSansBold), 0.5f},
      {"slanted", FontFamily::named(ef::kSansItalic), 0.0f},
      {"both", FontFamily::named(ef::kSansBoldItalic), 0.5f},
      {"again", FontFamily::named(ef::kSansBoldItalic), 0.5f},
      {"mono", FontFamily::monospace(), 0.5f}, // code keeps the bold spacing around it
  };
  for (const Case &c : cases) {
    const auto f = format_of(job, c.word);
    EXPECT_EQ(f.font.family, c.family) << c.word;
    EXPECT_EQ(f.extra_letter_spacing, c.spacing) << c.word;
  }
}

// Bold goes from the font around it: serif body text becomes serif bold, and a heading is already
// serif bold before its inner bold is applied. The monospace font keeps its family, so there bold
// shows only in the 0.5 letter spacing.
TEST(ArticleText, BoldFollowsTheDocumentFont) {
  auto serif = document({node(Kind::heading, {text("Title "), node(Kind::bold, {text("loud")})}),
                         para({node(Kind::bold, {text("strong")}), text(" body")})});
  serif.font = "serif";
  const auto s = render(serif).job;
  EXPECT_EQ(format_of(s, "body").font.family, FontFamily::named(ef::kSerif));
  EXPECT_EQ(format_of(s, "strong").font.family, FontFamily::named(ef::kSerifBold));
  EXPECT_EQ(format_of(s, "Title").font.family, FontFamily::named(ef::kSerifBold));
  EXPECT_EQ(format_of(s, "loud").font.family, FontFamily::named(ef::kSansBold))
      << "bold of the serif bold face is the sans bold face";

  auto mono = document({para({node(Kind::bold, {text("strong")})})});
  mono.font = "mono";
  const auto m = format_of(render(mono).job, "strong");
  EXPECT_EQ(m.font.family, FontFamily::monospace());
  EXPECT_EQ(m.extra_letter_spacing, 0.5f);

  auto sans = document({});
  sans.font = "sans";
  // The document's own size replaces the 14 points of the base font.
  sans.font_size = 20;
  EXPECT_EQ(article_ui::document_font(sans, kBase), (FontId{20.0f, FontFamily::proportional()}));
}

// The three expected headings fit 12 - 1.5 × level points over the base: 7.5 for level 3, 10.5 for
// level 1 and 3 for level 6, to which 200 is clamped.
TEST(ArticleText, SizesOfHeadingsAndSizeSpans) {
  auto heading = [](std::optional<std::uint8_t> level) {
    fmt::Node h = node(Kind::heading, {text("H")});
    h.level = level;
    return h;
  };
  // Level 0 on a size span is raised to the minimum, while a span with no level keeps the size
  // around it.
  fmt::Node zero = node(Kind::font_size, {text("tiny")});
  zero.level = 0;
  fmt::Node unsized = node(Kind::font_size, {text("plain-size")});
  const auto job =
      render(document({heading(std::nullopt), heading(1), heading(200), para({zero, unsized})}))
          .job;
  std::vector<float> heading_sizes;
  // Only the headings have sections that start with "H", so this gathers their sizes in document
  // order.
  for (const auto &s : job.sections)
    if (job.text.substr(s.byte_begin, 1) == "H") heading_sizes.push_back(s.format.font.size);
  EXPECT_EQ(heading_sizes, (std::vector<float>{14.0f + 7.5f, 14.0f + 10.5f, 14.0f + 3.0f}))
      << "no level counts as 3; a level past 6 as 6";
  EXPECT_EQ(format_of(job, "tiny").font.size, article_ui::kMinDocumentPointSize);
  EXPECT_EQ(format_of(job, "plain-size").font.size, 14.0f);

  // However deep headings nest or small the document asks, no section is below the minimum.
  fmt::Node nested = text("deep");
  // Twenty headings are wrapped around one text, and the document size of 0 is raised to the
  // minimum before they are applied.
  for (int i = 0; i < 20; ++i) {
    fmt::Node h = node(Kind::heading, {std::move(nested)});
    h.level = 255;
    nested = std::move(h);
  }
  auto small = document({std::move(nested)});
  small.font_size = 0;
  const auto tiny = render(small).job;
  for (const auto &s : tiny.sections)
    EXPECT_GE(s.format.font.size, article_ui::kMinDocumentPointSize);
  EXPECT_EQ(article_ui::document_font(small, kBase).size, article_ui::kMinDocumentPointSize);
}

// The two blank paragraphs between the words and the rule leave a single empty line. Those after
// the rule leave nothing, not even the rule's own line feed.
TEST(ArticleText, TrailingBlankParagraphsLeaveNoLineFeed) {
  const auto job = render(document({para({text("last words")}), para({node(Kind::break_, {})}),
                                    para({}), node(Kind::rule, {}),
                                    para({node(Kind::break_, {}), node(Kind::break_, {})})}))
                       .job;
  EXPECT_EQ(job.text, "last words\n\n────────────");
  // Cutting trailing line feeds from the text must shorten or drop their sections too; one that
  // still ended past the text would fail here.
  expect_sound_sections(job);

  // When everything is blank, the trimming runs down to an empty text with no sections.
  const auto blank = render(document({para({node(Kind::break_, {})}), para({})})).job;
  EXPECT_EQ(blank.text, "");
  EXPECT_TRUE(blank.sections.empty());
}

// Blocks are told apart by marks in the plain text: a bar before a quote and before each cell, the
// callout's kind in capitals, a sign before the gallery. An attachment without an id reads as 0,
// and both file references end with a space, which is why one precedes "#channel:12".
TEST(ArticleText, BlocksAndTheirMarks) {
  fmt::Node callout = node(Kind::callout, {para({text("careful")})}, "warning");
  fmt::Node image = node(Kind::image, {});
  image.id = 3;
  fmt::Node channel = node(Kind::channel, {});
  channel.id = 12;
  const auto job =
      render(document({node(Kind::quote, {para({text("said")})}), callout,
                       node(Kind::table, {node(Kind::row, {node(Kind::cell, {text("a")}),
                                                           node(Kind::cell, {text("b")})})}),
                       para({image, node(Kind::attachment, {}), channel}),
                       node(Kind::gallery, {text("pics")}), para({text("x")})}))
          .job;
  EXPECT_EQ(job.text, "│ said\nWARNING: careful\n│ a│ b\n[attachment:3] [attachment:0] "
                      "#channel:12\n▧ pics\nx");
  EXPECT_TRUE(format_of(job, "said").font.family == FontFamily::named(ef::kSansItalic));
  EXPECT_EQ(format_of(job, "WARNING").background, article_ui::kCalloutBackground);
  // The label and the callout's own paragraph share the background, so it has to be passed down to
  // the children.
  EXPECT_EQ(format_of(job, "careful").background, article_ui::kCalloutBackground);
  EXPECT_EQ(format_of(job, "#channel").color, article_ui::kDocumentLinkColour);
  expect_sound_sections(job);
}

// A list with a start is numbered from it, so 5 gives "5." and "6."; one without a start gets
// bullets.
TEST(ArticleText, ListsNumberFromTheirStartAndIndentAtMostEightLevels) {
  fmt::Node list = node(
      Kind::list, {node(Kind::item, {para({text("a")})}), node(Kind::item, {para({text("b")})})});
  list.start = 5;
  EXPECT_EQ(render(document({list})).job.text, "5. a\n6. b");

  fmt::Node huge = node(Kind::list, {node(Kind::item, {text("x")}), node(Kind::item, {text("y")})});
  // Adding one to the largest 64-bit number would wrap to 0, so the second item repeats the number
  // instead.
  huge.start = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(render(document({huge})).job.text, "18446744073709551615. x\n18446744073709551615. y")
      << "the number saturates";

  fmt::Node nested = node(Kind::list, {node(Kind::item, {text("deepest")})});
  // Nine wraps around the first list make ten levels. Two spaces a level would put the deepest
  // item at 18, but the indent stops at 8 × 2 = 16.
  for (int level = 1; level < 10; ++level)
    nested = node(Kind::list, {node(Kind::item, {text("level"), std::move(nested)})});
  const auto deep = render(document({nested})).job.text;
  EXPECT_NE(deep.find("\n" + std::string(16, ' ') + "• deepest"), std::string::npos) << deep;
  EXPECT_EQ(deep.find(std::string(17, ' ')), std::string::npos);
  // The first 15 bytes are the bullet (3), " level" (6), the line feed (1), two spaces (2) and the
  // next bullet (3).
  EXPECT_EQ(deep.substr(0, 15), "• level\n  •");
}

// A hidden secret reads as eight bullets and three spaces, and a revealed one keeps the same three
// spaces. With the flags {false, true} only the second is shown; the third has no flag and stays
// hidden although reveal_all is true. Spoilers differ here, as they fall back to reveal_all.
TEST(ArticleText, SecretsShowBulletsUntilTheirFlagReveals) {
  const auto doc = document({para({node(Kind::secret, {}, "1111"), node(Kind::secret, {}, "2222"),
                                   node(Kind::secret, {}, "3333")})});
  const auto hidden = render(doc).job;
  EXPECT_EQ(hidden.text, "••••••••   ••••••••   ••••••••   ");
  EXPECT_EQ(format_of(hidden, "••").font.family, FontFamily::monospace());
  EXPECT_EQ(format_of(hidden, "••").background, article_ui::kSecretBackground);
  EXPECT_EQ(render(doc, true, {false, true}).job.text, "••••••••   2222   ••••••••   ")
      << "secrets past the flags stay hidden, whatever reveal-all says";
}

// The flags open the first spoiler and close the second, even under reveal_all; the third has no
// flag and follows reveal_all.
TEST(ArticleText, SpoilersTakeTheirFlagsThenRevealAll) {
  const auto doc = document(
      {para({node(Kind::spoiler, {text("one")}), text(" "), node(Kind::spoiler, {text("two")}),
             text(" "), node(Kind::spoiler, {text("three")})})});
  for (const bool all : {false, true}) {
    const auto out = render(doc, all, kNone, {true, false});
    EXPECT_EQ(out.job.text, all ? "one [spoiler] three" : "one [spoiler] [spoiler]");
    ASSERT_EQ(out.spoilers.size(), 3u);
    // Ranges are half-open byte offsets: "one" is 0 to 3, the space is at 3, and the nine bytes of
    // "[spoiler]" run from 4 to 13.
    EXPECT_EQ(out.spoilers[0], (fmt::ByteRange{0, 3}));
    EXPECT_EQ(out.spoilers[1], (fmt::ByteRange{4, 13}));
    EXPECT_EQ(format_of(out.job, "[spoiler]").background, article_ui::kSpoilerBackground);
  }
}

TEST(ArticleText, ANestedSpoilerInAClosedOneTakesNoFlag) {
  // The outer spoiler takes the first flag (closed), its inner one none; the last spoiler takes
  // the second flag. The secret inside keeps its flag's place, so the later secret reads its own.
  const auto doc = document({para({node(Kind::spoiler, {node(Kind::spoiler, {text("inner")}),
                                                        node(Kind::secret, {}, "hidden")}),
                                   text(" "), node(Kind::spoiler, {text("open")}), text(" "),
                                   node(Kind::secret, {}, "shown")})});
  // If the inner spoiler used a flag, "open" would be past the list and close. If the hidden
  // secret used none, the later one would read the first flag and show bullets. Secrets are
  // counted inside a closed spoiler, nested spoilers are not.
  const auto out = render(doc, false, {false, true}, {false, true});
  EXPECT_EQ(out.job.text, "[spoiler] open shown   ");
  // The result lists ranges only for spoilers that took a flag, so an index into it is also an
  // index into the flags.
  ASSERT_EQ(out.spoilers.size(), 2u);
  EXPECT_EQ(out.spoilers[0], (fmt::ByteRange{0, 9}));
  EXPECT_EQ(out.spoilers[1], (fmt::ByteRange{10, 14}));
}

// With a context a closed spoiler keeps its line breaks and formats and replaces the other
// characters one by one with bullets, so its layout resembles the open text.
TEST(ArticleText, AClosedSpoilerIsBulletsOverItsOwnFormats) {
  ui::toolkit::Headless headless;
  const auto doc = document({para(
      {node(Kind::spoiler, {text("ab"), node(Kind::break_, {}), node(Kind::bold, {text("cd")}),
                            node(Kind::spoiler, {text("ef")}), node(Kind::secret, {}, "key")}),
       text(" "), link_node("https://after.example", "after"), node(Kind::spoiler, {text("gh")}),
       node(Kind::secret, {}, "last")})});
  // One flag for the outer spoiler (closed), one for the last (open); the nested spoiler takes
  // none, the secret inside takes its flag but stays hidden.
  const auto out = article_ui::document_job_interactive(
      doc, kBase, kInk, false, {}, 300.0f, {true, true}, {false, true}, &headless.ctx());
  // The 15 bullets after the break are 2 for "cd", 2 for "ef" and 11 for the secret's hidden form
  // of eight bullets and three spaces. Its flag is true, but showing the key would give 3 + 3 = 6
  // and betray that it was revealed.
  std::string covered = "••\n"; // "ab", a break, then "cd", "ef" and the secret's 11 characters
  for (int i = 0; i < 15; ++i)
    covered += "•";
  EXPECT_EQ(out.job.text, covered + " aftergh" + "last   ");
  ASSERT_EQ(out.spoilers.size(), 2u);
  // A bullet takes 3 bytes in UTF-8, so the range covers 17 × 3 + 1 = 52 bytes, more than the text
  // it hides.
  EXPECT_EQ(out.spoilers[0], (fmt::ByteRange{0, covered.size()}));
  EXPECT_EQ(out.spoilers[1].end - out.spoilers[1].start, 2u);
  EXPECT_EQ(format_of(out.job, "after").color, article_ui::kDocumentLinkColour);
  // The bold part starts after two bullets and the line feed, at byte 7. It must still be a
  // section of its own, 6 bytes long for the two characters of "cd".
  const auto bold_at = std::string("••\n").size();
  const auto bold = std::ranges::find_if(out.job.sections,
                                         [&](const auto &s) { return s.byte_begin == bold_at; });
  ASSERT_NE(bold, out.job.sections.end());
  EXPECT_EQ(bold->format.font.family, FontFamily::named(ef::kSansBold));
  EXPECT_EQ(bold->byte_end - bold->byte_begin, 2 * std::string("•").size());
  expect_sound_sections(out.job);
}

// The block's children are joined before colouring, so a keyword in the second text is found as
// well. Words and spaces that are no token of the language keep the ink colour.
TEST(ArticleText, CodeBlocksAreColouredByTheirLanguage) {
  fmt::Node block = node(Kind::code_block, {text("SELECT 1 "), text("from t")}, "sql");
  const auto job = render(document({block, para({text("after")})})).job;
  EXPECT_EQ(job.text, "SELECT 1 from t\nafter") << "the block ends with a line feed";
  const auto keyword = format_of(job, "SELECT");
  EXPECT_EQ(keyword.color, Color32::from_rgb(121, 64, 177));
  EXPECT_EQ(keyword.font.family, FontFamily::monospace());
  EXPECT_EQ(keyword.background, article_ui::kCodeBackground);
  EXPECT_EQ(format_of(job, "1").color, Color32::from_rgb(25, 121, 145));
  EXPECT_EQ(format_of(job, "from").color, Color32::from_rgb(121, 64, 177));
  EXPECT_EQ(format_of(job, " t").color, kInk);

  // In a "text" block SELECT is no keyword. The line feed it already ends with is trimmed at the
  // end of the document.
  const auto plain = render(document({node(Kind::code_block, {text("SELECT 1\n")}, "text")})).job;
  EXPECT_EQ(plain.text, "SELECT 1");
  for (const auto &s : plain.sections)
    EXPECT_EQ(s.format.color, kInk);
}

// Known emoji names become their characters, while an unknown name and the node with an id read as
// the name between colons. Mentions are looked up by public_user_id: 7 and 8 give names, 9 is not
// among the members and keeps its number, and a missing id reads as 0.
TEST(ArticleText, EmojiByNameAndMentionsByMember) {
  fmt::Node with_id = node(Kind::emoji, {}, "custom");
  with_id.id = 5;
  const auto emoji =
      render(document({para({node(Kind::emoji, {}, "grinning_face"), node(Kind::emoji, {}, "smile"),
                             node(Kind::emoji, {}, "heart"), node(Kind::emoji, {}, "thumbsup"),
                             node(Kind::emoji, {}, "nope"), with_id})}))
          .job;
  EXPECT_EQ(emoji.text, "\xF0\x9F\x98\x80\xF0\x9F\x98\x84\xE2\x9D\xA4\xEF\xB8\x8F\xF0\x9F\x91\x8D"
                        ":nope::custom:");

  client_core::models::ChatMember ann;
  ann.public_user_id = 7;
  ann.username = "ann";
  ann.username_color = "#FF0000..#0000FF";
  ann.show_username_color = true;
  client_core::models::ChatMember bob;
  bob.public_user_id = 8;
  bob.username = "bob";
  const std::vector members{ann, bob};
  auto mention = [](std::optional<std::int64_t> id) {
    fmt::Node n = node(Kind::mention, {});
    n.id = id;
    return n;
  };
  const auto doc = document({para({mention(7), text(" "), mention(8), text(" "), mention(9),
                                   text(" "), mention(std::nullopt)})});
  const auto job = article_ui::document_job_interactive(doc, kBase, kInk, false, members, 300.0f,
                                                        kNone, kNone, nullptr)
                       .job;
  EXPECT_EQ(job.text, "@ann @bob @user:9 @user:0");
  std::vector<Color32> ann_colours;
  // "@ann" fills the first four bytes, with one section for each character because of the colour
  // gradient.
  for (const auto &s : job.sections)
    if (s.byte_begin < 4) ann_colours.push_back(s.format.color);
  // The four characters stand at 0, 1/3, 2/3 and 1 between the two colours, so red falls 255, 170,
  // 85, 0 while blue rises the same way.
  EXPECT_EQ(ann_colours,
            (std::vector<Color32>{Color32::from_rgb(255, 0, 0), Color32::from_rgb(170, 0, 85),
                                  Color32::from_rgb(85, 0, 170), Color32::from_rgb(0, 0, 255)}));
  EXPECT_EQ(format_of(job, "@bob").color, article_ui::kDocumentLinkColour) << "no colour shown";
  EXPECT_EQ(format_of(job, "@user:9").color, article_ui::kDocumentLinkColour);

  // Animated on a context, the mention's characters still get a colour each.
  ui::toolkit::Headless headless;
  const auto live = article_ui::document_job_interactive(doc, kBase, kInk, false, members, 300.0f,
                                                         kNone, kNone, &headless.ctx());
  EXPECT_EQ(live.job.text, job.text);
}

// Chat text is rendered with nothing revealed: the spoiler and the secret must be missing from the
// job's text itself, not just painted over, and their label and bullets appear instead.
TEST(ArticleText, MarkdownJobIsStaticChatText) {
  const std::string source =
      "**bold** *it* ||hidden|| `code` ****1234****\n\n```sql\nselect 1\n```";
  const auto job = article_ui::markdown_job(source, kBase, kInk, 250.0f);
  EXPECT_EQ(job.wrap_width, 250.0f);
  EXPECT_EQ(job.text.find("hidden"), std::string::npos);
  EXPECT_EQ(job.text.find("1234"), std::string::npos);
  EXPECT_NE(job.text.find("[spoiler]"), std::string::npos) << job.text;
  EXPECT_NE(job.text.find("••••••••   "), std::string::npos) << job.text;
  EXPECT_EQ(format_of(job, "bold").font.family, FontFamily::named(ef::kSansBold));
  EXPECT_EQ(format_of(job, "code").background, article_ui::kCodeBackground);
  EXPECT_EQ(format_of(job, "select").color, Color32::from_rgb(121, 64, 177));
  expect_sound_sections(job);

  // What does not parse as a document is the linkified text.
  const std::string bad = std::string(40, '>') + " nested too deep, see velmora.app";
  ASSERT_FALSE(fmt::Document::parse(bad, fmt::Mode::article));
  EXPECT_EQ(article_ui::markdown_job(bad, kBase, kInk, 250.0f),
            ui::link_text::linkified_text_job(bad, kBase, kInk, 250.0f));
}

// Children are searched at depth, so a spoiler inside bold counts, while a secret does not,
// whether it is nested or not.
TEST(ArticleText, SecretsAreNoSpoilers) {
  const fmt::Node secrets =
      para({node(Kind::secret, {}, "1234"), node(Kind::bold, {node(Kind::secret, {}, "5")})});
  EXPECT_FALSE(article_ui::has_spoilers(secrets));
  EXPECT_TRUE(
      article_ui::has_spoilers(para({node(Kind::bold, {node(Kind::spoiler, {text("x")})})})));
}

TEST(ArticleText, FirstLinkSkipsHiddenNodes) {
  // The link inside the spoiler comes first in the document, so it wins as soon as spoilers are
  // revealed and is passed over otherwise.
  const std::vector<fmt::Node> nodes{node(Kind::spoiler, {link_node("https://a.example", "a")}),
                                     link_node("https://b.example", "b")};
  EXPECT_EQ(article_ui::first_document_link(nodes, false), "https://b.example");
  EXPECT_EQ(article_ui::first_document_link(nodes, true), "https://a.example");

  const std::vector<fmt::Node> secret{node(Kind::secret, {link_node("https://s.example", "s")}),
                                      link_node("https://b.example", "b")};
  EXPECT_EQ(article_ui::first_document_link(secret, true), "https://b.example")
      << "secrets are never searched";

  // A link's own url is taken before its children are looked at.
  fmt::Node inner = link_node("https://outer.example", "outer");
  inner.children.push_back(link_node("https://inner.example", "inner"));
  EXPECT_EQ(article_ui::first_document_link(std::vector{inner}, false), "https://outer.example");
  // The search stops at the first link even when it has no url: neither its child nor the link
  // after it is used.
  const std::vector<fmt::Node> no_url{node(Kind::link, {link_node("https://child.example", "c")}),
                                      link_node("https://b.example", "b")};
  EXPECT_EQ(article_ui::first_document_link(no_url, false), std::nullopt)
      << "a link without a url ends the search";
  // A javascript: address is not returned, and the result is empty.
  EXPECT_EQ(
      article_ui::first_document_link(std::vector{link_node("javascript:alert(1)", "x")}, false),
      std::nullopt);

  // The first link stands in a code span, so it is text and is never found. That leaves the
  // spoiler's link when revealed and the last one when not.
  const auto doc = parsed(
      "`[c](https://code.example)` ||[h](https://hidden.example)|| [s](https://shown.example)");
  EXPECT_EQ(article_ui::first_document_link(doc.nodes, false), "https://shown.example");
  EXPECT_EQ(article_ui::first_document_link(doc.nodes, true), "https://hidden.example");
}

// A node's own text comes before its children's, and siblings follow in order: "a", then "b" and
// the nested "c", then "d".
TEST(ArticleText, CodeTextAndDepthAreBounded) {
  EXPECT_EQ(article_ui::render::code_text(std::vector{
                node(Kind::bold, {text("b"), node(Kind::italic, {text("c")})}, "a"), text("d")}),
            "abcd");
  // A tree far deeper than any checked document renders without running out of stack.
  fmt::Node deep = text("core");
  // The tree is built from the inside out, moving the finished part into its new parent so that it
  // is not copied on each turn. Bold and italic alternate, and the text at the bottom must still
  // come out.
  for (int i = 0; i < 5000; ++i) {
    fmt::Node outer = node(i % 2 ? Kind::bold : Kind::italic, {});
    outer.children.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const auto job = render(document({para({std::move(deep)})})).job;
  EXPECT_EQ(job.text, "core");
  EXPECT_EQ(article_ui::render::code_text({}), "");
}
