// The emoji picker in the test's private home: the per-account recent files with the one-time
// move of the shared file, replacing and recording, the grid's arithmetic, the search over the
// real catalogue with the user's tags, the emoji button beside a text field on a headless
// context, and the tag rules of the emoji settings page.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "client_core/emoji.hpp"
#include "client_core/text.hpp"
#include "common/services.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/emoji_picker.hpp"
#include "support/file_bytes.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace {

namespace fs = std::filesystem;
namespace ep = emoji_picker;
namespace prefs = client_preferences_ui;
using client_core::emoji::CATALOGUE;
using client_core::emoji::RecentEmoji;
using client_core::emoji::RecentEmojis;
using prefs::EmojiSearch;

// The picker is driven through its whole life: make_default reads the shared list, switch_account
// reads the account's own file or moves the shared one there, and record_pick and replace_recent
// write to the current recent_path. The file tests each prepare the disk first and then look at
// the list in memory, the error and what is left on disk. After them come pure rules for the grid,
// the search and the tags. The button tests run whole passes on a headless context and find what
// to click through recorded rects.
const std::string grin = "\U0001F600";
// Two scalars, the heart and a variation selector, where the face above is one. The length limit
// test depends on this difference.
const std::string heart = "\u2764\uFE0F";

using velmora::testing::read_all;
using velmora::testing::write_all;

// Times count down from the newest, so the first glyph given is the most recent one: {grin, heart}
// gets 1000 and 999. The order written in a test is thus the order expected after loading.
RecentEmojis list_of(std::initializer_list<std::string> glyphs, std::int64_t newest = 1000) {
  RecentEmojis list;
  for (const std::string &g : glyphs)
    list.entries.push_back({g, 1, newest--});
  return list;
}

// A failed ASSERT leaves this helper but not the calling test, which then goes on without the
// file.
void save_shared(const RecentEmojis &list) { ASSERT_TRUE(list.save(ep::shared_recent_path())); }

// ---- files --------------------------------------------------------------------------------

TEST(EmojiPickerFiles, AccountFilesKeepTheSignOfTheirId) {
  // The minus sign stays in the name, which gives two hyphens in a row and keeps account -7 apart
  // from account 7.
  EXPECT_EQ(ep::account_recent_path(-7).filename(), "recent-emoji--7.json");
  EXPECT_EQ(ep::account_recent_path(42).filename(), "recent-emoji-42.json");
  EXPECT_EQ(ep::account_recent_path(42).parent_path(),
            services::app_data_directory() / "preferences");
  EXPECT_EQ(ep::shared_recent_path().filename(), "recent-emoji.json");
}

TEST(EmojiPickerFiles, NoFileAtAllStartsEmptyWithoutError) {
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(5);
  EXPECT_TRUE(picker.recent.entries.empty());
  EXPECT_FALSE(picker.history_error);
  // The path already points to the account's file although none exists, so the first pick has a
  // place to be saved.
  EXPECT_EQ(picker.recent_path, ep::account_recent_path(5));
}

TEST(EmojiPickerFiles, TheSharedFileMovesToTheFirstAccountOnly) {
  save_shared(list_of({grin, heart}));
  auto picker = ep::EmojiPicker::make_default();
  // Before an account is chosen, the picker shows the shared list.
  ASSERT_EQ(picker.recent.entries.size(), 2u);
  // These are set so that the switch has something to clear: the search and the tabs go back, the
  // category does not.
  picker.search = "cat";
  picker.gif_tab = picker.saved_tab = true;
  picker.category = 4;
  picker.switch_account(1);
  // The shared file is gone after the move, which is what keeps its history from reaching a second
  // account.
  EXPECT_FALSE(fs::exists(ep::shared_recent_path()));
  ASSERT_EQ(picker.recent.entries.size(), 2u);
  EXPECT_EQ(picker.recent.entries[0].emoji, grin);
  EXPECT_TRUE(fs::exists(ep::account_recent_path(1)));
  EXPECT_TRUE(picker.search.empty());
  EXPECT_FALSE(picker.gif_tab || picker.saved_tab);
  EXPECT_EQ(picker.category, 4) << "the category survives the switch";

  // Account 2 finds neither its own file nor a shared one. It starts empty without an error and
  // does not inherit the list still in memory from account 1.
  picker.switch_account(2);
  EXPECT_TRUE(picker.recent.entries.empty());
  EXPECT_FALSE(picker.history_error);
  // Going back reads the two entries from the file of account 1, which shows that the move reached
  // the disk.
  picker.switch_account(1);
  EXPECT_EQ(picker.recent.entries.size(), 2u);
}

