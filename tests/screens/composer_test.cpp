// The composer and the chat area's bottom row, headless over a real SQLCipher store, with sends
// going through the delivery threads to the loopback API server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "common/json.hpp"

#include "app/messenger_app.hpp"
#include "client_core/child_process.hpp"
#include "client_core/formatting.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "client_core/voice.hpp"
#include "common/utf8.hpp"
#include "records/discussion_types.hpp"
#include "records/gif_types.hpp"
#include "screens/account_guard.hpp"
#include "screens/chat_area.hpp"
#include "screens/composer.hpp"
#include "screens/composer_menu.hpp"
#include "screens/gifs/media.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/fake_api/message_extras_desk.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/headless_frame_host.hpp"
#include "support/kill_at_step.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
using app::MessengerApp;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;
using client_core::service::ClientCore;
using screens::composer::composer_content_rows;
using ui::toolkit::Key;
using ui::toolkit::Modifiers;
using ui::toolkit::Rect;

// ---- pure parts ------------------------------------------------------------------------------

TEST(ComposerRows, ClustersPerRowAndLines) {
  // Five characters joined into one cluster: three faces and two joiners, 18 bytes of UTF-8. Fifty
  // of these are 900 bytes and 250 characters but still 50 clusters, so they fill one 400-point
  // row exactly. A count by bytes or characters would report several rows.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  std::string families;
  for (int i = 0; i < 50; ++i)
    families += family;
  // The expected rows follow from 8 points a cluster: 400 / 8 = 50 a row, so 50 letters stay on
  // one row and 100 take two. A line break opens a row even with nothing after it, "\r\n" is one
  // break, and the empty text still has one row. A width that holds no cluster, negative included,
  // falls back to one a row.
  struct Case {
    std::string text;
    float width;
    std::size_t rows;
  };
  const Case cases[] = {
      {"", 400, 1},
      {"a", 400, 1},
      {"a\n", 400, 2},
      {std::string(100, 'x'), 400, 2}, // 50 a row
      {std::string(50, 'x'), 400, 1},
      {families, 400, 1}, // 50 clusters of 5 characters each
      {"a\r\nb", 400, 2},
      {"\n\n\n\n", 400, 5},
      {"abc", 3, 3}, // narrower than one cluster: one a row
      {"abc", -1, 3},
  };
  for (const Case &c : cases)
    EXPECT_EQ(composer_content_rows(c.text, c.width), c.rows) << c.text.size() << " " << c.width;
  // A 100 KB draft of short lines stays linear and sizes the panel like three lines.
  std::string big;
  // The loop ends at exactly 102,400 bytes because "line\n" is 5 bytes: 20,480 lines, and the
  // empty row after the last break makes 20,481. Changing the repeated text to a length that does
  // not divide 102,400 breaks the formula in the next check.
  while (big.size() < 100 * 1024)
    big += "line\n";
  EXPECT_EQ(composer_content_rows(big, 400), 100 * 1024 / 5 + 1);
  EXPECT_EQ(screens::chat_area::composer_height(composer_content_rows(big, 400)), 110.0f);

  // The buttons and margins take 248 points of the row; a narrow row still counts at 40.
  using screens::composer::composer_text_width;
  // 200 - 248 is negative, so the minimum of 40 applies; 288 - 248 gives 40 exactly; 400 - 248
  // gives 152. At the minimum a row holds 40 / 8 = 5 clusters, which is why the ten letters below
  // take two rows.
  EXPECT_EQ(composer_text_width(200), 40.0f);
  EXPECT_EQ(composer_text_width(288), 40.0f);
  EXPECT_EQ(composer_text_width(400), 152.0f);
  EXPECT_EQ(composer_content_rows("abcdefghij", composer_text_width(200)), 2u) << "5 a row";
}

TEST(CanWriteChat, RolesAndKinds) {
  struct Case {
    const char *role;
    ChatKind kind;
    bool admin_only;
    bool can;
  };
  // Roles are compared with their case, so "Owner" is refused even in a direct chat. A member is
  // refused in a channel whatever the admin-only flag says, and in a group only when it is set; a
  // moderator writes despite it. A guest is refused in both kinds listed here.
  const Case cases[] = {
      {"owner", ChatKind::channel, true, true},    {"admin", ChatKind::channel, false, true},
      {"moderator", ChatKind::group, true, true},  {"member", ChatKind::direct, false, true},
      {"member", ChatKind::group, false, true},    {"member", ChatKind::group, true, false},
      {"member", ChatKind::channel, false, false}, {"guest", ChatKind::channel, false, false},
      {"guest", ChatKind::group, false, false},    {"Owner", ChatKind::direct, false, false},
  };
  for (const Case &c : cases) {
    Chat chat;
    chat.role = c.role;
    chat.kind = c.kind;
    chat.admin_only_messages = c.admin_only;
    EXPECT_EQ(screens::composer::can_write_chat(chat), c.can) << c.role;
  }
}

// The line depends on how many unexpired notices the chat has: none gives nothing, one gives the
// singular words, two are joined by "and", and from three on the first two names are followed by
// the "others" words. The clock is passed in as a plain number, so no waiting is needed.
TEST(TypingLine, OrderNamesAndExpiry) {
  using screens::composer::TypingNotice;
  const screens::composer::TypingWords words{"is typing...", "are typing...", "and",
                                             "and others are typing..."};
  screens::composer::TypingNotices notices;
  // The map key joins chat and user, so a second notice of the same user in the same chat replaces
  // the first. The name is used both as user name and as display name here, since this test does
  // not look at how they differ.
  const auto add = [&](std::string chat, int64_t user, std::string name, double expires) {
    notices[chat + ":" + std::to_string(user)] = TypingNotice{chat, name, name, user, expires};
  };
  EXPECT_EQ(typing_line(notices, "c", 10, words), std::nullopt);
  add("c", 2, "Boris", 14);
  EXPECT_EQ(typing_line(notices, "c", 10, words), "Boris is typing...");
  add("c", 1, "anna", 14);
  // "Aaron" would sort before both other names, so if notices of another chat leaked into this one
  // the very next check would show it.
  add("other", 3, "Aaron", 14);
  EXPECT_EQ(typing_line(notices, "c", 10, words), "anna and Boris are typing...");
  add("c", 4, "Cleo", 20);
  EXPECT_EQ(typing_line(notices, "c", 10, words), "anna, Boris and others are typing...");
  // Anna's and Boris's notices both expire at 14 and are over at 14 itself, while Cleo's lasts
  // until 20. The map still holds the expired entries, so the filter works at reading time and
  // does not rely on anyone having removed them.
  EXPECT_EQ(typing_line(notices, "c", 14, words), "Cleo is typing...")
      << "a notice whose time is up counts no more, pruned or not";
}

TEST(TypingNames, LowerCasedNameThenUserIdThenUserName) {
  using screens::composer::TypingNotice;
  screens::composer::TypingNotices notices;
  // Unlike the helper in the test above, this one takes the user name apart from the display name,
  // because the user name decides the order when the names and the user ids are equal.
  const auto add = [&](int64_t user, std::string username, std::string name, double expires) {
    notices["c:" + std::to_string(user)] = TypingNotice{"c", username, name, user, expires};
  };
  add(1, "z", "zeta", 20);
  add(2, "a", "Alpha", 20);
  EXPECT_EQ(screens::composer::typing_names(notices, "c", 10),
            (std::vector<std::string>{"Alpha", "zeta"}));
  // Equal lower-cased names: by public user id, then by user name; equal names all stay.
  notices.clear();
  add(9, "ann", "Ann", 20);
  add(3, "anna", "ANN", 20);
  // A second notice for user 3 needs a key of its own, since "c:3" is taken by "ANN". Sorted, the
  // three names are equal in lower case, so id 3 comes before 9, and within id 3 the user name
  // "aa" comes before "anna": "ann", "ANN", "Ann".
  notices["c:3b"] = TypingNotice{"c", "aa", "ann", 3, 20};
  EXPECT_EQ(screens::composer::typing_names(notices, "c", 10),
            (std::vector<std::string>{"ann", "ANN", "Ann"}));
  // A notice whose time is exactly now is over; another chat's never counts.
  add(4, "bo", "Bo", 10);
  notices["d:5"] = TypingNotice{"d", "cy", "Cy", 5, 20};
  // Three remain of five entries: Bo's notice ends at 10, which is the time asked for, and Cy's
  // belongs to chat "d". The lookup after it uses "c " with a trailing space and finds nothing, so
  // chat ids are not trimmed.
  EXPECT_EQ(screens::composer::typing_names(notices, "c", 10).size(), 3u);
  EXPECT_TRUE(screens::composer::typing_names(notices, "c ", 10).empty()) << "ids byte for byte";
}

TEST(ComposerPanel, ButtonsAndInputFollowTheDraft) {
  // The panel is 800 points wide and 66 high. 800 - 248 leaves 552 points of text, and the centre
  // line is (500 + 566) / 2 = 533, the height at which the input and the four buttons are
  // expected.
  const Rect panel{{100, 500}, {900, 566}};
  struct Case {
    std::string text;
    float input_height;
  };
  // 552 points of text width hold 69 clusters a row.
  for (const Case &c :
       {Case{"", 32}, Case{"a\n", 54}, Case{std::string(100, 'x'), 54}, Case{"1\n2\n3\n4", 76}}) {
    // The input is 32 points high for one row and 22 more for each further row up to three: 32,
    // 54, 76. A hundred letters at 69 a row need two rows, so 54; four short lines would need 98
    // but stop at 76.
    const auto layout = screens::composer::panel_layout(panel, c.text);
    EXPECT_EQ(layout.input.height(), c.input_height) << c.text;
    EXPECT_EQ(layout.input.center().y, 533.0f);
  }
  const auto layout = screens::composer::panel_layout(panel, "");
  // From the left: a 16-point margin, attach at 116 to 154, a gap of 10, the input at 164 to 740,
  // emoji at 750 to 788, record at 798 to 836, send at 846 to 884, and the margin again. Margins,
  // buttons and gaps take 224 of the 248 points; the other 24 lie inside the input's 576.
  EXPECT_EQ(layout.attach.min.x, 116.0f);
  EXPECT_EQ(layout.send.max.x, 884.0f);
  EXPECT_EQ(layout.record.max.x, layout.send.min.x - 10);
  EXPECT_EQ(layout.emoji.max.x, layout.record.min.x - 10);
  EXPECT_EQ(layout.input.min.x, layout.attach.max.x + 10);
  EXPECT_EQ(layout.input.max.x, layout.emoji.min.x - 10);
  for (const Rect r : {layout.attach, layout.emoji, layout.record, layout.send}) {
    EXPECT_EQ(r.width(), 38.0f);
    EXPECT_EQ(r.center().y, 533.0f);
  }
}

// The press is an optional start position that the caller keeps between frames and the step
// function clears when the press is used up. The table runs one frame each from a fresh press and
// checks both the returned step and whether the press survives, since a press left behind would
// act again on the next frame.
TEST(ComposerPanel, RecordPressAndSwipe) {
  using screens::composer::MediaRules;
  using screens::composer::RecordStep;
  const MediaRules both;
  // The three flags are files, voice and video, in that order; the default has them all on. With
  // voice off there is no second mode to switch to, so a swipe does nothing and the press goes on.
  const MediaRules video_only{true, false, true};
  struct Case {
    const char *name;
    float up;
    bool down;
    bool on_button;
    MediaRules rules;
    RecordStep step;
    bool press_kept;
  };
  // The swipe threshold is 36 points inclusive: 35 keeps waiting, 36 toggles. Toggling clears the
  // press, so letting go afterwards cannot also start a recording. A release starts one on the
  // button and merely ends the press elsewhere.
  const Case cases[] = {
      {"held in place", 0, true, true, both, RecordStep::none, true},
      {"up 35", 35, true, false, both, RecordStep::none, true},
      {"up 36", 36, true, false, both, RecordStep::toggle_mode, false},
      {"up 36, video only", 36, true, false, video_only, RecordStep::none, true},
      {"released on the button", 0, false, true, both, RecordStep::start, false},
      {"released elsewhere", 35, false, false, both, RecordStep::released, false},
  };
  for (const Case &c : cases) {
    std::optional<ui::toolkit::Vec2> press = ui::toolkit::Vec2{500, 530};
    // Screen y grows downwards, so moving up by c.up points is a subtraction: up 36 puts the
    // pointer at 494.
    const ui::toolkit::Vec2 pointer{500, 530 - c.up};
    EXPECT_EQ(
        screens::composer::record_press_step(press, c.down, pointer, c.on_button, true, c.rules),
        c.step)
        << c.name;
    EXPECT_EQ(press.has_value(), c.press_kept) << c.name;
  }
  std::optional<ui::toolkit::Vec2> press = ui::toolkit::Vec2{500, 530};
  // The argument that is false here is true in the whole table above: it says whether recording is
  // possible at the moment. The same release on the button would otherwise return start.
  EXPECT_EQ(screens::composer::record_press_step(press, false, ui::toolkit::Vec2{500, 530}, true,
                                                 false, both),
            RecordStep::released)
      << "a click where recording is not possible starts nothing";
  // A single allowed kind is forced.
  EXPECT_TRUE(screens::composer::forced_video_mode(false, video_only));
  // With video off the current video mode is forced back to voice, and with voice off the reverse
  // happens. When both kinds are allowed the current mode comes back unchanged.
  EXPECT_FALSE(screens::composer::forced_video_mode(true, MediaRules{true, true, false}));
  EXPECT_TRUE(screens::composer::forced_video_mode(true, both));
}

TEST(ComposerPanel, GifRefusals) {
  using screens::composer::GifRefusal;
  const screens::composer::MediaRules both;
  const screens::composer::MediaRules no_files{false, true, true};
  // Either flag alone is enough for busy, and both are off where the refusal by rules is checked,
  // so each line has a single cause.
  EXPECT_EQ(screens::composer::gif_refusal(both, false, false), GifRefusal::none);
  EXPECT_EQ(screens::composer::gif_refusal(both, true, false), GifRefusal::busy);
  EXPECT_EQ(screens::composer::gif_refusal(both, false, true), GifRefusal::busy);
  EXPECT_EQ(screens::composer::gif_refusal(no_files, false, false), GifRefusal::rules);
}

// A send killed while its GIF is staged leaves the file: the next start removes it, in the legacy
// database's folder and in every account's, and leaves any other file there.
TEST(ComposerPanel, AGifStagedByAKilledSendGoesAtTheNextStart) {
  namespace fs = std::filesystem;
  // The process id keeps two runs on one machine out of each other's folder, and the removal on
  // the next line clears what an earlier run with the same id may have left, which would upset the
  // counts below.
  const fs::path data = fs::path(::testing::TempDir()) /
                        ("gif-staging-" + std::to_string(::getpid())) / "data";
  fs::remove_all(data.parent_path());
  const std::vector<uint8_t> animation(4096, 0x42);
  const fs::path databases[] = {data / "messenger.sqlite3",
                                data / "accounts" / "7" / "messenger.sqlite3"};
  for (const fs::path &database : databases) {
    // The block is stopped at the named step, after the file is staged and before anything could
    // clean it up, and the test goes on. It runs once per database, so one orphan lies in each of
    // the two staging folders.
    EXPECT_TRUE(velmora::testing::killed_at_step("gif staged", [&] {
      (void)screens::composer::stage_gif(database, animation);
    }));
  }
  // Lists a folder's file names in sorted order. The error code keeps a folder that does not exist
  // from throwing: it gives an empty list, the same answer as an empty folder.
  const auto staged = [](const fs::path &folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      names.push_back(it->path().filename().string());
    std::ranges::sort(names);
    return names;
  };
  // This file goes in after the staging runs because a file stream creates no folders; the staging
  // folder exists only once something has been staged there. Its name has the prefix and the
  // extension of a staged file but no hex digits.
  const fs::path kept = screens::composer::gif_staging_folder(databases[1]) / "gif-notours.mp4";
  std::ofstream(kept) << "kept";
  for (const fs::path &database : databases) {
    const auto names = staged(screens::composer::gif_staging_folder(database));
    ASSERT_FALSE(names.empty());
    // The first name is the staged file in the second folder as well, where two files lie: after
    // "gif-" a hex digit sorts before the "n" of "gif-notours.mp4". The size check below it shows
    // the bytes were written in full before the kill.
    EXPECT_TRUE(screens::composer::is_gif_staging_name(names.front())) << names.front();
    EXPECT_EQ(fs::file_size(screens::composer::gif_staging_folder(database) / names.front()),
              animation.size());
  }
  // A send still running had the grace to finish.
  EXPECT_EQ(screens::composer::remove_stale_gif_staging(data, std::chrono::hours(1)), 0u);
  // With no grace both orphans are old enough, one per database, hence 2. The call gets the data
  // folder alone and finds the database at its top and the one under accounts by itself.
  EXPECT_EQ(screens::composer::remove_stale_gif_staging(data, std::chrono::seconds(0)), 2u);
  EXPECT_TRUE(staged(screens::composer::gif_staging_folder(databases[0])).empty());
  EXPECT_EQ(staged(screens::composer::gif_staging_folder(databases[1])),
            std::vector<std::string>{"gif-notours.mp4"});
  for (const std::string_view name :
       {"gif-0123456789abcdef0123456789abcdef.mp4", "gif-0123456789abcdef0123456789abcdef.webm"})
    EXPECT_TRUE(screens::composer::is_gif_staging_name(name)) << name;
  // Each name breaks one part of the form "gif-", 32 lower-case hex digits, ".mp4" or ".webm": 31
  // digits, upper-case digits, another extension, no extension, and a letter before the prefix. A
  // looser match would let the clean-up delete files it did not make.
  for (const std::string_view name :
       {"gif-0123456789abcdef0123456789abcde.mp4", "gif-0123456789ABCDEF0123456789abcdef.mp4",
        "gif-0123456789abcdef0123456789abcdef.gif", "gif-0123456789abcdef0123456789abcdef",
        "xgif-0123456789abcdef0123456789abcdef.mp4"})
    EXPECT_FALSE(screens::composer::is_gif_staging_name(name)) << name;
  fs::remove_all(data.parent_path());
}

