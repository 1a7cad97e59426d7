// The main screen's sidebar, chat area and timeline host, headless over a real SQLCipher store
// filled through the client core's own writes.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/channel.hpp"
#include "common/clock.hpp"
#include "records/discussion_types.hpp"
#include "screens/chat_area.hpp"
#include "screens/context_menu.hpp"
#include "screens/message_metadata.hpp"
#include "screens/message_pins.hpp"
#include "screens/read_receipts.hpp"
#include "screens/sidebar.hpp"
#include "screens/timeline.hpp"
#include "shared/polls.hpp"
#include "support/headless_frame_host.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "ui/avatars.hpp"
#include "ui/chat_rows.hpp"
#include "ui/icons.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using app::MessengerApp;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using client_core::models::Message;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;
using client_core::models::NewMessage;
using client_core::service::ClientCore;
using name_effect_ui::UsernamePaint;
using ui::toolkit::Color32;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;
using velmora::testing::HeadlessFrameHost;

// ---- pure parts ------------------------------------------------------------------------------

TEST(ChatAreaLayout, TableOfCases) {
  namespace ca = screens::chat_area;
  // Narrower than 28 points: the content column keeps a width of 1, the composer's text field
  // 40 and the panels 180.
  ca::LayoutInputs narrow;
  // A rectangle is given by its two corners, so this area runs from x 100 to 120 and is 20 points
  // wide.
  narrow.area = {{100, 0}, {120, 700}};
  const auto n = ca::layout(narrow);
  EXPECT_EQ(n.content_width, 1.0f);
  EXPECT_EQ(n.composer_text_width, 40.0f);
  EXPECT_EQ(n.panel_width, 180.0f);
  EXPECT_EQ(n.panel_left, 172.0f);

  struct Rows {
    std::size_t rows;
    float height;
  };
  // No rows count as one, 66 points high. Each further row adds 22 up to three rows, 110, and five
  // rows get no more than three.
  for (const Rows c : {Rows{0, 66}, Rows{1, 66}, Rows{2, 88}, Rows{3, 110}, Rows{5, 110}}) {
    ca::LayoutInputs in;
    in.area = {{0, 0}, {800, 700}};
    in.composer_rows = c.rows;
    const auto l = ca::layout(in);
    EXPECT_EQ(l.composer.height(), c.height) << c.rows;
    // The bottom edge stays 10 points above the area's, so the composer grows upwards.
    EXPECT_EQ(l.composer.max.y, 690.0f);
  }

  ca::LayoutInputs both;
  // The area starts at y 50, so an offset from the area's top and a position on the screen differ
  // here and cannot be mixed up unnoticed.
  both.area = {{0, 50}, {800, 750}};
  both.pinned = true;
  both.call_strip = true;
  const auto b = ca::layout(both);
  ASSERT_TRUE(b.call_strip && b.pinned_slot);
  EXPECT_EQ(b.pinned_slot->min.y, 140.0f);
  EXPECT_EQ(b.call_strip->min.y, 176.0f);
  // The inset is measured from the top of the area, hence the 50 taken off, while the timeline's
  // top below is a screen position. Both leave 18 points under the lowest strip.
  EXPECT_EQ(b.top_inset, b.call_strip->max.y - 50 + 18);
  EXPECT_EQ(b.timeline.min.y, b.call_strip->max.y + 18);
  // The selection bar, under the strips and as high as its slide has come, pushes the messages
  // down; below a point of height it is not there.
  both.selection = 0.5f;
  const auto s = ca::layout(both);
  ASSERT_TRUE(s.selection_bar);
  EXPECT_EQ(s.selection_bar->min.y, s.call_strip->max.y + 8);
  // Half the slide gives 23 points, so the full bar is 46 high. At 0.01 it would be 0.46 of a
  // point, under the limit of one, and it is left out.
  EXPECT_EQ(s.selection_bar->height(), 23.0f);
  EXPECT_EQ(s.timeline.min.y, s.selection_bar->max.y + 18);
  both.selection = 0.01f;
  EXPECT_FALSE(ca::layout(both).selection_bar);

  // Seen from the composer upwards, the typing row stands 8 points above it. With a preview panel
  // the panel takes that place and the row moves to 6 points above the panel.
  ca::LayoutInputs typing;
  typing.area = {{0, 0}, {800, 700}};
  typing.typing = true;
  const auto t = ca::layout(typing);
  EXPECT_EQ(t.typing_row->max.y, t.composer.min.y - 8);
  EXPECT_EQ(t.bottom_inset, 700 - t.typing_row->min.y + 18);
  typing.preview_panel = true;
  const auto tp = ca::layout(typing);
  EXPECT_EQ(tp.preview_panel->max.y, tp.composer.min.y - 8);
  EXPECT_EQ(tp.typing_row->max.y, tp.preview_panel->min.y - 6);
  // In edit mode the typing row stays inside the chat area, like the panel.
  typing.editing = true;
  const auto te = ca::layout(typing);
  EXPECT_EQ(te.typing_row->min.x, 14.0f);
  EXPECT_LE(te.typing_row->max.x, 800.0f - 14.0f);
}

TEST(ColorFromHex, ReadsSixDigitsOrGivesTheDefault) {
  using ui::theme::color_from_hex;
  const Color32 fallback = ui::theme::kDefaultHexColour;
  // Blanks around the value and more than one leading # are dropped before the digits are read.
  EXPECT_EQ(color_from_hex("  ##2a8be0 "), Color32::from_rgb(0x2A, 0x8B, 0xE0));
  EXPECT_EQ(color_from_hex("#C47A38"), Color32::from_rgb(0xC4, 0x7A, 0x38));
  // Each pair is parsed as a number that may carry a sign, so "+A" gives 10. Such a value counts
  // as six characters and is accepted.
  EXPECT_EQ(color_from_hex("#+A+B+C"), Color32::from_rgb(10, 11, 12));
  // Black is a valid result, so a colour of zero must not be taken for a failed read.
  EXPECT_EQ(color_from_hex("000000"), Color32::from_rgb(0, 0, 0));
  // The three-digit short form known from CSS is not expanded.
  EXPECT_EQ(color_from_hex("#fff"), fallback);
  EXPECT_EQ(color_from_hex("#12G456"), fallback);
  // The literal is split because a \x escape takes in all hex digits that follow it, and b, c and
  // d are hex digits. The text is six bytes long, so its length alone does not refuse it.
  EXPECT_EQ(color_from_hex("a\xC3\xA9"
                           "bcd"),
            fallback); // the first pair ends inside "é"
  EXPECT_EQ(color_from_hex(""), fallback);
}

TEST(UsernamePaints, SeparatorsKeysAndMalformedValues) {
  const auto a = Color32::from_rgb(0x11, 0x22, 0x33);
  const auto b = Color32::from_rgb(0x44, 0x55, 0x66);
  // All three separators give the same pair. The part from ";fx1=" on belongs to the effect and
  // not to the colours, and the blanks trimmed include the no-break, ideographic and em spaces.
  for (const char *value : {"#112233->#445566", "#112233..#445566", "#112233|#445566",
                            " #112233 .. #445566 ;fx1={}", "\u00A0#112233\u3000..\u2003#445566"}) {
    const UsernamePaint p = name_effect_ui::username_paint_from_value(value);
    EXPECT_EQ(p.start, a) << value;
    EXPECT_EQ(p.end, b) << value;
  }
  const UsernamePaint solid = name_effect_ui::username_paint_from_value("#112233");
  // A single colour leaves the end unset, which is how a solid name differs from a gradient.
  EXPECT_FALSE(solid.end);
  EXPECT_EQ(solid.start, a);
  // Neither half can be read. The result is still a usable paint: the default colour with no
  // effect.
  const UsernamePaint broken = name_effect_ui::username_paint_from_value("not a colour;fx1=[[[");
  EXPECT_FALSE(broken.end);
  EXPECT_EQ(broken.start, ui::theme::kDefaultHexColour);
  EXPECT_FALSE(broken.effect.active());

  client_core::models::UserProfile me;
  // The key is the name without its leading @ signs and in lower case, so "@@Bob" and the member
  // "bob" share one entry.
  me.username = "@@Bob";
  me.username_color = "#112233";
  me.show_username_color = true;
  ChatMember bob;
  bob.username = "bob";
  bob.username_color = "#445566";
  bob.show_username_color = true;
  // This member has a colour but does not turn on showing it, so no entry is made and the map
  // keeps one key.
  ChatMember hidden;
  hidden.username = "eve";
  hidden.username_color = "#445566";
  const auto paints = screens::timeline::username_paints(me, {{1, {bob, hidden}}});
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints.at("bob").start, b) << "the member's later entry wins";
}

TEST(UnreadAnchor, KeptUntilAnotherChatOpens) {
  using screens::timeline::update_unread_anchor;
  // Gives every message a server id, as a message without one is local and can never be the
  // anchor.
  const auto msg = [](int64_t id, MessageStatus status) {
    Message m;
    m.id = id;
    m.server_message_id = "s" + std::to_string(id);
    m.status = status;
    return m;
  };
  screens::timeline::UnreadAnchor anchor;
  std::vector<Message> list{msg(1, MessageStatus::read)};
  EXPECT_EQ(update_unread_anchor(anchor, 7, list), std::nullopt);
  list.push_back(msg(2, MessageStatus::delivered));
  // The earlier call found nothing unread, and that is not remembered as an answer: the same chat
  // is searched again until there is an anchor.
  EXPECT_EQ(update_unread_anchor(anchor, 7, list), 2);
  list[1].status = MessageStatus::read;
  EXPECT_EQ(update_unread_anchor(anchor, 7, list), 2) << "stays after it is read";
  // All messages are read by now, so the new chat finds none and the anchor of chat 7 is not
  // carried over.
  EXPECT_EQ(update_unread_anchor(anchor, 8, list), std::nullopt);
  // Another account's chat 8 is another chat: its first unread message is looked for again.
  list[1].status = MessageStatus::delivered;
  // The last argument names the account. It is part of what identifies the open chat, so chat 8
  // under 41 is not the chat 8 of the call above.
  EXPECT_EQ(update_unread_anchor(anchor, 8, list, 0, 41), 2);
  list[1].status = MessageStatus::read;
  EXPECT_EQ(update_unread_anchor(anchor, 8, list, 0, 41), 2);
  // The anchor held under account 41 is dropped for 42, and with everything read no other takes
  // its place.
  EXPECT_EQ(update_unread_anchor(anchor, 8, list, 0, 42), std::nullopt);
  // Outgoing, local-only, deleted and system messages never anchor.
  Message out = msg(3, MessageStatus::delivered);
  out.outgoing = true;
  Message local = msg(4, MessageStatus::delivered);
  local.server_message_id.reset();
  Message gone = msg(5, MessageStatus::delivered);
  gone.deleted_at = 1;
  Message system = msg(6, MessageStatus::delivered);
  system.kind = MessageKind::system;
  // Each of the four is delivered but not read and fails for one reason of its own, so a lost
  // check would return that message's id.
  EXPECT_EQ(screens::timeline::first_unread(std::vector{out, local, gone, system}), std::nullopt);
}

TEST(RowHeights, PrefixSumsAndLookups) {
  screens::timeline::RowHeights h;
  // With no rows the answer is still 0, so a caller must check that there are rows before using
  // the index.
  EXPECT_EQ(h.index_at(10), 0u);
  // The rows start at 0, 10, 30, 60 and 100, and the last one ends at 150.
  h.assign({10, 20, 30, 40, 50});
  EXPECT_EQ(h.total(), 150.0f);
  EXPECT_EQ(h.offset_of(3), 60.0f);
  EXPECT_EQ(h.index_at(-5), 0u);
  EXPECT_EQ(h.index_at(9.5f), 0u);
  // A position on the border belongs to the row that starts there: 9.5 is still row 0, and 10 is
  // row 1.
  EXPECT_EQ(h.index_at(10), 1u);
  EXPECT_EQ(h.index_at(59), 2u);
  // Positions outside the list are held to its ends, the first row above and the last one below.
  EXPECT_EQ(h.index_at(1000), 4u);
  // Growing row 1 by 5 moves the start of every later row by 5, so row 2 starts at 35 and position
  // 34 still lies in row 1.
  h.set(1, 25);
  EXPECT_EQ(h.offset_of(2), 35.0f);
  EXPECT_EQ(h.total(), 155.0f);
  EXPECT_EQ(h.index_at(34), 1u);
}

TEST(TimelineLinks, OnlyARouteOrACheckedWebAddressIsOpened) {
  using screens::timeline::LinkAction;
  // The link is judged exactly as it stands: a blank or line break at either end refuses it
  // instead of being trimmed away. Anything that is neither a route nor a web address with a host
  // stays plain text.
  const std::pair<std::string_view, LinkAction> cases[] = {
      {"qiv-route:55.7539,37.6208", LinkAction::route},
      {"https://www.openstreetmap.org/?mlat=55.7&mlon=37.6", LinkAction::web},
      {"http://example.test/a?b=c", LinkAction::web},
      {"qiv-route:95,37.6", LinkAction::text}, // no such latitude
      {"qiv-route:55.7 ,37.6", LinkAction::text},
      {"file:///etc/passwd", LinkAction::text},
      {"smb://server/share", LinkAction::text},
      {"javascript:alert(1)", LinkAction::text},
      {"geo:55.7,37.6", LinkAction::text},
      {"https://", LinkAction::text},
      {"https://exa mple.test/", LinkAction::text},
      {" https://example.test/", LinkAction::text},
      {"https://example.test/\n", LinkAction::text},
      {"", LinkAction::text},
  };
  for (const auto &[link, action] : cases)
    EXPECT_EQ(screens::timeline::link_action(link), action) << link;
}

