// The article editor's menus, forms, link editor and file cards: what each writes into a draft
// without a frame, then the rows drawn headless with clicks on their buttons and menu items.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "client_core/text.hpp"
#include "screens/article_media_list.hpp"
#include "screens/article_menus.hpp"
#include "screens/article_ui.hpp"
#include "screens/layer_window.hpp"
#include "support/headless_frame_host.hpp"
#include "ui/effects.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using article_ui::Draft;
using article_ui::EditorAction;
using article_ui::MediaRequests;
using article_ui::Selection;
using article_ui::SpoilerControl;
using ui::toolkit::CCursor;

// The first offset is where the selection began, the second the caret. Both count characters of
// the source.
Selection range_of(std::size_t secondary, std::size_t primary) {
  return Selection::two(CCursor{secondary, false}, CCursor{primary, false});
}

// ---- the link editor --------------------------------------------------------------------------

TEST(ArticleLinkEditor, AnEmptySelectionTakesTheTrimmedUrlAsItsText) {
  Draft draft;
  draft.source = "See ";
  draft.link_range = range_of(4, 4);
  draft.link_url = " https://a.b/x(1) ";
  // The text keeps the URL's parentheses, but in the target they are escaped, since a ")" there
  // would close the link early: "(1)" becomes "%281%29".
  const auto caret = article_ui::apply_link(draft, draft.link_url);
  EXPECT_EQ(draft.source, "See [https://a.b/x(1)](https://a.b/x%281%29)");
  ASSERT_TRUE(caret);
  // 4 characters of "See ", 18 for the bracketed text and 22 for the target in its parentheses
  // make 44, so the caret stands behind the whole link.
  EXPECT_EQ(*caret, range_of(44, 44));
  EXPECT_FALSE(draft.link_range);
  EXPECT_EQ(draft.link_url, " https://a.b/x(1) "); // kept for the next link
  // Before and after, so one undo takes the link away again.
  ASSERT_EQ(draft.history.entries.size(), 2u);
  EXPECT_EQ(draft.history.entries[0].source, "See ");
  EXPECT_TRUE(draft.apply_action(*caret, true, EditorAction::Undo, std::nullopt));
  EXPECT_EQ(draft.source, "See ");
}

TEST(ArticleLinkEditor, TheSelectionBecomesTheTextAndAStaleRangeIsClamped) {
  Draft draft;
  draft.source = "see site";
  // From 8 back to 4 is the same "site" as from 4 to 8: the link is built from the ordered range,
  // whichever end holds the caret.
  draft.link_range = range_of(8, 4); // backwards
  ASSERT_TRUE(article_ui::apply_link(draft, "https://s.io/a"));
  EXPECT_EQ(draft.source, "see [site](https://s.io/a)");

  // The source shrank (an undo) after the Link action kept its range.
  draft.source = "ab";
  draft.link_range = range_of(1, 40);
  // 40 is cut to 2, so "b" becomes the link's text. The caret follows the link: 1 + 3 + 14 = 18.
  const auto caret = article_ui::apply_link(draft, "https://x.io");
  EXPECT_EQ(draft.source, "a[b](https://x.io)");
  EXPECT_EQ(caret, range_of(18, 18));
}

