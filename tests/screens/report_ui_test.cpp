// The "Report chat" window headless over a real store, with the loopback fake API's report routes
// as the server: the category walk in both languages, the id, the reason rules, Back, a retry
// after a refusal, the history and its labels, and what closes the window.
#include <gtest/gtest.h>

#include <set>

#include "common/utf8.hpp"
#include "layer_windows_fixture.hpp"
#include "screens/report_ui.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/contact_desk.hpp"

namespace {

using client_core::models::Chat;
using velmora::testing::fake_api::ChatDirectory;
using velmora::testing::fake_api::ChatEntry;
using velmora::testing::fake_api::ChatMemberEntry;
using velmora::testing::fake_api::ContactDesk;
using velmora::testing::fake_api::FiledReport;
using velmora::testing::fake_api::Reply;
using velmora::testing::layer_windows::Windows;

// Serves both as the key for painted() and as the text the layer id in colour_of is made from, so
// the two look at the same window.
constexpr std::string_view report_window_key = "report-chat";

// Every test here drives the real window through frames and clicks, then checks three places: the
// window's own state through report(), what was painted, and what the fake server stored in desk.
class Reports : public Windows {
protected:
  // The server side must be filled before begin(). User 110 is a member of both groups, and 110 is
  // also the public id the tests expect the active profile to have.
  void SetUp() override {
    Windows::SetUp();
    directory.add_user("token-ann", 110, "ann");
    for (const char *id : {"c-1", "c-2"}) {
      ChatEntry chat;
      chat.id = id;
      chat.title = id;
      chat.kind = "group";
      chat.members = {ChatMemberEntry{110, "member"}};
      directory.add_chat(std::move(chat));
    }
  }
  // Kept apart from SetUp so that a test decides when the app starts. The local chat "Market" is
  // tied to server chat "c-1", which is why its reports arrive at /chats/c-1/report.
  void begin() {
    start();
    chat = local_chat("Market", client_core::models::ChatKind::group, "c-1");
  }
  // The id must belong to a chat now in app->chats, because the result of the search is
  // dereferenced directly. The reference points into that list and ends with the element.
  const Chat &loaded(int64_t id) const { return *std::ranges::find(app->chats, id, &Chat::id); }
  void open_report(int64_t id) {
    report_ui::open(*app, host.ctx(), loaded(id));
    open_frames();
  }
  // Without an open window this records a failure and hands back an empty report, so a test goes
  // on to its next check and does not read through a null pointer.
  const report_ui::Report &report() {
    const auto *r = report_ui::current(host.ctx());
    EXPECT_NE(r, nullptr);
    static const report_ui::Report none;
    return r ? *r : none;
  }
  // A finished job is one whose worker is empty. A window that has closed never satisfies the
  // condition, so closing while a job runs does not pass for success.
  bool idle() {
    return settle([&] {
      const auto *r = report_ui::current(host.ctx());
      return r && !r->worker;
    });
  }
  // The window takes its new height's place a few frames after a change: a click waits until
  // the widget stands still.
  void tap(std::string_view id) {
    // Starting from no rectangle means a normal widget needs two frames in a row at the same place
    // before the click. A widget that disappears in between resets the comparison. After 30 frames
    // the click is made anyway.
    ui::toolkit::Rect last = ui::toolkit::Rect::nothing();
    for (int i = 0; i < 30; ++i) {
      frame();
      const auto *found = widget(id);
      if (found && found->rect == last) break;
      last = found ? found->rect : ui::toolkit::Rect::nothing();
    }
    click(id);
    frame(); // drawn as the click left it
  }
  // Each number is a row in the list as it stands after the previous pick. {2, 0, 1} takes the
  // third top category, then its first child, then that child's second child.
  void pick(std::initializer_list<int> rows) {
    for (const int row : rows)
      tap("report-category#" + std::to_string(row));
    frame();
  }
  // The list's wheel turned down to its end, as for the last rows under its 290 points.
  void scroll_list_down() {
    // The pointer is put over the first row and a frame is drawn before the wheel turns, so that
    // the list is what the wheel acts on. Row 0 must therefore be showing when this is called.
    host.headless().move_pointer(probe("report-category#0").center());
    frame();
    host.headless().scroll({0, -2000});
    for (int i = 0; i < 30; ++i)
      frame();
  }
  // The tap gives the field the focus; the text event that follows carries no target of its own.
  void type_reason(std::string text) {
    tap("report-comment");
    host.headless().send(ui::toolkit::EventKind::text, std::move(text));
    frame();
  }
  // The assertion here only leaves this helper, not the test. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE so that a job that never ends stops them too. The last frame paints
  // the answer.
  void submit() {
    tap("report-finish");
    ASSERT_TRUE(idle());
    frame();
  }
  // The colour of the window's text that is exactly `text`; none when it is not painted.
  std::optional<ui::toolkit::Color32> colour_of(std::string_view text) {
    // The layer is found by order and id together, so the window has to stay in the middle order
    // for its texts to be found.
    const ui::toolkit::LayerId layer{ui::toolkit::Order::middle,
                                     ui::toolkit::Id::from_text(report_window_key)};
    const auto &all = host.headless().shapes(layer);
    // Reads no further than the smaller of the two counts, which keeps the index inside the list
    // and within the count the context gives for this layer.
    const std::size_t n = std::min(all.size(), host.ctx().layer_shape_count(layer));
    for (std::size_t i = 0; i < n; ++i)
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
          t && t->galley && t->galley->job && t->galley->job->text == text)
        return t->fallback_color;
    // An empty result is unequal to every colour, so a comparison with red also fails when the
    // text was not painted at all.
    return std::nullopt;
  }
  // The client ids of the reports in the order they were posted. Refused attempts are in it too,
  // since the requests are read from the API's record and not from the desk's stored reports.
  std::vector<std::string> posted_ids() const {
    std::vector<std::string> ids;
    for (const auto &r : api.requests())
      if (r.method == "POST" && r.path == "/chats/c-1/report")
        ids.push_back(nlohmann::json::parse(r.body).at("id").get<std::string>());
    return ids;
  }