TEST(OutgoingTyping, OneStartEveryTwoSecondsAndOneStop) {
  using screens::composer::TypingSend;
  // This object decides what to send and holds only the state for that; it returns the sends
  // instead of making them. The arguments are the chat's server id, whether the draft is now
  // empty, and the time in seconds.
  screens::composer::OutgoingTyping typing;
  using Sends = std::vector<TypingSend>;
  EXPECT_EQ(typing.changed("a", false, 10.0), (Sends{{"a", true}}));
  EXPECT_EQ(typing.changed("a", false, 10.4), Sends{});
  EXPECT_EQ(typing.changed("a", false, 10.9), Sends{}) << "three changes in a second: one start";
  // The interval counts from the last start sent, at 10.0, and not from the last change at 10.9;
  // exactly 2 seconds is already enough.
  EXPECT_EQ(typing.changed("a", false, 12.0), (Sends{{"a", true}})) << "2 s later another";
  EXPECT_EQ(typing.changed("a", true, 12.5), (Sends{{"a", false}}));
  EXPECT_EQ(typing.changed("a", true, 12.6), Sends{}) << "clearing twice stops once";
  // Only 0.7 seconds have passed since the start at 12.0, which would be too soon without the stop
  // in between. A stop therefore clears the interval as well.
  EXPECT_EQ(typing.changed("a", false, 12.7), (Sends{{"a", true}})) << "at once after a stop";
  // Another chat: the old one is stopped and the new one started.
  EXPECT_EQ(typing.changed("b", false, 12.8), (Sends{{"a", false}, {"b", true}}));
  EXPECT_EQ(typing.stop(), (TypingSend{"b", false}));
  EXPECT_EQ(typing.stop(), std::nullopt);
  // A chat without a server id sends nothing.
  EXPECT_EQ(typing.changed(std::nullopt, false, 13.0), Sends{});
  EXPECT_EQ(typing.changed(std::nullopt, false, 16.0), Sends{});
}

TEST(Mentions, TheQueryBeforeTheCaret) {
  using composer_menu::MentionQuery;
  // Positions are counted in characters. In the accented case the caret is at 6 although the text
  // is 8 bytes long. A query holds the index of the "@", the caret, and the lower-cased text
  // between them.
  struct Case {
    std::string text;
    std::size_t cursor;
    std::optional<MentionQuery> query;
  };
  // An "@" counts after the start of the text, a space, a tab or an opening bracket, and not after
  // a letter. The text up to the caret may hold letters of any script, digits, "_" and "-"; a dot
  // ends the query. A caret beyond the text gives nothing and is not moved to the end, unlike the
  // edit menu's selections below.
  const Case cases[] = {
      {"@", 1, MentionQuery{0, 1, ""}},
      {"Hello @Al", 9, MentionQuery{6, 9, "al"}},
      {"mail@al", 7, std::nullopt},
      {"(@al", 4, MentionQuery{1, 4, "al"}},
      {"[@a_b-9", 7, MentionQuery{1, 7, "a_b-9"}},
      {"@al.x", 5, std::nullopt},
      {"@\u00e9l\u00e8ve", 6, MentionQuery{0, 6, "\u00e9l\u00e8ve"}},
      {"`@al`", 4, std::nullopt},
      {"```\n@al\n```", 7, std::nullopt},
      {"`code` @al", 10, MentionQuery{7, 10, "al"}},
      {"@al", 0, std::nullopt},
      {"@al", 4, std::nullopt},
      {"hi @al", 99, std::nullopt}, // a caret past the end
      {"@a.b", 4, std::nullopt},
      {"{@x", 3, MentionQuery{1, 3, "x"}},
      {"a\t@x", 4, MentionQuery{2, 4, "x"}},
      {"@a @", 4, MentionQuery{3, 4, ""}}, // the last "@" before the caret
      {"@a@b", 4, std::nullopt},           // and only that one
      {"@Al", 2, MentionQuery{0, 2, "a"}}, // the query ends at the caret
      // Right-to-left letters are letters; an "@" right after one is not a mention.
      {"\u05e9\u05dc\u05d5\u05dd @\u05d3\u05e0\u05d4", 9, MentionQuery{5, 9, "\u05d3\u05e0\u05d4"}},
      {"\u05e9\u05dc\u05d5\u05dd@\u05d3", 6, std::nullopt},
      {"`a` `@b`", 7, std::nullopt},
      {"~~~\n@b", 6, std::nullopt}, // an unclosed fence runs to the end
      {"    @b", 6, std::nullopt},  // an indented code block
  };
  for (const Case &c : cases)
    EXPECT_EQ(composer_menu::find_mention_query(c.text, c.cursor), c.query) << c.text;
  // The key joins both positions and the text, so the same word at another place, or one more
  // typed letter, gives a different key.
  EXPECT_EQ(composer_menu::mention_key({6, 9, "al"}), "6:9:al");
}

TEST(Mentions, MatchesAndTheInsertedToken) {
  std::vector<client_core::models::ChatMember> members;
  // Ten members are two more than the list shows, so the empty query tests the limit. Their ids
  // are 40 to 49 in list order, which makes member 3 id 43 and member 5 id 45 in the checks below.
  for (int i = 0; i < 10; ++i) {
    client_core::models::ChatMember m;
    m.public_user_id = 40 + i;
    m.username = "user" + std::to_string(i);
    members.push_back(m);
  }
  members[3].username = "alice";
  // "al" is found inside "Sally", so a match may stand anywhere in a name and ignores case. This
  // member's user name is still "user5", which leaves the first name as the reason it matches.
  members[5].first_name = "Sally";
  EXPECT_EQ(composer_menu::mention_matches(members, "").size(), 8u) << "the first eight";
  const auto al = composer_menu::mention_matches(members, "al");
  ASSERT_EQ(al.size(), 2u);
  EXPECT_EQ(al[0]->public_user_id, 43);
  EXPECT_EQ(al[1]->public_user_id, 45) << "a display name matches too";

  // The range 3 to 6 covers "@al" and is replaced by the token, which is 5 characters long. A
  // space is added when none follows: 3 + 5 + 1 puts the caret at 9. In the second case the space
  // already there is used, so the text gets no double space and the caret lands at 9 again.
  const auto end = composer_menu::insert_mention("hi @al", {3, 6, "al"}, 42);
  EXPECT_EQ(end.text, "hi <@42> ");
  EXPECT_EQ(end.cursor, 9u);
  const auto middle = composer_menu::insert_mention("hi @al there", {3, 6, "al"}, 42);
  EXPECT_EQ(middle.text, "hi <@42> there");
  EXPECT_EQ(middle.cursor, 9u) << "past the space that was there";
}

TEST(EditMenu, RowsAndClipboardCommands) {
  using composer_menu::EditAction;
  using composer_menu::Selection;
  // An empty text: only Paste among the clipboard rows, Select all off.
  const auto empty = composer_menu::edit_rows_enabled("", {0, 0}, false, false);
  // The first two entries repeat the undo and redo flags passed in, and the fifth is Paste. Paste
  // needs no selection, which is why it stays on for an empty text; whether the clipboard holds
  // anything is not an input here.
  EXPECT_EQ(empty, (std::array<bool, 7>{false, false, false, false, true, false, false}));
  const auto word = composer_menu::edit_rows_enabled("word", {1, 3}, true, false);
  EXPECT_EQ(word, (std::array<bool, 7>{true, false, true, true, true, true, true}));

  // The function works on values: it returns the new text, the new selection and what should go to
  // the clipboard, and touches neither a field nor the clipboard. Cutting 1 to 3 out of "abcd"
  // takes "bc" and leaves the caret at 1, where the cut was.
  const auto cut = composer_menu::apply_edit("abcd", {1, 3}, EditAction::cut, "");
  EXPECT_EQ(cut.text, "ad");
  EXPECT_EQ(cut.selection.start, 1u);
  EXPECT_EQ(cut.copied, "bc");
  EXPECT_EQ(composer_menu::apply_edit("abcd", {1, 3}, EditAction::copy, "").text, "abcd");
  EXPECT_EQ(composer_menu::apply_edit("abcd", {1, 3}, EditAction::paste, "XY").text, "aXYd");
  EXPECT_EQ(composer_menu::apply_edit("abcd", {1, 3}, EditAction::remove, "").text, "ad");
  const auto all = composer_menu::apply_edit("abcd", {1, 1}, EditAction::select_all, "");
  EXPECT_EQ(all.selection.start, 0u);
  EXPECT_EQ(all.selection.end, 4u);
  // A selection that ends inside a family emoji takes the whole emoji.
  const std::string family = "a\U0001F468\u200D\U0001F469\u200D\U0001F467b";
  // The text has seven characters: "a", five of the emoji, "b". The selection 1 to 3 ends between
  // a face and a joiner, so its end moves to 6, the end of the cluster. Pasting over the raw range
  // would leave a loose joiner and two faces.
  const Selection inside = composer_menu::ordered_selection(family, 1, 3);
  EXPECT_EQ(inside.start, 1u);
  EXPECT_EQ(inside.end, 6u);
  EXPECT_EQ(composer_menu::apply_edit(family, inside, EditAction::paste, "Z").text, "aZb");
  // A caret or a selection past the end stands at the end: a paste appends, nothing is lost.
  const Selection past = composer_menu::ordered_selection("abc", 9, 12);
  EXPECT_EQ(past.start, 3u);
  EXPECT_EQ(past.end, 3u);
  const auto appended = composer_menu::apply_edit("abc", past, EditAction::paste, "d");
  EXPECT_EQ(appended.text, "abcd");
  EXPECT_EQ(appended.selection.start, 4u);
  EXPECT_EQ(composer_menu::apply_edit("abc", composer_menu::ordered_selection("abc", 1, 12),
                                      EditAction::cut, "")
                .copied,
            "bc");
  // Right-to-left text is cut by characters like any other.
  const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd";
  // The four letters are 2 bytes each. The range 1 to 3 counts characters in stored order, so the
  // two middle letters go, whatever side of the screen they are drawn on.
  const auto rtl = composer_menu::apply_edit(hebrew, {1, 3}, EditAction::cut, "");
  EXPECT_EQ(rtl.text, "\u05e9\u05dd");
  EXPECT_EQ(rtl.copied, "\u05dc\u05d5");

  // A suggestion replaces exactly its word and leaves the caret after it; a range that no longer
  // fits the text, or cuts a character in two, changes nothing.
  const auto help = composer_menu::replace_bytes("Helo there", 0, 4, "Help");
  ASSERT_TRUE(help);
  EXPECT_EQ(help->text, "Help there");
  EXPECT_EQ(help->cursor, 4u);
  const auto after = composer_menu::replace_bytes("\u00e9lo x", 0, 4, "\u00e9l\u00e9");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, "\u00e9l\u00e9 x");
  EXPECT_EQ(after->cursor, 3u) << "characters, not bytes";
  EXPECT_FALSE(composer_menu::replace_bytes("Helo", 2, 9, "x")) << "beyond the text";
  EXPECT_FALSE(composer_menu::replace_bytes("Helo", 3, 2, "x"));
  // The first letter takes bytes 0 and 1, so a range that starts at 1 would leave half of it
  // behind as ill-formed text. The result is empty and the caller's text is not touched.
  EXPECT_FALSE(composer_menu::replace_bytes("\u00e9t\u00e9", 1, 3, "x"))
      << "inside the first \u00e9";
}

// The article editor's edit menu: its own Undo and Redo flags, the Formatting submenu, and the
// chosen command handed back with the text left alone.
class EditMenuWithHistory : public ::testing::Test {
protected:
  // Recording must be on before the first pass, because the tests find rows by the records a pass
  // leaves and would otherwise get null for each lookup.
  EditMenuWithHistory() : headless({1000, 1000}) { ui::probe::set_recording(headless.ctx(), true); }

  // Runs one frame: a multi-line field over the fixture's text, then the menu attached to that
  // field's response. The text buffer is rebuilt each time, while the selection lives in the
  // toolkit under the field's fixed id and so carries over to the next pass. The return value is
  // the command chosen in this very pass, or nothing.
  std::optional<std::uint8_t> pass() {
    std::optional<std::uint8_t> returned;
    headless.run([&](ui::toolkit::Context &ctx) {
      ui::probe::begin_pass(ctx);
      const auto screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      ui.add_space(100);
      ui::grapheme_edit::GraphemeBuffer buffer(text);
      const auto field = ui::toolkit::TextEdit::multi_line(buffer)
                             .id(ui::toolkit::Id::from_text("article-source"))
                             .desired_width(400)
                             .show(ui);
      ui::probe::record(ctx, "field", field.response);
      returned = composer_menu::edit_menu(ui, field.response, text, english, history);
    });
    return returned;
  }
  const ui::probe::Record *probe(std::string_view id) {
    return ui::probe::find(headless.ctx(), id);
  }
  // Moves, presses and releases in separate passes. The chosen command is returned by just one of
  // them, so the last answer that is not empty is kept; returning the final pass alone could lose
  // it. The row is read before the first pass, as its record belongs to the pass that drew it.
  std::optional<std::uint8_t> click(std::string_view id) {
    const auto *row = probe(id);
    EXPECT_NE(row, nullptr) << id;
    if (row == nullptr) return std::nullopt;
    headless.move_pointer(row->rect.center());
    std::optional<std::uint8_t> got = pass();
    headless.set_button(ui::toolkit::PointerButton::primary, true);
    if (auto r = pass()) got = r;
    headless.set_button(ui::toolkit::PointerButton::primary, false);
    if (auto r = pass()) got = r;
    return got;
  }
  // The first pass gives the field a rectangle to aim at; without it the lookup on the next line
  // would have nothing to return. After the right button goes up there is one pass more than the
  // release needs, so the rows are drawn and recorded when the caller looks for them.
  void open_menu() {
    pass();
    headless.move_pointer(probe("field")->rect.center());
    pass();
    headless.set_button(ui::toolkit::PointerButton::secondary, true);
    pass();
    headless.set_button(ui::toolkit::PointerButton::secondary, false);
    pass();
    pass();
  }

  ui::toolkit::Headless headless;
  std::string text = "An article";
  bool english = true;
  // Undo on, Redo off. The two values differ, so a menu that swapped the flags would be caught.
  composer_menu::ExternalHistory history{true, false};
};

TEST_F(EditMenuWithHistory, FormattingListsAllEighteenCommandsAndHandsTheChoiceBack) {
  open_menu();
  ASSERT_NE(probe("edit-menu"), nullptr);
  EXPECT_TRUE(probe("edit-menu#Undo    Ctrl+Z")->enabled) << "the caller's flag";
  EXPECT_FALSE(probe("edit-menu#Redo    Ctrl+Y")->enabled);
  const auto *formatting = probe("edit-menu#Formatting");
  ASSERT_NE(formatting, nullptr);
  // The pointer only rests on the row, no button is pressed.
  headless.move_pointer(formatting->rect.center());
  // The submenu takes its place beside the row once its size is known.
  for (int i = 0; i < 5; ++i)
    pass();
  ASSERT_NE(probe("edit-formatting"), nullptr) << "resting on the row opens the submenu";
  // Each row's top must lie strictly below the one before. The start value of -1 lets the first
  // row pass wherever it is on the screen.
  float last_top = -1;
  for (const auto &row : composer_menu::FORMAT_ROWS) {
    const auto *drawn = probe("format#" + std::string(row.english));
    ASSERT_NE(drawn, nullptr) << row.english;
    EXPECT_TRUE(drawn->enabled);
    EXPECT_GT(drawn->rect.min.y, last_top) << row.english << " keeps the table's order";
    last_top = drawn->rect.min.y;
  }
  // The answer is a plain number, 2 for this command; the Russian test below gets 0 for Bold, the
  // first entry of the table. The text is compared afterwards because the menu must not apply the
  // format itself.
  EXPECT_EQ(click("format#Heading 2"), std::uint8_t{2});
  EXPECT_EQ(text, "An article") << "formatting is the caller's to apply";
  pass();
  EXPECT_EQ(probe("edit-menu"), nullptr) << "the choice closes the menu";
  EXPECT_EQ(probe("edit-formatting"), nullptr);
}

