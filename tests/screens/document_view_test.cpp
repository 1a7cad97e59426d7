// The document view on a headless context: how a document is cut into text pieces, media grids
// and boxes, and how its spoilers, secrets and sections answer clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "screens/article_text.hpp"
#include "screens/document_view.hpp"
#include "screens/root_view.hpp"
#include "ui/effects.hpp"
#include "ui/root_window.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace document_view_test {
namespace {

namespace fmt = client_core::formatting;
namespace dv = document_view;
using fmt::Kind;
using ui::toolkit::Color32;
using ui::toolkit::Context;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// Trees of nodes, built by hand or parsed from source, are laid out into a DocumentView, and its
// pieces, boxes, media, toggles and sections are compared with expected text and geometry. The
// layout tests build a view inside a headless pass and check it there. The interaction tests
// mostly go through Frame, which builds a new view in each pass, so what a click opened has to
// survive in the context under the part's id. A test therefore runs one pass to learn where things
// lie, acts, runs again and reads the new view.
const Color32 kInk = Color32::from_rgb(20, 20, 20);
// Each build gets the same salt, so an id read from one pass still names the same part in the
// next. The tests that store a flag under a toggle's or secret's id rely on that.
const Id kSalt = Id::from_text("doc");

// The meaning of the text depends on the kind: a callout's word, a section's title, a secret's
// hidden characters or plain text. Children are taken by value and moved in, so a tree can be
// written as one nested expression.
fmt::Node node(Kind kind, std::vector<fmt::Node> children = {}, std::string text = {}) {
  fmt::Node n;
  n.kind = kind;
  n.children = std::move(children);
  n.text = std::move(text);
  return n;
}
fmt::Node text(std::string t) { return node(Kind::text, {}, std::move(t)); }
// Numbers start at one, while MediaSize entries and placeholder_index start at zero:
// placeholder(1) takes the size stored under 0. The number is written to both the url and the id,
// because the two must agree for the node to count as a placeholder.
fmt::Node placeholder(int n) {
  fmt::Node p = node(Kind::image);
  p.url = "attachment-index:" + std::to_string(n);
  p.id = n;
  return p;
}

// Skips the parser, so a test can lay out trees of an exact shape, such as an item without
// children or a list starting at the largest number.
fmt::Document document(std::vector<fmt::Node> nodes) {
  fmt::Document doc;
  doc.mode = fmt::Mode::article;
  doc.nodes = std::move(nodes);
  return doc;
}

// An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded with
// EXPECT and the caller goes on with an empty document.
fmt::Document parsed(std::string_view source) {
  auto doc = fmt::Document::parse(source, fmt::Mode::article);
  EXPECT_TRUE(doc.has_value()) << source;
  return doc.value_or(fmt::Document{});
}

// Without sizes no placeholder has a known picture, and it is laid out as text. The default width
// of 400 is the figure behind the row and limit sums in the tests below.
dv::DocumentView build(Context &ctx, const fmt::Document &doc,
                       std::vector<dv::MediaSize> sizes = {}, float width = 400.0f) {
  return dv::DocumentView::with_media(ctx, doc, kInk, false, {}, width, kSalt, sizes);
}

// This is the text as laid out, not as written: a closed spoiler gives its bullets here and an
// unsized placeholder its bracketed number.
std::string piece_text(const dv::Piece &piece) { return piece.galley->job->text; }

// Runs one pass that builds the view and paints it at the origin; returns the view painted.
struct Frame {
  // One headless context serves all passes of a test, so stored flags, animations and the pointer
  // carry over from one run to the next.
  ui::toolkit::Headless headless;
  fmt::Document doc;
  std::vector<dv::MediaSize> sizes;
  // Replaced in each pass. References into its pieces or sections end with the next run, so tests
  // copy a range or rect they need later and fetch the piece again.
  dv::DocumentView view;
  dv::Shown shown;

  // The closure holds a pointer to this Frame and reads doc and sizes when the pass runs, so they
  // may be set up to the moment of run. The Frame must outlive the closure and stay in place.
  ui::toolkit::Headless::Content content() {
    return [this](Context &ctx) {
      view = build(ctx, doc, sizes);
      // The page goes to the background layer, which is where the fade test later looks for its
      // text shapes.
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), Id::from_text("page"),
                         ctx.screen_rect(), ctx.screen_rect());
      // Holds the answer of the latest pass alone. A test that wants to know whether a click
      // changed something reads it before running again.
      shown = view.show(ui, true, true, {});
    };
  }
  const ui::toolkit::PassOutput &run() { return headless.run(content()); }
  const ui::toolkit::PassOutput &click(Vec2 at) { return headless.click(at, content()); }
};

