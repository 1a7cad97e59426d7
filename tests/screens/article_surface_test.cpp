// The article editor's editing area and preview, frame by frame on a headless context: Enter
// in lists, the table buttons, typing with a pending format, and the preview of a draft that
// does not parse or references a file it does not hold.
#include <gtest/gtest.h>

#include "article_editor/syntax_layout.hpp"

#include "client_core/text.hpp"
#include "screens/article_ui.hpp"
#include "article_editor/tables_lists.hpp"
#include "screens/document_view.hpp"
#include "support/headless_frame_host.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace article_surface_test {
namespace {

using article_ui::Draft;
using article_ui::EditorAction;
using article_ui::Selection;
using ui::toolkit::CCursor;
using ui::toolkit::Id;
using ui::toolkit::Key;
using ui::toolkit::Modifiers;

// A caret is a selection whose two ends share one character index, so nothing is selected.
Selection at(std::size_t i) { return Selection::two(CCursor{i, false}, CCursor{i, false}); }

// The draft, the context inside the host and the editor id live through a whole test. A test
// changes the draft or queues input, runs frame() so that the editor takes it in, and then reads
// the draft or the probe records. The caret and focus belong to the context under `editor`, so
// assigning a new Draft does not reset them.
class Surface : public ::testing::Test {
protected:
  // The screen is set before the first frame because frame() lays its root out on it. Probe
  // recording must be on before drawing, since shown() and the button lookups read those records.
  Surface() {
    host.headless().input().screen_rect = {{0, 0}, {900, 700}};
    ui::probe::set_recording(host.ctx(), true);
  }
  // Input queued on the headless context before this call is handled in this one frame. The clock
  // moves by a sixtieth of a second first, so successive frames differ in time.
  void frame() {
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      // The records start afresh here, so a lookup after the frame finds what this frame drew and
      // not a button left from the one before.
      ui::probe::begin_pass(ctx);
      const ui::toolkit::Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), Id::from_text("root"), screen,
                         screen);
      article_ui::show_draft_editor(ui, draft, editor, true);
    });
  }
  // The editor focused with the caret at source character `caret`.
  void focus_at(std::size_t caret) {
    // The editor is drawn once before its caret is stored. The caret and the focus request are
    // both in place when the next frame begins, so input sent after this method goes to a focused
    // editor.
    frame();
    draft.store_range(host.ctx(), editor, at(caret));
    host.ctx().request_focus(editor);
    frame();
    frame();
  }
  // Caret positions count grapheme clusters, not bytes, so the size of the source would be wrong
  // as soon as it held a multi-byte character.
  std::size_t end() const { return client_core::text::graphemes::char_count(draft.source); }
  bool shown(std::string_view id) { return ui::probe::find(host.ctx(), id) != nullptr; }

  velmora::testing::HeadlessFrameHost host;
  double time = 0.0;
  Draft draft;
  const Id editor = Id::from_text("article-body").with(std::uint64_t{7});
};

// All modifiers run on the same context, so focus_at() has to put the caret back after each new
// draft. With a modifier "- item" gains only the line feed; the bare Enter at the end also adds
// the next marker, "- ".
TEST_F(Surface, ShiftCtrlOrAltEnterInAListItemBreaksTheLineWithoutANewItem) {
  for (const Modifiers m : {Modifiers{.shift = true}, Modifiers{.ctrl = true},
                            Modifiers{.alt = true}}) {
    draft = Draft{};
    draft.source = "- item";
    focus_at(end());
    host.headless().press_key(Key::enter, m);
    frame();
    // The three flags print as digits, so a failure with "010" names Ctrl.
    EXPECT_EQ(draft.source, "- item\n") << m.shift << m.ctrl << m.alt;
  }
  // A bare Enter continues the list.
  draft = Draft{};
  draft.source = "- item";
  focus_at(end());
  host.headless().press_key(Key::enter);
  frame();
  EXPECT_EQ(draft.source, "- item\n- ");
}

// In visual mode the caret counts characters of the visual text. "• done" has 6 and the source "-
// **done**" has 10, so the caret at 6 must map past the closing markers to 10. Mapping it to 8,
// right after the word, would put the new line inside the bold. The state is stored directly
// because focus_at() takes a source position.
TEST_F(Surface, VisualEnterAfterABoldItemContinuesAfterItsClosingMarkers) {
  draft.source = "- **done**";
  draft.visual = true;
  frame();
  // The caret at the visual text's end ("• done").
  auto state = ui::toolkit::TextEditState::load(host.ctx(), editor).value_or(
      ui::toolkit::TextEditState{});
  const auto v = article_editor::VisualText::named(draft.source, {}, {});
  const std::size_t visual_end = client_core::text::graphemes::char_count(v.text);
  state.cursor_range = ui::toolkit::CCursorRange::one(CCursor{visual_end, false});
  state.store(host.ctx(), editor);
  host.ctx().request_focus(editor);
  frame();
  host.headless().press_key(Key::enter);
  frame();
  EXPECT_EQ(draft.source, "- **done**\n- ");
}