TEST(EmojiPickerFiles, BothFilesPresentLeaveTheSharedOneAlone) {
  save_shared(list_of({grin}));
  ASSERT_TRUE(list_of({heart}).save(ep::account_recent_path(3)));
  // The bytes are compared, so even a rewrite with the same entries in another form would be
  // noticed.
  const std::string shared_before = read_all(ep::shared_recent_path());
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(3);
  ASSERT_EQ(picker.recent.entries.size(), 1u);
  // An account with a history of its own keeps it: the shared list is neither merged in nor put
  // first.
  EXPECT_EQ(picker.recent.entries[0].emoji, heart);
  EXPECT_EQ(read_all(ep::shared_recent_path()), shared_before);
}

TEST(EmojiPickerFiles, AnUnreadableAccountFileIsNeverReplacedByTheMove) {
  // File permissions do not stop root, so the account file would be readable and the case could
  // not arise.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  save_shared(list_of({grin}));
  const fs::path own = ep::account_recent_path(4);
  ASSERT_TRUE(list_of({heart}).save(own));
  // Read before the rights are taken away, as the test itself could not read the file afterwards.
  const std::string before = read_all(own);
  fs::permissions(own, fs::perms::none);
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(4);
  // The rights are given back so that the file can be compared below.
  fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
  // A file that exists but cannot be read must not be treated as a missing one. Otherwise the move
  // would write over a history that may be intact.
  EXPECT_TRUE(picker.history_error);
  EXPECT_TRUE(picker.recent.entries.empty());
  EXPECT_EQ(read_all(own), before);
  EXPECT_TRUE(fs::exists(ep::shared_recent_path()));
}

TEST(EmojiPickerFiles, AnAccountPathThatIsNoFileIsNeverReplacedByTheMove) {
  save_shared(list_of({grin}));
  const fs::path own = ep::account_recent_path(6);
  // The account's path is a folder with something in it. It is present but cannot be loaded, so
  // the switch reports an error and leaves both it and the shared file in place.
  fs::create_directories(own / "kept");
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(6);
  EXPECT_TRUE(picker.history_error);
  EXPECT_TRUE(picker.recent.entries.empty());
  EXPECT_TRUE(fs::exists(own / "kept"));
  EXPECT_TRUE(fs::exists(ep::shared_recent_path()));
}

TEST(EmojiPickerFiles, AnUnreachableFolderKeepsTheSharedFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reaches every folder";
  save_shared(list_of({grin}));
  // The account's name is a folder without search permission: its metadata cannot be read.
  const fs::path own = ep::account_recent_path(8);
  // Whether the account has a file cannot be told here. Not knowing must not count as absence, or
  // the shared file would be used up.
  fs::create_directories(own / "inner");
  fs::permissions(own, fs::perms::owner_read);
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(8);
  fs::permissions(own, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(ep::shared_recent_path()));
  EXPECT_TRUE(picker.recent.entries.empty());
}

TEST(EmojiPickerFiles, FiftyEntriesLoadAsTheFortyNewest) {
  RecentEmojis many;
  for (std::size_t i = 0; i < 50; ++i)
    many.entries.push_back({std::string(CATALOGUE[i].glyph), 1, static_cast<std::int64_t>(i)});
  // The file is written with times from 0 to 49. Loading has to put the newest first and cut after
  // 40, which leaves the times 49 down to 10.
  ASSERT_TRUE(many.save(ep::account_recent_path(9)));
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(9);
  ASSERT_EQ(picker.recent.entries.size(), 40u);
  EXPECT_EQ(picker.recent.entries.front().emoji, CATALOGUE[49].glyph);
  EXPECT_EQ(picker.recent.entries.back().emoji, CATALOGUE[10].glyph);
}