TEST(DocumentViewLayout, UnsizedPlaceholderShowsItsNumber) {
  ui::toolkit::Headless headless;
  headless.run([&](Context &ctx) {
    // The message has no file 1: the reference stays text, never an empty cell.
    const auto view = build(ctx, document({placeholder(1)}));
    ASSERT_EQ(view.pieces.size(), 1u);
    // The number shown is the one-based one of the reference, and the trailing space belongs to
    // the text.
    EXPECT_EQ(piece_text(view.pieces[0]), "[attachment:1] ");
    EXPECT_TRUE(view.media.empty());
    EXPECT_GT(view.height, 0.0f);
  });
}

TEST(DocumentViewLayout, BlankTextJoinsMediaAndAParagraphSplitsThem) {
  ui::toolkit::Headless headless;
  headless.run([&](Context &ctx) {
    // The first member is the zero-based index of the file, so these three entries serve
    // placeholders 1 to 3.
    const std::vector<dv::MediaSize> sizes{{0, {100, 100}}, {1, {100, 100}}, {2, {100, 100}}};
    const auto joined = build(
        ctx, document({placeholder(1), text(" "), placeholder(2), text("\n"), placeholder(3)}),
        sizes);
    // Whitespace between the pictures, even a line break, neither makes a piece nor ends the grid.
    // Three squares of 100 with two gaps of 8 need 316 of the 400 points, so they share a row.
    ASSERT_EQ(joined.media.size(), 3u);
    EXPECT_TRUE(joined.pieces.empty());
    for (const auto &m : joined.media)
      EXPECT_EQ(m.rect.min.y, joined.media[0].rect.min.y); // one row of one grid
    EXPECT_FLOAT_EQ(joined.media[1].rect.min.x, joined.media[0].rect.max.x + 8.0f);

    // A paragraph with real text closes the current grid. The second picture then starts a grid of
    // its own below the text instead of standing beside the first.
    const auto split = build(
        ctx, document({placeholder(1), node(Kind::paragraph, {text("between")}), placeholder(2)}),
        sizes);
    ASSERT_EQ(split.media.size(), 2u);
    ASSERT_EQ(split.pieces.size(), 1u);
    EXPECT_EQ(piece_text(split.pieces[0]), "between");
    // The order from top to bottom is picture, text, picture. A real gap is required below the
    // text, while the text itself may start right at the lower edge of the first picture.
    EXPECT_GT(split.media[1].rect.min.y, split.pieces[0].rect.max.y);
    EXPECT_GE(split.pieces[0].rect.min.y, split.media[0].rect.max.y);
  });
}

TEST(DocumentViewLayout, MediaGridKeepsTheAspectWithinItsLimits) {
  struct Case {
    Vec2 natural;
    // A width given in the source replaces the natural one as the target. Without it the picture
    // is shrunk to the limits of the grid.
    std::optional<float> source_width;
    float available;
    Vec2 shown;
  };
  // The first two rows show the limits: 4000x1000 is scaled by 0.08 to a width of 320, and
  // 100x1000 by 0.36 to a height of 360. For 1x20000 the height limit would leave a width of
  // 0.018; the width is raised to 1 and the height follows the aspect, so it passes 360. A size of
  // zero gives a single point instead of a division by zero.
  const std::vector<Case> cases{
      {{4000, 1000}, std::nullopt, 400, {320, 80}},
      {{100, 1000}, std::nullopt, 400, {36, 360}},
      {{1, 20000}, std::nullopt, 400, {1, 20000}}, // a thin line keeps at least one point
      {{200, 100}, 150.0f, 400, {150, 75}},
      {{200, 100}, 1600.0f, 300, {300, 150}}, // the source width still fits the bubble
      {{0, 0}, std::nullopt, 400, {1, 1}},
  };
  for (const auto &c : cases) {
    // Sizes and source widths are parallel lists, one entry per picture. With a single entry the
    // result depends on the scaling alone and not on the wrapping of rows.
    const std::vector<Vec2> sizes{c.natural};
    const std::vector<std::optional<float>> widths{c.source_width};
    const auto rects = dv::media_grid_sized(sizes, widths, c.available);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_FLOAT_EQ(rects[0].width(), c.shown.x) << c.natural.x << "x" << c.natural.y;
    EXPECT_FLOAT_EQ(rects[0].height(), c.shown.y) << c.natural.x << "x" << c.natural.y;
  }
  // The third of three 150-wide media passes 400 and starts a row 8 below the tallest.
  const std::vector<Vec2> three{{150, 150}, {150, 300}, {150, 150}};
  // Three empty optionals: no picture has a width from the source.
  const std::vector<std::optional<float>> none(3);
  const auto rects = dv::media_grid_sized(three, none, 400);
  EXPECT_FLOAT_EQ(rects[2].min.x, 0.0f);
  EXPECT_FLOAT_EQ(rects[2].min.y, rects[1].max.y + 8.0f);
}

