// Grapheme-safe editing over the toolkit's real text edit, headless: keys, text and input-method
// events go through the edit into a GraphemeBuffer, and the cursor is normalised after each pass
// as a screen does it.
#include "ui/grapheme_edit.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/text_edit.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace grapheme_edit_test {
namespace {

using namespace ui::toolkit;
using ui::grapheme_edit::GraphemeBuffer;

constexpr Modifiers kCtrl{true, false, false};
constexpr Modifiers kShift{false, true, false};

// Clusters made of several characters.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // 5 characters
const std::string kFlag = "\U0001F1E9\U0001F1EA";                         // 2
const std::string kKeycap = "1\uFE0F\u20E3";                              // 3
const std::string kEAcute = "e\u0301";                                    // 2

// One field shown in every pass over a GraphemeBuffer, its cursor normalised after it.
struct Field {
  Headless h{{400, 300}};
  std::string text;
  bool multiline = false;
  std::size_t limit = kNoCharLimit;
  Id id = Id::from_text("field");
  // Runs in the pass before the field is shown (an emoji picker, say).
  std::function<void(Context &)> before;
  TextEditOutput out;

  const PassOutput &pass() {
    return h.run([&](Context &ctx) {
      if (before) std::exchange(before, nullptr)(ctx);
      Ui ui(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(),
            ctx.screen_rect());
      GraphemeBuffer buffer(text);
      TextEdit edit = multiline ? TextEdit::multi_line(buffer) : TextEdit::single_line(buffer);
      out = edit.id(id).char_limit(limit).lock_focus(multiline).desired_width(300).show(ui);
      ui::grapheme_edit::normalize_cursor(ctx, id, text);
    });
  }
  void focus() {
    h.ctx().request_focus(id);
    pass();
  }
  const PassOutput &key(Key k, Modifiers m = {}) {
    h.press_key(k, m);
    h.input().modifiers = m;
    const PassOutput &o = pass();
    h.input().modifiers = {};
    return o;
  }
  const PassOutput &send(EventKind kind, std::string s = {}) {
    h.send(kind, std::move(s));
    return pass();
  }
  // Places the cursor between passes, as the program may.
  void select(std::size_t secondary, std::size_t primary) {
    TextEditState s = TextEditState::load(h.ctx(), id).value_or(TextEditState{});
    s.cursor_range = CCursorRange::two({secondary}, {primary});
    s.store(h.ctx(), id);
  }
  void caret(std::size_t at) { select(at, at); }
  CCursorRange range() {
    auto s = TextEditState::load(h.ctx(), id);
    return s && s->cursor_range ? *s->cursor_range : CCursorRange{};
  }
  std::size_t primary() { return range().primary.index; }
};

// ---- Edits through the text edit --------------------------------------------------------------

struct EditCase {
  const char *name;
  std::string text;
  std::size_t secondary, primary;
  std::function<void(Field &)> act;
  std::string expect_text;
  std::size_t expect_caret;
};

TEST(GraphemeEdit, EditsThroughTheTextEditTakeWholeClusters) {
  const auto backspace = [](Field &f) { f.key(Key::backspace); };
  const auto del = [](Field &f) { f.key(Key::delete_key); };
  const std::vector<EditCase> cases = {
      {"backspace after a family", "a" + kFamily + "b", 6, 6, backspace, "ab", 1},
      {"backspace inside a family", "a" + kFamily + "b", 3, 3, backspace, "ab", 1},
      {"delete before a flag", kFlag + "x", 0, 0, del, "x", 0},
      {"delete before a keycap", "#" + kKeycap + "x", 1, 1, del, "#x", 1},
      {"x typed between e and its accent", kEAcute, 1, 1,
       [](Field &f) { f.send(EventKind::text, "x"); }, kEAcute + "x", 3},
      {"a selection from the middle of a flag", "a" + kFlag + "b", 2, 3, backspace, "ab", 1},
      {"a selection ending inside a flag", "a" + kFlag + "b", 0, 2, del, "b", 0},
      {"typing over a selection inside a family", "a" + kFamily, 2, 4,
       [](Field &f) { f.send(EventKind::text, "z"); }, "az", 2},
      {"ctrl+backspace after a word and a flag", "hi " + kFlag, 5, 5,
       [](Field &f) { f.key(Key::backspace, kCtrl); }, "", 0},
  };
  for (const EditCase &c : cases) {
    Field f;
    f.text = c.text;
    f.focus();
    f.select(c.secondary, c.primary);
    c.act(f);
    EXPECT_EQ(f.text, c.expect_text) << c.name;
    EXPECT_EQ(f.primary(), c.expect_caret) << c.name;
    EXPECT_TRUE(f.range().is_empty()) << c.name;
  }
}

TEST(GraphemeEdit, ALimitedInsertNeverSplitsACluster) {
  struct Case {
    std::size_t room;
    std::string typed;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {1, kEAcute, "ab"},
      {2, kEAcute, "a" + kEAcute + "b"},
      {3, "x" + kFlag, "ax" + kFlag + "b"},
      {2, "x" + kFlag, "axb"},
      {0, "x", "ab"},
  };
  for (const Case &c : cases) {
    Field f;
    f.text = "ab";
    f.limit = 2 + c.room;
    f.focus();
    f.caret(1);
    f.send(EventKind::text, c.typed);
    EXPECT_EQ(f.text, c.expect) << "room " << c.room;
    EXPECT_EQ(f.primary(), 1 + (text_cursor::char_count(f.text) - 2)) << "room " << c.room;
  }
}

TEST(GraphemeEdit, BufferSlotsWithoutTheEdit) {
  std::string text = "a" + kFamily + "\u0436" + kFlag;
  GraphemeBuffer buffer(text);
  EXPECT_TRUE(buffer.is_mutable());
  EXPECT_EQ(buffer.type_id(), std::type_index(typeid(GraphemeBuffer)));
  // The count inserted, not the caret; inside a cluster the text lands after it.
  EXPECT_EQ(buffer.insert_text(kEAcute, 2), 2u);
  EXPECT_EQ(text, "a" + kFamily + kEAcute + "\u0436" + kFlag);
  EXPECT_EQ(buffer.take(), "a" + kFamily + kEAcute + "\u0436" + kFlag);
  EXPECT_EQ(text, "");
  // Replacing is verbatim, even with a lone accent at the start.
  buffer.replace_with("\u0301x" + kFlag);
  EXPECT_EQ(text, "\u0301x" + kFlag);
  buffer.clear();
  EXPECT_EQ(text, "");
  // Deleting past the end stops there.
  text = "ab";
  EXPECT_EQ(buffer.delete_next_char({2}).index, 2u);
  EXPECT_EQ(buffer.delete_previous_char({0}), CCursor{});
  EXPECT_EQ(text, "ab");
}

// ---- Cursor normalisation -----------------------------------------------------------------

TEST(GraphemeEdit, AnInputMethodEventLeavesTheCursorAlone) {
  Field f;
  f.text = "a" + kFlag;
  f.focus();
  f.caret(2); // between the flag's two letters
  f.send(EventKind::ime_start);
  EXPECT_EQ(f.primary(), 2u);
  f.send(EventKind::ime_end);
  EXPECT_EQ(f.primary(), 2u);
  f.pass(); // no event this pass: the caret rounds up
  EXPECT_EQ(f.primary(), 3u);
}

TEST(GraphemeEdit, ArrowStepsAreCompletedInTheirDirection) {
  struct Case {
    const char *name;
    bool focused;
    std::size_t secondary, primary;
    Key key;
    Modifiers modifiers;
    std::size_t expect_secondary, expect_primary;
  };
  // "a", a flag (1..3), "b".
  const std::vector<Case> cases = {
      {"left after the flag", true, 3, 3, Key::arrow_left, {}, 1, 1},
      {"right before the flag", true, 1, 1, Key::arrow_right, {}, 3, 3},
      // The edit not focused: only the normalisation moves the cursor.
      {"left with the caret inside", false, 2, 2, Key::arrow_left, {}, 1, 1},
      {"right with the caret inside", false, 2, 2, Key::arrow_right, {}, 3, 3},
      {"left with a selection", false, 4, 2, Key::arrow_left, kShift, 4, 1},
      {"right with a selection ending inside", false, 2, 4, Key::arrow_right, kShift, 3, 4},
  };
  for (const Case &c : cases) {
    Field f;
    f.text = "a" + kFlag + "b";
    if (c.focused) f.focus();
    f.select(c.secondary, c.primary);
    f.key(c.key, c.modifiers);
    EXPECT_EQ(f.range().secondary.index, c.expect_secondary) << c.name;
    EXPECT_EQ(f.range().primary.index, c.expect_primary) << c.name;
  }
}

TEST(GraphemeEdit, APointerSelectionInsideClustersSnapsOutwards) {
  // Three flags: 0..2, 2..4, 4..6.
  struct Case {
    std::size_t secondary, primary;
    std::size_t expect_secondary, expect_primary;
  };
  const std::vector<Case> cases = {
      {3, 1, 4, 0}, // backwards from inside the second flag to inside the first
      {1, 3, 0, 4}, // forwards
      {5, 5, 6, 6}, // a click inside the third flag
      {2, 4, 2, 4}, // already on boundaries
  };
  for (const Case &c : cases) {
    Field f;
    f.text = kFlag + kFlag + kFlag;
    f.pass();
    f.select(c.secondary, c.primary);
    const PassOutput &out = f.pass();
    EXPECT_EQ(f.range().secondary.index, c.expect_secondary);
    EXPECT_EQ(f.range().primary.index, c.expect_primary);
    const bool moved = c.secondary != c.expect_secondary || c.primary != c.expect_primary;
    if (moved) {
      EXPECT_EQ(out.repaint_after, 0.0) << "a moved cursor is drawn again at once";
    }
  }
  // A real click in the middle of the second flag ends on one of its edges.
  Field f;
  f.text = kFlag + kFlag + kFlag;
  f.pass();
  const Rect before = f.out.galley->point_from_cursor(2);
  const Rect after = f.out.galley->point_from_cursor(4);
  f.h.move_pointer(f.out.galley_pos + Vec2{(before.min.x + after.min.x) / 2, before.center().y});
  f.pass();
  f.h.set_button(PointerButton::primary, true);
  f.pass();
  f.h.set_button(PointerButton::primary, false);
  f.pass();
  EXPECT_TRUE(f.primary() == 2 || f.primary() == 4) << f.primary();
}

TEST(GraphemeEdit, ClustersOnLaterLinesSnapLikeTheFirstLinesOnes) {
  // "ab\r\n" (0..4, CR LF one cluster 2..4), then "x" (4), the family (5..10), "y" (10).
  struct Case {
    std::size_t secondary, primary;
    std::size_t expect_secondary, expect_primary;
  };
  const std::vector<Case> cases = {
      {7, 7, 10, 10}, // a caret inside the family on the second line
      {3, 3, 4, 4},   // between CR and LF
      {8, 1, 10, 1},  // a selection from inside the family back to the first line
      {6, 11, 5, 11}, // forwards from inside the family to the end
      {11, 11, 11, 11},
  };
  for (const Case &c : cases) {
    Field f;
    f.text = "ab\r\nx" + kFamily + "y";
    f.pass();
    f.select(c.secondary, c.primary);
    f.pass();
    EXPECT_EQ(f.range().secondary.index, c.expect_secondary) << c.secondary << " " << c.primary;
    EXPECT_EQ(f.range().primary.index, c.expect_primary) << c.secondary << " " << c.primary;
  }
}

// ---- Insertion from outside the edit ------------------------------------------------------

TEST(GraphemeEdit, InsertIntoANeverFocusedFieldAppendsAndUndoesInOneStep) {
  Field f;
  f.text = "hi " + kEAcute;
  f.pass();
  ASSERT_FALSE(f.h.ctx().has_focus(f.id));
  f.before = [&](Context &ctx) { ui::grapheme_edit::insert(ctx, f.id, f.text, kFamily); };
  f.pass();
  EXPECT_EQ(f.text, "hi " + kEAcute + kFamily);
  EXPECT_EQ(f.range(), CCursorRange::one({10}));
  f.pass();
  EXPECT_TRUE(f.h.ctx().has_focus(f.id));
  f.send(EventKind::text, "!"); // typing goes on after the insert
  EXPECT_EQ(f.text, "hi " + kEAcute + kFamily + "!");

  f.h.input().time += 2.0;
  f.pass();
  f.key(Key::z, kCtrl);
  EXPECT_EQ(f.text, "hi " + kEAcute + kFamily);
  f.key(Key::z, kCtrl);
  EXPECT_EQ(f.text, "hi " + kEAcute);
  EXPECT_EQ(f.range(), CCursorRange::one({5}));
}

TEST(GraphemeEdit, InsertOverASelectionRestoresItWidenedOnUndo) {
  Field f;
  // A flag (0..2), "ab" (2..4), a flag (4..6); the selection runs backwards from inside the
  // second flag to inside the first.
  f.text = kFlag + "ab" + kFlag;
  f.pass();
  f.select(1, 5);
  f.before = [&](Context &ctx) { ui::grapheme_edit::insert(ctx, f.id, f.text, "\u2764\uFE0F"); };
  f.pass();
  EXPECT_EQ(f.text, "\u2764\uFE0F");
  EXPECT_EQ(f.range(), CCursorRange::one({2}));
  f.key(Key::z, kCtrl);
  EXPECT_EQ(f.text, kFlag + "ab" + kFlag);
  EXPECT_EQ(f.range(), CCursorRange::two({0}, {6}));
  // Redo puts the insert back.
  f.key(Key::y, kCtrl);
  EXPECT_EQ(f.text, "\u2764\uFE0F");
}

// ---- Decrease indentation -----------------------------------------------------------------

TEST(GraphemeEdit, ShiftTabRemovesOneIndentation) {
  struct Case {
    const char *name;
    std::string text;
    std::size_t caret;
    std::string expect;
    std::size_t expect_caret;
  };
  const std::vector<Case> cases = {
      {"a tab", "\tab", 2, "ab", 1},
      {"three spaces and a letter stay", "   xy", 4, "   xy", 4},
      {"four spaces, the cursor inside", "line\n    four", 7, "line\nfour", 5},
      {"four spaces, the cursor at the line start", "line\n    four", 5, "line\nfour", 5},
      {"four spaces, the cursor after them", "line\n    four", 11, "line\nfour", 7},
      {"only the first four of six", "      x", 7, "  x", 3},
      {"spaces up to the end of the text", "ab\n  ", 5, "ab\n", 3},
      {"an accent on the fourth space goes with it", "    \u0301x", 6, "x", 1},
  };
  for (const Case &c : cases) {
    Field f;
    f.multiline = true;
    f.text = c.text;
    f.focus();
    f.caret(c.caret);
    f.key(Key::tab, kShift);
    EXPECT_EQ(f.text, c.expect) << c.name;
    EXPECT_EQ(f.primary(), c.expect_caret) << c.name;
  }
}

} // namespace
} // namespace grapheme_edit_test