TEST(EmojiPickerFiles, UnknownGlyphsInAFileAreDropped) {
  // Written as raw text, because an unknown glyph is wanted in the file exactly as given. It has
  // the higher count and the later time, so it would come first if it were kept.
  write_all(ep::account_recent_path(10),
              R"({"entries":[{"emoji":"nope","use_count":3,"last_used":9},)"
              R"({"emoji":")" +
                  grin + R"(","use_count":1,"last_used":5}]})");
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(10);
  ASSERT_EQ(picker.recent.entries.size(), 1u);
  EXPECT_EQ(picker.recent.entries[0].emoji, grin);
}

TEST(EmojiPickerFiles, ADamagedFileThenAPickWritesAValidFile) {
  write_all(ep::account_recent_path(11), "not json {");
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(11);
  EXPECT_TRUE(picker.recent.entries.empty());
  // Damaged content gives an empty list and an error, unlike a missing file, which gives an empty
  // list alone.
  ASSERT_TRUE(picker.history_error);
  // The pick saves the whole list over the damaged file, and a successful save clears the error.
  picker.record_pick(grin);
  EXPECT_FALSE(picker.history_error);
  // Loaded again from disk, since the list in memory would look right even if nothing had been
  // written.
  auto loaded = RecentEmojis::load(ep::account_recent_path(11));
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->entries.size(), 1u);
  EXPECT_EQ(loaded->entries[0].emoji, grin);
}

TEST(EmojiPickerFiles, PickingTwiceCountsTwiceAndStaysFirst) {
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(12);
  picker.record_pick(heart);
  picker.record_pick(grin);
  picker.record_pick(grin);
  ASSERT_EQ(picker.recent.entries.size(), 2u);
  EXPECT_EQ(picker.recent.entries[0].emoji, grin);
  // A repeated pick raises the count of its entry instead of adding a second one.
  EXPECT_EQ(picker.recent.entries[0].use_count, 2u);
  // Text outside the catalogue is ignored and leaves the list as it was.
  picker.record_pick("not an emoji");
  EXPECT_EQ(picker.recent.entries.size(), 2u);
}

TEST(EmojiPickerFiles, AFailedSaveKeepsThePickAndShowsTheError) {
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(13);
  // A folder where the file should be: the save's rename cannot replace it.
  fs::create_directories(picker.recent_path / "x");
  picker.record_pick(grin);
  EXPECT_TRUE(picker.history_error);
  // The pick stays in memory although the save failed, so the user still sees it in this session.
  ASSERT_EQ(picker.recent.entries.size(), 1u);
}

TEST(EmojiPickerFiles, ReplacingSavesTheCatalogueGlyphsAndShowsRecent) {
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(14);
  picker.search = "x";
  // An old error is planted to show that a successful replacement clears it.
  picker.history_error = "old";
  // The unknown glyph is dropped before saving, so three entries go in and two are kept, in the
  // file as well as in memory.
  ASSERT_TRUE(picker.replace_recent(list_of({"nope", grin, heart})));
  // Category 0 is the recent list, so the user sees what was just put there.
  EXPECT_EQ(picker.category, 0);
  EXPECT_TRUE(picker.search.empty());
  EXPECT_FALSE(picker.history_error);
  ASSERT_EQ(picker.recent.entries.size(), 2u);
  auto loaded = RecentEmojis::load(picker.recent_path);
  ASSERT_TRUE(loaded);
  // Memory and file must hold the same entries, counts and times, not just the same glyphs.
  EXPECT_EQ(*loaded, picker.recent);
}

TEST(EmojiPickerFiles, AFailedReplaceChangesNothing) {
  auto picker = ep::EmojiPicker::make_default();
  picker.switch_account(15);
  picker.record_pick(heart);
  const auto before = picker.recent;
  // The saved file gives way to a folder with content, which the save cannot replace.
  fs::remove(picker.recent_path);
  fs::create_directories(picker.recent_path / "x");
  picker.search = "cat";
  picker.category = 3;
  auto replaced = picker.replace_recent(list_of({grin}));
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().empty());
  // A replacement is all or nothing: the list changes once the save has worked. This differs from
  // record_pick, which keeps its entry after a failed save.
  EXPECT_EQ(picker.recent, before);
  EXPECT_EQ(picker.search, "cat");
  EXPECT_EQ(picker.category, 3);
  EXPECT_EQ(picker.recent_path, ep::account_recent_path(15));
}

// ---- grid arithmetic ------------------------------------------------------------------------