TEST(TimelineMotion, TheGlideIsClampedAndTheHighlightFadesOut) {
  using screens::timeline::glide_seconds;
  // Short ways are raised to 0.14 s and long ones held to 0.42 s; the 435 points of the next line
  // fall between the limits.
  EXPECT_DOUBLE_EQ(glide_seconds(10, true), 0.14);
  EXPECT_DOUBLE_EQ(glide_seconds(435, true), 0.3);
  EXPECT_DOUBLE_EQ(glide_seconds(50'000, true), 0.42);
  EXPECT_DOUBLE_EQ(glide_seconds(50'000, false), 0.0) << "no animations: at once";
  const auto start = screens::timeline::jump_highlight(0);
  ASSERT_TRUE(start);
  EXPECT_FLOAT_EQ(start->fill_alpha, 76); // 28 × 0.5 + 62, the pulse at its middle
  EXPECT_FLOAT_EQ(start->outline_alpha, 220);
  EXPECT_FLOAT_EQ(start->grow, 3.5f);
  // Asked close to the end of the highlight, where the outline must have lost over four fifths of
  // its strength.
  const auto late = screens::timeline::jump_highlight(3.0);
  ASSERT_TRUE(late);
  EXPECT_LT(late->outline_alpha, start->outline_alpha * 0.2f) << "fading after 1.2 s";
  // No value at all, instead of a fully transparent one, says that the highlight is over; a time
  // before the start gives none either.
  EXPECT_FALSE(screens::timeline::jump_highlight(3.2));
  EXPECT_FALSE(screens::timeline::jump_highlight(-1));
}

TEST(PinNavigation, UnpinningAroundTheShownPin) {
  screens::message_pins::PinNavigation nav;
  // The middle pin is the one removed, so the shown pin can be tested both as the removed one and
  // as one standing behind it.
  const std::vector<int64_t> pins{10, 20, 30}, without_20{10, 30};
  nav.update(pins);
  nav.index = 1;
  EXPECT_EQ(nav.update(without_20), 0u) << "the shown pin is gone: the first one";
  nav.update(pins);
  nav.index = 2;
  // What is kept is the pin's id and not its position: 30 moves from index 2 to index 1.
  EXPECT_EQ(nav.update(without_20), 1u) << "30 stays shown where it now stands";
}

TEST(RowTexts, CutOnClusterBoundariesWithoutControls) {
  using screens::chat_rows::display_body;
  using screens::chat_rows::one_line_text;
  // The newline, the tab and the control character each become one space. The literal is split so
  // that the d is not read as part of the \x07 escape.
  EXPECT_EQ(one_line_text("a\nb\tc\x07"
                          "d",
                          10),
            "a b c d");
  // Four Hebrew letters come back in the same order and uncut, although they take eight bytes.
  EXPECT_EQ(one_line_text("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 10),
            "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
  // A thumbs-up with a skin tone is two scalars: the cut never keeps half of it.
  const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  // Five thumbs are ten scalars, so the limit of 4 forces a cut; one whole thumb and the dots are
  // left.
  std::string thumbs;
  for (int i = 0; i < 5; ++i)
    thumbs += thumb;
  EXPECT_EQ(one_line_text(thumbs, 4), thumb + "...");
  // The byte FF cannot occur in UTF-8. It becomes the replacement character and the text around it
  // stays.
  EXPECT_EQ(one_line_text("bad \xFF byte", 20), "bad \xEF\xBF\xBD byte");

  const std::string huge(100 * 1024, 'x');
  const std::string shown = display_body(huge, 4000);
  // The cut body keeps its 4000 characters in full and the ellipsis comes on top, a single
  // character here where the one-line form uses three dots.
  EXPECT_EQ(shown, std::string(4000, 'x') + "\xE2\x80\xA6");
  std::string emoji_body;
  for (int i = 0; i < 30000; ++i)
    emoji_body += thumb;
  // The limit is odd and each cluster is two scalars, so a cut by count alone would end inside a
  // thumb.
  const std::string cut = display_body(emoji_body, 4001);
  EXPECT_TRUE(cut.ends_with(thumb + "\xE2\x80\xA6")) << "whole clusters only";
  // Unlike the one-line form, a body keeps its line breaks; the escape character still turns into
  // a space.
  EXPECT_EQ(display_body("line\nnext\x1B[0m", 100), "line\nnext [0m");
}

TEST(RowTexts, RelativeTimeAndOnline) {
  using screens::chat_rows::relative_time;
  // Each pair of cases stands on both sides of a limit: 59 seconds are "now", 60 are "1m", and
  // 86400 are the first full day.
  EXPECT_EQ(relative_time(1000 - 59, 1000), "now");
  EXPECT_EQ(relative_time(1000 - 60, 1000), "1m");
  EXPECT_EQ(relative_time(10000 - 3599, 10000), "59m");
  EXPECT_EQ(relative_time(100000 - 86399, 100000), "23h");
  EXPECT_EQ(relative_time(100000 - 86400, 100000), "1d");
  // The true distance does not fit in 64 bits. The expected value is the largest 64-bit number
  // divided by 86400, so the subtraction must stop at that number instead of overflowing.
  EXPECT_EQ(relative_time(INT64_MIN, INT64_MAX), std::to_string(INT64_MAX / 86400) + "d");

  Chat direct;
  direct.kind = ChatKind::direct;
  ChatMember me, other;
  me.public_user_id = 1;
  me.status = "online";
  other.public_user_id = 2;
  std::vector<ChatMember> members{me, other};
  // The 1 is the viewer's own id. The viewer's own "online" does not count; the other member has
  // no status yet.
  EXPECT_FALSE(screens::chat_rows::direct_chat_online(&members, 1, direct));
  // The status is compared without regard to case.
  members[1].status = "ONLINE";
  EXPECT_TRUE(screens::chat_rows::direct_chat_online(&members, 1, direct));
  Chat group;
  group.kind = ChatKind::group;
  EXPECT_FALSE(screens::chat_rows::direct_chat_online(&members, 1, group));
}

TEST(RowTexts, BadgeWidthsAndMuteOffsets) {
  using screens::chat_rows::unread_badge_text;
  using screens::chat_rows::unread_badge_width;
  struct Case {
    int64_t unread;
    std::string text;
    float width;
  };
  // One digit gets the smallest width, 28, two give 32 and three characters 39. From 100 on the
  // text stays "+99", so the badge grows no further.
  for (const Case &c : {Case{1, "1", 28}, Case{9, "9", 28}, Case{99, "99", 32},
                        Case{100, "+99", 39}, Case{123456, "+99", 39}}) {
    EXPECT_EQ(unread_badge_text(c.unread), c.text) << c.unread;
    EXPECT_EQ(unread_badge_width(unread_badge_text(c.unread)), c.width) << c.unread;
  }
  EXPECT_EQ(screens::chat_rows::mute_icon_offset(false), -17.0f);
  EXPECT_EQ(screens::chat_rows::mute_icon_offset(true), -58.0f);
  EXPECT_EQ(screens::chat_rows::chat_title_prefix(ChatKind::group), "@ ");
  EXPECT_EQ(screens::chat_rows::chat_title_prefix(ChatKind::channel), "# ");
  EXPECT_EQ(screens::chat_rows::chat_title_prefix(ChatKind::direct), "");
}

// ---- the sidebar's rules ---------------------------------------------------------------------

TEST(SidebarRules, FilterTable) {
  using screens::sidebar::ChatFilter;
  const auto make = [](int64_t id, ChatKind kind, std::string title) {
    Chat c;
    c.id = id;
    c.kind = kind;
    c.title = std::move(title);
    return c;
  };
  // "Thread" is a group like "Team"; its place in the discussions set below is what keeps it out
  // of the lists.
  const std::vector<Chat> all{make(1, ChatKind::channel, "News"), make(2, ChatKind::channel, "Ads"),
                              make(3, ChatKind::group, "Team"), make(4, ChatKind::direct, "Anna"),
                              make(5, ChatKind::group, "Thread")};
  const std::set<int64_t> discussions{5};
  // The folder holds the discussion too, to show that being in a folder does not bring it back.
  const std::set<int64_t> folder{1, 3, 5};
  struct Case {
    ChatFilter filter;
    std::string query;
    bool in_folder;
    std::vector<int64_t> listed;
  };
  const Case cases[] = {
      {ChatFilter::All, "", false, {1, 2, 3, 4}},
      {ChatFilter::Channels, "", false, {1, 2}},
      {ChatFilter::ChatsAndGroups, "", false, {3, 4}},
      {ChatFilter::All, "", true, {1, 3}},
      {ChatFilter::Channels, "", true, {1}},
      {ChatFilter::ChatsAndGroups, "", true, {3}},
      {ChatFilter::All, "t", false, {3}}, // "Thread" would match, but it is a discussion
      {ChatFilter::All, "n", false, {1, 4}},
      {ChatFilter::Channels, "zzz", false, {}},
  };
  for (const Case &c : cases) {
    std::vector<int64_t> listed;
    // A null folder means no limit by folder, which is not the same as an empty set, where no chat
    // would be a member.
    for (const Chat &chat : all)
      if (screens::sidebar::chat_listed(chat, discussions, c.filter, c.query,
                                        c.in_folder ? &folder : nullptr))
        listed.push_back(chat.id);
    EXPECT_EQ(listed, c.listed) << static_cast<int>(c.filter) << " '" << c.query << "' "
                                << c.in_folder;
  }
}

TEST(SidebarRules, PillsAndSearchWidth) {
  using screens::sidebar::ChatFilter;
  using screens::sidebar::pill_selected;
  using screens::sidebar::SidebarSection;
  EXPECT_TRUE(
      pill_selected(SidebarSection::chats(), ChatFilter::Channels, ChatFilter::Channels, false));
  EXPECT_FALSE(
      pill_selected(SidebarSection::chats(), ChatFilter::Channels, ChatFilter::All, false));
  EXPECT_FALSE(
      pill_selected(SidebarSection::folder(3), ChatFilter::Channels, ChatFilter::Channels, false))
      << "inside a folder the filter holds but no pill is selected";
  EXPECT_FALSE(pill_selected(SidebarSection::chats(), ChatFilter::All, ChatFilter::All, true));
  // From 300 and 191 a fixed 62 points are taken off, 400 is capped at 248, 150 keeps its full
  // width and 80 is raised to 96, wider than the space given.
  for (const auto [w, expected] :
       {std::pair{400.0f, 248.0f}, std::pair{300.0f, 238.0f}, std::pair{191.0f, 129.0f},
        std::pair{150.0f, 150.0f}, std::pair{80.0f, 96.0f}})
    EXPECT_EQ(screens::sidebar::search_field_width(w), expected) << w;
}

// ---- the sidebar search ----------------------------------------------------------------------

// A starter that records each query and keeps the worker's sending side for the test to answer.
struct FakeSearchWorkers {
  using Result = screens::sidebar::SidebarSearchResult;
  // The index of a query here is also the index of its sender, so answer(0, ...) replies to the
  // first search.
  std::vector<std::string> queries;
  // Clearing an entry destroys the sender and so closes its channel, which is how the search
  // notices that its worker is gone.
  std::vector<std::optional<common::channel::Sender<Result>>> senders;

  // The returned function points back at this object, so the object must be alive whenever a
  // search starts.
  screens::sidebar::SidebarSearch::Starter starter() {
    return [this](const std::string &query) {
      auto [sender, receiver] = common::channel::Channel<Result>::unbounded();
      queries.push_back(query);
      senders.emplace_back(std::move(sender));
      // The receiver is a structured binding, which a return statement does not move from by
      // itself, so the move is written out.
      return std::move(receiver);
    };
  }
  // The sender is dropped after its one result, as by a worker that has finished. A second answer
  // to the same index is therefore not possible.
  void answer(std::size_t i, Result result) {
    ASSERT_LT(i, senders.size());
    ASSERT_TRUE(senders[i]->send(std::move(result)));
    senders[i].reset();
  }
  // Closes the channel without a result, like a worker that died on the way.
  void vanish(std::size_t i) { senders.at(i).reset(); }
};

client_core::models::UserSearchResult found_user(std::string username) {
  client_core::models::UserSearchResult u;
  u.username = std::move(username);
  return u;
}

TEST(SidebarSearch, TriggerTable) {
  struct Case {
    std::string typed;
    double at; // seconds after the text changed
    std::vector<std::string> sent;
  };
  // A search needs at least two characters, not counting leading @ signs, and a text that has
  // rested for 0.32 s. The @ is still sent, as in "@ab".
  const Case cases[] = {
      {"a", 5.0, {}},         {"ab", 0.31, {}},
      {"ab", 0.32, {"ab"}},   {"  ab  ", 0.32, {"ab"}}, // trimmed, case kept
      {"@a", 5.0, {}},        {"@@a", 5.0, {}},
      {"@ab", 0.32, {"@ab"}}, {"яб", 0.32, {"яб"}}, // characters, not bytes
      {"", 5.0, {}},
  };
  for (const Case &c : cases) {
    FakeSearchWorkers workers;
    screens::sidebar::SidebarSearch search;
    // This call notes the text and the time it appeared. The next one finds the same text and
    // measures its rest from there.
    search.update(c.typed, 10.0, "stopped", workers.starter());
    search.update(c.typed, 10.0 + c.at, "stopped", workers.starter());
    EXPECT_EQ(workers.queries, c.sent) << "'" << c.typed << "' at " << c.at;
    // Never a second search for the same text while one runs.
    search.update(c.typed, 20.0, "stopped", workers.starter());
    EXPECT_LE(workers.queries.size(), 1u) << c.typed;
  }
}

TEST(SidebarSearch, ALateResultIsDroppedAndOneSearchFollowsForTheFinalText) {
  FakeSearchWorkers workers;
  screens::sidebar::SidebarSearch search;
  // The result tells whether this update accepted an answer from a worker, not whether it started
  // a search.
  const auto step = [&](std::string_view text, double now) {
    return search.update(text, now, "stopped", workers.starter());
  };
  step("ab", 0.0);
  step("ab", 0.4);
  ASSERT_EQ(workers.queries, std::vector<std::string>{"ab"});
  step("abc", 0.5); // typing on never stops the running search
  step("abc", 1.0);
  EXPECT_EQ(workers.queries.size(), 1u) << "one search at a time";
  // The three parts of a result are filled as chats, users and failed steps; the text has changed
  // to "abc" since this search was sent.
  workers.answer(0, {{}, {found_user("ab")}, {}});
  EXPECT_FALSE(step("abc", 1.1)) << "the result for \"ab\" is stale";
  EXPECT_TRUE(search.found_users.empty());
  EXPECT_TRUE(search.completed_query.empty());
  // The update that drops the stale answer also frees the place for a new search and starts it at
  // once, since "abc" has rested from 0.5 to 1.1.
  EXPECT_EQ(workers.queries, (std::vector<std::string>{"ab", "abc"}))
      << "the pause after the last keystroke had long passed";
  workers.answer(1, {{}, {found_user("abc")}, {}});
  EXPECT_TRUE(step("abc", 1.2));
  ASSERT_EQ(search.found_users.size(), 1u);
  EXPECT_EQ(search.found_users[0].username, "abc");
  // This is the text that was searched and not just what stands in the field; it keeps the next
  // updates from asking again.
  EXPECT_EQ(search.completed_query, "abc");
  EXPECT_FALSE(search.error);
  step("abc", 9.0);
  EXPECT_EQ(workers.queries.size(), 2u) << "a completed query is not searched again by itself";
  // Clearing the field drops the users at once.
  step("", 9.1);
  EXPECT_TRUE(search.found_users.empty());
  EXPECT_TRUE(search.completed_query.empty());
}

TEST(SidebarSearch, PartialFailureAndRetryIgnoringThePause) {
  FakeSearchWorkers workers;
  screens::sidebar::SidebarSearch search;
  search.update("ca", 0.0, "stopped", workers.starter());
  search.update("ca", 0.32, "stopped", workers.starter());
  // Both steps failed, yet the worker did answer. That counts as a completed query with an error
  // line, unlike a worker that vanishes.
  workers.answer(0, {{}, {}, {"users: server said 500", "chats: timed out"}});
  EXPECT_TRUE(search.update("ca", 0.4, "stopped", workers.starter()));
  EXPECT_EQ(search.error, "users: server said 500 | chats: timed out");
  EXPECT_EQ(search.completed_query, "ca");
  // Called at once, without any rest of the text: the pause is for typing, and a retry is a
  // deliberate act.
  search.retry("ca", workers.starter());
  EXPECT_EQ(workers.queries, (std::vector<std::string>{"ca", "ca"}));
  search.retry("ca", workers.starter());
  EXPECT_EQ(workers.queries.size(), 2u) << "not while one runs";
  workers.answer(1, {{}, {found_user("carol")}, {}});
  EXPECT_TRUE(search.update("ca", 0.41, "stopped", workers.starter()));
  EXPECT_FALSE(search.error) << "no failed step, no error line";
  EXPECT_EQ(search.found_users.size(), 1u);
  // The limits on the text hold for a retry as well; trimmed, this is a single character.
  search.retry(" c ", workers.starter());
  EXPECT_EQ(workers.queries.size(), 2u) << "one character is never sent";
}

TEST(SidebarSearch, AVanishedWorkerRestartsOnceAfterANewPause) {
  FakeSearchWorkers workers;
  screens::sidebar::SidebarSearch search;
  const auto step = [&](double now) {
    search.update("ca", now, "Server search stopped.", workers.starter());
  };
  step(0.0);
  step(0.32);
  workers.vanish(0);
  step(1.0);
  // The wording is the one the caller passed to update, so it can follow the app's language.
  EXPECT_EQ(search.error, "Server search stopped.");
  EXPECT_EQ(workers.queries.size(), 1u) << "not in the same frame";
  step(1.01);
  EXPECT_EQ(workers.queries.size(), 1u) << "nor in the next one";
  // A wait is still running, so the window knows when to draw again without any input.
  EXPECT_TRUE(search.wait_left(1.01));
  // The loss was noticed at 1.0, and 1.0 plus the pause of 0.32 gives 1.32.
  step(1.32);
  EXPECT_EQ(workers.queries.size(), 2u) << "once the new pause has passed";
  workers.vanish(1);
  // Steps far beyond another pause. A server that keeps failing must not be asked again and again
  // by a window left open.
  for (double now = 1.4; now < 5.0; now += 0.1)
    step(now);
  EXPECT_EQ(workers.queries.size(), 2u) << "at most one automatic restart for a query";
  // With no restart planned there is nothing to wait for, so the idle window is not woken.
  EXPECT_FALSE(search.wait_left(5.0));
  search.retry("ca", workers.starter());
  EXPECT_EQ(workers.queries.size(), 3u) << "Retry still asks";
  // A new text starts afresh.
  search.update("cab", 6.0, "stopped", workers.starter());
  // The worker started by the retry was still out for "ca". Once its channel closes, the new text
  // gets a search of its own.
  workers.vanish(2);
  search.update("cab", 6.5, "stopped", workers.starter());
  search.update("cab", 6.9, "stopped", workers.starter());
  EXPECT_EQ(workers.queries.back(), "cab");
}

TEST(SidebarSearch, LocalMatchOnTitlePreviewOrDescription) {
  Chat chat;
  chat.title = "Проект Ёлка";
  chat.subtitle = "see you at the Harbour";
  chat.description = "Weekly SYNC";
  // The queries are already in lower case, as both functions expect to get them. The Cyrillic
  // titles check that more than ASCII is folded.
  for (const auto &[query, expected] :
       {std::pair{"", true}, std::pair{"ёлка", true}, std::pair{"проект", true},
        std::pair{"harbour", true}, std::pair{"sync", true}, std::pair{"nope", false}}) {
    EXPECT_EQ(screens::sidebar::chat_matches(chat, query), expected) << query;
    // The lowered copy exists beside the direct comparison, and the two must agree on every query
    // or the list would depend on which one was used.
    EXPECT_EQ(screens::sidebar::LoweredChatTexts(chat).matches(query), expected) << query;
  }
}

// ---- context menus ---------------------------------------------------------------------------

TEST(ContextMenu, WhichInputAsksForTheMenu) {
  using ui::toolkit::Key;
  using ui::toolkit::Modifiers;
  using ui::toolkit::PointerButton;
  const Rect widget{{100, 100}, {200, 140}};
  const Rect other{{300, 100}, {400, 140}};
  struct Case {
    std::string name;
    Vec2 at;
    // No button means that the case is driven from the keyboard, with the pointer just resting at
    // its place.
    std::optional<PointerButton> button;
    Modifiers modifiers;
    bool f10;
    bool expected;
  };
  const Case cases[] = {
      {"right click on it", {150, 120}, PointerButton::secondary, {}, false, true},
      {"right click elsewhere", {350, 120}, PointerButton::secondary, {}, false, false},
      {"plain click", {150, 120}, PointerButton::primary, {}, false, false},
      {"ctrl click", {150, 120}, PointerButton::primary, {.ctrl = true}, false, true},
      {"shift+f10 hovered", {150, 120}, std::nullopt, {.shift = true}, true, true},
      {"shift+f10 elsewhere", {350, 120}, std::nullopt, {.shift = true}, true, false},
      {"f10 alone", {150, 120}, std::nullopt, {}, true, false},
  };
  for (const Case &c : cases) {
    // A new context for each case, so no hover, press or focus is left over from the one before.
    ui::toolkit::Headless h({800, 600});
    std::optional<bool> requested;
    std::optional<Vec2> at;
    const auto content = [&](ui::toolkit::Context &ctx) {
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), ui::toolkit::Id::from_text("t"),
                         ctx.screen_rect(), ctx.screen_rect());
      const auto r =
          ui.interact(widget, ui::toolkit::Id::from_text("w"), ui::toolkit::Sense::click_only());
      // The second widget makes "elsewhere" a real target: an input meant for a neighbour must not
      // open the menu of the first.
      ui.interact(other, ui::toolkit::Id::from_text("o"), ui::toolkit::Sense::click_only());
      if (screens::context_menu::context_menu_requested(r)) {
        requested = true;
        at = screens::context_menu::context_menu_position(r);
      }
    };
    h.input().modifiers = c.modifiers;
    if (c.button) {
      h.click(c.at, content, *c.button);
    } else {
      // The key has no position of its own, so the pointer is placed and two passes are drawn
      // first. Which widget is hovered then decides who gets the menu.
      h.move_pointer(c.at);
      h.run(content);
      h.run(content);
      h.press_key(Key::f10, c.modifiers);
      h.run(content);
    }
    EXPECT_EQ(requested.value_or(false), c.expected) << c.name;
    // The place is compared for mouse cases, where the menu must open at the click itself.
    if (c.expected && c.button) EXPECT_EQ(*at, c.at) << c.name;
  }
}

TEST(ContextMenu, PositionAndPopupPlacement) {
  ui::toolkit::Headless h({800, 600});
  const Rect widget{{100, 100}, {200, 140}};
  std::vector<Vec2> positions;
  const auto content = [&](ui::toolkit::Context &ctx) {
    ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), ui::toolkit::Id::from_text("t"),
                       ctx.screen_rect(), ctx.screen_rect());
    const auto r =
        ui.interact(widget, ui::toolkit::Id::from_text("w"), ui::toolkit::Sense::click_only());
    positions.push_back(screens::context_menu::context_menu_position(r));
  };
  h.move_pointer({200, 140}); // the corner: on the edge counts as inside
  h.run(content);
  h.move_pointer({500, 500});
  h.run(content);
  h.remove_pointer();
  h.run(content);
  EXPECT_EQ(positions[0], Vec2(200, 140));
  // The centre of the widget, (150, 120), is also the fallback when there is no pointer at all, as
  // after remove_pointer.
  EXPECT_EQ(positions[1], Vec2(150, 120)) << "pointer elsewhere: the centre";
  EXPECT_EQ(positions[2], Vec2(150, 120));

  using screens::context_menu::popup_rect;
  const Rect screen{{0, 0}, {800, 600}};
  // The popup is pushed back to 8 points from the edge: 800 - 100 - 8 = 692 across and 600 - 50 -
  // 8 = 542 down.
  EXPECT_EQ(popup_rect(screen, {790, 590}, 100, 50, 1).min, Vec2(692, 542));
  EXPECT_EQ(popup_rect(screen, {2, 3}, 100, 50, 1).min, Vec2(8, 8));
  // With 0 as the last argument the popup sits 8 points above its anchor, and -1 gives the same.
  // With 2 it stands on the anchor and goes no further.
  EXPECT_EQ(popup_rect(screen, {300, 300}, 100, 50, 0).min, Vec2(300, 292));
  EXPECT_EQ(popup_rect(screen, {300, 300}, 100, 50, -1).min, Vec2(300, 292));
  EXPECT_EQ(popup_rect(screen, {300, 300}, 100, 50, 2).min, Vec2(300, 300));
  // A screen smaller than the popup and its margins: the top-left margin wins, no abort.
  const Rect tiny = popup_rect({{0, 0}, {200, 150}}, {150, 100}, 350, 300, 1);
  // Holding it to the right edge would give 200 - 350 - 8, a negative place, so the lower limit of
  // 8 has to win.
  EXPECT_EQ(tiny.min, Vec2(8, 8));
  EXPECT_EQ(tiny.size(), Vec2(350, 300));
}

TEST(ContextMenu, AClipboardRefusalIsReported) {
  ui::toolkit::Headless h({800, 600});
  // Static, so that the lambda can write to it without a capture.
  static std::string got;
  const auto ok = screens::context_menu::copy_text_to_system_clipboard(h.ctx(), "link",
                                                                       [](const std::string &t) {
                                                                         got = t;
                                                                         return true;
                                                                       });
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, "link");
  const auto refused = screens::context_menu::copy_text_to_system_clipboard(
      h.ctx(), "text", [](const std::string &) { return false; });
  ASSERT_FALSE(refused);
  // A refused copy must be told to the user, so the failure comes back as a text fit to show and
  // not as a bare false.
  EXPECT_EQ(refused.error(), screens::context_menu::clipboard_failed_text);
}

// ---- the main screen over a real store ------------------------------------------------------

class MainScreenTest : public ::testing::Test {
protected:
  // The store is opened in the test's own folder and the core waits in core_, so a test can fill
  // it before start() builds the app from it.
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without a
    // store.
    ASSERT_TRUE(store);
    core_.emplace(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
    // Tests with fixed pointer positions and row counts rely on this size, for example the
    // wallpaper test and the one with 300 chats.
    host_.headless().input().screen_rect = {{0, 0}, {1180, 760}};
  }

  // start() moves the core into the app and empties core_, so whichever of the two is alive must
  // be picked. This lets the helpers below work before and after start().
  ClientCore &core() { return app_ ? *app_->core : *core_; }

  // Writes to the store alone. A chat added after start() reaches the app's list with its next
  // reload.
  int64_t chat(std::string remote, std::string title, ChatKind kind = ChatKind::group) {
    client_core::models::NewChat c;
    c.remote_id = std::move(remote);
    c.title = std::move(title);
    c.kind = kind;
    auto stored = core().store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  // The message is stored as read, so it starts no unread divider and queues no receipt. Tests
  // that need an unread one build it themselves.
  int64_t incoming(int64_t chat_id, std::string body, int64_t sent_at,
                   MessageKind kind = MessageKind::message) {
    NewMessage m;
    m.chat_id = chat_id;
    // Built from the chat and the time, so a test can name the message again, as the discussion
    // tests do. Two messages of one chat therefore need different times.
    m.server_message_id = "s-" + std::to_string(chat_id) + "-" + std::to_string(sent_at);
    m.kind = kind;
    m.author_name = "bo";
    m.body = std::move(body);
    m.sent_at = sent_at;
    m.status = MessageStatus::read;
    auto stored = core().store().insert_message(m);
    EXPECT_TRUE(stored);
    // A failed write is recorded and 0 is returned, so the test goes on to its end but is already
    // marked as failed.
    return stored ? stored->id : 0;
  }
  void start() {
    // The core is moved from, so start() can be called once in a test. What is in the store by now
    // is what the app loads first.
    app_ = MessengerApp::new_with_core(host_, args_, std::nullopt, std::nullopt, std::move(*core_));
    core_.reset();
  }
  // One pass drawing the sidebar and the chat area in the root view's rectangles.
  void frame() {
    host_.run_frame([&](app::FrameHost &host) {
      ui::probe::begin_pass(host.ctx()); // each frame's widgets only
      velmora::testing::draw_main_screen(*app_, host.ctx(), host.now());
    });
  }
  // A primary click on the widget the probe names, with a frame before and after each step.
  void click(const std::string &id) {
    // Draws once so that the probe knows where the widget is now. Recording must have been
    // switched on before, or nothing is found.
    frame();
    const auto *w = ui::probe::find(host_.ctx(), id);
    // Ends just this helper and not the test that called it; the failure is recorded and the later
    // checks still run.
    ASSERT_NE(w, nullptr) << id;
    // The record belongs to the pass just drawn and the next frame begins a new one, so the centre
    // is taken before another frame() is called.
    host_.headless().move_pointer(w->rect.center());
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    frame();
    frame();
  }
  // The shapes the last pass painted on the background layer.
  std::span<const ui::toolkit::ClippedShape> painted() {
    const auto layer = ui::toolkit::LayerId::background();
    const auto &all = host_.headless().shapes(layer);
    // The smaller of the two counts is used, so the span cannot run past the end of the list.
    return {all.data(), std::min(all.size(), host_.ctx().layer_shape_count(layer))};
  }
  // The top of the painted text that begins with `text`, if it was painted.
  std::optional<float> text_top(std::string_view text) {
    // The first match in painting order wins. A text shape may come without a galley or a job, so
    // both are checked before the text is read.
    for (const auto &clipped : painted())
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape))
        if (t->galley && t->galley->job && t->galley->job->text.starts_with(text)) return t->pos.y;
    return std::nullopt;
  }

  // The same in the chat area only (the sidebar's previews left out).
  std::optional<float> timeline_top(std::string_view text) {
    // A chat's row in the sidebar repeats its last message, so without this edge a text could be
    // found there and taken for the timeline's.
    const float edge = velmora::testing::sidebar_edge(host_.ctx().screen_rect());
    for (const auto &clipped : painted())
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape))
        if (t->galley && t->galley->job && t->galley->job->text.starts_with(text) &&
            t->pos.x > edge)
          return t->pos.y;
    return std::nullopt;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  // Holds the core until start() and is empty afterwards; use core() instead.
  std::optional<ClientCore> core_;
  HeadlessFrameHost host_;
  std::vector<std::string> args_{"/usr/bin/Velmora"};
  // Declared last and so destroyed first, while the host it was built on is still there.
  std::unique_ptr<MessengerApp> app_;
};