TEST_F(EditMenuWithHistory, UndoAndRedoGoBackToTheCallersHistory) {
  history = {true, true};
  open_menu();
  // With a history supplied from outside, Undo and Redo come back as their own command values and
  // the field's text is left as it is. Choosing a row closes the menu, so each choice here is
  // preceded by opening it again.
  EXPECT_EQ(click("edit-menu#Undo    Ctrl+Z"), composer_menu::edit_menu_undo);
  EXPECT_EQ(text, "An article");
  open_menu();
  EXPECT_EQ(click("edit-menu#Redo    Ctrl+Y"), composer_menu::edit_menu_redo);
  // A clipboard command is still the menu's own: it changes the text and returns nothing.
  open_menu();
  // The selection made here survives the right click that opens the menu again, and so the paste
  // below replaces "An article" instead of adding to it.
  EXPECT_EQ(click("edit-menu#Select all    Ctrl+A"), std::nullopt);
  composer_menu::set_clipboard_reader([] { return std::string("Pasted"); });
  open_menu();
  EXPECT_EQ(click("edit-menu#Paste    Ctrl+V"), std::nullopt);
  // The reader is shared by the whole process. Leaving the lambda installed would feed "Pasted" to
  // any later test that pastes.
  composer_menu::set_clipboard_reader(nullptr);
  EXPECT_EQ(text, "Pasted");
}

// Paste takes another program's clipboard as a paste into the field would: line breaks made
// "\n", control characters and ill-formed bytes dropped; a large one whole; an unreadable or
// empty one changes nothing.
TEST_F(EditMenuWithHistory, PasteTakesTheClipboardAsTheFieldWould) {
  // Select all comes first, so the text after each paste is the cleaned clipboard and nothing
  // else. The reader holds its own copy of the string. It is taken out again before the last pass,
  // which lets the closing of the menu show in the records.
  const auto paste = [&](std::string clipboard) {
    open_menu();
    EXPECT_EQ(click("edit-menu#Select all    Ctrl+A"), std::nullopt);
    composer_menu::set_clipboard_reader([clipboard] { return clipboard; });
    open_menu();
    EXPECT_EQ(click("edit-menu#Paste    Ctrl+V"), std::nullopt);
    composer_menu::set_clipboard_reader(nullptr);
    pass();
  };
  // The two kinds of line break each become one "\n", the escape, the bell and the byte 0xFF
  // vanish, and the tab stays: a tab is a control character that text may contain.
  paste("one\r\ntwo\rthree\x1b\x07\xff\tend");
  EXPECT_EQ(text, "one\ntwo\nthree\tend");
  // Right-to-left text and a family emoji go in as they are.
  paste("\u05e9\u05dc\u05d5\u05dd \U0001F468\u200D\U0001F469\u200D\U0001F467");
  EXPECT_EQ(text, "\u05e9\u05dc\u05d5\u05dd \U0001F468\u200D\U0001F469\u200D\U0001F467");
  std::string big;
  // Each line is 14 bytes: "word ", four letters of 2 bytes, and the break. The size passes
  // 102,400 after 7,315 lines, at 102,410 bytes, and the comparison shows that no limit cuts the
  // text short.
  while (big.size() < 100 * 1024)
    big += "word \u05e9\u05dc\u05d5\u05dd\n";
  paste(big);
  EXPECT_EQ(text, big) << "a 100 KB paste whole";
  const std::string kept = text;
  paste("");
  EXPECT_EQ(text, kept) << "nothing to read: the text stays";
  // Different from the empty clipboard above: here there is something to read, but cleaning leaves
  // nothing. Replacing the selection with that empty result would wipe the text that was selected.
  paste("\x1b\xff");
  EXPECT_EQ(text, kept) << "nothing that may go in: the text stays";
  EXPECT_EQ(probe("edit-menu"), nullptr) << "the menu closed all the same";
}

TEST_F(EditMenuWithHistory, RussianRows) {
  english = false;
  open_menu();
  // The ids used for lookup keep the English label although the menu is in Russian. Tests can
  // therefore find a row in either language, and a change to the English wording changes the ids
  // too.
  const auto *formatting = probe("edit-menu#Formatting");
  ASSERT_NE(formatting, nullptr);
  headless.move_pointer(formatting->rect.center());
  // The submenu takes its place beside the row once its size is known.
  for (int i = 0; i < 5; ++i)
    pass();
  EXPECT_EQ(click("format#Bold"), std::uint8_t{0});
  EXPECT_EQ(composer_menu::FORMAT_ROWS[0].russian, "Жирный");
}

// ---- the composer in the chat area -------------------------------------------------------------

constexpr int64_t far_future = 4'000'000'000;
// The path names the chat "r-direct", the default remote id of direct_chat() below. A test that
// replaces this route must use that chat.
const std::string send_route = "/messenger/chats/r-direct/messages";

// Runs the real app against a loopback server with one signed-in user, ann. Chats may be stored
// before start(), which hands the core to the app; afterwards the tests act through pointer and
// key events and call frame(), since results of background sends are taken in there and nowhere
// else. TearDown() drains the sends before the server goes away.
class ComposerScreen : public ::testing::Test {
protected:
  void SetUp() override {
    // Temporary files of its own: suites running beside this one make and remove them in /tmp.
    std::filesystem::create_directories(velmora::testing::test_folder() / "tmp");
    // The folder is created first because the variable must name one that exists when something
    // asks for a temporary file.
    tmpdir_.emplace("TMPDIR", (velmora::testing::test_folder() / "tmp").string());
    keyring_ = velmora::testing::MemoryKeyring::install();
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    // The session stored next is for server user 110, the same number as this row's
    // server_user_id, and that ties the sign-in to the local profile with id 1. The public id 11
    // is the one the server knows her by and the one used in chat member lists.
    ASSERT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
        "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);"));
    ASSERT_TRUE(
        store->set_auth_session({110, "token-ann", "refresh-ann", far_future, std::nullopt}));
    core_.emplace(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint{api_.base_url(), ""});
    // The server must know the token before the device key is published with it. The published key
    // is later looked up by this token in direct_chat().
    chats_.add_user("token-ann", 11, "ann");
    auto identity = core_->publish_current_device_key("token-ann");
    // Two checks in one: the outer value says the call did not fail, the inner one that there is
    // an identity.
    ASSERT_TRUE(identity && *identity);
    // Many numbers below depend on this size: composer_height() counts from the bottom edge at
    // 760, and the clicks at (900, 300) and (700, 300) land on the timeline.
    host_.headless().input().screen_rect = {{0, 0}, {1180, 760}};
  }
  void TearDown() override {
    // The delivery threads end with their queues; give them no work left to race the server.
    if (!app_) return;
    wait_for_sends();
    // A copy taken before the app is destroyed, so the count of running threads can still be read
    // afterwards. The wait has a limit of 20 seconds, which lets a stuck thread end the test
    // instead of hanging the run.
    const app::LiveThreads live = app_->live_threads;
    app_.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (live.running() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // Stores a chat in the local database only; the server hears nothing of it, so it suits tests
  // that do not deliver. It returns the local id, or 0 after a failed expectation, since a
  // function with a return value cannot use the fatal assertions. Chats added after start() show
  // up once reload_chats() has run.
  int64_t chat(std::string remote, std::string title, ChatKind kind, std::string role = "member",
               bool admin_only = false, bool editing = false) {
    client_core::models::NewChat c;
    c.allow_message_editing = editing;
    c.remote_id = std::move(remote);
    c.title = std::move(title);
    c.kind = kind;
    c.role = std::move(role);
    c.admin_only_messages = admin_only;
    auto stored = store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  // The direct chat with ann alone on the server, its key ready.
  int64_t direct_chat(bool editing = false, std::string remote = "r-direct") {
    const int64_t id = chat(remote, "Bob", ChatKind::direct, "member", false, editing);
    fake::ChatEntry entry;
    entry.id = remote;
    entry.title = "Bob";
    entry.kind = "direct";
    entry.members.push_back({11, "member"});
    chats_.add_chat(std::move(entry));
    // Only keys published with ann's token are attached, each under her public id 11.
    for (const auto &key : device_keys_.keys())
      if (key.token == "token-ann") chats_.add_device_key(remote, fake::device_key_json(11, key));
    EXPECT_TRUE(store().ensure_chat_key(id));
    return id;
  }
  // The store moves with the core. Before start() it is in core_, afterwards in the app, so a
  // reference kept from before that call must not be used after it.
  client_core::storage::SqliteStore &store() { return app_ ? app_->core->store() : core_->store(); }

  // Moves the core into the app and then empties core_, which makes store() and later code use the
  // app's. English is set because the tests compare status texts word for word, and recording is
  // turned on so that probe() has something to find.
  void start() {
    app_ = MessengerApp::new_with_core(host_, args_, std::nullopt, std::nullopt, std::move(*core_));
    core_.reset();
    app_->language = client_core::localization::AppLanguage::English;
    ui::probe::set_recording(host_.ctx(), true);
  }
  // One pass: the send results, then the sidebar and the chat area in the root view's rectangles.
  void frame() {
    host_.run_frame([&](app::FrameHost &host) {
      ui::probe::begin_pass(host.ctx());
      // Results are taken in before the drawing, so a send that has finished shows its new status
      // in this same pass.
      app_->poll_send_workers(host, host.now());
      velmora::testing::draw_main_screen(*app_, host.ctx(), host.now());
    });
  }
  // Waits up to 10 seconds, 400 rounds of 25 ms. Each round runs a frame, because sleeping alone
  // would never empty the list: the results are collected by the poll inside frame(). The
  // assertion ends this helper and not the calling test, which goes on with the failure recorded.
  void wait_for_sends() {
    for (int i = 0; i < 400 && !app_->send_workers.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      frame();
    }
    ASSERT_TRUE(app_->send_workers.empty()) << "a delivery never reported";
  }
  // Looks for a text on the background layer that begins with the given words, so menus and popups
  // on other layers are not searched. A longer text with the same beginning matches too. Shapes
  // beyond the context's own count for the layer are skipped.
  bool painted_text(std::string_view text) {
    const auto layer = ui::toolkit::LayerId::background();
    const auto &all = host_.headless().shapes(layer);
    const std::size_t n = std::min(all.size(), host_.ctx().layer_shape_count(layer));
    for (std::size_t i = 0; i < n; ++i)
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape))
        if (t->galley && t->galley->job && t->galley->job->text.starts_with(text)) return true;
    return false;
  }
  // The record describes the pass that drew the widget, and null means the widget was not drawn
  // then. After another frame the tests ask again instead of keeping the old pointer.
  const ui::probe::Record *probe(std::string_view id) { return ui::probe::find(host_.ctx(), id); }
  // The composer's height, read off the Send button, which sits on its centre line 10 points
  // above the area's bottom edge.
  float composer_height() {
    const auto *send = probe("composer-send");
    EXPECT_NE(send, nullptr);
    // For a one-row composer the button's centre is at 717, and 2 x (750 - 717) gives 66. At three
    // rows the centre is at 695 and the result is 110. A missing button gives 0, which no expected
    // height equals.
    return send ? 2.0f * (760.0f - 10.0f - send->rect.center().y) : 0.0f;
  }
  // One frame for each of move, press and release, so the widget under the pointer is known before
  // the button goes down and the click is complete on return. A rectangle passed by value is safe
  // to use even though the frames replace the records.
  void click(ui::toolkit::Vec2 at) {
    host_.headless().move_pointer(at);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    frame();
  }
  void type(std::string text) {
    host_.headless().send(ui::toolkit::EventKind::text, std::move(text));
    frame();
  }
  // The modifiers go in twice, with the key event and as the input's current state, and the state
  // is cleared after the frame so that the next typed text or click is a plain one. In the braces
  // the first flag is Ctrl and the second Shift.
  void key(Key k, Modifiers m = {}) {
    host_.headless().press_key(k, m);
    host_.headless().input().modifiers = m;
    frame();
    host_.headless().input().modifiers = {};
  }

  // Optional because the folder it points to is made in SetUp(). As the first member it is
  // destroyed last, so the variable stays set while the others shut down.
  std::optional<velmora::testing::ScopedEnv> tmpdir_;
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  // The directories, the log and the desks below are built on this server, so it must be declared
  // before them; that also destroys them first.
  fake::FakeApi api_;
  fake::ChatDirectory chats_{api_};
  fake::DeviceKeyDirectory device_keys_{api_};
  fake::MessageLog log_{api_};
  fake::FileStore files_{api_};
  fake::MessageExtrasDesk extras_{api_};
  std::optional<ClientCore> core_;
  velmora::testing::HeadlessFrameHost host_;
  std::vector<std::string> args_{"/usr/bin/Velmora"};
  std::unique_ptr<MessengerApp> app_;
};

TEST_F(ComposerScreen, TheBottomRowFollowsThePostingRights) {
  // Five chats for three outcomes: the notice for a member who may not post, the composer for
  // those who may, and neither of the two for a guest. The last is why the table has separate
  // columns instead of one flag.
  const int64_t channel = chat("r-channel", "News", ChatKind::channel);
  const int64_t admins = chat("r-admins", "Board", ChatKind::group, "member", true);
  const int64_t own_channel = chat("r-own", "Mine", ChatKind::channel, "admin");
  const int64_t guest = chat("r-guest", "Open", ChatKind::channel, "guest");
  const int64_t direct = chat("r-d", "Bob", ChatKind::direct);
  start();
  const std::string notice = "Owners, administrators and moderators can post";
  struct Case {
    int64_t chat;
    bool notice;
    bool composer;
  };
  for (const Case c :
       {Case{channel, true, false}, Case{admins, true, false}, Case{direct, false, true},
        Case{own_channel, false, true}, Case{guest, false, false}}) {
    app_->select_chat(c.chat);
    frame();
    EXPECT_EQ(painted_text(notice), c.notice) << c.chat;
    EXPECT_EQ(probe("composer-input") != nullptr, c.composer) << c.chat;
  }
  // Editing a message keeps the composer even where the user may not post.
  app_->select_chat(channel);
  // No message with this id is stored; that the field is set is enough to bring the composer back.
  app_->editing_message_id = 1;
  frame();
  EXPECT_FALSE(painted_text(notice));
  EXPECT_NE(probe("composer-input"), nullptr);
}

TEST_F(ComposerScreen, HeightFollowsTheDraftAndFocusFollowsTheKeyboard) {
  const int64_t direct = chat("r-d", "Bob", ChatKind::direct);
  start();
  app_->select_chat(direct);
  frame();
  frame();
  EXPECT_TRUE(app_->composer_focused) << "an opened chat puts the keyboard in the composer";
  struct Case {
    std::string draft;
    float height;
  };
  std::string huge;
  while (huge.size() < 100 * 1024)
    huge += "word ";
  // One row gives 66 points, each further row 22 more, and from three rows on it stays at 110. The
  // huge draft has no line break at all, so it reaches the limit through wrapping alone.
  for (const Case &c : {Case{"", 66}, Case{"one line", 66}, Case{"one\ntwo", 88},
                        Case{"1\n2\n3\n4\n5", 110}, Case{huge, 110}}) {
    app_->composer_text = c.draft;
    frame();
    EXPECT_EQ(composer_height(), c.height) << c.draft.size();
  }
  app_->composer_text.clear();
  frame();

  // A click on the timeline takes the focus away; one on the field gives it back.
  click({900, 300});
  EXPECT_FALSE(app_->composer_focused);
  const auto *input = probe("composer-input");
  ASSERT_NE(input, nullptr);
  click(input->rect.center());
  EXPECT_TRUE(app_->composer_focused);

  // Shift+Enter and Ctrl+Enter add lines; nothing is sent.
  type("a");
  key(Key::enter, {false, true, false});
  type("b");
  key(Key::enter, {true, false, false});
  type("c");
  // Three rows after the two breaks, hence the full 110 points. The empty list of send workers
  // shows that neither key combination was also taken as a send.
  EXPECT_EQ(app_->composer_text, "a\nb\nc");
  EXPECT_EQ(composer_height(), 110.0f);
  EXPECT_TRUE(app_->send_workers.empty());
}