TEST(DocumentViewLayout, CalloutAccentFollowsItsWordExactly) {
  ui::toolkit::Headless headless;
  headless.run([&](Context &ctx) {
    struct Case {
      std::string word;
      Color32 accent;
      std::string title;
    };
    // The accent compares the word as written, while the title is upper-cased. So "Tip" and "tip"
    // both read TIP but differ in colour, and a word without an accent of its own, like
    // "surprise", falls back to the info accent.
    for (const Case &c :
         {Case{"warning", dv::kWarningAccent, "WARNING"}, Case{"Tip", dv::kInfoAccent, "TIP"},
          Case{"tip", dv::kTipAccent, "TIP"}, Case{"danger", dv::kDangerAccent, "DANGER"},
          Case{"surprise", dv::kInfoAccent, "SURPRISE"}}) {
      const auto view = build(
          ctx, document({node(Kind::callout, {node(Kind::paragraph, {text("Body")})}, c.word)}));
      ASSERT_EQ(view.boxes.size(), 1u) << c.word;
      EXPECT_EQ(view.boxes[0].border, c.accent) << c.word;
      // A callout keeps rounded corners, unlike the cells of a table, which are marked square.
      EXPECT_FALSE(view.boxes[0].square) << c.word;
      // The fill is the accent itself at an alpha of 20 out of 255. It has to be made by the same
      // conversion here, or rounding could make equal colours differ.
      EXPECT_EQ(view.boxes[0].fill,
                Color32::from_rgba_unmultiplied(c.accent.r, c.accent.g, c.accent.b, 20));
      // The title comes before the body in the list of pieces, so index 0 is the word and index 1
      // the paragraph.
      ASSERT_EQ(view.pieces.size(), 2u);
      EXPECT_EQ(piece_text(view.pieces[0]), c.title);
      EXPECT_EQ(view.pieces[0].galley->job->sections.front().format.color, c.accent);
      EXPECT_EQ(piece_text(view.pieces[1]), "Body");
      // The box is closed after its content is laid out: its lower edge lies 8 points below the
      // last piece.
      EXPECT_FLOAT_EQ(view.boxes[0].rect.max.y, view.pieces[1].rect.max.y + 8.0f);
    }
  });
}

TEST(DocumentViewLayout, UnevenTableRowsTakeTheWidestRowsColumns) {
  ui::toolkit::Headless headless;
  headless.run([&](Context &ctx) {
    const auto cell = [](std::string t) { return node(Kind::cell, {text(std::move(t))}); };
    // The widest row has three cells, so the width of 300 is cut into columns of 100, and the
    // shorter rows keep these columns instead of stretching their cells.
    const auto view =
        build(ctx,
              document({node(Kind::table, {node(Kind::row, {cell("A"), cell("B"), cell("C")}),
                                           node(Kind::row, {cell("one")}),
                                           node(Kind::row, {cell("x"), cell("y")})})}),
              {}, 300.0f);
    // A box is made for each cell present, none for the missing ones. Boxes 0 to 2 are the header,
    // box 3 is the single cell of the second row, and boxes 4 and 5 belong to the third.
    ASSERT_EQ(view.boxes.size(), 6u); // 3 + 1 + 2
    EXPECT_FLOAT_EQ(view.boxes[0].rect.width(), 100.0f);
    EXPECT_EQ(view.boxes[0].fill, dv::kHeaderRowFill);
    // Rows are counted from the header as 0, so the first body row is odd and the second even.
    EXPECT_EQ(view.boxes[3].fill, dv::kOddRowFill);
    EXPECT_EQ(view.boxes[4].fill, dv::kEvenRowFill);
    EXPECT_FLOAT_EQ(view.boxes[3].rect.min.y, view.boxes[0].rect.max.y);
    EXPECT_FLOAT_EQ(view.boxes[4].rect.min.y, view.boxes[3].rect.max.y);
    // A row with one short line is still at least 26 points tall.
    EXPECT_GE(view.boxes[3].rect.height(), 26.0f);
    // Cells meet edge to edge.
    EXPECT_TRUE(std::ranges::all_of(view.boxes, &dv::Box::square));
    // Pieces follow the cells in reading order: piece 0 is "A" in the header and piece 3 is "one",
    // the first cell of the body.
    const auto header_font = view.pieces[0].galley->job->sections.front().format.font;
    const auto body_font = view.pieces[3].galley->job->sections.front().format.font;
    EXPECT_NE(header_font.family, body_font.family); // the header row is bold
    // The second column starts at 100 and the text stands 7 points inside its cell.
    EXPECT_FLOAT_EQ(view.pieces[1].rect.min.x, 107.0f);
  });
}