  // Declared before desk, which is built from it. Both use the api of the base class, which is
  // constructed earlier than either.
  ChatDirectory directory{api};
  ContactDesk desk{api, directory};
  int64_t chat = 0;
};

// The 32 digits have no dashes. Index 12 then holds the version digit, and index 16 the variant,
// whose top two bits are 10, so it can only be 8, 9, a or b.
TEST(ReportRules, TheIdIsAVersionFourUuidInLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = report_ui::new_report_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string_view("89ab").find(id[16]), std::string_view::npos) << id;
    seen.insert(id);
  }
  // Equal ids would collapse into one entry of the set, so 64 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 64u);
}

// A reason needs at least one character that is not white space and may hold 4,000 characters,
// with both sides of that limit tried. Status words match exactly: another case, a trailing space
// or an unknown word reads as pending.
TEST(ReportRules, TheReasonAndTheStatusLabels) {
  EXPECT_FALSE(report_ui::comment_allowed(""));
  EXPECT_FALSE(report_ui::comment_allowed("  \n\t "));
  EXPECT_TRUE(report_ui::comment_allowed(" x "));
  EXPECT_TRUE(report_ui::comment_allowed(std::string(4000, 'x')));
  EXPECT_FALSE(report_ui::comment_allowed(std::string(4001, 'x')));
  // A limit counted in bytes would already be used up after 2,000 of these two-byte letters.
  std::string cyrillic;
  for (int i = 0; i < 4000; ++i)
    cyrillic += "\u0436"; // 8,000 bytes, 4,000 characters
  EXPECT_TRUE(report_ui::comment_allowed(cyrillic));
  using report_ui::StatusLabel;
  EXPECT_EQ(report_ui::status_label("resolved"), StatusLabel::reviewed);
  EXPECT_EQ(report_ui::status_label("dismissed"), StatusLabel::dismissed);
  for (const char *other : {"RESOLVED", "Dismissed", "pending", "", "resolved "})
    EXPECT_EQ(report_ui::status_label(other), StatusLabel::pending) << other;
}