TEST_F(ComposerScreen, ALongDraftScrollsInsideTheInputWithTheCaretInView) {
  const int64_t direct = chat("r-d", "Bob", ChatKind::direct);
  start();
  app_->select_chat(direct);
  frame();
  frame();
  ASSERT_TRUE(app_->composer_focused);
  // No rows count as one. Two more rows add 42 points, from 24 to 66.
  EXPECT_EQ(screens::composer::input_field_height(0), 24.0f);
  EXPECT_EQ(screens::composer::input_field_height(1), 24.0f);
  EXPECT_EQ(screens::composer::input_field_height(3), 66.0f);
  for (int i = 1; i <= 12; ++i)
    app_->composer_text += "line " + std::to_string(i) + (i < 12 ? "\n" : "");
  frame();
  // Compares the caret's rectangle, as reported to the system for text input, with the visible
  // input. Half a point is allowed at either edge for rounding, and the height limit makes sure
  // the caret is not in view merely because the field grew to hold all the lines.
  const auto caret_in_view = [&] {
    const auto *input = probe("composer-input");
    const auto caret = host_.ctx().text_input_rect();
    EXPECT_NE(input, nullptr);
    EXPECT_TRUE(caret);
    if (input == nullptr || !caret) return false;
    EXPECT_LE(input->rect.height(), 68.5f) << "only three rows show";
    return caret->min.y >= input->rect.min.y - 0.5f && caret->max.y <= input->rect.max.y + 0.5f;
  };
  // Scrolling may take several frames to come to rest, so positions are read after thirty of them.
  const auto settle = [&] {
    for (int i = 0; i < 30; ++i)
      frame();
  };
  // Ctrl+End goes to the end of the text, twelve lines down, of which three can show.
  key(Key::end, {true, false, false});
  settle();
  EXPECT_EQ(composer_height(), 110.0f);
  EXPECT_TRUE(caret_in_view()) << "the last line";
  type("!");
  settle();
  EXPECT_TRUE(app_->composer_text.ends_with("line 12!"));
  EXPECT_TRUE(caret_in_view()) << "typing at the end";
  // A new line grows the field under the caret.
  key(Key::enter, {false, true, false});
  type("line 13");
  settle();
  EXPECT_TRUE(app_->composer_text.ends_with("line 12!\nline 13"));
  EXPECT_TRUE(caret_in_view()) << "a new last line";
  // The wheel over the input scrolls the draft: the caret on the last line goes down with it.
  const float caret_y = host_.ctx().text_input_rect()->min.y;
  host_.headless().move_pointer(probe("composer-input")->rect.center());
  frame();
  host_.headless().scroll({0.0f, 30.0f});
  settle();
  EXPECT_NEAR(host_.ctx().text_input_rect()->min.y, caret_y + 30.0f, 0.5f);
  key(Key::home, {true, false, false});
  settle();
  EXPECT_TRUE(caret_in_view()) << "back at the first line";
  // Once the spelling checker has had the text, nothing asks for another frame.
  const auto still = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      frame();
      if (!host_.last_repaint()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  EXPECT_TRUE(still()) << "a still composer asks for no frame";
  // One row: the caret already shows, and following it asks for nothing either.
  app_->composer_text = "Helo";
  key(Key::end, {true, false, false});
  EXPECT_TRUE(still());
}

TEST_F(ComposerScreen, EnterSendsOneEncryptedPostAndTheRowShowsItWasSent) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  ASSERT_TRUE(app_->composer_focused);

  // A blank draft sends nothing, by Enter or by the button.
  type("   ");
  key(Key::enter);
  const auto *send = probe("composer-send");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->enabled);
  click(send->rect.center());
  EXPECT_TRUE(app_->messages.empty());
  EXPECT_TRUE(app_->send_workers.empty());
  EXPECT_EQ(app_->composer_text, "   ");

  app_->composer_text.clear();
  // The click on the disabled button moved the focus, so the field is clicked again before typing.
  click(probe("composer-input")->rect.center());
  type("hello bob");
  key(Key::enter);
  EXPECT_EQ(app_->composer_text, "") << "the draft goes once it is stored";
  // The message is in the list right after the key, before any wait for the server: it is stored
  // locally first and delivered by another thread.
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].body, "hello bob");
  wait_for_sends();

  const auto logged = log_.messages("r-direct");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].body, "") << "the server never reads the text";
  ASSERT_TRUE(logged[0].encrypted_payload);
  // The body field is empty, and the payload is searched as well, so the plain text must not hide
  // in the other field either.
  EXPECT_EQ(logged[0].encrypted_payload->find("hello bob"), std::string::npos);
  frame();
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].status, MessageStatus::synced);
  // The local row takes over the id the server gave, which is how later tests match a logged
  // message to its readable text.
  EXPECT_EQ(app_->messages[0].server_message_id, logged[0].server_message_id);
  EXPECT_TRUE(painted_text("hello bob"));
  bool sent_mark = false;
  // The mark is the end of a longer line of text, so painted_text(), which compares beginnings,
  // cannot find it.
  for (const auto &shape : host_.headless().shapes(ui::toolkit::LayerId::background()))
    if (const auto *t = std::get_if<ui::toolkit::TextShape>(&shape.shape))
      if (t->galley && t->galley->job && t->galley->job->text.ends_with(" | synced"))
        sent_mark = true;
  EXPECT_TRUE(sent_mark);
}

TEST_F(ComposerScreen, ARefusedSendStaysWithItsTextShownFailed) {
  const int64_t direct = direct_chat();
  // Replaces the server's handling of sends in this chat by a refusal. The error text in the reply
  // is what the status line must show, word for word.
  api_.route("POST", send_route, fake::Reply::json(403, R"({"error":"not allowed"})"));
  start();
  app_->select_chat(direct);
  frame();
  frame();
  type("keep me");
  key(Key::enter);
  wait_for_sends();
  frame();
  // The refused message keeps its row and its text, and only its status changes, so nothing the
  // user wrote is lost.
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].status, MessageStatus::failed);
  EXPECT_EQ(app_->messages[0].body, "keep me");
  EXPECT_EQ(app_->status, "not allowed");
  EXPECT_TRUE(painted_text("keep me"));
  bool failed_mark = false;
  for (const auto &shape : host_.headless().shapes(ui::toolkit::LayerId::background()))
    if (const auto *t = std::get_if<ui::toolkit::TextShape>(&shape.shape))
      if (t->galley && t->galley->job && t->galley->job->text.ends_with(" | failed"))
        failed_mark = true;
  EXPECT_TRUE(failed_mark);
}

TEST_F(ComposerScreen, AHugeDraftIsSentWholeOrRefusedWithTheCoresText) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  // Words of 5 bytes, so 100 x 1024 and 200 x 1024 are met exactly and the text ends in a space.
  const auto draft = [](std::size_t bytes) {
    std::string text;
    while (text.size() < bytes)
      text += "word ";
    return text;
  };
  // 100 KB is within what a message holds: it goes whole.
  const std::string fits = draft(100 * 1024);
  app_->composer_text = fits;
  frame();
  EXPECT_EQ(composer_height(), 110.0f);
  key(Key::enter);
  EXPECT_TRUE(app_->composer_text.empty());
  wait_for_sends();
  ASSERT_EQ(log_.messages("r-direct").size(), 1u);
  ASSERT_EQ(app_->messages.size(), 1u);
  // The stored body is the trimmed draft, one byte shorter than what was put in the field because
  // of that last space.
  EXPECT_EQ(app_->messages[0].body, std::string(common::utf8::trim(fits)));
  EXPECT_EQ(app_->messages[0].status, MessageStatus::synced);

  // Past it the core refuses: its text is shown and the draft stays as typed.
  const std::string too_big = draft(200 * 1024);
  // The same function the core uses is asked for its refusal, so the test compares with the real
  // text and needs no copy of the limit. The assertion after it guards against a raised limit that
  // would let this draft through.
  const auto refusal = client_core::formatting::message_body(common::utf8::trim(too_big));
  ASSERT_FALSE(refusal);
  app_->composer_text = too_big;
  frame();
  EXPECT_EQ(composer_height(), 110.0f);
  key(Key::enter);
  EXPECT_EQ(app_->composer_text, too_big);
  EXPECT_EQ(app_->status, refusal.error());
  EXPECT_EQ(app_->messages.size(), 1u);
  EXPECT_TRUE(app_->send_workers.empty());
}

TEST_F(ComposerScreen, SomeoneTypingShowsAboveTheComposer) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  // The notice is put straight into the app's map, under the chat and the user id, and lasts 4
  // seconds from now. Setting its end to 0 afterwards lets it expire without waiting.
  app_->typing_notices["r-direct:12"] = {"r-direct", "bob", "Bob", 12, host_.now() + 4};
  frame();
  EXPECT_TRUE(painted_text("Bob is typing..."));
  app_->typing_notices["r-direct:12"].expires_at = 0;
  frame();
  EXPECT_FALSE(painted_text("Bob is typing..."));
}

} // namespace

namespace {

TEST_F(ComposerScreen, HeldEnterSendsOnceAndTheDraftIsSentAsTyped) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  ASSERT_TRUE(app_->composer_focused);
  type("  hi  ");
  auto &events = host_.headless().input().events;
  // The last flag marks a key repeat. The first press and a repeat arrive within one frame,
  // another repeat and the release in the next, so both ways a repeat can reach the composer are
  // covered. The empty draft at the end shows that the repeats typed no line break.
  events.push_back(ui::toolkit::Event::of_key({Key::enter, true, {}, false}));
  events.push_back(ui::toolkit::Event::of_key({Key::enter, true, {}, true}));
  frame();
  events.push_back(ui::toolkit::Event::of_key({Key::enter, true, {}, true}));
  events.push_back(ui::toolkit::Event::of_key({Key::enter, false, {}, false}));
  frame();
  wait_for_sends();
  ASSERT_EQ(log_.messages("r-direct").size(), 1u) << "a held Enter sends once";
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->composer_text, "");
}

TEST_F(ComposerScreen, AnEditIsSavedOnlyInItsOwnChat) {
  // The chat must allow editing, otherwise the second half could not save.
  const int64_t direct = direct_chat(true);
  const int64_t other = chat("r-other", "Notes", ChatKind::direct);
  start();
  app_->select_chat(direct);
  frame();
  frame();
  type("hello bob");
  key(Key::enter);
  wait_for_sends();
  ASSERT_EQ(app_->messages.size(), 1u);
  const int64_t sent = app_->messages[0].id;

  // Begun in one chat, saved in another: the message stays as it was.
  app_->select_chat(other);
  app_->editing_message_id = sent;
  app_->composer_text = "changed elsewhere";
  frame();
  key(Key::enter);
  EXPECT_FALSE(app_->editing_message_id);
  auto stored = app_->core->store().message(sent);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->body, "hello bob");

  app_->select_chat(direct);
  app_->editing_message_id = sent;
  app_->composer_text = "hello again";
  frame();
  const auto preview = screens::composer::composer_mode_preview(*app_);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->title, "Editing");
  const auto *save = probe("composer-send");
  ASSERT_NE(save, nullptr);
  click(save->rect.center());
  EXPECT_EQ(app_->status, "Message edited.");
  EXPECT_FALSE(app_->editing_message_id);
  EXPECT_EQ(app_->composer_text, "");
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].body, "hello again");

  // A blank edit changes nothing and says nothing.
  app_->status.clear();
  app_->editing_message_id = sent;
  app_->composer_text = "   ";
  // Called directly because a blank text gives no usable button. The edit stays open, so the user
  // can still type a text or cancel; with the status cleared before, any word said would be seen.
  app_->send_current_message();
  EXPECT_EQ(app_->status, "");
  EXPECT_EQ(app_->editing_message_id, sent);
}

TEST_F(ComposerScreen, AForwardWithoutACommentSendsTheMessagesAlone) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  type("forward me");
  key(Key::enter);
  wait_for_sends();
  ASSERT_EQ(app_->messages.size(), 1u);
  // A forward is just a list of message ids waiting in the window's state; the preview text is for
  // display. The composer is empty here, which for a normal message would disable the button.
  app_->window_layer.pending_forward_ids = {app_->messages[0].id};
  app_->window_layer.pending_forward_preview = "forward me";
  frame();
  const auto preview = screens::composer::composer_mode_preview(*app_);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->title, "Forwarding message");
  const auto *send = probe("composer-send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->enabled) << "a forward needs no text";
  click(send->rect.center());
  EXPECT_EQ(app_->status, "Forwarding in background...");
  EXPECT_TRUE(app_->window_layer.pending_forward_ids.empty());
  wait_for_sends();
  EXPECT_EQ(app_->status, "Forwarded 1 message(s).");
  // One is the original, the other the forward. A third would mean that the empty comment had been
  // sent too.
  EXPECT_EQ(log_.messages("r-direct").size(), 2u) << "the forward and no comment";
}

TEST_F(ComposerScreen, ADeadQueueRestartsAndOneThatCannotTakeTheJobFailsTheMessage) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  // A queue whose thread has ended: its receiver is gone.
  auto &queue = app_->delivery_queues[static_cast<std::size_t>(direct) & 3];
  // Keeps the sender and lets the receiver go at the end of the statement. Sending into it fails
  // at once, exactly as after the end of a delivery thread.
  queue.emplace(common::channel::Channel<screens::composer::DeliveryJob>::unbounded().first);
  type("after a restart");
  key(Key::enter);
  wait_for_sends();
  ASSERT_EQ(log_.messages("r-direct").size(), 1u) << "the fresh thread delivered it";

  // A fresh thread that takes nothing either: the message is failed and can be sent again.
  queue.emplace(common::channel::Channel<screens::composer::DeliveryJob>::unbounded().first);
  // The starter takes the receiver and drops it on return, so the restarted queue is as dead as
  // the first. This pins the limit on retries: one restart, then the message is marked failed.
  app_->delivery_thread_starter = [](common::channel::Receiver<screens::composer::DeliveryJob>) {};
  type("never taken");
  key(Key::enter);
  wait_for_sends();
  ASSERT_EQ(app_->messages.size(), 2u);
  EXPECT_EQ(app_->messages[1].status, MessageStatus::failed);
  EXPECT_EQ(app_->status, screens::composer::delivery_unavailable_text);
  EXPECT_EQ(log_.messages("r-direct").size(), 1u);
}

TEST_F(ComposerScreen, TypingSendsAStartAndTheSendAStop) {
  const int64_t direct = direct_chat();
  start();
  auto [commands, received] =
      common::channel::Channel<client_core::realtime::RealtimeCommand>::unbounded();
  // The test holds the receiving end in place of a realtime connection, so each command the app
  // sends can be read back in order.
  app_->realtime_commands.emplace(std::move(commands));
  app_->select_chat(direct);
  frame();
  frame();
  type("h");
  type("e");
  using Typing = client_core::realtime::RealtimeCommand::Typing;
  // Takes one command without waiting, or nothing when the channel is empty. A command of another
  // kind would throw here and fail the test.
  const auto next = [&]() -> std::optional<Typing> {
    auto c = received.try_recv();
    if (!c) return std::nullopt;
    return std::get<Typing>(c->value);
  };
  EXPECT_EQ(next(), (Typing{"r-direct", true}));
  EXPECT_EQ(next(), std::nullopt) << "one start for quick changes";
  key(Key::enter);
  EXPECT_EQ(next(), (Typing{"r-direct", false}));
  EXPECT_EQ(next(), std::nullopt);
  // Typing again, then another chat: the first one hears the stop.
  const int64_t other = direct_chat(false, "r-other");
  // The second chat is stored while the app is running, and its list does not show it until it is
  // reloaded.
  app_->reload_chats();
  type("x");
  EXPECT_EQ(next(), (Typing{"r-direct", true}));
  // Selecting is enough for the stop: it is read before any frame is drawn. The start for the new
  // chat comes with the first letter typed there and not with opening it.
  app_->select_chat(other);
  EXPECT_EQ(next(), (Typing{"r-direct", false}));
  frame();
  type("y");
  EXPECT_EQ(next(), (Typing{"r-other", true}));
}

TEST_F(ComposerScreen, ButtonsAttachToggleAndRecordStartsAVideoNote) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  const auto *attach = probe("composer-attach");
  ASSERT_NE(attach, nullptr);
  click(attach->rect.center());
  EXPECT_TRUE(app_->surfaces.attachment_menu);
  click(probe("composer-attach")->rect.center());
  EXPECT_FALSE(app_->surfaces.attachment_menu);

  // Editing: nothing records, and a GIF is refused.
  app_->editing_message_id = 999;
  frame();
  const auto *record = probe("composer-record");
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->enabled);
  app_->editing_message_id.reset();
  frame();
  EXPECT_TRUE(probe("composer-record")->enabled);

  // A swipe up of 36 points switches to video and starts nothing.
  const auto at = probe("composer-record")->rect.center();
  host_.headless().move_pointer(at);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  // 20 points are below the threshold of 36, so the mode must not have changed yet. The button
  // stays down between the two moves, which makes them one swipe.
  host_.headless().move_pointer({at.x, at.y - 20});
  frame();
  EXPECT_FALSE(app_->composer_video_mode);
  host_.headless().move_pointer({at.x, at.y - 36});
  frame();
  EXPECT_TRUE(app_->composer_video_mode);
  // The release comes after the switch. If the switch had not used up the press, this could have
  // started a recording.
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  EXPECT_FALSE(app_->window_layer.video_note.active);
  // A click records in the current mode (both permissions hold).
  app_->camera_permission_expires_at = far_future;
  app_->microphone_permission_expires_at = far_future;
  click(at);
  EXPECT_TRUE(app_->window_layer.video_note.active);
  // Ends the session begun by the click, so no recording is left running when the test is torn
  // down.
  app_->cancel_video_recording();
}