TEST_F(MainScreenTest, EmptyStateNamesNoChat) {
  start();
  frame();
  // With an empty store there is no first chat to open at the start.
  EXPECT_FALSE(app_->current_chat_id);
  EXPECT_TRUE(text_top("Выберите диалог слева"));
}

TEST_F(MainScreenTest, AMutedRowShowsItsMuteLabelOrTheEndlessMark) {
  const int64_t team = chat("r-team", "Team");
  const int64_t news = chat("r-news", "News", ChatKind::channel);
  ASSERT_TRUE(core().store().set_chat_muted(team, true));
  ASSERT_TRUE(core().store().set_chat_muted(news, true));
  start();
  // The label is given with blanks at both ends, and the painted text must begin with "30m", so it
  // is trimmed for display.
  app_->mute_labels[team] = " 30m ";
  frame();
  frame();
  EXPECT_TRUE(text_top("30m"));
  EXPECT_TRUE(text_top("\u221E")); // News has no label
}

TEST_F(MainScreenTest, ClickingARowOpensItsChatAndTheMenuButtonOpensTheMenu) {
  const int64_t a = chat("r-a", "Alpha");
  const int64_t b = chat("r-b", "Beta");
  incoming(b, "hello from beta", 100);
  start();
  ui::probe::set_recording(host_.ctx(), true);
  frame();
  frame();
  ASSERT_EQ(app_->current_chat_id, app_->chats[0].id) << "the first chat opens at start";
  // Takes the second chat as the app has sorted the list, so the test does not depend on whether
  // Alpha or Beta comes first.
  const int64_t target = app_->chats[1].id;
  EXPECT_TRUE(target == a || target == b);
  const auto *row = ui::probe::find(host_.ctx(), "chat-row#" + std::to_string(target));
  ASSERT_NE(row, nullptr);
  host_.headless().move_pointer(row->rect.center());
  frame();
  // Press and release come in frames of their own, as the click is complete with the release.
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  EXPECT_EQ(app_->current_chat_id, target);

  const auto *menu = ui::probe::find(host_.ctx(), "sidebar-main-menu");
  ASSERT_NE(menu, nullptr);
  host_.headless().move_pointer(menu->rect.center());
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  EXPECT_TRUE(app_->surfaces.main_menu);
}