TEST(DocumentViewLayout, ListMarkersCountFromTheStartAndSaturate) {
  ui::toolkit::Headless headless;
  headless.run([&](Context &ctx) {
    const auto item = [](std::string t) {
      return node(Kind::item, {node(Kind::paragraph, {text(std::move(t))})});
    };
    fmt::Node ordered = node(Kind::list, {item("a"), item("b")});
    // The second item would be numbered one past the largest 64-bit value. Plain addition would
    // wrap to 0, so the count has to stay at the maximum, and both items show the same number.
    ordered.start = std::numeric_limits<std::uint64_t>::max();
    // The second list sets no start and so gets bullets. Its last item has no children, which
    // leaves a marker without a text piece after it.
    const auto view =
        build(ctx, document({ordered, node(Kind::list, {item("c"), node(Kind::item)})}));
    std::vector<std::string> texts;
    for (const auto &piece : view.pieces)
      texts.push_back(piece_text(piece));
    const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max()) + ".";
    // Each marker is a piece of its own placed before its item's text. That gives two pieces for a
    // filled item and one for the empty one, seven in all.
    EXPECT_EQ(texts,
              (std::vector<std::string>{max, "a", max, "b", "\xE2\x80\xA2", "c", "\xE2\x80\xA2"}));
    // The marker sits 5 below the item's top, its text 28 to the right, at the same height.
    EXPECT_FLOAT_EQ(view.pieces[1].rect.min.x, 28.0f);
    // Marker and text must share one top, or the number would stand above or below the line it
    // belongs to.
    EXPECT_FLOAT_EQ(view.pieces[1].rect.min.y, view.pieces[0].rect.min.y);
    // An empty item still takes its marker's row.
    EXPECT_GE(view.height, view.pieces.back().rect.max.y);
  });
}

TEST(DocumentViewLayout, ClosedSectionShowsItsTitleOnly) {
  ui::toolkit::Headless headless;
  headless.run([&](Context &ctx) {
    // The title is empty and the body holds a picture whose size is known, so a missing picture
    // below is due to the closed state and not to a missing size.
    const auto view = build(
        ctx, document({node(Kind::collapsible, {node(Kind::paragraph, {placeholder(1)})}, "")}),
        {{0, {100, 100}}});
    ASSERT_EQ(view.pieces.size(), 1u);
    // An empty title is replaced by an ellipsis, which leaves the header something to show.
    EXPECT_EQ(piece_text(view.pieces[0]), "\xE2\x80\xA6"); // …
    ASSERT_EQ(view.toggles.size(), 1u);
    EXPECT_FALSE(view.toggles[0].open);
    EXPECT_TRUE(view.media.empty());
    // A closed section has a toggle but no entry among the sections, so code that looks for a body
    // must expect the list to be shorter than the toggles.
    EXPECT_TRUE(view.sections.empty());
    // The body adds nothing to the height while closed: the document ends where the header ends.
    EXPECT_FLOAT_EQ(view.height, view.toggles[0].header.max.y);
    EXPECT_FLOAT_EQ(view.pieces[0].rect.min.x, 32.0f);
  });
}

TEST(DocumentViewLayout, SpoilerMediaRiseOutOfTheirWrappers) {
  // "a ||b ![](attachment-index:1) c|| d" with the picture lifted to the paragraph.
  const auto para =
      node(Kind::paragraph,
           {text("a "),
            node(Kind::spoiler, {text("b "), node(Kind::bold, {placeholder(1)}), text(" c")}),
            text(" d")});
  // The list holds zero-based picture indices, so 0 stands for placeholder(1).
  const std::vector<std::size_t> hidden{0};
  const auto lifted = dv::layout_spoiler_media(std::span(&para, 1), hidden);
  ASSERT_EQ(lifted.size(), 1u);
  const auto &children = lifted[0].children;
  // The spoiler is cut in two around the picture: "a ", spoiler "b ", picture, spoiler " c", " d".
  // The text on both sides stays inside a spoiler, so lifting the picture uncovers no words.
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(children[1].kind, Kind::spoiler);
  EXPECT_EQ(children[1].children.size(), 1u); // "b "; the empty bold copy is dropped
  EXPECT_EQ(dv::placeholder_index(children[2]), 0u);
  EXPECT_EQ(children[3].kind, Kind::spoiler);
  EXPECT_EQ(children[3].children[0].text, " c");
}