// Tests and clicks address categories by index, so a change in the tree's order breaks the picks
// further down as well as this test.
TEST(ReportRules, TheTreeAndItsPaths) {
  const auto top = report_ui::categories();
  ASSERT_EQ(top.size(), 9u);
  EXPECT_EQ(top[2].en, "Illegal goods and services");
  // The path goes from the top category to the leaf. category_text joins the names in that order,
  // in English for true and in Russian for false.
  const report_ui::Category *path[] = {&top[2], &top[2].children[0],
                                       &top[2].children[0].children[1]};
  EXPECT_EQ(report_ui::category_text(path, true),
            "Illegal goods and services \u203A Weapons \u203A Bladed weapons");
  EXPECT_EQ(report_ui::category_text(path, false),
            "Незаконные товары и услуги \u203A Оружие \u203A Холодное оружие");
  // The pornography branch repeats the child abuse entry with its two children.
  EXPECT_EQ(top[3].children[0].children.size(), 2u);
  EXPECT_EQ(top[3].children[0].children[1].en, "Physical abuse");
  EXPECT_TRUE(top[7].children.empty()) << "Spam is a leaf";
}

TEST_F(Reports, AWalkToBladedWeaponsIsSentWithTheTrimmedReasonAndAnswersTheServersId) {
  begin();
  open_report(chat);
  EXPECT_TRUE(painted(report_window_key, "Market"));
  EXPECT_TRUE(widget("reports-history"));
  // The same three steps as the path in the tree test above, this time by clicks.
  pick({2, 0, 1});
  EXPECT_TRUE(painted(report_window_key,
                      "Illegal goods and services \u203A Weapons \u203A Bladed weapons"));
  EXPECT_FALSE(widget("reports-history")) << "only while nothing is chosen";
  // A chosen leaf is not enough: the reason is still empty.
  EXPECT_FALSE(enabled("report-finish"));
  type_reason("  Sells knives to anyone.  ");
  EXPECT_TRUE(enabled("report-finish"));
  // Copied, because the window opened later in this test makes a new id that is compared with this
  // one.
  const std::string id = report().report_id;
  ASSERT_NO_FATAL_FAILURE(submit());
  ASSERT_EQ(desk.reports().size(), 1u);
  const FiledReport filed = desk.reports()[0];
  EXPECT_EQ(filed.client_id, id);
  EXPECT_EQ(filed.chat_id, "c-1");
  EXPECT_EQ(filed.category, "Illegal goods and services \u203A Weapons \u203A Bladed weapons");
  EXPECT_EQ(filed.comment, "Sells knives to anyone.");
  // The notice is the receipt number the server gave, not the id the client sent.
  EXPECT_EQ(report().notice, "report-0001");
  EXPECT_TRUE(painted(report_window_key, "Report sent to moderators"));
  EXPECT_TRUE(painted(report_window_key, "report-0001"));
  EXPECT_TRUE(widget("reports-history"));
  EXPECT_FALSE(widget("report-finish"));

  // In Russian the path is sent in Russian; the next window has an id of its own.
  app->language = client_core::localization::AppLanguage::Russian;
  open_report(chat);
  EXPECT_NE(report().report_id, id);
  pick({2, 0, 1});
  type_reason("Нож");
  ASSERT_NO_FATAL_FAILURE(submit());
  ASSERT_EQ(desk.reports().size(), 2u);
  EXPECT_EQ(desk.reports()[1].category,
            "Незаконные товары и услуги \u203A Оружие \u203A Холодное оружие");
  EXPECT_TRUE(painted(report_window_key, "Жалоба отправлена модераторам"));
}