TEST_F(MainScreenTest, AFoundChatShowsAfterTheSearchAndTheSidebarDrivesIt) {
  const int64_t alpha = chat("r-a", "Alpha");
  start();
  ui::probe::set_recording(host_.ctx(), true);
  FakeSearchWorkers workers;
  // Replaces the worker that would ask the server, so the test decides when and with what each
  // search ends.
  app_->sidebar_search.starter = workers.starter();
  app_->sidebar_search_text = "Harb";
  // The sidebar's frames start the search once the text has rested.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The rest of 0.32 s passes in the host's time, so frames are drawn until the query is out. The
  // limit of 20 seconds just keeps a failure from hanging.
  while (workers.queries.empty() && std::chrono::steady_clock::now() < until)
    frame();
  ASSERT_EQ(workers.queries, std::vector<std::string>{"Harb"});
  // The worker stored the chat it found; the accepted result reloads the list.
  const int64_t found = chat("r-harbour", "Harbour");
  // Writing to the store does not touch the app's list, so what brings the chat in later is the
  // accepted result.
  ASSERT_FALSE(std::ranges::any_of(app_->chats, [&](const Chat &c) { return c.id == found; }));
  // Users and a failed step in one result: the part that worked is shown and the error stands
  // beside it.
  workers.answer(0, {{}, {found_user("harbour_bot")}, {"users: x"}});
  frame();
  EXPECT_TRUE(std::ranges::any_of(app_->chats, [&](const Chat &c) { return c.id == found; }));
  EXPECT_EQ(app_->sidebar_search.found_users.size(), 1u);
  EXPECT_EQ(app_->sidebar_search.error, "users: x");
  EXPECT_TRUE(ui::probe::find(host_.ctx(), "chat-row#" + std::to_string(found)));
  // The rows are still filtered by the text in the field, "Harb", whatever the server found.
  EXPECT_FALSE(ui::probe::find(host_.ctx(), "chat-row#" + std::to_string(alpha)))
      << "Alpha does not match";
  // This goes past the rule that a completed query is not searched again, like the Retry button.
  app_->search_chats_on_server();
  EXPECT_EQ(workers.queries.size(), 2u);
  EXPECT_TRUE(app_->repaint_inputs(host_.now()).background_jobs) << "polled while it runs";
  // A resting text brings a frame when its pause ends, without any input.
  workers.answer(1, {});
  // The text changes without a drawn frame, so the times below are chosen by the test and not by
  // the host.
  app_->sidebar_search_text = "zz";
  app_->update_sidebar_search(1000.0);
  EXPECT_FALSE(app_->sidebar_search.running);
  const auto deadline = app_->repaint_inputs(1000.1).next_deadline;
  ASSERT_TRUE(deadline);
  // The text was noted at 1000.0 and the question comes at 1000.1, so 0.32 - 0.1 = 0.22 s are
  // left; the rest is room for rounding.
  EXPECT_LE(*deadline, 0.2201);
}

TEST(SidebarSearch, UsersSectionLinesAndUserRowTexts) {
  using Kind = screens::sidebar::SectionLine::Kind;
  // Reduces the layout to the order of its lines, which is what most checks here compare.
  const auto kinds = [](const screens::sidebar::SidebarSearch &search) {
    std::vector<Kind> out;
    for (const auto &line : screens::sidebar::users_section_layout(search).lines)
      out.push_back(line.kind);
    return out;
  };
  screens::sidebar::SidebarSearch search;
  // Set by hand as update would do it for a typed text; without a text there would be nothing for
  // the section to show.
  search.last_seen_query = "ca";
  // Typed, not yet searched: neither "Searching…" nor "No users found".
  EXPECT_EQ(kinds(search), (std::vector{Kind::users_label, Kind::chats_label}));
  // Only the fact that a search runs matters to the layout, so the sending side may be dropped at
  // once here.
  search.running.emplace(screens::sidebar::SidebarSearch::Running{
      common::channel::Channel<screens::sidebar::SidebarSearchResult>::unbounded().second, "ca"});
  EXPECT_EQ(kinds(search), (std::vector{Kind::users_label, Kind::searching, Kind::chats_label}));
  search.running.reset();
  search.completed_query = "ca";
  // The line "no users" needs a completed search. That is what keeps it from flashing up while the
  // user is still typing.
  EXPECT_EQ(kinds(search), (std::vector{Kind::users_label, Kind::no_users, Kind::chats_label}));
  search.found_users = {found_user("carol"), found_user("cat")};
  search.error = "users: 500";
  const auto layout = screens::sidebar::users_section_layout(search);
  // An error does not hide the users that were found: the error and its Retry line follow them.
  EXPECT_EQ(kinds(search), (std::vector{Kind::users_label, Kind::user, Kind::user, Kind::error,
                                        Kind::retry, Kind::chats_label}));
  EXPECT_EQ(layout.lines[2].top - layout.lines[1].top, 62.0f + 6.0f);
  EXPECT_EQ(layout.lines[2].user, 1u);
  EXPECT_GT(layout.height, layout.lines.back().top + layout.lines.back().height);

  EXPECT_EQ(screens::sidebar::user_row_name("@@carol"), "@carol");
  EXPECT_EQ(screens::sidebar::user_row_name("carol"), "@carol");
  // A name of nothing but an @ has no letters to show, and the sign does not get doubled.
  EXPECT_EQ(screens::sidebar::user_row_name("@"), "@");
  // Each part is trimmed and an empty one leaves no blank behind, so " Carol " with no last name
  // is just "Carol".
  EXPECT_EQ(screens::sidebar::user_row_full_name(" Carol ", ""), "Carol");
  EXPECT_EQ(screens::sidebar::user_row_full_name("", " Ray"), "Ray");
  EXPECT_EQ(screens::sidebar::user_row_full_name(" ", "\t"), "");
}

TEST_F(MainScreenTest, TypingAndErasingFilterTheListAsAFreshFilterWould) {
  const int64_t alpha = chat("r-alpha", "Alpha");
  const int64_t alps = chat("r-alps", "Alps");
  const int64_t beta = chat("r-beta", "Beta");
  start();
  ui::probe::set_recording(host_.ctx(), true);
  // Types the text, draws one frame and returns which of the three first chats have a row. It does
  // not look for chats added later.
  const auto shown = [&](std::string text) {
    app_->sidebar_search_text = std::move(text);
    frame();
    std::vector<int64_t> ids;
    for (const int64_t id : {alpha, alps, beta})
      if (ui::probe::find(host_.ctx(), "chat-row#" + std::to_string(id))) ids.push_back(id);
    return ids;
  };
  using Ids = std::vector<int64_t>;
  EXPECT_EQ(shown("a"), (Ids{alpha, alps, beta}));
  EXPECT_EQ(shown("al"), (Ids{alpha, alps}));
  // Going on typing may narrow the rows already found. The steps after this one shorten or replace
  // the text, where rows dropped before must come back.
  EXPECT_EQ(shown("alph"), (Ids{alpha}));
  EXPECT_EQ(shown("al"), (Ids{alpha, alps})) << "erased back";
  EXPECT_EQ(shown("lp"), (Ids{alpha, alps})) << "not a longer query: filtered afresh";
  EXPECT_EQ(shown("lps"), (Ids{alps}));
  EXPECT_EQ(shown("et"), (Ids{beta}));
  // New chats: what was typed before no longer stands for them.
  const int64_t alder = chat("r-alder", "Alder");
  // The new chat must be looked for among all chats: any result kept from an earlier text was made
  // without it.
  app_->reload_chats();
  EXPECT_EQ(shown("et"), (Ids{beta}));
  app_->sidebar_search_text = "al";
  frame();
  EXPECT_TRUE(ui::probe::find(host_.ctx(), "chat-row#" + std::to_string(alder)));
  // Alder matches as well but is not among the three ids asked for, so it does not appear in this
  // result.
  EXPECT_EQ(shown("al"), (Ids{alpha, alps}));
}