TEST(DocumentViewLayout, PlaceholderRules) {
  // Numbers 1 to 32 map to indices 0 to 31, and 33 is past the last one allowed.
  EXPECT_EQ(dv::placeholder_index(placeholder(32)), 31u);
  EXPECT_EQ(dv::placeholder_index(placeholder(33)), std::nullopt);
  // The url says 2 and the id says 3; a node whose two numbers disagree is no placeholder.
  fmt::Node other = placeholder(2);
  other.id = 3;
  EXPECT_EQ(dv::placeholder_index(other), std::nullopt);
  other.url = "https://example.com/a.png";
  // The id is made valid again, so the ordinary web address alone is the reason for the refusal.
  other.id = 2;
  EXPECT_EQ(dv::placeholder_index(other), std::nullopt);
}

TEST(DocumentViewLayout, ParsedArticleBuildsEveryBlockKind) {
  ui::toolkit::Headless headless;
  headless.run([&](Context &ctx) {
    // One source holds each block form that the counts below rely on, so this also ties the
    // parser's node shapes to what the layout expects.
    const auto doc = parsed("# Title\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                            ":::warning\nCareful\n:::\n\n:::collapse More\nhidden\n:::\n\n"
                            ":::pullquote Ada\nQuote\n:::\n\n---\n\n```c\nint x;\n```\n");
    const auto view = build(ctx, doc);
    EXPECT_EQ(view.toggles.size(), 1u);
    // The count is a lower bound: two header and two body cells, then one box for each of the five
    // other blocks.
    EXPECT_GE(view.boxes.size(), 9u); // table 4, callout, section, pull quote, rule, code
    EXPECT_LE(view.width, 400.0f);
    for (const auto &piece : view.pieces) {
      EXPECT_LE(piece.rect.max.y, view.height);
      // The collapsed section is closed, and its body must not reach the pieces of the view.
      EXPECT_EQ(piece_text(piece).find("hidden"), std::string::npos);
    }
    // Painting finds the visible parts by their tops: both lists go top to bottom.
    for (std::size_t i = 1; i < view.pieces.size(); ++i)
      EXPECT_LE(view.pieces[i - 1].rect.min.y, view.pieces[i].rect.min.y) << i;
    // Equal tops are allowed, as the cells of one table row share theirs.
    for (std::size_t i = 1; i < view.boxes.size(); ++i)
      EXPECT_LE(view.boxes[i - 1].rect.min.y, view.boxes[i].rect.min.y) << i;
  });
}

// ---- interaction ----------------------------------------------------------------------------

TEST(DocumentViewInteraction, ClosedSpoilerCopiesAsBullets) {
  ui::toolkit::Headless headless;
  headless.run([&](Context &ctx) {
    // The spoiler mixes plain letters, a line break and an accented letter of two bytes. Bullets
    // are counted by character, so the accented one gives a single bullet, and the break stays a
    // break.
    const auto view = build(
        ctx,
        document({node(Kind::paragraph,
                       {text("see "),
                        node(Kind::spoiler, {text("ab"), node(Kind::break_), text("\xC3\xA9")}),
                        text(" end")})}));
    ASSERT_EQ(view.pieces.size(), 1u);
    EXPECT_EQ(piece_text(view.pieces[0]), "see \xE2\x80\xA2\xE2\x80\xA2\n\xE2\x80\xA2 end");
    // The break does not split the spoiler: both rows belong to one range with one id, and so open
    // together.
    ASSERT_EQ(view.pieces[0].spoilers.size(), 1u);
    EXPECT_FALSE(view.pieces[0].spoilers[0].open);
  });
}

TEST(DocumentViewInteraction, DraggingOverAClosedSpoilerAndCopyingGivesBullets) {
  Frame f;
  f.doc = document(
      {node(Kind::paragraph,
            {text("see "), node(Kind::spoiler, {text("ab"), node(Kind::break_), text("cd")}),
             text(" end")})});
  // The first pass does nothing but lay out the page, because the drag needs the rect of the
  // piece.
  f.run();
  const Rect piece = f.view.pieces.at(0).rect;
  // One point in and four down lies in the first row before its first letter, so the selection
  // begins with "see".
  const Vec2 start{piece.min.x + 1.0f, piece.min.y + 4.0f};
  f.headless.move_pointer(start);
  f.headless.set_button(ui::toolkit::PointerButton::primary, true);
  // Each pointer step gets a pass of its own, so the press is handled before the movement starts.
  f.run();
  f.headless.move_pointer(start + Vec2{30.0f, 0.0f});
  f.run();
  // The end lies just inside the lower right corner, on the last row, which takes the selection
  // through to " end".
  f.headless.move_pointer(piece.max - Vec2{0.5f, 2.0f});
  f.run();
  // The copy is sent while the button is still held, so it must work on a selection in progress.
  f.headless.send(ui::toolkit::EventKind::copy);
  const auto &out = f.run();
  f.headless.set_button(ui::toolkit::PointerButton::primary, false);
  ASSERT_TRUE(out.copied_text.has_value());
  EXPECT_EQ(*out.copied_text, "see \xE2\x80\xA2\xE2\x80\xA2\n\xE2\x80\xA2\xE2\x80\xA2 end");
  f.run();
}