TEST_F(Reports, SpamGoesStraightToTheReasonAndABlankReasonKeepsSubmitOff) {
  begin();
  open_report(chat);
  // Row 7 lies below the visible part of the list and cannot be clicked until it is scrolled into
  // view.
  scroll_list_down();
  pick({7});
  EXPECT_TRUE(painted(report_window_key, "Describe the reason for the report"));
  EXPECT_FALSE(widget("report-category#0"));
  type_reason("    ");
  EXPECT_FALSE(enabled("report-finish"));
  // The click on the disabled button must send nothing, which the request count then shows.
  tap("report-finish");
  EXPECT_EQ(api.request_count(), 0u);
  // The field takes 4,000 characters and no more.
  type_reason(std::string(4001, 'x'));
  // The 4,001 letters are cut to the limit rather than refused as a whole, and the button comes
  // on.
  EXPECT_EQ(common::utf8::char_count(report().comment), 4000u);
  EXPECT_TRUE(enabled("report-finish"));
}

TEST_F(Reports, BackFromTheReasonReturnsToTheParentsChildren) {
  begin();
  open_report(chat);
  // Row 3 under Weapons has no children, so the third pick leads to the reason field.
  pick({2, 0, 3});
  EXPECT_TRUE(widget("report-comment"));
  tap("report-back");
  // Back removes only the last of the three steps. The two left name Weapons, so its children are
  // listed again; two more steps back empty the path and show the top list.
  EXPECT_EQ(report().category_path.size(), 2u);
  EXPECT_TRUE(painted(report_window_key, "Other weapons"));
  EXPECT_TRUE(painted(report_window_key, "Bladed weapons"));
  tap("report-back");
  tap("report-back");
  EXPECT_TRUE(report().category_path.empty());
  EXPECT_TRUE(painted(report_window_key, "Copyright infringement"));
}

TEST_F(Reports, ARefusalShowsInRedAndTheRetrySendsTheSameId) {
  begin();
  open_report(chat);
  pick({1, 0});
  type_reason("Looks like a scam");
  // Has to be set before the submit. It applies to one report only, so the second submit below
  // goes through with nothing reset.
  desk.refuse_next_report(503, "moderation is resting");
  ASSERT_NO_FATAL_FAILURE(submit());
  EXPECT_EQ(report().error, "moderation is resting");
  EXPECT_EQ(colour_of("moderation is resting"), ui::toolkit::Color32::from_rgb(255, 0, 0));
  EXPECT_TRUE(enabled("report-finish")) << "the form stays as it was";
  ASSERT_NO_FATAL_FAILURE(submit());
  EXPECT_FALSE(report().error);
  // The refused attempt used up no receipt number: the first stored report is still 0001.
  EXPECT_EQ(report().notice, "report-0001");
  const auto ids = posted_ids();
  ASSERT_EQ(ids.size(), 2u);
  // The id belongs to the open window, not to the attempt, so both requests name the same report.
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0], report().report_id);
}

TEST_F(Reports, AnAnswerWithoutAnIdShowsTheReadersText) {
  begin();
  // Takes the place of the desk's own answer: a success status whose body has no id.
  api.route("POST", "/chats/c-1/report", Reply::json(200, R"({"status":"stored"})"));
  open_report(chat);
  pick({1, 0});
  type_reason("x");
  ASSERT_NO_FATAL_FAILURE(submit());
  // Must stop the test here, since the next lines read through the optional.
  ASSERT_TRUE(report().error);
  EXPECT_NE(report().error->find("missing field `id`"), std::string::npos) << *report().error;
  EXPECT_EQ(colour_of(*report().error), ui::toolkit::Color32::from_rgb(255, 0, 0));
  EXPECT_FALSE(report().notice);
}

TEST_F(Reports, AJobWithoutAThreadLeavesTheFormUsable) {
  begin();
  open_report(chat);
  pick({1, 0});
  type_reason("x");
  // Throws as std::thread does when the system has no thread to give, before any job has run.
  app->start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  tap("report-finish");
  frame();
  // The worker must be cleared when the start fails. Otherwise the window would go on showing that
  // it contacts the server, with the button off.
  EXPECT_FALSE(report().worker);
  EXPECT_EQ(report().error, "The report job could not start.");
  EXPECT_FALSE(painted(report_window_key, "Contacting the server"));
  EXPECT_TRUE(enabled("report-finish"));
}