TEST_F(MainScreenTest, FoundUsersShowAboveTheChatsAndOpenTheirCard) {
  const int64_t cab = chat("r-cab", "Cab drivers");
  start();
  ui::probe::set_recording(host_.ctx(), true);
  FakeSearchWorkers workers;
  app_->sidebar_search.starter = workers.starter();
  app_->sidebar_search_text = "ca";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (workers.queries.empty() && std::chrono::steady_clock::now() < until)
    frame();
  ASSERT_EQ(workers.queries.size(), 1u);
  // Found with two @ signs and an upper-case status, as a server might send them.
  auto carol = found_user("@@carol");
  carol.public_user_id = 77;
  carol.first_name = "Carol";
  carol.status = "ONLINE";
  // Names that try to break the line: control characters and 10 KB.
  auto odd = found_user("ca\nt\x01" + std::string(10'000, 'x'));
  odd.public_user_id = 78;
  // The users come in this order and are numbered so in the probe: Carol is 0 and the odd name is
  // 1. The error is 200 letters long to test that line too.
  workers.answer(0, {{}, {carol, odd}, {"users: " + std::string(200, 'e')}});
  frame();
  frame();
  const auto *first = ui::probe::find(host_.ctx(), "sidebar-user#0");
  const auto *second = ui::probe::find(host_.ctx(), "sidebar-user#1");
  const auto *retry = ui::probe::find(host_.ctx(), "sidebar-server-search");
  const auto *row = ui::probe::find(host_.ctx(), "chat-row#" + std::to_string(cab));
  ASSERT_TRUE(first && second && retry && row);
  EXPECT_EQ(first->rect.height(), 62.0f);
  // Ten thousand letters and a line break in the second name must not make the rows run into each
  // other.
  EXPECT_LT(first->rect.max.y, second->rect.min.y);
  EXPECT_LT(retry->rect.max.y, row->rect.min.y) << "the chats follow the users section";

  host_.headless().move_pointer(first->rect.center());
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  ASSERT_TRUE(app_->user_card_member);
  // The id shows that the card belongs to the row clicked, the first user of the result.
  EXPECT_EQ(app_->user_card_member->public_user_id, 77);

  // Clearing the field hides the section at once.
  app_->sidebar_search_text.clear();
  frame();
  EXPECT_FALSE(ui::probe::find(host_.ctx(), "sidebar-user#0"));
  EXPECT_FALSE(ui::probe::find(host_.ctx(), "sidebar-server-search"));
}

TEST_F(MainScreenTest, TabsFoldersAndTheRowMenu) {
  const int64_t news = chat("r-news", "News", ChatKind::channel);
  const int64_t team = chat("r-team", "Team");
  const int64_t anna = chat("r-anna", "Anna", ChatKind::direct);
  const int64_t thread = chat("r-thread", "Thread");
  // This record is what turns the group "Thread" into a discussion; its title and kind alone look
  // like any other group.
  discussions_ui::discussion_types::DiscussionInfo info;
  info.channel_id = "r-news";
  info.message_id = "post";
  ASSERT_TRUE(core().store().cache_discussion(thread, info));
  auto work = core().store().create_chat_folder("Work", "");
  ASSERT_TRUE(work);
  ASSERT_TRUE(core().store().set_chat_folder_chat(work->id, news, true));
  ASSERT_TRUE(core().store().set_chat_folder_chat(work->id, team, true));
  start();
  app_->reload_chat_folders();
  ui::probe::set_recording(host_.ctx(), true);
  // The rows of one fresh pass.
  const auto rows = [&] {
    ui::probe::begin_pass(host_.ctx());
    frame();
    std::set<int64_t> ids;
    // The ids are read back from the probe's names; the 9 below is the length of "chat-row#".
    for (const auto &r : ui::probe::records(host_.ctx()))
      if (r.id.starts_with("chat-row#")) ids.insert(std::stoll(r.id.substr(9)));
    return ids;
  };
  frame();
  EXPECT_EQ(rows(), (std::set<int64_t>{news, team, anna})) << "a discussion is never listed";
  click("sidebar-filter-channels");
  EXPECT_EQ(app_->chat_filter, screens::sidebar::ChatFilter::Channels);
  EXPECT_EQ(rows(), (std::set<int64_t>{news}));
  click("sidebar-filter-chats-groups");
  // A pill replaces the filter and does not add to it, so the channel is gone again.
  EXPECT_EQ(rows(), (std::set<int64_t>{team, anna}));

  click("sidebar-folders");
  EXPECT_EQ(app_->sidebar_section, screens::sidebar::SidebarSection::folders());
  EXPECT_TRUE(rows().empty()) << "the folder list replaces the chats";
  // The folder's row counts its chats, News and Team, whatever filter was chosen before.
  EXPECT_TRUE(text_top("2 чатов"));
  click("chat-folder-row#" + std::to_string(work->id));
  EXPECT_EQ(app_->sidebar_section, screens::sidebar::SidebarSection::folder(work->id));
  // The filter for chats and groups chosen above still holds inside the folder, so the channel
  // News is left out although it belongs to it.
  EXPECT_EQ(rows(), (std::set<int64_t>{team})) << "the folder's chats under the chosen filter";
  EXPECT_TRUE(text_top("Work"));
  click("sidebar-folder-back");
  // Back goes up one step, to the folders, and not straight to the chats.
  EXPECT_EQ(app_->sidebar_section, screens::sidebar::SidebarSection::folders());

  // A new folder link shows once the folders reload, and not before.
  click("sidebar-filter-all");
  app_->sidebar_section = screens::sidebar::SidebarSection::folder(work->id);
  EXPECT_EQ(rows(), (std::set<int64_t>{news, team}));
  ASSERT_TRUE(app_->core->store().set_chat_folder_chat(work->id, anna, true));
  // The rows come from the links loaded with the folders, so this write stays unseen until
  // reload_chat_folders below.
  EXPECT_EQ(rows(), (std::set<int64_t>{news, team})) << "no store read on every frame";
  app_->reload_chat_folders();
  frame();
  EXPECT_EQ(rows(), (std::set<int64_t>{news, team, anna}));

  // A right click on a row opens the chat menu there; the open chat stays.
  const auto open_before = app_->current_chat_id;
  frame();
  const auto *row = ui::probe::find(host_.ctx(), "chat-row#" + std::to_string(anna));
  ASSERT_NE(row, nullptr);
  // Off the row's centre on purpose: a menu anchored to the middle of the row instead of the
  // pointer would fail the check below.
  const ui::toolkit::Vec2 at = row->rect.center() + ui::toolkit::Vec2{20, 3};
  host_.headless().move_pointer(at);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, false);
  frame();
  EXPECT_TRUE(app_->surfaces.chat_context_menu);
  // The menu acts on the chat under the pointer, which need not be the open one. It therefore
  // keeps an id of its own.
  EXPECT_EQ(app_->window_layer.context_menu_chat_id, anna);
  EXPECT_EQ(app_->window_layer.chat_context_menu_anchor, at);
  EXPECT_EQ(app_->current_chat_id, open_before);
}

// A selected channel's voice rooms take the list's place: its card, its rooms from the calls
// state (another channel's never), what a locked and an open room do, and Back.
TEST_F(MainScreenTest, AChannelsVoiceRoomsTakeTheListsPlace) {
  const int64_t news = chat("r-news", "News", ChatKind::channel);
  const int64_t team = chat("r-team", "Team");
  start();
  // Fixed to English so that the texts below can be compared word for word.
  app_->language = client_core::localization::AppLanguage::English;
  // The role is set in the app's copy of the list and not in the store, so a reload of the chats
  // would lose it.
  for (auto &c : app_->chats)
    if (c.id == news) c.role = "owner";
  ui::probe::set_recording(host_.ctx(), true);
  const auto shown = [&](const std::string &id) {
    ui::probe::begin_pass(host_.ctx());
    frame();
    return ui::probe::find(host_.ctx(), id) != nullptr;
  };
  app_->select_chat(team);
  EXPECT_FALSE(shown("sidebar-voice-rooms")) << "only a channel has rooms";
  // Called directly, as a group shows no button for it. The state itself must refuse, not just the
  // button be hidden.
  app_->toggle_voice_rooms();
  EXPECT_FALSE(app_->calls.ui.rooms.sidebar_chat);
  app_->select_chat(news);
  ASSERT_TRUE(shown("sidebar-voice-rooms"));
  click("sidebar-voice-rooms");
  ASSERT_EQ(app_->calls.ui.rooms.sidebar_chat, news);
  EXPECT_TRUE(shown("chat-row#" + std::to_string(news))) << "the channel's own card";
  EXPECT_FALSE(shown("chat-row#" + std::to_string(team))) << "no chat list below";
  EXPECT_TRUE(text_top("No voice rooms yet"));
  EXPECT_TRUE(shown("voice-room-create")) << "the owner may make rooms";

  // A room that can be joined. The two rooms below are copies of it and each changes just what its
  // case needs, so no other difference can explain the result.
  client_core::call_types::VoiceRoom open;
  open.id = "room-open";
  open.chat_id = "r-news";
  open.name = "Lobby";
  open.can_join = true;
  client_core::call_types::VoiceRoom locked = open;
  locked.id = "room-locked";
  locked.name = "Vault";
  // An hour ahead, far enough that the lock cannot run out while the test runs.
  locked.blocked_until = common::clock::now_unix() + 3600;
  client_core::call_types::VoiceRoom elsewhere = open;
  elsewhere.id = "room-elsewhere";
  elsewhere.chat_id = "r-team";
  // Written straight into the snapshot that the panel draws from, as no call worker runs here to
  // deliver it.
  app_->calls.ui.snapshot.voice_rooms = {open, locked, elsewhere};
  EXPECT_TRUE(shown("voice-room#room-open"));
  EXPECT_TRUE(shown("voice-room#room-locked"));
  EXPECT_FALSE(shown("voice-room#room-elsewhere"));
  EXPECT_TRUE(text_top("Public \u00B7 0"));
  EXPECT_TRUE(text_top("Locked \u00B7 0"));

  EXPECT_FALSE(shown("voice-rooms-status")) << "no status line before a click";
  click("voice-room#room-locked");
  // The refusal is given in the status text and no join is queued, so nothing is sent for a room
  // known to be locked.
  EXPECT_TRUE(app_->status.starts_with("Room locked until ")) << app_->status;
  EXPECT_FALSE(app_->calls.ui.pending_action);
  // The status line shows under the rooms, with the lock's day and time.
  EXPECT_TRUE(shown("voice-rooms-status"));
  EXPECT_TRUE(text_top(app_->status));
  EXPECT_GT(ui::probe::find(host_.ctx(), "voice-rooms-status")->rect.min.y,
            ui::probe::find(host_.ctx(), "voice-room#room-locked")->rect.max.y);
  // A text another screen wrote since is not the panel's to show.
  app_->status = "Link copied.";
  EXPECT_FALSE(shown("voice-rooms-status"));
  click("voice-room#room-open");
  ASSERT_TRUE(app_->calls.ui.pending_action);
  // The queued action must be a join and must name the room clicked, not merely be some action.
  const auto *join = std::get_if<client_core::call_types::call_action::Join>(
      &app_->calls.ui.pending_action->value);
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->call_id, "room-open");
  EXPECT_TRUE(app_->pending_permission) << "the microphone is asked";

  click("voice-rooms-back");
  EXPECT_FALSE(app_->calls.ui.rooms.sidebar_chat);
  EXPECT_TRUE(shown("chat-row#" + std::to_string(team))) << "the list is back";
}

TEST_F(MainScreenTest, StaffSeeOnlyTheRoomPowersTheirChannelsRulesGrant) {
  const int64_t news = chat("r-news", "News", ChatKind::channel);
  start();
  app_->language = client_core::localization::AppLanguage::English;
  // Staff but not the owner: what an admin may do comes from the channel's rules, where the owner
  // above needed none.
  for (auto &c : app_->chats)
    if (c.id == news) c.role = "admin";
  ui::probe::set_recording(host_.ctx(), true);
  const auto shown = [&](const std::string &id) {
    frame();
    return ui::probe::find(host_.ctx(), id) != nullptr;
  };
  client_core::call_types::VoiceRoom room;
  room.id = "room-open";
  room.chat_id = "r-news";
  room.name = "Lobby";
  room.is_private = true;
  // A lock that ended a second ago. The room must read as private and not as locked although the
  // field is still set.
  room.blocked_until = common::clock::now_unix() - 1;
  app_->calls.ui.snapshot.voice_rooms = {room};
  app_->select_chat(news);
  app_->calls.ui.rooms.sidebar_chat = news;

  // Each power is a flag of its own in the rules, kept under the channel's remote id.
  app_->calls.ui.snapshot.room_rules["r-news"].create = true;
  EXPECT_TRUE(shown("voice-room#room-open"));
  EXPECT_TRUE(text_top("Private \u00B7 0")) << "a lock in the past is over";
  EXPECT_TRUE(shown("voice-room-create"));
  EXPECT_FALSE(shown("voice-room-settings#room-open")) << "creating alone manages nothing";

  // All flags are cleared first, so from here on deleting is the one power left.
  app_->calls.ui.snapshot.room_rules["r-news"] = {};
  app_->calls.ui.snapshot.room_rules["r-news"].remove = true;
  EXPECT_FALSE(shown("voice-room-create"));
  // Any power over existing rooms brings the settings button, even if deleting is the only one.
  ASSERT_TRUE(shown("voice-room-settings#room-open"));
  const auto *card = ui::probe::find(host_.ctx(), "voice-room#room-open");
  ASSERT_NE(card, nullptr);
  host_.headless().move_pointer(card->rect.center());
  frame();
  // The secondary button opens the room's menu; a primary click on the same card would join the
  // room.
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, false);
  frame();
  EXPECT_TRUE(shown("voice-room-delete"));
  EXPECT_FALSE(shown("voice-room-rename"));
  EXPECT_FALSE(shown("voice-room-privacy"));
  EXPECT_FALSE(shown("voice-room-temporary-lock"));
  EXPECT_FALSE(app_->calls.ui.pending_action) << "the menu's click is no join";
  click("voice-room-delete");
  EXPECT_FALSE(shown("voice-room-delete")) << "the menu closes";
  // The delete was tried and refused because no worker is there to carry it out. An error is proof
  // that the menu entry reached that point.
  ASSERT_TRUE(app_->calls.ui.error) << "no call worker here: the gate says so";
  EXPECT_FALSE(app_->calls.ui.rooms.editor);

  click("voice-room-settings#room-open");
  ASSERT_TRUE(app_->calls.ui.rooms.editor);
  // The settings button opens the same editor as creating a room, so this flag is what makes it
  // change the room instead of adding one.
  EXPECT_FALSE(app_->calls.ui.rooms.editor->is_new);
  EXPECT_EQ(app_->calls.ui.rooms.editor->room.id, "room-open");
}

TEST_F(MainScreenTest, TheFolderListHintAndTheCreateButton) {
  start();
  // Set directly instead of through a click, as the way there is tested with the tabs above.
  app_->sidebar_section = screens::sidebar::SidebarSection::folders();
  ui::probe::set_recording(host_.ctx(), true);
  frame();
  EXPECT_TRUE(text_top("Создайте папки с нужными чатами"));
  const auto *create = ui::probe::find(host_.ctx(), "sidebar-create-folder");
  ASSERT_NE(create, nullptr);
  host_.headless().move_pointer(create->rect.center());
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  EXPECT_TRUE(app_->folder_windows.folder_editor_open);
  // No folder id means that saving makes a new folder and does not change an existing one.
  EXPECT_FALSE(app_->folder_windows.editing_folder_id);
}

TEST_F(MainScreenTest, ALongListLaysOutOnlyTheRowsInView) {
  for (int i = 0; i < 300; ++i)
    chat("r-" + std::to_string(i), "Chat " + std::to_string(i));
  start();
  ui::probe::set_recording(host_.ctx(), true);
  frame();
  std::size_t rows = 0;
  for (const auto &r : ui::probe::records(host_.ctx()))
    rows += r.id.starts_with("chat-row#") ? 1 : 0;
  // The window is 760 points high, so about ten rows fit. The lower bound guards against a list
  // that draws nothing, the upper one against laying out all 300.
  EXPECT_GT(rows, 5u);
  EXPECT_LT(rows, 12u);
}

TEST_F(MainScreenTest, TwoChatSwitchesRestartTheFadeEachTime) {
  const int64_t a = chat("r-a", "Alpha");
  const int64_t b = chat("r-b", "Beta");
  start();
  // The texture number 77 marks the wallpaper among the painted shapes; nothing needs to be loaded
  // for it.
  app_->background_texture = ui::glass::Wallpaper{77, {1600, 900}};
  const auto wallpaper_alpha = [&]() -> int {
    for (const auto &clipped : painted())
      if (const auto *r = std::get_if<ui::toolkit::RectShape>(&clipped.shape))
        if (r->fill_texture == 77) return r->fill.a;
    // Minus one cannot be an alpha, so a wallpaper that was not painted fails every check below
    // instead of passing for transparent.
    return -1;
  };
  app_->select_chat(a);
  // Enough frames for the fade of the first switch to end, so that the next switch starts from
  // full strength.
  for (int i = 0; i < 30; ++i)
    frame();
  EXPECT_EQ(wallpaper_alpha(), 255);
  app_->select_chat(b);
  frame();
  // A switch sets the wallpaper back to 35 percent, about 89 of 255, and the following frames
  // bring it up again.
  EXPECT_NEAR(wallpaper_alpha(), 0.35 * 255, 3);
  for (int i = 0; i < 6; ++i)
    frame();
  EXPECT_GT(wallpaper_alpha(), 0.6 * 255);
  // The second switch comes in the middle of a fade. Going on from the strength reached so far
  // would fail the check below.
  app_->select_chat(a);
  frame();
  EXPECT_NEAR(wallpaper_alpha(), 0.35 * 255, 3) << "0.1 s later the fade starts over";
}

