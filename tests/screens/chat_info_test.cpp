// The chat info panel: its frame and docking with the window's width, the rights of the signed-in
// user, the shared media counts, the banner and link rules, the member search and the member
// popup's rows; then headless frames of the floating panel over a real store and the loopback
// fake API's role and removal routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "layer_windows_fixture.hpp"
#include "screens/avatar_crop.hpp"
#include "screens/chat_appearance.hpp"
#include "screens/chat_deletion.hpp"
#include "screens/chat_info.hpp"
#include "screens/chat_wallpapers.hpp"
#include "screens/discussions_ui.hpp"
#include "screens/file_dialog.hpp"
#include "screens/location_ui.hpp"
#include "screens/member_widgets.hpp"
#include "screens/new_chat.hpp"
#include "screens/qr_export.hpp"
#include "screens/sidebar.hpp"
#include "support/fake_api/call_desk.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/discussion_desk.hpp"
#include "support/fake_api/wire_text.hpp"
#include "support/temp_home.hpp"
#include "ui/backgrounds.hpp"
#include "ui/chat_rows.hpp"
#include "ui/link_text.hpp"
#include "ui/probe.hpp"
#include "ui/profile_background.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/headless.hpp"

namespace {

namespace ci = screens::chat_info;
namespace fake = velmora::testing::fake_api;
using client_core::models::Attachment;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using client_core::models::Message;
using client_core::models::MessageKind;

// ---- frame and docking -------------------------------------------------------------------------

TEST(ChatInfoFrame, TheDockedPanelTakesWhatIsLeftBeyondNineHundredPoints) {
  // Going through the first row: the split for a width of 1360 is 1000, which leaves the panel
  // 360. At 1100 the split stays at 900 and the panel gets the remaining 200. From 900 down the
  // split equals the width, so the panel has no room at all.
  for (const auto &[width, panel] :
       {std::pair{1360.0f, 360.0f}, {1100.0f, 200.0f}, {900.0f, 0.0f}, {700.0f, 0.0f}})
    EXPECT_EQ(width - ci::docked_split(0, width), panel) << width;
  // The arguments are the left and right edges, not an offset and a width, and the result is an x
  // position. Here the window is 1460 - 100 = 1360 wide, so the split lies 1000 points in from the
  // left edge, at 1100.
  EXPECT_EQ(ci::docked_split(100, 1460), 1100.0f);
}

// Applies the change and, as the window would, takes the asked size.
struct Window {
  // The open flag lives outside the panel, as it does in the app, where it is surfaces.chat_info
  // next to app->chat_info. apply_change has to keep both in step.
  bool open = false;
  ci::Panel panel;
  // The starting width leaves 900 free after 100 points, so a docking has to ask for 360 more. The
  // height takes no part in docking: a request carries the same 700 back.
  std::array<int, 2> inner{1000, 700};
  bool grows = true; // false: the window manager refuses every size
  // One width is recorded per change, also when no size was asked for, so a test can compare the
  // whole history with a list.
  std::vector<int> widths;
  void change(ci::Change c) {
    // Three steps stay in this order. apply_change updates the state and says which way the window
    // is to go, dock_resize turns that into a concrete size or nothing, and the width the window
    // really got is reported last. Only that last step can tell a granted widening from a refused
    // one.
    const auto resize = ci::apply_change(open, panel, c);
    if (const auto size = ci::dock_resize(panel, inner, resize == ci::Resize::widen)) {
      if (grows) inner = *size;
    }
    widths.push_back(inner[0]);
    // The panel learns the outcome from the measured width and not from its own request. If the
    // window stays at 1000 after asking for 1360, widened stays false, and a later close has
    // nothing to give back.
    ci::observe_width(panel, inner[0]); // the next frame
  }
};

// The four changes walk 1000 to 1360, back to 1000, to 1360 again and back. The width gained by a
// docking is handed back exactly once, whether the dock ends by floating or by closing, so
// repeated cycles do not let the window creep wider.
TEST(ChatInfoFrame, DockingWidensOncePerDockingAndClosingGivesTheWidthBack) {
  Window w;
  for (const auto c : {ci::Change::open_docked, ci::Change::switch_to_floating,
                       ci::Change::switch_to_docked, ci::Change::close})
    w.change(c);
  EXPECT_EQ(w.widths, (std::vector<int>{1360, 1000, 1360, 1000}));
  EXPECT_FALSE(w.open);
  EXPECT_FALSE(w.panel.widened);

  // Docking twice in a row never grows by 720.
  Window twice;
  // The second change docks a panel that is docked already. The expected history holds 1360 twice;
  // a second widening would have made it 1720.
  twice.change(ci::Change::open_docked);
  twice.change(ci::Change::switch_to_docked);
  EXPECT_EQ(twice.widths, (std::vector<int>{1360, 1360}));

  // The user shrank the window in between: it loses the dock's width, down to 900.
  Window resized;
  resized.change(ci::Change::open_docked);
  // Giving back the full 360 from here would leave 1100 - 360 = 740. The result stops at 900, the
  // same width below which a docked panel gets no room in the split test.
  resized.inner[0] = 1100;
  resized.change(ci::Change::close);
  EXPECT_EQ(resized.widths.back(), 900);
}

// The danger covered here is asymmetry: if a refused request still counted as a widening, closing
// would take 360 points from a window that never received them. The state therefore keeps the
// asking (widen_asked_at) apart from the success (widened).
TEST(ChatInfoFrame, AWidenTheWindowManagerRefusedIsNeverNarrowed) {
  Window w;
  w.grows = false;
  w.change(ci::Change::open_docked);
  EXPECT_FALSE(w.panel.widened);
  ci::Panel &p = w.panel;
  // The false argument is the narrowing direction, the one a close leads to. With widened unset it
  // yields no size, and after it no request is left pending, so the next docking starts from a
  // clean state and may ask again.
  EXPECT_EQ(ci::dock_resize(p, w.inner, false), std::nullopt) << "closing asks for nothing";
  EXPECT_FALSE(p.widen_asked_at);
  // A later docking asks again.
  EXPECT_EQ(ci::dock_resize(p, w.inner, true), (std::array<int, 2>{1360, 700}));
}

// Docking and floating are two places for the same panel, so work in progress in its sections
// survives a move between them. Closing is the one change here that resets docked,
// add_members_open and manage_open together.
TEST(ChatInfoFrame, ClosingCollapsesTheSectionsAndMovingKeepsThem) {
  bool open = false;
  ci::Panel panel;
  ci::apply_change(open, panel, ci::Change::open_floating);
  panel.add_members_open = panel.manage_open = true;
  ci::apply_change(open, panel, ci::Change::switch_to_docked);
  EXPECT_TRUE(open && panel.docked && panel.add_members_open && panel.manage_open);
  ci::apply_change(open, panel, ci::Change::switch_to_floating);
  EXPECT_TRUE(panel.add_members_open && panel.manage_open);
  // Closing answers narrow even though the panel is floating by now and holds no extra width. The
  // answer is just a direction; dock_resize decides from the panel's state whether there is
  // anything to return.
  EXPECT_EQ(ci::apply_change(open, panel, ci::Change::close), ci::Resize::narrow);
  EXPECT_FALSE(open || panel.docked || panel.add_members_open || panel.manage_open);
}

// ---- rights ------------------------------------------------------------------------------------

TEST(ChatInfoRights, FirstRuleIgnoresCaseTheOthersAreExact) {
  // One row of the rights table: the stored role, the chat's kind and its invitation flag on one
  // side, the rights that must come out on the other.
  struct Case {
    std::string role;
    ChatKind kind;
    bool admin_only_invites;
    ci::Rights expected; // owner, manage, invite
  };
  // The rows separate three rules. The owner's role matches in any letter case and brings
  // everything. "admin" and "moderator" match exactly and bring manage and invite. Whoever is left
  // may at most invite: in a direct chat as "member", or in a group without admin-only invites,
  // but not in a channel and not as "guest". So "Admin" falls to the last rule and may invite in
  // an open group, yet manage nothing.
  const std::vector<Case> cases{
      {"Owner", ChatKind::group, true, {true, true, true}},
      {"owner", ChatKind::channel, false, {true, true, true}},
      {"admin", ChatKind::channel, false, {false, true, true}},
      {"Admin", ChatKind::group, false, {false, false, true}},
      {"Admin", ChatKind::group, true, {false, false, false}},
      {"Admin", ChatKind::channel, false, {false, false, false}},
      {"moderator", ChatKind::group, true, {false, true, true}},
      {"guest", ChatKind::direct, false, {false, false, false}},
      {"guest", ChatKind::group, false, {false, false, false}},
      {"member", ChatKind::direct, true, {false, false, true}},
      {"member", ChatKind::group, false, {false, false, true}},
      {"member", ChatKind::group, true, {false, false, false}},
      {"member", ChatKind::channel, false, {false, false, false}},
  };
  for (const Case &c : cases) {
    Chat chat;
    chat.role = c.role;
    chat.kind = c.kind;
    chat.admin_only_invites = c.admin_only_invites;
    // The signed-in user has id 5, but no row names a creator, so these results rest on the role,
    // the kind and the flag alone.
    EXPECT_EQ(ci::rights(chat, 5), c.expected)
        << c.role << " " << static_cast<int>(c.kind) << " " << c.admin_only_invites;
  }
  // The creator is owner whatever the stored role says; an unknown own id is not.
  Chat chat;
  // A channel without a role is chosen because the last rule gives a plain user nothing there.
  // Whatever rights appear below must then come from the creator's id.
  chat.kind = ChatKind::channel;
  chat.created_by_public_user_id = 5;
  EXPECT_EQ(ci::rights(chat, 5), (ci::Rights{true, true, true}));
  // An unknown own id must not match the creator by accident, so the same chat gives no rights
  // when nobody is known to be signed in.
  EXPECT_EQ(ci::rights(chat, std::nullopt), (ci::Rights{false, false, false}));
}

// ---- media counts ------------------------------------------------------------------------------

Message with(MessageKind kind, std::vector<std::pair<std::string, std::string>> files,
             std::string body = "") {
  Message m;
  m.kind = kind;
  m.body = std::move(body);
  // In the pairs the MIME type comes first and the file name second. Keep that order when adding
  // cases, since both are strings and a swap still compiles.
  for (auto &[mime, name] : files) {
    Attachment a;
    a.mime_type = mime;
    a.file_name = name;
    m.attachments.push_back(a);
  }
  return m;
}

// Counting follows two independent routes: attachments are sorted one by one by type, while polls,
// voice notes and links are counted per message. A single message can therefore raise several
// counters, or raise one counter several times.
TEST(ChatInfoMedia, EachAttachmentByItsTypeAndOneLinkPerMessage) {
  // Wraps one message in a list of its own, so that each expectation below shows exactly what that
  // message contributes, with the other counters at zero.
  const auto one = [](Message m) {
    const std::vector<Message> list{std::move(m)};
    return ci::media_counts(list);
  };
  // A voice note raises two counters: the message's kind gives voice, and its audio/ogg attachment
  // goes to files. It does not go to audio, which the song in an ordinary message further down
  // does.
  ci::MediaCounts voice;
  voice.voice = 1;
  voice.files = 1;
  EXPECT_EQ(one(with(MessageKind::voice, {{"audio/ogg", "note.ogg"}})), voice);
  // Either sign is enough for a GIF, and both ignore case: the name's ending wins over a video/mp4
  // type, and the type image/gif wins over the meaningless name x.bin.
  ci::MediaCounts gif;
  gif.gifs = 1;
  EXPECT_EQ(one(with(MessageKind::message, {{"video/mp4", "CLIP.GIF"}})), gif);
  EXPECT_EQ(one(with(MessageKind::message, {{"IMAGE/GIF", "x.bin"}})), gif);
  // Apart from the GIF ending the name does not decide. "text" is no image type, so image.png
  // counts as a file and not as a photo.
  ci::MediaCounts file;
  file.files = 1;
  EXPECT_EQ(one(with(MessageKind::message, {{"text", "image.png"}})), file);
  // Three addresses of different shapes, a bare domain, an https one and one with an IP and a
  // port, stand in one message. The count is still 1, because it counts messages that hold a link
  // rather than the links.
  ci::MediaCounts links;
  links.links = 1;
  EXPECT_EQ(one(with(MessageKind::message, {},
                     "see velmora.app, https://example.org/a and http://10.0.0.1:8080/x")),
            links);
  // For an animation message the kind overrides the attachment types: the MP4 and the PNG would be
  // a video and a photo elsewhere, and here both are GIFs.
  ci::MediaCounts animation;
  animation.gifs = 2;
  EXPECT_EQ(one(with(MessageKind::animation, {{"video/mp4", "a.mp4"}, {"image/png", "b.png"}})),
            animation);

  // The page adds up over several messages: Image/PNG is a photo despite its capitals, webm a
  // video, mp3 audio because its message is no voice note, and the PDF a file. The plain text has
  // no link and leaves the last counter at zero.
  const std::vector<Message> page{
      with(MessageKind::message, {{"Image/PNG", "a.png"}, {"video/webm", "b.webm"}}),
      with(MessageKind::message, {{"audio/mpeg", "song.mp3"}, {"application/pdf", "x.pdf"}}),
      with(MessageKind::poll, {}), with(MessageKind::message, {}, "no link here")};
  const ci::MediaCounts counts = ci::media_counts(page);
  EXPECT_EQ(counts.photos, 1u);
  EXPECT_EQ(counts.videos, 1u);
  EXPECT_EQ(counts.audio, 1u);
  EXPECT_EQ(counts.files, 1u);
  EXPECT_EQ(counts.polls, 1u);
  EXPECT_EQ(counts.links, 0u);
}

// ---- banner, link, counts ----------------------------------------------------------------------

TEST(ChatInfoBanner, HeightBetween124And148AndTheEaseEndsAtOne) {
  // Between the bounds the height is 4/13 of the width, about 0.3077. That puts the lower bound at
  // 403 (403 * 4/13 = 124) and the upper at 481 (481 * 4/13 = 148), and 440 gives 135.38.
  EXPECT_EQ(ci::banner_height(300), 124.0f);
  EXPECT_EQ(ci::banner_height(403), 124.0f);
  EXPECT_NEAR(ci::banner_height(440), 135.38f, 0.01f);
  EXPECT_EQ(ci::banner_height(481), 148.0f);
  EXPECT_EQ(ci::banner_height(2000), 148.0f);
  // Progress beyond the end is held at 1, so a frame that comes late, here at three times the
  // duration, still draws the banner in its final state.
  EXPECT_FLOAT_EQ(ci::banner_ease(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(ci::banner_ease(3.0f), 1.0f);
  EXPECT_FLOAT_EQ(ci::banner_ease(0.0f), 0.0f);
  EXPECT_GT(ci::banner_ease(0.8f), 1.0f) << "it overshoots before it settles";
  // The title's length in characters follows the banner's width, and a banner of 100 points still
  // gets 8 characters.
  EXPECT_EQ(ci::banner_title_chars(100), 8u);
  EXPECT_EQ(ci::banner_title_chars(390), 42u);
}

// Two conditions combine: there must be a slug, and the chat must be public or the user must have
// rights beyond a plain member's. The rights are computed afresh after each change, because they
// are a value and do not follow the chat.
TEST(ChatInfoLink, ShownByPrivacyAndRoleAndCaptionedBySlugOrLastSegment) {
  Chat chat;
  chat.kind = ChatKind::group;
  chat.public_link_slug = "team";
  chat.is_private = true;
  chat.role = "member";
  EXPECT_FALSE(ci::link_section_shown(chat, ci::rights(chat, 5)));
  chat.role = "Owner"; // owner by the first rule, though not "owner" exactly
  EXPECT_TRUE(ci::link_section_shown(chat, ci::rights(chat, 5)));
  chat.role = "member";
  chat.is_private = false;
  EXPECT_TRUE(ci::link_section_shown(chat, ci::rights(chat, 5)));
  // The slug is the precondition even for the owner: with nothing to link to, the rights do not
  // bring the section up.
  Chat without;
  without.role = "owner";
  EXPECT_FALSE(ci::link_section_shown(without, ci::rights(without, 5)));

  // A slug is trimmed, stripped of its own at sign and given exactly one, so " @team " and "team"
  // would caption alike. Without this the caption could read "@@team".
  Chat slug;
  slug.public_link_slug = " @team ";
  EXPECT_EQ(ci::qr_caption(slug, "https://velmora.app/team"), "@team");
  Chat none;
  EXPECT_EQ(ci::qr_caption(none, "https://velmora.app/abc/"), "@abc");
  EXPECT_EQ(ci::qr_caption(none, "https://velmora.app/@@abc//"), "@abc");
  EXPECT_EQ(ci::qr_caption(none, "///"), "");
  EXPECT_EQ(ci::qr_caption(none, "https://velmora.app/@"), "");
}

TEST(ChatInfoCounts, RussianFormsByTheLastDigits) {
  using screens::chat_rows::chat_member_count_text;
  // The singular goes with a last digit of 1 unless the last two digits are 11: 21 and 101
  // qualify, while 11 and 111 are in the third list.
  for (const std::size_t n : {1, 21, 101})
    EXPECT_EQ(chat_member_count_text(false, ChatKind::group, n), std::to_string(n) + " участник");
  // A last digit of 2 to 4 takes the second form, except after 12 to 14. So 22 and 104 are here,
  // and 12, 14 and 112 are not.
  for (const std::size_t n : {2, 22, 104})
    EXPECT_EQ(chat_member_count_text(false, ChatKind::group, n), std::to_string(n) + " участника");
  // Everything else takes the third form, including zero and the teens. 111 and 112 show that the
  // test is on the last two digits, not on the number being below 20.
  for (const std::size_t n : {0, 5, 11, 12, 14, 111, 112})
    EXPECT_EQ(chat_member_count_text(false, ChatKind::group, n), std::to_string(n) + " участников");
  // Channels change the noun but share the digit rule: 21 is singular, 3 takes the second form and
  // 13 the third as a teen.
  EXPECT_EQ(chat_member_count_text(false, ChatKind::channel, 21), "21 подписчик");
  EXPECT_EQ(chat_member_count_text(false, ChatKind::channel, 3), "3 подписчика");
  EXPECT_EQ(chat_member_count_text(false, ChatKind::channel, 13), "13 подписчиков");
  // In English just 1 is singular and zero is plural. A direct chat ignores the number in the last
  // line and shows its kind instead.
  EXPECT_EQ(chat_member_count_text(true, ChatKind::group, 0), "0 participants");
  EXPECT_EQ(chat_member_count_text(true, ChatKind::channel, 1), "1 subscriber");
  EXPECT_EQ(chat_member_count_text(true, ChatKind::direct, 7), "Direct");
}

// ---- members -----------------------------------------------------------------------------------

ChatMember person(int64_t id, std::string username, std::string first = "",
                  std::string role = "member") {
  ChatMember m;
  m.public_user_id = id;
  m.username = std::move(username);
  m.first_name = std::move(first);
  m.show_first_name = true;
  m.role = std::move(role);
  return m;
}

// Search text and member names go through the same folding, so what the user types with capitals,
// spaces or an at sign still finds the row. The needle is what the filter compares; the raw text
// is not used for matching.
TEST(ChatInfoMembers, TheNeedleIsTrimmedWithoutAtSignsAndLowerCased) {
  EXPECT_EQ(ci::member_search_needle(" @@xy "), "xy");
  EXPECT_EQ(ci::member_search_needle(" @@Ann "), "ann");
  EXPECT_EQ(ci::member_search_needle("ЁЛКА"), "ёлка");
  const std::vector<ChatMember> members{person(1, "ann", "Anna"), person(2, "zed"),
                                        person(3, "bo", "Ёлка")};
  // All four inputs reduce to an empty needle, and an empty needle means no filter. A lone "@",
  // the first thing typed for a username, therefore does not empty the list.
  for (const std::string all : {"", "@", "   ", " @ "})
    EXPECT_EQ(ci::filtered_members(members, all).size(), 3u) << "'" << all << "'";
  // "ann" matches this member's username and her first name as well; she still appears once.
  const auto found = ci::filtered_members(members, " @@ANN ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].public_user_id, 1);
  ASSERT_EQ(ci::filtered_members(members, "zed").size(), 1u)
      << "a member without names by username";
  // The stored name starts with a capital Ё and the needle with a small one, so both sides need
  // lower-casing beyond ASCII. The two names in Latin letters do not match.
  ASSERT_EQ(ci::filtered_members(members, "ёл").size(), 1u);
  EXPECT_TRUE(ci::filtered_members(members, "nobody").empty());
}

// The second argument says whether the member is the owner, and it outranks the role text: the
// creator's stored role may just be "admin". The role names themselves are compared exactly, so
// "Admin" gives no label in the row and plain "user" in the popup.
TEST(ChatInfoMembers, RowLabelsTestTheOwnerApartAndRolesExactly) {
  EXPECT_EQ(ci::row_role(person(1, "a", "", "admin"), true), ci::RowRole::owner);
  EXPECT_EQ(ci::row_role(person(1, "a", "", "admin"), false), ci::RowRole::admin);
  EXPECT_EQ(ci::row_role(person(1, "a", "", "Admin"), false), ci::RowRole::none);
  EXPECT_EQ(ci::row_role(person(1, "a", "", "moderator"), false), ci::RowRole::moderator);
  EXPECT_EQ(ci::popup_role(person(1, "a", "", "Admin"), false), ci::PopupRole::user);
  EXPECT_EQ(ci::popup_role(person(1, "a", "", "admin"), true), ci::PopupRole::owner);
  // A 300-point row without presence or button: 224 / 7.6 = 29 characters.
  EXPECT_EQ(ci::member_name_chars(300, false, false), 29u);
  // The 30-character name is over the limit of 29, so it keeps 28 characters and gets three dots.
  // The limit counts the ellipsis as one place, which is why the string itself ends up 31 bytes
  // long.
  EXPECT_EQ(screens::chat_rows::trim_for_row(std::string(30, 'n'), 29),
            std::string(28, 'n') + "...");
  // With both a presence mark and a button a 100-point row has almost no space for text; the limit
  // then rests at 8 characters instead of falling to zero or below.
  EXPECT_EQ(ci::member_name_chars(100, true, true), 8u);
}

// The decision has two stages: member_switches works out from the chat, the viewer's rights and
// the viewer's id whether roles may change and whether removal is allowed, and popup_rows turns
// that into visible and clickable rows.
TEST(ChatInfoMembers, PopupRowsForOwnerAdminOwnRowAndPlainMember) {
  Chat group;
  group.kind = ChatKind::group;
  group.created_by_public_user_id = 1;
  // The creator's stored role is "admin", just like member 2's. Since the results for the two
  // differ, the owner must be recognised by id 1 matching the chat's created_by_public_user_id,
  // not by the role.
  const ChatMember owner = person(1, "own", "", "admin");
  const ChatMember admin = person(2, "adm", "", "admin");
  const ChatMember me = person(3, "me", "", "moderator");
  const ChatMember plain = person(4, "pl");

  // The owner's row: open profile and the role only, also for the owner's own row.
  const auto owner_switches = ci::member_switches(group, owner, true, 1);
  EXPECT_EQ(owner_switches, (ci::MemberSwitches{false, false}));
  EXPECT_FALSE(ci::popup_rows(owner, true, owner_switches).role_buttons);

  // A moderator (me, id 3) on an admin: both role buttons, removal too.
  const auto on_admin = ci::popup_rows(admin, false, ci::member_switches(group, admin, true, 3));
  EXPECT_EQ(on_admin, (ci::PopupRows{true, false, false, true, true, true, false}));

  // The moderator's own row: the roles, not the removal; "moderator" shown chosen.
  const auto own = ci::popup_rows(me, false, ci::member_switches(group, me, true, 3));
  EXPECT_EQ(own, (ci::PopupRows{true, false, true, true, false, false, false}));

  // A plain member viewing another: nothing clickable but the profile, and the hint.
  const auto viewer = ci::popup_rows(plain, false, ci::member_switches(group, plain, false, 5));
  EXPECT_EQ(viewer, (ci::PopupRows{true, true, false, false, false, false, true}));

  // With the own id unknown the removal is offered; a direct chat offers nothing.
  EXPECT_TRUE(ci::member_switches(group, plain, true, std::nullopt).can_remove);
  // The same member and the same managing viewer as above get neither switch in a direct chat, so
  // the kind is decisive even when the caller passes full rights.
  Chat direct;
  direct.kind = ChatKind::direct;
  EXPECT_EQ(ci::member_switches(direct, plain, true, 3), (ci::MemberSwitches{false, false}));
}

// The window holds the first row, the row after the last one, and the heights left out above and
// below. These two heights plus the laid-out rows add up to the full list, for instance 120 + 3 *
// 60 + 300 = 600, so the scroll range stays put while rows come and go.
TEST(ChatInfoMembers, OnlyTheRowsInViewAreLaidOutAndATallerRowMovesTheRest) {
  using W = ci::RowWindow;
  const std::vector<std::pair<std::size_t, float>> none;
  // Ten rows 60 apart: a view from 130 to 250 meets rows 2 to 4.
  EXPECT_EQ(ci::rows_in_view(10, 60, none, 130, 250), (W{2, 5, 120, 300}));
  // Row 1 carries a card 100 high: rows 1 and 2 meet the view, the rest are below.
  const std::vector<std::pair<std::size_t, float>> card{{1, 100.0f}};
  // The card makes the list 10 * 60 + 100 = 700 high. Row 1 spans 60 to 220 and row 2 spans 220 to
  // 280, so a view from 130 to 250 touches both; 60 is skipped above and 700 - 280 = 420 below.
  EXPECT_EQ(ci::rows_in_view(10, 60, card, 130, 250), (W{1, 3, 60, 420}));
  // A view inside the card keeps its row.
  EXPECT_EQ(ci::rows_in_view(10, 60, card, 150, 200), (W{1, 2, 60, 480}));
  // Above the list one row is laid out; below it none; an empty list has nothing.
  EXPECT_EQ(ci::rows_in_view(10, 60, none, -500, -400), (W{0, 1, 0, 540}));
  // Past the end both indices equal the count, an empty range, and the skipped height is the full
  // 700 with the card included. Dropping the card's 100 here would make the list shrink while it
  // is scrolled.
  EXPECT_EQ(ci::rows_in_view(10, 60, card, 2000, 2100), (W{10, 10, 700, 0}));
  EXPECT_EQ(ci::rows_in_view(0, 60, none, 0, 500), (W{0, 0, 0, 0}));
}

// The two bounds can conflict, and the tests keep them apart: a short text is widened to the
// minimum in ample room, a long one is cut to the room it has.
TEST(ChatInfoMembers, AChipIsAtLeast86WideAndNeverWiderThanItsRow) {
  ui::toolkit::Headless h;
  // Runs one frame with a Ui of the given width at the origin and returns the chip's rectangle.
  // Since the width of that Ui is the row, room is the cap the chip has to respect.
  const auto chip = [&](std::string text, float room) {
    ui::toolkit::Rect rect;
    h.run([&](ui::toolkit::Context &ctx) {
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(), ui::toolkit::Id::from_text("c"),
                         ui::toolkit::Rect::from_min_size({0, 0}, {room, 200}), ctx.screen_rect());
      rect = screens::member_widgets::member_chip_button(ui, text).rect;
    });
    return rect;
  };
  EXPECT_FLOAT_EQ(chip("Bo", 300).width(), 86.0f);
  EXPECT_GE(chip("Bo", 300).height(), 34.0f);
  // The natural width is measured first, in more room than it needs. It is above 150, so the 120
  // found in the narrow row below is the cap at work and not simply the length of the text.
  const float long_one = chip("Alexandra Konstantinopolskaya", 400).width();
  EXPECT_GT(long_one, 150.0f);
  EXPECT_LT(long_one, 400.0f);
  EXPECT_FLOAT_EQ(chip("Alexandra Konstantinopolskaya", 120).width(), 120.0f);
}

// ---- participants' map ---------------------------------------------------------------------

location_ui::SectionMarker marker(int64_t id, std::string name, double latitude) {
  // Markers differ in id, name and latitude; the longitude is fixed at 30 and the time is 0. Tests
  // that move people therefore change the latitude alone.
  return {id, std::move(name), {latitude, 30.0, std::nullopt, 0}};
}

// The answer decides whether the map is fitted again, so it looks at who is there and not at
// where. Order and position do not matter: swapping Ann and Bo and moving both is no change, while
// one person fewer, or Cy in Bo's place, is.
TEST(ChatInfoMap, OtherPeopleAreAnotherCountOrSomeoneNew) {
  const std::vector<location_ui::SectionMarker> shown{marker(1, "ann", 50), marker(2, "bo", 51)};
  EXPECT_FALSE(location_ui::other_people(shown, shown));
  EXPECT_FALSE(
      location_ui::other_people(shown, std::vector{marker(2, "bo", 10), marker(1, "ann", 11)}))
      << "the same people moved";
  EXPECT_TRUE(location_ui::other_people(shown, std::vector{marker(1, "ann", 50)}));
  EXPECT_TRUE(
      location_ui::other_people(shown, std::vector{marker(1, "ann", 50), marker(3, "cy", 52)}));
}

// A chat's long member list from the server is compared in one pass, not one scan per marker.
TEST(ChatInfoMap, ALongListOfPeopleIsComparedInOnePass) {
  // The second list is the first one reversed. Looking for each marker with a scan would need
  // about 100,000 * 100,000 / 2, or five billion, comparisons, and the test would visibly hang
  // instead of failing an expectation.
  constexpr int64_t people = 100'000;
  std::vector<location_ui::SectionMarker> shown, moved;
  shown.reserve(people);
  moved.reserve(people);
  for (int64_t id = 0; id < people; ++id) {
    shown.push_back(marker(id, "u", 10));
    moved.push_back(marker(people - 1 - id, "u", 20));
  }
  EXPECT_FALSE(location_ui::other_people(shown, moved));
  // The counts stay equal and one id is replaced by a number just past the range, so the list
  // lengths cannot give the answer: the ids have to be compared to find the newcomer.
  moved.front().public_user_id = people;
  EXPECT_TRUE(location_ui::other_people(shown, moved));
}

// advance is called once per frame and does everything in turn: it notices another chat, takes in
// a finished load and starts a new one when it is due. The test drives it with its own clock
// values and a spawner that drops the job, so no thread and no real waiting are involved.
TEST(ChatInfoMap, LoadsEveryFiveSecondsFitsNewPeopleAndStartsAfreshForAnotherChat) {
  location_ui::SectionMap section;
  const screens::account_guard::AccountTarget nobody;
  int spawned = 0;
  // A system that refuses threads: the dropped job reads as a lost load.
  const location_ui::SectionMap::Spawn refuse = [&](std::function<void()>) {
    ++spawned;
    return false;
  };
  // The result says that a load was begun at this call. It is true although the spawner refused,
  // because the attempt was made and sets the time of the next one.
  EXPECT_TRUE(section.advance(5, true, true, 100.0, 300, nobody, refuse, {}));
  EXPECT_EQ(spawned, 1);
  section.section_markers = {marker(1, "ann", 50)};
  // One second later the lost load is noticed and read as an empty list, which clears the marker
  // put in by hand. Otherwise the map would go on showing old positions as if they were current.
  EXPECT_FALSE(section.advance(5, true, true, 101.0, 300, nobody, refuse, {}));
  EXPECT_TRUE(section.section_markers.empty()) << "a lost load shows no markers";
  EXPECT_EQ(spawned, 1) << "the next load waits 5 s";
  // The first load started at 100, so the next is due at exactly 105. A failed load does not
  // shorten the wait, which keeps a broken connection from being asked on each frame.
  EXPECT_TRUE(section.advance(5, true, true, 105.0, 300, nobody, refuse, {}));
  EXPECT_EQ(spawned, 2);
  // The third argument is now false, which forbids new loads. This call still takes in the second
  // lost one, so receiving does not depend on being allowed to start.
  section.advance(5, true, false, 106.0, 300, nobody, refuse, {});

  // New people fit the view; the same people moving keep it.
  const auto arrive = [&](std::vector<location_ui::SectionMarker> list) {
    // Stands in for a finished load: a fresh channel with the list already in it becomes the
    // section's receiver, and the next advance picks it up. With loads forbidden, the list sent
    // here is the one that ends up in the section.
    auto [sender, receiver] = common::channel::Channel<location_ui::SectionMarkers>::unbounded();
    section.marker_receiver.emplace(std::move(receiver));
    (void)sender.send(std::move(list));
    EXPECT_FALSE(section.advance(5, true, false, 107.0, 300, nobody, refuse, {}));
  };
  // No zoom is set until people have arrived for the first time. That empty value marks a map
  // still to be fitted.
  ASSERT_FALSE(section.map.zoom);
  arrive({marker(1, "ann", 55.0), marker(2, "bo", 60.0)});
  ASSERT_EQ(section.section_markers.size(), 2u);
  // The centre lies between the two people and is not pinned to the arithmetic mean. The zoom is
  // likewise checked against its range of 1 to 16, so the fit may be tuned without touching the
  // test.
  EXPECT_GT(section.map.center_latitude, 55.0);
  EXPECT_LT(section.map.center_latitude, 60.0);
  ASSERT_TRUE(section.map.zoom);
  EXPECT_GE(*section.map.zoom, 1.0);
  EXPECT_LE(*section.map.zoom, 16.0);
  // The view's id and centre are remembered here to prove that the next list leaves them alone. A
  // map that was fitted again every five seconds would snap back while the user drags it.
  const std::uint64_t fitted = section.map.view_id;
  const double centre = section.map.center_latitude;
  arrive({marker(2, "bo", 61.0), marker(1, "ann", 56.0)});
  EXPECT_EQ(section.map.view_id, fitted);
  EXPECT_EQ(section.map.center_latitude, centre);
  EXPECT_EQ(section.section_markers[0].coordinates.latitude, 61.0);
  arrive({});
  EXPECT_TRUE(section.section_markers.empty());
  EXPECT_EQ(spawned, 2) << "no loads while they may not start";

  // A marker and a fitted view are left over on purpose before the chat changes from 5 to 6. The
  // markers, the zoom and the refresh time must all go, or the first frames would show one chat's
  // people in another. A next_refresh of 0 makes the first load due at once.
  section.section_markers = {marker(1, "ann", 50)};
  section.advance(6, true, false, 108.0, 300, nobody, refuse, {});
  EXPECT_EQ(section.subject, 6);
  EXPECT_TRUE(section.section_markers.empty());
  EXPECT_FALSE(section.map.zoom) << "a fresh map, shown at zoom 2";
  EXPECT_EQ(section.next_refresh, 0.0);

  // The load itself, for an account that is not there: an empty list, no error.
  EXPECT_TRUE(location_ui::load_section_markers(nobody, 6, true).empty());
}

// ---- headless frames ---------------------------------------------------------------------------

using velmora::testing::layer_windows::Windows;

// The fixture holds two worlds that have to agree: the fake server's directory and the local store
// the panel reads. Its helpers draw frames, look widgets up by their probe ids and read the
// painted text, so the tests act on the panel as a user does.
class ChatInfoWindow : public Windows {
protected:
  // The team on the server and here: Ann (11) signed in with `own_role`, Mia the creator (7),
  // Bo an admin (8), Cy a member who is online (9).
  int64_t team(std::string own_role, std::string server_role = "") {
    // The server knows everyone by the same names, so a background sync changes nothing.
    for (const auto &[uid, name] : {std::pair{int64_t{11}, "ann"},
                                    {int64_t{7}, "mia"},
                                    {int64_t{8}, "bo"},
                                    {int64_t{9}, "cy"}}) {
      // The server's users carry the same names as the local members below. If they differed, a
      // background sync could rename a row in the middle of a test.
      chats.add_user("token-" + std::string(name), uid, name);
      chats.set_names(uid, name, "");
    }
    {
      // The server's copy of the group. Its id "r-team" is what the local chat refers to below,
      // and its text fields repeat the local ones so that a sync finds nothing to change.
      fake::ChatEntry entry;
      entry.id = "r-team";
      entry.title = "Team";
      entry.kind = "group";
      entry.created_by_public_user_id = 7;
      entry.description = "Notes live at velmora.app/notes and nowhere else.";
      entry.public_link_slug = "team";
      // Ann's role may differ between the two sides: the local one decides what the panel offers,
      // the server's one what its routes accept. An empty server_role means both are the same.
      entry.members = {{11, server_role.empty() ? own_role : server_role},
                       {7, "admin"},
                       {8, "admin"},
                       {9, "member"}};
      chats.add_chat(std::move(entry));
      // Everyone but Cy is marked offline, which matches the statuses stored locally and gives the
      // banner its "1 online".
      chats.set_status(7, "offline");
      chats.set_status(8, "offline");
      chats.set_status(11, "offline");
    }
    const int64_t id = local_chat("Team", ChatKind::group, "r-team");
    auto &store = app->core->store();
    // Role, creator, description and slug are written straight into the store, past the client's
    // own rules. The app keeps a copy of the chats, so the reload further down is what makes these
    // values visible to the panel.
    EXPECT_TRUE(store.connection().execute_batch(
        "UPDATE chats SET role = '" + own_role +
        "', created_by_public_user_id = 7, description = 'Notes live at velmora.app/notes "
        "and nowhere else.', public_link_slug = 'team' WHERE id = " +
        std::to_string(id) + ";"));
    std::vector<ChatMember> members;
    for (const auto &[uid, name, role, status] :
         {std::tuple{int64_t{7}, "mia", "admin", "offline"},
          std::tuple{int64_t{8}, "bo", "admin", "offline"},
          std::tuple{int64_t{9}, "cy", "member", "online"},
          std::tuple{int64_t{11}, "ann", own_role.c_str(), "offline"}}) {
      ChatMember m = member(uid, name);
      m.chat_id = id;
      m.username = name;
      m.role = role;
      m.status = status;
      members.push_back(m);
    }
    // The members are stored before the reload and the selection, so that the app reads a complete
    // group when it opens the chat.
    EXPECT_TRUE(store.replace_chat_members(id, members));
    app->reload_chats();
    app->select_chat(id);
    return id;
  }
  void open_floating() {
    app->change_chat_info(host.ctx(), ci::Change::open_floating);
    open_frames();
  }
  // The match is on part of a painted text: callers pass the beginning of a description or of a
  // running clock.
  bool shows(std::string_view text) { return painted("chat-info-floating", text); }
  // Scrolls the panel until the widget rests well inside the window.
  void bring(std::string_view id) {
    // The close button marks the panel's fixed upper edge. The widget must come to rest at least
    // 120 points below it and 80 above the window's bottom, clear of the borders where a click
    // could land on something else.
    const ui::toolkit::Rect close = probe("chat-info-floating-close");
    const float top = close.max.y + 120.0f;
    const float bottom = host.ctx().screen_rect().max.y - 80.0f;
    // The wheel acts on what lies under the pointer, so the pointer goes over the panel's content
    // first. A test that needs the pointer elsewhere has to move it after this call.
    host.headless().move_pointer({close.center().x - 150.0f, close.max.y + 300.0f});
    std::optional<ui::toolkit::Rect> last;
    for (int i = 0; i < 200; ++i) {
      frame(0.05);
      const auto *found = widget(id);
      const bool inside = found != nullptr && found->rect.min.y > top && found->rect.max.y < bottom;
      // Being inside is not enough: the rectangle must be the same in two successive frames.
      // Scrolling is animated, and a click aimed at a moving widget would miss it.
      if (inside && last && *last == found->rect) return;
      last = found != nullptr ? std::optional(found->rect) : std::nullopt;
      // A widget above the band scrolls the content back, while one below it, or one not laid out
      // at all, scrolls it on. Rows out of view have no widget, so the search for a missing one
      // runs downwards, and the loop ends after 200 frames in any case.
      if (!inside)
        host.headless().scroll(
            {0.0f, found != nullptr && found->rect.min.y <= top ? 30.0f : -30.0f});
    }
  }
  // The loop goes on after a match and overwrites it, so the result is the latest request whose
  // path contains the text. It is empty when there was none.
  std::optional<fake::Request> last_to(std::string_view path_part) {
    std::optional<fake::Request> found;
    for (const auto &r : api.requests())
      if (r.path.find(path_part) != std::string::npos) found = r;
    return found;
  }
  fake::ChatDirectory chats{api};
};

// One walk through the panel as a plain member: first what it shows, then what the tiles refuse,
// then the search. The later parts change the store and reload, so they rely on the state the
// earlier ones left.
TEST_F(ChatInfoWindow, TheFloatingPanelShowsBannerLinkDescriptionCountsAndMembers) {
  start();
  const int64_t id = team("member");
  app->core->store().connection().execute_batch(
      "UPDATE chats SET is_muted = 1 WHERE id = " + std::to_string(id) + ";");
  app->reload_chats();
  // Two links in one message give "1 links" below, the rule of one link per message seen from the
  // panel. The chat is selected again afterwards so that the stored message is among those read.
  stored_message(id, "see https://velmora.app/a and velmora.app/b", 1'700'000'000);
  app->select_chat(id);
  open_floating();
  EXPECT_TRUE(shows("Team"));
  EXPECT_TRUE(shows("4 participants, 1 online"));
  EXPECT_TRUE(shows("Enable")) << "the sound tile of a muted chat";
  EXPECT_TRUE(shows("Chat link"));
  EXPECT_TRUE(shows("https://velmora.app/team"));
  EXPECT_TRUE(shows("Notes live at"));
  EXPECT_TRUE(shows("1 links"));
  EXPECT_TRUE(shows("0 photos"));
  bring("chat-member-row#9");
  EXPECT_TRUE(shows("owner")) << "Mia, the creator";
  EXPECT_TRUE(shows("@cy"));
  EXPECT_TRUE(shows("Leave")) << "a member leaves";

  // A member of a group with admin-only invites is told, and nothing opens.
  app->core->store().connection().execute_batch(
      "UPDATE chats SET admin_only_invites = 1 WHERE id = " + std::to_string(id) + ";");
  app->reload_chats();
  // The tile stays clickable without the right and explains itself through the status line. That
  // the section remains shut is checked apart, since a message alone would not prove it.
  click("chat-info-tile-add");
  EXPECT_EQ(app->status, "Only admins or moderators can invite members.");
  EXPECT_FALSE(app->chat_info.add_members_open);
  click("chat-info-tile-manage");
  EXPECT_EQ(app->status, "Only admins or moderators can manage this chat.");

  // The member search keeps the rows that match.
  const ui::toolkit::Id search =
      ui::toolkit::Id::from_text("chat-member-search").with(static_cast<std::uint64_t>(id));
  // The search text lives in the toolkit's temporary storage under an id that includes the chat,
  // so each chat has a search of its own. " @@C" is reduced to "c", which matches cy and not bo.
  host.ctx().insert_temp(search, std::string(" @@C"));
  bring("chat-member-row#9");
  EXPECT_TRUE(shows("@cy"));
  EXPECT_FALSE(shows("@bo"));
  host.ctx().insert_temp(search, std::string("nobody"));
  frame();
  EXPECT_TRUE(shows("No members found"));
}

TEST_F(ChatInfoWindow, AChatWithoutLoadedMembersShowsZeroAndNoChatShowsTheHint) {
  start();
  const int64_t id = local_chat("Lonely", ChatKind::group);
  app->select_chat(id);
  // The cached members are dropped after the selection, which leaves the state of a chat whose
  // list has not arrived. The panel has to treat the missing entry as zero people and still draw.
  app->members_by_chat.erase(id);
  open_floating();
  EXPECT_TRUE(shows("0 participants, 0 online"));
  EXPECT_TRUE(shows("No members found"));
  EXPECT_TRUE(shows("No description yet"));
  EXPECT_FALSE(shows("Chat link")) << "a chat without a slug has no link";
  // With no chat left, no reload (a background job may run one at any frame) opens another.
  ASSERT_TRUE(app->core->store().delete_chat(id));
  app->reload_chats();
  ASSERT_FALSE(app->current_chat_id);
  EXPECT_TRUE(settle([&] { return shows("Choose a chat first"); }, 1.0 / 60.0));
}

TEST_F(ChatInfoWindow, TheDockTileMovesThePanelAndTheAddTileOpensItsSection) {
  start();
  team("admin");
  open_floating();
  click("chat-info-tile-dock");
  EXPECT_TRUE(app->surfaces.chat_info && app->chat_info.docked);
  // The size is not changed by the click itself: docking queues a command for the window, and the
  // last entry of that queue is inspected. The command type is a variant, hence the get_if before
  // its width is read.
  ASSERT_FALSE(app->chat_overlays.viewport_commands.empty());
  const auto *size =
      std::get_if<app::command::InnerSize>(&app->chat_overlays.viewport_commands.back());
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->width, 1360);
  app->change_chat_info(host.ctx(), ci::Change::switch_to_floating);
  open_frames();
  click("chat-info-tile-add");
  EXPECT_TRUE(app->chat_info.add_members_open);
  click("chat-info-tile-add");
  EXPECT_FALSE(app->chat_info.add_members_open) << "a second click closes it";
  // The tile's scroll request is consumed by the frame that acts on it. If it stayed set, the
  // panel would jump back to the section on every later frame and could not be scrolled.
  EXPECT_EQ(app->chat_info.scroll_target, ci::no_scroll_target) << "read once per frame";
}

TEST_F(ChatInfoWindow, TheSoundTileMutesAndTheQrButtonShowsTheLinksCard) {
  start();
  const int64_t id = team("admin");
  open_floating();
  click("chat-info-tile-sound");
  EXPECT_EQ(app->status, "Notifications muted for \xE2\x88\x9E.");
  // The entry is looked up after the click, in the list the app holds now, because the toggle may
  // have replaced the list's contents.
  const auto chat = std::ranges::find(app->chats, id, &Chat::id);
  ASSERT_NE(chat, app->chats.end());
  EXPECT_TRUE(chat->is_muted);
  // The tile's label names the next action, so a chat that has just been muted offers "Enable".
  // The text is awaited over several frames.
  EXPECT_TRUE(settle([&] { return shows("Enable"); }));

  bring("public-link-qr"); // below the participants' map
  click("public-link-qr");
  // The payload is the full address and the caption the short "@team" made from the slug. The
  // image must exist as well, since an open window alone would not show a code.
  EXPECT_EQ(app->qr_payload, "https://velmora.app/team");
  EXPECT_EQ(app->qr_caption, "@team");
  EXPECT_TRUE(app->qr_window_open);
  EXPECT_TRUE(app->qr_image);
}

// The one tile has two routes. The owner of a group goes straight into the permanent deletion with
// its own window; elsewhere the action is just noted as pending and waits for an answer.
TEST_F(ChatInfoWindow, TheLeaveTileDeletesForAnOwnerAndAsksOtherwise) {
  start();
  const int64_t id = team("owner");
  open_floating();
  EXPECT_TRUE(shows("Delete"));
  click("chat-info-tile-leave");
  EXPECT_TRUE(screens::chat_deletion::state(host.ctx()).open) << "the permanent deletion starts";
  // The deletion window is closed before the second half, so that a later open flag can only come
  // from the click under test.
  screens::chat_deletion::state(host.ctx()).close_window();

  // The owner of a direct chat is asked first.
  const int64_t direct = local_chat("Bo", ChatKind::direct, "r-bo");
  app->core->store().connection().execute_batch(
      "UPDATE chats SET role = 'owner' WHERE id = " + std::to_string(direct) + ";");
  app->reload_chats();
  app->select_chat(direct);
  frame();
  click("chat-info-tile-leave");
  auto &deletion = screens::chat_deletion::state(host.ctx());
  // The pending action carries the chat's id. The answer may come after another chat was selected,
  // and it must still apply to the direct chat clicked here.
  EXPECT_FALSE(deletion.open);
  EXPECT_EQ(deletion.pending_action, screens::chat_deletion::ChatAction::delete_or_leave);
  EXPECT_EQ(deletion.action_chat_id, direct);
  (void)id;
}

TEST_F(ChatInfoWindow, AModeratorDemotesAnAdminThroughThePopup) {
  start();
  // On the fake server only admins change roles: Ann is one there, a moderator here.
  const int64_t id = team("moderator", "admin");
  open_floating();
  bring("chat-member-menu#8");
  click("chat-member-menu#8");
  frame();
  ASSERT_NE(widget("member-role-member"), nullptr) << "the popup opened";
  EXPECT_TRUE(enabled("member-role-member"));
  EXPECT_TRUE(enabled("member-role-moderator"));
  EXPECT_TRUE(enabled("member-remove"));
  click("member-role-member");
  const auto request = last_to("/members/8/role");
  ASSERT_TRUE(request);
  // The body is compared as a whole: the member is named by the path alone and the role is the
  // only field sent.
  EXPECT_EQ(request->body, "{\"role\":\"member\"}");
  EXPECT_EQ(app->status, "User role assigned.");
  // The roles are read back through the core, not from the app's cached list, so the demotion must
  // have reached the store and not just the panel.
  const auto after = app->core->chat_members(id);
  ASSERT_TRUE(after);
  for (const auto &m : *after) {
    if (m.public_user_id == 8) {
      EXPECT_EQ(m.role, "member");
    }
  }

  // The own row: the roles, not the removal.
  bring("chat-member-menu#11");
  click("chat-member-menu#11");
  frame();
  ASSERT_NE(widget("member-remove"), nullptr);
  EXPECT_FALSE(enabled("member-remove"));
}

TEST_F(ChatInfoWindow, ARefusedRemovalShowsTheServersTextAndChangesNothing) {
  start();
  const int64_t id = team("admin");
  // The canned reply takes the place of the directory's own removal route for this member, and
  // Ann's being an admin on the server no longer helps. The "error" text is what ends up in the
  // status line.
  api.route("POST", "/messenger/chats/r-team/members/9",
            fake::Reply::json(403, "{\"error\":\"nope\"}"));
  open_floating();
  bring("chat-member-menu#9");
  click("chat-member-menu#9");
  frame();
  click("member-remove");
  EXPECT_EQ(app->status, "nope");
  const auto after = app->core->chat_members(id);
  ASSERT_TRUE(after);
  // Both copies are counted, the stored one and the app's. A removal applied before the server's
  // answer would show as 3 in either.
  EXPECT_EQ(after->size(), 4u);
  EXPECT_EQ(app->members_by_chat[id].size(), 4u);
}

TEST_F(ChatInfoWindow, TenKilobyteNamesAreCutOnClusterBoundaries) {
  start();
  // "é" as "e" and a combining acute accent, 3,400 times: a name and a title of 10 KB, in a chat
  // of this device alone (no sync replaces them).
  std::string long_name;
  // Each turn adds three bytes, one for the letter and two for the accent, so the name has 10,200
  // bytes and 3,400 visible characters. A cut that counts bytes or code points would separate a
  // pair sooner or later.
  for (int i = 0; i < 3400; ++i)
    long_name += "e\xCC\x81";
  const int64_t id = local_chat(long_name, ChatKind::group);
  ChatMember m = member(9, long_name);
  m.chat_id = id;
  m.username = "cy";
  ASSERT_TRUE(app->core->store().replace_chat_members(id, std::vector<ChatMember>{m}));
  app->reload_chats();
  app->select_chat(id);
  open_floating();
  bring("chat-member-row#9");
  int cut = 0;
  // Texts that start with two accented letters are the long name wherever it was painted. The
  // limit of 1000 bytes passes over an uncut copy, and the count after the loop then makes sure
  // that at least two shortened ones were found.
  for (const std::string &t : texts("chat-info-floating"))
    if (t.starts_with("e\xCC\x81"
                      "e\xCC\x81") &&
        t.size() < 1000) {
      ++cut;
      ASSERT_TRUE(t.ends_with("..."));
      EXPECT_TRUE(t.ends_with("\xCC\x81...")) << "no accent is parted from its letter";
    }
  EXPECT_GE(cut, 2) << "the banner's title and the member's name";
}

TEST_F(ChatInfoWindow, ADescriptionLinkIsHitOnlyOnItsSpan) {
  start();
  const std::string text = "Notes at velmora.app/notes now";
  // The text is laid out with the same link-marking job the panel's descriptions are tested for,
  // on a line wide enough not to wrap. link_at gets the galley and the original text, because
  // positions come from the one and the address from the other.
  auto galley = host.ctx().fonts().layout_job(ui::link_text::linkified_text_job(
      text, ui::toolkit::FontId{13.0f, ui::toolkit::FontFamily::proportional()},
      ui::toolkit::Color32::from_rgb(0, 0, 0), 400.0f));
  // Turns a character position into a point, at the caret's height and dx to the right of its
  // edge. The offset puts the point inside a glyph; on the edge itself it would belong to either
  // neighbour.
  const auto at = [&](std::size_t cursor, float dx) {
    const auto caret = galley->point_from_cursor(cursor);
    return ui::toolkit::Vec2{caret.min.x + dx, caret.center().y};
  };
  EXPECT_EQ(ci::link_at(*galley, text, at(15, 1.0f)), "https://velmora.app/notes");
  EXPECT_EQ(ci::link_at(*galley, text, at(9, 2.0f)), "https://velmora.app/notes") << "its start";
  EXPECT_EQ(ci::link_at(*galley, text, at(2, 0.0f)), std::nullopt) << "beside the link";
  EXPECT_EQ(ci::link_at(*galley, text, at(27, 3.0f)), std::nullopt) << "just after it";
  // Points right of the line and below it are outside, too. A lookup that takes the nearest
  // character would otherwise report the link for a click in the empty space next to it.
  EXPECT_EQ(ci::link_at(*galley, text, {galley->rect.max.x + 40.0f, at(0, 0).y}), std::nullopt);
  EXPECT_EQ(ci::link_at(*galley, text, {at(15, 0).x, galley->rect.max.y + 30.0f}), std::nullopt);
  const std::string script = "javascript:alert(1) and ftp://host/x";
  auto plain = host.ctx().fonts().layout_job(ui::link_text::linkified_text_job(
      script, ui::toolkit::FontId{13.0f, ui::toolkit::FontFamily::proportional()},
      ui::toolkit::Color32::from_rgb(0, 0, 0), 400.0f));
  // Every position is tried, so no part of either address is picked up as a link, not even
  // "host/x" after the scheme. The text is plain ASCII, which makes the byte index and the cursor
  // the same number.
  for (std::size_t c = 0; c < script.size(); ++c) {
    const auto caret = plain->point_from_cursor(c);
    EXPECT_EQ(ci::link_at(*plain, script, {caret.min.x + 1.0f, caret.center().y}), std::nullopt)
        << c;
  }
}

TEST_F(ChatInfoWindow, APlainMemberSeesTheHintAndOpensProfiles) {
  start();
  team("member");
  open_floating();
  bring("chat-member-menu#8");
  click("chat-member-menu#8");
  frame();
  EXPECT_FALSE(enabled("member-role-member"));
  EXPECT_FALSE(enabled("member-remove"));
  EXPECT_NE(widget("member-role-hint"), nullptr) << "Available to admins and moderators";
  click("member-open-profile");
  // The popup and the card are separate: opening the profile hands the member over to the app's
  // user card, which needs no right to manage.
  ASSERT_TRUE(app->user_card_member);
  EXPECT_EQ(app->user_card_member->public_user_id, 8);
}

TEST_F(ChatInfoWindow, AGroupShowsItsParticipantsOnTheMapAChannelAndAHiddenListDoNot) {
  start();
  for (const auto &[uid, name] : {std::pair{int64_t{7}, "mia"}, {int64_t{11}, "ann"}}) {
    chats.add_user("token-" + std::string(name), uid, name);
    chats.set_names(uid, name, "");
  }
  // A location as the server stores it: JSON with a time one minute in the past, so it is recent
  // whenever the test runs. A fixed date would grow older with each run.
  const auto placed = [](double latitude) {
    return location_ui::Coordinates{latitude, 30.0, std::nullopt,
                                    static_cast<int64_t>(std::time(nullptr)) - 60}
        .to_json();
  };
  fake::ChatEntry entry;
  entry.id = "r-crew";
  entry.title = "Crew";
  entry.kind = "group";
  // Of the two members just Mia has shared a place; Ann's is empty. The map must therefore show
  // @mia and, with one marker present, not the line for no locations.
  entry.members = {{11, "member", std::nullopt}, {7, "admin", placed(59.9)}};
  chats.add_chat(std::move(entry));
  const int64_t id = local_chat("Crew", ChatKind::group, "r-crew");
  app->select_chat(id);
  open_floating();
  EXPECT_TRUE(shows("Participants\xE2\x80\x99 locations"));
  EXPECT_TRUE(shows("\xC2\xA9 OpenStreetMap contributors"));
  EXPECT_TRUE(settle([&] { return shows("@mia") && shows("Show all locations"); }));
  EXPECT_FALSE(shows("No locations available"));

  // A 10 KB name stays a short label.
  auto &map = app->location.chat_info_map;
  // A load still under way would overwrite the hand-made marker. The test first waits until no
  // receiver is left, then pushes the next refresh out of reach, and replaces the markers after
  // that.
  ASSERT_TRUE(settle([&] { return !map.marker_receiver; }));
  map.next_refresh = 1e12;
  map.section_markers = {{7, std::string(10'000, 'x'), {59.9, 30.0, std::nullopt, 0}}};
  frame();
  const auto labels = texts("chat-info-floating");
  const auto label =
      std::ranges::find_if(labels, [](const std::string &t) { return t.starts_with("@xxxx"); });
  ASSERT_NE(label, labels.end());
  // The limit is in bytes. It keeps a name of 10,000 letters from covering the map or being laid
  // out in full on each frame.
  EXPECT_LE(label->size(), 40u);

  // The map follows the participant list: hiding the list for this chat hides the places as well.
  // The setting is kept per chat id, so the chats selected next are not affected by it.
  app->chat_info.show_participants[id] = false;
  frame();
  EXPECT_FALSE(shows("Participants\xE2\x80\x99 locations")) << "the participant list is hidden";
  const int64_t channel = local_chat("News", ChatKind::channel);
  app->select_chat(channel);
  frame();
  EXPECT_FALSE(shows("Participants\xE2\x80\x99 locations"));
  const int64_t lonely = local_chat("Lonely", ChatKind::group);
  app->select_chat(lonely);
  EXPECT_TRUE(settle([&] { return shows("No locations available"); }));
  EXPECT_FALSE(shows("@mia")) << "another chat starts its map afresh";
}

TEST_F(ChatInfoWindow, AMemberWhoPlaysHasACardUnderTheRowAndTheRowsBelowMoveDown) {
  start();
  const int64_t id = local_chat("Crew", ChatKind::group);
  std::vector<ChatMember> members;
  for (const auto &[uid, name] :
       {std::pair{int64_t{21}, "ann"}, {int64_t{22}, "bo"}, {int64_t{23}, "cy"}}) {
    ChatMember m = member(uid, name);
    m.chat_id = id;
    m.username = name;
    m.role = "member";
    members.push_back(m);
  }
  ASSERT_TRUE(app->core->store().replace_chat_members(id, members));
  app->reload_chats();
  app->select_chat(id);
  open_floating();
  bring("chat-member-row#23");
  // The distance between two neighbouring rows without a card is the yardstick. Comparing
  // distances rather than positions keeps the scroll offset out of the result.
  const float pitch = probe("chat-member-row#23").min.y - probe("chat-member-row#22").min.y;

  client_core::game_activity::GameActivity playing;
  playing.game_id = "chess";
  playing.name = "Night Chess";
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Only the "01:0" at the start is checked
  // later, which leaves room for the seconds to move on while frames are drawn.
  playing.elapsed_secs = 3725;
  const auto now = app->game_activity.now();
  // The entry is filed under the player's id 22, the row above the one being measured. Its last
  // time lies 40 seconds ahead, long enough for the game to stay current through the following
  // frames.
  app->game_activity.remote.insert_or_assign(
      {22, "d"}, game_activity::RemoteGame{playing, now, now + std::chrono::seconds(40)});
  // The card has pushed row 23 down, so it is brought into view again; a row out of view is not
  // laid out and could not be measured.
  bring("chat-member-row#23");
  frame();
  EXPECT_TRUE(shows("Night Chess"));
  // The clock runs on from the 3725 s received (the state's clock is the real one).
  EXPECT_TRUE(shows("In game \xC2\xB7 01:0"));
  const float with_card = probe("chat-member-row#23").min.y - probe("chat-member-row#22").min.y;
  EXPECT_GT(with_card, pitch + 58.0f) << "the card's height lies between the rows";

  // A blocked user's row shows no card while they play.
  client_core::models::BlockedUser blocked;
  blocked.public_user_id = 22;
  app->blocked_users.push_back(blocked);
  frame();
  frame();
  EXPECT_FALSE(shows("Night Chess"));
  // The distance returns to the first value exactly. The space for a card must vanish with the
  // card, or the rows in view would be worked out from a height nobody sees.
  EXPECT_FLOAT_EQ(probe("chat-member-row#23").min.y - probe("chat-member-row#22").min.y, pitch);
}

TEST_F(ChatInfoWindow, ThePopupOpensOnASecondaryClickCtrlClickOrShiftF10AndAPlainClickClosesIt) {
  using ui::toolkit::PointerButton;
  start();
  const int64_t id = local_chat("Crew", ChatKind::group);
  std::vector<ChatMember> members;
  for (const auto &[uid, name] : {std::pair{int64_t{22}, "bo"}, {int64_t{23}, "cy"}}) {
    ChatMember m = member(uid, name);
    m.chat_id = id;
    m.username = name;
    m.role = "member";
    members.push_back(m);
  }
  ASSERT_TRUE(app->core->store().replace_chat_members(id, members));
  app->reload_chats();
  app->select_chat(id);
  open_floating();
  bring("chat-member-row#23");
  const auto popup_open = [&] { return widget("member-open-profile") != nullptr; };
  auto &h = host.headless();
  // A click takes several frames: move, press, release and one more, so that each change is seen
  // by a frame of its own and a popup asked for by the click has been drawn before it is looked
  // up.
  const auto press = [&](std::string_view row, PointerButton button) {
    h.move_pointer(probe(row).center() - ui::toolkit::Vec2{60.0f, 0.0f});
    frame();
    h.set_button(button, true);
    frame();
    h.set_button(button, false);
    frame();
    frame();
  };

  // The secondary click opens the popup alone. The card is checked too, because both actions hang
  // on the same row and a click that triggered both would hide the popup's purpose.
  press("chat-member-row#22", PointerButton::secondary);
  EXPECT_TRUE(popup_open()) << "a secondary click";
  EXPECT_FALSE(app->user_card_member) << "and no user card";

  // A plain click on the row closes it and opens the member's card.
  press("chat-member-row#22", PointerButton::primary);
  EXPECT_FALSE(popup_open());
  ASSERT_TRUE(app->user_card_member);
  EXPECT_EQ(app->user_card_member->public_user_id, 22);

  // With Ctrl held the click opens both.
  h.input().modifiers.ctrl = true;
  press("chat-member-row#23", PointerButton::primary);
  h.input().modifiers.ctrl = false;
  EXPECT_TRUE(popup_open()) << "Ctrl and a click";
  EXPECT_EQ(app->user_card_member->public_user_id, 23);
  press("chat-member-row#23", PointerButton::primary);
  EXPECT_FALSE(popup_open());

  // The keyboard's context-menu request over the row.
  h.move_pointer(probe("chat-member-row#22").center() - ui::toolkit::Vec2{60.0f, 0.0f});
  frame();
  h.input().modifiers.shift = true;
  h.press_key(ui::toolkit::Key::f10, {.shift = true});
  frame();
  h.input().modifiers.shift = false;
  frame();
  EXPECT_TRUE(popup_open()) << "Shift+F10";
}

// ---- management and inviting -------------------------------------------------------------------

class ChatManageWindow : public ChatInfoWindow {
protected:
  // The assertion ends this helper and not the calling test, which goes on and reports its own
  // failures after it.
  void open_management() {
    open_floating();
    click("chat-info-tile-manage");
    ASSERT_TRUE(app->chat_info.manage_open);
  }
  // The lookup is in the app's list, not in the database. The reference points into that list, so
  // it is fetched anew after each step that reloads the chats.
  const Chat &stored(int64_t id) {
    const auto at = std::ranges::find(app->chats, id, &Chat::id);
    EXPECT_NE(at, app->chats.end());
    return *at;
  }
  // Callers take this count before and after an action and compare the difference, which leaves
  // requests made by a background sync to other paths out of the result.
  std::size_t requests_to(std::string_view path_part) {
    return static_cast<std::size_t>(std::ranges::count_if(api.requests(), [&](const auto &r) {
      return r.path.find(path_part) != std::string::npos;
    }));
  }
  // The search and invitation jobs answered and applied, as the frame logic does.
  void jobs_answered() {
    // Answers arrive on job threads and are applied only by the poll, so the poll sits inside the
    // waiting loop. Without it the jobs would stay unfinished however long the test waits.
    ASSERT_TRUE(settle([&] {
      app->poll_chat_manage_jobs();
      return !app->chat_manage_jobs_running();
    }));
    frame();
  }
  void click_and_answer(std::string_view id) {
    click(id);
    jobs_answered();
  }
  // The jobs that send a new channel's rooms answered and applied, as the frame logic does.
  void rooms_answered() {
    ASSERT_TRUE(settle([&] {
      app->poll_new_channel_rooms();
      return !app->new_channel_rooms_running();
    }));
  }
  // Scrolls the New chat window's cards until the widget lies above its "Create" button.
  void in_new_chat_window(std::string_view id) {
    // Like bring, but measured from the Create button, which stays in place while the cards
    // scroll. The widget has to lie within the 420 points above the button, with 12 to spare, and
    // rest there for two frames.
    std::optional<ui::toolkit::Rect> last;
    for (int i = 0; i < 200; ++i) {
      frame(0.05);
      const auto *found = widget(id);
      const ui::toolkit::Rect create = probe("create-chat");
      const bool inside = found != nullptr && found->rect.max.y < create.min.y - 12.0f &&
                          found->rect.min.y > create.min.y - 420.0f;
      if (inside && last && *last == found->rect) return; // and at rest
      last = found != nullptr ? std::optional(found->rect) : std::nullopt;
      if (!inside) {
        // The scrolling goes in one direction, down. Callers therefore ask for widgets in the
        // order in which they come in the window, or for ones that are in view already.
        host.headless().move_pointer({create.min.x + 200.0f, create.min.y - 440.0f});
        host.headless().scroll({0.0f, -30.0f});
      }
    }
  }
  // Adding members hands them the chat key: this device's key is published first.
  fake::DeviceKeyDirectory device_keys{api};
};

// The button compares the draft with the stored values on each frame instead of remembering that
// something was typed. That is why restoring the old text by hand disables it again, and why a
// successful save does too.
TEST_F(ChatManageWindow, SaveFollowsTheDraftAndStoresTheFirstHundredTwentyCharacters) {
  start();
  const int64_t id = team("admin");
  ASSERT_TRUE(app->core->store().ensure_chat_key(id)) << "the name travels encrypted";
  open_management();
  bring("save-chat-metadata");
  EXPECT_FALSE(enabled("save-chat-metadata")) << "the stored values";
  app->chat_edit.title = "   ";
  frame();
  EXPECT_FALSE(enabled("save-chat-metadata")) << "a blank title";
  app->chat_edit.title = "Team";
  app->chat_edit.description = "Something else";
  frame();
  EXPECT_TRUE(enabled("save-chat-metadata")) << "only the description changed";
  app->chat_edit.description = "Notes live at velmora.app/notes and nowhere else.";
  frame();
  EXPECT_FALSE(enabled("save-chat-metadata")) << "the stored text restored";

  // The letter takes two bytes in UTF-8, so 150 of them are 300 bytes and the first 120 characters
  // are the first 240 bytes. A limit counted in bytes would keep just 60 letters.
  std::string long_title;
  for (int i = 0; i < 150; ++i)
    long_title += "\xD0\xAF";
  app->chat_edit.title = long_title;
  app->chat_edit.description = "";
  click("save-chat-metadata");
  const auto request = last_to("/chats/r-team/settings");
  ASSERT_TRUE(request) << app->status;
  EXPECT_NE(request->body.find("\"title\":\"" + long_title.substr(0, 240) + "\""),
            std::string::npos);
  EXPECT_NE(request->body.find("\"description\":\"\""), std::string::npos)
      << "a cleared description is sent empty";
  EXPECT_EQ(app->status, "Chat settings updated.");
  // The shortened title is what is stored, the same text as in the request, so the local copy and
  // the server's do not differ after the save.
  EXPECT_EQ(stored(id).title, long_title.substr(0, 240));
  EXPECT_EQ(stored(id).description, "");
  frame();
  EXPECT_FALSE(enabled("save-chat-metadata")) << "the draft equals what was saved";
}

TEST_F(ChatManageWindow, PostingSavesAtOnceWithTheOtherFlagsAndARefusalPutsItBack) {
  start();
  const int64_t id = team("admin");
  ASSERT_TRUE(app->core->store().ensure_chat_key(id));
  // Editing is switched on beforehand to have a flag that is not false. The request for the
  // posting switch must repeat it; a flag left at its default would switch editing off unasked.
  app->core->store().connection().execute_batch(
      "UPDATE chats SET allow_message_editing = 1 WHERE id = " + std::to_string(id) + ";");
  app->reload_chats();
  open_management();
  bring("chat-access-posting");
  const std::size_t before = requests_to("/settings");
  click("chat-access-posting");
  ASSERT_EQ(requests_to("/settings"), before + 1) << "one request";
  const auto request = last_to("/chats/r-team/settings");
  ASSERT_TRUE(request);
  // The flags travel as a full set, while title and description are null, which leaves them as
  // they are: the title is still "Team" afterwards. An unsaved draft in the same form is thus not
  // sent along with a switch.
  for (const char *part : {"\"title\":null", "\"description\":null", "\"is_private\":false",
                           "\"admin_only_messages\":true", "\"admin_only_invites\":false",
                           "\"allow_message_editing\":true"})
    EXPECT_NE(request->body.find(part), std::string::npos) << part << " in " << request->body;
  EXPECT_TRUE(stored(id).admin_only_messages);
  EXPECT_EQ(stored(id).title, "Team");

  // From here the settings route refuses. The second click asks for posting to be open to everyone
  // again, so a value stored too early would read false below.
  api.route("POST", "/messenger/chats/r-team/settings",
            fake::Reply::json(500, "{\"error\":\"settings are down\"}"));
  bring("chat-access-posting");
  click("chat-access-posting");
  EXPECT_EQ(app->status, "settings are down");
  EXPECT_TRUE(stored(id).admin_only_messages) << "nothing was stored";
  frame();
  // The texts are compared whole and not by part, so a longer line that merely contains these
  // words does not count as the switch's label.
  bool shown = false;
  for (const auto &text : texts("chat-info-floating"))
    shown = shown || text == "Admins only";
  EXPECT_TRUE(shown) << "the switch shows the stored value again";
}

TEST_F(ChatManageWindow, AChannelForcesItsAccessOnAndADiscussionFlipCachesTheRules) {
  start();
  const int64_t id = local_chat("News", ChatKind::channel);
  app->core->store().connection().execute_batch(
      "UPDATE chats SET role = 'owner' WHERE id = " + std::to_string(id) + ";");
  app->reload_chats();
  app->select_chat(id);
  open_management();
  bring("chat-access-editing");
  // A channel's three access rows are drawn with their forced values but take no clicks, even for
  // its owner. The entry mode is the one setting among these that stays open to change.
  for (const char *row : {"chat-access-posting", "chat-access-invites", "chat-access-editing"})
    EXPECT_FALSE(enabled(row)) << row;
  EXPECT_TRUE(enabled("chat-entry-mode"));
  EXPECT_TRUE(shows("Admins only"));
  EXPECT_TRUE(shows("Moderators only"));
  click("chat-access-posting");
  EXPECT_NE(app->status, "Chat settings updated.") << "a disabled switch saves nothing";

  auto &discussions = discussions_ui::state(host.ctx());
  // The starting point is a channel whose discussion rules were not loaded yet. The flip then has
  // to create the overview itself, from the default rules with files turned on: voice stays off
  // and participants stay shown.
  ASSERT_FALSE(discussions.discussions.overviews.contains(id));
  bring("discussion-files");
  click("discussion-files");
  ASSERT_TRUE(discussions.discussions.overviews.contains(id)) << "a new overview";
  const auto &rules = discussions.discussions.overviews.at(id).overview.rules;
  EXPECT_TRUE(rules.files);
  EXPECT_FALSE(rules.voice);
  EXPECT_TRUE(rules.show_participants);
  EXPECT_TRUE(discussions.discussion_files_allowed.at(id));
  // Either place is right: the rules wait in the queue, or a frame has already moved them into a
  // running save job. Testing just one of them would make the result depend on timing.
  EXPECT_TRUE(discussions.discussions.pending_rules.contains(id) ||
              discussions.discussions.save_job)
      << "queued for the save";
}

TEST_F(ChatManageWindow, ADiscussionChatShowsOnlyTheChannelsRules) {
  start();
  const int64_t id = team("member");
  discussions_ui::discussion_types::DiscussionInfo info;
  info.channel_id = "r-news";
  info.channel_name = "News";
  info.message_id = "m-1";
  info.rules = {true, false, true, true};
  // Caching the discussion's details is what turns the group into a discussion chat; the reload
  // then lists its id in discussion_chat_ids, and the panel goes by that list.
  ASSERT_TRUE(app->core->store().cache_discussion(id, info));
  app->reload_chats();
  ASSERT_TRUE(app->discussion_chat_ids.contains(id));
  open_management();
  bring("chat-info-tile-manage");
  frame();
  EXPECT_TRUE(shows("Files \xC2\xB7 Enabled"));
  EXPECT_TRUE(shows("Voice messages \xC2\xB7 Disabled"));
  EXPECT_TRUE(shows("Video messages \xC2\xB7 Enabled"));
  EXPECT_EQ(widget("save-chat-metadata"), nullptr) << "no form";
  EXPECT_EQ(widget("chat-access-posting"), nullptr);

  // The rules shown are the chat list's copy: a change shows once the list is read again.
  info.rules = {false, true, false, true};
  ASSERT_TRUE(app->core->store().cache_discussion(id, info));
  frame();
  EXPECT_TRUE(shows("Files \xC2\xB7 Enabled"));
  app->reload_chats();
  frame();
  EXPECT_TRUE(shows("Files \xC2\xB7 Disabled"));
  EXPECT_TRUE(shows("Voice messages \xC2\xB7 Enabled"));
  EXPECT_TRUE(shows("Video messages \xC2\xB7 Disabled"));
}

TEST_F(ChatManageWindow, InvitesPickSearchMatchesAndAddOnlyToTheirOwnChat) {
  start();
  const int64_t id = team("admin");
  ASSERT_TRUE(app->core->store().ensure_chat_key(id));
  // Three usernames with a common beginning, of which "dor" is one in full. A search for "dor"
  // finds them all, yet only one is an exact match.
  for (const auto &[uid, name] :
       {std::pair{int64_t{21}, "dora"}, {int64_t{22}, "dorian"}, {int64_t{23}, "dor"}})
    chats.add_user("token-" + std::string(name), uid, name);
  open_floating();
  click("chat-info-tile-add");
  ASSERT_TRUE(app->chat_info.add_members_open);

  // One character asks no server.
  app->invites[id].search_text = "d";
  const std::size_t searches = requests_to("/users/search");
  click_and_answer("invite-user-search");
  EXPECT_EQ(requests_to("/users/search"), searches);
  EXPECT_TRUE(app->invites[id].results.empty());
  EXPECT_FALSE(app->invites[id].error);

  // A member is never a candidate, even when the server finds it.
  app->invites[id].search_text = "bo";
  click_and_answer("invite-user-search");
  ASSERT_FALSE(app->invites[id].results.empty());
  frame();
  EXPECT_EQ(widget("invite-result#8"), nullptr);

  // The exact username among several.
  app->invites[id].search_text = " @DOR ";
  // The search text is cleaned like the member search: " @DOR " becomes "dor". All three users are
  // results, and the one whose username equals the text, 23, is chosen without a click.
  click_and_answer("invite-user-search");
  ASSERT_EQ(app->invites[id].results.size(), 3u) << last_to("/users/search")->query;
  ASSERT_EQ(app->invites[id].selection.size(), 1u);
  EXPECT_EQ(app->invites[id].selection[0].public_user_id, 23);
  frame();
  EXPECT_FALSE(shows("Select a found user."));
  EXPECT_EQ(widget("invite-result#23"), nullptr);
  click("invite-chip#23");
  EXPECT_TRUE(app->invites[id].selection.empty()) << "a chip click removes the user";
  frame();
  EXPECT_NE(widget("invite-result#23"), nullptr) << "and it is a candidate again";
  EXPECT_TRUE(shows("Select a found user."));
  click("invite-result#21");
  click("invite-result#22");
  ASSERT_EQ(app->invites[id].selection.size(), 2u);

  // Another chat has its own editor: nothing chosen here is invited there.
  const int64_t other = local_chat("Other", ChatKind::group);
  app->core->store().connection().execute_batch(
      "UPDATE chats SET role = 'admin' WHERE id = " + std::to_string(other) + ";");
  app->reload_chats();
  app->select_chat(other);
  // The section is opened by hand after each change of chat, so the absent button shows an empty
  // selection of the other chat's own and not a closed section.
  app->chat_info.add_members_open = true;
  frame();
  EXPECT_EQ(widget("invite-selected-members"), nullptr);
  app->select_chat(id);
  app->chat_info.add_members_open = true;
  bring("invite-selected-members");
  click_and_answer("invite-selected-members");
  // The group has 4 members and 2 join, which gives the 6 in the status. Success also drops the
  // chat's whole editor, and the entry itself is gone from the map.
  EXPECT_EQ(app->status, "Participants updated: 6 members.")
      << app->invites[id].error.value_or("no error");
  EXPECT_FALSE(app->chat_info.add_members_open) << "the section closes";
  EXPECT_FALSE(app->invites.contains(id)) << "search text, results and selection are cleared";
  const auto request = last_to("/chats/r-team/members");
  ASSERT_TRUE(request);
  EXPECT_NE(request->body.find("21"), std::string::npos);
  EXPECT_NE(request->body.find("22"), std::string::npos);

  // Enter in the field searches too.
  app->chat_info.add_members_open = true;
  app->invites[id].search_text = "dora";
  frame();
  // The field is addressed by its id with the chat's id mixed in, the same one the panel builds,
  // and it needs the focus for Enter to count as a search.
  host.ctx().request_focus(
      ui::toolkit::Id::from_text("invite-search-field").with(static_cast<std::uint64_t>(id)));
  frame();
  const std::size_t before_enter = requests_to("/users/search");
  host.headless().press_key(ui::toolkit::Key::enter);
  frame();
  jobs_answered();
  EXPECT_EQ(requests_to("/users/search"), before_enter + 1);
  ASSERT_EQ(app->invites[id].results.size(), 1u);
  EXPECT_TRUE(app->invites[id].selection.empty()) << "the only result is a member now";
  app->invites.erase(id);

  // One result is chosen even when it is not exact.
  app->chat_info.add_members_open = true;
  // "ze" finds just zed, and a lone result is unambiguous, so it is chosen although the text is
  // not the whole username. The earlier lone result, dora, was not, being a member by then.
  chats.add_user("token-zed", 24, "zed");
  app->invites[id].search_text = "ze";
  frame();
  click_and_answer("invite-user-search");
  ASSERT_EQ(app->invites[id].results.size(), 1u);
  ASSERT_EQ(app->invites[id].selection.size(), 1u);
  EXPECT_EQ(app->invites[id].selection[0].public_user_id, 24);
}

// Holds the server's answers to the matching requests until opened (at the latest when it goes).
struct HeldAnswers {
  // The wrapper runs on the server's side for each request and lets others straight through. It
  // captures the gate by shared pointer, since the wrapper stays installed in the fake API after
  // this object has gone.
  explicit HeldAnswers(fake::FakeApi &api) {
    api.wrap([gate = gate](const fake::Request &r, const fake::Handler &next) {
      const bool held = r.path.find("/users/search") != std::string::npos ||
                        (r.method == "POST" && r.path.ends_with("/members"));
      if (held) {
        std::unique_lock lock(gate->mutex);
        // The count only grows, so wait_for speaks of requests that have arrived so far, not of
        // those still held.
        ++gate->waiting;
        gate->changed.notify_all();
        // The wait is on the open flag and not just on a notification, so a request that comes
        // after the opening passes at once.
        gate->changed.wait(lock, [&] { return gate->open; });
      }
      return next(r);
    });
  }
  // A failed assertion leaves the test early. Opening here lets held requests finish, where they
  // would otherwise block the server's threads while the fixture is taken down.
  ~HeldAnswers() { open(); }
  void open() {
    const std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  }
  // Blocks until `count` requests wait in all.
  bool wait_for(int count) {
    // The 20 seconds are a limit for a request that does not come; the result is then false and
    // the test fails instead of hanging.
    std::unique_lock lock(gate->mutex);
    return gate->changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return gate->waiting >= count; });
  }
  // The state shared by the test thread and the server's threads; the mutex guards both the count
  // and the flag.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// Two slow answers are played through, a search and an invitation. In both cases the answer must
// be applied to what was asked, while everything the user did in the meantime stays.
TEST_F(ChatManageWindow, ASlowServerNeverHoldsAFrameAndTheFormKeepsWhatWasTyped) {
  start();
  const int64_t id = team("admin");
  ASSERT_TRUE(app->core->store().ensure_chat_key(id));
  for (const auto &[uid, name] : {std::pair{int64_t{21}, "dora"}, {int64_t{22}, "dorian"}})
    chats.add_user("token-" + std::string(name), uid, name);
  open_floating();
  click("chat-info-tile-add");
  HeldAnswers held(api);

  // The search waits on the server while frames go on and the field takes more text.
  app->invites[id].search_text = "dor";
  click("invite-user-search");
  // Waiting until the request has reached the server makes sure that the frames below really run
  // during an open request, not before it was sent.
  ASSERT_TRUE(held.wait_for(1));
  const ui::toolkit::Id field =
      ui::toolkit::Id::from_text("invite-search-field").with(static_cast<std::uint64_t>(id));
  host.ctx().request_focus(field);
  frame();
  host.headless().send(ui::toolkit::EventKind::text, "ian");
  frame();
  app->poll_chat_manage_jobs();
  EXPECT_TRUE(app->chat_manage_jobs_running());
  EXPECT_EQ(app->invites[id].search_text, "dorian") << "the field took the typing";
  EXPECT_TRUE(app->invites[id].results.empty());
  held.open();
  jobs_answered();
  // The results are those of "dor", dora and dorian. Had the answer been matched against the
  // field's present text, "dorian" would be an exact username and 22 would have been chosen
  // unasked.
  ASSERT_EQ(app->invites[id].results.size(), 2u);
  EXPECT_EQ(app->invites[id].search_text, "dorian") << "the answer keeps what was typed";
  EXPECT_TRUE(app->invites[id].selection.empty()) << "chosen over the searched text, \"dor\"";

  // The invitation waits too; a second click sends nothing more, and a user chosen meanwhile
  // stays chosen.
  HeldAnswers held_again(api);
  click("invite-result#21");
  host.ctx().surrender_focus(field);
  bring("invite-selected-members");
  click("invite-selected-members");
  ASSERT_TRUE(held_again.wait_for(1));
  frame();
  EXPECT_FALSE(enabled("invite-selected-members"));
  // The direct call goes past the disabled button, so the running job itself has to keep a second
  // request from being sent.
  app->invite_members(id);
  click("invite-result#22");
  ASSERT_EQ(app->invites[id].selection.size(), 2u);
  held_again.open();
  jobs_answered();
  std::size_t posts = 0;
  for (const auto &r : api.requests())
    posts += r.method == "POST" && r.path.ends_with("/chats/r-team/members") ? 1 : 0;
  EXPECT_EQ(posts, 1u);
  // Four members and dora make 5. Dorian was chosen after the request had left, so he is neither
  // counted nor lost: the answer removes from the selection just the users it was sent for.
  EXPECT_EQ(app->status, "Participants updated: 5 members.");
  ASSERT_EQ(app->invites[id].selection.size(), 1u);
  EXPECT_EQ(app->invites[id].selection[0].public_user_id, 22);
  EXPECT_TRUE(app->invites[id].search_text.empty()) << "unchanged since the click: cleared";
  EXPECT_FALSE(app->chat_info.add_members_open);
}

TEST_F(ChatManageWindow, AModeratorOpensVoiceRoomsAndCreatesThemOnlyWhenTheRulesAllow) {
  start();
  const int64_t id = local_chat("News", ChatKind::channel, "r-news");
  app->core->store().connection().execute_batch(
      "UPDATE chats SET role = 'moderator' WHERE id = " + std::to_string(id) + ";");
  app->reload_chats();
  app->select_chat(id);
  open_management();
  bring("open-voice-rooms");
  EXPECT_EQ(widget("create-voice-room"), nullptr) << "the rules forbid creating rooms";
  ASSERT_NE(widget("voice-room-action"), nullptr) << "the voice rooms' shared action button";
  click("open-voice-rooms");
  EXPECT_EQ(app->calls.ui.rooms.sidebar_chat, id);
  EXPECT_TRUE(app->calls.ui.rooms.editor == std::nullopt);

  // The voice room rules are kept under the chat's server id, not its local number. Granting
  // create brings up the button for a moderator, and the editor it opens carries the same server
  // id.
  app->calls.ui.snapshot.room_rules["r-news"].create = true;
  frame();
  bring("create-voice-room");
  click("create-voice-room");
  ASSERT_TRUE(app->calls.ui.rooms.editor);
  EXPECT_EQ(app->calls.ui.rooms.editor->room.chat_id, "r-news");

  // The owner always may.
  app->calls.ui.snapshot.room_rules.clear();
  app->calls.ui.rooms.editor.reset();
  app->core->store().connection().execute_batch(
      "UPDATE chats SET role = 'owner' WHERE id = " + std::to_string(id) + ";");
  app->reload_chats();
  frame();
  bring("create-voice-room");
  EXPECT_NE(widget("create-voice-room"), nullptr);
}

TEST_F(ChatManageWindow, TheRoomRulesAreTheOwnersToEditAndTheDangerZoneTheOwnersToSee) {
  start();
  const int64_t id = local_chat("News", ChatKind::channel, "r-news");
  // Changes the stored role and redraws, so the open section is seen with each role in turn
  // without being opened again.
  const auto as = [&](const char *role) {
    app->core->store().connection().execute_batch("UPDATE chats SET role = '" + std::string(role) +
                                                  "' WHERE id = " + std::to_string(id) + ";");
    app->reload_chats();
    frame();
  };
  app->select_chat(id);
  as("moderator");
  open_management();
  bring("voice-room-rule-create");
  EXPECT_FALSE(enabled("voice-room-rule-create")) << "shown, not editable";
  click("voice-room-rule-create");
  // Looking up the rules adds an entry with default values if there is none, and its create is
  // false. The click on the disabled row must have left it that way.
  EXPECT_FALSE(app->calls.ui.snapshot.room_rules["r-news"].create);
  EXPECT_EQ(widget("start-destructive-chat-delete"), nullptr);
  as("owner");
  bring("voice-room-rule-create");
  EXPECT_TRUE(enabled("voice-room-rule-create"));
  click("voice-room-rule-create");
  EXPECT_TRUE(app->calls.ui.snapshot.room_rules["r-news"].create) << "stored and sent";
  bring("start-destructive-chat-delete");
  EXPECT_NE(widget("start-destructive-chat-delete"), nullptr);

  // No danger zone for a group's admin, nor in a direct chat, even its owner's.
  team("admin");
  app->chat_info.manage_open = true;
  frame();
  bring("chat-avatar-v2");
  EXPECT_NE(widget("chat-avatar-v2"), nullptr);
  EXPECT_EQ(widget("start-destructive-chat-delete"), nullptr);
  const int64_t direct = local_chat("Bo", ChatKind::direct);
  app->core->store().connection().execute_batch(
      "UPDATE chats SET role = 'owner' WHERE id = " + std::to_string(direct) + ";");
  app->reload_chats();
  app->select_chat(direct);
  app->chat_info.manage_open = true;
  frame();
  bring("chat-avatar-v2");
  EXPECT_NE(widget("chat-avatar-v2"), nullptr);
  EXPECT_EQ(widget("start-destructive-chat-delete"), nullptr);
}

TEST_F(ChatManageWindow, EntryModeShowsInviteOnlyAtOnceAndARefusalPutsItBack) {
  start();
  const int64_t id = team("admin");
  ASSERT_TRUE(app->core->store().ensure_chat_key(id));
  open_management();
  bring("chat-entry-mode");
  EXPECT_TRUE(shows("Public by @name"));
  // The chat starts out public, so the click asks for private. Unlike title and description this
  // needs no Save button: the request leaves with the click.
  click("chat-entry-mode");
  const auto request = last_to("/chats/r-team/settings");
  ASSERT_TRUE(request) << app->status;
  EXPECT_NE(request->body.find("\"is_private\":true"), std::string::npos) << request->body;
  EXPECT_TRUE(stored(id).is_private);
  frame();
  EXPECT_TRUE(shows("Invite only"));

  api.route("POST", "/messenger/chats/r-team/settings",
            fake::Reply::json(500, "{\"error\":\"settings are down\"}"));
  // This click would make the chat public again. After the refusal the label must come from the
  // stored value, because a label that followed the click would promise an entry mode the server
  // does not apply.
  click("chat-entry-mode");
  EXPECT_EQ(app->status, "settings are down");
  frame();
  EXPECT_TRUE(shows("Invite only")) << "the stored value again";
  EXPECT_TRUE(stored(id).is_private);
}

TEST_F(ChatManageWindow, ANewBackgroundPhotoRemovesOnlyTheOldPhotoThisProgramSaved) {
  start();
  const int64_t id = local_chat("Design team");
  const std::filesystem::path folder = ui::backgrounds::background_directory();
  std::filesystem::create_directories(folder);
  // Two files lie in the program's background folder under the names of its drafts, and the third
  // lies elsewhere, like a picture of the user's own. Just the first sort may be deleted.
  const std::filesystem::path own = folder / "draft_bg_11_22.jpg";
  const std::filesystem::path picked = velmora::testing::test_folder() / "picked.jpg";
  const std::filesystem::path next = folder / "draft_bg_33_44.jpg";
  for (const auto &file : {own, picked, next})
    std::ofstream(file, std::ios::binary) << "jpeg";
  // Goes the way of the appearance window: open the editor for the chat, put in the photo's path,
  // save. The result is the save's own success flag.
  const auto save_photo = [&](const std::filesystem::path &photo) {
    screens::chat_appearance::open_for_chat(*app, id);
    screens::chat_appearance::state(*app).chat.profile_background_photo = photo.string();
    return screens::chat_appearance::save_chat_background(*app, id);
  };
  ASSERT_TRUE(save_photo(picked)) << app->status;
  // The order of the three saves matters. This one replaces the picked photo, which must stay on
  // disk; the next replaces the program's own, which must go, since nothing refers to it any more.
  ASSERT_TRUE(save_photo(own)) << app->status;
  EXPECT_TRUE(std::filesystem::exists(picked)) << "a picked file is never removed";
  ASSERT_TRUE(save_photo(next)) << app->status;
  EXPECT_FALSE(std::filesystem::exists(own)) << "the program's own photo it replaced";
  EXPECT_EQ(stored(id).profile_background_photo, next.string());
  // A refused save removes nothing.
  const int64_t gone = id;
  // Marking the chat as a system chat makes the save fail after a photo has been set. The present
  // background, next, is still in use then, so its file has to survive.
  ASSERT_TRUE(app->core->store().connection().execute_batch(
      "UPDATE chats SET is_system = 1 WHERE id = " + std::to_string(gone) + ";"));
  app->reload_chats();
  EXPECT_FALSE(save_photo(picked));
  EXPECT_EQ(app->status, "System chat settings cannot be changed.");
  EXPECT_TRUE(std::filesystem::exists(next));
}

// The portal's place: answers with the file the test picked and keeps the request.
struct PickingDialog final : screens::file_dialog::FileDialog {
  std::string answer;
  // The request is kept so that a test can check what the dialog was asked for; it is empty as
  // long as no dialog was opened.
  std::optional<screens::file_dialog::OpenFilesRequest> seen;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &request) override {
    seen = request;
    return std::vector<std::string>{answer};
  }
};

TEST_F(ChatManageWindow, APickedPictureOpensTheCropEditorForThisChat) {
  start();
  const int64_t id = team("admin");
  const std::filesystem::path png = velmora::testing::test_folder() / "picked.png";
  {
    // Eight by eight pixels with four bytes each. A real PNG is written because the crop editor
    // opens only after the file could be read as a picture.
    const std::vector<std::uint8_t> pixels(8 * 8 * 4, 200);
    const auto bytes = screens::qr_export::png_bytes(8, 8, pixels);
    ASSERT_TRUE(bytes);
    std::ofstream(png, std::ios::binary) << *bytes;
  }
  auto dialog = std::make_shared<PickingDialog>();
  dialog->answer = png.string();
  // The app calls the dialog through this pointer, and the test keeps its own share of it to read
  // the request afterwards.
  app->chat_overlays.file_dialog = dialog;
  open_management();
  bring("chat-avatar-v2");
  click("chat-avatar-v2");
  // The frame logic polls the pick; these frames draw only the windows.
  ASSERT_TRUE(settle([&] {
    app->poll_chat_avatar_pick();
    return app->avatar_crop_open;
  })) << app->status;
  // The pick is finished and cleared, so later polls do not open the editor a second time. The
  // editor remembers the chat's id, which ties the crop to this chat even if another is selected.
  EXPECT_FALSE(app->chat_avatar_pick);
  ASSERT_TRUE(app->avatar_crop);
  EXPECT_EQ(app->avatar_crop->target, screens::avatar_crop::AvatarCropTarget::chat_avatar);
  EXPECT_EQ(app->avatar_crop->chat_id, id);
  ASSERT_TRUE(dialog->seen);
  EXPECT_FALSE(dialog->seen->multiple);
  ASSERT_TRUE(dialog->seen->filter);
  EXPECT_EQ(dialog->seen->filter->name, "Images");
  EXPECT_EQ(dialog->seen->filter->extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "svg"}));
}

// Create checks the draft step by step and stops at the first problem with its own message,
// leaving the window and the draft as they were. The test mends one problem at a time until the
// creation goes through.
TEST_F(ChatManageWindow, TheNewChatWindowStopsInOrderThenCreatesADirectChatForItsOneMember) {
  start();
  team("admin");
  for (const auto &[uid, name] : {std::pair{int64_t{21}, "dora"}, {int64_t{22}, "dorian"}})
    chats.add_user("token-" + std::string(name), uid, name);
  // The suffix normally varies, so it is replaced by a fixed one and the links can be compared as
  // whole strings.
  app->new_chat_link_suffix = [] { return std::string("12345678"); };
  screens::new_chat::open_from_sidebar(app->new_chat, app->new_chat_link_suffix());
  app->surfaces.new_chat_form = true;
  open_frames();
  ASSERT_NE(widget("create-chat"), nullptr);
  EXPECT_EQ(app->new_chat.kind, ChatKind::direct);

  // The title's text makes the link.
  host.ctx().request_focus(ui::toolkit::Id::from_text("new-chat-title"));
  frame();
  host.headless().send(ui::toolkit::EventKind::text, "Team Rocket 2");
  frame();
  EXPECT_EQ(app->new_chat.title, "Team Rocket 2");
  EXPECT_EQ(app->new_chat.public_link, "https://velmora.app/team-rocket-2-12345678");
  // The title is emptied again, since the direct chat made at the end is to be named after its
  // member.
  app->new_chat.title.clear();
  host.ctx().surrender_focus(ui::toolkit::Id::from_text("new-chat-title"));

  click("create-chat");
  EXPECT_EQ(app->new_chat.form_error, "Choose a user through @username search.");
  EXPECT_EQ(app->status, "Choose a user through @username search.");
  EXPECT_TRUE(app->surfaces.new_chat_form);

  app->new_chat.search_query = "dor";
  click_and_answer("user-search");
  ASSERT_EQ(app->new_chat.search_results.size(), 2u);
  EXPECT_TRUE(app->new_chat.members.empty()) << "no exact username among two";
  in_new_chat_window("new-chat-result#22");
  click("new-chat-result#21");
  frame(1.0);                               // the next row takes its place: no double click
  in_new_chat_window("new-chat-result#22"); // below the new chip row
  click("new-chat-result#22");
  ASSERT_EQ(app->new_chat.members.size(), 2u);
  EXPECT_EQ(widget("new-chat-result#21"), nullptr) << "a picked user is no result row";
  click("create-chat");
  EXPECT_EQ(app->new_chat.form_error,
            "A direct chat can contain only one selected user. Choose Group for several users.");
  in_new_chat_window("new-chat-chip#22");
  click("new-chat-chip#22");
  ASSERT_EQ(app->new_chat.members.size(), 1u);
  frame();
  EXPECT_NE(widget("new-chat-result#22"), nullptr) << "back among the results";

  // A group needs its title; the member's name is only a direct chat's.
  app->new_chat.kind = ChatKind::group;
  click("create-chat");
  EXPECT_EQ(app->new_chat.form_error, "Enter a group or channel title.");
  EXPECT_EQ(app->new_chat.members.size(), 1u) << "the draft is untouched";

  app->new_chat.kind = ChatKind::direct;
  // The name is copied before the click, because a successful creation replaces the draft and
  // empties its member list.
  const std::string name = app->new_chat.members[0].display_name();
  const std::size_t chats_before = app->chats.size();
  click("create-chat");
  EXPECT_EQ(app->status, "New chat saved in local cache.");
  EXPECT_FALSE(app->surfaces.new_chat_form);
  // The new draft is a group with a link made from "chat" and the suffix, not a copy of the direct
  // chat just made. The list's filter also switches, so that the new chat is visible in it.
  EXPECT_EQ(app->new_chat.kind, ChatKind::group) << "a fresh draft";
  EXPECT_TRUE(app->new_chat.members.empty());
  EXPECT_EQ(app->new_chat.public_link, "https://velmora.app/chat-12345678");
  ASSERT_EQ(app->chats.size(), chats_before + 1);
  ASSERT_TRUE(app->current_chat_id);
  const Chat &made = stored(*app->current_chat_id);
  EXPECT_EQ(made.kind, ChatKind::direct);
  EXPECT_EQ(made.title, name);
  EXPECT_EQ(app->chat_filter, screens::sidebar::ChatFilter::ChatsAndGroups);
}

TEST_F(ChatManageWindow, ANewGroupTakesItsQuotedPictureAndKeepsOutAUserItsChipRemoved) {
  start();
  team("admin");
  chats.add_user("token-zed", 24, "zed");
  app->new_chat_link_suffix = [] { return std::string("12345678"); };
  screens::new_chat::open_create_group(app->new_chat);
  app->surfaces.new_chat_form = true;
  open_frames();
  // One result is picked at once; its chip takes it back out, and Create leaves it out.
  app->new_chat.search_query = "ze";
  click_and_answer("user-search");
  ASSERT_EQ(app->new_chat.members.size(), 1u);
  in_new_chat_window("new-chat-chip#24");
  click("new-chat-chip#24");
  ASSERT_TRUE(app->new_chat.members.empty());

  const std::filesystem::path picked = velmora::testing::test_folder() / "wide.png";
  {
    // The centred square is 600 wide and starts at (1000 - 600) / 2 = 200, so columns 0 to 199
    // fall away. Exactly those have their second colour byte set to 0, which makes a crop that is
    // off by some columns show up in the top left pixel.
    std::vector<std::uint8_t> pixels(1000 * 600 * 4, 255);
    for (int y = 0; y < 600; ++y) // the left fifth red: cut away by the centred square
      for (int x = 0; x < 200; ++x)
        pixels[(static_cast<std::size_t>(y) * 1000 + static_cast<std::size_t>(x)) * 4 + 1] = 0;
    const auto bytes = screens::qr_export::png_bytes(1000, 600, pixels);
    ASSERT_TRUE(bytes);
    std::ofstream(picked, std::ios::binary) << *bytes;
  }
  // Quotes and spaces around the path are what a pasted path may bring along; they have to be
  // taken off before the file is opened.
  app->profile_windows.draft_chat_avatar = " \"" + picked.string() + "\" ";
  app->new_chat.title = "Crew";
  click("create-chat");
  EXPECT_EQ(app->status, "New chat saved in local cache.");
  ASSERT_TRUE(app->current_chat_id);
  const int64_t made = *app->current_chat_id;
  EXPECT_EQ(stored(made).title, "Crew");
  // The path is compared in full, so requests to routes below it, such as members or settings, are
  // not mistaken for the creation.
  std::optional<fake::Request> request;
  for (const auto &r : api.requests())
    if (r.method == "POST" && r.path == "/messenger/chats") request = r;
  ASSERT_TRUE(request);
  // The link's random suffix may hold the digits too: only the member list counts.
  const auto members = request->body.find(R"("member_public_user_ids":[])");
  EXPECT_NE(members, std::string::npos) << "no member zed: " << request->body;
  ASSERT_TRUE(stored(made).avatar_path);
  // The file is named after the chat's local id, which exists only once the chat has been made. So
  // the picture is written after the creation and can fail without undoing it, as the .gif below
  // does.
  EXPECT_EQ(*stored(made).avatar_path, "avatar/chat_" + std::to_string(made) + ".png");
  EXPECT_TRUE(std::filesystem::exists(picked)) << "the picked file stays";
  EXPECT_FALSE(app->profile_windows.draft_chat_avatar);
  const auto square = screens::chat_wallpapers::decode_image_file(
      screens::avatar_crop::avatar_directory() / ("chat_" + std::to_string(made) + ".png"));
  ASSERT_TRUE(square);
  // The 600-pixel square is scaled to 512. The check of byte 1, the second colour byte of the top
  // left pixel, then proves where the crop began.
  EXPECT_EQ(square->width, 512);
  EXPECT_EQ(square->height, 512);
  EXPECT_EQ(square->pixels[1], 255) << "the red fifth was cut away";

  // A .gif is no avatar; the chat is made all the same.
  const std::filesystem::path gif = velmora::testing::test_folder() / "moving.gif";
  std::ofstream(gif, std::ios::binary) << "GIF89a";
  app->profile_windows.draft_chat_avatar = gif.string();
  app->new_chat.title = "Second";
  app->surfaces.new_chat_form = true;
  open_frames();
  click("create-chat");
  EXPECT_EQ(app->status, "New chat saved in local cache.");
  ASSERT_TRUE(app->current_chat_id);
  EXPECT_FALSE(stored(*app->current_chat_id).avatar_path);
}

TEST_F(ChatManageWindow, ANewChannelSavesItsRulesAndRoomsUpToTheFirstRefusal) {
  start();
  team("admin");
  fake::CallDesk desk(api);
  fake::DiscussionDesk discussions(api);
  auto room_saves = std::make_shared<std::atomic<int>>(0);
  // Lets the first room save through and refuses the second. The counter stands last in the
  // condition, so it moves for room saves alone, and it is atomic and shared because the wrapper
  // runs on the server's threads.
  api.wrap([room_saves](const fake::Request &r, const fake::Handler &next) {
    if (r.method == "POST" && r.path == "/calls" &&
        r.body.find("\"room_save\"") != std::string::npos && ++*room_saves == 2)
      return fake::error_reply(500, "rooms are down");
    return next(r);
  });
  screens::new_chat::open_create_channel(app->new_chat);
  app->surfaces.new_chat_form = true;
  open_frames();
  in_new_chat_window("new-channel-room-add");
  click("new-channel-room-add");
  frame(1.0);
  in_new_chat_window("new-channel-room-add");
  click("new-channel-room-add");
  // This is a reference to the live list in the app, so the same name shows the rooms being
  // prepared, sent off and brought back.
  auto &rooms = app->calls.ui.rooms.new_channel_rooms;
  ASSERT_EQ(rooms.size(), 2u);

  // Nameless rooms stop the creation before anything is made.
  app->new_chat.title = "Studio news";
  const std::size_t chats_before = app->chats.size();
  click("create-chat");
  EXPECT_EQ(app->status, "Check voice room names and invitation lists");
  EXPECT_FALSE(rooms[0].error.empty());
  EXPECT_EQ(app->chats.size(), chats_before);
  EXPECT_TRUE(app->surfaces.new_chat_form);

  rooms[0].room.name = "Lobby";
  rooms[1].room.name = "Stage";
  app->calls.ui.rooms.new_channel_rules.create = true;
  app->new_chat.discussion_files = true;
  // The click makes the channel; its rooms go on a job thread, which it does not wait for.
  std::vector<std::function<void()>> held;
  // The app hands its job bodies to this hook. They are kept and run later on the test's own
  // thread, which makes the moment between the click and the saving observable.
  app->start_thread = [&](std::function<void()> body) { held.push_back(std::move(body)); };
  click("create-chat");
  app->start_thread = nullptr;
  EXPECT_EQ(app->status, "New chat saved in local cache.");
  EXPECT_TRUE(desk.actions().empty()) << "no room request in the click";
  EXPECT_TRUE(rooms.empty()) << "the rooms are on their way";
  for (auto &body : held)
    body();
  rooms_answered();
  EXPECT_EQ(app->status, "Channel created, but voice room settings were not saved: rooms are down");
  EXPECT_FALSE(app->surfaces.new_chat_form);
  ASSERT_TRUE(app->current_chat_id);
  const Chat &made = stored(*app->current_chat_id);
  EXPECT_EQ(made.kind, ChatKind::channel);
  ASSERT_TRUE(made.remote_id);
  EXPECT_EQ(app->chat_filter, screens::sidebar::ChatFilter::Channels);
  // The rooms go in order after the rules: Lobby was accepted and is done with, Stage was refused
  // and returns. Sending both again later would create Lobby twice.
  ASSERT_EQ(rooms.size(), 1u) << "the refused room stays for another try";
  EXPECT_EQ(rooms[0].room.name, "Stage");
  EXPECT_TRUE(app->calls.ui.rooms.new_channel_rules.create) << "the rules stay as chosen";
  const auto actions = desk.actions();
  // The refused request was answered by the wrapper and did not reach the desk, so the desk has
  // seen just the rules and Lobby.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_NE(actions[0].find("\"room_rules\""), std::string::npos);
  EXPECT_NE(actions[0].find(*made.remote_id), std::string::npos);
  EXPECT_NE(actions[1].find("Lobby"), std::string::npos);
  EXPECT_NE(actions[1].find(*made.remote_id), std::string::npos) << "the channel's id put in";
  const std::string first_channel = *made.remote_id;

  // Another try, from the window again: only the room still prepared goes, on the new channel.
  desk.set_snapshot(
      R"({"available":true,"calls":[],"voice_rooms":[{"id":"r-stage","chat_id":"c-9",)"
      R"("name":"Stage","private":false,"allowed":[],"blocked_until":0,"can_join":true}]})");
  screens::new_chat::open_create_channel(app->new_chat);
  app->new_chat.title = "Studio news again";
  app->surfaces.new_chat_form = true;
  open_frames();
  click("create-chat");
  rooms_answered();
  EXPECT_EQ(app->status, "New chat saved in local cache.");
  EXPECT_TRUE(rooms.empty());
  EXPECT_FALSE(app->calls.ui.rooms.new_channel_rules.create) << "reset once everything was saved";
  ASSERT_TRUE(app->current_chat_id);
  const auto second_channel = stored(*app->current_chat_id).remote_id;
  ASSERT_TRUE(second_channel);
  EXPECT_NE(*second_channel, first_channel);
  const auto retried = desk.actions();
  // The desk's list goes on from the first try: two entries from then, two new ones. The rules go
  // again because they belong to the new channel, and Stage now carries that channel's id.
  ASSERT_EQ(retried.size(), 4u) << "the rules and Stage; Lobby not twice";
  EXPECT_NE(retried[2].find("\"room_rules\""), std::string::npos);
  EXPECT_NE(retried[3].find("Stage"), std::string::npos);
  EXPECT_NE(retried[3].find(*second_channel), std::string::npos);
  EXPECT_TRUE(std::ranges::any_of(app->calls.ui.snapshot.voice_rooms, [](const auto &room) {
    return room.name == "Stage";
  })) << "the server's answer kept";
}

// A room job the system gives no thread loses no room: they are all prepared again.
TEST_F(ChatManageWindow, ANewChannelsRoomsComeBackWhenTheirJobGetsNoThread) {
  start();
  team("admin");
  fake::CallDesk desk(api);
  fake::DiscussionDesk discussions(api);
  // The room is prepared without a channel id, since the channel does not exist yet; the id is
  // filled in when the rooms are sent.
  app->calls.ui.rooms.new_channel_rooms.push_back(calls_ui::rooms::RoomDraft::new_room(""));
  app->calls.ui.rooms.new_channel_rooms.back().room.name = "Lobby";
  const std::string id = app->calls.ui.rooms.new_channel_rooms.back().room.id;
  screens::new_chat::open_create_channel(app->new_chat);
  app->new_chat.title = "Thread-less news";
  app->surfaces.new_chat_form = true;
  open_frames();
  // This is the exception std::thread raises when the system has no thread to give. It must not
  // escape the click, because the channel itself has been made by then.
  app->start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  click("create-chat");
  app->start_thread = nullptr;
  rooms_answered();
  EXPECT_EQ(app->status, "Channel created, but voice room settings were not saved: The voice room "
                         "saving worker stopped");
  ASSERT_EQ(app->calls.ui.rooms.new_channel_rooms.size(), 1u);
  // The same id and not just the same name: the draft came back as it was and was not made anew.
  EXPECT_EQ(app->calls.ui.rooms.new_channel_rooms[0].room.id, id);
  EXPECT_TRUE(desk.actions().empty());
}

TEST_F(ChatManageWindow, ANewChannelsRulesGoEvenWithoutRoomsAndTheirFailureIsTheOneLineShown) {
  start();
  team("admin");
  const auto make_channel = [&](std::string title) {
    screens::new_chat::open_create_channel(app->new_chat);
    app->new_chat.title = std::move(title);
    app->new_chat.discussion_voice = true;
    app->surfaces.new_chat_form = true;
    open_frames();
    click("create-chat");
  };
  {
    // Without the discussion and call routes both saves fail: only the rules' line shows.
    make_channel("Quiet news");
    rooms_answered();
    EXPECT_TRUE(app->status.starts_with("Channel created, but discussion rules were not saved: "))
        << app->status;
    EXPECT_FALSE(app->surfaces.new_chat_form);
  }
  // With the desks in place the second channel goes through. Chosen rules are sent although no
  // room was added, so an empty room list must not skip the whole job.
  fake::CallDesk desk(api);
  fake::DiscussionDesk discussions(api);
  app->calls.ui.rooms.new_channel_rules.rename = true;
  make_channel("Loud news");
  rooms_answered();
  EXPECT_EQ(app->status, "New chat saved in local cache.");
  ASSERT_TRUE(app->current_chat_id);
  const auto remote = stored(*app->current_chat_id).remote_id;
  ASSERT_TRUE(remote);
  // Each matching request adds the comparison's value of 1. The path has the new channel's server
  // id in it, so the failed attempt for the first channel is not counted.
  std::size_t rule_saves = 0;
  for (const auto &r : api.requests())
    rule_saves += r.method == "POST" && r.path == "/messenger/chats/" + *remote + "/discussions";
  EXPECT_EQ(rule_saves, 1u) << "the discussion rules, with no room at all";
  const auto actions = desk.actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_NE(actions[0].find("\"room_rules\""), std::string::npos);
  EXPECT_FALSE(app->calls.ui.rooms.new_channel_rules.rename) << "reset once everything was saved";

  // The chat is in the store on disk, as another connection reads it after a restart.
  auto reopened = client_core::storage::SqliteStore::open_default();
  ASSERT_TRUE(reopened);
  const auto listed = reopened->chats();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(std::ranges::any_of(*listed, [](const Chat &c) { return c.title == "Loud news"; }));
}

TEST_F(ChatManageWindow, ThePickedNewChatPictureIsCroppedAndARefusedCreationKeepsTheDraft) {
  start();
  team("admin");
  const std::filesystem::path png = velmora::testing::test_folder() / "wide-pick.png";
  {
    const std::vector<std::uint8_t> pixels(1000 * 600 * 4, 180);
    const auto bytes = screens::qr_export::png_bytes(1000, 600, pixels);
    ASSERT_TRUE(bytes);
    std::ofstream(png, std::ios::binary) << *bytes;
  }
  auto dialog = std::make_shared<PickingDialog>();
  dialog->answer = png.string();
  app->chat_overlays.file_dialog = dialog;
  screens::new_chat::open_create_group(app->new_chat);
  app->surfaces.new_chat_form = true;
  open_frames();
  click("new-chat-avatar");
  ASSERT_TRUE(settle([&] {
    app->poll_chat_avatar_pick();
    return app->avatar_crop_open;
  })) << app->status;
  ASSERT_TRUE(app->avatar_crop);
  EXPECT_EQ(app->avatar_crop->target, screens::avatar_crop::AvatarCropTarget::new_chat_avatar);
  // The picked path serves as the draft's picture until the crop is applied. After that the draft
  // points to a new PNG, and the user's file is left alone.
  EXPECT_EQ(app->profile_windows.draft_chat_avatar, png.string())
      << "the picked path until cropped";
  ASSERT_TRUE(dialog->seen && dialog->seen->filter);
  EXPECT_EQ(dialog->seen->filter->name, "Images");
  ASSERT_TRUE(app->apply_avatar_crop());
  ASSERT_TRUE(app->profile_windows.draft_chat_avatar);
  EXPECT_TRUE(app->profile_windows.draft_chat_avatar->ends_with(".png"));
  EXPECT_NE(*app->profile_windows.draft_chat_avatar, png.string()) << "the crop editor's square";
  // The test closes the editor itself, as these frames do not run the logic behind its window.
  app->avatar_crop.reset();
  app->avatar_crop_open = false;

  // The server refuses: the window stays open with everything as typed.
  api.route("POST", "/messenger/chats", fake::Reply::json(500, "{\"error\":\"chats are down\"}"));
  app->new_chat.title = "Crew";
  app->new_chat.description = "Kept";
  const auto draft_avatar = app->profile_windows.draft_chat_avatar;
  click("create-chat");
  EXPECT_EQ(app->status, "chats are down");
  EXPECT_TRUE(app->surfaces.new_chat_form);
  EXPECT_EQ(app->new_chat.title, "Crew");
  EXPECT_EQ(app->new_chat.description, "Kept");
  EXPECT_EQ(app->profile_windows.draft_chat_avatar, draft_avatar);
  EXPECT_TRUE(std::filesystem::exists(png));
}

// Both searches share their rules, two characters at least, an exact username chosen at once, but
// not their state: the results and members here are the new chat's, and no invite editor comes
// into being.
TEST_F(ChatManageWindow, TheNewChatSearchPicksLikeTheInviteEditorAndKeepsItsOwnState) {
  start();
  team("admin"); // the server knows the signed-in user
  for (const auto &[uid, name] :
       {std::pair{int64_t{21}, "dora"}, {int64_t{22}, "dorian"}, {int64_t{23}, "dor"}})
    chats.add_user("token-" + std::string(name), uid, name);
  const std::size_t searches = requests_to("/users/search");
  app->new_chat.search_query = "d";
  app->search_users_for_chat();
  jobs_answered();
  EXPECT_EQ(requests_to("/users/search"), searches) << "one character asks no server";
  EXPECT_TRUE(app->new_chat.search_results.empty());

  app->new_chat.search_query = "@Dor";
  app->search_users_for_chat();
  jobs_answered();
  ASSERT_EQ(app->new_chat.search_results.size(), 3u);
  ASSERT_EQ(app->new_chat.members.size(), 1u);
  EXPECT_EQ(app->new_chat.members[0].public_user_id, 23);
  EXPECT_TRUE(app->invites.empty()) << "the invite editors are another state";
  // The toggle works both ways: dora was not picked and is added, dor stands first among the
  // members and is taken out. What remains is 21 alone.
  app->toggle_chat_member(app->new_chat.search_results[0]);
  app->toggle_chat_member(app->new_chat.members[0]);
  ASSERT_EQ(app->new_chat.members.size(), 1u);
  EXPECT_EQ(app->new_chat.members[0].public_user_id, 21);

  // A failed search reports its error in the form and leaves the results in place, so a short
  // outage does not take the list away from the user.
  api.route("GET", "/users/search", fake::Reply::json(500, "{\"error\":\"search is down\"}"));
  app->search_users_for_chat();
  jobs_answered();
  EXPECT_EQ(app->new_chat.form_error, "search is down");
  EXPECT_EQ(app->new_chat.search_results.size(), 3u) << "the last results stay";
}

} // namespace

namespace {

TEST(NewChatLayout, TheFormScrollsWithinTheContentLessTheFooterButNeverBelow260) {
  // The footer takes 52 points: 600 - 52 = 548 and 312 - 52 = 260. At 250 the difference would be
  // 198, and the minimum of 260 holds instead.
  EXPECT_EQ(screens::new_chat::form_height_limit(600.0f), 548.0f);
  EXPECT_EQ(screens::new_chat::form_height_limit(312.0f), 260.0f);
  EXPECT_EQ(screens::new_chat::form_height_limit(250.0f), 260.0f);
}

TEST_F(ChatManageWindow, ScrollingTheNewChatFormLeavesCreateWhereItIs) {
  start();
  screens::new_chat::open_create_group(app->new_chat);
  app->surfaces.new_chat_form = true;
  open_frames();
  frame();
  const ui::toolkit::Rect create = probe("create-chat");
  const ui::toolkit::Rect title = probe("new-chat-title");
  // The pointer is put over the form, 300 points above Create, so that the wheel reaches the
  // scrolling part and not the footer.
  host.headless().move_pointer({create.min.x + 200.0f, create.min.y - 300.0f});
  for (int i = 0; i < 20; ++i) {
    host.headless().scroll({0.0f, -40.0f});
    frame(0.05);
  }
  EXPECT_LT(probe("new-chat-title").min.y, title.min.y) << "the form scrolled";
  // The whole rectangle is compared, so the button may neither move nor change its size. It lies
  // outside the scrolled part and stays within reach however long the form is.
  EXPECT_EQ(probe("create-chat"), create);
}

} // namespace