// The frame that receives the typed letter draws no table buttons, and the frame after it draws
// them again. The click then has to add one column as one history entry.
TEST_F(Surface, TableButtonsSkipTheFrameTheTextChangedAndColumnRightIsOneUndoStep) {
  draft.source = "| a | b |\n| --- | --- |\n| 1 | 2 |\n";
  focus_at(end());
  ASSERT_TRUE(shown("article-table-add-0-3"));
  host.headless().send(ui::toolkit::EventKind::text, "x");
  frame();
  EXPECT_EQ(draft.source, "| a | b |\n| --- | --- |\n| 1 | 2 |\nx");
  EXPECT_FALSE(shown("article-table-add-0-3"));
  EXPECT_FALSE(shown("article-table-add-0-0"));
  frame();
  ASSERT_TRUE(shown("article-table-add-0-3"));

  // Counted after the typed letter, so the difference below covers the click alone.
  const std::size_t steps = draft.history.entries.size();
  const auto *button = ui::probe::find(host.ctx(), "article-table-add-0-3");
  // The rectangle is read before another frame renews the probe records. Moving, pressing and
  // releasing get a frame each, so the button sees the pointer over it before the press and the
  // press before the release.
  host.headless().move_pointer(button->rect.center());
  frame();
  host.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  host.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  // Only the header row, up to the first line feed, is split into cells: two before the click,
  // three after it.
  EXPECT_EQ(article_editor::table_cells(draft.source.substr(0, draft.source.find('\n'))).size(),
            3u)
      << draft.source;
  EXPECT_EQ(draft.history.entries.size(), steps + 1);
  // The caret stands in the first cell.
  const Selection s = draft.editor_range(host.ctx(), editor);
  // In a row that starts "| a |" the first " |" is at offset 3, so the caret may be at 3 at most.
  // Comparing a character index with a byte offset works because the text is ASCII.
  EXPECT_LE(s.primary.index, draft.source.find(" |"));
  // One Undo takes the whole column away.
  draft.apply_action(host.ctx(), editor, true, EditorAction::Undo, std::nullopt);
  // The typed "x" stays, which shows that it and the new column are separate undo steps.
  EXPECT_EQ(draft.source, "| a | b |\n| --- | --- |\n| 1 | 2 |\nx");
}

// With no text selected, Bold changes nothing yet and waits in pending_marks. The next typed
// letter takes the markers with it and clears the list. The step count is read after the Bold
// action, so the single new entry holds the letter and its markers together.
TEST_F(Surface, APendingBoldWrapsTheNextTypedLetterInOneUndoStep) {
  draft.visual = true;
  focus_at(0);
  draft.apply_action(host.ctx(), editor, true, EditorAction::Bold, std::nullopt);
  ASSERT_EQ(draft.pending_marks, std::vector{EditorAction::Bold});
  frame();
  const std::size_t steps = draft.history.entries.size();
  host.headless().send(ui::toolkit::EventKind::text, "x");
  frame();
  EXPECT_EQ(draft.source, "**x**");
  EXPECT_TRUE(draft.pending_marks.empty());
  EXPECT_EQ(draft.history.entries.size(), steps + 1);
}

// A key typed into a long source is shown at once with the formats around it; the next frame
// shows the highlight of the whole new source.
TEST_F(Surface, AKeyInALongSourceGetsItsHighlightInTheNextFrame) {
  // One line is 32 bytes, so the loop makes 12,800 bytes before the unfinished code span is added.
  for (int i = 0; i < 400; ++i)
    draft.source += "Some **bold** words and `code`.\n";
  draft.source += "The `end";
  focus_at(end());
  // The editor's text is taken to be the longest text shape on the background layer. The result is
  // null when there is no text, and it points into the shapes of the last frame, so it must be
  // used before the next frame() call.
  const auto shown_job = [&]() -> const ui::toolkit::LayoutJob * {
    const ui::toolkit::LayoutJob *longest = nullptr;
    for (const auto &shape : host.headless().shapes(ui::toolkit::LayerId::background()))
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&shape.shape))
        if (!longest || t->galley->job->text.size() > longest->text.size())
          longest = t->galley->job.get();
    return longest;
  };
  // The closing backtick makes "end" code only in the highlight of the whole source.
  host.headless().send(ui::toolkit::EventKind::text, "`");
  frame();
  ASSERT_TRUE(draft.source.ends_with("The `end`"));
  const auto *typed = shown_job();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->text, draft.source) << "the typed key shows in its own frame";
  // The text already matches, so the jobs differ in formatting. The wrap width is taken from the
  // shown job to keep the layout width from being the difference.
  EXPECT_NE(*typed,
            article_editor::editor_job(draft.source, draft.editor_font(), typed->wrap_width));
  frame();
  const auto *settled = shown_job();
  ASSERT_NE(settled, nullptr);
  EXPECT_EQ(*settled,
            article_editor::editor_job(draft.source, draft.editor_font(), settled->wrap_width));
}