TEST_F(MainScreenTest, TheWallpaperCoversTheArea) {
  start();
  struct Case {
    Vec2 texture;
    bool cut_sides;
  };
  frame();
  // The sidebar takes 0.31 of the width, held to 310..390. Here that is 365.8, which leaves an
  // area of 814.2 by 760.
  const Rect area{{std::clamp(0.31f * 1180, 310.0f, 390.0f), 0}, {1180, 760}};
  const float area_aspect = area.width() / area.height();
  // A picture of the area's own shape, one much wider and one much taller. They need no cut, a cut
  // at the sides and a cut in height.
  for (const Case c : {Case{{area.width(), area.height()}, false}, Case{{2000, 500}, true},
                       Case{{500, 2000}, false}}) {
    app_->background_texture = ui::glass::Wallpaper{91, c.texture};
    frame();
    std::optional<Rect> uv;
    for (const auto &clipped : painted())
      if (const auto *r = std::get_if<ui::toolkit::RectShape>(&clipped.shape))
        if (r->fill_texture == 91) uv = r->uv;
    ASSERT_TRUE(uv);
    const float ta = c.texture.x / c.texture.y;
    if (c.cut_sides) {
      // The area's aspect is about 1.07 and the picture's is 4, so about 0.27 of its width is
      // seen, cut equally on both sides.
      const float s = area_aspect / ta;
      EXPECT_NEAR(uv->min.x, (1 - s) * 0.5f, 1e-4);
      EXPECT_NEAR(uv->width(), s, 1e-4);
      EXPECT_NEAR(uv->min.y, 0.0f, 1e-4);
    } else {
      // For the tall picture 0.25 / 1.07 gives about 0.23 of its height. The picture of equal
      // shape gives 1, and the limit keeps rounding from going above it.
      const float s = std::min(ta / area_aspect, 1.0f);
      // The factor 0.48 instead of 0.5 puts the cut slightly above the middle, so a little more is
      // taken off at the bottom.
      EXPECT_NEAR(uv->min.y, (1 - s) * 0.48f, 1e-4);
      EXPECT_NEAR(uv->height(), s, 1e-4);
      EXPECT_NEAR(uv->min.x, 0.0f, 1e-4);
      EXPECT_NEAR(uv->width(), 1.0f, 1e-4);
    }
  }
}

// A read outgoing message shows its time with room for the check mark; the others name their
// status after a bar.
TEST_F(MainScreenTest, AnOutgoingMessageReadOnTheOtherSideShowsItsCheckMark) {
  const int64_t c = chat("r-read", "Read", ChatKind::direct);
  int n = 0;
  // The counter n makes the texts and times differ: the synced message is sent at 1001 and the
  // read one at 1002.
  for (const MessageStatus status : {MessageStatus::synced, MessageStatus::read}) {
    NewMessage m;
    m.chat_id = c;
    m.server_message_id = "s-read-" + std::to_string(++n);
    m.outgoing = true;
    m.author_name = "me";
    m.body = "sent " + std::to_string(n);
    m.sent_at = 1000 + n;
    m.status = status;
    ASSERT_TRUE(core().store().insert_message(m));
  }
  start();
  app_->select_chat(c);
  frame();
  frame();
  const auto painted_line = [&](std::string_view line) {
    for (const auto &clipped : painted())
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape))
        if (t->galley && t->galley->job && t->galley->job->text == line) return true;
    return false;
  };
  // The clock text comes from the same function the screen uses, so the test does not depend on
  // the machine's time zone.
  const std::string synced = screens::message_metadata::message_clock_time(1001) + " | synced";
  // The six blanks keep the room in which the check mark is drawn.
  const std::string read = screens::message_metadata::message_clock_time(1002) + "      ";
  EXPECT_TRUE(painted_line(synced));
  EXPECT_TRUE(painted_line(read));
  EXPECT_FALSE(painted_line(screens::message_metadata::message_clock_time(1002) + " | read"));
}

TEST_F(MainScreenTest, ScrolledToTheTopTheOlderPageLoadsOnceAndTheViewKeepsItsPlace) {
  const int64_t c = chat("r-long", "Long");
  for (int i = 0; i < 250; ++i)
    incoming(c, "message " + std::to_string(i), 1000 + i);
  start();
  app_->select_chat(c);
  frame();
  // A page holds 100 messages and the newest come first, so the list starts at "message 150" and
  // older ones are still in the store.
  ASSERT_EQ(app_->messages.size(), 100u);
  EXPECT_TRUE(text_top("message 249"));
  // Up to the top of the loaded page in one turn of the wheel.
  host_.headless().move_pointer({800, 400});
  host_.headless().scroll({0, 1e6f});
  frame();
  // Once the user has scrolled away, the view must no longer be pulled down to the newest message.
  EXPECT_FALSE(app_->keep_messages_at_newest);
  ASSERT_EQ(app_->messages.size(), 100u);
  // The oldest message of the loaded page, now at the top. Its place is what must not change when
  // older rows come in above it.
  const auto before = text_top("message 150");
  ASSERT_TRUE(before);
  // The page comes from a job of its own; the frame puts it in.
  ASSERT_TRUE(app_->media_jobs.older_page_loading);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // These frames take in finished loads and draw nothing. The view is therefore first drawn again
  // by the frame() after the loop.
  while (app_->media_jobs.older_page && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    host_.run_frame([&](app::FrameHost &host) { app_->apply_media_loads(host); });
  }
  frame();
  const auto after = text_top("message 150");
  ASSERT_TRUE(after) << "the row that was shown is still shown";
  // A hundred rows were put in above this one, so the scroll offset must have grown by their whole
  // height.
  EXPECT_NEAR(*after, *before, 1.0f);
  ASSERT_EQ(app_->messages.size(), 200u);
  EXPECT_EQ(app_->messages.front().body, "message 50");
  // The view now stands a page below the new top, so further frames must not ask for the next page
  // although 50 messages are left.
  for (int i = 0; i < 5; ++i)
    frame();
  EXPECT_FALSE(app_->media_jobs.older_page) << "one page per arrival at the top";
}

TEST_F(MainScreenTest, ADiscussionShowsItsPostFirstWithoutStoringIt) {
  const int64_t channel = chat("r-channel", "News", ChatKind::channel);
  incoming(channel, "the post", 100);
  const int64_t thread = chat("r-thread", "Comments");
  incoming(thread, "first comment", 200);
  // A discussion names its post by the channel's remote id and the message's server id, not by the
  // local ids used in the rest of the test.
  discussions_ui::discussion_types::DiscussionInfo info;
  info.channel_id = "r-channel";
  // Rebuilds the server id that incoming() gave the post, from the local chat id and the time 100.
  info.message_id = "s-" + std::to_string(channel) + "-100";
  ASSERT_TRUE(core().store().cache_discussion(thread, info));
  start();
  app_->select_chat(thread);
  frame();
  const auto post = text_top("the post");
  const auto comment = text_top("first comment");
  ASSERT_TRUE(post && comment);
  EXPECT_LT(*post, *comment);
  // The post is drawn from elsewhere. Code that goes through the messages of this chat must not
  // count on finding it there.
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages.front().body, "first comment");
}

TEST_F(MainScreenTest, ADiscussionsPostIsNeverSelectedNorGivenAMenu) {
  const int64_t channel = chat("r-channel", "News", ChatKind::channel);
  const int64_t post = incoming(channel, "the post", 100);
  const int64_t thread = chat("r-thread", "Comments");
  const int64_t comment = incoming(thread, "first comment", 200);
  // The post keeps its own local id, from the channel, while the timeline shows another chat. The
  // checks below are made with that id.
  discussions_ui::discussion_types::DiscussionInfo info;
  info.channel_id = "r-channel";
  info.message_id = "s-" + std::to_string(channel) + "-100";
  ASSERT_TRUE(core().store().cache_discussion(thread, info));
  start();
  ui::probe::set_recording(host_.ctx(), true);
  app_->select_chat(thread);
  frame();
  app_->selection_mode = true;
  // One message is chosen beforehand, so that the click on the post can neither add to the
  // selection nor end it unnoticed.
  app_->selected_message_ids = {comment};
  frame();
  frame();
  EXPECT_FALSE(ui::probe::find(host_.ctx(), "selection-marker#" + std::to_string(post)));
  EXPECT_TRUE(ui::probe::find(host_.ctx(), "selection-marker#" + std::to_string(comment)));
  click("timeline-message#" + std::to_string(post));
  EXPECT_EQ(app_->selected_message_ids, std::set<int64_t>{comment});
  // Outside the selection mode a right click would open a message's menu, so the post is tested
  // for that as well.
  app_->selection_mode = false;
  frame();
  const auto *shown = ui::probe::find(host_.ctx(), "timeline-message#" + std::to_string(post));
  ASSERT_NE(shown, nullptr);
  host_.headless().move_pointer(shown->rect.center());
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::secondary, false);
  frame();
  // A menu would offer actions for a message that is not in this chat's list.
  EXPECT_FALSE(app_->surfaces.message_context_menu);
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages.front().id, comment);
}

TEST_F(MainScreenTest, ADiscussionsRulesAndPostComeWithTheChatListNotFromEachFrame) {
  const int64_t channel = chat("r-channel", "News", ChatKind::channel);
  incoming(channel, "the post", 100);
  const int64_t thread = chat("r-thread", "Comments");
  incoming(thread, "first comment", 200);
  discussions_ui::discussion_types::DiscussionInfo info;
  info.channel_id = "r-channel";
  info.message_id = "s-" + std::to_string(channel) + "-100";
  info.rules = {false, false, true, true}; // video notes only
  ASSERT_TRUE(core().store().cache_discussion(thread, info));
  // The sidebar's row of the channel shows the post too: the timeline's is the second.
  const auto posts = [&] {
    int n = 0;
    for (const auto &clipped : painted())
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape))
        n += t->galley && t->galley->job && t->galley->job->text == "the post" ? 1 : 0;
    return n;
  };
  start();
  app_->select_chat(thread);
  frame();
  // One in the channel's sidebar row and one above the comments. The count tells the timeline's
  // from the sidebar's without looking at positions.
  EXPECT_EQ(posts(), 2);
  EXPECT_TRUE(app_->composer_video_mode) << "the record button is forced to video";

  // The store changes behind the window: the frames go on with the copy of the last load.
  info.message_id = "s-missing";
  info.rules = {true, true, false, true}; // voice notes only
  ASSERT_TRUE(core().store().cache_discussion(thread, info));
  // Reading the record from the store in every frame would show up here as a changed count or
  // button.
  frame();
  frame();
  EXPECT_EQ(posts(), 2);
  EXPECT_TRUE(app_->composer_video_mode);

  // The chat list's next load brings the new record to the timeline and the composer.
  app_->reload_chats();
  frame();
  frame();
  EXPECT_EQ(posts(), 1) << "the record names a post this device does not have";
  EXPECT_TRUE(text_top("first comment"));
  EXPECT_FALSE(app_->composer_video_mode) << "forced to voice now";
}

TEST_F(MainScreenTest, SelectionToggleEndsTheModeOnTheLastMessage) {
  const int64_t c = chat("r-c", "C");
  const int64_t m = incoming(c, "one", 100);
  const int64_t sys = incoming(c, "joined", 101, MessageKind::system);
  start();
  app_->select_chat(c);
  app_->selection_mode = true;
  app_->selected_message_ids = {m};
  // The result is passed in directly, with all its other fields left empty, as if the timeline had
  // reported just this click.
  screens::timeline::apply_timeline_result(*app_, {.clicked_message_id = sys});
  EXPECT_EQ(app_->selected_message_ids, std::set<int64_t>{m}) << "system messages are not selected";
  screens::timeline::apply_timeline_result(*app_, {.clicked_message_id = m});
  EXPECT_TRUE(app_->selected_message_ids.empty());
  // An empty selection would leave the mode on with nothing to act on, so taking out the last
  // message also ends it.
  EXPECT_FALSE(app_->selection_mode);
}

// Messages around local midnight in Berlin, as the timeline lays out its day dividers.
class TimelineDays : public MainScreenTest {
protected:
  // The time zone is a member and so already set when this runs. tzset makes the C library read it
  // before any date is computed.
  void SetUp() override {
    MainScreenTest::SetUp();
    tzset();
  }
  void TearDown() override { tzset(); }
  // The timeline's texts equal to `text` (the sidebar's left out).
  int painted_in_timeline(std::string_view text) {
    // Texts left of the edge belong to the sidebar, whose rows may show the same day or message.
    const float edge = velmora::testing::sidebar_edge(host_.ctx().screen_rect());
    // Counts instead of stopping at the first match, as a second divider for the same day is the
    // fault looked for.
    int n = 0;
    for (const auto &clipped : painted())
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape))
        if (t->galley && t->galley->job && t->galley->job->text == text && t->pos.x > edge) ++n;
    return n;
  }
  velmora::testing::ScopedEnv tz_{"TZ", "Europe/Berlin"};
};

// 2026-03-05 23:59 in Berlin (UTC+1).
constexpr int64_t kMidnightEve = 1'772'751'540;

TEST_F(TimelineDays, OneDividerPerLocalDay) {
  const int64_t c = chat("r-days", "Days");
  // The three messages fall at 22:59 and 23:59 on March 5 and at 00:01 on March 6, so just two
  // minutes separate the two days.
  incoming(c, "evening", kMidnightEve - 3600);
  incoming(c, "late", kMidnightEve);
  incoming(c, "after midnight", kMidnightEve + 120);
  start();
  app_->select_chat(c);
  frame();
  frame();
  ASSERT_TRUE(timeline_top("after midnight"));
  namespace meta = screens::message_metadata;
  // The expected labels must be in the language the app started with, whichever that is.
  const bool english = app_->english();
  EXPECT_EQ(painted_in_timeline(meta::message_date_label(kMidnightEve, english)), 1)
      << "two messages of one day under one divider";
  EXPECT_EQ(painted_in_timeline(meta::message_date_label(kMidnightEve + 120, english)), 1);
  // A fixed text, so that a label with the wrong day cannot agree with itself in the two checks
  // above.
  EXPECT_EQ(meta::message_date_label(kMidnightEve + 120, true), "March 6");
  EXPECT_LT(*timeline_top("late"), *timeline_top("after midnight"));
}

TEST_F(MainScreenTest, TheUnreadDividerStaysAboveItsMessage) {
  const int64_t c = chat("r-unread", "Unread");
  for (int i = 0; i < 3; ++i)
    incoming(c, "seen " + std::to_string(i), 100 + i);
  std::vector<int64_t> unread;
  // Built by hand because incoming() stores its messages as read, and a read message never starts
  // the divider.
  for (int i = 0; i < 3; ++i) {
    NewMessage m;
    m.chat_id = c;
    m.server_message_id = "s-new-" + std::to_string(i);
    m.author_name = "bo";
    m.body = "new " + std::to_string(i);
    m.sent_at = 200 + i;
    m.status = MessageStatus::delivered;
    auto stored = core().store().insert_message(m);
    ASSERT_TRUE(stored);
    unread.push_back(stored->id);
  }
  start();
  app_->select_chat(c);
  // Checks the order from top to bottom: the upper message, the divider, the lower message. All
  // three must be painted for it to hold.
  const auto divider_between = [&](std::string_view above, std::string_view below) {
    const auto d = timeline_top(app_->tr("Непрочитанные сообщения", "Unread messages"));
    const auto a = timeline_top(above), b = timeline_top(below);
    return d && a && b && *a < *d && *d < *b;
  };
  frame();
  frame();
  EXPECT_TRUE(divider_between("seen 2", "new 0"));
  // The first two are read and another one comes in: the divider stays where it was.
  for (Message &m : app_->messages)
    if (m.id == unread[0] || m.id == unread[1]) m.status = MessageStatus::read;
  // A copy of the last message with an id, a server id and a time of its own, so it counts as one
  // more message below it.
  Message later = app_->messages.back();
  later.id += 100;
  later.server_message_id = "s-new-9";
  later.body = "new 9";
  later.sent_at = 300;
  app_->messages.push_back(later);
  // The list was changed by hand, so its revision has to be raised by hand too; it marks the list
  // as a new one for the timeline.
  ++app_->messages_revision;
  frame();
  frame();
  EXPECT_TRUE(timeline_top("new 9"));
  // The first message that is still unread is now "new 2", so a divider worked out afresh would
  // have moved down by two rows.
  EXPECT_TRUE(divider_between("seen 2", "new 0"));
}