TEST_F(ComposerScreen, AnAtSignListsMembersButNotInsideCode) {
  const int64_t group = chat("r-group", "Team", ChatKind::group);
  std::vector<client_core::models::ChatMember> members;
  for (int i = 0; i < 4; ++i) {
    client_core::models::ChatMember m;
    m.chat_id = group;
    m.public_user_id = 50 + i;
    // The names are "amember" to "dmember" with ids 50 to 53. Each has its own first letter, so
    // the query "c" leaves just id 52.
    m.username = std::string(1, static_cast<char>('a' + i)) + "member";
    members.push_back(m);
  }
  ASSERT_TRUE(store().replace_chat_members(group, members));
  start();
  app_->select_chat(group);
  frame();
  frame();
  type("`@");
  EXPECT_EQ(probe("mentions"), nullptr) << "inside code";
  // The second backtick closes the code, and the new "@" after the space stands outside it. The
  // earlier "@" remains in the text and must not be taken for the query.
  type("` @");
  ASSERT_NE(probe("mentions"), nullptr);
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(probe("mention#" + std::to_string(50 + i)), nullptr);
  type("c");
  EXPECT_EQ(probe("mention#50"), nullptr);
  ASSERT_NE(probe("mention#52"), nullptr);
  // Escape hides the list; one more letter of the same query shows it again.
  key(Key::escape);
  EXPECT_EQ(probe("mentions"), nullptr);
  // The query goes from "c" to "cm", which differs from the one dismissed, and it still matches
  // the same member.
  type("m");
  ASSERT_NE(probe("mention#52"), nullptr);
  click(probe("mention#52")->rect.center());
  EXPECT_EQ(app_->composer_text, "`@` <@52> ");

  // At the end of a draft taller than the input the list still stands just above the input.
  for (int i = 0; i < 8; ++i) {
    key(Key::enter, {false, true, false});
    type("line");
  }
  type(" @");
  for (int i = 0; i < 10; ++i)
    frame();
  const auto *input = probe("composer-input");
  const auto *list = probe("mentions");
  ASSERT_NE(input, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_LE(list->rect.max.y, input->rect.min.y);
  EXPECT_GT(list->rect.max.y, input->rect.min.y - 40.0f) << "not above the hidden lines";
}

TEST_F(ComposerScreen, ASelectionShowsNoMentionListAndAPressOutsideDismissesIt) {
  const int64_t group = chat("r-group", "Team", ChatKind::group);
  client_core::models::ChatMember m;
  m.chat_id = group;
  m.public_user_id = 42;
  m.username = "alice";
  const std::vector<client_core::models::ChatMember> members{m};
  ASSERT_TRUE(store().replace_chat_members(group, members));
  start();
  app_->select_chat(group);
  frame();
  frame();
  type("hi @al");
  ASSERT_NE(probe("mention#42"), nullptr);
  // Shift and the left arrow select one character. With a selection there is no single place to
  // insert a mention, so the list goes although the text is unchanged.
  key(Key::arrow_left, {false, true, false});
  EXPECT_EQ(probe("mentions"), nullptr) << "a selection";
  key(Key::arrow_right);
  key(Key::end);
  ASSERT_NE(probe("mention#42"), nullptr) << "a caret again";
  // A press on the timeline hides the list, and it stays hidden for this query.
  host_.headless().move_pointer({900, 300});
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  // A second frame with the button still down: the list must not come back while the press lasts.
  frame();
  EXPECT_EQ(probe("mentions"), nullptr) << "hidden from the press on";
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  click(probe("composer-input")->rect.center());
  // Brings the caret back to the end, so the query is the same position and the same text as
  // before. Only then does the missing list prove that the dismissal is remembered.
  key(Key::end);
  EXPECT_EQ(probe("mentions"), nullptr) << "the same query stays dismissed";
  type("i");
  ASSERT_NE(probe("mention#42"), nullptr) << "a new query";
  click(probe("mention#42")->rect.center());
  EXPECT_EQ(app_->composer_text, "hi <@42> ");
}

TEST_F(ComposerScreen, TabStaysInTheFieldEnterWithoutFocusSendsNothingAndEditingHasItsHint) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  EXPECT_TRUE(painted_text("Message"));
  type("a");
  key(Key::tab);
  EXPECT_TRUE(app_->composer_focused) << "Tab does not move the focus";
  // The tab goes into the text as a character. If it moved the focus instead, the draft would stay
  // "a".
  EXPECT_EQ(app_->composer_text, "a\t");
  click({900, 300});
  ASSERT_FALSE(app_->composer_focused);
  key(Key::enter);
  EXPECT_EQ(app_->composer_text, "a\t") << "Enter elsewhere is not the composer's";
  EXPECT_TRUE(app_->send_workers.empty());
  EXPECT_TRUE(log_.messages("r-direct").empty());
  // The hint shows in an empty field only, so the draft is cleared before looking for the other
  // one.
  app_->composer_text.clear();
  app_->editing_message_id = 1;
  frame();
  EXPECT_TRUE(painted_text("Edit message"));
  app_->editing_message_id.reset();
}

TEST_F(ComposerScreen, ARightClickInsideASelectionKeepsItForCutCopyAndDelete) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  type("abcd");
  // From the end at 4 the caret goes to 3, and two steps with Shift take it to 1 while the other
  // end stays at 3. The moving end is thus 1 and the fixed one 3, the pair checked below.
  key(Key::arrow_left);
  key(Key::arrow_left, {false, true, false});
  key(Key::arrow_left, {false, true, false});
  // The field's id includes the chat id, so each chat has its own caret and selection. The test
  // must build it the same way to read the state.
  const ui::toolkit::Id field =
      ui::toolkit::Id::from_text("composer-input").with(static_cast<std::uint64_t>(direct));
  const auto selection = [&]() -> std::pair<std::size_t, std::size_t> {
    const auto state = ui::toolkit::TextEditState::load(host_.ctx(), field);
    // 99 cannot be a position in "abcd", so a missing state fails the comparison instead of
    // passing for a caret at 0.
    if (!state || !state->cursor_range) return {99, 99};
    return {state->cursor_range->primary.index, state->cursor_range->secondary.index};
  };
  ASSERT_EQ(selection(), (std::pair<std::size_t, std::size_t>{1, 3}));
  // A right click on the field, where a left one would put the caret.
  const auto *input = probe("composer-input");
  ASSERT_NE(input, nullptr);
  // Two points inside the left edge, before the first letter. A click that moved the caret would
  // leave it at 0 and lose the selection, which is what the test is after.
  host_.headless().move_pointer({input->rect.min.x + 2, input->rect.center().y});
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, false);
  frame();
  frame();
  ASSERT_NE(probe("edit-menu"), nullptr);
  EXPECT_EQ(selection(), (std::pair<std::size_t, std::size_t>{1, 3})) << "the selection stays";
  for (const char *row :
       {"Cut    Ctrl+X", "Copy    Ctrl+C", "Delete", "Paste    Ctrl+V", "Select all    Ctrl+A"})
    EXPECT_TRUE(probe(std::string("edit-menu#") + row)->enabled) << row;
  click(probe("edit-menu#Cut    Ctrl+X")->rect.center());
  EXPECT_EQ(app_->composer_text, "ad");
  EXPECT_EQ(selection(), (std::pair<std::size_t, std::size_t>{1, 1})) << "the caret between";
  // The letter is typed without clicking the field again, so the menu must have given the keyboard
  // back as well as set the caret.
  type("X");
  EXPECT_EQ(app_->composer_text, "aXd") << "the field types at the menu's caret";
}

TEST_F(ComposerScreen, TheWheelOverATallInputLeavesTheTimelineStill) {
  const int64_t direct = direct_chat();
  // Forty messages a minute apart are more than the window can show, so the timeline has room to
  // scroll. They are stored before the app starts and already marked read.
  for (int i = 0; i < 40; ++i) {
    client_core::models::NewMessage m;
    m.chat_id = direct;
    m.server_message_id = "s-" + std::to_string(i);
    m.author_name = "bob";
    m.body = "message " + std::to_string(i);
    m.sent_at = 1'700'000'000 + i * 60;
    m.status = MessageStatus::read;
    ASSERT_TRUE(store().insert_message(m));
  }
  start();
  app_->select_chat(direct);
  for (int i = 1; i <= 12; ++i)
    app_->composer_text += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 30; ++i)
    frame();
  // The lowest edge of any message drawn in the last frame, which moves whenever the timeline
  // scrolls. With no message drawn it is empty, so the assertion below catches a timeline that
  // failed to appear.
  const auto newest = [&]() -> std::optional<float> {
    float bottom = -1;
    for (const auto &r : ui::probe::records(host_.ctx()))
      if (r.id.starts_with("timeline-message#")) bottom = std::max(bottom, r.rect.max.y);
    if (bottom < 0) return std::nullopt;
    return bottom;
  };
  const auto before = newest();
  ASSERT_TRUE(before);
  const auto *input = probe("composer-input");
  ASSERT_NE(input, nullptr);
  host_.headless().move_pointer(input->rect.center());
  frame();
  host_.headless().scroll({0.0f, 40.0f});
  for (int i = 0; i < 30; ++i)
    frame();
  EXPECT_EQ(newest(), before) << "the timeline stayed where it was";
  // The same wheel over the timeline moves it.
  host_.headless().move_pointer({700, 300});
  frame();
  host_.headless().scroll({0.0f, 40.0f});
  for (int i = 0; i < 30; ++i)
    frame();
  EXPECT_NE(newest(), before);
}

TEST_F(ComposerScreen, ChatsSharingAQueueWaitInOrderWhileAnotherQueueGoesOn) {
  // Chats 5 and 9 share the queue of their two lowest bits; chat 6 has its own.
  std::vector<int64_t> ids;
  for (int i = 1; i <= 9; ++i)
    ids.push_back(direct_chat(false, "r-c" + std::to_string(i)));
  // The test relies on a fresh database numbering its chats from 1. 5 and 9 both leave 1 in the
  // two lowest bits and 6 leaves 2, which is what puts the first two on one queue.
  ASSERT_EQ(ids[4], 5);
  ASSERT_EQ(ids[5], 6);
  ASSERT_EQ(ids[8], 9);
  // The server holds chat 5's first message until the test lets it go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool let_go = false;
  // The deleter runs at the end of the test body, also when an assertion leaves it early, and so
  // before TearDown() waits for the sends. The flag is needed because fulfilling a promise twice
  // throws. The guard is declared after the promise and the flag and is therefore destroyed before
  // them.
  const std::unique_ptr<void, std::function<void(void *)>> guard(&let_go, [&](void *) {
    if (!let_go) release.set_value(); // a failed check never leaves the server's thread waiting
  });
  // Atomic, as the handler runs on the server's threads. The count rises only for sends to chat 5,
  // because the conditions before it must hold first, and only the very first of them is held
  // back.
  std::atomic<int> chat5_sends = 0;
  api_.wrap([&, released](const fake::Request &request, const fake::Handler &next) {
    if (request.method == "POST" && request.path.ends_with("/chats/r-c5/messages") &&
        chat5_sends++ == 0)
      released.wait();
    return next(request);
  });
  start();
  const auto send = [&](int64_t chat_id, std::string text) {
    app_->select_chat(chat_id);
    frame();
    app_->composer_text = std::move(text);
    // Sends without a key press, so no frame or focus is needed between one chat and the next.
    app_->send_current_message();
  };
  send(5, "five first");
  send(5, "five second");
  send(9, "nine");
  send(6, "six");
  // Chat 6 is delivered while chat 5's first message is still held, and chat 9 waits behind it.
  for (int i = 0; i < 400 && log_.messages("r-c6").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    frame();
  }
  EXPECT_EQ(log_.messages("r-c6").size(), 1u);
  EXPECT_TRUE(log_.messages("r-c5").empty());
  EXPECT_TRUE(log_.messages("r-c9").empty());
  release.set_value();
  let_go = true;
  wait_for_sends();
  const auto five = log_.messages("r-c5");
  ASSERT_EQ(five.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The server holds only encrypted text, so the order is checked by looking up each logged id
    // in the local store and reading the body there.
    auto stored = app_->core->store().message_by_server_id(five[i].server_message_id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->body, i == 0 ? "five first" : "five second")
        << "a chat's messages reach the server in order";
  }
  EXPECT_EQ(log_.messages("r-c9").size(), 1u);
}

// A 1 x 1 GIF.
const std::vector<std::uint8_t> tiny_gif = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

TEST_F(ComposerScreen, AGifGoesOutUnlessEditingForwardingOrTheDiscussionsRulesForbidIt) {
  const int64_t direct = direct_chat();
  gif_types::Gif gif;
  gif.id = "wave";
  gif.provider = "internal";
  gif.title = "Wave";
  gif.preview_url = "https://gifs.example/wave-preview.gif";
  gif.media_url = "https://gifs.example/wave.gif";
  gif.width = 1;
  gif.height = 1;
  ASSERT_TRUE(store().remember_gif(1, gif, tiny_gif, true));
  // Its preview is in the library too, so the grid asks no provider for it.
  ASSERT_TRUE(store().connection().execute("UPDATE gif_library SET preview = media"));
  start();
  ASSERT_TRUE(app_->active_profile);
  // The saved GIF is stored under profile 1, so the picker finds it only if that is the signed-in
  // profile.
  ASSERT_EQ(app_->active_profile->id, 1);
  {
    auto library = store().gif_library(1);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->size(), 1u);
  }
  app_->select_chat(direct);
  frame();
  // Goes the whole way through the popup: open it, choose the saved tab, wait for the cell and
  // click it. A failed assertion leaves this lambda alone, so the checks after a call still run.
  // The wait is bounded at 2,000 rounds.
  const auto pick = [&] {
    const auto *emoji = probe("composer-emoji");
    ASSERT_NE(emoji, nullptr);
    click(emoji->rect.center());
    frame(); // the popup takes its measured height and place
    frame();
    const auto *tab = probe("emoji-tab-saved");
    ASSERT_NE(tab, nullptr) << "the popup opened";
    // It reopens on the tab last used.
    if (!app_->emoji_picker.gif_tab || !app_->emoji_picker.saved_tab) click(tab->rect.center());
    ASSERT_TRUE(app_->emoji_picker.gif_tab && app_->emoji_picker.saved_tab);
    // The library loads on a job of its own; the popup moves with the grid's height.
    for (int i = 0; i < 2000 && !probe("gif-cell#internal:wave"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
    frame();
    const auto *row = probe("gif-cell#internal:wave");
    ASSERT_NE(row, nullptr) << "the library's saved GIF is shown";
    click(row->rect.center());
    frame();
    EXPECT_EQ(probe("emoji-popup"), nullptr) << "a pick closes the popup";
  };
  struct Case {
    const char *name;
    std::function<void()> set;
    std::string status;
  };
  // Each case sets the state the next one replaces: the second clears the edit before it adds a
  // pending forward, so the refusal has one cause at a time. The id 1 need not exist.
  const Case cases[] = {
      {"editing", [&] { app_->editing_message_id = 1; },
       "Finish editing or forwarding before sending a GIF"},
      {"forwarding",
       [&] {
         app_->editing_message_id.reset();
         app_->window_layer.pending_forward_ids = {1};
       },
       "Finish editing or forwarding before sending a GIF"},
  };
  for (const Case &c : cases) {
    c.set();
    app_->status.clear();
    pick();
    EXPECT_EQ(app_->status, c.status) << c.name;
    EXPECT_TRUE(app_->send_workers.empty()) << c.name << ": nothing is queued";
  }
  app_->window_layer.pending_forward_ids.clear();

  // Otherwise it goes out as an animation message from the library's copy.
  app_->status.clear();
  pick();
  EXPECT_EQ(app_->status, "Sending GIF\u2026");
  wait_for_sends();
  frame();
  EXPECT_EQ(app_->status, "GIF sent");
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].kind, client_core::models::MessageKind::animation);
  EXPECT_EQ(log_.messages("r-direct").size(), 1u);

  // A discussion whose rules forbid files forbids GIFs, and one of video only forces the record
  // button into video mode, which a swipe no longer changes.
  discussions_ui::discussion_types::DiscussionInfo info;
  info.channel_id = "r-news";
  info.channel_name = "News";
  info.message_id = "post-1";
  // The first three flags are files, voice and video: the first is off and forbids GIFs, and with
  // voice off as well only video is left for the record button.
  info.rules = {false, false, true, true};
  ASSERT_TRUE(store().cache_discussion(direct, info));
  app_->reload_chats(); // the rules come with the chat list
  app_->status.clear();
  pick();
  EXPECT_EQ(app_->status, "GIFs are disabled in this discussion");
  EXPECT_TRUE(app_->send_workers.empty());
  // Set to voice by hand, so the next frame has something to correct.
  app_->composer_video_mode = false;
  frame();
  EXPECT_TRUE(app_->composer_video_mode);
  const auto at = probe("composer-record")->rect.center();
  host_.headless().move_pointer(at);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  // 40 points are beyond the threshold of 36, so this swipe would switch the mode if both kinds
  // were allowed. The release is then off the button and starts nothing.
  host_.headless().move_pointer({at.x, at.y - 40});
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  EXPECT_TRUE(app_->composer_video_mode) << "no swipe in a video-only discussion";
  EXPECT_FALSE(app_->window_layer.video_note.active);
}