TEST(ArticleLinkEditor, TargetsStayOneLinkAndUnsafeSchemesAreRefused) {
  // Characters that would end or split the target are percent-encoded, and white space around it
  // is trimmed. An escape that is already there, as in %41, is not encoded a second time, and
  // letters beyond ASCII stay readable.
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"https://a/x y", "https://a/x%20y"},           {"\thttps://a/<b>\n", "https://a/%3Cb%3E"},
      {"https://a/(x)", "https://a/%28x%29"},         {"https://a/x\\", "https://a/x%5C"},
      {"https://a/%41?q=1#f", "https://a/%41?q=1#f"}, {"https://a/ü", "https://a/ü"},
  };
  for (const auto &[url, target] : targets)
    EXPECT_EQ(article_ui::link_target(url), target) << url;

  // The check trims as the link itself does, so a pasted space does not refuse a good address.
  for (const std::string url : {"https://a.b", " mailto:a@b.c ", "velmora://chat/x"})
    EXPECT_TRUE(article_ui::link_applicable(url)) << url;
  // Apart from the schemes, an address without a host is refused, as is one that carries a user
  // name and password, even under https.
  for (const std::string url :
       {"javascript:alert(1)", "", "https://", "file:///etc/passwd", "https://user:pw@a.b/"})
    EXPECT_FALSE(article_ui::link_applicable(url)) << url;

  Draft draft;
  draft.source = "x";
  draft.link_range = range_of(0, 1);
  // A refusal changes nothing: the range stays, so the URL can be corrected and applied to the
  // same selection, and the history gains no entry that an undo would have to step over.
  EXPECT_FALSE(article_ui::apply_link(draft, "javascript:alert(1)"));
  EXPECT_EQ(draft.source, "x");
  EXPECT_TRUE(draft.link_range);
  EXPECT_TRUE(draft.history.entries.empty());
  // Without a kept range there is nothing to link.
  draft.link_range.reset();
  EXPECT_FALSE(article_ui::apply_link(draft, "https://a.b"));
}

// ---- menus and forms --------------------------------------------------------------------------

TEST(ArticleMenus, TheTablesOfTheMenus) {
  // The empty key comes first and stands for plain text. Only its label is translated; the other
  // languages show their key in either interface language.
  const auto keys = article_ui::code_language_keys();
  ASSERT_EQ(keys.size(), 40u);
  EXPECT_EQ(keys.front(), "");
  EXPECT_EQ(keys[1], "rust");
  EXPECT_EQ(keys.back(), "diff");
  EXPECT_EQ(article_ui::code_language_label("", true), "Plain text");
  EXPECT_EQ(article_ui::code_language_label("", false), "Обычный текст");
  EXPECT_EQ(article_ui::code_language_label("cpp", false), "cpp");
  EXPECT_EQ(article_ui::menu_button_label(article_ui::code_language_label("", true)),
            "Plain text ▾");

  std::vector<std::string> paragraphs, callouts;
  for (const auto &item : article_ui::paragraph_items())
    paragraphs.emplace_back(item.english);
  for (const auto &item : article_ui::callout_items())
    callouts.emplace_back(item.english);
  EXPECT_EQ(paragraphs,
            (std::vector<std::string>{"Normal text", "Heading 1", "Heading 2", "Heading 3"}));
  EXPECT_EQ(callouts, (std::vector<std::string>{"Note", "Tip", "Warning", "Danger"}));
  // Labels and actions are checked at the same index, since a row that moved in the table would
  // otherwise show one name and apply another.
  EXPECT_EQ(article_ui::callout_items()[2].action, EditorAction::Warning);
  EXPECT_EQ(article_ui::paragraph_items()[1].action, EditorAction::Heading1);
}

TEST(ArticleMenus, AMemberReplacesTheSelectionWithItsMention) {
  client_core::models::ChatMember bob;
  // This id is beyond a signed 32-bit integer, whose largest value is 2147483647, so a narrower
  // conversion on the way to the text would show. The mention is built from the id and not from
  // the username.
  bob.public_user_id = 4200000001;
  bob.username = "bob";
  EXPECT_EQ(article_ui::mention_insertion(bob), "<@4200000001>");
  Draft draft;
  draft.source = "hi NAME!";
  const auto after =
      draft.apply_action(range_of(3, 7), false, EditorAction::Bold, article_ui::mention_insertion(bob));
  EXPECT_EQ(draft.source, "hi <@4200000001>!");
  EXPECT_EQ(after, range_of(16, 16));
}