TEST(EmojiPickerGrid, ColumnsRowsAndSizes) {
  // However narrow the space, there is at least one column, so a division by the column count
  // cannot be by zero.
  EXPECT_EQ(ep::grid_columns(400, 6), 10u);
  EXPECT_EQ(ep::grid_columns(20, 6), 1u);
  EXPECT_EQ(ep::grid_columns(0, 10), 1u);
  // An empty grid still counts one row, and a part-filled row counts as a whole: 21 emojis in 10
  // columns need 3.
  EXPECT_EQ(ep::grid_rows(0, 10), 1u);
  EXPECT_EQ(ep::grid_rows(21, 10), 3u);
  // The width leaves 32 points of the space free and is held between 180 and 360: 300 gives 268,
  // while 200 would give 168 and is raised to 180.
  EXPECT_EQ(ep::popup_width(200), 180);
  EXPECT_EQ(ep::popup_width(2000), 360);
  EXPECT_EQ(ep::popup_width(300), 268);
  EXPECT_EQ(ep::grid_max_height(1000, ep::popup_height_limit), 224);
  EXPECT_EQ(ep::grid_max_height(1000, ep::reaction_height_limit), 112);
  // In a low window both kinds of popup come down to the same least height of 72.
  EXPECT_EQ(ep::grid_max_height(150, ep::popup_height_limit), 72);
  EXPECT_EQ(ep::grid_max_height(150, ep::reaction_height_limit), 72);
}

TEST(EmojiPickerGrid, OnlyTheRowsInViewAreLaidOut) {
  struct Case {
    float top, bottom;
    std::size_t rows, first, end;
  };
  // Rows are 37 points high and the end is exclusive. A view from 0 to 224 covers 6.05 rows, so 7
  // are laid out; from 370 to 594 it is rows 10 to 16. A short list cuts the end to its own
  // length, a top above the list counts as row 0, and a view past the last row gives an empty
  // range.
  for (const Case c : {Case{0, 224, 100, 0, 7}, Case{370, 594, 100, 10, 17}, Case{0, 224, 3, 0, 3},
                       Case{-50, 10, 5, 0, 1}, Case{5000, 5100, 5, 0, 0}})
    EXPECT_EQ(ep::visible_rows(c.top, c.bottom, 37, c.rows), (ep::RowRange{c.first, c.end}))
        << c.top << ".." << c.bottom;
}

// ---- search ---------------------------------------------------------------------------------

const client_core::emoji::Emoji &entry(std::string_view glyph) {
  const auto *e = ep::find_emoji(glyph);
  EXPECT_NE(e, nullptr) << glyph;
  // The function returns a reference, so a missing glyph is recorded as a failure and the first
  // catalogue entry is handed back instead of reading through null.
  return e ? *e : CATALOGUE[0];
}

TEST(EmojiSearchRule, WordsNumberSignsAndFlags) {
  EmojiSearch s;
  s.tags[grin] = {"work"};
  const auto &g = entry(grin);
  // An empty query, or one made of spaces, filters nothing out.
  EXPECT_TRUE(EmojiSearch::matches(s, g, ""));
  EXPECT_TRUE(EmojiSearch::matches(s, g, "   "));
  // A word made of number signs alone is not the same as no word: it matches nothing, and since
  // all words of a query must match, it also spoils "work ##".
  EXPECT_FALSE(EmojiSearch::matches(s, g, "##"));
  EXPECT_FALSE(EmojiSearch::matches(s, g, "work ##"));
  EXPECT_TRUE(EmojiSearch::matches(s, g, "#work"));
  // The query is lower-cased before it is compared, and a leading number sign is dropped, so all
  // these forms meet the stored tag "work".
  EXPECT_TRUE(EmojiSearch::matches(s, g, "Work"));
  EXPECT_TRUE(EmojiSearch::matches(s, g, grin));
  s.custom = false;
  // With the user's tags switched off, "work" finds nothing here, because it is not among the
  // built-in words of this emoji.
  EXPECT_FALSE(EmojiSearch::matches(s, g, "#work"));
  s.custom = true;
  s.tags[grin] = {"Work"};
  // Tags are compared as stored, so they have to be lower-cased when they are saved. The parser of
  // the tags field does that.
  EXPECT_FALSE(EmojiSearch::matches(s, g, "work")) << "a stored capital is not lower-cased";
  s.built_in = false;
  s.custom = false;
  EXPECT_FALSE(EmojiSearch::matches(s, g, "grinning"));
  // The glyph itself still matches with both sources of words switched off.
  EXPECT_TRUE(EmojiSearch::matches(s, g, grin));
}