// A picked GIF fetched from its provider (the HTTPS stand-in, its CA trusted by the test): staged
// by its signature, sent as an animation (as a reply when asked), remembered and reported shared;
// the staging folder is empty after every send, and a refused animation touches nothing.
TEST_F(ComposerScreen, APickedGifIsStagedSentRememberedAndShared) {
  const int64_t direct = direct_chat();
  fake::FakeApi cdn{fake::Options::https()};
  gifs::set_extra_trust_root(cdn.ca_file());
  const std::string webm_bytes = std::string("\x1A\x45\xDF\xA3", 4) + std::string(60, 'w');
  // The explicit lengths keep the zero bytes, at which a plain string literal would end. The
  // literal is split in two because a hex escape goes on as long as hex digits follow, and the "f"
  // of the next part is one.
  const std::string mp4_bytes = std::string("\0\0\0\x18" "ftypisom", 12) + std::string(60, 'm');
  cdn.route("GET", "/m/webm", fake::Reply::text(200, webm_bytes));
  cdn.route("GET", "/m/mp4", fake::Reply::text(200, mp4_bytes));
  cdn.route("GET", "/m/image", fake::Reply::text(200, "GIF89a" + std::string(40, 'g')));
  cdn.route("GET", "/p", fake::Reply::text(200, std::string(tiny_gif.begin(), tiny_gif.end())));
  // The id is also the last part of the media address, so it selects the route above. There is no
  // route for "saved" or "recent": those two can be sent only from the bytes kept in the library.
  const auto gif = [&](const std::string &id) {
    gif_types::Gif g;
    g.id = id;
    g.provider = "giphy";
    g.preview_url = cdn.base_url() + "/p";
    g.media_url = cdn.base_url() + "/m/" + id;
    g.width = g.height = 10;
    return g;
  };
  // A saved GIF of the library (its own bytes) and a newer recent one.
  ASSERT_TRUE(store().remember_gif(1, gif("saved"), tiny_gif, true));
  ASSERT_TRUE(store().remember_gif(1, gif("recent"), tiny_gif, false));
  // Sets the order of use by hand, "recent" after "saved". The later check that the sent one comes
  // first would otherwise prove nothing, as it might have been there already.
  ASSERT_TRUE(store().connection().execute(
      "UPDATE gif_library SET used_at = CASE gif_key WHEN 'giphy:saved' THEN 1 ELSE 2 END"));
  start();
  app_->select_chat(direct);
  frame();
  const std::filesystem::path staging = app_->core->store().path().parent_path() / "gif-staging";
  // Counts what lies in the staging folder. A folder that does not exist counts as empty because
  // the error is ignored.
  const auto staged_files = [&] {
    std::size_t n = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(staging, ignored);
         it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  };

  app_->send_picked_gif(direct, std::nullopt, gif("webm"));
  app_->send_picked_gif(direct, std::nullopt, gif("mp4")); // two quick picks, two results
  EXPECT_EQ(app_->send_workers.size(), 2u);
  wait_for_sends();
  frame();
  EXPECT_EQ(app_->status, "GIF sent");
  ASSERT_EQ(app_->messages.size(), 2u);
  std::vector<std::string> names;
  for (const auto &m : app_->messages) {
    EXPECT_EQ(m.kind, client_core::models::MessageKind::animation);
    ASSERT_EQ(m.attachments.size(), 1u);
    names.push_back(std::filesystem::path(m.attachments[0].file_name).extension().string());
  }
  // The two sends run side by side and may end in either order, so the extensions are sorted
  // before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".mp4", ".webm"}));
  EXPECT_EQ(staged_files(), 0u);

  // The saved GIF as a reply: it stays saved and comes first; the next send is no reply.
  const int64_t first = app_->messages[0].id;
  // The second argument is the message answered. The next send passes none, and its empty reply
  // below shows that the first one's reply is not carried over.
  app_->send_picked_gif(direct, first, gif("saved"));
  wait_for_sends();
  {
    const auto after_saved = store().gif_library(1);
    ASSERT_TRUE(after_saved);
    ASSERT_FALSE(after_saved->empty());
    EXPECT_EQ(after_saved->front().first.id, "saved") << "the sent GIF comes first";
    EXPECT_TRUE(after_saved->front().second) << "and stays saved";
  }
  app_->send_picked_gif(direct, std::nullopt, gif("recent"));
  wait_for_sends();
  frame();
  ASSERT_EQ(app_->messages.size(), 4u);
  EXPECT_EQ(app_->messages[2].reply_to_message_id, first);
  EXPECT_FALSE(app_->messages[3].reply_to_message_id);
  auto library = store().gif_library(1);
  ASSERT_TRUE(library);
  ASSERT_GE(library->size(), 2u);
  EXPECT_EQ((*library)[0].first.id, "recent");
  EXPECT_EQ((*library)[1].first.id, "saved");
  EXPECT_TRUE((*library)[1].second) << "a sent saved GIF stays saved";
  // The shares reach the server after the results (the follow-up runs after the send).
  for (int i = 0; i < 400 && extras_.shared_gifs().size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(extras_.shared_gifs().size(), 4u);

  // A GIF image as the animation: the send fails with the text, nothing is stored or sent.
  const std::size_t rows = library->size();
  const std::size_t sent = log_.messages("r-direct").size();
  // The body served for this id begins like a GIF image and is refused as an animation. The
  // library's copies are GIF bytes as well and did go out above, so the refusal concerns what is
  // fetched. The library size, the server's log and the staging folder are each compared with
  // their state before.
  app_->send_picked_gif(direct, std::nullopt, gif("image"));
  wait_for_sends();
  frame();
  EXPECT_EQ(app_->status, gifs::not_animation_text);
  EXPECT_EQ(store().gif_library(1)->size(), rows);
  EXPECT_EQ(log_.messages("r-direct").size(), sent);
  EXPECT_EQ(staged_files(), 0u);

  // A worker that cannot start is reported, not waited for.
  app_->gif_picker.services.start = [](std::function<void()>) { return false; };
  app_->send_picked_gif(direct, std::nullopt, gif("webm"));
  frame();
  EXPECT_TRUE(app_->send_workers.empty());
  EXPECT_EQ(app_->status, "Send worker stopped.");
  // The extra certificate is set for the whole process, so it is taken out again before the next
  // test.
  gifs::set_extra_trust_root(std::nullopt);
}

TEST_F(ComposerScreen, TheEditMenuOfAnEmptyComposerOffersOnlyPaste) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  const auto *input = probe("composer-input");
  ASSERT_NE(input, nullptr);
  host_.headless().move_pointer(input->rect.center());
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, false);
  frame();
  frame();
  ASSERT_NE(probe("edit-menu"), nullptr);
  // Goes through the menu's own table, so a row added there is checked too: it must be drawn, and
  // it must be disabled unless its action is paste.
  for (const auto &row : composer_menu::EDIT_ROWS) {
    const auto *drawn = probe("edit-menu#" + std::string(row.english));
    ASSERT_NE(drawn, nullptr) << row.english;
    EXPECT_EQ(drawn->enabled, row.action == composer_menu::EditAction::paste) << row.english;
  }
  EXPECT_EQ(probe("spelling-add"), nullptr) << "no word, no spelling section";
  EXPECT_EQ(probe("edit-menu#Formatting"), nullptr) << "the composer has no formatting";
  // Paste puts the clipboard's text in and closes the menu.
  composer_menu::set_clipboard_reader([] { return std::string("pasted"); });
  click(probe("edit-menu#Paste    Ctrl+V")->rect.center());
  composer_menu::set_clipboard_reader(nullptr);
  EXPECT_EQ(app_->composer_text, "pasted");
  frame();
  EXPECT_EQ(probe("edit-menu"), nullptr);
}

TEST_F(ComposerScreen, ReplacedFilesAreNamedOnlyForAMessageTheServerHas) {
  const int64_t direct = direct_chat(true);
  start();
  app_->select_chat(direct);
  frame();
  frame();
  type("with a file soon");
  key(Key::enter);
  wait_for_sends();
  ASSERT_EQ(app_->messages.size(), 1u);
  const int64_t sent = app_->messages[0].id;
  // Queues a text in the store without handing it to a delivery thread, so it has no server id.
  // That is the case where claiming replaced files would be untrue.
  auto local = app_->core->queue_text_message(direct, "never sent", std::nullopt, std::nullopt);
  ASSERT_TRUE(local);
  const std::filesystem::path file = velmora::testing::test_folder() / "notes.txt";
  std::ofstream(file) << "the new file";
  // Builds the state the edit window leaves behind, an open edit with a new set of files, and then
  // saves it.
  const auto save_with_file = [&](int64_t id, std::string text) {
    app_->editing_message_id = id;
    app_->chat_overlays.replacing_attachments = true;
    app_->chat_overlays.replacement_files = {file.string()};
    app_->composer_text = std::move(text);
    app_->send_current_message();
  };
  struct Case {
    client_core::localization::AppLanguage language;
    int64_t message;
    const char *status;
  };
  using client_core::localization::AppLanguage;
  for (const Case &c : {Case{AppLanguage::English, sent, "Files replaced."},
                        Case{AppLanguage::Russian, sent, "Файлы заменены."},
                        Case{AppLanguage::English, local->id, "Message edited."}}) {
    app_->language = c.language;
    save_with_file(c.message, "now with a file");
    EXPECT_EQ(app_->status, c.status);
    EXPECT_FALSE(app_->chat_overlays.replacing_attachments);
    auto stored = app_->core->store().message(c.message);
    ASSERT_TRUE(stored && *stored);
    // One file after each save, also after the second edit of the same message, so the new set
    // takes the old one's place and is not added to it.
    EXPECT_EQ((*stored)->attachments.size(), 1u) << c.status;
  }
  // "Files replaced." says no more than is true: the server got the new set with each edit.
  int edits_with_files = 0;
  for (const auto &request : api_.requests())
    if (request.method == "POST" && request.path.ends_with("/edit")) {
      // The last argument turns exceptions off: a body that is not JSON gives a value that is no
      // object and fails the assertion on the next line.
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      ASSERT_TRUE(body.is_object());
      if (body.contains("attachments") && body["attachments"].is_array() &&
          body["attachments"].size() == 1)
        ++edits_with_files;
    }
  EXPECT_EQ(edits_with_files, 2) << "the two edits of the message the server has";
}

TEST_F(ComposerScreen, AnEmojiGoesInAtTheCaretAndCountsAsTyping) {
  const int64_t direct = direct_chat();
  start();
  auto [commands, received] =
      common::channel::Channel<client_core::realtime::RealtimeCommand>::unbounded();
  app_->realtime_commands.emplace(std::move(commands));
  app_->select_chat(direct);
  frame();
  frame();
  const auto *emoji = probe("composer-emoji");
  ASSERT_NE(emoji, nullptr);
  click(emoji->rect.center());
  frame();
  frame();
  const std::string grin = "\U0001F600";
  const auto *face = probe("emoji-" + grin);
  ASSERT_NE(face, nullptr) << "the smileys show first";
  click(face->rect.center());
  frame();
  // The pick goes into the draft directly, without a text event. The typing command read next
  // shows that the composer still treats it as a change.
  EXPECT_EQ(app_->composer_text, grin);
  auto command = received.try_recv();
  ASSERT_TRUE(command);
  EXPECT_EQ(std::get<client_core::realtime::RealtimeCommand::Typing>(command->value),
            (client_core::realtime::RealtimeCommand::Typing{"r-direct", true}));
  frame();
  EXPECT_TRUE(app_->composer_focused) << "the pick puts the keyboard in the field";
  // Escape closes the popup, which stays open for more, and the keyboard stays in the field.
  ASSERT_NE(probe("emoji-popup"), nullptr);
  key(Key::escape);
  frame();
  frame();
  EXPECT_EQ(probe("emoji-popup"), nullptr);
  EXPECT_TRUE(app_->composer_focused);
  type("!");
  EXPECT_EQ(app_->composer_text, grin + "!");
}

TEST_F(ComposerScreen, TheEditMenusUndoAndRedoFollowTheFieldsHistory) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  // The history keeps a state once it has rested for a second.
  const auto rest = [&] {
    // Moves the toolkit's clock and not the real one, so two seconds cost one frame. Without a
    // rest between them, "abc" and "d" could end up in one step and Undo would have no "abc" to
    // return to.
    host_.headless().input().time += 2.0;
    frame();
  };
  type("abc");
  rest();
  type("d");
  rest();
  // Opens the menu with a right click and returns the wanted row, or null. It must be called again
  // after each choice, because a choice closes the menu.
  const auto menu_row = [&](const std::string &label) {
    const auto *input = probe("composer-input");
    EXPECT_NE(input, nullptr);
    host_.headless().move_pointer(input->rect.center());
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::secondary, true);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::secondary, false);
    frame();
    frame();
    return probe("edit-menu#" + label);
  };
  const auto *undo = menu_row("Undo    Ctrl+Z");
  ASSERT_NE(undo, nullptr);
  EXPECT_TRUE(undo->enabled);
  EXPECT_FALSE(probe("edit-menu#Redo    Ctrl+Y")->enabled);
  click(undo->rect.center());
  EXPECT_EQ(app_->composer_text, "abc");
  frame();
  const auto *redo = menu_row("Redo    Ctrl+Y");
  ASSERT_NE(redo, nullptr);
  EXPECT_TRUE(redo->enabled);
  click(redo->rect.center());
  EXPECT_EQ(app_->composer_text, "abcd");
}

} // namespace