TEST(ArticleMenus, ALaterChoiceOfTheFrameWins) {
  // choose and put each clear what the other one set, so a choice holds an action or a text but
  // not both. The caller can therefore apply it once after all menus are drawn.
  article_ui::EditorChoice choice;
  choice.choose(EditorAction::Bold);
  choice.put("<@1>");
  EXPECT_FALSE(choice.action);
  EXPECT_EQ(choice.insert, "<@1>");
  choice.choose(EditorAction::Warning);
  EXPECT_EQ(choice.action, EditorAction::Warning);
  EXPECT_FALSE(choice.insert);
}

// ---- the file cards ---------------------------------------------------------------------------

TEST(ArticleMediaCards, WhatEachCardShowsByKindModeAndSpoiler) {
  Draft draft;
  draft.media = {"/pick/a.png", "/pick/b.webm", "/pick/c.txt", "/pick/d.jpg"};
  // Each card meets a different case: a is hidden by the text, b only by its card, c is a kind
  // that has no spoiler, and d is not hidden and has a width of its own.
  draft.source = "||![a](attachment-index:1)|| ![b](attachment-index:2) ![c](attachment-index:3)\n"
                 "![d](attachment-index:4 \"width=300\")";
  // Marked by its card as well: the document's spoiler decides.
  draft.spoiler_media = {"/pick/a.png", "/pick/b.webm"};
  draft.live_preview = false;
  draft.update_document();
  ASSERT_TRUE(draft.document);

  auto cards = article_ui::media_cards(draft);
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].name, "a.png");
  // a.png is marked in both places. Its card offers no removal, because taking away the card's
  // mark would leave the spoiler in the text in force.
  EXPECT_EQ(cards[0].spoiler, SpoilerControl::in_document);
  EXPECT_EQ(cards[1].spoiler, SpoilerControl::remove);
  EXPECT_EQ(cards[2].spoiler, SpoilerControl::none);
  EXPECT_EQ(cards[3].spoiler, SpoilerControl::hide);
  EXPECT_TRUE(cards[0].hidden && cards[1].hidden && !cards[3].hidden);
  // Width rows for images only: 320 unless the source gives one.
  EXPECT_TRUE(cards[0].width_row);
  EXPECT_FALSE(cards[1].width_row);
  EXPECT_FALSE(cards[2].width_row);
  // 320 is only the value shown when the source gives none. With no width written there is nothing
  // for Auto to take away, so it is disabled until the source has one, as for d.
  EXPECT_EQ(cards[0].width, 320);
  EXPECT_FALSE(cards[0].auto_enabled);
  EXPECT_EQ(cards[3].width, 300);
  EXPECT_TRUE(cards[3].auto_enabled);
  EXPECT_TRUE(cards[0].shows_preview && cards[1].shows_preview);
  EXPECT_FALSE(cards[2].shows_preview);

  // Visual editing or live preview: no preview of the card's own, the width row stays.
  for (const bool visual : {true, false}) {
    draft.visual = visual;
    draft.live_preview = !visual;
    cards = article_ui::media_cards(draft);
    EXPECT_FALSE(cards[0].shows_preview || cards[1].shows_preview);
    EXPECT_TRUE(cards[0].width_row);
  }
  // Preview mode: only the top row.
  draft.preview = true;
  cards = article_ui::media_cards(draft);
  for (const auto &card : cards)
    EXPECT_FALSE(card.width_row || card.shows_preview) << card.name;
  EXPECT_EQ(cards[0].spoiler, SpoilerControl::in_document);
}