TEST_F(MainScreenTest, ReceiptsWaitForAFocusedUncoveredViewThatIsNotMoving) {
  const int64_t c = chat("r-receipts", "Receipts");
  NewMessage m;
  m.chat_id = c;
  m.server_message_id = "s-unread";
  m.author_name = "bo";
  m.body = "unread one";
  m.sent_at = 500;
  m.status = MessageStatus::delivered;
  ASSERT_TRUE(core().store().insert_message(m));
  // Sent earlier and already read. It serves as the target of the jump below and must not be
  // queued itself.
  const int64_t before = incoming(c, "read one", 400);
  start();
  auto &receipts = screens::read_receipts::state(host_.ctx());
  // Set by hand here so that shown messages are queued; the tests have no server connection that
  // would do it.
  receipts.bound = true;
  app_->select_chat(c);
  // Empties the queue, applies one change and draws one frame. What is queued afterwards therefore
  // comes from that frame alone.
  const auto queued_after = [&](const std::function<void()> &change) {
    receipts.pending.clear();
    change();
    frame();
    return !receipts.pending.empty();
  };
  frame();
  frame();
  EXPECT_TRUE(queued_after([] {}));
  EXPECT_EQ(receipts.pending, (std::set<std::string>{"s-unread"})) << "only the unread one";
  // A jump moves the view this frame: nothing it passes is read; the next frame counts again.
  EXPECT_FALSE(queued_after([&] { app_->chat_overlays.scroll_to_message_id = before; }));
  EXPECT_TRUE(queued_after([] {}));
  // A window without focus may not be looked at, so what it shows is not reported as read.
  EXPECT_FALSE(queued_after([&] { host_.headless().input().focused = false; }));
  EXPECT_TRUE(queued_after([&] { host_.headless().input().focused = true; }));
  EXPECT_FALSE(queued_after([&] { app_->surfaces.settings_window = true; }));
  // One window closes as the other opens, so the view stays covered all the time, now by a window
  // kept in another set of flags.
  EXPECT_FALSE(queued_after([&] {
    app_->surfaces.settings_window = false;
    app_->profile_windows.profile_customization_open = true;
  }));
  EXPECT_TRUE(queued_after([&] { app_->profile_windows.profile_customization_open = false; }));
  // An id no server gives out is never queued.
  Message odd = app_->messages.back();
  // Ten kilobytes of letters. note_shown is called directly, so no other condition can be what
  // keeps the id out.
  odd.server_message_id = std::string(10 * 1024, 'x');
  receipts.pending.clear();
  receipts.note_shown(odd);
  EXPECT_TRUE(receipts.pending.empty());
}

TEST_F(MainScreenTest, GoToLatestGlidesDownAndAsksForNoOlderPageThatFrame) {
  const int64_t c = chat("r-latest", "Latest");
  for (int i = 0; i < 250; ++i)
    incoming(c, "entry " + std::to_string(i), 1000 + i);
  start();
  ui::probe::set_recording(host_.ctx(), true);
  app_->select_chat(c);
  frame();
  frame();
  EXPECT_FALSE(ui::probe::find(host_.ctx(), "timeline-go-latest")) << "at the newest: no button";
  // Up near the top (the older page not yet asked for), then the wheel to the top and a click on
  // the button in one frame.
  host_.headless().move_pointer({800, 400});
  host_.headless().scroll({0, 1e6f});
  frame();
  ASSERT_TRUE(app_->media_jobs.older_page) << "the top asks for the older page";
  // Drops the request by hand. The checks below then show whether another page was asked for, and
  // the list keeps its 100 messages.
  app_->media_jobs.older_page.reset();
  app_->media_jobs.older_page_loading = false;
  // Away from the top, so that drawing the next frames does not ask for the older page again.
  host_.headless().scroll({0, -400});
  frame();
  frame();
  ASSERT_FALSE(app_->media_jobs.older_page);
  const auto *button = ui::probe::find(host_.ctx(), "timeline-go-latest");
  ASSERT_NE(button, nullptr);
  host_.headless().move_pointer(button->rect.center());
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  // The wheel to the top and the release of the button arrive in the same frame, so both wishes
  // compete: the older page and the way down.
  host_.headless().scroll({0, 1e6f});
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  EXPECT_FALSE(app_->media_jobs.older_page) << "the click wins over the top";
  EXPECT_FALSE(app_->keep_messages_at_newest) << "gliding, not jumping";
  // A glide lasts 0.42 s at most and sixty steps of 10 ms are at least 0.6 s, so the loop ends by
  // itself if the view never arrives.
  for (int i = 0; i < 60 && !app_->keep_messages_at_newest; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame();
  }
  EXPECT_TRUE(app_->keep_messages_at_newest);
  EXPECT_FALSE(app_->media_jobs.older_page);
  // The flag alone could be set without moving the view, so the newest message must really be
  // painted.
  EXPECT_TRUE(timeline_top("entry 249"));
}

TEST_F(MainScreenTest, AnEmptyChatShowsOnlyItsPanel) {
  const int64_t c = chat("r-empty", "Empty");
  const int64_t other = chat("r-other", "Other");
  incoming(other, "elsewhere", 100);
  start();
  app_->select_chat(c);
  frame();
  // Searched in the timeline only, as the sidebar may have texts of its own for a chat without
  // messages.
  EXPECT_TRUE(timeline_top(app_->tr("Сообщений пока нет", "No messages yet")));
  app_->select_chat(other);
  frame();
  // The panel belongs to the chat that is open, so it must go with the switch to one that has
  // messages.
  EXPECT_FALSE(timeline_top(app_->tr("Сообщений пока нет", "No messages yet")));
  EXPECT_TRUE(timeline_top("elsewhere"));
}

TEST_F(MainScreenTest, ThePinnedBarFollowsTheViewOnceTheUserScrolls) {
  const int64_t c = chat("r-follow", "Follow");
  std::vector<int64_t> ids;
  for (int i = 0; i < 60; ++i) {
    NewMessage m;
    m.chat_id = c;
    m.server_message_id = "s-follow-" + std::to_string(i);
    m.author_name = "bo";
    m.body = "line " + std::to_string(i);
    m.sent_at = 1000 + i;
    m.status = MessageStatus::read;
    // Pins at the very top, in the middle and near the end. No two of them are close enough to be
    // mixed up.
    m.is_pinned = i == 0 || i == 30 || i == 58;
    auto stored = core().store().insert_message(m);
    ASSERT_TRUE(stored);
    ids.push_back(stored->id);
  }
  start();
  app_->select_chat(c);
  frame();
  frame();
  // A reference to the chat's own entry, so the checks below see what each frame has changed.
  auto &navigation = app_->chat_overlays.pin_navigation[c];
  ASSERT_EQ(navigation.ids, (std::vector<int64_t>{ids[0], ids[30], ids[58]}));
  EXPECT_EQ(navigation.index, 0u) << "opened: the first pin, nothing followed yet";
  EXPECT_FALSE(navigation.follow);
  // A turn of the wheel: the bar shows the pin in view, the newest one.
  host_.headless().move_pointer({800, 400});
  host_.headless().scroll({0, 30});
  frame();
  EXPECT_TRUE(navigation.follow);
  EXPECT_EQ(navigation.index, 2u);
  // Up to the top: the first pin's row is drawn there.
  host_.headless().scroll({0, 1e6f});
  frame();
  // All 60 messages fit in one page, so the top of the loaded list is the first message, which is
  // pinned.
  EXPECT_EQ(navigation.index, 0u);
}

TEST_F(MainScreenTest, ADuplicatedPinIsOneEntry) {
  const int64_t c = chat("r-pins", "Pins");
  const int64_t first = incoming(c, "first pin", 100);
  incoming(c, "second pin", 101);
  start();
  app_->select_chat(c);
  for (Message &m : app_->messages)
    m.is_pinned = true;
  // The first message is listed twice, and both messages carry the pinned flag, so the two are
  // eligible and just the repeat has to go.
  app_->pinned_messages = {app_->messages[0], app_->messages[1], app_->messages[0]};
  const auto entries = screens::message_pins::active_pinned_messages(*app_);
  ASSERT_EQ(entries.size(), 2u);
  // The first appearance decides the place, so the order of the list is kept.
  EXPECT_EQ(entries[0].id, first);
  EXPECT_EQ(entries[0].text, "first pin");
}

TEST_F(MainScreenTest, AContactCardOpensTheDirectChatOrANewChatWithOneResult) {
  const int64_t group = chat("r-g", "Group");
  const int64_t direct = chat("r-d", "Ann", ChatKind::direct);
  // A contact card is an ordinary message body with a prefix and JSON, so its sender can write any
  // name into it.
  incoming(group, R"(QIVCONTACT/1:{"public_user_id":41,"username":"ann","display_name":"Ann Lee"})",
           100);
  incoming(group,
           R"(QIVCONTACT/1:{"public_user_id":42,"username":"zed","display_name":"Zed Q Ray"})",
           101);
  start();
  app_->select_chat(group);
  ChatMember ann;
  ann.chat_id = direct;
  ann.public_user_id = 41;
  // Who belongs to a direct chat is known from its member list. With user 41 in it, the click
  // finds the chat and opens it.
  app_->members_by_chat[direct] = {ann};
  screens::timeline::apply_timeline_result(*app_, {.contact_user_id = 41});
  EXPECT_EQ(app_->current_chat_id, direct);

  app_->select_chat(group);
  // Without the member list the app cannot tell that this chat is with user 41, so the same click
  // takes the other way, the form for a new chat.
  app_->members_by_chat.erase(direct);
  screens::timeline::apply_timeline_result(*app_, {.contact_user_id = 41});
  ASSERT_EQ(app_->new_chat.search_results.size(), 1u);
  // The card's claimed name is not taken for the user's.
  EXPECT_EQ(app_->new_chat.search_results[0].public_user_id, 41);
  EXPECT_EQ(app_->new_chat.search_results[0].first_name, "");
  EXPECT_EQ(app_->new_chat.search_results[0].last_name, "");
  // The username is taken over from the card while the display name is not; the one result is put
  // in without a search.
  EXPECT_EQ(app_->new_chat.search_results[0].username, "ann");
  EXPECT_EQ(app_->new_chat.kind, ChatKind::direct);
  EXPECT_TRUE(app_->surfaces.new_chat_form);

  app_->surfaces.new_chat_form = false;
  // Two cards were sent, for 41 and 42. An id that is on neither must not open an empty form.
  screens::timeline::apply_timeline_result(*app_, {.contact_user_id = 99});
  EXPECT_FALSE(app_->surfaces.new_chat_form) << "no card of that user: nothing happens";
}

TEST_F(MainScreenTest, APollMessageIsDrawnAsItsCardAndABrokenOneAsText) {
  const int64_t c = chat("r-p", "Polls");
  shared::polls::PollDefinition poll{"Lunch?", "", {"Soup", "Salad"}, {}};
  // The rules repeat the number of options and must match the two given, or the message would not
  // be a valid poll.
  poll.rules.option_count = 2;
  const int64_t good = incoming(c, poll.encode(), 100, MessageKind::poll);
  std::string broken = poll.encode();
  // The 16 is the length of "option_count":2 with its quotes. The number 2.0 has the same value
  // but is not an integer in the JSON text, and that makes the definition invalid.
  broken.replace(broken.find("\"option_count\":2"), 16, "\"option_count\":2.0");
  const int64_t bad = incoming(c, broken, 101, MessageKind::poll);
  start();
  ui::probe::set_recording(host_.ctx(), true);
  app_->select_chat(c);
  frame();
  frame();
  // Poll cards are kept under the message's server id, built here as incoming() does.
  const std::string key = "s-" + std::to_string(c) + "-100";
  EXPECT_NE(ui::probe::find(host_.ctx(), "poll-option#" + key + "#0"), nullptr);
  EXPECT_NE(ui::probe::find(host_.ctx(), "poll-option#" + key + "#1"), nullptr);
  // The broken poll must have no options to vote on, although its message has the kind of a poll.
  EXPECT_EQ(ui::probe::find(host_.ctx(), "poll-option#s-" + std::to_string(c) + "-101#0"), nullptr);
  // The card's row takes the card's height; the broken one is a plain bubble.
  const auto *card = ui::probe::find(host_.ctx(), "timeline-message#" + std::to_string(good));
  const auto *text = ui::probe::find(host_.ctx(), "timeline-message#" + std::to_string(bad));
  ASSERT_NE(card, nullptr);
  ASSERT_NE(text, nullptr);
  // A plain bubble with one line is far lower than this, so the timeline must have reserved the
  // card's own height for the row.
  EXPECT_GT(card->rect.height(), 150.0f);
  EXPECT_TRUE(app_->polls.cards.contains(key));
}