TEST_F(Reports, TheHistoryListsTheReceiptsWithTheirLabels) {
  begin();
  open_report(chat);
  tap("reports-history");
  ASSERT_TRUE(idle());
  frame();
  EXPECT_TRUE(painted(report_window_key, "No reports yet"));
  // The receipts are dated now so that their labels begin with "Today".
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  desk.add_report({110, "c-1", "", "Spam", "", "report-9001", "resolved", now});
  // In capitals the status is not recognised, so this receipt counts as pending and the three
  // labels below appear once each.
  desk.add_report({110, "c-1", "", "Fraud", "", "report-9002", "RESOLVED", now});
  desk.add_report({110, "c-1", "", "Other", "", "report-9003", "dismissed", now});
  // Filed by user 999. It must not reach user 110's history, so three of the four receipts are
  // expected.
  desk.add_report({999, "c-1", "", "Someone else's", "", "report-9004", "resolved", now});
  // The empty list has already been loaded, so the new receipts need another request.
  tap("reports-history-refresh");
  ASSERT_TRUE(idle());
  frame();
  ASSERT_EQ(report().history.size(), 3u);
  EXPECT_EQ(report().history[0].id, "report-9003") << "newest first, as the server sends them";
  EXPECT_EQ(painted_exactly(report_window_key, "Today \u00B7 Reviewed"), 1);
  EXPECT_EQ(painted_exactly(report_window_key, "Today \u00B7 Pending review"), 1);
  EXPECT_EQ(painted_exactly(report_window_key, "Today \u00B7 Dismissed"), 1);
  EXPECT_FALSE(painted(report_window_key, "Someone else's"));
  EXPECT_FALSE(painted(report_window_key, "No reports yet"));
  tap("reports-history-back");
  EXPECT_TRUE(widget("report-category#0"));
}

TEST_F(Reports, AnAccountSwitchOrAVanishedChatClosesTheWindowAndASecondChatReplacesTheFirst) {
  begin();
  const int64_t other = local_chat("Bazaar", client_core::models::ChatKind::group, "c-2");
  open_report(chat);
  const std::string first_id = report().report_id;
  open_report(other);
  EXPECT_EQ(report().chat_id, other);
  EXPECT_EQ(report().chat_remote_id, "c-2");
  EXPECT_NE(report().report_id, first_id);
  EXPECT_TRUE(painted(report_window_key, "Bazaar"));

  // The next frame compares accounts and closes the window. The id is put back afterwards so that
  // the following windows can open.
  app->active_profile->public_user_id = 111;
  frame();
  EXPECT_EQ(report_ui::current(host.ctx()), nullptr);
  app->active_profile->public_user_id = 110;

  open_report(chat);
  // Only the list in memory loses the chat, which is enough for the next frame to close its
  // report.
  std::erase_if(app->chats, [&](const Chat &c) { return c.id == chat; });
  frame();
  EXPECT_EQ(report_ui::current(host.ctx()), nullptr);

  open_report(other);
  tap("report-chat-close");
  EXPECT_EQ(report_ui::current(host.ctx()), nullptr);
}

TEST_F(Reports, AChatWithoutAServerIdOrAProfileWithoutOneOpensNothing) {
  begin();
  const int64_t local = local_chat("Notes");
  // Called without the helper's frames, so the window must be refused by open itself and not
  // closed by a later frame.
  report_ui::open(*app, host.ctx(), loaded(local));
  EXPECT_EQ(report_ui::current(host.ctx()), nullptr);
  app->active_profile->public_user_id.reset();
  report_ui::open(*app, host.ctx(), loaded(chat));
  EXPECT_EQ(report_ui::current(host.ctx()), nullptr);
}

} // namespace