TEST(ArticleMediaCards, RemovingTheSecondOfThreeRenumbersAndRestartsTheHistory) {
  Draft draft;
  draft.media = {"/pick/a.png", "/pick/b.png", "/pick/c.png"};
  draft.source = "A ![a](attachment-index:1)\n\nB ![b](attachment-index:2)\n\n"
                 "C ![c](attachment-index:3 \"width=90\")";
  draft.spoiler_media = {"/pick/b.png"};
  // The subscript creates an empty entry, which is enough to see that the preview goes away
  // together with its file.
  draft.previews["/pick/b.png"];
  // These two states precede the removal. Their numbering belongs to three files, so an undo to
  // such a text would point at the wrong file or past the end; that is why the history has to
  // start over.
  draft.history.observe("older", range_of(0, 0));
  draft.history.observe("old", range_of(0, 0));
  const std::size_t chars = client_core::text::graphemes::char_count(draft.source);

  MediaRequests requests;
  // Requests count cards from 0 while references count from 1, so this is the file of
  // attachment-index:2. The reference to c moves from 3 to 2 and keeps its width.
  requests.remove = 1;
  const auto applied = article_ui::apply_media_requests(draft, range_of(chars, chars), requests);
  EXPECT_EQ(draft.media, (std::vector<std::string>{"/pick/a.png", "/pick/c.png"}));
  EXPECT_EQ(draft.source.find("attachment-index:3"), std::string::npos);
  EXPECT_NE(draft.source.find("![c](attachment-index:2 \"width=90\")"), std::string::npos);
  EXPECT_EQ(draft.source.find("![b]"), std::string::npos);
  EXPECT_TRUE(draft.spoiler_media.empty());
  EXPECT_TRUE(draft.previews.empty());
  // The path goes back to the caller, as nothing in the draft names the file any more.
  EXPECT_EQ(applied.removed, "/pick/b.png");
  // The history holds only the state after the removal, with the clamped selection.
  ASSERT_EQ(draft.history.entries.size(), 1u);
  EXPECT_EQ(draft.history.entries[0].source, draft.source);
  const std::size_t now = client_core::text::graphemes::char_count(draft.source);
  EXPECT_EQ(applied.selection, range_of(now, now));
  // The former third card is now the second.
  const auto cards = article_ui::media_cards(draft);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[1].name, "c.png");
  EXPECT_EQ(cards[1].width, 90);
}

TEST(ArticleMediaCards, InsertAtCursorKeepsTheFilesAndResizeWritesTheWidth) {
  Draft draft;
  draft.media = {"/pick/a.png", "/pick/b.png"};
  draft.source = "one ![a](attachment-index:1) ![b](attachment-index:2)\n\ntwo";
  MediaRequests insert;
  insert.insert = 1;
  // 58 is the end of the source, on the line "two". That line holds no reference, so the new one
  // gets its own paragraph. b.png is already attached and keeps number 2, with its file name as
  // the label.
  const auto inserted = article_ui::apply_media_requests(draft, range_of(58, 58), insert);
  EXPECT_EQ(draft.media.size(), 2u);
  EXPECT_EQ(draft.source, "one ![a](attachment-index:1) ![b](attachment-index:2)\n\ntwo\n\n"
                          "![b.png](attachment-index:2)\n\n");
  EXPECT_FALSE(inserted.removed);

  MediaRequests resize;
  // 299.6 is rounded to 300 before it is written. The insertion has already recorded the text as
  // it was before this step, so the resize adds just one entry to the history.
  resize.resize = {{0, article_ui::requested_width(299.6f)}};
  const auto history_before = draft.history.entries.size();
  const auto resized = article_ui::apply_media_requests(draft, inserted.selection, resize);
  EXPECT_NE(draft.source.find("![a](attachment-index:1 \"width=300\")"), std::string::npos);
  EXPECT_EQ(resized.selection, inserted.selection);
  EXPECT_EQ(draft.history.entries.size(), history_before + 1);
  EXPECT_TRUE(article_ui::media_cards(draft)[0].auto_enabled);

  // No value means Auto: the width is removed from the reference, rather than a default being
  // written in its place.
  resize.resize = {{0, std::nullopt}}; // Auto
  article_ui::apply_media_requests(draft, resized.selection, resize);
  EXPECT_EQ(draft.source.find("width="), std::string::npos);
  EXPECT_FALSE(article_ui::media_cards(draft)[0].auto_enabled);
  // A card named past the end (a stale request) changes nothing.
  const std::string kept = draft.source;
  MediaRequests stale;
  stale.insert = 5;
  stale.remove = 7;
  stale.resize = {{9, 100}};
  article_ui::apply_media_requests(draft, range_of(0, 0), stale);
  EXPECT_EQ(draft.source, kept);
  EXPECT_EQ(draft.media.size(), 2u);
}