TEST_F(MainScreenTest, HostileTitlesAndBodiesDrawWithoutTrouble) {
  // A hundred kilobytes without a blank, so there is no place to break the line either.
  const std::string huge(100 * 1024, 'w');
  const int64_t c =
      chat("r-x", "\x01\x02 title\nwith\tcontrols \xF0\x9F\x87\xBA\xF0\x9F\x87\xA6 " + huge);
  // Text written from right to left, a terminal escape and the huge word in one body. The test
  // passes if the frames are drawn at all.
  incoming(c, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \x1B[31m " + huge, 100);
  incoming(c, "\xFF\xFE broken bytes", 101);
  start();
  app_->select_chat(c);
  frame();
  frame();
  // The two invalid bytes start the second body, so the painted text must begin with the
  // replacement character.
  EXPECT_TRUE(text_top("\xEF\xBF\xBD"));
}

TEST_F(MainScreenTest, LinksAreUnderlinedAndCtrlClickOpensTheFirstThroughTheGate) {
  // A browser that only writes down what it was given, one argument a line.
  namespace fs = std::filesystem;
  const fs::path bin = velmora::testing::test_folder() / "link-bin";
  const fs::path log = velmora::testing::test_folder() / "opened-links.log";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string()
                                  << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The path holds just this folder, so a real opener on the machine cannot be started by mistake.
  // The script names its shell by a full path and so still runs.
  velmora::testing::ScopedEnv path("PATH", bin.string());

  const int64_t c = chat("r-links", "Links");
  // Two links in one message, the first without a scheme and with a comma right behind it.
  const int64_t with_link =
      incoming(c, "Docs at example.org:8080/x?a=1, and https://b.example", 100);
  // Neither of these schemes is taken for a link, so this message has nothing to open.
  const int64_t plain = incoming(c, "javascript:alert(1) and ftp://x.org", 101);
  start();
  ui::probe::set_recording(host_.ctx(), true);
  app_->select_chat(c);
  frame();
  frame();
  // Points into the shapes of the last pass, so it must not be used after the next frame is drawn.
  const ui::toolkit::LayoutJob *job = nullptr;
  for (const auto &clipped : painted())
    if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape))
      if (t->galley && t->galley->job && t->galley->job->text.starts_with("Docs at"))
        job = &*t->galley->job;
  ASSERT_NE(job, nullptr);
  std::vector<std::string> underlined;
  // The sections carry the format of each stretch of text, so the link texts are put together from
  // the underlined ones.
  for (const auto &section : job->sections)
    if (section.format.underline.width == 1.0f) {
      EXPECT_EQ(section.format.color, Color32::from_rgb(42, 139, 224));
      underlined.push_back(
          job->text.substr(section.byte_begin, section.byte_end - section.byte_begin));
    }
  // The comma after the first address is punctuation of the sentence and not part of the link.
  EXPECT_EQ(underlined, (std::vector<std::string>{"example.org:8080/x?a=1", "https://b.example"}));

  // Unlike the fixture's click, this one holds Ctrl down from the move of the pointer to the
  // release and then lets it go again.
  const auto click = [&](int64_t id, bool ctrl) {
    const auto *bubble = ui::probe::find(host_.ctx(), "timeline-message#" + std::to_string(id));
    ASSERT_NE(bubble, nullptr);
    host_.headless().input().modifiers.ctrl = ctrl;
    host_.headless().move_pointer(bubble->rect.center());
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    frame();
    host_.headless().input().modifiers.ctrl = false;
  };

  // Three clicks and just one that may open something: without Ctrl nothing opens, and with Ctrl
  // the message needs a link.
  click(with_link, false);
  click(plain, true);
  click(with_link, true);
  // The opener is reaped in the background: wait for its line rather than for a time.
  std::string opened;
  for (int i = 0; i < 500 && !opened.ends_with("\n"); ++i) {
    std::ifstream in(log);
    opened.assign(std::istreambuf_iterator<char>(in), {});
    if (!opened.ends_with("\n")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The whole log is compared, so it also shows that nothing else was opened. The address without
  // a scheme is given to the browser with https.
  EXPECT_EQ(opened, "https://example.org:8080/x?a=1\n") << app_->status;
}

} // namespace

namespace {

// A security notice's button asks first, and ends only a session of the loaded list.
class SecurityNoticeTest : public MainScreenTest {
protected:
  // The event travels as the body of an ordinary message. Its texts come in both languages, and
  // the session it speaks of is named by an id.
  static constexpr std::string_view notice =
      R"(VELMORA_EVENT:{"kind":"k","title_ru":"Вход","title_en":"Sign-in","body_ru":"Б",)"
      R"("body_en":"B","code":"4711","session_id":"sess-9","action_ru":"Завершить",)"
      R"("action_en":"End it"})";
  void open_notice() {
    client_core::models::NewChat c;
    c.remote_id = "r-system";
    c.title = "Velmora";
    c.kind = ChatKind::direct;
    // The same body in a chat not marked as the system's could come from any sender, so the notice
    // is stored in a system chat.
    c.is_system = true;
    system_ = core().store().upsert_remote_chat(c)->id;
    notice_ = incoming(system_, std::string(notice), 100);
    start();
    app_->language = client_core::localization::AppLanguage::English;
    ui::probe::set_recording(host_.ctx(), true);
    app_->select_chat(system_);
    frame();
    frame();
  }
  // Presses the notice's button.
  void press_button() {
    const auto *bubble =
        ui::probe::find(host_.ctx(), "timeline-message#" + std::to_string(notice_));
    ASSERT_NE(bubble, nullptr);
    // The button is found by its distance from the bubble's lower edge, 10 + 24 + 8 + 17 = 59
    // points up. A change in the notice's layout has to be followed here.
    host_.headless().move_pointer({bubble->rect.min.x + 40, bubble->rect.max.y - 10 - 24 - 8 - 17});
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    frame();
    // One more frame, so that the question the button opens is drawn and its own buttons can be
    // found.
    frame();
  }
  int64_t system_ = 0, notice_ = 0;
};

TEST_F(SecurityNoticeTest, TheButtonAsksAndEndsOnlyALoadedSession) {
  open_notice();
  client_core::protocol::device_sessions::ActiveSession other;
  // The same id as in the notice, which is how the button finds its session in the loaded list.
  other.id = "sess-9";
  other.device_name = "Phone";
  other.device_os = "Linux";
  app_->active_sessions = {other};
  // An empty list and a list not loaded yet look the same, so this flag is what tells them apart.
  app_->active_sessions_loaded = true;
  press_button();
  EXPECT_FALSE(app_->security_job.running()) << "nothing ends before the user confirms";
  ASSERT_NE(ui::probe::find(host_.ctx(), "session-revoke-cancel"), nullptr);
  click("session-revoke-cancel");
  // Both buttons belong to one dialog, so the missing confirm button shows that the whole question
  // is closed.
  EXPECT_EQ(ui::probe::find(host_.ctx(), "session-revoke-confirm"), nullptr) << "cancelled";
  EXPECT_FALSE(app_->security_job.running());

  press_button();
  click("session-revoke-confirm");
  // The job is checked just for having started; its outcome does not matter here.
  EXPECT_TRUE(app_->security_job.running()) << "confirmed: the session's revoke runs";
}

TEST_F(SecurityNoticeTest, ASessionMissingFromTheListCannotBeConfirmed) {
  open_notice();
  // The list is loaded and empty, as when the session has ended in the meantime. The notice itself
  // still names its id.
  app_->active_sessions = {};
  app_->active_sessions_loaded = true;
  press_button();
  // The button is there and can be clicked on, so the click helper finds it; it just must have no
  // effect.
  click("session-revoke-confirm");
  EXPECT_FALSE(app_->security_job.running()) << "the confirmation stays disabled";
}

} // namespace

// ---- attachment tiles in the timeline -----------------------------------------------------------

namespace attachment_timeline_test {
namespace {

namespace fs = std::filesystem;

// Attachments are real files on disk with rows in the store, so that the tiles load their pictures
// and snippets as they would in use.
class AttachmentTimeline : public MainScreenTest {
protected:
  // A message of `files` (name, MIME type, spoiler, upload status, progress), each on disk.
  int64_t files_message(int64_t chat_id,
                        std::vector<std::tuple<std::string, std::string, bool, std::string, int>>
                            files) {
    NewMessage m;
    m.chat_id = chat_id;
    m.server_message_id = "s-files";
    m.author_name = "bo";
    m.body = "files";
    m.sent_at = 1'700'000'000;
    m.status = MessageStatus::read;
    std::vector<client_core::models::NewAttachment> rows;
    for (const auto &[name, mime, spoiler, status, progress] : files) {
      // All files share one folder, so two files of a test need different names or the later one
      // would overwrite the earlier.
      const fs::path path = velmora::testing::test_folder() / "files" / name;
      fs::create_directories(path.parent_path());
      if (mime.starts_with("image/")) {
        // Every colour value is 90, an even grey of 200 by 120 pixels. It is written as a real PNG
        // since the tile has to decode it.
        std::vector<std::uint8_t> rgb(200 * 120 * 3, 90);
        EXPECT_TRUE(stbi_write_png(path.c_str(), 200, 120, 3, rgb.data(), 200 * 3));
      } else {
        std::ofstream(path) << "line one\nline two\n";
      }
      client_core::models::NewAttachment a;
      a.file_name = name;
      a.mime_type = mime;
      a.local_path = path.string();
      // Taken from the file after writing, so the stored size always agrees with what is on disk.
      a.size_bytes = static_cast<int64_t>(fs::file_size(path));
      a.spoiler = spoiler;
      a.upload_status = status;
      a.upload_progress = progress;
      rows.push_back(std::move(a));
    }
    auto stored = core().store().insert_message_with_attachments(m, rows);
    EXPECT_TRUE(stored);
    // The store hands out the ids; they are kept in the order of the files, so at(0) belongs to
    // the first file given.
    for (const auto &a : stored->second)
      ids_.push_back(a.id);
    return stored->first.id;
  }
  bool shown(const std::string &id) { return ui::probe::find(host_.ctx(), id) != nullptr; }
  // The ending that the probe names of a file's tile, picture, cover and snippet share.
  std::string at(std::size_t i) { return "#" + std::to_string(ids_.at(i)); }

  std::vector<int64_t> ids_;
};

TEST_F(AttachmentTimeline, InSelectionModeEveryClickSelectsAndNoActionRuns) {
  const int64_t team = chat("r-team", "Team");
  // The times rise in the order of the calls, so the quoted line and the system line stand above
  // the files and the answer below them.
  const int64_t quoted = incoming(team, "the quoted line", 1'699'999'000);
  const int64_t notice = incoming(team, "bo joined", 1'699'999'001, MessageKind::system);
  const int64_t files = files_message(team, {{"notes.txt", "text/plain", false, "complete", 100}});
  NewMessage r;
  r.chat_id = team;
  r.server_message_id = "s-reply";
  r.author_name = "bo";
  r.body = "an answer";
  r.sent_at = 1'700'000'100;
  r.status = MessageStatus::read;
  // The reply carries both the id of the quoted message, which a click would jump to, and a copy
  // of its text, which is what is drawn.
  r.reply_to_message_id = quoted;
  r.reply_to_body = "the quoted line";
  auto reply = core().store().insert_message(r);
  ASSERT_TRUE(reply);
  host_.headless().input().screen_rect = {{0, 0}, {1180, 1400}}; // every row in view
  start();
  ui::probe::set_recording(host_.ctx(), true);
  app_->select_chat(team);
  frame();
  frame();
  // Switched on with one message already selected, as the mode ends by itself when the selection
  // becomes empty.
  app_->selection_mode = true;
  app_->selected_message_ids = {quoted};
  frame();
  frame();
  click("attachment-tile" + at(0));
  // The tile has an action of its own outside this mode. Here the click must go to the message and
  // not to the tile.
  EXPECT_FALSE(app_->media_jobs.viewer_attachment) << "the viewer stays closed";
  EXPECT_TRUE(app_->selected_message_ids.contains(files));
  click("attachment-tile" + at(0));
  // Each click turns the selection over, and "quoted" stays selected, so the mode goes on for the
  // clicks below.
  EXPECT_FALSE(app_->selected_message_ids.contains(files)) << "a second click lets it go";
  const auto *answer =
      ui::probe::find(host_.ctx(), "timeline-message#" + std::to_string(reply->id));
  ASSERT_NE(answer, nullptr);
  // The quote lies under the sender row, 12 points in.
  const Vec2 quote{answer->rect.min.x + 60, answer->rect.min.y + 10 + 21 + 8 + 16};
  // The quote has no probe name used here, so it is reached by its distances from the bubble's
  // corner.
  host_.headless().move_pointer(quote);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  frame();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  frame();
  EXPECT_FALSE(app_->chat_overlays.scroll_to_message_id) << "no jump to the quote";
  EXPECT_TRUE(app_->selected_message_ids.contains(reply->id));
  // A system line takes neither a selection nor a menu.
  click("timeline-message#" + std::to_string(notice));
  EXPECT_FALSE(app_->selected_message_ids.contains(notice));
  EXPECT_FALSE(ui::probe::find(host_.ctx(), "selection-marker#" + std::to_string(notice)));
  // An ordinary message has its marker, so the missing one above is due to the system kind and not
  // to the mode being off.
  EXPECT_TRUE(ui::probe::find(host_.ctx(), "selection-marker#" + std::to_string(quoted)));
}

TEST_F(AttachmentTimeline, TilesShowPicturesSnippetsCoversAndTheUploadAsItGoes) {
  const int64_t team = chat("r-team", "Team");
  // One finished picture, one picture sent as a spoiler and one text file still uploading at 30
  // percent: each tile must show a different state.
  files_message(team, {{"photo.png", "image/png", false, "complete", 100},
                       {"hidden.png", "image/png", true, "complete", 100},
                       {"build.log", "text/plain", false, "uploading", 30}});
  start();
  ui::probe::set_recording(host_.ctx(), true);
  std::uint64_t textures = 0;
  std::uint64_t pictures = 0;
  // Takes the place of the graphics upload and gives out made-up texture numbers. Counting the
  // names that start with "attachment-" shows how often a picture was decoded.
  ui::icons::set_texture_upload(host_.ctx(), [&](std::string_view name, int, int, auto) {
    if (name.starts_with("attachment-")) ++pictures;
    return std::optional<ui::icons::TextureId>(++textures);
  });
  app_->select_chat(team);
  frame();
  frame();
  EXPECT_TRUE(shown("attachment-picture" + at(0)));
  EXPECT_TRUE(shown("attachment-covered" + at(1)));
  EXPECT_TRUE(shown("attachment-snippet" + at(2)));
  EXPECT_FALSE(shown("attachment-uploading" + at(0)));
  // The upload is shown on top of the snippet and does not replace it.
  EXPECT_TRUE(shown("attachment-uploading" + at(2)));
  EXPECT_TRUE(text_top("30%"));
  // The covered picture is decoded as well, which is why two are counted although one of them is
  // hidden.
  EXPECT_EQ(pictures, 2u) << "each picture decoded once";

  // The upload moves on and ends: the row follows without a new message.
  for (const int progress : {60, 100}) {
    ASSERT_TRUE(core().store().set_attachment_upload_metadata(
        ids_[2], "file-log", std::nullopt, 0, 0, "none",
        progress == 100 ? "complete" : "uploading", progress));
    // The store alone changes nothing on the screen, so the messages are read again as after a
    // real progress report.
    app_->reload_messages();
    frame();
    EXPECT_EQ(text_top("60%").has_value(), progress == 60) << progress;
    // At 100 the status is "complete", and then the whole progress mark goes away instead of
    // showing a full one.
    EXPECT_EQ(shown("attachment-uploading" + at(2)), progress != 100) << progress;
  }

  // A click opens the cover; the picture under it stays.
  click("attachment-tile" + at(1));
  EXPECT_FALSE(shown("attachment-covered" + at(1)));
  EXPECT_TRUE(shown("attachment-picture" + at(1)));
  // Opening the cover uses the texture that was already there, so the count has not grown.
  EXPECT_EQ(pictures, 2u);
}

} // namespace
} // namespace attachment_timeline_test