namespace voice_strip_tests {
namespace {

// The strip replaces the composer while counting in; its cancel drops the session, never starting
// a recorder, and gives the input its focus back.
TEST_F(ComposerScreen, CancellingTheCountInDropsTheVoiceNote) {
  const int64_t direct = chat("r-d", "Bob", ChatKind::direct);
  start();
  app_->select_chat(direct);
  frame();
  auto &session = app_->window_layer.voice_note_recording.emplace();
  // A creation time ahead of the clock holds the count-in at its first digit.
  session.created_at = host_.now() + 1e6;
  // Cleared on purpose, so that finding it set after the cancel can only be the cancel's doing.
  app_->focus_composer = false;
  frame();
  EXPECT_EQ(probe("composer-input"), nullptr);
  EXPECT_TRUE(painted_text("3"));
  const auto *cancel = probe("voice-strip-cancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(probe("voice-strip-pause"), nullptr) << "no pause button while counting in";
  click(cancel->rect.center());
  EXPECT_FALSE(app_->window_layer.voice_note_recording);
  EXPECT_TRUE(app_->focus_composer);
  frame();
  EXPECT_NE(probe("composer-input"), nullptr);
}

// A recorder whose time, level and finishing the test sets; its file is written on finish.
class ScriptedRecorder : public client_core::voice::VoiceRecorder {
public:
  explicit ScriptedRecorder(std::chrono::nanoseconds recorded) : recorded_(recorded) {}
  std::expected<client_core::voice::VoiceRecording, std::string> finish() override {
    // The refusal is checked before the file is written, so a recorder that fails leaves nothing
    // on the disk.
    if (refuse) return std::unexpected(*refuse);
    const auto path = velmora::testing::test_folder() / "voice-note.ogg";
    std::ofstream(path, std::ios::binary) << "OggS not really a recording";
    return client_core::voice::VoiceRecording{path, std::vector<float>(40'000, 0.1f), std::nullopt};
  }
  void cancel() override {}
  float level() const override { return 0.6f; }
  std::chrono::nanoseconds elapsed() const override { return recorded_; }
  std::optional<std::string> refuse;

private:
  std::chrono::nanoseconds recorded_;
};

// The strip of a session that counted in long ago, with this recorder.
ScriptedRecorder &recording_session(MessengerApp &app, double now,
                                    std::chrono::nanoseconds recorded) {
  auto &session = app.window_layer.voice_note_recording.emplace();
  session.created_at = now - 10.0;
  auto recorder = std::make_unique<ScriptedRecorder>(recorded);
  ScriptedRecorder &kept = *recorder;
  session.recorder = std::move(recorder);
  return kept;
}

// Send stays disabled under 0.35 s recorded; past it the note goes out as a voice message with
// the composer's text as its caption and its duration from the samples, and the file is gone.
TEST_F(ComposerScreen, ARecordedNoteIsSentAsAVoiceMessageWithTheComposerTextAsCaption) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  app_->composer_text = "Listen to this";
  recording_session(*app_, host_.now(), std::chrono::milliseconds(300));
  frame();
  const auto *send = probe("voice-strip-send");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->enabled) << "0.3 s is too short a note";
  click(send->rect.center());
  ASSERT_TRUE(app_->window_layer.voice_note_recording) << "a disabled send sends nothing";

  // The first session is dropped whole and a new one built, since the scripted recorder cannot
  // grow from 0.3 to 2.5 seconds.
  app_->window_layer.voice_note_recording.reset();
  recording_session(*app_, host_.now(), std::chrono::milliseconds(2500));
  frame();
  send = probe("voice-strip-send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->enabled);
  EXPECT_NE(probe("voice-strip-pause"), nullptr);
  click(send->rect.center());
  EXPECT_FALSE(app_->window_layer.voice_note_recording);
  EXPECT_EQ(app_->composer_text, "") << "the text went with the note";
  EXPECT_EQ(app_->status, "Voice message is sending...");
  wait_for_sends();
  EXPECT_EQ(app_->status, screens::composer::voice_sent_without_model_text);
  EXPECT_FALSE(std::filesystem::exists(velmora::testing::test_folder() / "voice-note.ogg"));
  const auto page = store().latest_messages_from(direct, 10, std::nullopt).value();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].kind, client_core::models::MessageKind::voice);
  EXPECT_EQ(page[0].body, "Listen to this");
  // 40,000 x 1,000 / 16,000 = 2,500. The server must hear the same number in the update below.
  EXPECT_EQ(page[0].voice_duration_ms, 2500) << "40,000 samples at 16 kHz";
  EXPECT_EQ(page[0].voice_transcription_status, "failed") << "no speech model here";
  EXPECT_EQ(page[0].attachments.size(), 1u);
  const auto logged = log_.messages("r-direct");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message_type, "voice");
  const auto updates = extras_.transcriptions();
  // One update only: with no model there is no work to announce, so "processing" is skipped and
  // "failed" comes at once.
  ASSERT_EQ(updates.size(), 1u) << "the server hears of the duration and the status";
  const auto update = nlohmann::json::parse(updates[0]);
  EXPECT_EQ(update["duration_ms"], 2500);
  EXPECT_EQ(update["status"], "failed");
  EXPECT_EQ(update["encrypted_payload"], "") << "no transcript";
}

// A recorder that cannot finish leaves no session and sends nothing; its error is the toast.
TEST_F(ComposerScreen, ANoteThatCannotFinishIsNotSent) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  // The reason is set through the reference at once, before a frame or a click can finish the
  // recording.
  recording_session(*app_, host_.now(), std::chrono::seconds(3)).refuse =
      "microphone produced no voice audio";
  frame();
  const auto *send = probe("voice-strip-send");
  ASSERT_NE(send, nullptr);
  click(send->rect.center());
  EXPECT_FALSE(app_->window_layer.voice_note_recording);
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "microphone produced no voice audio");
  EXPECT_TRUE(app_->send_workers.empty());
  EXPECT_TRUE(store().latest_messages_from(direct, 10, std::nullopt).value().empty());
}

// The record button's voice action: with the microphone allowed the session starts counting in
// at once; without, the permission is asked for and the action waits. A discussion's rules may
// refuse voice or video notes.
TEST_F(ComposerScreen, TheVoiceActionStartsASessionOnlyWithTheMicrophoneAllowed) {
  const int64_t direct = chat("r-d", "Bob", ChatKind::direct);
  start();
  app_->select_chat(direct);
  frame();
  using Action = MessengerApp::MicrophoneAction;
  // An expiry of 0 lies in the past, so the permission counts as not given. The action is
  // remembered as pending and no session begins.
  app_->microphone_permission_expires_at = 0;
  app_->request_microphone_access(5.0, Action::VoiceMessage);
  EXPECT_FALSE(app_->window_layer.voice_note_recording);
  EXPECT_EQ(app_->pending_permission, Action::VoiceMessage);
  app_->microphone_permission_expires_at = far_future;
  app_->request_microphone_access(7.0, Action::VoiceMessage);
  ASSERT_TRUE(app_->window_layer.voice_note_recording);
  // The creation time is the time passed to the call, so the count-in starts with the request.
  // There is no recorder yet, since it is made only when the count is over.
  EXPECT_DOUBLE_EQ(app_->window_layer.voice_note_recording->created_at, 7.0);
  EXPECT_FALSE(app_->window_layer.voice_note_recording->recorder);
  // Cleared so that the check for the refusing discussion further down speaks of that request
  // alone.
  app_->pending_permission.reset();

  // A discussion that forbids voice messages refuses before anything else.
  app_->window_layer.voice_note_recording.reset();
  discussions_ui::discussion_types::DiscussionInfo info;
  info.channel_id = "r-news";
  info.channel_name = "News";
  info.message_id = "post-1";
  // Voice off, files and video on. The microphone permission is expired as well, so the test shows
  // which check comes first: the rules refuse and the user is not asked for a permission that
  // could not help.
  info.rules = {true, false, true, true};
  ASSERT_TRUE(store().cache_discussion(direct, info));
  app_->microphone_permission_expires_at = 0;
  app_->request_microphone_access(9.0, Action::VoiceMessage);
  EXPECT_FALSE(app_->window_layer.voice_note_recording);
  EXPECT_EQ(app_->status, "This message type is disabled in this discussion");
  EXPECT_FALSE(app_->pending_permission) << "never the card";
  app_->microphone_permission_expires_at = far_future;

  // The same discussion allows video notes; one that forbids them refuses the camera.
  app_->camera_permission_expires_at = far_future;
  app_->request_camera_access(10.0);
  EXPECT_TRUE(app_->window_layer.video_note.active);
  app_->cancel_video_recording();
  info.rules = {true, true, false, true};
  ASSERT_TRUE(store().cache_discussion(direct, info));
  app_->request_camera_access(11.0);
  EXPECT_FALSE(app_->window_layer.video_note.active);
  EXPECT_EQ(app_->status, "Video messages are disabled in this discussion");
}

// A camera recording whose time, pause and stop the test sets.
class ScriptedCamera : public client_core::voice::VideoRecorder {
public:
  std::optional<std::string> poll() override { return std::nullopt; }
  std::optional<client_core::voice::CameraFrame> take_frame() override { return std::nullopt; }
  std::chrono::nanoseconds duration() const override { return recorded; }
  bool is_paused() const override { return paused; }
  bool stopped() const override { return stopped_by_itself; }
  std::expected<void, std::string> toggle_pause() override {
    paused = !paused;
    ++toggles;
    return {};
  }
  std::chrono::nanoseconds recorded{};
  bool paused = false;
  bool stopped_by_itself = false;
  int toggles = 0;
};

// The video strip prints the time against the session's own limit (or alone when narrow), pauses
// the recorder, and at the limit can no longer pause.
TEST_F(ComposerScreen, TheVideoStripShowsItsLimitPausesAndStopsAtTheLimit) {
  const int64_t direct = chat("r-d", "Bob", ChatKind::direct);
  start();
  app_->select_chat(direct);
  frame();
  auto &note = app_->window_layer.video_note;
  note.active = true;
  note.chat_id = direct;
  note.recording = true;
  auto camera = std::make_unique<ScriptedCamera>();
  // The session takes ownership two lines below, and the reference stays valid until the session
  // is cancelled or sent. The tests read it before that.
  ScriptedCamera &cam = *camera;
  cam.recorded = std::chrono::seconds(65);
  note.recorder = std::move(camera);
  frame();
  EXPECT_EQ(probe("composer-input"), nullptr) << "the strip stands in the composer's place";
  // 65 seconds are 1:05, and 5:00 is the limit a session has unless one is set.
  EXPECT_TRUE(painted_text("1:05 / 5:00"));
  const auto *pause = probe("video-strip-pause");
  ASSERT_NE(pause, nullptr);
  EXPECT_TRUE(pause->enabled);
  click(pause->rect.center());
  EXPECT_EQ(cam.toggles, 1);
  EXPECT_TRUE(cam.paused);
  const auto *send = probe("video-strip-send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->enabled);

  // The limit drops below the 65 seconds already recorded. The pause button is then drawn
  // disabled, and the unchanged counter shows that a click on it does not reach the recorder.
  note.max_duration = std::chrono::seconds(60);
  frame();
  EXPECT_TRUE(painted_text("1:05 / 1:00")) << "the session's own limit";
  pause = probe("video-strip-pause");
  ASSERT_NE(pause, nullptr);
  EXPECT_FALSE(pause->enabled) << "past the limit";
  click(pause->rect.center());
  EXPECT_EQ(cam.toggles, 1);

  const auto *cancel = probe("video-strip-cancel");
  ASSERT_NE(cancel, nullptr);
  click(cancel->rect.center());
  EXPECT_FALSE(app_->window_layer.video_note.active);
}

// Send waits for 0.35 s of recording; sending clears the composer's reply only when it names the
// message the note answers.
TEST_F(ComposerScreen, TheVideoNoteSendsFromAThirdOfASecondAndClearsOnlyItsOwnReply) {
  const int64_t direct = chat("r-v", "Bob", ChatKind::direct);
  start();
  app_->select_chat(direct);
  frame();
  // The note answers message 5 in both rounds. First the composer's reply is 5 too and is cleared
  // with the note; then it is 6, a reply the user has chosen since, and must survive.
  for (const auto &[composer_reply, cleared] : {std::pair{int64_t{5}, true}, {int64_t{6}, false}}) {
    auto &note = app_->window_layer.video_note;
    note.active = true;
    note.chat_id = direct;
    note.recording = true;
    note.reply_to = 5;
    app_->reply_to_message_id = composer_reply;
    auto camera = std::make_unique<ScriptedCamera>();
    ScriptedCamera &cam = *camera;
    // 349 and 350 ms stand on either side of the limit, so 0.35 seconds itself is enough. The same
    // recorder is used for both, and one frame lets the button follow.
    cam.recorded = std::chrono::milliseconds(349);
    note.recorder = std::move(camera);
    frame();
    const auto *send = probe("video-strip-send");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->enabled) << "under 0.35 s";
    cam.recorded = std::chrono::milliseconds(350);
    frame();
    send = probe("video-strip-send");
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(send->enabled);
    click(send->rect.center());
    EXPECT_FALSE(app_->window_layer.video_note.active);
    EXPECT_EQ(app_->reply_to_message_id.has_value(), !cleared) << composer_reply;
  }
}

// A transcript request: a message that is not a voice note, a deleted one, or one already being
// transcribed does nothing; otherwise, without a speech model here, the toast says so.
TEST_F(ComposerScreen, ATranscriptRequestWithoutASpeechModelSaysSo) {
  start();
  // Built by hand and not stored: the refusals tested here look at the message passed in. Each
  // step removes one obstacle and sets another, so each silence has one cause.
  client_core::models::Message m;
  m.id = 5;
  m.kind = client_core::models::MessageKind::message;
  app_->start_voice_transcription(m, 1.0);
  EXPECT_FALSE(app_->toast);
  m.kind = client_core::models::MessageKind::voice;
  m.voice_transcription_status = "processing";
  app_->start_voice_transcription(m, 1.0);
  EXPECT_FALSE(app_->toast);
  // "failed" does not block another attempt. With the status harmless, the deletion time set next
  // is the only thing in the way.
  m.voice_transcription_status = "failed";
  m.deleted_at = 100;
  app_->start_voice_transcription(m, 1.0);
  EXPECT_FALSE(app_->toast);
  m.deleted_at.reset();
  app_->start_voice_transcription(m, 2.0);
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "The Whisper model was not found.");
}

} // namespace
} // namespace voice_strip_tests

namespace voice_draft_job_tests {
namespace {

// A speech model file and the worker's stand-in for one test; both gone afterwards.
class InstalledModel {
public:
  explicit InstalledModel(const char *mode) {
    model_ = velmora::testing::test_folder() / "models" / "ggml-base.bin";
    std::filesystem::create_directories(model_.parent_path());
    std::ofstream(model_) << "not a model";
    ::setenv("ORVANE_WHISPER_MODEL", model_.c_str(), 1);
    ::setenv("VELMORA_FAKE_TRANSCRIBER", mode, 1);
    client_core::voice::set_transcription_worker_program(FAKE_TRANSCRIBER_PATH);
  }
  ~InstalledModel() {
    ::unsetenv("ORVANE_WHISPER_MODEL");
    ::unsetenv("VELMORA_FAKE_TRANSCRIBER");
    client_core::voice::set_transcription_worker_program({});
  }

private:
  std::filesystem::path model_;
};

std::filesystem::path recorded_file(std::string_view name) {
  const auto path = velmora::testing::test_folder() / name;
  std::ofstream(path, std::ios::binary) << "OggS not really a recording";
  return path;
}

// Only temporary exchange files of the worker's: none is left behind.
std::size_t transcription_leftovers() {
  const char *tmp = std::getenv("TMPDIR");
  std::size_t left = 0;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(
           tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", error))
    if (entry.path().filename().string().starts_with("velmora-transcription-")) ++left;
  return left;
}

// With a model the note is transcribed in the worker: the trimmed transcript is stored and told
// to the server sealed for the chat, "processing" before it.
TEST_F(ComposerScreen, AVoiceDraftWithAModelIsSentAndTranscribed) {
  const InstalledModel model("ok");
  // Taken before the job starts and after the fixture has set its own TMPDIR, so both counts are
  // of the same folder.
  const std::size_t leftovers = transcription_leftovers();
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  app_->send_voice_draft({recorded_file("note.ogg"), std::vector<float>(40'000, 0.2f), std::nullopt},
                         direct, "", std::nullopt);
  wait_for_sends();
  EXPECT_EQ(app_->status, "Voice message sent and transcribed.");
  EXPECT_FALSE(std::filesystem::exists(velmora::testing::test_folder() / "note.ogg"));
  EXPECT_EQ(transcription_leftovers(), leftovers);
  const auto page = store().latest_messages_from(direct, 10, std::nullopt).value();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].voice_transcript, "see you at eight");
  EXPECT_EQ(page[0].voice_transcription_status, "completed");
  EXPECT_EQ(page[0].voice_duration_ms, 2500);
  const auto updates = extras_.transcriptions();
  // Two updates, where a note without a model has one. The first announces the work, and the
  // second carries the result together with the language and the sealed text.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(updates[0])["status"], "processing");
  const auto sealed = nlohmann::json::parse(updates[1]);
  EXPECT_EQ(sealed["status"], "completed");
  EXPECT_EQ(sealed["language"], "en");
  const std::string payload = sealed["encrypted_payload"].get<std::string>();
  EXPECT_EQ(payload.find("see you"), std::string::npos) << "the server sees only the sealed text";
  EXPECT_FALSE(payload.empty());
}

// A worker that breaks down or answers an error leaves the note sent, its status "failed", and
// the job a success whose text carries the error; 15 samples make 0 ms.
TEST_F(ComposerScreen, AFailedTranscriptionLeavesTheNoteSentAndFailed) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  struct Case {
    const char *mode;
    std::size_t samples;
    int64_t duration;
    std::string text;
  };
  const std::vector<Case> cases{
      {"crash", 40'000, 2500,
       "Voice message sent; transcription failed: voice transcription worker stopped "
       "unexpectedly (exit code 3, 0x00000003): worker line 3 | worker line 4 | worker line 5 | "
       "worker line 6"},
      {"err", 15, 0, "Voice message sent; transcription failed: the fake model is unwell"},
  };
  for (const Case &c : cases) {
    // Made anew for each case, so the mode changes, and it must live until the job has ended: the
    // worker reads the variables when it is started.
    const InstalledModel model(c.mode);
    app_->send_voice_draft({recorded_file("note.ogg"), std::vector<float>(c.samples, 0.2f),
                            std::nullopt},
                           direct, "", std::nullopt);
    wait_for_sends();
    EXPECT_EQ(app_->status, c.text) << c.mode;
    // Asks for the newest message only, as the first case's note is still in the chat during the
    // second.
    const auto page = store().latest_messages_from(direct, 1, std::nullopt).value();
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].status, MessageStatus::synced) << "the note itself went out";
    EXPECT_EQ(page[0].voice_transcription_status, "failed") << c.mode;
    EXPECT_EQ(page[0].voice_duration_ms, c.duration) << c.mode;
    EXPECT_FALSE(page[0].voice_transcript);
    EXPECT_FALSE(std::filesystem::exists(velmora::testing::test_folder() / "note.ogg"));
  }
}