TEST(EmojiSearchRule, TheGridSearchesTheWholeCatalogueWithOwnTags) {
  EmojiSearch s;
  s.tags[heart] = {"work"};
  const auto shown = ep::shown_emojis(1, "#work", {}, s);
  ASSERT_FALSE(shown.empty());
  // The results are pointers into the catalogue, so comparing addresses is enough to find an
  // entry.
  EXPECT_TRUE(std::ranges::find(shown, &entry(heart)) != shown.end());
  s.custom = false;
  const auto without = ep::shown_emojis(1, "#work", {}, s);
  EXPECT_TRUE(std::ranges::find(without, &entry(heart)) == without.end());
  // With own tags off, whatever is left must match by its built-in words.
  for (const auto *e : without)
    EXPECT_TRUE(e->matches("work")) << e->glyph;
  EXPECT_TRUE(ep::shown_emojis(1, "zzzqqq", {}, s).empty());
}

TEST(EmojiSearchRule, SpacesAreNoSearch) {
  // A query of spaces leaves the chosen category in force, where a real query would look through
  // the whole catalogue.
  const auto smileys = ep::shown_emojis(1, "   ", {}, EmojiSearch{});
  ASSERT_FALSE(smileys.empty());
  for (const auto *e : smileys)
    EXPECT_EQ(e->category, 1);
  EXPECT_FALSE(ep::searching("  \t "));
  EXPECT_TRUE(ep::shown_emojis(0, "", {}, EmojiSearch{}).empty());
  // The recent category is filled from the list passed in, and a glyph the catalogue does not know
  // is left out.
  EXPECT_EQ(ep::shown_emojis(0, "", list_of({heart, "nope", grin}), EmojiSearch{}).size(), 2u);
}

TEST(EmojiSearchRule, TooltipTagsInByteOrderOnce) {
  const auto &g = entry(grin);
  ASSERT_FALSE(g.keywords[0].empty());
  EmojiSearch s;
  s.custom = false; // own tags show in the tooltip all the same
  // The first own tag repeats a built-in keyword, so the joined list has to drop the double; "aaa"
  // then sorts to the front.
  s.tags[grin] = {std::string(g.keywords[0]), "aaa"};
  const auto tags = ep::emoji_tags(g, s);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], "aaa");
  EXPECT_EQ(tags[1], g.keywords[0]);
  // The last argument selects the language of the label: true gives English and false Russian.
  EXPECT_EQ(ep::tooltip_text(g, s, true),
            std::string(g.short_name) + "\nTags: aaa; " + std::string(g.keywords[0]));
  EXPECT_TRUE(ep::tooltip_text(g, s, false).find("\nТеги: ") != std::string::npos);
}

// ---- the field button -----------------------------------------------------------------------

// The button beside a field on a headless screen; a click on the button opens the popup, a click
// on an emoji of the grid picks it.
class FieldButton : public ::testing::Test {
protected:
  // Recording has to be on before the first pass, since the tests learn where the button and the
  // emojis lie from the recorded rects.
  FieldButton() : headless({1000, 800}) { ui::probe::set_recording(headless.ctx(), true); }