// Halves round up, and the result is held between 0 and 65535, the range of an unsigned 16-bit
// number. NaN needs a case of its own, since converting it to an integer is undefined in C++.
TEST(ArticleMediaCards, RequestedWidthsAreRoundedAndHeld) {
  EXPECT_EQ(article_ui::requested_width(300.5f), 301);
  EXPECT_EQ(article_ui::requested_width(-4.0f), 0);
  EXPECT_EQ(article_ui::requested_width(1e9f), 65535);
  EXPECT_EQ(article_ui::requested_width(std::numeric_limits<float>::quiet_NaN()), 0);
}

// ---- the rows drawn -------------------------------------------------------------------------

class ArticleRows : public ::testing::Test {
protected:
  ArticleRows() {
    host.headless().input().screen_rect = {{0, 0}, {1000, 800}};
    ui::probe::set_recording(host.ctx(), true);
  }
  // content is called anew in each frame and may be replaced by a test, so one fixture serves the
  // editor rows, the file cards and the whole window.
  void frame() {
    time += 1.0 / 60.0;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      const ui::toolkit::Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      content(ui);
    });
  }
  const ui::probe::Record *widget(std::string_view id) { return ui::probe::find(host.ctx(), id); }
  // The first frame makes sure that the position is current, then moving, pressing and releasing
  // get a frame each. What a click does happens while its last frame is being drawn, so a popup
  // that closes by it may still be recorded; tests draw one more frame before they look.
  void click(std::string_view id) {
    frame();
    const auto *w = widget(id);
    ASSERT_NE(w, nullptr) << id;
    auto &h = host.headless();
    h.move_pointer(w->rect.center());
    frame();
    h.set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    h.set_button(ui::toolkit::PointerButton::primary, false);
    frame();
  }
  bool painted(std::string_view text,
               ui::toolkit::LayerId layer = ui::toolkit::LayerId::background()) {
    const auto &all = host.headless().shapes(layer);
    // The shape list can be longer than the number the context counts for the layer, so the search
    // stops at the smaller of the two.
    const std::size_t n = std::min(all.size(), host.ctx().layer_shape_count(layer));
    for (std::size_t i = 0; i < n; ++i) {
      const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
      // The whole text has to match, not a part of it: "rust ▾" is found only where a label
      // consists of exactly that.
      if (t && t->galley && t->galley->job && t->galley->job->text == text) return true;
    }
    return false;
  }
  // The rows the window draws in editor mode, then the frame's one apply.
  void editor_rows(ui::toolkit::Ui &ui) {
    // The rows share one choice and it is applied after the last of them, so the draft's text is
    // not changed by a menu while later rows are still being drawn from it. The link row does not
    // take part: it works on the draft directly.
    article_ui::EditorChoice choice;
    article_ui::paragraph_menu(ui, true, choice);
    article_ui::forms_row(ui, draft, editor, true, choice);
    article_ui::insert_row(ui, draft,
                           {.editor = editor,
                            .chat_id = 7,
                            .english = true,
                            .emoji = nullptr,
                            .pick_files = [this] { ++picks; }},
                           choice);
    article_ui::link_row(ui, draft, editor, true);
    // When only a text was chosen, the flag is false and Bold merely fills the parameter.
    if (choice.action || choice.insert)
      draft.apply_action(ui.ctx(), editor, choice.action.has_value(),
                         choice.action.value_or(EditorAction::Bold), choice.insert);
  }

  velmora::testing::HeadlessFrameHost host;
  double time = 0.0;
  Draft draft;
  int picks = 0;
  // The selection is stored under this id, so it must be the one the rows look up. It includes the
  // chat's number, 7, which is also passed as chat_id.
  const ui::toolkit::Id editor = ui::toolkit::Id::from_text("article-body").with(std::int64_t{7});
  std::function<void(ui::toolkit::Ui &)> content = [this](ui::toolkit::Ui &ui) { editor_rows(ui); };
};