// A note that never got a row keeps its recording and says where it is: refused by the chat, or
// because another account is signed in by the time the job opens the store.
TEST_F(ComposerScreen, ANoteThatWasNeverStoredKeepsItsRecording) {
  // A member may not write in a channel, so the chat itself refuses the note. The chat on the
  // screen is the other one, which decides that the error appears as a toast.
  const int64_t channel = chat("r-news", "News", ChatKind::channel, "member");
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  const auto refused = recorded_file("refused.ogg");
  app_->send_voice_draft({refused, std::vector<float>(16'000, 0.2f), std::nullopt}, channel, "",
                         std::nullopt);
  wait_for_sends();
  EXPECT_TRUE(std::filesystem::exists(refused));
  ASSERT_TRUE(app_->toast) << "another chat's failure is a toast";
  EXPECT_TRUE(app_->toast->text.ends_with("; the recording is kept at " + refused.string()))
      << app_->toast->text;
  EXPECT_TRUE(store().latest_messages_from(channel, 10, std::nullopt).value().empty());

  // Signs out behind the app's back, after it has started. The job compares the account it was
  // made for with the one in the store and stops before it stores anything; this time the chat is
  // the open one, so the text is in the status line.
  ASSERT_TRUE(store().clear_auth_session());
  const auto switched = recorded_file("switched.ogg");
  app_->send_voice_draft({switched, std::vector<float>(16'000, 0.2f), std::nullopt}, direct, "",
                         std::nullopt);
  wait_for_sends();
  EXPECT_TRUE(std::filesystem::exists(switched));
  EXPECT_EQ(app_->status, "Account changed; the recording is kept at " + switched.string());
  EXPECT_TRUE(store().latest_messages_from(direct, 10, std::nullopt).value().empty());
}

// Killed right after the note went out: the next start finds the note stored and sent with its
// own copy in the cache, and the recording still there (it goes only at the job's end), so
// nothing is lost at any step.
TEST_F(ComposerScreen, ANoteKilledAfterItsSendKeepsItsRowItsCopyAndItsRecording) {
  const int64_t direct = direct_chat();
  auto profile = core_->active_profile();
  ASSERT_TRUE(profile && *profile);
  // There is no start() in this test: the job is run directly on a description of the account,
  // without the window, and core_ stays with the fixture so that the database can be read
  // afterwards.
  const auto target = screens::account_guard::target_of(*core_, *profile);
  const auto recording = recorded_file("killed.ogg");
  ASSERT_TRUE(velmora::testing::killed_at_step("voice note sent", [&] {
    (void)app::run_voice_draft_job(
        target, {recording, std::vector<float>(16'000, 0.2f), "", direct, std::nullopt});
  }));
  EXPECT_TRUE(std::filesystem::exists(recording));
  const auto rows = core_->store().latest_messages_from(direct, 10, std::nullopt).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, client_core::models::MessageKind::voice);
  EXPECT_EQ(rows[0].status, MessageStatus::synced);
  ASSERT_EQ(rows[0].attachments.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(rows[0].attachments[0].local_path)) << "the cache's copy";
  // The row points to a copy and not to the recording, so removing the recording at the job's end
  // does not take the sent note's sound with it.
  EXPECT_NE(std::filesystem::path(rows[0].attachments[0].local_path), recording);
  EXPECT_EQ(log_.messages("r-direct").size(), 1u);
}

} // namespace
} // namespace voice_draft_job_tests

namespace forward_job_tests {
namespace {

// The comment goes first, then the messages in the order chosen; an id that no longer exists
// ends the job there with the core's text, the forwards before it staying sent.
TEST_F(ComposerScreen, AForwardSendsItsCommentFirstAndStopsAtAMessageThatIsGone) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  for (const char *text : {"first", "second"}) {
    app_->composer_text = text;
    app_->send_current_message();
  }
  wait_for_sends();
  ASSERT_EQ(app_->messages.size(), 2u);
  const int64_t first = app_->messages[0].id;
  const int64_t second = app_->messages[1].id;
  // The newer message is named first, so an order by age or by id would show in the bodies below.
  app_->window_layer.pending_forward_ids = {second, first};
  app_->composer_text = "  have a look  ";
  app_->send_current_message();
  EXPECT_EQ(app_->composer_text, "");
  wait_for_sends();
  EXPECT_EQ(app_->status, "Forwarded 2 message(s).");
  auto logged = log_.messages("r-direct");
  // Two texts, the comment and two forwards. The positions 2 to 4 belong to the forward job.
  ASSERT_EQ(logged.size(), 5u);
  // Finds the readable text of a logged message through its server id, since the log has only the
  // encrypted one. A "?" marks a message the store does not know.
  const auto body = [&](std::size_t i) {
    auto stored = store().message_by_server_id(logged[i].server_message_id);
    return stored && *stored ? (*stored)->body : std::string("?");
  };
  EXPECT_EQ(body(2), "have a look") << "the comment first, trimmed";
  EXPECT_EQ(body(3), "second");
  EXPECT_EQ(body(4), "first");

  // The missing id stands in the middle, so what was done before it and what was not done after it
  // can be told apart: the log grows from 5 to 6.
  app_->window_layer.pending_forward_ids = {first, 987654, second};
  app_->send_current_message();
  wait_for_sends();
  logged = log_.messages("r-direct");
  EXPECT_EQ(logged.size(), 6u) << "the first went, the one after the missing one did not";
  EXPECT_NE(app_->status, "Forwarded 3 message(s).");
  EXPECT_FALSE(app_->status.empty());
}

// Another account signed in by the time the job opens the store: "Account changed", nothing
// sent or stored, not even the comment.
TEST_F(ComposerScreen, AForwardForAnAccountThatIsGoneSendsNothing) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  app_->composer_text = "kept";
  app_->send_current_message();
  wait_for_sends();
  ASSERT_EQ(app_->messages.size(), 1u);
  // The forward is started in the app as usual; the difference is found when the job opens the
  // store. The log and the local page both keep their one message.
  ASSERT_TRUE(store().clear_auth_session());
  app_->window_layer.pending_forward_ids = {app_->messages[0].id};
  app_->composer_text = "a comment";
  app_->send_current_message();
  wait_for_sends();
  EXPECT_EQ(app_->status, "Account changed");
  EXPECT_EQ(log_.messages("r-direct").size(), 1u);
  EXPECT_EQ(store().latest_messages_from(direct, 10, std::nullopt).value().size(), 1u);
}

} // namespace
} // namespace forward_job_tests

namespace delivery_worker_tests {
namespace {

// Three texts of one chat while the server answers slowly: three results, the texts in order.
TEST_F(ComposerScreen, ThreeQuickTextsOfOneChatArriveInOrderWithThreeResults) {
  const int64_t direct = direct_chat();
  api_.wrap([](const fake::Request &request, const fake::Handler &next) {
    // The server handles the message first and only its answer is delayed by 60 ms. Each delivery
    // therefore takes a while, and a queue that did not wait for the previous answer would
    // overlap.
    auto reply = next(request);
    if (request.method == "POST" && request.path.ends_with("/chats/r-direct/messages"))
      return std::move(reply).after(std::chrono::milliseconds(60));
    return reply;
  });
  start();
  app_->select_chat(direct);
  frame();
  for (const char *text : {"one", "two", "three"}) {
    app_->composer_text = text;
    app_->send_current_message();
  }
  // Checked before any frame, so none of the results has been taken in yet: three sends, three
  // entries.
  EXPECT_EQ(app_->send_workers.size(), 3u) << "one result awaited per text";
  wait_for_sends();
  EXPECT_EQ(app_->status, "Message sent in background.");
  const auto logged = log_.messages("r-direct");
  ASSERT_EQ(logged.size(), 3u);
  const std::vector<std::string> expected{"one", "two", "three"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto stored = store().message_by_server_id(logged[i].server_message_id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->body, expected[i]);
  }
}

} // namespace
} // namespace delivery_worker_tests

// The worker child of the transcript requests below is this executable, with the stand-in
// whisper.cpp library on its library path.
extern "C" bool velmora_test_child_main(int argc, char **argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return client_core::voice::VoicePipeline::run_transcription_worker_from_args(args);
}

namespace voice_transcription_tests {
namespace {

namespace fs = std::filesystem;

// The speech model for one test: a script for the stand-in library, which waits for `gate()`
// to exist before it answers when asked to.
class ScriptedModel {
public:
  explicit ScriptedModel(nlohmann::json script, bool gated = false) {
    if (gated) script["gate"] = gate().string();
    std::ofstream(path_) << script.dump();
  }
  // The path is fixed and needs no object, so the constructor can put it into the script and
  // open_gate() can create the same file. What is written into it does not matter.
  static fs::path gate() { return velmora::testing::test_folder() / "gate"; }
  void open_gate() const { std::ofstream(gate()) << "open"; }

private:
  // Must stay ahead of the two variables below: members are initialised in the order they are
  // declared, and the first of them reads this path.
  fs::path path_ = velmora::testing::test_folder() / "ggml-base.bin";
  velmora::testing::ScopedEnv model_{"ORVANE_WHISPER_MODEL", path_.string()};
  // The loader reads this variable when a program starts, so it works for the worker child and not
  // for the test process itself.
  velmora::testing::ScopedEnv library_{"LD_LIBRARY_PATH", FAKE_WHISPER_DIR};
};

// Polls every 20 ms for up to 30 seconds without drawing frames. It fits conditions met by other
// threads, such as what the server has received; anything the app takes in during a frame would
// never come true here.
template <class F> bool eventually(F condition) {
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (condition()) return true;
  return false;
}

class VoiceTranscriptionStart : public ComposerScreen {
protected:
  // Ann's own voice note in the direct chat: a second of a real tone, sent and cached.
  client_core::models::Message sent_note(int64_t chat) {
    const fs::path audio = velmora::testing::test_folder() / "note.ogg";
    auto made = client_core::child_process::run_captured(
        {"gst-launch-1.0", "-q", "audiotestsrc", "wave=sine", "freq=300", "num-buffers=48",
         "samplesperbuffer=1000", "!", "audio/x-raw,rate=48000", "!", "audioconvert", "!",
         "opusenc", "!", "oggmux", "!", "filesink", "location=" + audio.string()},
        {}, 0, 4096);
    EXPECT_TRUE(made && made->exit.success());
    const client_core::service::LocalFile file{audio, false};
    // Sent through the core on the test's own thread, so the note has its server id and its cached
    // file on return and no wait is needed. After a failure an empty message comes back with the
    // expectation recorded.
    auto row = app_->core->send_local_files_typed(
        chat, std::span(&file, 1), "", std::nullopt, client_core::service::VideoSendQuality::P1080,
        client_core::models::MessageKind::voice, std::nullopt);
    EXPECT_TRUE(row) << (row ? "" : row.error().to_string());
    return row ? *row : client_core::models::Message{};
  }
  // Like wait_for_sends(), with a list of its own and twice the time, 800 rounds of 25 ms, as a
  // child process has to start and answer. The frames are needed to take the results in.
  void wait_for_transcriptions() {
    for (int i = 0; i < 800 && !app_->voice_transcription_workers.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      frame();
    }
    ASSERT_TRUE(app_->voice_transcription_workers.empty()) << "a transcription never reported";
  }
  // The statuses in the order the server received them, which lets a test compare the whole course
  // of a job at once.
  std::vector<std::string> server_statuses() {
    std::vector<std::string> out;
    for (const auto &update : extras_.transcriptions())
      out.push_back(nlohmann::json::parse(update)["status"].get<std::string>());
    return out;
  }
};

// The request runs as a job: "Creating transcript…" at once, the message marked as being
// transcribed on the server, a second request ignored while it runs; then the transcript is
// stored and sent sealed, and no exchange file is left.
TEST_F(VoiceTranscriptionStart, ARequestedTranscriptIsStoredAndSentSealed) {
  // The gate keeps the job from ending, so the second request surely meets a running one. The
  // segments are joined as they are and then trimmed: " See you" and " at eight. " become "See you
  // at eight."
  const ScriptedModel model({{"segments", {" See you", " at eight. "}}, {"language", "en"}}, true);
  const std::size_t before = voice_draft_job_tests::transcription_leftovers();
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  const auto note = sent_note(direct);
  app_->start_voice_transcription(note, 1.0);
  EXPECT_EQ(app_->status, "Creating transcript…");
  EXPECT_EQ(app_->voice_transcription_workers.size(), 1U);
  app_->status.clear();
  // The same unchanged copy of the note as in the first call, which was accepted. What stops it is
  // therefore the running job and nothing in the message.
  app_->start_voice_transcription(note, 1.5);
  EXPECT_EQ(app_->status, "") << "a second request does nothing";
  EXPECT_FALSE(app_->toast);
  // Waits for the server and not for the app: the announcement must arrive while the gate is still
  // shut.
  ASSERT_TRUE(eventually([&] { return server_statuses().size() == 1; }));
  EXPECT_EQ(server_statuses(), std::vector<std::string>{"processing"});
  model.open_gate();
  wait_for_transcriptions();
  EXPECT_EQ(app_->status, "Voice message transcribed.");
  EXPECT_FALSE(app_->toast);
  const auto stored = store().message(note.id).value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->voice_transcript, "See you at eight.");
  EXPECT_EQ(stored->voice_transcription_status, "completed");
  EXPECT_EQ(stored->voice_transcript_language, "en");
  EXPECT_EQ(server_statuses(), (std::vector<std::string>{"processing", "completed"}));
  const auto sealed = nlohmann::json::parse(extras_.transcriptions().back());
  EXPECT_EQ(sealed["encrypted_payload"].get<std::string>().find("eight"), std::string::npos);
  EXPECT_EQ(voice_draft_job_tests::transcription_leftovers(), before);
}

// An empty transcript is refused: the job fails with its reason, the server hears "failed".
TEST_F(VoiceTranscriptionStart, AnEmptyTranscriptFailsTheJobAndTheServerHearsSo) {
  // Three spaces are nothing once trimmed. The worker itself succeeds here, so the failure comes
  // from the check of its answer.
  const ScriptedModel model(nlohmann::json{{"segments", {"   "}}});
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  const auto note = sent_note(direct);
  app_->start_voice_transcription(note, 1.0);
  wait_for_transcriptions();
  EXPECT_EQ(app_->status, "Voice transcription failed: voice transcript is empty");
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "Voice transcription failed: voice transcript is empty");
  EXPECT_EQ(server_statuses(), (std::vector<std::string>{"processing", "failed"}));
  EXPECT_EQ(store().message(note.id).value()->voice_transcription_status, "failed");
}

// What is not started: a deleted note, one being transcribed elsewhere, one without its file.
TEST_F(VoiceTranscriptionStart, NotesThatCannotBeTranscribedStartNothing) {
  const ScriptedModel model(nlohmann::json{{"segments", {"x"}}});
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  auto note = sent_note(direct);
  // The copies are changed in memory and the stored note stays as sent. Each request has one
  // obstacle; the deletion is taken back before the status is set, and the status before the file
  // is removed.
  note.deleted_at = 5;
  app_->start_voice_transcription(note, 1.0);
  note.deleted_at.reset();
  note.voice_transcription_status = "processing";
  app_->start_voice_transcription(note, 1.0);
  EXPECT_TRUE(app_->voice_transcription_workers.empty());
  EXPECT_FALSE(app_->toast);
  note.voice_transcription_status = "failed";
  note.attachments.clear();
  app_->start_voice_transcription(note, 2.0);
  EXPECT_TRUE(app_->voice_transcription_workers.empty());
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "The voice-message file is unavailable.");
  // Not even "processing" was announced, so the refusals come before anything is told to the
  // server.
  EXPECT_TRUE(server_statuses().empty());
}

// A job started for one account writes into that account's database, even when another one is
// the program's by the time it ends.
TEST_F(VoiceTranscriptionStart, AJobWritesIntoTheAccountItWasStartedFor) {
  // Gated so that the core can be exchanged while the job is certainly still at work.
  const ScriptedModel model({{"segments", {"Mine."}}}, true);
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  const auto note = sent_note(direct);
  app_->start_voice_transcription(note, 1.0);
  // Another account's database takes the program's core, with a voice note under the same id.
  auto other = client_core::storage::SqliteStore::open(velmora::testing::test_folder() / "other" /
                                                       "messenger.sqlite3");
  ASSERT_TRUE(other);
  // A copy of the path, taken before the next statement destroys the core it comes from.
  const fs::path first_database = app_->core->store().path();
  app_->core.emplace(std::move(*other),
                     client_core::protocol::server_endpoint::ServerEndpoint{api_.base_url(), ""});
  model.open_gate();
  wait_for_transcriptions();
  // Opens the first database again, as the app no longer has it, and reads the result from the
  // file itself.
  auto first = client_core::storage::SqliteStore::open(first_database);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message(note.id).value()->voice_transcript, "Mine.");
  EXPECT_FALSE(app_->core->store().message(note.id).value()) << "nothing went to the other";
}

} // namespace
} // namespace voice_transcription_tests