// The centre of the row segment of bytes [start, end) of a piece.
Vec2 centre_of(const dv::Piece &piece, std::size_t start, std::size_t end) {
  // The infinities let the first matching glyph set both edges. The range must cover at least one
  // glyph, otherwise their sum is not a number. Top and bottom come from the last matching row, so
  // the range should lie within one row.
  float left = INFINITY, right = -INFINITY, top = 0, bottom = 0;
  for (const auto &row : piece.galley->rows)
    for (const auto &g : row.glyphs)
      if (g.byte_offset >= start && g.byte_offset < end) {
        left = std::min(left, g.pos.x);
        right = std::max(right, g.pos.x + g.advance);
        top = row.rect.min.y;
        bottom = row.rect.max.y;
      }
  // Glyph positions are relative to the galley, and adding the piece's corner turns the result
  // into a point that can be clicked.
  return Vec2{(left + right) / 2.0f, (top + bottom) / 2.0f} + piece.rect.min;
}

TEST(DocumentViewInteraction, CopySecretGivesTheRealTextAndTheToast) {
  Frame f;
  fmt::Node secret = node(Kind::secret, {}, "hunter2");
  f.doc = document({node(Kind::paragraph, {text("code "), secret})});
  f.run();
  ASSERT_EQ(f.view.pieces.size(), 1u);
  const auto &piece = f.view.pieces[0];
  ASSERT_EQ(piece.secrets.size(), 1u);
  // The hidden characters must be absent from the laid-out text itself, not merely painted over,
  // since selection and copying read that text.
  EXPECT_EQ(piece_text(piece).find("hunter2"), std::string::npos);
  // The copy button is the last 20 points of the secret's run.
  const Rect r = piece.galley->rect.translated(piece.rect.min);
  float right = 0;
  // The secret is the last thing in the paragraph, so the right edge of the last row is the end of
  // its run. Eight points back from there falls within the button.
  for (const auto &g : piece.galley->rows.back().glyphs)
    right = std::max(right, g.pos.x + g.advance);
  const auto &out = f.click(Vec2{right - 8.0f, r.center().y});
  ASSERT_TRUE(out.copied_text.has_value());
  EXPECT_EQ(*out.copied_text, "hunter2");
  EXPECT_TRUE(f.shown.changed);
  // The toast is requested through a flag in the context's temporary store, under a name the root
  // view defines. The pointer is null when nothing was stored, so it is checked before it is read.
  const bool *flag =
      f.headless.ctx().get_temp<bool>(Id::from_text(screens::root_view::secret_copied_flag));
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(*flag);
  // Still hidden: copying reveals nothing on screen.
  f.run();
  EXPECT_FALSE(f.view.pieces[0].secrets[0].revealed);
}