TEST_F(ArticleRows, PlainTextInTheCodeLanguageMenuEmptiesTheLanguage) {
  draft.code_language = "rust";
  frame();
  EXPECT_TRUE(painted("rust ▾"));
  EXPECT_EQ(widget("article-code-language#rust"), nullptr); // closed
  // The first click opens the menu and the second picks a row. Rows are recorded as the menu's id,
  // a "#" and the row's label, and only while the menu is open.
  click("article-code-language");
  ASSERT_NE(widget("article-code-language#rust"), nullptr);
  click("article-code-language#Plain text");
  EXPECT_EQ(draft.code_language, "");
  frame();
  EXPECT_EQ(widget("article-code-language#rust"), nullptr); // closed after the choice
  EXPECT_TRUE(painted("Plain text ▾"));
  EXPECT_EQ(draft.source, ""); // only the setting changed
}

TEST_F(ArticleRows, TheMentionMenuInsertsTheMemberAndSaysWhenNoneAreCached) {
  click("article-mention");
  // A popup paints on its own foreground layer, so its text is not found on the background. The id
  // has to be built just as the menu builds it.
  const ui::toolkit::LayerId popup{
      ui::toolkit::Order::foreground,
      ui::toolkit::Id::from_text("article-menu").with(std::string_view("article-mention"))};
  EXPECT_TRUE(painted("No cached members", popup));
  click("article-mention"); // closes
  EXPECT_FALSE(painted("No cached members", popup));
  client_core::models::ChatMember bob;
  bob.public_user_id = 42;
  bob.username = "bob";
  draft.members = {bob};
  draft.source = "to X";
  // These rows include no text field, so the selection a user would have made is put into the
  // editor's state by hand. 3 to 4 is the "X"; "to <@42>" has 8 characters, which is where the
  // caret ends.
  ui::toolkit::TextEditState state;
  state.cursor_range = range_of(3, 4);
  state.store(host.ctx(), editor);
  click("article-mention");
  click("article-mention#bob");
  EXPECT_EQ(draft.source, "to <@42>");
  EXPECT_EQ(ui::toolkit::TextEditState::load(host.ctx(), editor)->cursor_range, range_of(8, 8));
}

TEST_F(ArticleRows, TheCalloutAndParagraphMenusApplyTheirActionAndClose) {
  click("article-callout");
  click("article-callout#Warning");
  const std::string warning = draft.source;
  EXPECT_NE(warning.find("warning"), std::string::npos) << warning;
  frame();
  EXPECT_EQ(widget("article-callout#Warning"), nullptr);
  click("article-paragraph");
  click("article-paragraph#Heading 1");
  // The second menu works on the text the first one left, so it is enough that the source differs
  // from the warning.
  EXPECT_NE(draft.source, warning);
  frame();
  EXPECT_EQ(widget("article-paragraph#Heading 1"), nullptr);
}

TEST_F(ArticleRows, TheCollapsibleFormInsertsTheSelectionAsItsBodyAndKeepsItsFields) {
  draft.source = "xabcx";
  ui::toolkit::TextEditState state;
  // 1 to 4 is "abc". The form's body field is empty, so the selection becomes the body, and the
  // block's blank lines part it from the "x" on either side.
  state.cursor_range = range_of(1, 4);
  state.store(host.ctx(), editor);
  click("article-collapse-form");
  click("insert-collapse");
  EXPECT_EQ(draft.source, "x\n\n:::collapse \nabc\n:::\n\nx");
  frame();
  EXPECT_EQ(widget("insert-collapse"), nullptr); // Insert closed the popup
  // The fields are filled directly in the draft, where the form reads them. After the insertion
  // they still hold their text, so the same form can be used again.
  draft.pullquote_author = "Ann";
  draft.pullquote_text = "Words";
  click("article-pullquote-form");
  click("insert-pullquote");
  EXPECT_NE(draft.source.find(":::pullquote Ann\nWords\n:::"), std::string::npos);
  EXPECT_EQ(draft.pullquote_text, "Words");
}

