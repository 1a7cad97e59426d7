// The text edit driven by scripted keys, text, clipboard and input-method events without a window,
// and the buffer and undo history under it.
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/utf8_walk.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace text_edit_test {
namespace {

using namespace ui::toolkit;

// Drives the text edit as an immediate-mode widget: a fixture shows one field in a headless
// context, and a test sets its string and options, gives it focus, places the caret and then sends
// events. An event is handled when a pass runs, and each pass builds the edit and its buffer anew
// over the fixture's string. What lasts between passes is that string plus the cursor, undo and
// input-method state kept in the context under the field's id. Caret positions can therefore be
// read from or written to that state between passes. The tests near the end call the undo history
// and the plain buffer directly, without a field.
constexpr Modifiers kCtrl{true, false, false};
constexpr Modifiers kShift{false, true, false};
constexpr Modifiers kCtrlShift{true, true, false};

// UTF-8 of a few clusters made of several characters.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // 5 characters
// Caret indexes in the tests count characters, neither bytes nor clusters. A flag is 8 bytes, 2
// characters and 1 cluster, so stepping over it moves the caret by 2.
const std::string kFlag = "\U0001F1E9\U0001F1EA";                         // 2
const std::string kKeycap = "1\uFE0F\u20E3";                              // 3
const std::string kThumbTone = "\U0001F44D\U0001F3FD";                    // 2
const std::string kEAcute = "e\u0301";                                    // 2

// One field in a headless context, shown in every pass.
struct Field {
  Headless h{{400, 300}};
  // The edited string lives here and outlasts the passes. Tests set it before a pass and read the
  // result from it afterwards.
  std::string text;
  bool multiline = false;
  bool password = false;
  bool lock_focus = false;
  std::size_t limit = kNoCharLimit;
  float width = 200;
  std::string hint;
  std::optional<Color32> hint_color;
  // The id stays the same from pass to pass, because the stored cursor and undo state are looked
  // up by it.
  Id id = Id::from_text("field");
  // Holds the result of the latest pass. Its galley and position describe that pass's layout and
  // scroll, so positions derived from it go stale once the field changes.
  TextEditOutput out;

  // Runs one frame. The options are read from the members again each time, so a test can change
  // them between passes.
  const PassOutput &pass() {
    return h.run([&](Context &ctx) {
      Ui ui(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(),
            ctx.screen_rect());
      ui.add_space(10);
      // The buffer is a local of the callback and writes through to the member string, which is
      // how edits survive the pass.
      PlainBuffer buffer(text);
      TextEdit edit = multiline ? TextEdit::multi_line(buffer) : TextEdit::single_line(buffer);
      // Set only when given, so that an unset colour leaves the edit's own default in force.
      if (hint_color) edit.hint_color(*hint_color);
      out = edit.id(id)
                .password(password)
                .char_limit(limit)
                .desired_width(width)
                .hint_text(hint)
                .lock_focus(lock_focus)
                .show(ui);
    });
  }
  // The request alone is not enough for a test: the pass lets the field take the focus and also
  // fills the output.
  void focus() {
    h.ctx().request_focus(id);
    pass();
  }
  // The modifiers go both with the key press and into the input state for the length of the pass.
  // They are cleared afterwards so that text or clicks sent next are not taken with Ctrl or Shift
  // held.
  const PassOutput &key(Key k, Modifiers m = {}) {
    h.press_key(k, m);
    h.input().modifiers = m;
    const PassOutput &o = pass();
    h.input().modifiers = {};
    return o;
  }
  // Queues one event and runs a pass for it. Two calls therefore mean two passes; to have events
  // arrive in the same pass, queue the earlier ones on the headless context directly.
  const PassOutput &send(EventKind kind, std::string s = {}) {
    h.send(kind, std::move(s));
    return pass();
  }
  void caret(std::size_t at) { select(at, at); }
  // The fixed end comes first and the moving end second. Only the cursor range is replaced in the
  // stored state, so undo history and composition are kept. No pass runs here; the next one picks
  // the range up.
  void select(std::size_t secondary, std::size_t primary) {
    TextEditState s = TextEditState::load(h.ctx(), id).value_or(TextEditState{});
    s.cursor_range = CCursorRange::two({secondary}, {primary});
    s.store(h.ctx(), id);
  }
  // Falls back to a default range when the field has stored no state or no cursor yet, so a caller
  // cannot tell that case from a real range of the same value.
  CCursorRange range() {
    auto s = TextEditState::load(h.ctx(), id);
    return s && s->cursor_range ? *s->cursor_range : CCursorRange{};
  }
  std::size_t primary() { return range().primary.index; }
  // Where the caret stands before character i, on the screen.
  Vec2 screen_at(std::size_t i) {
    // Adding the galley's position accounts for scrolling. It needs an earlier pass, since the
    // galley pointer is filled by one.
    return out.galley_pos + out.galley->point_from_cursor(i).center();
  }
  std::size_t row() { return text_cursor::row_of(*out.galley, primary()); }
  // Move, press and release get a pass of their own, so the field sees them as separate steps in
  // order.
  void click(Vec2 at) {
    h.move_pointer(at);
    pass();
    h.set_button(PointerButton::primary, true);
    pass();
    h.set_button(PointerButton::primary, false);
    pass();
  }
  // Lets a second pass go by without input so the undo history saves what it holds.
  void wait_until_stable() {
    // Two seconds is longer than the one second a state must stand still before the undo history
    // saves it.
    h.input().time += 2.0;
    pass();
  }
};

// ---- Editing across clusters --------------------------------------------------------------

struct EditCase {
  const char *name;
  std::string text;
  std::size_t caret;
  std::function<void(Field &)> act;
  std::string expect_text;
  std::size_t expect_caret;
};

// Each case checks the text, the caret and that no selection is left. In the first one the caret
// at 6 stands after "a" and the five characters of the family, so one backspace removes all five
// and leaves it at 1.
TEST(TextEdit, EditsKeepWholeClusters) {
  const std::vector<EditCase> cases = {
      {"backspace after a family", "a" + kFamily + "b", 6, [](Field &f) { f.key(Key::backspace); },
       "ab", 1},
      {"delete before a flag", kFlag + "x", 0, [](Field &f) { f.key(Key::delete_key); }, "x", 0},
      {"backspace after a keycap", "#" + kKeycap, 4, [](Field &f) { f.key(Key::backspace); }, "#",
       1},
      {"backspace after a combining accent", "x" + kEAcute, 3,
       [](Field &f) { f.key(Key::backspace); }, "x", 1},
      {"right over an accent, then typing", kEAcute + "z", 0,
       [](Field &f) {
         // From 0 the arrow crosses both the letter and its accent to 2, so the typed "x" lands
         // after them and the caret ends at 3.
         f.key(Key::arrow_right);
         f.send(EventKind::text, "x");
       },
       kEAcute + "xz", 3},
      {"left after a flag, then typing", "a" + kFlag, 3,
       [](Field &f) {
         // From 3 the arrow crosses both halves of the flag to 1; the "!" goes in there and the
         // caret ends at 2.
         f.key(Key::arrow_left);
         f.send(EventKind::text, "!");
       },
       "a!" + kFlag, 2},
      {"typed emoji with a skin tone", "ab", 1,
       [](Field &f) { f.send(EventKind::text, kThumbTone); }, "a" + kThumbTone + "b", 3},
      {"select all, then typing replaces it", "one " + kFamily, 2,
       [](Field &f) {
         f.key(Key::a, kCtrl);
         f.send(EventKind::text, "2");
       },
       "2", 1},
      {"shift+left over a flag, then delete", kFlag + kFlag, 4,
       [](Field &f) {
         // Selects characters 2 to 4, the second flag. The backspace then removes just the
         // selection, not a further cluster before it.
         f.key(Key::arrow_left, kShift);
         f.key(Key::backspace);
       },
       kFlag, 2},
      {"ctrl+backspace removes the word", "hello world", 11,
       [](Field &f) { f.key(Key::backspace, kCtrl); }, "hello ", 6},
      {"ctrl+delete removes the next word", "hello world", 5,
       [](Field &f) { f.key(Key::delete_key, kCtrl); }, "hello", 5},
      {"ctrl+left and ctrl+right move by words", "one two three", 13,
       [](Field &f) {
         // The caret goes from 13 to 8, then to 4, the start of "two". Ctrl+right stops at the end
         // of that word, 7, and not at the next word's start, so the underscore joins "two".
         f.key(Key::arrow_left, kCtrl);
         f.key(Key::arrow_left, kCtrl);
         f.key(Key::arrow_right, kCtrl);
         f.send(EventKind::text, "_");
       },
       "one two_ three", 8},
      {"home and end", "middle", 3,
       [](Field &f) {
         f.key(Key::home);
         f.send(EventKind::text, "<");
         f.key(Key::end);
         f.send(EventKind::text, ">");
       },
       "<middle>", 8},
      {"an ill-formed byte is dropped, a real U+FFFD kept", "", 0,
       [](Field &f) { f.send(EventKind::text, "a\xFF\uFFFD"); }, "a\uFFFD", 2},
      {"control characters typed are dropped", "", 0,
       [](Field &f) {
         // The literal is split because a hex escape takes in every hex digit that follows, and
         // "b" is one. The typed line break is dropped too.
         f.send(EventKind::text, "a\x01\x7F"
                                 "b\n");
       },
       "ab", 2},
  };
  // A fresh field per case keeps cursor and undo state from leaking into the next. The caret is
  // stored after the focus pass, so nothing that pass does to the cursor can override it.
  for (const EditCase &c : cases) {
    Field f;
    f.text = c.text;
    f.focus();
    f.caret(c.caret);
    c.act(f);
    EXPECT_EQ(f.text, c.expect_text) << c.name;
    EXPECT_EQ(f.primary(), c.expect_caret) << c.name;
    EXPECT_TRUE(f.range().is_empty()) << c.name;
  }
}

TEST(TextEdit, TypingReportsAChangeAndEventsReachOnlyTheFocusedField) {
  Field f;
  f.pass();
  f.send(EventKind::text, "ignored");
  EXPECT_EQ(f.text, "");
  EXPECT_FALSE(f.out.response.changed);
  f.focus();
  f.send(EventKind::text, "a");
  EXPECT_TRUE(f.out.response.changed);
  // A pass without input must clear the flag: a change is reported for the pass it happened in.
  f.pass();
  EXPECT_FALSE(f.out.response.changed);
  EXPECT_EQ(f.out.response.id, f.id);
}

TEST(TextEdit, OutputPlacesEveryGlyphOnTheScreen) {
  Field f;
  f.multiline = true;
  f.text = "Speling " + kThumbTone + "\nsecnd line";
  f.pass();
  ASSERT_EQ(f.out.galley->job->text, f.text) << "laid out from the buffer's text as it stands";
  ASSERT_EQ(f.out.galley->rows.size(), 2u);
  for (const Row &row : f.out.galley->rows)
    for (const Glyph &g : row.glyphs) {
      // A glyph's y is its baseline, so the ascent is taken off to reach the top of its box.
      const Vec2 top_left = f.out.galley_pos + Vec2{g.pos.x, g.pos.y - g.ascent};
      const Rect box = Rect::from_min_size(top_left, {g.advance, g.line_height});
      EXPECT_TRUE(f.out.text_clip_rect.contains_rect(box)) << g.byte_offset;
      // The offset counts bytes in the buffer's text, so decoding from there must give the glyph's
      // own character.
      std::size_t at = g.byte_offset;
      EXPECT_EQ(next_scalar(f.text, at), g.chr) << "the glyph's character in the buffer's text";
    }
}

// ---- Undo and redo ------------------------------------------------------------------------

TEST(TextEdit, UndoAndRedoStepOverEmojiEdits) {
  Field f;
  f.focus();
  f.send(EventKind::text, "a");
  f.send(EventKind::text, kFlag); // the same burst as "a"
  // Saves "a" and the flag as one undo point of 3 characters. Without the pause the family would
  // join the same burst and one undo would remove everything.
  f.wait_until_stable();
  f.send(EventKind::text, kFamily);
  f.wait_until_stable();
  f.key(Key::backspace); // the family goes in one step
  ASSERT_EQ(f.text, "a" + kFlag);

  struct Step {
    Key key;
    Modifiers modifiers;
    std::string text;
    std::size_t caret;
  };
  const std::vector<Step> steps = {
      {Key::z, kCtrl, "a" + kFlag + kFamily, 8}, // back over the deletion
      {Key::z, kCtrl, "a" + kFlag, 3},
      {Key::z, kCtrl, "", 0},
      {Key::z, kCtrl, "", 0}, // nothing older
      {Key::z, kCtrlShift, "a" + kFlag, 3},
      {Key::y, kCtrl, "a" + kFlag + kFamily, 8},
  };
  // The steps share one field and build on each other, so their order matters.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    f.key(steps[i].key, steps[i].modifiers);
    EXPECT_EQ(f.text, steps[i].text) << "step " << i;
    EXPECT_EQ(f.primary(), steps[i].caret) << "step " << i;
  }
  // A new edit after undoing drops what could have been redone.
  f.key(Key::z, kCtrl);
  // The undo before this leaves "a" and the flag with the family still redoable. Typing here
  // discards it, so the redo that follows changes nothing.
  f.send(EventKind::text, "x");
  f.key(Key::y, kCtrl);
  EXPECT_EQ(f.text, "a" + kFlag + "x");
}

TEST(UndoHistory, KeepsTheNewestHundredPointsAndSkipsRepeats) {
  UndoHistory history;
  EXPECT_EQ(history.settings().max_undos, 100u);
  // Each text is added twice in a row and the repeat is skipped. Of the 150 distinct points, 0 to
  // 149, the newest hundred remain, 50 to 149.
  for (int i = 0; i < 150; ++i) {
    const std::string text = std::to_string(i);
    history.add_undo({CCursorRange::one({1}), text});
    history.add_undo({CCursorRange::one({1}), text});
  }
  EXPECT_EQ(history.undo_count(), 100u);
  // Walking back ends at the oldest kept point.
  UndoPoint at{CCursorRange::one({1}), "149"};
  // The current state is handed in and the point before it comes back, until nothing older is
  // left. The start "149" equals the newest point, so the first step already gives "148".
  while (auto back = history.undo(at))
    at = *back;
  EXPECT_EQ(at.text, "50");
}

TEST(UndoHistory, APendingStateBecomesAPointOnceStill) {
  UndoHistory history;
  const CCursorRange r = CCursorRange::one({0});
  history.feed_state(0.0, {r, ""});
  history.feed_state(0.1, {r, "a"});
  history.feed_state(0.2, {r, "ab"});
  // The first state fed became a point at once; the changes after it are held as pending, so the
  // count stays 1.
  EXPECT_TRUE(history.has_pending());
  EXPECT_EQ(history.undo_count(), 1u);
  // The last change came at 0.2, so 0.9 seconds have passed here and 1.1 at the next feed, which
  // crosses the one-second threshold.
  history.feed_state(1.1, {r, "ab"}); // still for less than a second
  EXPECT_EQ(history.undo_count(), 1u);
  history.feed_state(1.3, {r, "ab"});
  EXPECT_EQ(history.undo_count(), 2u);
  EXPECT_FALSE(history.has_pending());
  // Changes that never stop are saved every 30 seconds.
  for (int i = 0; i <= 31; ++i)
    history.feed_state(2.0 + i, {r, "ab" + std::to_string(i)});
  EXPECT_EQ(history.undo_count(), 3u);
}

// ---- Limits and the clipboard -------------------------------------------------------------

struct PasteCase {
  const char *name;
  bool multiline;
  // Counts characters of the whole text, not clusters or bytes, and not just the pasted part.
  std::size_t limit;
  std::string before;
  std::string pasted;
  std::string after;
  std::size_t caret;
};

TEST(TextEdit, PasteIsCutAtAClusterUnderTheLimit) {
  // With limit 5 and "abc" present there is room for two characters. "d" takes one and the toned
  // thumb needs two, so the paste ends there; the "e" behind it would fit but is not pulled
  // forward. In the "full already" case the text is longer than its limit and is left untrimmed.
  const std::vector<PasteCase> cases = {
      {"fits", false, 10, "abc", "de", "abcde", 5},
      {"cut after a whole emoji", false, 6, "abc", "d" + kThumbTone + "e", "abcd" + kThumbTone, 6},
      {"room inside a skin-toned emoji", false, 5, "abc", "d" + kThumbTone + "e", "abcd", 4},
      {"no room for a family", false, 6, "ab", kFamily, "ab", 2},
      {"room for one, an accented letter is two", false, 4, "abc", kEAcute, "abc", 3},
      {"room for two", false, 5, "abc", kEAcute, "abc" + kEAcute, 5},
      {"full already", false, 2, "abc", "d", "abc", 3},
      {"single line: breaks become spaces", false, kNoCharLimit, "", "a\r\nb\nc", "a b c", 5},
      {"multi-line: breaks become one kind", true, kNoCharLimit, "", "a\r\nb\rc", "a\nb\nc", 5},
  };
  for (const PasteCase &c : cases) {
    Field f;
    f.multiline = c.multiline;
    f.limit = c.limit;
    f.text = c.before;
    f.focus();
    f.caret(c.before.empty() ? 0 : text_cursor::char_count(c.before));
    f.send(EventKind::paste, c.pasted);
    EXPECT_EQ(f.text, c.after) << c.name;
    EXPECT_EQ(f.primary(), c.caret) << c.name;
  }
}

TEST(TextEdit, CopyAndCutHandTheSelectionToTheClipboard) {
  Field f;
  f.text = "ab" + kFlag + "cd";
  f.focus();
  // Covers "b" and both characters of the flag; the end, 4, is exclusive.
  f.select(1, 4);
  EXPECT_EQ(f.send(EventKind::copy).copied_text, "b" + kFlag);
  EXPECT_EQ(f.text, "ab" + kFlag + "cd");
  EXPECT_EQ(f.send(EventKind::cut).copied_text, "b" + kFlag);
  EXPECT_EQ(f.text, "acd");
  EXPECT_EQ(f.primary(), 1u);
  EXPECT_FALSE(f.send(EventKind::copy).copied_text) << "nothing selected";
}

TEST(TextEdit, APasswordIsNeverShownNorCopied) {
  Field f;
  f.password = true;
  f.text = "s3cr" + kFamily + "t";
  f.focus();
  // Copied, because later passes replace the output this galley belongs to.
  const std::string masked = f.out.galley->job->text;
  EXPECT_EQ(masked.find('s'), std::string::npos);
  EXPECT_EQ(masked.find("\U0001F468"), std::string::npos);
  // One dot per cluster; the galley keeps the text's characters so cursors line up.
  EXPECT_EQ(f.out.galley->char_count(), text_cursor::char_count(f.text));
  std::size_t dots = 0;
  // The dot is three bytes in UTF-8, so the search resumes just past the one found. Six are
  // expected for ten characters: "s3cr", the family of five as one, and "t".
  for (std::size_t at = 0; (at = masked.find("\u2022", at)) != std::string::npos; at += 3)
    ++dots;
  EXPECT_EQ(dots, 6u);
  // Selects everything first, so that the copy and the cut have something to refuse.
  f.key(Key::a, kCtrl);
  EXPECT_FALSE(f.send(EventKind::copy).copied_text);
  EXPECT_FALSE(f.send(EventKind::cut).copied_text);
  EXPECT_EQ(f.text, "s3cr" + kFamily + "t") << "a cut that cannot copy loses nothing";
  // Widget reports leave the text out too.
  f.h.ctx().surrender_focus(f.id);
  // Losing and regaining the focus makes the field report a fresh event, whose info is then
  // checked for the text.
  f.pass();
  f.h.ctx().request_focus(f.id);
  const PassOutput &o = f.pass();
  ASSERT_FALSE(o.events.empty());
  EXPECT_FALSE(o.events.back().info.current_text_value);
  // Left from the end steps over the family as one dot.
  f.key(Key::end);
  // The first step goes from 10 to 9 over "t", the second from 9 to 4 over the family's five
  // characters.
  f.key(Key::arrow_left);
  f.key(Key::arrow_left);
  EXPECT_EQ(f.primary(), 4u);
  // Every shape painted holds dots only.
  for (const ClippedShape &s : f.h.shapes(LayerId::background())) {
    if (const auto *t = std::get_if<TextShape>(&s.shape)) {
      EXPECT_EQ(t->galley->job->text.find('3'), std::string::npos);
    }
  }
}

// A password keeps no undo history: its earlier values would outlive a wipe of the field.
TEST(TextEdit, APasswordKeepsNoHistory) {
  Field f;
  f.password = true;
  f.focus();
  f.send(EventKind::text, "hunter");
  f.wait_until_stable();
  f.send(EventKind::text, "2");
  f.wait_until_stable();
  const auto state = TextEditState::load(f.h.ctx(), f.id);
  ASSERT_TRUE(state);
  // Two settled bursts would have left undo points in an ordinary field. With none kept, the
  // Ctrl+Z below has nothing to go back to.
  EXPECT_EQ(state->undo->undo_count(), 0u);
  f.key(Key::z, kCtrl);
  EXPECT_EQ(f.text, "hunter2");
}

// ---- Input method -------------------------------------------------------------------------

TEST(TextEdit, PreeditStandsInTheTextUntilCommitted) {
  Field f;
  f.text = "ab";
  f.focus();
  f.caret(1);
  f.send(EventKind::ime_start);
  f.send(EventKind::ime_preedit, "n");
  // A new pre-edit replaces the one before it, so the text becomes "anib" and not "annib".
  f.send(EventKind::ime_preedit, "ni");
  EXPECT_EQ(f.text, "anib");
  auto state = TextEditState::load(f.h.ctx(), f.id);
  ASSERT_TRUE(state && state->preedit);
  // The range counts characters and its end is exclusive: "ni" stands at 1 and 2.
  EXPECT_EQ(*state->preedit, (std::pair<std::size_t, std::size_t>{1, 3}));
  EXPECT_EQ(f.primary(), 3u);
  // Keys belong to the input method while it composes.
  f.key(Key::backspace);
  EXPECT_EQ(f.text, "anib");
  // Queued without a pass, so the commit and the end of the composition are handled together. The
  // committed text takes the place of "ni": one character plus two of the thumb move the caret
  // from 1 to 4.
  f.h.send(EventKind::ime_commit, "\u4F60" + kThumbTone);
  f.send(EventKind::ime_end);
  EXPECT_EQ(f.text, "a\u4F60" + kThumbTone + "b");
  EXPECT_EQ(f.primary(), 4u);
  // The state loaded earlier is a snapshot from the composition, so it has to be loaded again.
  state = TextEditState::load(f.h.ctx(), f.id);
  EXPECT_FALSE(state->preedit);
  EXPECT_FALSE(state->composing);
  f.key(Key::backspace);
  EXPECT_EQ(f.text, "a\u4F60b");
}

TEST(TextEdit, AbandonedPreeditIsRemovedAndASelectionReplaced) {
  Field f;
  f.text = "abc";
  f.focus();
  f.select(0, 3);
  f.send(EventKind::ime_start);
  f.send(EventKind::ime_preedit, "x");
  EXPECT_EQ(f.text, "x");
  // Ending without a commit removes the pre-edit but does not bring back the selected "abc" it
  // replaced.
  f.send(EventKind::ime_end);
  EXPECT_EQ(f.text, "");
  // A composition the focus leaves takes its uncommitted text along.
  f.send(EventKind::ime_preedit, "zz");
  EXPECT_EQ(f.text, "zz");
  f.h.ctx().surrender_focus(f.id);
  f.pass();
  EXPECT_EQ(f.text, "");
}

TEST(TextEdit, PreeditIsUnderlined) {
  Field f;
  f.focus();
  f.send(EventKind::ime_preedit, "kana");
  const Rect field = f.out.response.rect;
  // Counts level segments that begin inside the field, so an upright line such as a caret would
  // not be taken for an underline.
  int underlines = 0;
  for (const ClippedShape &s : f.h.shapes(LayerId::background()))
    if (const auto *seg = std::get_if<SegmentShape>(&s.shape))
      if (seg->a.y == seg->b.y && field.contains(seg->a)) ++underlines;
  EXPECT_EQ(underlines, 1);
}

// ---- Pointer, scrolling, lines ------------------------------------------------------------

TEST(TextEdit, PointerPlacesSelectsAndDoubleClicksAWord) {
  Field f;
  f.text = "alpha beta " + kFlag + " gamma";
  f.pass();
  f.pass();
  const std::size_t flag_at = 11;
  // Aims half a unit right of the gap between the flag's two characters. The caret must settle on
  // 11 or 13, the flag's edges, never on 12.
  f.click(f.screen_at(flag_at + 1) + Vec2{0.5f, 0});
  EXPECT_TRUE(f.h.ctx().has_focus(f.id));
  EXPECT_TRUE(f.primary() == flag_at || f.primary() == flag_at + 2)
      << "never inside the flag: " << f.primary();

  f.h.move_pointer(f.screen_at(0));
  f.pass();
  f.h.set_button(PointerButton::primary, true);
  f.pass();
  // Moving with the button still down extends the selection: the pressed end stays at 0 and the
  // primary end follows to 5.
  f.h.move_pointer(f.screen_at(5));
  f.pass();
  f.h.set_button(PointerButton::primary, false);
  f.pass();
  EXPECT_EQ(f.range(), CCursorRange::two({0}, {5}));

  // Position 8 lies within "beta", which spans 6 to 10; the second press selects the whole word.
  const Vec2 in_beta = f.screen_at(8);
  for (int i = 0; i < 2; ++i) {
    f.h.move_pointer(in_beta);
    f.h.set_button(PointerButton::primary, true);
    f.pass();
    f.h.set_button(PointerButton::primary, false);
    f.pass();
  }
  const auto [b, e] = f.range().sorted();
  EXPECT_EQ(b.index, 6u);
  EXPECT_EQ(e.index, 10u);
}

TEST(TextEdit, TheCaretIsScrolledIntoView) {
  Field f;
  f.width = 60;
  f.text = "a rather long line of text that cannot fit";
  f.focus();
  f.key(Key::end);
  const Rect inner = f.out.text_clip_rect;
  const float caret_x = f.screen_at(text_cursor::char_count(f.text)).x;
  // The galley starts left of the visible area, which shows that the text was scrolled and not
  // just clipped.
  EXPECT_LT(f.out.galley_pos.x, inner.min.x);
  EXPECT_LE(caret_x, inner.max.x);
  EXPECT_GE(caret_x, inner.min.x);
  f.key(Key::home);
  EXPECT_FLOAT_EQ(f.out.galley_pos.x, f.out.response.rect.min.x + TextEdit::kMargin.left);

  // A multi-line field scrolls down to a caret below its rows, and the wheel scrolls it back.
  Field m;
  m.multiline = true;
  m.text = "1\n2\n3\n4\n5\n6\n7\n8";
  m.focus();
  m.key(Key::end, kCtrl);
  const Rect rows = m.out.text_clip_rect;
  // Eight digits and seven breaks make 15 characters, so this is the caret at the very end.
  const Vec2 caret = m.screen_at(15);
  EXPECT_LT(m.out.galley_pos.y, rows.min.y);
  EXPECT_LE(caret.y, rows.max.y);
  m.h.move_pointer(m.out.response.rect.center());
  // Far more than the field can scroll, so the offset must stop at the top and leave the first row
  // at the margin.
  m.h.scroll({0, 1000});
  m.pass();
  m.pass();
  EXPECT_FLOAT_EQ(m.out.galley_pos.y, m.out.response.rect.min.y + TextEdit::kMargin.top);
}

TEST(TextEdit, MultiLineMovesBetweenRowsAndIndents) {
  Field f;
  f.multiline = true;
  // Keeps Tab as input to the field, which the indenting steps below depend on.
  f.lock_focus = true;
  f.text = "first\n\tsecond\n    third";
  f.focus();
  f.caret(3);
  f.key(Key::arrow_down);
  EXPECT_EQ(f.row(), 1u);
  f.key(Key::tab, kShift); // the tab goes
  EXPECT_EQ(f.text, "first\nsecond\n    third");
  f.key(Key::arrow_down);
  f.key(Key::tab, kShift); // and the four spaces
  EXPECT_EQ(f.text, "first\nsecond\nthird");
  f.key(Key::end);
  f.key(Key::tab);
  EXPECT_EQ(f.text, "first\nsecond\nthird\t");
  EXPECT_TRUE(f.h.ctx().has_focus(f.id)) << "Tab stays in the field";
  f.key(Key::enter);
  EXPECT_EQ(f.text, "first\nsecond\nthird\t\n");
  EXPECT_EQ(f.row(), 3u);
  // Three presses climb from the empty row 3 to row 0. The fourth has no row above and goes to the
  // start of the text.
  f.key(Key::arrow_up);
  f.key(Key::arrow_up);
  f.key(Key::arrow_up);
  f.key(Key::arrow_up);
  EXPECT_EQ(f.primary(), 0u) << "above the first row is the start";
}

// ---- The buffer's own steps ---------------------------------------------------------------

TEST(PlainBuffer, IndentationClearTakeAndRanges) {
  struct IndentCase {
    std::string text;
    std::size_t cursor;
    std::string after;
    std::size_t cursor_after;
  };
  // In the fourth case the line starts at 2 and the cursor at 4 has just two of the four removed
  // spaces before it. Taking off all four would put it at 0, on the line above, so it stops at 2.
  const std::vector<IndentCase> cases = {
      {"\tab", 2, "ab", 1},       {"   x", 4, "   x", 4}, // three spaces and a letter: nothing
      {"x\n    y", 8, "x\ny", 4},                         // four spaces
      {"x\n    y", 4, "x\ny", 2}, // the cursor inside them lands on the line start
      {"x\n    y", 2, "x\ny", 2}, // at the line start it stays
      {"\t", 0, "", 0},
  };
  for (const IndentCase &c : cases) {
    std::string text = c.text;
    PlainBuffer buffer(text);
    CCursor cursor{c.cursor};
    // The cursor is adjusted in place along with the text.
    buffer.decrease_indentation(cursor);
    EXPECT_EQ(text, c.after) << c.text;
    EXPECT_EQ(cursor.index, c.cursor_after) << c.text;
  }

  std::string text = "\u0436\u0436" + kFamily;
  PlainBuffer buffer(text);
  // Ranges here are plain characters and may split a cluster: 1 to 3 gives the second letter and
  // the first member of the family.
  EXPECT_EQ(buffer.char_range(1, 3), "\u0436\U0001F468");
  // The two letters take two bytes each, so character 2 begins at byte 4.
  EXPECT_EQ(buffer.byte_index_from_char_index(2), 4u);
  EXPECT_EQ(buffer.char_index_from_byte_index(4), 2u);
  EXPECT_EQ(buffer.take(), "\u0436\u0436" + kFamily);
  EXPECT_EQ(text, "");
  buffer.replace_with("new");
  buffer.clear();
  EXPECT_EQ(text, "");
  EXPECT_EQ(buffer.type_id(), std::type_index(typeid(PlainBuffer)));
}

TEST(PlainBuffer, ParagraphDeletionsFollowTheLaidOutText) {
  Fonts fonts;
  struct Case {
    bool before;
    std::size_t secondary, primary;
    std::string after;
    std::size_t caret;
  };
  const std::vector<Case> cases = {
      {true, 9, 9, "one\nhree", 4},    // to the start of its paragraph
      {true, 4, 4, "onetwo three", 3}, // at a paragraph start: the break before
      {false, 5, 5, "one\nt", 5},      // to its end
      {false, 3, 3, "onetwo three", 3},
      {true, 2, 6, "wo three", 0}, // a selection: from the first end's paragraph start
  };
  for (const Case &c : cases) {
    std::string text = "one\ntwo three";
    // The selection case needs an empty paragraph between its ends. Its first end, 2, is in "one"
    // and its last, 6, is after the "t", so everything from 0 to 6 goes.
    if (c.secondary == 2) text = "one\n\ntwo three";
    // The galley must be laid out from this same text before the deletion, since the paragraph
    // bounds are taken from it.
    const auto galley = fonts.layout(text, FontId{}, kBlack);
    PlainBuffer buffer(text);
    const CCursorRange range = CCursorRange::two({c.secondary}, {c.primary});
    const CCursor caret = c.before ? buffer.delete_paragraph_before_cursor(*galley, range)
                                   : buffer.delete_paragraph_after_cursor(*galley, range);
    EXPECT_EQ(text, c.after) << c.secondary << "-" << c.primary;
    EXPECT_EQ(caret.index, c.caret) << c.secondary << "-" << c.primary;
  }
}

TEST(TextEdit, HintShowsOnlyWhileEmpty) {
  Field f;
  f.hint = "Search";
  f.pass();
  // Looks through the shapes of the latest pass, so its answer changes as the test goes on.
  const auto hint_painted = [&] {
    for (const ClippedShape &s : f.h.shapes(LayerId::background()))
      if (const auto *t = std::get_if<TextShape>(&s.shape))
        if (t->galley->job->text == "Search") return true;
    return false;
  };
  EXPECT_TRUE(hint_painted());
  f.focus();
  f.send(EventKind::text, "q");
  EXPECT_FALSE(hint_painted());
}

TEST(TextEdit, HintPaintsInItsOwnColourWhenGiven) {
  // Each call uses a new field and gives the colour the hint was painted with, or nothing if no
  // hint was painted.
  const auto hint_colour = [](std::optional<Color32> given) -> std::optional<Color32> {
    Field f;
    f.hint = "Message";
    f.hint_color = given;
    f.pass();
    for (const ClippedShape &s : f.h.shapes(LayerId::background()))
      if (const auto *t = std::get_if<TextShape>(&s.shape))
        if (t->galley->job->text == "Message") return t->fallback_color;
    return std::nullopt;
  };
  const Color32 pale = Color32::from_rgba_premultiplied(220, 232, 244, 210);
  EXPECT_EQ(hint_colour(pale), pale);
  const auto plain = hint_colour(std::nullopt);
  // Stops the test if no hint was painted, before the colour is read below.
  ASSERT_TRUE(plain);
  EXPECT_NE(*plain, pale);
  EXPECT_LT(plain->a, 255) << "the text's colour at half strength";
}

} // namespace
} // namespace text_edit_test