TEST(DocumentViewInteraction, EqualSpoilersOpenApart) {
  Frame f;
  f.doc = document({node(Kind::paragraph, {node(Kind::spoiler, {text("same")}), text(" and "),
                                           node(Kind::spoiler, {text("same")})})});
  f.run();
  const auto &piece = f.view.pieces.at(0);
  ASSERT_EQ(piece.spoilers.size(), 2u);
  // Both spoilers hold the same word, so an id made from the text alone would be shared, and one
  // click would open both.
  EXPECT_NE(piece.spoilers[0].id, piece.spoilers[1].id);
  // Copied, because the click runs passes that replace the view this piece belongs to.
  const auto range = piece.spoilers[1].range;
  f.click(centre_of(piece, range.start, range.end));
  EXPECT_TRUE(f.shown.changed);
  f.run();
  const auto &after = f.view.pieces.at(0);
  EXPECT_FALSE(after.spoilers[0].open);
  EXPECT_TRUE(after.spoilers[1].open);
  // The first still shows four bullets for its four letters while the second shows its word.
  EXPECT_EQ(piece_text(after), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 and same");
}

TEST(DocumentViewInteraction, AnOpenedSpoilersTextGrowsInFromTheClick) {
  Frame f;
  f.doc =
      document({node(Kind::paragraph, {text("x "), node(Kind::spoiler, {text("secretword")})})});
  f.run();
  const auto range = f.view.pieces.at(0).spoilers.at(0).range;
  // Byte offsets count in the masked text, so a range of one byte picks the first bullet: the next
  // one begins three bytes later.
  const Vec2 left = centre_of(f.view.pieces[0], range.start, range.start + 1);
  f.click(left);
  // The next frames: the text nearest the click shows first, the far end still faded.
  f.run();
  // Returns the strongest vertex alpha of the opened text, either within 6 points of the click or
  // more than 40 points to its right, and -1 when no painted text holds the word. If the spoiler
  // had not opened, both calls would give -1 and the comparison would fail.
  const auto faded_alpha = [&](bool near) {
    for (const auto &clipped : f.headless.shapes(ui::toolkit::LayerId::background())) {
      const auto *text_shape = std::get_if<ui::toolkit::TextShape>(&clipped.shape);
      if (!text_shape || text_shape->galley->job->text.find("secretword") == std::string::npos)
        continue;
      std::uint8_t alpha = 0;
      for (const auto &row : text_shape->galley->rows)
        for (const auto &v : row.mesh.vertices)
          if (near ? std::abs(v.pos.x + text_shape->pos.x - left.x) < 6.0f
                   : v.pos.x + text_shape->pos.x > left.x + 40.0f)
            alpha = std::max(alpha, v.color.a);
      return static_cast<int>(alpha);
    }
    return -1;
  };
  const int near = faded_alpha(true);
  const int far = faded_alpha(false);
  EXPECT_GT(near, far);
  // Running the animation to its end must bring the far letters to full opacity.
  f.headless.settle(f.content());
  EXPECT_EQ(faded_alpha(false), 255);
}

TEST(DocumentViewInteraction, MinimisedSpoilersSwitchAtOnceWhileSecretsAnimate) {
  ui::toolkit::Headless headless;
  const Id spoiler = Id::from_text("s");
  const Id secret = Id::from_text("k");
  float spoiler_progress = 0, secret_progress = 0;
  // The first pass records both values as off. An animation needs this earlier state, or the
  // second pass would have nothing to move away from.
  headless.run([&](Context &ctx) {
    set_root_window_minimized(ctx, true);
    spoiler_progress = effects::spoiler_progress(ctx, spoiler, false);
    secret_progress = ctx.animate_bool_with_time(secret.with("reveal"), false, 0.42f);
  });
  // The window is still marked as minimised from the first pass. The spoiler jumps to its end
  // value, while the plain animation of 0.42 seconds has only just begun.
  headless.run([&](Context &ctx) {
    spoiler_progress = effects::spoiler_progress(ctx, spoiler, true);
    secret_progress = ctx.animate_bool_with_time(secret.with("reveal"), true, 0.42f);
  });
  EXPECT_FLOAT_EQ(spoiler_progress, 1.0f);
  EXPECT_GT(secret_progress, 0.0f);
  EXPECT_LT(secret_progress, 1.0f);
}

TEST(DocumentViewInteraction, SecretAfterASpoilerHoldingOneKeepsItsOwnText) {
  Frame f;
  f.doc = document({node(Kind::paragraph, {node(Kind::spoiler, {node(Kind::secret, {}, "inner")}),
                                           text(" "), node(Kind::secret, {}, "outer")})});
  f.run();
  const auto &piece = f.view.pieces.at(0);
  // The closed spoiler hides its secret completely, so that one is not listed. The one after it
  // must then be matched with its own text and not with the first secret of the paragraph.
  ASSERT_EQ(piece.secrets.size(), 1u);
  EXPECT_EQ(piece.secrets[0].text, "outer");
  // Reveal it through its stored flag and build again: its own text shows, the inner stays out.
  f.headless.ctx().insert_temp<bool>(piece.secrets[0].id, true);
  // The stored flag is enough to reveal a secret: the next build reads it under the secret's id,
  // without a click.
  f.run();
  const std::string shown = piece_text(f.view.pieces.at(0));
  EXPECT_NE(shown.find("outer"), std::string::npos);
  EXPECT_EQ(shown.find("inner"), std::string::npos);
}

TEST(DocumentViewInteraction, MediaInNestedSectionsClipToBoth) {
  Frame f;
  f.doc =
      document({node(Kind::collapsible,
                     {node(Kind::paragraph, {text("outer body")}),
                      node(Kind::collapsible, {node(Kind::paragraph, {placeholder(1)})}, "Inner")},
                     "Outer")});
  f.sizes = {{0, {200, 100}}};
  f.run();
  // While the outer section is closed, the inner one is not laid out, and its toggle does not
  // exist yet. That is why the two are opened in turn, each followed by settling.
  ASSERT_EQ(f.view.toggles.size(), 1u);
  f.headless.ctx().insert_temp<bool>(f.view.toggles[0].id, true);
  f.headless.settle(f.content());
  ASSERT_EQ(f.view.sections.size(), 1u);
  // An opened section carries a view of its own, and the inner toggle is found there. The
  // reference is used up before the next settle replaces the view.
  const auto &outer = *f.view.sections[0].view;
  ASSERT_EQ(outer.toggles.size(), 1u);
  f.headless.ctx().insert_temp<bool>(outer.toggles[0].id, true);
  f.headless.settle(f.content());
  // The picture lies two sections deep and is still listed in the media of the outermost view.
  ASSERT_EQ(f.view.media.size(), 1u);
  const auto reveal = dv::DocumentView::media_reveal(f.view, 0);
  ASSERT_TRUE(reveal.clip.has_value());
  const Rect outer_rect = f.view.sections[0].rect;
  const Rect inner_rect = f.view.sections[0].view->sections.at(0).rect;
  EXPECT_EQ(*reveal.clip, outer_rect.intersected(inner_rect));
  EXPECT_FLOAT_EQ(reveal.factor, 1.0f);
  EXPECT_TRUE(inner_rect.contains_rect(f.view.media[0].rect));

  // Half way through closing the outer one, the factor is its openness.
  f.headless.ctx().insert_temp<bool>(f.view.toggles[0].id, false);
  // The first pass sees the changed flag and the second finds the closing on its way.
  f.run();
  f.run();
  // A section that has finished closing leaves the list, so the check is made while it is still
  // there.
  if (!f.view.sections.empty()) {
    const auto closing = dv::DocumentView::media_reveal(f.view, 0);
    EXPECT_LT(closing.factor, 1.0f);
    // The factors of nested sections multiply. The inner one is still fully open, so the product
    // follows the outer one.
    EXPECT_FLOAT_EQ(closing.factor,
                    f.view.sections[0].openness * f.view.sections[0].view->sections[0].openness);
  }
  // An index without a picture gives no clip instead of reading past the list.
  EXPECT_FALSE(dv::DocumentView::media_reveal(f.view, 5).clip.has_value());
}

TEST(DocumentViewInteraction, SectionHeaderClickOpensIt) {
  Frame f;
  f.doc = document({node(Kind::collapsible, {node(Kind::paragraph, {text("body")})}, "More")});
  f.run();
  ASSERT_EQ(f.view.toggles.size(), 1u);
  f.click(f.view.toggles[0].header.center());
  EXPECT_TRUE(f.shown.changed);
  // Opening is animated, so the full openness below holds after settling and not right after the
  // click.
  f.headless.settle(f.content());
  ASSERT_EQ(f.view.sections.size(), 1u);
  EXPECT_FLOAT_EQ(f.view.sections[0].openness, 1.0f);
  EXPECT_EQ(piece_text(f.view.sections[0].view->pieces.at(0)), "body");
  EXPECT_GT(f.view.height, f.view.toggles[0].header.max.y);
}

// Opening a section above an open spoiler moves the spoiler down and keeps it open.
TEST(DocumentViewInteraction, AnOpenSpoilerStaysOpenWhenASectionAboveOpens) {
  Frame f;
  f.doc = parsed(":::collapse More\nbody\n:::\n\nThe codename is ||Borealis||.");
  f.run();
  ASSERT_EQ(f.view.toggles.size(), 1u);
  // The spoiler's piece is searched anew at each call, because every pass replaces the view. When
  // none is found, the failure is recorded and the first piece stands in, as the lambda has to
  // return something.
  const auto spoiler_piece = [&]() -> const dv::Piece & {
    for (const auto &piece : f.view.pieces)
      if (!piece.spoilers.empty()) return piece;
    ADD_FAILURE() << "no spoiler";
    return f.view.pieces.at(0);
  };
  const auto range = spoiler_piece().spoilers.at(0).range;
  f.click(centre_of(spoiler_piece(), range.start, range.end));
  f.headless.settle(f.content());
  ASSERT_TRUE(spoiler_piece().spoilers.at(0).open);
  const float before = spoiler_piece().rect.min.y;
  f.click(f.view.toggles[0].header.center());
  f.headless.settle(f.content());
  // The first check shows that the piece really moved; without it the next one would prove little.
  // The open state must hang on an id that does not change with the height at which the spoiler
  // lies.
  EXPECT_GT(spoiler_piece().rect.min.y, before);
  EXPECT_TRUE(spoiler_piece().spoilers.at(0).open);
  EXPECT_NE(piece_text(spoiler_piece()).find("Borealis"), std::string::npos);
}

} // namespace
} // namespace document_view_test