  // Runs one pass and tells whether an emoji was put into the text during it. The text is changed
  // in place, so the caller passes the same string each time.
  bool pass(std::string &text, std::optional<std::size_t> limit, bool with_state) {
    bool inserted = false;
    headless.run([&](ui::toolkit::Context &ctx) {
      ui::probe::begin_pass(ctx);
      const auto screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      ui.add_space(500);
      // No real text field is drawn. The button needs the field's id, under which it finds the
      // saved caret.
      ui::toolkit::Response field;
      field.id = field_id;
      // The caret is stored once per test. Storing it again in each pass would undo any change the
      // insertion makes to it.
      if (with_state && !stored) {
        ui::toolkit::TextEditState state;
        // Offset 2 puts the caret between "he" and "llo" in the caret test.
        state.cursor_range = ui::toolkit::CCursorRange::one({2, false});
        state.store(ctx, field_id);
        stored = true;
      }
      inserted = emoji_field_button(ui, "field-emoji", picker, true, {}, field, text, limit);
    });
    return inserted;
  }
  ui::toolkit::Rect find(std::string_view id) {
    const auto *r = ui::probe::find(headless.ctx(), id);
    // A widget that was not drawn gives an empty rect, so is_positive doubles as the check that
    // the popup is open.
    return r ? r->rect : ui::toolkit::Rect::nothing();
  }
  // Moving, pressing and releasing each get a pass. The results are joined with or, so the
  // insertion is reported whichever of the three it falls in.
  bool click_at(ui::toolkit::Rect r, std::string &text, std::optional<std::size_t> limit,
                bool with_state = false) {
    bool inserted = false;
    headless.move_pointer(r.center());
    inserted |= pass(text, limit, with_state);
    headless.set_button(ui::toolkit::PointerButton::primary, true);
    inserted |= pass(text, limit, with_state);
    headless.set_button(ui::toolkit::PointerButton::primary, false);
    inserted |= pass(text, limit, with_state);
    return inserted;
  }
  // Opens the popup, searches the glyph and picks it.
  bool pick(const std::string &glyph, std::string &text, std::optional<std::size_t> limit,
            bool with_state = false) {
    // The button must have been drawn once before its rect can be looked up.
    pass(text, limit, with_state);
    // The button is clicked only while the popup is closed, as an open one needs no second click.
    if (!ui::probe::find(headless.ctx(), "emoji-search"))
      click_at(find("field-emoji"), text, limit, with_state);
    // Searching for the glyph itself brings its cell into the grid, where a row out of view would
    // have no rect to click.
    picker.search = glyph;
    // The popup takes its new height's place in the next pass.
    pass(text, limit, with_state);
    pass(text, limit, with_state);
    return click_at(find("emoji-" + glyph), text, limit, with_state);
  }

  ui::toolkit::Headless headless;
  ep::EmojiPicker picker = ep::EmojiPicker::make_default();
  const ui::toolkit::Id field_id = ui::toolkit::Id::from_text("the-field");
  bool stored = false;
};

TEST_F(FieldButton, ALimitRefusesTheTwoScalarHeartAndTakesAOneScalarEmoji) {
  picker.switch_account(20);
  // One place is left under the limit of 120. The heart would make 121 scalars and is refused as a
  // whole, not cut to its first scalar; the star makes exactly 120.
  std::string text(119, 'a');
  EXPECT_FALSE(pick(heart, text, 120));
  EXPECT_EQ(text.size(), 119u);
  EXPECT_TRUE(find("emoji-search").is_positive()) << "the popup stays open";
  EXPECT_EQ(picker.recent.entries.at(0).emoji, heart) << "the pick is recorded all the same";
  const std::string star = "\u2B50"; // one scalar, among the symbols of the catalogue
  ASSERT_NE(ep::find_emoji(star), nullptr);
  picker.search = star;
  pass(text, 120, false);
  pass(text, 120, false);
  // The popup is still open from the refused pick, so the star can be clicked without opening it
  // again.
  EXPECT_TRUE(click_at(find("emoji-" + star), text, 120));
  EXPECT_EQ(text, std::string(119, 'a') + star);
  // The limit counts scalars and not bytes: the star takes three bytes, so the string is 122 bytes
  // long.
  EXPECT_EQ(client_core::text::graphemes::char_count(text), 120u);
}

TEST_F(FieldButton, NoSavedStateAppends) {
  picker.switch_account(21);
  std::string text = "hi";
  EXPECT_TRUE(pick(heart, text, std::nullopt));
  // A field that was never edited has no caret stored, and the emoji goes to the end.
  EXPECT_EQ(text, "hi" + heart);
  // One more pass is needed, because the popup was still drawn in the pass that took the click.
  pass(text, std::nullopt, false);
  EXPECT_FALSE(find("emoji-search").is_positive()) << "the popup closes after an insert";
}

TEST_F(FieldButton, ASavedCaretTakesTheEmoji) {
  picker.switch_account(22);
  std::string text = "hello";
  EXPECT_TRUE(pick(heart, text, std::nullopt, true));
  EXPECT_EQ(text, "he" + heart + "llo");
}