TEST_F(ArticleRows, TheFileButtonAsksForFilesAndTheLinkRowShowsOnlyWithARange) {
  click("article-files");
  EXPECT_EQ(picks, 1);
  frame();
  EXPECT_EQ(widget("article-link-apply"), nullptr);
  draft.source = "see site";
  draft.link_range = range_of(4, 8);
  draft.link_url = "javascript:alert(1)";
  frame();
  ASSERT_NE(widget("article-link-apply"), nullptr);
  // The row is drawn as soon as there is a range, but its button follows the URL in each frame: a
  // refused scheme disables it, and a good one enables it in the next frame.
  EXPECT_FALSE(widget("article-link-apply")->enabled);
  draft.link_url = "https://s.io";
  frame();
  EXPECT_TRUE(widget("article-link-apply")->enabled);
  click("article-link-apply");
  EXPECT_EQ(draft.source, "see [site](https://s.io)");
  EXPECT_FALSE(draft.link_range);
  frame();
  EXPECT_EQ(widget("article-link-apply"), nullptr);
  // The range alone decides whether the row is shown, so Cancel only has to drop it. The source
  // keeps the link made before.
  draft.link_range = range_of(0, 3);
  click("article-link-cancel");
  EXPECT_FALSE(draft.link_range);
  EXPECT_EQ(draft.source, "see [site](https://s.io)");
}

TEST_F(ArticleRows, TheCardsRemoveInsertAndHideTheirFile) {
  draft.media = {"/pick/a.txt", "/pick/b.png", "/pick/c.txt"};
  draft.source = "![a](attachment-index:1) ![b](attachment-index:2) ![c](attachment-index:3)";
  content = [this](ui::toolkit::Ui &ui) {
    article_ui::show_media_list(ui, draft, editor, true, nullptr, [] {});
  };
  const ui::toolkit::Id b_spoiler = article_ui::media_spoiler_id(editor, "/pick/b.png");
  // The spoiler is opened beforehand to show that hiding the file closes it again. If the old
  // state survived, the file would be marked as hidden and still be seen.
  effects::set_spoiler_open(host.ctx(), b_spoiler, true, std::nullopt);
  click("article-media-spoiler-toggle#1");
  EXPECT_TRUE(draft.spoiler_media.contains("/pick/b.png"));
  EXPECT_FALSE(effects::spoiler_open(host.ctx(), b_spoiler));
  click("article-media-remove#1");
  EXPECT_EQ(draft.media, (std::vector<std::string>{"/pick/a.txt", "/pick/c.txt"}));
  // Only the reference itself is cut out, so the spaces on both sides of it remain and two stand
  // between a and c. The mark of b goes with its file.
  EXPECT_EQ(draft.source, "![a](attachment-index:1)  ![c](attachment-index:2)");
  EXPECT_TRUE(draft.spoiler_media.empty());
  EXPECT_EQ(draft.history.entries.size(), 1u);
  frame();
  EXPECT_EQ(widget("article-media-remove#2"), nullptr);
}