// References count from 1, so with one file held index 1 gets a preview and index 2 does not. Both
// still keep a placeholder in the visual text, hence two media entries but one preview.
TEST_F(Surface, AReferenceToAFileTheDraftDoesNotHoldKeepsItsPlaceholderWithoutAPreview) {
  draft.visual = true;
  draft.media = {"/nowhere/first.png"};
  draft.source = "![a](attachment-index:1) ![b](attachment-index:2)";
  draft.update_document();
  frame();
  frame();
  // Two frames have run, but the records cover only the last pass, so the count is per frame.
  std::size_t previews = 0;
  for (const auto &r : ui::probe::records(host.ctx()))
    previews += r.id == "article-media";
  EXPECT_EQ(previews, 1u);
  const auto v = article_editor::VisualText::named(draft.source, draft.editor_font(), {});
  EXPECT_EQ(v.media.size(), 2u);
  EXPECT_EQ(draft.previews.size(), 1u);
}

TEST_F(Surface, PastedControlCharactersAndRightToLeftRunsLeaveTheDraftWhole) {
  draft.source = "start";
  focus_at(end());
  // The space after \x1b ends the hex escape; a "b" directly behind it would be read as another
  // hex digit.
  host.headless().send(ui::toolkit::EventKind::paste, std::string("a\x01\x1b b\xE2\x80\xAE") +
                                                          "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
  frame();
  frame();
  EXPECT_TRUE(draft.source.starts_with("start"));
  EXPECT_EQ(draft.source.find('\x01'), std::string::npos);
  EXPECT_EQ(draft.source.find('\x1b'), std::string::npos);
  // The right-to-left letters must stay together and in their order, while the two control
  // characters are gone.
  EXPECT_NE(draft.source.find("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), std::string::npos);
  draft.update_document();
  EXPECT_TRUE(draft.document);
}

// ---- the preview ----------------------------------------------------------------------------

class Preview : public Surface {
protected:
  // This runs a frame like frame() does, on the same clock, but draws the preview instead of the
  // editor. The height is read after drawing because min_rect() covers what has been laid out so
  // far, and the lambda writes it to the local before run_frame() returns.
  float preview_height() {
    float height = 0.0f;
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      const ui::toolkit::Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), Id::from_text("root"), screen,
                         screen);
      article_ui::show_draft_preview(ui, draft, {}, 7, true);
      height = ui.min_rect().height();
    });
    return height;
  }
};

// The source is plain letters, so only its length, one byte more than 128 KiB, can keep it from
// parsing. The second half measures an empty draft, which does parse, and subtracts the first
// height: the label and margins cancel out and the reserved 24 points remain.
TEST_F(Preview, ADraftThatDoesNotParseShowsTheLabelAndAnEmptyFrame) {
  draft.source = std::string(131'073, 'a');
  draft.update_document();
  ASSERT_FALSE(draft.document);
  const float empty = preview_height();
  EXPECT_GT(empty, 0.0f);
  EXPECT_LT(empty, 50.0f); // the label and the frame's margins only
  draft.source = "";
  draft.update_document();
  ASSERT_TRUE(draft.document);
  // An empty document still reserves 24 points.
  EXPECT_NEAR(preview_height() - empty, 24.0f, 0.5f);
}

// Two files are held, so index 3 points past them. The view must then contain no media and spell
// the reference out as text.
TEST_F(Preview, AReferenceToAFileTheDraftDoesNotHoldReadsAsItsText) {
  draft.source = "![x](attachment-index:3)";
  draft.media = {"/nowhere/one.png", "/nowhere/two.png"};
  draft.mode = client_core::formatting::Mode::post;
  draft.update_document();
  ASSERT_TRUE(draft.document);
  std::vector<document_view::MediaSize> sizes;
  // The draft gives pairs of an index and a size; the view wants them as its own structs, with the
  // index kept so that a reference can find its size.
  for (const auto &[index, size] : draft.media_sizes())
    sizes.push_back({index, {size.first, size.second}});
  const auto view = document_view::DocumentView::with_media(
      host.ctx(), *draft.document, ui::toolkit::kBlack, false, {}, 600.0f,
      Id::from_text("article-preview").with(std::uint64_t{7}), sizes);
  EXPECT_TRUE(view.media.empty());
  // The view splits its text into pieces, so they are joined before the search and the test does
  // not depend on which piece holds the reference.
  std::string text;
  for (const auto &piece : view.pieces)
    text += piece.galley->job->text;
  EXPECT_NE(text.find("[attachment:3] "), std::string::npos) << text;
}

} // namespace
} // namespace article_surface_test