// ---- the settings page's tag rules ----------------------------------------------------------

TEST(EmojiTagsPage, TheTagsFieldBecomesASortedLowerCaseList) {
  // Commas and semicolons both separate tags, leading number signs fall away and letters are
  // lowered. That leaves work, favorite, work, which is then sorted and freed of doubles.
  EXPECT_EQ(prefs::parse_tags_input("Work, #Favorite; work"),
            (std::vector<std::string>{"favorite", "work"}));
  // Pieces that are empty after trimming are dropped, so separators and number signs alone give no
  // tags.
  EXPECT_TRUE(prefs::parse_tags_input(";;, ,#").empty());
  EXPECT_TRUE(prefs::parse_tags_input("").empty());
  // Lower-casing reaches beyond ASCII, and several number signs in a row are removed together.
  EXPECT_EQ(prefs::parse_tags_input("  Работа ,##дом"),
            (std::vector<std::string>{"дом", "работа"}));
  EXPECT_EQ(prefs::joined_tags({"favorite", "work"}), "favorite; work");
}

TEST(EmojiTagsPage, SavingSetsOrRemovesTheEntryOfOneCatalogueGlyph) {
  EmojiSearch s;
  // Spaces around the glyph are trimmed, so the entry is stored under the bare glyph.
  EXPECT_TRUE(prefs::set_emoji_tags(s, "  " + grin + " ", "Work, #Favorite; work"));
  EXPECT_EQ(s.tags.at(grin), (std::vector<std::string>{"favorite", "work"}));
  // An input without any tag removes the entry instead of keeping an empty list under the glyph.
  EXPECT_TRUE(prefs::set_emoji_tags(s, grin, ";;, ,#"));
  EXPECT_FALSE(s.tags.contains(grin));
  // A word, two glyphs in a row and an empty string are each not one catalogue glyph. The call
  // refuses them and leaves the settings as they were.
  for (const std::string &bad : {std::string("smile"), grin + grin, std::string()}) {
    const EmojiSearch before = s;
    EXPECT_FALSE(prefs::set_emoji_tags(s, bad, "x")) << bad;
    EXPECT_EQ(s, before);
  }
}

TEST(EmojiTagsPage, TheFilterLooksAtGlyphsAndTagsLowerCased) {
  EmojiSearch s;
  s.tags[grin] = {"work"};
  s.tags[heart] = {"home"};
  // The filter is lower-cased and matches part of a tag, so "WOR" finds "work".
  EXPECT_EQ(prefs::filtered_tagged(s, "WOR"), (std::vector<std::string_view>{grin}));
  EXPECT_EQ(prefs::filtered_tagged(s, "").size(), 2u);
  EXPECT_EQ(prefs::filtered_tagged(s, heart), (std::vector<std::string_view>{heart}));
}

TEST(EmojiTagsPage, TagLimitsOfTheValidation) {
  const auto with = [](std::vector<std::string> tags) {
    EmojiSearch s;
    s.tags[grin] = std::move(tags);
    return EmojiSearch::validate(s).has_value();
  };
  // The letter takes two bytes in UTF-8, so 48 of them are 96 bytes. That they pass while 49 fail
  // shows that the limit of 48 counts characters.
  std::string cyrillic48, cyrillic49;
  for (int i = 0; i < 48; ++i)
    cyrillic48 += "д";
  cyrillic49 = cyrillic48 + "д";
  EXPECT_TRUE(with({cyrillic48}));
  EXPECT_FALSE(with({cyrillic49}));
  EXPECT_FALSE(with({"a\tb"}));
  // U+0085 is a control character outside ASCII, so checking for bytes below 32 would not catch
  // it.
  EXPECT_FALSE(with({"a\u0085b"}));
  std::vector<std::string> twenty, twenty_one;
  for (int i = 0; i < 21; ++i)
    (i < 20 ? twenty : twenty_one).push_back("t" + std::to_string(i));
  // The loop put t0 to t19 in one list and t20 alone in the other. Adding the first twenty in
  // front makes 21 different tags, so the refusal comes from the count and not from a repeated
  // tag.
  twenty_one.insert(twenty_one.begin(), twenty.begin(), twenty.end());
  EXPECT_TRUE(with(twenty));
  EXPECT_FALSE(with(twenty_one));
}

} // namespace