// The whole editor in its window, as the program draws it: the callout menu's rows lie over the
// live preview beside the editor, and a row chosen there still applies its callout and the menu
// stays closed in the frames after.
TEST_F(ArticleRows, TheCalloutChosenOverTheLivePreviewAppliesAndStaysClosed) {
  // The window needs more width than the fixture's screen gives, so that the live preview lies
  // beside the editor and under the opened menu.
  host.headless().input().screen_rect = {{0, 0}, {1180, 760}};
  draft.source = "Hi mind the rocks";
  // The closure below captures these by reference and runs in each later frame, so they have to
  // live as long as the test draws.
  const std::vector<client_core::models::ChatMember> members;
  const std::optional<std::string> error;
  content = [&](ui::toolkit::Ui &ui) {
    ui::toolkit::Context &ctx = ui.ctx();
    screens::window_layer::show_layer_window(
        ctx, article_ui::editor_window(ctx, "Post or article"), [&](ui::toolkit::Ui &in) {
          (void)article_ui::show_editor(in,
                                        {.chat_title = "Bob",
                                         .draft = draft,
                                         .chat_id = 7,
                                         .members = members,
                                         .english = true,
                                         .error = error,
                                         .jobs = {},
                                         .pick_files = [this] { ++picks; },
                                         .emoji = nullptr},
                                        time);
        });
  };
  frame();
  ui::toolkit::TextEditState state;
  // The range covers all 17 characters of the sentence, so the callout has a body. It is stored
  // after the first frame, when the editor has already been drawn once.
  state.cursor_range = range_of(0, 17);
  state.store(host.ctx(), editor);
  click("article-callout");
  ASSERT_NE(widget("article-callout-popup"), nullptr);
  click("article-callout#Warning");
  EXPECT_NE(draft.source.find("warning"), std::string::npos) << draft.source;
  // Thirty frames are half a second of the fixture's clock, enough to catch a menu that closes and
  // then opens again a few frames later.
  for (int i = 0; i < 30; ++i) {
    frame();
    ASSERT_EQ(widget("article-callout-popup"), nullptr) << "frame " << i;
  }
  // A click on the file button beside it opens no menu.
  click("article-files");
  EXPECT_EQ(picks, 1);
  frame();
  EXPECT_EQ(widget("article-callout-popup"), nullptr);
}

// The pointer's last movement and the release of a drag on the width field can reach the same
// frame; that movement still counts. A frame can also hold a move past the smallest width and the
// first move back: the width follows the offset from the press, so the way back is not lost.
TEST_F(ArticleRows, TheWidthFieldKeepsTheMovementOfTheReleaseFrame) {
  draft.media = {"/pick/b.png"};
  draft.source = "![b](attachment-index:1)";
  content = [this](ui::toolkit::Ui &ui) {
    article_ui::show_media_list(ui, draft, editor, true, nullptr, [] {});
  };
  frame();
  const auto *w = widget("article-media-width-field#0");
  ASSERT_NE(w, nullptr);
  // The position is copied because the record belongs to the frame just drawn, while the drags
  // below go on for many more.
  const ui::toolkit::Vec2 at = w->rect.center();
  auto &h = host.headless();
  h.move_pointer(at);
  frame();
  h.set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  h.move_pointer({at.x - 30.0f, at.y});
  frame();
  // Movement and release fall into one frame. The source gives no width, so the drag starts from
  // 320, and one point is one unit: 320 - 50 = 270. Leaving out this last movement would give 290.
  h.move_pointer({at.x - 50.0f, at.y});
  h.set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  frame();
  EXPECT_EQ(draft.source, "![b](attachment-index:1 \"width=270\")");

  // From 270: far past 48 and, in the frame after, back to 20 points left of the press.
  h.move_pointer(at);
  frame();
  h.set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  h.move_pointer({at.x - 100.0f, at.y});
  frame();
  // 270 - 400 is below zero, so the width is held at 48, the smallest the field allows.
  h.move_pointer({at.x - 400.0f, at.y});
  frame();
  EXPECT_EQ(draft.source, "![b](attachment-index:1 \"width=48\")");
  h.move_pointer({at.x - 410.0f, at.y}); // one frame holds the last move left and the way back
  // The pointer ends 20 left of the press, and 270 - 20 = 250. Adding the way back to the held
  // width would give 48 + 380 = 428 instead, which is why the offset from the press has to count.
  h.move_pointer({at.x - 20.0f, at.y});
  frame();
  h.set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  frame();
  EXPECT_EQ(draft.source, "![b](attachment-index:1 \"width=250\")");
}

} // namespace
