// The call windows and the recording steps of the frame: their geometry (the call area's
// clearance of the recording widget, the overlay, the widget's place), the voice room drafts and
// rights as tables, then the frame's steps on a headless host that records every window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/messenger_app.hpp"
#include "calls_ui/media_actions.hpp"
#include "calls_ui/rooms.hpp"
#include "calls_ui/voice_widget.hpp"
#include "calls_ui/window.hpp"
#include "common/services.hpp"
#include "recording_ui/recording_ui.hpp"
#include "support/call_doubles.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/root_window.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/headless.hpp"

namespace {

namespace window = calls_ui::window;
namespace rooms = calls_ui::rooms;

// ---- geometry -----------------------------------------------------------------------------------

TEST(CallAreaClearance, TheAreaMovesBelowTheWidgetOnlyWhenTheirBoxesTouch) {
  // Each row gives one placement of the main window and the vertical offset the call area must
  // get. In the rows that move, the offset is 76 minus the window's top: 76 - 55 = 21, 76 - 0 =
  // 76, 76 - 20 = 56, 76 - 10 = 66. The area thus lands at 76 on the monitor, eight points under
  // the widget's bottom edge at 68.
  struct Case {
    const char *name;
    // Whether the recording widget is on screen. Without it there is nothing to clear, so a window
    // at the very top of the monitor still gets the plain offset of 14.
    bool widget;
    // Left, top, width and height of the window's content on the monitor: 370 + 1180 / 2 = 960 is
    // the middle of a 1920-point monitor. The far-left row has its middle at 0 + 900 / 2 = 450,
    // which puts the area well to the left of the widget at 835, so the shared height does not
    // matter.
    std::optional<std::array<int, 4>> inner;
    // The monitor's width, from which the widget's place follows. When it is not reported, 1280 is
    // used: the window at 50 with a width of 1180 has its middle at 640, exactly under a widget
    // centred on 1280.
    std::optional<float> monitor;
    // Measured from the top of the window, not of the monitor. 14 is the resting value, and at a
    // top of 56 it puts the area at 56 + 14 = 70, already below the widget, so nothing moves.
    float offset;
  };
  // A 1180-point window centred on a 1920-point monitor: the area's box is 875..1045, the
  // widget's 835..1085 by 12..68.
  const std::vector<Case> cases = {
      {"top 55 touches the widget's bottom", true, std::array{370, 55, 1180, 760}, 1920, 21},
      {"top 56 is clear", true, std::array{370, 56, 1180, 760}, 1920, 14},
      {"top 0 overlaps", true, std::array{370, 0, 1180, 760}, 1920, 76},
      {"window far left", true, std::array{0, 20, 900, 700}, 1920, 14},
      {"no widget", false, std::array{370, 0, 1180, 760}, 1920, 14},
      {"no inner rectangle", true, std::nullopt, 1920, 14},
      {"unreported monitor: 1280 wide", true, std::array{50, 20, 1180, 700}, std::nullopt, 56},
      {"top 10 on a 1280 monitor", true, std::array{100, 10, 1080, 700}, 1280, 66},
  };
  // The row's name goes into the failure message, since the whole table runs in a single test and
  // the line number alone would not tell which placement failed.
  for (const auto &c : cases)
    EXPECT_FLOAT_EQ(window::call_area_offset(c.widget, c.inner, c.monitor), c.offset) << c.name;
}

// The sizes are built from a padding of 7.2 and a row height of 52.2, so the expected numbers can
// be recomputed by hand when either changes. The monitor bounds the result from both sides: a tall
// list is squeezed, and a tiny monitor still gets a minimum height.
TEST(CallOverlayGeometry, SizeAndPlaceFollowTheRowsAndTheMonitor) {
  // With no rows only the padding of 7.2 is left in both directions. The function must cope with
  // an empty list without dividing by the row count or reading a widest row.
  const auto none = window::overlay_geometry({}, std::array{1280.0f, 720.0f});
  EXPECT_FLOAT_EQ(none.width, 7.2f);
  EXPECT_FLOAT_EQ(none.height, 7.2f);

  // The widest row sets the width, 200 + 7.2 = 207.2, whatever its position in the list. Three
  // rows give 3 × 52.2 + 7.2 = 163.8 in height, and centring that on 720 gives y = (720 - 163.8) /
  // 2 = 278.1.
  const std::vector<float> three = {120, 200, 150};
  const auto g = window::overlay_geometry(three, std::array{1280.0f, 720.0f});
  EXPECT_FLOAT_EQ(g.width, 207.2f);
  EXPECT_NEAR(g.height, 163.8f, 1e-4);
  EXPECT_FLOAT_EQ(g.x, 12.0f);
  EXPECT_NEAR(g.y, 278.1f, 1e-4);
  EXPECT_NEAR(g.row_height, 52.2f, 1e-4);
  EXPECT_EQ(window::overlay_geometry(three, std::nullopt), g) << "1280 × 720 when unreported";

  // Taking the margin of 32 off a 40-point monitor would leave 8, so the height stops at its floor
  // of 32 and y becomes (40 - 32) / 2 = 4.
  const auto low = window::overlay_geometry(three, std::array{1280.0f, 40.0f});
  EXPECT_FLOAT_EQ(low.height, 32.0f);
  EXPECT_FLOAT_EQ(low.y, 4.0f);

  // Twenty rows want 20 × 52.2 + 7.2 = 1051.2 points, more than a 900-point monitor offers. The
  // height is capped at 900 - 32 = 868 and the rows share what is left after the padding: (868 -
  // 7.2) / 20 = 43.04.
  const std::vector<float> twenty(20, 100.0f);
  const auto tall = window::overlay_geometry(twenty, std::array{1280.0f, 900.0f});
  EXPECT_FLOAT_EQ(tall.height, 868.0f);
  EXPECT_NEAR(tall.row_height, 43.04f, 1e-4);
  EXPECT_NEAR(std::max(tall.row_height - 7.2f, 20.0f), 35.84f, 1e-4) << "each row's own height";

  // A row is its text plus 100.8 points of fixed content, so 50 becomes 150.8. The cap leaves 39.2
  // points of the monitor free, 1280 - 39.2 = 1240.8, and the floor of 80 wins over that cap on a
  // 60-point monitor, where the cap would be only 20.8.
  EXPECT_FLOAT_EQ(window::overlay_row_width(50, 1280), 150.8f);
  EXPECT_FLOAT_EQ(window::overlay_row_width(5000, 1280), 1240.8f) << "capped by the monitor";
  EXPECT_FLOAT_EQ(window::overlay_row_width(5000, 60), 80.0f);
}

// The four arguments are width, height, x and y, and they must arrive unchanged in the window's
// size and position. The flags matter together: the overlay floats above other programs, so it
// must neither catch the mouse nor take the keyboard from them.
TEST(CallOverlayGeometry, TheBuilderDescribesAPassiveWindowOnTop) {
  const app::NativeWindowSpec spec = window::overlay_window_builder(207.2f, 163.8f, 12, 278.1f);
  EXPECT_EQ(spec.title, "Velmora · Call overlay");
  EXPECT_EQ(spec.inner_size, (std::array{207.2f, 163.8f}));
  EXPECT_EQ(spec.position, (std::array{12.0f, 278.1f}));
  EXPECT_FALSE(spec.decorations);
  EXPECT_FALSE(spec.resizable);
  EXPECT_TRUE(spec.transparent);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_TRUE(spec.mouse_passthrough);
  // On X11 an override-redirect window is left alone by the window manager, so its place and
  // stacking are the program's own responsibility. That fits a window which gives its position
  // explicitly and asks for no decorations or taskbar entry.
  EXPECT_TRUE(spec.override_redirect);
  EXPECT_FALSE(spec.taskbar);
  // The overlay is shown only while none of the program's windows has the focus. If it took the
  // focus when it appeared, it would remove the very condition that made it appear.
  EXPECT_FALSE(spec.takes_focus);
}

// After the icon the flags read enabled, active, danger and hovered. The rows fix which flag wins:
// danger gives its red fill even on an active control, and a disabled control ignores hovering
// altogether.
TEST(CallControl, TheLookFollowsTheFlagsAndADisabledOneIsHalved) {
  using ui::icons::AppIcon;
  using C = ui::toolkit::Color32;
  // The fill of a control at rest. The disabled microphone further down is half of this colour and
  // not of the hovered one, 37 / 2 = 18.5 to 19, 46 / 2 = 23, 62 / 2 = 31, although that call
  // passes the hovered flag.
  const C normal = C::from_rgb(37, 46, 62);
  const C text = C::from_rgb(236, 242, 250);
  // The grey icon replaces the tint even where the enabled control would have a coloured one: the
  // crossed headphones are red when enabled and active, and this grey when disabled.
  const C disabled_icon = C::from_rgba_unmultiplied(78, 86, 97, 128);
  EXPECT_EQ(window::call_control_look(AppIcon::microphone, true, false, false, false),
            (window::ControlLook{normal, text}));
  EXPECT_EQ(window::call_control_look(AppIcon::microphone, true, false, false, true).fill,
            C::from_rgb(61, 73, 93));
  EXPECT_EQ(window::call_control_look(AppIcon::microphone, true, true, false, true).fill,
            C::from_rgb(49, 79, 103));
  EXPECT_EQ(window::call_control_look(AppIcon::offcall, true, true, true, false).fill,
            C::from_rgb(188, 45, 65));
  EXPECT_EQ(window::call_control_look(AppIcon::offheadphones, true, true, false, false).tint,
            C::from_rgb(238, 79, 97));
  // Disabled: every channel halved (to nearest), alpha too, hovering or not; the icon grey.
  const auto off = window::call_control_look(AppIcon::offheadphones, false, true, false, true);
  // Half of the active fill 49, 79, 103, with each .5 rounded up: 24.5 to 25, 39.5 to 40, 51.5 to
  // 52, and 255 to 128. The colour is compared in premultiplied form because the channels were
  // halved together with the alpha; the unmultiplied constructor would scale them a second time.
  EXPECT_EQ(off.fill, C::from_rgba_premultiplied(25, 40, 52, 128));
  EXPECT_EQ(off.tint, disabled_icon);
  EXPECT_EQ(window::call_control_look(AppIcon::microphone, false, false, false, true).fill,
            C::from_rgba_premultiplied(19, 23, 31, 128));
}

// The widget is 250 points wide, so x is (1000 - 250) / 2 = 375. An unreported monitor counts as
// 1280 wide, (1280 - 250) / 2 = 515, and a 200-point monitor would give -25, which is raised to 0
// to keep the left edge visible.
TEST(RecordingWidgetPosition, CentredTwelveBelowTheTop) {
  EXPECT_EQ(recording_ui::recording_widget_position(1000.0f), (std::array{375.0f, 12.0f}));
  EXPECT_EQ(recording_ui::recording_widget_position(std::nullopt), (std::array{515.0f, 12.0f}));
  EXPECT_EQ(recording_ui::recording_widget_position(200.0f), (std::array{0.0f, 12.0f}));
}

// ---- voice rooms --------------------------------------------------------------------------------

TEST(VoiceRoomPermissions, OwnerAndStaffAreApart) {
  // Role text and expected rights. Ownership comes from the role or from having created the chat,
  // staff from the role alone, and the spelling matters: "Owner" gives ownership without staff,
  // while "owner" gives both. Code that lowercases the role first would fail the first row.
  struct Case {
    std::string role;
    // Compared with the signed-in user, 11 in these rows. A creator of 99 gives the moderator
    // nothing extra, while 11 with an empty role is enough for ownership.
    std::optional<int64_t> creator;
    bool owner;
    bool staff;
  };
  const std::vector<Case> cases = {
      {"Owner", std::nullopt, true, false},
      {"owner", std::nullopt, true, true},
      {"admin", std::nullopt, false, true},
      {"moderator", 99, false, true},
      {"", 11, true, false},
      {"member", std::nullopt, false, false},
  };
  for (const auto &c : cases) {
    client_core::models::Chat chat;
    chat.role = c.role;
    chat.created_by_public_user_id = c.creator;
    // The last argument is an empty snapshot, so no channel rule can influence the two flags
    // checked here. They must come from the chat and the user id alone.
    const auto may = rooms::room_permissions(chat, 11, {});
    EXPECT_EQ(may.owner, c.owner) << "role '" << c.role << "'";
    EXPECT_EQ(may.staff, c.staff) << "role '" << c.role << "'";
  }
  // The chat's creator is 11 but no user id is passed. The comparison must then fail, otherwise a
  // signed-out program would treat whoever opens the chat as its creator.
  client_core::models::Chat creator;
  creator.role = "member";
  creator.created_by_public_user_id = 11;
  EXPECT_FALSE(rooms::room_permissions(creator, std::nullopt, {}).owner)
      << "nobody signed in is nobody's creator";
}

// For staff, the rules in the snapshot decide each power separately, looked up by the chat's
// remote id. The test walks one chat through several rule sets and recomputes the rights after
// every change, because the returned value is a finished answer and not a view of the snapshot.
TEST(VoiceRoomPermissions, StaffPowersFollowTheChannelRules) {
  client_core::models::Chat chat;
  chat.role = "admin";
  chat.remote_id = "news";
  client_core::call_types::CallSnapshot snapshot;
  snapshot.room_rules["other"].create = true;
  using E = rooms::RoomMenuEntry;

  auto may = rooms::room_permissions(chat, 11, snapshot);
  EXPECT_FALSE(may.may_create()) << "another channel's rules do not count";
  EXPECT_FALSE(may.can_manage());

  snapshot.room_rules["news"].create = true;
  may = rooms::room_permissions(chat, 11, snapshot);
  EXPECT_TRUE(may.may_create());
  // Creating a room concerns no existing room, so it does not count as managing. The menu is for
  // changing a room and therefore stays empty, even though this user may add new ones.
  EXPECT_FALSE(may.can_manage()) << "creating alone shows no settings button and no menu";
  EXPECT_TRUE(rooms::room_menu(may).empty());

  // Assigning an empty value first clears the create flag from the step before. Without it the
  // next checks would see create and remove together and could not show that remove alone permits
  // managing.
  snapshot.room_rules["news"] = {};
  snapshot.room_rules["news"].remove = true;
  may = rooms::room_permissions(chat, 11, snapshot);
  EXPECT_FALSE(may.may_create());
  EXPECT_TRUE(may.can_manage());
  EXPECT_EQ(rooms::room_menu(may), std::vector<E>{E::remove}) << "only \"Delete room\"";
  EXPECT_FALSE(may.may_rename() || may.may_change_privacy() || may.may_lock());

  // The rules for "news" still allow only removal at this point. The full menu can therefore come
  // from nothing but ownership, which skips the rules.
  chat.role = "Owner"; // owner, not staff: every power whatever the rules
  may = rooms::room_permissions(chat, 11, snapshot);
  EXPECT_TRUE(may.may_create() && may.can_manage());
  EXPECT_EQ(rooms::room_menu(may), (std::vector<E>{E::rename, E::privacy, E::lock, E::remove}));
}

// One room and one fixed time are changed step by step, and both the card's state and the answer
// to a click are checked. The order of precedence is lock, then the running request, then the
// right to join, and each step changes just enough to show one of these deciding.
TEST(VoiceRoomCards, LocksPrivacyAndClicks) {
  client_core::call_types::VoiceRoom room;
  room.id = "r1";
  room.is_private = true;
  room.can_join = true;
  const int64_t now = 1'800'000'000;
  client_core::call_types::CallSnapshot snapshot;

  // The lock holds while blocked_until is greater than now, so one second ahead is the shortest
  // possible lock. Equal to now counts as over, which the next step checks; a comparison with >=
  // would keep the room shut for one second too long.
  room.blocked_until = now + 1;
  EXPECT_EQ(rooms::room_card(room, snapshot, now).state, rooms::RoomState::locked);
  EXPECT_EQ(rooms::room_click(room, now, false), rooms::RoomClick::locked_message)
      << "locked even though the user may join";
  room.blocked_until = now;
  EXPECT_EQ(rooms::room_card(room, snapshot, now).state, rooms::RoomState::is_private)
      << "the lock ends at its second";
  EXPECT_EQ(rooms::room_click(room, now, false), rooms::RoomClick::join);
  EXPECT_EQ(rooms::room_click(room, now, true), rooms::RoomClick::nothing) << "busy: nothing";

  // Still private and no longer locked, but the user is not on the list: the click explains that
  // an invitation is needed instead of sending a join that could not succeed.
  room.can_join = false;
  EXPECT_EQ(rooms::room_click(room, now, false), rooms::RoomClick::invitation_message);
  room.blocked_until = now + 60;
  EXPECT_EQ(rooms::room_click(room, now, false), rooms::RoomClick::locked_message)
      << "the lock speaks before the invitation";

  // With blocked_until at 0 and privacy off nothing restricts the room. can_join is still false
  // here, and the card's state does not depend on it.
  room.is_private = false;
  room.blocked_until = 0;
  EXPECT_EQ(rooms::room_card(room, snapshot, now).state, rooms::RoomState::open);
  EXPECT_EQ(rooms::room_card(room, snapshot, now).members, 0U) << "no group call: 0";
  client_core::call_types::Call call;
  // A room and its call are linked by having the same id; there is no other reference between
  // them. Of the three members two are marked joined, and the card counts those two, not the
  // length of the list.
  call.id = "r1";
  call.members.resize(3);
  call.members[0].joined = true;
  call.members[2].joined = true;
  snapshot.group_calls = {call};
  const auto card = rooms::room_card(room, snapshot, now);
  EXPECT_EQ(card.members, 2U);
  EXPECT_FALSE(card.in_call);
  // The member count comes from group_calls, while the mark for being in the call comes from
  // calls, the user's own list. Before this line the same call was in the first list only, so
  // in_call was false despite the two joined members.
  snapshot.calls = {call};
  EXPECT_TRUE(rooms::room_card(room, snapshot, now).in_call);
}

// A server's long lists of rooms and calls are read once for all the cards, and the first group
// call of a repeated id still gives the count.
TEST(VoiceRoomCards, ManyRoomsShareOneReadingOfTheCalls) {
  // Large enough that searching the whole call list again for every card, 60,000 × 60,000
  // comparisons, would visibly stall the test. It must stay even, because the expected total below
  // is exactly half of it.
  constexpr int rooms_listed = 60'000;
  const int64_t now = 1'800'000'000;
  client_core::call_types::CallSnapshot snapshot;
  std::vector<client_core::call_types::VoiceRoom> listed(rooms_listed);
  for (int i = 0; i < rooms_listed; ++i) {
    listed[i].id = "r" + std::to_string(i);
    client_core::call_types::Call call;
    // The calls are in the opposite order of the rooms, so matching them by position would give
    // wrong counts. At i = 0 the call belongs to r59999, and at i = 59999 to r0.
    call.id = "r" + std::to_string(rooms_listed - 1 - i); // the last room's call comes first
    call.members.resize(1);
    // Every second call has its one member joined, which makes 30,000 in total. r0 gets its call
    // at the odd index 59999, so nobody is joined there; the later check of the repeated id relies
    // on that.
    call.members[0].joined = i % 2 == 0;
    snapshot.group_calls.push_back(call);
    // Only the very first call, the one of r59999, is also the user's own. Exactly one card may
    // therefore report in_call, and it is the card of the last room.
    if (i == 0) snapshot.calls.push_back(call);
  }
  client_core::call_types::Call repeated;
  // A second call with the id r0, appended after all the others and with five joined members. Were
  // it added to the first or put in its place, the total would be 30,005 instead of 30,000.
  repeated.id = "r0";
  repeated.members.resize(5);
  for (auto &member : repeated.members)
    member.joined = true;
  snapshot.group_calls.push_back(repeated);

  // The index over the snapshot's calls is built once here and handed to every card. The loop
  // below then costs one lookup a room instead of one walk through the list.
  const rooms::RoomCalls calls(snapshot);
  std::size_t joined = 0, in_call = 0;
  for (const auto &room : listed) {
    const auto card = rooms::room_card(room, calls, now);
    joined += card.members;
    in_call += card.in_call ? 1 : 0;
  }
  EXPECT_EQ(joined, std::size_t{rooms_listed / 2});
  EXPECT_EQ(in_call, 1U);
  EXPECT_TRUE(rooms::room_card(listed.back(), calls, now).in_call);
  EXPECT_EQ(rooms::room_card(listed.front(), calls, now).members, 0U)
      << "r0's first group call has no one joined; the repeat is not read";
  // The overload that takes the whole snapshot must agree with the one that takes the index,
  // including the choice of the first call for a repeated id.
  EXPECT_EQ(rooms::room_card(listed.front(), snapshot, now).members, 0U);
}

// A lock is computed from the moment of the press and a number of minutes, with no reference to an
// earlier lock. The minutes are kept between 1 and 525,600, which is 365 × 24 × 60, so neither
// zero nor a huge entry gives an unusable time.
TEST(VoiceRoomDraft, LocksFromThePressAndInvitationsRewriteTheText) {
  EXPECT_EQ(rooms::lock_until(1000, 60), 1000 + 3600);
  EXPECT_EQ(rooms::lock_until(1000, 60), 1000 + 3600) << "pressed twice: never added up";
  EXPECT_EQ(rooms::lock_until(1000, 0), 1000 + 60) << "at least a minute";
  EXPECT_EQ(rooms::lock_until(0, 999'999), int64_t{525'600} * 60) << "at most 365 days";

  const auto ids = rooms::parse_allowed("5,7");
  // The result is either a list or an error text, and it may be dereferenced only when it holds a
  // list. The assertion ends the test before the next line could read through an error.
  ASSERT_TRUE(ids);
  // The text is written anew with a comma and a space between the ids, whatever separators the
  // user typed: "5,7" plus 9 becomes "5, 7, 9".
  EXPECT_EQ(rooms::with_member(*ids, 9, true), "5, 7, 9");
  EXPECT_EQ(rooms::with_member({5, 9, 7, 9}, 9, false), "5, 7") << "every copy goes";
}

// Commas, semicolons and white space all separate ids, repeats are dropped and the order of first
// appearance is kept. Anything but a positive number, with at most one plus sign in front, refuses
// the whole text.
TEST(VoiceRoomDraft, AllowedUsersParse) {
  using Ids = std::vector<int64_t>;
  EXPECT_EQ(rooms::parse_allowed("5, 5 7;9"), (Ids{5, 7, 9}));
  EXPECT_EQ(rooms::parse_allowed("+7"), (Ids{7}));
  // Text of nothing but white space is a valid empty list and not an error; U+3000 is the
  // ideographic space, which a check for ASCII blanks alone would take for a wrong id.
  EXPECT_EQ(rooms::parse_allowed("  \u3000 "), Ids{});
  EXPECT_EQ(rooms::parse_allowed("1\u00A02"), (Ids{1, 2})) << "Unicode white space separates";
  // The 20-digit number is larger than a signed 64-bit value can hold (9,223,372,036,854,775,807),
  // so it must be refused rather than wrapped into some other user's id. Zero and negative numbers
  // parse as integers but are no user ids.
  for (const char *bad : {"0", "-3", "7a", "+", "12345678901234567890", "++4"})
    EXPECT_EQ(rooms::parse_allowed(bad).error(), rooms::numeric_ids_text) << bad;

  // Gives "1,1,2,1,3,1," and so on: 2,000 pieces but only 1,000 different ids. The limit is meant
  // for different users, so this text just passes and a single new id, 1001, breaks it.
  std::string many;
  for (int i = 1; i <= 1000; ++i)
    many += std::to_string(i) + ",1,";
  EXPECT_EQ(rooms::parse_allowed(many)->size(), 1000U) << "repeats do not count";
  EXPECT_EQ(rooms::parse_allowed(many + "1001").error(), rooms::too_many_users_text);

  // A list the server sent back or the user pasted is parsed in one pass, every frame the
  // picker is open: a quadratic repeat check would stall the window on it.
  std::string huge;
  for (int i = 1; i <= 300'000; ++i)
    huge += std::to_string(i) + ",";
  EXPECT_EQ(rooms::parse_allowed(huge).error(), rooms::too_many_users_text);
  // The wrong piece comes 299,000 ids after the limit was exceeded and still decides the message.
  // The parser must therefore read on to the end once it knows there are too many, instead of
  // returning at the first id beyond the limit.
  EXPECT_EQ(rooms::parse_allowed(huge + "x").error(), rooms::numeric_ids_text)
      << "a bad piece anywhere still names the ids";
}

// One draft is used throughout, as in the editor: validate() must set the error on a refusal,
// clear it on success, and write the trimmed name and the parsed ids into the room only when both
// are acceptable.
TEST(VoiceRoomDraft, ValidationKeepsItsErrorAndTrimsTheName) {
  auto draft = rooms::RoomDraft::new_room("chat-r");
  // The id has the text form of a UUID, 36 characters with hyphens. The version digit stands at
  // index 14, after 8 digits, a hyphen, 4 digits and another hyphen, and is 4 for a random one.
  EXPECT_EQ(draft.room.id.size(), 36U);
  EXPECT_EQ(draft.room.id[14], '4');
  EXPECT_TRUE(draft.is_new);
  EXPECT_EQ(draft.lock_minutes, 60U);

  struct Case {
    std::string name;
    bool valid;
  };
  std::string cyrillic;
  // Eighty letters of two bytes each are 160 bytes in UTF-8. The name is accepted, so the limit of
  // 80 counts characters and not bytes.
  for (int i = 0; i < 80; ++i)
    cyrillic += "ж";
  // The second row has 81 characters of which one is a leading space, and it is refused: the
  // length is measured before the name is trimmed. Names of spaces only are refused like empty
  // ones.
  const std::vector<Case> cases = {{std::string(80, 'a'), true},
                                   {" " + std::string(80, 'a'), false},
                                   {cyrillic, true},
                                   {"   ", false},
                                   {"", false}};
  for (const auto &c : cases) {
    draft.room.name = c.name;
    EXPECT_EQ(draft.validate(), c.valid) << c.name;
    EXPECT_EQ(draft.error, c.valid ? "" : std::string(rooms::room_name_text)) << c.name;
  }

  draft.room.name = "  Lobby ";
  // The name would be fine, but the list of users is not. Validation has to finish all its checks
  // before it changes the room, or the name would already be trimmed in a draft that was refused.
  draft.allowed_text = "4,x";
  EXPECT_FALSE(draft.validate());
  EXPECT_EQ(draft.error, rooms::numeric_ids_text);
  EXPECT_EQ(draft.room.name, "  Lobby ") << "the room stays as it was";
  // Only the text is corrected; the error of the failed attempt is still in the draft and the name
  // still has its spaces. A successful pass clears the first and trims the second.
  draft.allowed_text = "4, 8";
  EXPECT_TRUE(draft.validate());
  EXPECT_EQ(draft.room.name, "Lobby");
  EXPECT_EQ(draft.room.allowed, (std::vector<int64_t>{4, 8}));
  EXPECT_EQ(draft.error, "");

  // The other direction: an existing room's ids are turned into the editable text, in the same
  // form that the checklist writes.
  client_core::call_types::VoiceRoom room;
  room.allowed = {3, 9};
  EXPECT_EQ(rooms::RoomDraft::from_room(room, false).allowed_text, "3, 9");
}

// ---- the frame's steps
// ---------------------------------------------------------------------------

using app::MessengerApp;
using client_core::call_types::Call;
using client_core::call_types::CallAction;
using client_core::call_types::CallMember;
using velmora::testing::HeadlessFrameHost;
using velmora::testing::ScriptedCallWorker;
namespace ca = client_core::call_types::call_action;
namespace cc = client_core::calls;
using Kind = HeadlessFrameHost::ShownWindow::Kind;
using screen_recording::State;

// The user the fixture signs in. Some expectations spell the number out in names such as
// "call-window-member#11" and "session-11", so a change here has to be made there as well.
constexpr int64_t own_id = 11;

// The session id is derived from the user id, for example "session-7". The tests can then tell
// from a sent action whose entry it was built from.
CallMember member(int64_t user, std::string name, bool joined) {
  CallMember m;
  m.user_id = user;
  m.username = std::move(name);
  m.joined = joined;
  m.session_id = "session-" + std::to_string(user);
  return m;
}

// Without a chat id the call is not tied to any chat. Tests that need the chat's title, its roles
// or the group call windows pass "chat-r", the remote id of the fixture's chat, or a name that
// matches no chat.
Call call(std::string id, std::vector<CallMember> members,
          std::optional<std::string> chat_id = std::nullopt) {
  Call c;
  c.id = std::move(id);
  c.members = std::move(members);
  c.chat_id = std::move(chat_id);
  return c;
}

// Records what the other screens' call entry points were asked.
struct RecordedEntry final : calls_ui::CallEntry {
  std::vector<int64_t> voice_calls;
  std::vector<std::string> joined;
  void start_voice_call(calls_ui::CallScreens &, int64_t user_id, double) override {
    voice_calls.push_back(user_id);
  }
  void join_group_call(calls_ui::CallScreens &, const Call &c, ui::toolkit::Context &,
                       double) override {
    joined.push_back(c.id);
  }
};

// A recorder whose far ends the test holds.
struct TestRecorder {
  common::channel::Receiver<screen_recording::Command> commands;
  common::channel::Sender<screen_recording::Update> updates;
  // Shared by both sides, so a test changes the elapsed time by writing here and the frame reads
  // it without any update being sent.
  std::shared_ptr<screen_recording::Progress> progress;
  // Builds two channels and splits them crosswise: the Recorder gets the sending end of the
  // commands and the receiving end of the updates, the test gets the rest. The second half must be
  // kept alive while the recorder is meant to run, since losing it looks like the end of the
  // recording thread.
  static std::pair<screen_recording::Recorder, TestRecorder> make() {
    auto [command_sender, command_receiver] =
        common::channel::Channel<screen_recording::Command>::unbounded();
    auto [update_sender, update_receiver] =
        common::channel::Channel<screen_recording::Update>::unbounded();
    auto progress = std::make_shared<screen_recording::Progress>();
    return {
        screen_recording::Recorder(std::move(command_sender), std::move(update_receiver), progress),
        TestRecorder{std::move(command_receiver), std::move(update_sender), progress}};
  }
  // Takes everything that is waiting and leaves the channel empty. Two calls in a row therefore
  // give the commands once and then nothing, so each expectation covers only what was sent since
  // the previous one.
  std::vector<screen_recording::Command> sent() {
    std::vector<screen_recording::Command> out;
    while (auto c = commands.try_recv())
      out.push_back(*c);
    return out;
  }
};

// A listener whose events the test sends; counts its starts and sees its stop flag.
struct TestListener {
  int starts = 0;
  recording_ui::ShortcutLabels labels;
  std::optional<common::channel::Sender<recording_ui::linux_hotkeys::Event>> events;
  recording_ui::StopFlag stop;
  static recording_ui::ListenerStart starter(std::shared_ptr<TestListener> t) {
    // The function holds a shared pointer to the test's object, so whatever the program keeps of
    // it stays valid, and both sides write to and read from the same counters.
    return [t](const recording_ui::RecordingShortcuts &, const recording_ui::ShortcutLabels &labels,
               const app::Waker &) {
      ++t->starts;
      t->labels = labels;
      auto [sender, receiver] =
          common::channel::Channel<recording_ui::linux_hotkeys::Event>::unbounded();
      // A new channel for each start. Storing the new sender drops the one before, which closes
      // the channel of the earlier listener as if its thread had ended.
      t->events.emplace(std::move(sender));
      // The same flag is given to the Listener below. A test can thus see that the program told
      // the listener to stop, even after the program has dropped it.
      t->stop = std::make_shared<std::atomic<bool>>(false);
      return recording_ui::Listener(std::move(receiver), t->stop);
    };
  }
};

// Builds the whole program on a host without a screen, signed in as user 11, with the voice
// worker, the shortcut listener, the camera and the clock replaced by parts the test controls. A
// test sets the state directly, runs frames, then looks at the windows the host recorded and at
// the commands the worker received.
class CallWindowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    // Created with an in-memory core that is already signed in. The host is passed by reference
    // and is used by the program afterwards, which is why the fixture declares host_ before app_.
    app_ = MessengerApp::new_with_core(host_, {{"/usr/bin/Velmora"}}, std::nullopt, std::nullopt,
                                       velmora::testing::signed_in_core(false));
    app_->first_run_setup.reset();
    app_->language = client_core::localization::AppLanguage::English;
    // A fixed time, so that every expiry and lock can be compared exactly. Tests that need time to
    // pass replace the function instead of waiting.
    app_->unix_clock = [] { return int64_t{1'800'000'000}; };
    // One hour after the fixed clock, so the microphone may be used and calls go out without a
    // question. Tests of the question set this to 0, which counts as expired.
    app_->microphone_permission_expires_at = 1'800'003'600;
    ui().account_user_id = own_id;
    // The worker is made by the scripted factory, which records into worker_. Everything the
    // interface sends to the voice engine can be read back there and nothing reaches a server.
    ui().worker.emplace(ScriptedCallWorker::factory(worker_)({}, "t", own_id, {}, true, {}));
    // From here on the screens' requests to start or join a call are only noted. A test that wants
    // the real rules must assign another entry itself.
    app_->chat_overlays.calls.entry = entry_;
    client_core::models::Chat chat;
    // The only chat at the start, reached as chats[0] by the tests that change its role. Its local
    // id 1 and its remote id "chat-r" both appear in later tests: windows and member lists go by
    // the first, calls and room drafts by the second.
    chat.id = 1;
    chat.remote_id = "chat-r";
    chat.title = "Team";
    chat.role = "Owner";
    app_->chats.push_back(chat);
    app_->recording.start_listener = TestListener::starter(listener_);
    // A granted camera starts a capture the test feeds, not the machine's camera.
    app_->calls.start_camera = [this](std::optional<std::string>,
                                      client_core::voice::VoiceAudioConfig, app::Waker) {
      // The program receives the capture and the fixture keeps the feeding end for the rest of the
      // test, so the camera's channel does not close while the program still reads from it.
      auto [capture, feed] = velmora::testing::TestCamera::make();
      cameras_.push_back(std::move(feed));
      return std::move(capture);
    };
    app_->recording.report = [this](std::string_view line) { errors_.emplace_back(line); };
    // The main window has the focus by default. The call overlay shows only without it, so it
    // stays out of the recorded windows unless a test turns this off.
    host_.viewport_script.focused = true;
  }
  // The frames with desktop widgets set DISPLAY for the whole process. Without removing it, a
  // later test in the same run would find a display and send its widgets to the slots instead of
  // its windows.
  void TearDown() override { ::unsetenv("DISPLAY"); }

  calls_ui::CallsUi &ui() { return app_->calls.ui; }
  // One frame of steps 11 to 17; `widgets` enables the desktop widgets as on a Wayland window
  // with an X display, and `wanted` then sees what the frame asked of the voice and recording
  // slots.
  void frame(bool widgets = false) {
    if (widgets) {
      ::setenv("DISPLAY", ":99", 1);
      // Neither this nor the environment variable is undone after the frame. Plain frames that
      // follow in the same test keep using the slots until the test removes DISPLAY itself.
      host_.display = app::DisplayKind::wayland;
    }
    host_.run_frame([&](app::FrameHost &h) {
      // The widget layer must be prepared before the steps run, as they decide between a slot and
      // a window of their own. Taking the wanted contents happens inside the same frame, after the
      // steps have stored them.
      linux_widgets::Widgets().begin(h);
      app_->recording_and_call_windows(h, h.now());
      wanted_voice_ = take<calls_ui::VoiceWidget>(h, "linux-widgets-wanted-voice");
      wanted_recording_ = take<recording_ui::RecordingWidget>(h, "linux-widgets-wanted-recording");
    });
  }
  template <class T> std::optional<T> take(app::FrameHost &h, std::string_view id) {
    // The slot's content is a variant in the context's temporary store. An empty slot and one
    // holding another kind of widget both answer with nothing, and in the second case the content
    // is left where it is.
    auto *content = h.ctx().get_temp<linux_widgets::Content>(ui::toolkit::Id::from_text(id));
    if (content == nullptr || !std::holds_alternative<T>(*content)) return std::nullopt;
    // Copied before the removal below, because the pointer leads into the store and is no longer
    // valid once the entry is gone.
    T taken = std::get<T>(*content);
    // As the slots' finish does: each frame starts with nothing wanted.
    h.ctx().remove_temp<linux_widgets::Content>(ui::toolkit::Id::from_text(id));
    return taken;
  }
  // Empties the worker's record and keeps only the call actions; audio settings, refreshes and
  // media commands that were waiting are discarded with it. Tests that care about those, or about
  // their order, read worker_->sent() directly.
  std::vector<CallAction> actions() {
    std::vector<CallAction> out;
    for (auto &c : worker_->sent())
      if (auto *a = std::get_if<cc::call_command::Action>(&c.value)) out.push_back(a->action);
    return out;
  }
  // In call "c1" with the media engine connected.
  void connected_call(std::vector<CallMember> members) {
    // Replaces the whole list of calls, so calling it again in one test starts a fresh "c1". The
    // open window, a running request and the recording are left as they are.
    ui().snapshot.available = true;
    ui().snapshot.calls = {call("c1", std::move(members))};
    ui().media_connected = true;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  // Members are destroyed in reverse order of their declaration. The program refers to the host it
  // was built with, so the host has to stand above app_ and outlive it.
  HeadlessFrameHost host_;
  std::unique_ptr<MessengerApp> app_;
  std::shared_ptr<ScriptedCallWorker> worker_ = std::make_shared<ScriptedCallWorker>();
  std::shared_ptr<RecordedEntry> entry_ = std::make_shared<RecordedEntry>();
  std::shared_ptr<TestListener> listener_ = std::make_shared<TestListener>();
  // Lines the recording part would have written to the log, in order. Tests use it to show that a
  // failure is reported once and not in every frame.
  std::vector<std::string> errors_;
  std::vector<velmora::testing::TestCamera> cameras_;
  std::optional<calls_ui::VoiceWidget> wanted_voice_;
  std::optional<recording_ui::RecordingWidget> wanted_recording_;
};

TEST_F(CallWindowsTest, TheRoomsPanelTogglesPerChannelWithOneRefreshEach) {
  // Two channels beside the fixture's group. The panel belongs to one channel at a time, so the
  // test needs a second one to tell switching from closing.
  client_core::models::Chat news;
  news.id = 2;
  news.kind = client_core::models::ChatKind::channel;
  news.remote_id = "news";
  client_core::models::Chat other = news;
  other.id = 3;
  other.remote_id = "other";
  app_->chats.push_back(news);
  app_->chats.push_back(other);
  // Counts the refresh requests since the last call and empties the record while doing so. Each
  // expectation is therefore about a single toggle: opening, switching and closing ask for one
  // refresh each, and the refused toggle in a group asks for none.
  const auto refreshes = [&] {
    std::size_t n = 0;
    for (auto &c : worker_->sent())
      n += std::holds_alternative<cc::call_command::Refresh>(c.value) ? 1 : 0;
    return n;
  };
  (void)refreshes();
  app_->current_chat_id = 1; // a group: no rooms
  app_->toggle_voice_rooms();
  EXPECT_FALSE(app_->calls.ui.rooms.sidebar_chat);
  EXPECT_EQ(refreshes(), 0U);
  app_->current_chat_id = 2;
  app_->toggle_voice_rooms();
  EXPECT_EQ(app_->calls.ui.rooms.sidebar_chat, 2);
  EXPECT_EQ(refreshes(), 1U);
  app_->current_chat_id = 3;
  app_->toggle_voice_rooms();
  EXPECT_EQ(app_->calls.ui.rooms.sidebar_chat, 3) << "another channel switches";
  EXPECT_EQ(refreshes(), 1U);
  app_->toggle_voice_rooms();
  EXPECT_FALSE(app_->calls.ui.rooms.sidebar_chat) << "the same channel closes";
  EXPECT_EQ(refreshes(), 1U);
}

TEST_F(CallWindowsTest, TheEditorEnablesWhatTheUserMayChangeAndLocksFromEachPress) {
  // Without this the probe notes nothing and every lookup by name comes back empty.
  ui::probe::set_recording(host_.ctx(), true);
  // begin_pass clears the records of the pass before, so a lookup afterwards finds only what the
  // latest pass drew. A widget that is no longer drawn is then reported as absent.
  const auto pass = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  };
  const auto find = [&](std::string_view id) { return ui::probe::find(host_.ctx(), id); };
  // A click takes three passes: the pointer arrives, the button goes down, the button comes up.
  // The position is read before the first pass because the record it comes from is replaced by
  // that pass.
  const auto click = [&](std::string_view id) {
    const auto *w = find(id);
    // An ASSERT inside a lambda returns from the lambda only. The test goes on after a failed
    // lookup, which is why other tests wrap such calls in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(w, nullptr) << id;
    host_.headless().move_pointer(w->rect.center());
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    pass();
  };
  client_core::call_types::VoiceRoom room;
  room.id = "room-1";
  room.chat_id = "chat-r";
  room.name = "Vault";
  room.is_private = true;
  room.allowed = {5, 7};
  room.can_join = true;

  // A new room: every section open to its maker, no lock and no delete.
  app_->chats[0].role = "admin";
  // The user is staff here and no rule has been granted yet, so the open fields can come only from
  // the draft being a new room.
  ui().rooms.editor = calls_ui::rooms::RoomDraft::new_room("chat-r");
  pass();
  ASSERT_NE(find("voice-room-name"), nullptr);
  EXPECT_TRUE(find("voice-room-name")->enabled);
  EXPECT_TRUE(find("voice-room-private")->enabled);
  EXPECT_EQ(find("voice-room-lock"), nullptr);
  EXPECT_EQ(find("delete-voice-room"), nullptr);

  // Staff allowed only to lock: name and privacy shown but fixed, the lock open, no delete.
  ui().snapshot.room_rules["chat-r"].block = true;
  // The draft now comes from an existing room, so the channel's rules apply. The one permitted
  // section must be usable while the others are still drawn, so the user sees the settings without
  // being able to change them.
  ui().rooms.editor = calls_ui::rooms::RoomDraft::from_room(room, false);
  pass();
  EXPECT_FALSE(find("voice-room-name")->enabled);
  EXPECT_FALSE(find("voice-room-private")->enabled);
  EXPECT_FALSE(find("voice-room-allowed")->enabled);
  ASSERT_NE(find("voice-room-lock"), nullptr);
  EXPECT_TRUE(find("voice-room-lock")->enabled);
  EXPECT_EQ(find("delete-voice-room"), nullptr);
  click("voice-room-lock");
  ASSERT_TRUE(ui().rooms.editor);
  // The draft's default of 60 minutes is added to the fixed clock: 1,800,000,000 + 3,600.
  EXPECT_EQ(ui().rooms.editor->room.blocked_until, 1'800'000'000 + 3600);
  // A hundred seconds later the lock is pressed again. Counting from the press gives
  // 1,800,003,700; extending the first lock would give 1,800,007,200.
  app_->unix_clock = [] { return int64_t{1'800'000'100}; };
  click("voice-room-lock");
  EXPECT_EQ(ui().rooms.editor->room.blocked_until, 1'800'000'100 + 3600) << "never added up";
  EXPECT_TRUE(actions().empty()) << "a lock waits for Save";
  ASSERT_NE(find("voice-room-unlock"), nullptr);
  click("voice-room-unlock");
  // Unlocking writes 0, a time long past, so the room counts as open at once. Like the lock, it
  // changes only the draft.
  EXPECT_EQ(ui().rooms.editor->room.blocked_until, 0);

  // Staff allowed only to delete: everything fixed but Delete, which sends without validating.
  ui().snapshot.room_rules["chat-r"] = {};
  ui().snapshot.room_rules["chat-r"].remove = true;
  // Text that validation would refuse. The delete below must go through all the same, since it
  // needs only the room's id and writes none of the fields.
  ui().rooms.editor->allowed_text = "7a";
  pass();
  EXPECT_FALSE(find("voice-room-lock")->enabled);
  ASSERT_NE(find("delete-voice-room"), nullptr);
  click("delete-voice-room");
  const auto sent = actions();
  ASSERT_EQ(sent.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<ca::RoomDelete>(sent[0].value));
  EXPECT_EQ(std::get<ca::RoomDelete>(sent[0].value).room_id, "room-1");
  // Sending the delete also ends the draft. If it stayed, the editor would go on showing a room
  // that is being removed.
  EXPECT_FALSE(ui().rooms.editor);
}

TEST_F(CallWindowsTest, TheInvitationChecklistRewritesTheAllowedUsers) {
  ui::probe::set_recording(host_.ctx(), true);
  const auto pass = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  };
  const auto find = [&](std::string_view id) { return ui::probe::find(host_.ctx(), id); };
  const auto click = [&](std::string_view id) {
    const auto *w = find(id);
    ASSERT_NE(w, nullptr) << id;
    host_.headless().move_pointer(w->rect.center());
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    pass();
  };
  // The allowed users slide in with Private and out with Public.
  ui().rooms.editor = calls_ui::rooms::RoomDraft::new_room("chat-r");
  pass();
  EXPECT_EQ(find("voice-room-allowed"), nullptr) << "a public room has none";
  // The section slides in and out over several passes, so a single pass proves nothing. The state
  // is checked before each pass, and the limit of 240 turns an animation that does not finish into
  // a failed expectation instead of an endless loop.
  const auto passes_until = [&](bool shown) {
    for (int i = 0; i < 240; ++i) {
      if ((find("voice-room-allowed") != nullptr) == shown) return true;
      pass();
    }
    return false;
  };
  click("voice-room-private");
  EXPECT_TRUE(passes_until(true));
  click("voice-room-public");
  EXPECT_TRUE(passes_until(false));
  ASSERT_TRUE(ui().rooms.editor);
  EXPECT_FALSE(ui().rooms.editor->room.is_private);

  // The checklist offers the members of the chat the draft belongs to. Those are found under the
  // local id 1, whose remote id is the draft's "chat-r".
  client_core::models::ChatMember bo;
  bo.public_user_id = 9;
  bo.username = "bo";
  app_->members_by_chat[1] = {bo};
  auto draft = calls_ui::rooms::RoomDraft::new_room("chat-r");
  draft.room.is_private = true;
  draft.allowed_text = "5,7";
  ui().rooms.editor = draft;
  pass();
  // The checklist is folded at first; only after its header is clicked are the member rows drawn
  // and named by user id.
  click("voice-room-invite-header");
  click("voice-room-invite#9");
  ASSERT_TRUE(ui().rooms.editor);
  // Ticking parses the text, adds the id and writes the text anew, so "5,7" comes back as "5, 7,
  // 9" with the uniform separator.
  EXPECT_EQ(ui().rooms.editor->allowed_text, "5, 7, 9");
  // The user can type the same id twice. The row is ticked because 9 is in the list, and a removal
  // of just one copy would leave it ticked.
  ui().rooms.editor->allowed_text = "9, 5, 9";
  pass();
  click("voice-room-invite#9");
  EXPECT_EQ(ui().rooms.editor->allowed_text, "5") << "unticking removes every copy";
  // Wrong text cannot be parsed into ids, so there is nothing a tick could be added to. Rewriting
  // it would throw away what the user typed.
  ui().rooms.editor->allowed_text = "5, x";
  pass();
  EXPECT_EQ(find("voice-room-invite#9"), nullptr) << "no checklist while the text is wrong";
}

TEST_F(CallWindowsTest, TheEditorSavesAValidDraftDeletesAndKeepsARefusedOneWhileOpen) {
  // Captured by reference in the function below, so the test chooses what the user "clicks" in the
  // next frame by assigning to it. The frame's handling of the answer is tested without any
  // drawing.
  app::RoomEditorAnswer answer = app::RoomEditorAnswer::save;
  std::optional<calls_ui::rooms::RoomPermissions> rights;
  app_->call_window_contents.voice_room_editor = [&](ui::toolkit::Ui &, app::RoomEditorView &v) {
    rights = v.permissions;
    return answer;
  };
  ui().rooms.editor = calls_ui::rooms::RoomDraft::new_room("chat-r");
  frame();
  const auto shown = host_.windows_in();
  // A draft that is refused keeps its window and gains an error text. The answer is "save" in
  // every frame here, so this also shows that repeated saving of a wrong draft sends nothing.
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].kind, Kind::system);
  EXPECT_EQ(shown[0].title, "Voice room");
  EXPECT_EQ(shown[0].width, 400);
  ASSERT_TRUE(rights);
  EXPECT_TRUE(rights->owner);
  EXPECT_FALSE(rights->staff) << "\"Owner\" is not staff";
  ASSERT_TRUE(ui().rooms.editor) << "a refused draft stays while the window is open";
  EXPECT_EQ(ui().rooms.editor->error, calls_ui::rooms::room_name_text);
  EXPECT_TRUE(actions().empty()) << "an invalid draft never reaches the worker";

  // The host reports the window as closed in the next frame while the answer is still "save". The
  // draft is refused for its empty name, and closing the window then drops it without an action.
  host_.close_system_windows.insert("velmora-voice-room-editor");
  frame();
  EXPECT_FALSE(ui().rooms.editor) << "a closed window drops it";
  EXPECT_TRUE(actions().empty());

  ui().rooms.editor = calls_ui::rooms::RoomDraft::new_room("chat-r");
  // Spaces around the name are trimmed by the validation that runs before the sending, so the room
  // in the action carries "Lobby". A valid draft also ends the editor in the same frame.
  ui().rooms.editor->room.name = " Lobby ";
  frame();
  EXPECT_FALSE(ui().rooms.editor);
  auto sent = actions();
  ASSERT_EQ(sent.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<ca::RoomSave>(sent[0].value));
  EXPECT_EQ(std::get<ca::RoomSave>(sent[0].value).room.name, "Lobby");

  // A sent action marks a request as running until the server answers. Nothing answers in this
  // test, so the mark is taken away by hand to let the next action through.
  ui().busy = false;
  answer = app::RoomEditorAnswer::remove;
  ui().rooms.editor = calls_ui::rooms::RoomDraft::new_room("chat-r");
  ui().rooms.editor->allowed_text = "not ids";
  // Copied beforehand, as the draft with its random id is gone after the frame.
  const std::string removed = ui().rooms.editor->room.id;
  frame();
  sent = actions();
  ASSERT_EQ(sent.size(), 1U) << "Delete does not validate";
  ASSERT_TRUE(std::holds_alternative<ca::RoomDelete>(sent[0].value));
  EXPECT_EQ(std::get<ca::RoomDelete>(sent[0].value).room_id, removed);
  EXPECT_FALSE(ui().rooms.editor);

  // The rights are worked out from the chat. With no chat of that remote id loaded there is
  // nothing to judge them by, so the draft goes and no window is drawn.
  ui().rooms.editor = calls_ui::rooms::RoomDraft::new_room("unknown-chat");
  frame();
  EXPECT_FALSE(ui().rooms.editor) << "a draft of a chat that is not loaded is dropped";
  EXPECT_TRUE(host_.windows_in().empty());
}

TEST_F(CallWindowsTest, AtMostOneIncomingGroupCallWindowAndNoneWhileNotReceivingOrConnected) {
  // What the window's buttons would have answered, held by reference and changed between frames;
  // the replaced window function also notes the title it was given.
  app::InvitationAnswer answer = app::InvitationAnswer::none;
  std::string title;
  app_->call_window_contents.incoming_group_call = [&](ui::toolkit::Ui &, const Call &,
                                                       std::string_view t, bool, bool) {
    title = std::string(t);
    return answer;
  };
  // g0 is joined already and so is no invitation. Both g1 and g2 are, and only the first of them
  // may get a window: answering one while another covers it would be confusing, and the second
  // gets its turn once the first is gone.
  ui().snapshot.group_calls = {call("g0", {member(own_id, "ann", true)}, "chat-r"),
                               call("g1", {member(own_id, "ann", false)}, "elsewhere"),
                               call("g2", {member(own_id, "ann", false)}, "chat-r")};
  frame();
  auto shown = host_.windows_in();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].id, "incoming-group-call-g1");
  EXPECT_EQ(shown[0].title, "Incoming group call");
  EXPECT_EQ(shown[0].width, 340);
  // g1 belongs to a chat the program does not have. Instead of an empty title it shows the general
  // word, while g2, whose chat is loaded, waits.
  EXPECT_EQ(title, "Group") << "the chat is not loaded";

  // Declining an invitation is sent as leaving that call; there is no separate action for it.
  answer = app::InvitationAnswer::decline;
  frame();
  auto sent = actions();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<ca::Leave>(sent[0].value).call_id, "g1");

  ui().busy = false;
  // Joining is not sent from here but handed to the shared entry, where the call state and the
  // microphone permission are checked. The recording entry shows that the right call reached it.
  answer = app::InvitationAnswer::join;
  frame();
  EXPECT_EQ(entry_->joined, std::vector<std::string>{"g1"});

  ui().media_connected = true;
  frame();
  // The second argument matches the beginning of a window's id, so the check covers the windows of
  // g1 and g2 alike.
  EXPECT_TRUE(host_.windows_in({}, "incoming-group-call").empty()) << "connected";
  ui().media_connected = false;
  // The connection is taken back first, so that only this setting can be the reason for the window
  // staying away.
  app_->audio.receive_calls_on_device = false;
  frame();
  EXPECT_TRUE(host_.windows_in({}, "incoming-group-call").empty()) << "not receiving here";
}

TEST_F(CallWindowsTest, TheGroupCallWindowOffersAStartOnlyWithARemoteIdAndWhileIdle) {
  // The answer is returned in every frame until the test changes it, so it starts empty and is
  // reset between the steps.
  app::GroupCallAnswer answer;
  std::optional<bool> offered;
  app_->call_window_contents.group_call_window = [&](ui::toolkit::Ui &, app::GroupCallView &view) {
    offered = view.can_start;
    return answer;
  };
  ui().snapshot.available = true;
  client_core::models::Chat local;
  // A chat without a remote id exists only on this device. The server could not be told which chat
  // to call, so the start is not offered, though the window still opens.
  local.id = 2;
  local.title = "Local";
  app_->chats.push_back(local);
  app_->chat_overlays.calls.group_call_window_chat_id = 2;
  frame();
  EXPECT_EQ(offered, false) << "no remote id";
  ASSERT_EQ(host_.windows_in().size(), 1U);
  EXPECT_EQ(host_.windows_in()[0].title, "Call group");
  EXPECT_EQ(host_.windows_in()[0].width, 360);

  app_->chat_overlays.calls.group_call_window_chat_id = 1;
  // The chat is now the one with a remote id, so the refusal that follows comes from the running
  // request alone; taking the mark away in the next step makes the start available.
  ui().busy = true;
  frame();
  EXPECT_EQ(offered, false) << "busy";
  ui().busy = false;
  frame();
  EXPECT_EQ(offered, true);

  answer.start_or_join = true;
  // With the permission expired the start cannot go out. It is kept as the pending action, the
  // microphone question is raised, and the window closes right away because the choice has been
  // made.
  app_->microphone_permission_expires_at = 0;
  frame();
  EXPECT_FALSE(app_->chat_overlays.calls.group_call_window_chat_id) << "the window closes";
  ASSERT_TRUE(ui().pending_action);
  EXPECT_EQ(std::get<ca::CreateGroup>(ui().pending_action->value).chat_id, "chat-r");
  EXPECT_EQ(app_->pending_permission, app::MessengerApp::MicrophoneAction::VoiceCall);
  EXPECT_TRUE(actions().empty()) << "waits for the microphone";

  answer = {};
  // Choosing a single member takes the path of a one-to-one call through the shared entry, not the
  // group call. The earlier pending action is untouched by it.
  answer.call_member = 42;
  app_->chat_overlays.calls.group_call_window_chat_id = 1;
  frame();
  EXPECT_EQ(entry_->voice_calls, std::vector<int64_t>{42});
  EXPECT_FALSE(app_->chat_overlays.calls.group_call_window_chat_id);

  answer = {};
  app_->chat_overlays.calls.group_call_window_chat_id = 1;
  // Closing the window by its own button clears the chat id, which is what keeps the window shown
  // from frame to frame.
  host_.close_system_windows.insert("velmora-group-call");
  frame();
  EXPECT_FALSE(app_->chat_overlays.calls.group_call_window_chat_id) << "closed";
}

TEST_F(CallWindowsTest, TheTwoWaysACallStartsCheckTheCallStateAndWaitForTheMicrophone) {
  // The program's own entry replaces the recording one, so the calls below run through the real
  // checks and change status, pending_action and the worker's record.
  app_->chat_overlays.calls.entry = app::call_entry_for(*app_);
  calls_ui::CallScreens &screens = app_->chat_overlays.calls;

  // A one-to-one call: refused without a voice server and while any call is listed or a request
  // runs; otherwise "create", at once as the microphone may be used.
  screens.start_voice_call(7, 0);
  EXPECT_EQ(app_->status, "Voice server is not configured yet.");
  ui().snapshot.available = true;
  // Nobody of this account has joined the call, it is merely listed. Even so it blocks a new
  // one-to-one call, as an incoming call has to be answered or declined first.
  ui().snapshot.calls = {call("c0", {member(7, "bo", false)})};
  app_->status.clear();
  // The status is cleared before each attempt, so a text found afterwards can only come from the
  // attempt just made.
  screens.start_voice_call(7, 0);
  EXPECT_EQ(app_->status, "Leave your current call first") << "an incoming call is listed";
  ui().snapshot.calls.clear();
  ui().busy = true;
  app_->status.clear();
  screens.start_voice_call(7, 0);
  EXPECT_EQ(app_->status, "Leave your current call first");
  EXPECT_TRUE(actions().empty());
  ui().busy = false;
  screens.start_voice_call(7, 0);
  auto sent = actions();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<ca::Create>(sent[0].value).user_id, 7);
  EXPECT_FALSE(ui().pending_action);

  // Joining a group call: a call joined already only brings its window forward; another call
  // connecting or connected refuses; a running request is waited out silently; else "join".
  const Call joined_here = call("g1", {member(own_id, "ann", true)}, "chat-r");
  ui().busy = false;
  ui().window_open = false;
  screens.join_group_call(joined_here, host_.ctx(), 0);
  EXPECT_TRUE(ui().window_open);
  const Call invited = call("g2", {member(own_id, "ann", false)}, "chat-r");
  ui().media_connecting = true;
  app_->status.clear();
  screens.join_group_call(invited, host_.ctx(), 0);
  EXPECT_EQ(app_->status, "Leave your current call first");
  ui().media_connecting = false;
  // The same request gives two different reactions: starting a one-to-one call while a request
  // runs tells the user to leave, joining a group call says nothing. The empty status is the point
  // of this step.
  ui().busy = true;
  app_->status.clear();
  screens.join_group_call(invited, host_.ctx(), 0);
  EXPECT_TRUE(app_->status.empty());
  EXPECT_TRUE(actions().empty());
  ui().busy = false;
  app_->microphone_permission_expires_at = 0;
  // The join goes no further than pending_action while the permission is expired. Whoever grants
  // it later sends the waiting action, so it has to carry the call's id.
  screens.join_group_call(invited, host_.ctx(), 0);
  ASSERT_TRUE(ui().pending_action) << "waits for the microphone";
  EXPECT_EQ(std::get<ca::Join>(ui().pending_action->value).call_id, "g2");
  EXPECT_EQ(app_->pending_permission, app::MessengerApp::MicrophoneAction::VoiceCall);
  EXPECT_TRUE(actions().empty());
}

TEST_F(CallWindowsTest, AnAllowedCallSendsTheAudioSettingsAndThenTheCallThatWaited) {
  using Action = app::MessengerApp::MicrophoneAction;
  (void)worker_->sent();
  // The permission is valid, so the action runs at once. The audio settings are sent even when no
  // call is waiting, because the engine must have them before any call uses the microphone.
  app_->begin_microphone_action(Action::VoiceCall, 0);
  auto sent = worker_->sent();
  ASSERT_EQ(sent.size(), 1U) << "no call waits: only the audio settings";
  EXPECT_TRUE(std::holds_alternative<cc::call_command::AudioConfig>(sent[0].value));

  // Without the permission the call waits for the card; its grant sends both, settings first.
  app_->microphone_permission_expires_at = 0;
  ui().snapshot.available = true;
  app_->start_voice_call(7, 0);
  EXPECT_TRUE(worker_->sent().empty());
  EXPECT_EQ(app_->pending_permission, Action::VoiceCall);
  // The grant does three things in order: it stores the expiry, sends the audio settings and then
  // sends the waiting call. Were the call sent first, the engine would begin it with the settings
  // it had before.
  app_->grant_media_permission(calls_ui::media_actions::short_grant_days, 0);
  sent = worker_->sent();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_TRUE(std::holds_alternative<cc::call_command::AudioConfig>(sent[0].value));
  const auto *create = std::get_if<cc::call_command::Action>(&sent[1].value);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(std::get<ca::Create>(create->action.value).user_id, 7);
  EXPECT_FALSE(ui().pending_action);
  EXPECT_FALSE(app_->pending_permission);
  // The short grant is seven days: 7 × 86,400 = 604,800 seconds after the fixed clock.
  EXPECT_EQ(app_->microphone_permission_expires_at, 1'800'000'000 + 604'800);

  // Refused, the call is dropped rather than left waiting.
  app_->microphone_permission_expires_at = 0;
  // The create action sent above left a request running, and both that and a listed call would
  // refuse a new start. Clearing them makes sure the next call is really waiting for the
  // microphone when it is refused.
  ui().busy = false;
  ui().snapshot.calls.clear();
  app_->start_voice_call(8, 0);
  ASSERT_TRUE(ui().pending_action);
  app_->deny_media_permission();
  EXPECT_FALSE(ui().pending_action);
  EXPECT_FALSE(app_->pending_permission);
  EXPECT_TRUE(actions().empty());
}

TEST_F(CallWindowsTest, AQuestionAskedWhileTheCallWindowShowsACallIsAnsweredOverIt) {
  // With the call window open the user is looking there, so a question about the camera belongs
  // over that window. Shown in the main window it could stay unseen behind it.
  connected_call({member(own_id, "ann", true), member(7, "bo", true)});
  ui().window_open = true;
  app_->camera_permission_expires_at = 0;
  // The question is raised directly, without going through the camera button. The card's name ends
  // in "camera", which tells it from the question about the microphone.
  app_->pending_permission = app::MessengerApp::MicrophoneAction::CallCamera;
  EXPECT_FALSE(app_->microphone_dialog_allowed()) << "not over the main window";
  ui::probe::set_recording(host_.ctx(), true);
  host_.run_frame([&](app::FrameHost &h) {
    ui::probe::begin_pass(h.ctx());
    app_->recording_and_call_windows(h, h.now());
  });
  EXPECT_NE(ui::probe::find(host_.ctx(), "microphone-permission-card#camera"), nullptr);

  // Granted, the camera's action runs: the engine is asked to publish a new generation.
  (void)worker_->sent();
  // Read before the grant, because starting the camera raises the number by one. The command
  // carries the new number, so later messages about an earlier camera run can be told apart.
  const uint64_t generation = ui().camera_generation;
  app_->grant_media_permission(calls_ui::media_actions::long_grant_days, 0);
  // The long grant is thirty days: 30 × 86,400 = 2,592,000 seconds. It goes into the camera's own
  // expiry, separate from the microphone's.
  EXPECT_EQ(app_->camera_permission_expires_at, 1'800'000'000 + 2'592'000);
  const auto sent = worker_->sent();
  ASSERT_EQ(sent.size(), 1U);
  const auto *media = std::get_if<cc::call_command::Media>(&sent[0].value);
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(std::get<media_protocol::media_command::Camera>(media->command.value),
            (media_protocol::media_command::Camera{true, generation + 1}));
}

TEST_F(CallWindowsTest, JoiningACallJoinedAlreadyRestoresAndFocusesItsWindowOnce) {
  connected_call({member(own_id, "ann", true), member(7, "bo", true)});
  // The call is joined but its window is closed. Joining again must not send a second request; it
  // only reopens the window and remembers to bring it forward in the next frame.
  ui().window_open = false;
  app_->join_group_call(ui().snapshot.calls.front(), host_.ctx(), 0);
  EXPECT_TRUE(actions().empty()) << "no second join";
  frame();
  const auto &sent = host_.window_commands;
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].window_id, "velmora-call-window");
  // The restore has to come before the focus: focusing a window that is still minimised may leave
  // it out of sight on the desktop.
  EXPECT_TRUE(std::holds_alternative<app::command::Minimized>(sent[0].command));
  EXPECT_FALSE(std::get<app::command::Minimized>(sent[0].command).minimized) << "restored";
  EXPECT_EQ(sent[1].window_id, "velmora-call-window");
  EXPECT_TRUE(std::holds_alternative<app::command::Focus>(sent[1].command));
  frame();
  // The host's list of commands keeps growing over the frames. Still two after another frame means
  // the request to come forward was used up, so the window does not steal the focus again and
  // again.
  EXPECT_EQ(host_.window_commands.size(), 2U) << "once";
}

TEST_F(CallWindowsTest, TheAudioShortcutsFlipTheOwnJoinedEntryOnlyWhenNoRequestRuns) {
  // In c0 the own entry has only been invited, so it has no state to change. The search has to
  // pass over it and find the joined entry in c1, though that is neither the first call nor the
  // first member.
  ui().snapshot.calls = {call("c0", {member(own_id, "ann", false)}),
                         call("c1", {member(7, "bo", true), member(own_id, "ann", true)})};
  ui().media_connected = true;
  ui().busy = true;
  ui().toggle_audio_shortcut(false);
  EXPECT_TRUE(actions().empty()) << "a request in flight";
  // Each toggle sends an action and marks a request as running, so the mark must be cleared before
  // the second one. The argument chooses what is flipped: false for the microphone, true for the
  // headphones.
  ui().busy = false;
  ui().toggle_audio_shortcut(false);
  ui().busy = false;
  ui().toggle_audio_shortcut(true);
  const auto sent = actions();
  ASSERT_EQ(sent.size(), 2U);
  const auto &mute = std::get<ca::State>(sent[0].value);
  EXPECT_EQ(mute.call_id, "c1") << "the first call where the own entry joined";
  EXPECT_EQ(mute.session_id, "session-" + std::to_string(own_id));
  EXPECT_TRUE(mute.muted);
  EXPECT_FALSE(mute.deafened);
  const auto &deafen = std::get<ca::State>(sent[1].value);
  // Between the two toggles no server answer arrived. The second message still says muted, so the
  // first toggle must have written its result into the local snapshot; otherwise the deafen would
  // have switched the microphone back on.
  EXPECT_TRUE(deafen.muted) << "the local snapshot took the first change";
  EXPECT_TRUE(deafen.deafened);
  ui().media_connected = false;
  ui().busy = false;
  ui().toggle_audio_shortcut(false);
  EXPECT_TRUE(actions().empty()) << "not connected";
}

TEST(MediaPermission, PeriodsSaturateAndAnExpiryEqualToNowHasRunOut) {
  namespace ma = calls_ui::media_actions;
  // The largest time that fits. Adding a period to it must stop there, since a signed overflow is
  // undefined in C++ and a wrapped, negative expiry would count as long past.
  constexpr int64_t top = std::numeric_limits<int64_t>::max();
  const int64_t t = 1'800'000'000;
  // The expiry is the time plus the days × 86,400. A time before 1970 is first raised to 0, so
  // -5,000 with 7 days gives 604,800 and not 599,800, while negative days are allowed and give a
  // time in the past.
  struct Case {
    int64_t now;
    int days;
    int64_t expiry;
  };
  for (const Case &c :
       {Case{t, 7, t + 604'800}, Case{t, 30, t + 2'592'000}, Case{-5'000, 7, 604'800},
        Case{top - 10, 7, top}, Case{top, 30, top}, Case{t, -7, t - 604'800}})
    EXPECT_EQ(ma::permission_expiry(c.now, c.days), c.expiry) << c.now << " + " << c.days;
  // The permission holds only while the expiry is strictly later than now. An expiry of 0, the
  // value used for "not granted", is therefore invalid even when the clock reads 0 or less.
  EXPECT_FALSE(ma::permission_valid(t, t));
  EXPECT_TRUE(ma::permission_valid(t + 1, t));
  EXPECT_FALSE(ma::permission_valid(0, -30)) << "a clock before 1970 counts as 0";
  EXPECT_TRUE(ma::permission_valid(1, -30));
  // Video messages and the camera test need both devices and ask in two steps. The first step is
  // about the microphone, and only the separate camera step asks for the camera.
  EXPECT_TRUE(ma::asks_camera(ma::MicrophoneAction::CallCamera));
  EXPECT_TRUE(ma::asks_camera(ma::MicrophoneAction::VideoMessageCameraStep));
  EXPECT_TRUE(ma::asks_camera(ma::MicrophoneAction::CameraTestCameraStep));
  EXPECT_FALSE(ma::asks_camera(ma::MicrophoneAction::VideoMessage));
  EXPECT_EQ(ma::permission_title(ma::MicrophoneAction::CameraTest).en, "Allow microphone access?");
}

TEST_F(CallWindowsTest, TheCallAreaClearsTheRecordingWidgetAndTheCallWindowClosesByItsReport) {
  connected_call({member(own_id, "ann", true), member(7, "bo", true)});
  host_.viewport_script.monitor = std::array{0, 0, 1920, 1080};
  // The same numbers as the first row of the clearance table: the window's top at 55 gives an
  // offset of 76 - 55 = 21 when the widget is shown. Here they pass through the host's report and
  // the user's preference on their way to the window.
  host_.viewport_script.inner_rect = std::array{370, 55, 1180, 760};
  // The call is connected, so a recording would be possible and the widget would be on screen;
  // only this preference keeps it away. The area then rests at 14.
  app_->recording.preferences.show_system_widget = false;
  frame();
  auto area = host_.windows_in({}, "velmora-call-area");
  ASSERT_EQ(area.size(), 1U);
  EXPECT_FLOAT_EQ(area[0].offset_y, 14);
  app_->recording.preferences.show_system_widget = true;
  frame();
  EXPECT_FLOAT_EQ(host_.windows_in({}, "velmora-call-area")[0].offset_y, 21);

  ui().window_open = true;
  app_->window_layer.call_sound_settings_open = true;
  frame();
  auto window = host_.windows_in({}, std::string(app::call_window_id));
  ASSERT_EQ(window.size(), 1U);
  EXPECT_EQ(window[0].spec.title, "Call · Velmora");
  EXPECT_EQ(window[0].spec.inner_size, (std::array{760.0f, 600.0f}));
  EXPECT_EQ(window[0].spec.min_inner_size, (std::array{360.0f, 380.0f}));
  EXPECT_TRUE(app_->window_layer.call_sound_settings_open);

  // The report stands until the test clears it, as a host would repeat it. Closing hides the
  // window but does not leave the call, so the call area must go on showing the way back.
  host_.window_reports[std::string(app::call_window_id)].close_requested = true;
  frame();
  EXPECT_FALSE(ui().window_open) << "the call goes on";
  EXPECT_FALSE(app_->window_layer.call_sound_settings_open) << "its settings panel ends with it";
  host_.window_reports.clear();
  frame();
  EXPECT_TRUE(host_.windows_in({}, std::string(app::call_window_id)).empty());
  EXPECT_EQ(host_.windows_in({}, "velmora-call-area").size(), 1U) << "the area stays";
}

TEST_F(CallWindowsTest, TheOverlayGoesToTheWidgetSlotOrItsOwnWindowAndOnlyWhileNothingHasFocus) {
  connected_call({member(own_id, "ann", true), member(7, "bo", true), member(3, "cy", false)});
  host_.viewport_script.focused = false;
  // The overlay fades in, so its first frames are only partly visible. Thirty frames are enough
  // for the fade to finish before its size and place are compared.
  for (int i = 0; i < 30; ++i)
    frame();
  auto overlay = host_.windows_in({}, calls_ui::window::overlay_window_id);
  ASSERT_EQ(overlay.size(), 1U);
  // Of three members only two have joined, so two rows are expected: 2 × 52.2 + 7.2 = 111.6
  // points, centred on the default 720 at (720 - 111.6) / 2 = 304.2. The width is taken from the
  // window itself, as it depends on measured text.
  const float two_rows = 2 * calls_ui::overlay_row_height + calls_ui::overlay_padding;
  EXPECT_EQ(overlay[0].spec,
            calls_ui::window::overlay_window_builder(overlay[0].spec.inner_size[0], two_rows, 12,
                                                     (720 - two_rows) / 2));
  EXPECT_NEAR(overlay[0].spec.inner_size[1], 2 * 52.2f + 7.2f, 1e-3) << "the two joined rows";

  frame(true);
  // The same overlay now goes to the desktop's widget slot. It must not also open its window, or
  // the rows would be on the screen twice.
  EXPECT_TRUE(host_.windows_in({}, calls_ui::window::overlay_window_id).empty());
  ASSERT_TRUE(wanted_voice_);
  ASSERT_EQ(wanted_voice_->rows.size(), 2U);
  EXPECT_EQ(wanted_voice_->rows[1].name, "@bo");
  EXPECT_FLOAT_EQ(wanted_voice_->opacity, 1.0f);
  EXPECT_EQ(host_.last_repaint(), std::chrono::milliseconds(100));

  // The main window is still without focus, and the focus is in the call window. Any window of the
  // program counts, and the overlay leaves through the same fade, hence the thirty frames again.
  host_.focused_window = std::string(app::call_window_id);
  for (int i = 0; i < 30; ++i)
    frame(true);
  EXPECT_FALSE(wanted_voice_) << "faded out while a window of ours has the focus";
}

TEST_F(CallWindowsTest, ThePillNamesTheOwnStateAndTheJoinedCountAndItsClickOpensTheWindow) {
  // The count in the text is of joined members. An own entry that is still invited does not count,
  // which gives 2 for the incoming call and 3 in the other two rows.
  struct Case {
    bool joined;
    bool connecting;
    const char *text;
  };
  for (const Case &k : std::vector<Case>{{false, false, "●  Incoming call · 2"},
                                         {true, true, "●  Connecting… · 3"},
                                         {true, false, "●  Return to call · 3"}}) {
    connected_call({member(own_id, "ann", k.joined), member(7, "bo", true), member(3, "cy", true)});
    ui().media_connected = !k.connecting;
    ui().media_connecting = k.connecting;
    EXPECT_EQ(app_->call_pill_text(ui().snapshot.calls[0], ui().snapshot.calls[0].members[0]),
              k.text);
  }
  // The state left by the last row of the loop is reused, so only the language differs from the
  // text compared there.
  app_->language = client_core::localization::AppLanguage::Russian;
  EXPECT_EQ(app_->call_pill_text(ui().snapshot.calls[0], ui().snapshot.calls[0].members[0]),
            "●  Вернуться к звонку · 3");
  app_->language = client_core::localization::AppLanguage::English;

  // The user only in the second call: no pill, no call window, no overlay.
  ui().snapshot.calls = {call("c0", {member(7, "bo", true)}),
                         call("c1", {member(own_id, "ann", true), member(7, "bo", true)})};
  ui().window_open = true;
  host_.viewport_script.focused = false;
  frame();
  EXPECT_TRUE(host_.windows_in({}, "velmora-call").empty());

  connected_call({member(own_id, "ann", true), member(7, "bo", true)});
  ui().window_open = false;
  ui::probe::set_recording(host_.ctx(), true);
  const auto pass = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  };
  // The call window is closed here, so the pass draws the area with the pill as the only way to
  // it. The pill is then looked up by its name to find where to click.
  pass();
  const auto *pill = ui::probe::find(host_.ctx(), "call-pill");
  ASSERT_NE(pill, nullptr);
  // At the top centre of the window, 14 points down plus the frame's 9.
  EXPECT_NEAR(pill->rect.center().x, host_.ctx().screen_rect().center().x, 0.5f);
  EXPECT_NEAR(pill->rect.min.y, 23.0f, 0.5f);
  host_.headless().move_pointer(pill->rect.center());
  pass();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  pass();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  // Cleared just before the release, so the two commands checked below come from the click and not
  // from an earlier frame.
  host_.window_commands.clear();
  pass();
  // The click sets the flag while the area is drawn, and the call window is handled later in the
  // same pass. The user therefore does not see a frame in which the pill was pressed and nothing
  // opened.
  EXPECT_TRUE(ui().window_open);
  EXPECT_EQ(host_.windows_in({}, std::string(app::call_window_id)).size(), 1U)
      << "opened in the same frame";
  ASSERT_EQ(host_.window_commands.size(), 2U);
  EXPECT_TRUE(std::holds_alternative<app::command::Minimized>(host_.window_commands[0].command));
  EXPECT_FALSE(std::get<app::command::Minimized>(host_.window_commands[0].command).minimized);
  EXPECT_TRUE(std::holds_alternative<app::command::Focus>(host_.window_commands[1].command));
}

TEST_F(CallWindowsTest, SevenPointsInsideAnEdgeResizesTheCallWindowUnlessItFillsTheScreen) {
  connected_call({member(own_id, "ann", true), member(7, "bo", true)});
  ui().window_open = true;
  // Moves, presses and releases at one point and returns the resize requests that came of it. The
  // list of commands is emptied first, so each use stands for itself.
  const auto press_at = [&](ui::toolkit::Vec2 at) {
    host_.window_commands.clear();
    host_.headless().move_pointer(at);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    frame(); // the window draws after the frame's logic: its request goes out in the next frame
    std::vector<ui::toolkit::ResizeEdge> edges;
    for (const auto &c : host_.window_commands)
      if (const auto *r = std::get_if<app::command::StartResize>(&c.command))
        edges.push_back(r->edge);
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    frame();
    return edges;
  };
  // The headless host draws the 760-point call window at the left of its pass.
  frame();
  const float middle = host_.ctx().screen_rect().center().y;
  // The pointer at half height must be far from the corners, or the press at the right edge would
  // be taken for a diagonal resize.
  ASSERT_GT(middle, 100.0f);
  // 753.5 lies 6.5 points inside the right edge and starts a resize; 752.5 lies 7.5 points inside
  // and belongs to the window's content. The two checks enclose the limit of 7.
  EXPECT_EQ(press_at({760.0f - 6.5f, middle}),
            std::vector<ui::toolkit::ResizeEdge>{ui::toolkit::ResizeEdge::right});
  EXPECT_EQ(press_at({760.0f - 7.5f, middle}), std::vector<ui::toolkit::ResizeEdge>{})
      << "past the 7-point edge";
  // Three points from the left and from the top at once: both edges apply, which makes the corner
  // and not one of the two sides.
  EXPECT_EQ(press_at({3.0f, 3.0f}),
            std::vector<ui::toolkit::ResizeEdge>{ui::toolkit::ResizeEdge::top_left});
  // The report stays in place for the frames of the next press. A window that fills the screen has
  // nowhere to grow, so the same point that resized it before must now do nothing.
  host_.window_reports[std::string(app::call_window_id)].fullscreen = true;
  frame();
  EXPECT_EQ(press_at({760.0f - 6.5f, middle}), std::vector<ui::toolkit::ResizeEdge>{})
      << "a window that fills the screen has no handles";
}

TEST_F(CallWindowsTest, WithoutNativeWindowsTheCallWindowIsAToolkitWindowOfTheMainOne) {
  connected_call({member(own_id, "ann", true), member(7, "bo", true)});
  // Some hosts can show only the one main window. The call window is then drawn inside it, so the
  // host records no separate window, and its content is found through the probe instead.
  host_.native_windows = false;
  ui().window_open = true;
  ui::probe::set_recording(host_.ctx(), true);
  host_.run_frame([&](app::FrameHost &h) {
    ui::probe::begin_pass(h.ctx());
    app_->recording_and_call_windows(h, h.now());
  });
  EXPECT_TRUE(host_.windows_in({}, std::string(app::call_window_id)).empty());
  EXPECT_NE(ui::probe::find(host_.ctx(), "call-window-status"), nullptr) << "its content shows";
  EXPECT_TRUE(ui().window_open);
}

TEST_F(CallWindowsTest, ClosingTheCallWindowWithItsSoundPanelStopsTheTestsUnlessSettingsAreOpen) {
  connected_call({member(own_id, "ann", true)});
  // The sound panel and the settings window share the microphone and camera tests. Closing the
  // panel may end them only when the settings window is not using them, and the loop runs the same
  // steps for both cases.
  for (const bool settings : {false, true}) {
    ui().window_open = true;
    app_->window_layer.call_sound_settings_open = true;
    app_->surfaces.settings_window = settings;
    // The sender stays in scope for the rest of the round. Dropping it would close the channel and
    // end the camera's opening by itself, whatever the closing of the window does.
    auto [sender, receiver] =
        common::channel::Channel<screens::window_layer::VideoRecorderResult>::unbounded();
    app_->window_layer.camera_test_opening.emplace(
        screens::window_layer::CameraTestOpening{std::move(receiver), {}});
    app_->window_layer.microphone_test.emplace();
    frame();
    host_.window_reports[std::string(app::call_window_id)].close_requested = true;
    // The first frame shows the window with both tests running, the second one receives the
    // request to close. Only the change from open to closed is meant to stop the tests.
    frame();
    host_.window_reports.clear();
    EXPECT_FALSE(ui().window_open);
    EXPECT_FALSE(app_->window_layer.call_sound_settings_open);
    // With the settings window open both tests must survive, without it both must be gone, so the
    // expectation is simply the loop's own value.
    EXPECT_EQ(app_->window_layer.camera_test_opening.has_value(), settings) << settings;
    EXPECT_EQ(app_->window_layer.microphone_test.has_value(), settings) << settings;
  }
}

TEST_F(CallWindowsTest, OverlayRowsCarryTheOwnProfilesPictureThePaintsAndNoRingWhileMuted) {
  // Three joined members, each prepared for one rule: the own entry has a picture in the call
  // record, the second has a gradient and is muted, the third is only deafened. All three are
  // reported as speaking, so a ring that does not show is due to the member's state.
  Call c = call("c1", {member(own_id, "ann", true), member(7, "bo", true), member(3, "cy", true)});
  c.members[0].avatar_path = "/call/record/own.png";
  c.members[1].avatar_path = "data:image/png;base64,AAAA";
  // Two colours with two dots between them are the start and the end of a gradient. 0x10, 0x20,
  // 0x30 and 0x40, 0x50, 0x60 must arrive as separate channels, with full opacity added.
  c.members[1].username_color = "#102030..#405060";
  c.members[1].muted = true;
  c.members[2].deafened = true;
  ui().speaking = {7, 3, own_id};
  const auto own = app_->call_voice_row(c.members[0]);
  EXPECT_EQ(own.name, "@ann");
  EXPECT_EQ(own.avatar, app_->active_profile ? app_->active_profile->avatar_path : std::nullopt)
      << "the profile's picture, not the call record's";
  EXPECT_TRUE(own.speaking);
  const auto bo = app_->call_voice_row(c.members[1]);
  EXPECT_EQ(bo.avatar, "data:image/png;base64,AAAA");
  EXPECT_TRUE(bo.muted);
  EXPECT_FALSE(bo.speaking) << "a muted speaker shows no ring";
  EXPECT_EQ(bo.start, (calls_ui::Rgba{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(bo.end, (calls_ui::Rgba{0x40, 0x50, 0x60, 255}));
  const auto cy = app_->call_voice_row(c.members[2]);
  // Someone who hears nothing is shown as muted as well, even though the member's own muted flag
  // is false here.
  EXPECT_TRUE(cy.muted && cy.deafened && !cy.speaking);
  EXPECT_FALSE(cy.end) << "a single colour";
}

TEST(VoiceWidgetPaint, AHalfFadedRowStartsTwelvePointsFurtherLeft) {
  namespace tk = ui::toolkit;
  calls_ui::VoiceWidget voice;
  calls_ui::VoiceWidgetRow row;
  row.name = "@ann";
  voice.rows = {row};
  // Paints one row at the given opacity and returns the left edge of the first rectangle, which is
  // the row's background. A new host each time keeps anything stored by the first painting out of
  // the second.
  const auto left_of_row = [&](float opacity) {
    velmora::testing::HeadlessFrameHost host;
    calls_ui::AvatarTextures avatars;
    voice.opacity = opacity;
    // Just high enough for one row: 52.2 plus the padding of 7.2. Half of that padding, 3.6, is
    // the left edge of a fully visible row.
    const tk::Rect area = tk::Rect::from_min_size({0, 0}, {300, 59.4f});
    host.run_frame([&](app::FrameHost &h) {
      tk::Ui ui(h.ctx(), tk::LayerId::background(), tk::Id::from_text("voice"), area, area);
      calls_ui::VoiceWidget::paint(voice, ui, area, avatars);
    });
    const auto layer = tk::LayerId::background();
    const auto &all = host.headless().shapes(layer);
    // The shape list may be longer than what the last pass drew, so the loop stops at the smaller
    // of the list's length and the count the context gives for the layer.
    for (std::size_t i = 0; i < std::min(all.size(), host.ctx().layer_shape_count(layer)); ++i)
      if (const auto *r = std::get_if<tk::RectShape>(&all[i].shape)) return r->rect.min.x;
    // Returned when no rectangle was drawn. NaN is equal to nothing, so both comparisons below
    // fail instead of passing by chance with a made-up position.
    return std::numeric_limits<float>::quiet_NaN();
  };
  EXPECT_FLOAT_EQ(left_of_row(1.0f), 3.6f);
  EXPECT_FLOAT_EQ(left_of_row(0.5f), 3.6f - 12.0f);
}

// ---- recording ----------------------------------------------------------------------------------

TEST_F(CallWindowsTest, LeavingTheCallForcesSavingWithOneStopAndLaterStatesDoNotLeaveIt) {
  // The recording runs as part of a connected call and the connection is then lost. What has been
  // recorded must be kept, so the frame asks the recorder to stop and waits for it to finish the
  // file.
  connected_call({member(own_id, "ann", true)});
  auto [recorder, far] = TestRecorder::make();
  app_->recording.recorder.emplace(std::move(recorder));
  app_->recording.state = State::Recording;
  ui().media_connected = false;
  // Several frames pass without an answer from the recorder. The state changes to Saving in the
  // first of them, and that change is what holds back a second Stop.
  for (int i = 0; i < 5; ++i)
    frame();
  EXPECT_EQ(far.sent(), std::vector<screen_recording::Command>{screen_recording::Command::Stop});
  EXPECT_EQ(app_->recording.state, State::Saving);
  (void)far.updates.send(screen_recording::Update::State{State::Recording});
  // The recorder sent this state before it saw the Stop. Taking it over would show a running
  // recording again and lead to another Stop, so Saving may be left only through the recorder's
  // final message.
  frame();
  EXPECT_EQ(app_->recording.state, State::Saving);
}

TEST_F(CallWindowsTest, AStateWithoutARecorderEndsInsteadOfSavingForEver) {
  // No recorder exists, so no final message can ever arrive. Moving on to Saving, as when leaving
  // a call, would leave the state there for good; the frame clears it instead.
  app_->recording.state = State::Recording;
  frame();
  EXPECT_FALSE(app_->recording.state);
}

// The program's own recorder: started by the start shortcut into the data folder; without a
// graphical session its thread ends with the reason, which the frame shows.
TEST_F(CallWindowsTest, TheStartShortcutStartsARecorderThatTellsWhyItCannotRecord) {
  connected_call({member(own_id, "ann", true)});
  // Both variables are removed for this test only and put back when the objects go out of scope.
  // With neither a Wayland nor an X display the recorder has no session to capture.
  velmora::testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  velmora::testing::ScopedEnv x("DISPLAY", std::nullopt);
  // Index 0 is the shortcut for starting or resuming. With no recording under way it creates the
  // recorder and sets the state to Starting at once, before its thread has said anything.
  host_.run_frame([&](app::FrameHost &h) { app_->run_call_shortcut(h.ctx(), 0, h.now()); });
  ASSERT_TRUE(app_->recording.recorder);
  EXPECT_EQ(app_->recording.state, State::Starting);
  // A real thread is at work here, so the test runs frames until the frame has taken over its
  // final message. The limit of 30 seconds only prevents a hanging test; normally the loop ends
  // much earlier.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app_->recording.state && std::chrono::steady_clock::now() < deadline) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(app_->recording.recorder);
  EXPECT_EQ(app_->recording.last_error, "Screen recording requires a graphical desktop session.");
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "Screen recording requires a graphical desktop session.");
  // The failure is found before anything is written, so a user who cannot record does not end up
  // with an empty folder.
  EXPECT_FALSE(std::filesystem::exists(services::app_data_directory() / "Recordings"));
}

TEST_F(CallWindowsTest, TheStartShortcutRecordsIntoThePreferredFolder) {
  connected_call({member(own_id, "ann", true)});
  std::vector<std::filesystem::path> folders;
  // Kept outside the function so that the far ends live as long as the test. If they went away
  // when the function returned, the recorder would look like one whose thread has ended.
  std::optional<TestRecorder> far;
  app_->recording.start_recorder = [&](const std::filesystem::path &folder) {
    folders.push_back(folder);
    auto [recorder, other] = TestRecorder::make();
    far.emplace(std::move(other));
    return std::expected<screen_recording::Recorder, std::string>(std::move(recorder));
  };
  // The folder chosen by the user must be passed on as it stands. The replaced start function only
  // notes it, so nothing is created under that path.
  app_->recording.preferences.stored_directory = "/srv/clips";
  host_.run_frame([&](app::FrameHost &h) { app_->run_call_shortcut(h.ctx(), 0, h.now()); });
  EXPECT_EQ(folders, std::vector<std::filesystem::path>{"/srv/clips"});
  EXPECT_EQ(app_->recording.state, State::Starting);
}

TEST_F(CallWindowsTest, TheEndOfARecordingIsToldOnceAndDropsTheRecorder) {
  connected_call({member(own_id, "ann", true)});
  // One row for each way a recording can end: a file was written, it ended without a file, it
  // failed with a reason, or its thread vanished without a word. The last one has no reason of its
  // own and gets a general text.
  struct Case {
    std::optional<screen_recording::Update> update; // none: the thread is gone
    std::optional<std::string> toast;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {screen_recording::Update::Finished{std::filesystem::path("/p/rec.webm")},
       "Recording saved to /p/rec.webm",
       {}},
      {screen_recording::Update::Finished{std::nullopt}, {}, {}},
      {screen_recording::Update::Finished{std::unexpected(std::string("x"))}, "x", "x"},
      {std::nullopt, "Screen recording failed", "Screen recording failed"},
  };
  // Every round begins with a new recorder and with the toast and the last error cleared, so a
  // text cannot be left over from the row before. An end without a file must leave both empty.
  for (const auto &c : cases) {
    app_->toast.reset();
    app_->recording.last_error.reset();
    auto [recorder, far] = TestRecorder::make();
    app_->recording.recorder.emplace(std::move(recorder));
    app_->recording.state = State::Recording;
    if (c.update)
      (void)far.updates.send(*c.update);
    else
      far = TestRecorder::make().second; // the far ends go
    // One frame must do everything: take the message, tell the user and drop both the recorder and
    // the state. A recorder kept beyond this point would be asked again and could tell its end
    // twice.
    frame();
    EXPECT_FALSE(app_->recording.recorder);
    EXPECT_FALSE(app_->recording.state);
    EXPECT_EQ(app_->toast ? std::optional(app_->toast->text) : std::nullopt, c.toast);
    EXPECT_EQ(app_->recording.last_error, c.error);
  }
}

TEST_F(CallWindowsTest, OneRecorderUpdateAFrame) {
  // Two updates wait at the same time. Taking one in each frame lets the user see every state,
  // here Recording and then Paused, instead of jumping to the last.
  connected_call({member(own_id, "ann", true)});
  auto [recorder, far] = TestRecorder::make();
  app_->recording.recorder.emplace(std::move(recorder));
  app_->recording.state = State::Starting;
  (void)far.updates.send(screen_recording::Update::State{State::Recording});
  (void)far.updates.send(screen_recording::Update::State{State::Paused});
  frame();
  EXPECT_EQ(app_->recording.state, State::Recording);
  frame();
  EXPECT_EQ(app_->recording.state, State::Paused);
}

TEST_F(CallWindowsTest, ACaptureWhoseOriginIsGoneEnds) {
  // A capture waits for the next key to be used as a shortcut, and it belongs to the surface where
  // it was started. Once that surface is off the screen nobody could see or cancel it, so the
  // frame ends it.
  struct Case {
    recording_ui::ShortcutSurface origin;
    screens::SettingsPage page;
    bool settings_open;
    bool kept;
  };
  using O = recording_ui::ShortcutSurface;
  using P = screens::SettingsPage;
  const std::vector<Case> cases = {{O::sound_settings, P::sound_and_camera, true, true},
                                   {O::sound_settings, P::screen_recording, true, false},
                                   {O::recording_settings, P::screen_recording, true, true},
                                   {O::recording_settings, P::screen_recording, false, false},
                                   {O::call_settings, P::main, false, false}};
  // All rows run in one program, so each sets the surface, the index, the page and the window
  // anew. The index 4 is an arbitrary value other than 0, which shows that ending a capture also
  // resets the index.
  for (const auto &c : cases) {
    app_->recording.capture_surface = c.origin;
    app_->recording.capture_index = 4;
    app_->window_layer.settings_page = c.page;
    app_->surfaces.settings_window = c.settings_open;
    frame();
    EXPECT_EQ(app_->recording.capture_surface.has_value(), c.kept) << static_cast<int>(c.origin);
    EXPECT_EQ(app_->recording.capture_index, c.kept ? 4u : 0u) << static_cast<int>(c.origin);
  }
}

TEST_F(CallWindowsTest, TheListenerLivesWhileRecordingIsPossibleAndNoCaptureIsPending) {
  connected_call({member(own_id, "ann", true)});
  // The settings page for recording is open from the start, because the capture further down
  // belongs to it and would otherwise be ended in the same frame.
  app_->surfaces.settings_window = true;
  app_->window_layer.settings_page = screens::SettingsPage::screen_recording;
  frame();
  frame();
  // Two frames have run but the listener was started once. A running listener is kept, so the
  // desktop is not asked to bind the keys again in every frame.
  EXPECT_EQ(listener_->starts, 1);
  EXPECT_EQ(listener_->labels, (recording_ui::ShortcutLabels{"Start or resume recording",
                                                             "Pause recording", "Stop recording"}));
  app_->recording.capture_surface = recording_ui::ShortcutSurface::recording_settings;
  frame();
  EXPECT_FALSE(app_->recording.listener);
  // The flag was handed to the listener when it was started and is kept by the test, so it can
  // still be read after the program dropped the listener. While the desktop held the keys,
  // pressing them would not reach the capture.
  EXPECT_TRUE(listener_->stop->load()) << "the desktop lets the captured keys go";
  app_->window_layer.settings_page = screens::SettingsPage::main; // the page closes
  frame();
  EXPECT_FALSE(app_->recording.capture_surface);
  // One frame is enough for both steps: it ends the capture whose page has closed and then starts
  // the listener again, because it looks at the capture before it decides about the listener.
  EXPECT_EQ(listener_->starts, 2) << "back on the frame after the capture ends";

  // Without a connected call nothing can be recorded, so the global keys are given back to other
  // programs.
  ui().media_connected = false;
  frame();
  EXPECT_FALSE(app_->recording.listener) << "not ready: no listener";
}

TEST_F(CallWindowsTest, ListenerAnswersWarnOnceAndAFailureIsNotRestarted) {
  connected_call({member(own_id, "ann", true)});
  frame();
  (void)listener_->events->send(
      recording_ui::linux_hotkeys::Bindings{{{1, "CTRL+p"}, {2, "CTRL+s"}}});
  // The answer lists the ids 1 and 2 only. Id 0, the start shortcut, was not bound, and the user
  // is told about exactly that one, as the other two work.
  frame();
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "The desktop did not bind the shortcut to start recording. Check "
                               "the global shortcut settings.");
  (void)listener_->events->send(recording_ui::linux_hotkeys::Unavailable{"portal"});
  // After the failure the listener's channel also closes. Both signs of the end belong to one
  // failure, which must give one report and one toast, although a hundred frames follow.
  listener_->events.reset(); // its thread ended
  for (int i = 0; i < 100; ++i)
    frame();
  EXPECT_EQ(errors_, std::vector<std::string>{"Global recording shortcuts: portal"});
  EXPECT_EQ(app_->toast->text,
            "Global recording shortcuts are unavailable. Use shortcuts in a Velmora window.");
  // The conditions for a listener are still met, so only the memory of the failure stops the next
  // frame from starting another. Restarting would fail in the same way and repeat the warning for
  // ever.
  EXPECT_EQ(listener_->starts, 1) << "no restart loop";
}

TEST_F(CallWindowsTest, TheWidgetGoesToItsSlotOrIsAWindowOfItsSizeAndPlace) {
  connected_call({member(own_id, "ann", true)});
  auto [recorder, far] = TestRecorder::make();
  app_->recording.recorder.emplace(std::move(recorder));
  app_->recording.state = State::Recording;
  // The progress is in nanoseconds. The picture has reached 3.2 seconds and the sound 5.9; the
  // later one counts and is cut to whole seconds, which gives the 5 in the widget.
  far.progress->video_end = 3'200'000'000;
  far.progress->audio_end = 5'900'000'000;
  app_->language = client_core::localization::AppLanguage::Russian;
  frame(true);
  EXPECT_EQ(wanted_recording_, (recording_ui::RecordingWidget{true, State::Recording, 5}));
  // The elapsed time changes without any input, so the frame has to ask for the next one itself. A
  // quarter of a second keeps the seconds current at little cost.
  EXPECT_EQ(host_.last_repaint(), std::chrono::milliseconds(250));
  EXPECT_TRUE(host_.windows_in({}, "velmora-recording-widget").empty());

  ::unsetenv("DISPLAY");
  // Only the display variable was removed; the host still reports a Wayland window. That alone
  // takes the slots away, and the widget falls back to a window of its own.
  app_->language = client_core::localization::AppLanguage::English;
  for (const auto &[monitor, x] : std::vector<std::pair<std::optional<std::array<int, 4>>, float>>{
           {std::array{0, 0, 1000, 800}, 375.0f},
           {std::array{0, 0, 250, 800}, 0.0f},
           {std::nullopt, 515.0f}}) {
    // The monitor's width gives x = (1000 - 250) / 2 = 375 and (250 - 250) / 2 = 0, and an
    // unreported one counts as 1280, which gives 515. The height of 12 is the same in all three
    // rounds.
    host_.viewport_script.monitor = monitor;
    frame();
    const auto shown = host_.windows_in({}, "velmora-recording-widget");
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].spec.title, "Screen recording · Velmora");
    EXPECT_EQ(shown[0].spec.inner_size, (std::array{250.0f, 56.0f}));
    EXPECT_EQ(shown[0].spec.position, (std::array{x, 12.0f}));
    EXPECT_TRUE(shown[0].spec.always_on_top);
    // Like the overlay, the widget appears while the user works in another program, which is often
    // the one being recorded, so it must not take the keyboard away from it.
    EXPECT_FALSE(shown[0].spec.takes_focus);
    EXPECT_FALSE(shown[0].spec.taskbar);
  }
}

TEST_F(CallWindowsTest, WidgetActionsRunTheShortcutsAndCloseTurnsTheWidgetOff) {
  connected_call({member(own_id, "ann", true)});
  auto [recorder, far] = TestRecorder::make();
  app_->recording.recorder.emplace(std::move(recorder));
  app_->recording.state = State::Recording;
  host_.run_frame([&](app::FrameHost &h) {
    // Three kinds of input in one frame: a button that exists, one that does not, and a key
    // combination. The unknown index is dropped, and Ctrl+Shift+F11 is found among the shortcuts
    // as stopping, so a pause and a stop are sent in this order.
    app_->handle_recording_widget_action(h, linux_widgets::action::Button{1});
    app_->handle_recording_widget_action(h, linux_widgets::action::Button{7});
    app_->handle_recording_widget_action(h,
                                         recording_ui::Shortcut{"F11", true, true, false, false});
  });
  EXPECT_EQ(far.sent(), (std::vector<screen_recording::Command>{screen_recording::Command::Pause,
                                                                screen_recording::Command::Stop}));
  host_.run_frame([&](app::FrameHost &h) {
    app_->handle_recording_widget_action(h, linux_widgets::action::Close{});
  });
  EXPECT_FALSE(app_->recording.preferences.show_system_widget);
  // The preferences are read again from where they are stored and not from the running program, so
  // the choice is known to survive a restart.
  EXPECT_FALSE(recording_ui::RecordingUi::load().preferences.show_system_widget)
      << "written to the install options";
  host_.run_frame([&](app::FrameHost &h) {
    app_->handle_recording_widget_action(h, linux_widgets::action::Button{2});
  });
  EXPECT_TRUE(far.sent().empty()) << "dropped while the widget is off";
}

namespace tk = ui::toolkit;

TEST_F(CallWindowsTest, ShortcutIndicesFollowTheState) {
  connected_call({member(own_id, "ann", true)});
  auto [recorder, far] = TestRecorder::make();
  app_->recording.recorder.emplace(std::move(recorder));
  using C = screen_recording::Command;
  // The state before, the shortcut's index, the commands that must be sent and the state right
  // afterwards. Pause and resume leave the state alone, since only the recorder's answer changes
  // it; stopping goes to Saving at once.
  struct Case {
    State state;
    std::size_t index;
    std::vector<C> sent;
    State after;
  };
  const std::vector<Case> cases = {
      {State::Paused, 0, {C::Resume}, State::Paused},
      {State::Recording, 0, {}, State::Recording},
      {State::Recording, 1, {C::Pause}, State::Recording},
      {State::Paused, 1, {}, State::Paused},
      {State::Starting, 2, {C::Stop}, State::Saving}, // before the recorder answers
      {State::Saving, 2, {}, State::Saving},
      {State::Recording, 9, {}, State::Recording},
  };
  // One recorder serves all the rows. Setting the state by hand stands in for its answers, and
  // reading the commands empties the channel for the next row.
  for (const auto &c : cases) {
    app_->recording.state = c.state;
    host_.run_frame([&](app::FrameHost &h) { app_->run_call_shortcut(h.ctx(), c.index, h.now()); });
    EXPECT_EQ(far.sent(), c.sent) << c.index;
    EXPECT_EQ(app_->recording.state, c.after) << c.index;
  }
  app_->recording.state = State::Recording;
  // Both presses fall into the same frame, before the recorder could answer. The first one sets
  // Saving, and in that state a second stop is ignored.
  host_.run_frame([&](app::FrameHost &h) {
    app_->run_call_shortcut(h.ctx(), 2, h.now());
    app_->run_call_shortcut(h.ctx(), 2, h.now());
  });
  EXPECT_EQ(far.sent(), std::vector<C>{C::Stop}) << "one stop for two presses";
}

TEST_F(CallWindowsTest, TheMicrophoneShortcutDoesNothingOutsideACall) {
  // Index 3 is the microphone shortcut. The fixture has no call at this point, so there is no own
  // entry whose state could be sent.
  host_.run_frame([&](app::FrameHost &h) { app_->run_call_shortcut(h.ctx(), 3, h.now()); });
  EXPECT_TRUE(actions().empty());
}

TEST_F(CallWindowsTest, AKeyInTheMainWindowRunsTheFirstMatchingShortcutAndIsConsumed) {
  connected_call({member(own_id, "ann", true)});
  auto [recorder, far] = TestRecorder::make();
  app_->recording.recorder.emplace(std::move(recorder));
  app_->recording.state = State::Recording;
  // Index 3 holds the stop combination too, as only an edited file can make it.
  app_->recording.preferences.audio_shortcuts[0] = recording_ui::Shortcut{"F11", true, true};
  // The combination now belongs to index 2, stop, and to index 3, the microphone. The search goes
  // in the order of the indices and ends at the first match, so the stop wins and the microphone
  // is not switched as well.
  host_.headless().press_key(tk::Key::f11, {.ctrl = true, .shift = true});
  // Starts as true and is set inside the frame, so the expectation below fails if the frame does
  // not run. It is read after the steps, from the same input a later part of the frame would see.
  bool seen_after = true;
  host_.run_frame([&](app::FrameHost &h) {
    app_->recording_and_call_windows(h, h.now());
    seen_after = h.ctx().input().key_pressed(tk::Key::f11);
  });
  EXPECT_EQ(far.sent(), std::vector<screen_recording::Command>{screen_recording::Command::Stop});
  EXPECT_EQ(app_->recording.state, State::Saving);
  EXPECT_FALSE(seen_after) << "consumed";
  EXPECT_TRUE(actions().empty()) << "the microphone stays as it was";
}

TEST_F(CallWindowsTest, AKeyTheDesktopBindsRunsOnceOnItsActivation) {
  connected_call({member(own_id, "ann", true)});
  // Counts the recorders created. With a key bound by the desktop and pressed in the program's own
  // window, the press arrives twice, as a key event and as the desktop's message, and only one of
  // them may act.
  int starts = 0;
  std::optional<TestRecorder> far;
  app_->recording.start_recorder = [&](const std::filesystem::path &) {
    ++starts;
    auto [recorder, other] = TestRecorder::make();
    far.emplace(std::move(other));
    return std::expected<screen_recording::Recorder, std::string>(std::move(recorder));
  };
  frame();
  ASSERT_TRUE(listener_->events);
  (void)listener_->events->send(recording_ui::linux_hotkeys::Bindings{
      {{0, "CTRL+SHIFT+F9"}, {1, "CTRL+SHIFT+F10"}, {2, "CTRL+SHIFT+F11"}}});
  // This frame takes in the bindings. From then on the program knows that the desktop handles
  // these three combinations and leaves them alone when they arrive as ordinary keys.
  frame();
  host_.headless().press_key(tk::Key::f9, {.ctrl = true, .shift = true});
  bool seen_after = true;
  host_.run_frame([&](app::FrameHost &h) {
    app_->recording_and_call_windows(h, h.now());
    seen_after = h.ctx().input().key_pressed(tk::Key::f9);
  });
  // The key is taken out of the input although it started nothing. Left in, it could trigger
  // something else in the window while the desktop's message is still on its way.
  EXPECT_FALSE(seen_after) << "consumed";
  EXPECT_EQ(starts, 0) << "left to the desktop";
  (void)listener_->events->send(recording_ui::linux_hotkeys::Triggered{0});
  // The desktop's message is what starts the recording. A second frame follows to show that the
  // message is used once and not acted on again.
  frame();
  frame();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(app_->recording.state, State::Starting);
}

TEST_F(CallWindowsTest, AKeyDuringACaptureIsLeftToTheCapture) {
  connected_call({member(own_id, "ann", true)});
  int starts = 0;
  // Returns an error should it ever be called, so a mistake in the order of the checks shows in
  // the counter without a recorder coming to life.
  app_->recording.start_recorder = [&](const std::filesystem::path &) {
    ++starts;
    return std::expected<screen_recording::Recorder, std::string>(
        std::unexpected(std::string("no")));
  };
  app_->surfaces.settings_window = true;
  // The capture belongs to this page. It has to be open, otherwise the frame would end the capture
  // and treat the key as an ordinary shortcut.
  app_->window_layer.settings_page = screens::SettingsPage::screen_recording;
  app_->recording.capture_surface = recording_ui::ShortcutSurface::recording_settings;
  host_.headless().press_key(tk::Key::f9, {.ctrl = true, .shift = true});
  bool seen_after = false;
  host_.run_frame([&](app::FrameHost &h) {
    app_->recording_and_call_windows(h, h.now());
    seen_after = h.ctx().input().key_pressed(tk::Key::f9);
  });
  EXPECT_EQ(starts, 0);
  // Here the key must still be in the input after the steps: the settings page draws later and
  // needs to read it as the new shortcut. Ctrl+Shift+F9 is the combination for starting, so
  // without the capture it would have been consumed.
  EXPECT_TRUE(seen_after);
}

TEST(RecordingKeys, TheLatestPressThatIsNoRepeatWins) {
  tk::Headless headless;
  // Writes the key events straight into the context's input, replacing those of the call before.
  // No frame runs, so the function under test sees exactly this list in this order.
  const auto latest = [&](std::vector<tk::KeyEvent> keys) {
    auto &events = headless.ctx().input_mut().events_mut();
    events.clear();
    for (const auto &k : keys) {
      tk::Event e;
      e.kind = tk::EventKind::key;
      e.key = k;
      events.push_back(e);
    }
    return recording_ui::pressed_recording_key(headless.ctx());
  };
  // A pressed key can be one that has no place in a shortcut, so both steps may come back empty:
  // no key at all, or a key without a shortcut form.
  const auto shortcut = [](std::optional<recording_ui::PressedKey> p) {
    return p ? p->shortcut() : std::nullopt;
  };
  using K = tk::Key;
  EXPECT_EQ(shortcut(latest({{K::f9, true, {.ctrl = true}}, {K::q, true, {.alt = true}}})),
            (recording_ui::Shortcut{"Q", false, false, true}));
  // The first event carries the repeat flag, which the system sets while a key is held down, and
  // the second is a release. Neither is a new press, so holding a key does not set a shortcut over
  // and over.
  EXPECT_FALSE(latest({{K::f9, true, {.ctrl = true}, true}, {K::f9, false, {.ctrl = true}}}));
  // The release after the press does not undo it. Both can arrive within one frame when the user
  // types quickly, and the key must still be recognised.
  EXPECT_EQ(shortcut(latest({{K::num7, true, {.ctrl = true}}, {K::num7, false, {.ctrl = true}}})),
            (recording_ui::Shortcut{"7", true}));
  EXPECT_EQ(shortcut(latest({{K::f24, true, {.ctrl = true, .shift = true}}})),
            (recording_ui::Shortcut{"F24", true, true}));
}

// The pill painted alone into a 600-point row: its first shape is the pill's fill.
struct PaintedPill {
  // Starts as the empty rectangle, which the painting helper uses to tell whether the pill has
  // been found: the first rectangle is taken and later ones, such as button backgrounds, are left
  // out.
  tk::Rect pill = tk::Rect::nothing();
  std::optional<std::size_t> clicked;
  std::vector<std::string> texts;
};
// Paints the controls in a context of their own and gathers the pill's rectangle, the texts and,
// if asked, the button a click in the middle hits. The scale is 1 in the call window and 1.55 in
// the desktop widget.
PaintedPill paint_pill(std::optional<State> state, std::uint64_t elapsed, float scale,
                       bool click = false, float row_width = 600.0f) {
  tk::Headless headless({800, 200});
  PaintedPill out;
  const tk::Rect area = tk::Rect::from_min_size({0, 0}, {row_width, 120});
  const auto content = [&](tk::Context &ctx) {
    tk::Ui ui(ctx, tk::LayerId::background(), tk::Id::from_text("pill"), area, area);
    // The content runs in several passes for a click, and only one of them reports the button.
    // Storing the value only when there is one keeps it from being overwritten by the passes that
    // follow.
    if (auto c = recording_ui::paint_recording_controls(ui, true, state, elapsed, scale))
      out.clicked = c;
  };
  // The click goes to the middle of the row and 17 points down, scaled like the pill, which is
  // inside the pill's 32 points of height. For the idle pill that is its start button.
  if (click)
    headless.click({row_width / 2.0f, 17.0f * scale}, content);
  else
    headless.run(content);
  const auto &shapes = headless.shapes(tk::LayerId::background());
  const std::size_t count =
      std::min(shapes.size(), headless.ctx().layer_shape_count(tk::LayerId::background()));
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto *r = std::get_if<tk::RectShape>(&shapes[i].shape); r && out.pill.is_nothing())
      out.pill = r->rect;
    if (const auto *t = std::get_if<tk::TextShape>(&shapes[i].shape);
        t && t->galley && t->galley->job)
      out.texts.push_back(t->galley->job->text);
  }
  return out;
}

TEST(RecordingPill, WidthTextsAndClicksFollowTheStateAndTheScale) {
  using Texts = std::vector<std::string>;
  const auto idle = paint_pill(std::nullopt, 0, 1.0f);
  // At scale 1 the idle pill is only its button, 44 by 32. At 1.55 it also has room for the
  // caption and is 160 × 1.55 = 248 points wide, unless the row is narrower.
  EXPECT_FLOAT_EQ(idle.pill.width(), 44.0f);
  EXPECT_FLOAT_EQ(idle.pill.height(), 32.0f);
  EXPECT_EQ(idle.texts, Texts{}) << "no caption in the call window";
  const auto widget = paint_pill(std::nullopt, 0, 1.55f);
  EXPECT_NEAR(widget.pill.width(), 248.0f, 0.01f);
  EXPECT_EQ(widget.texts, Texts{"Screen recording"});
  EXPECT_FLOAT_EQ(paint_pill(std::nullopt, 0, 1.55f, false, 200.0f).pill.width(), 200.0f)
      << "no wider than its row";
  // 3,725 seconds are one hour, two minutes and five seconds. The hours go on past a day: 90,000
  // seconds are shown as 25 hours and do not start again at 1.
  EXPECT_EQ(paint_pill(State::Recording, 3725, 1.0f).texts, Texts{"01:02:05"});
  EXPECT_EQ(paint_pill(State::Paused, 90000, 1.0f).texts, Texts{"25:00:00"});
  EXPECT_EQ(paint_pill(State::Starting, 0, 1.0f).texts, Texts{"Starting…"});
  // Painted with a click, so that the missing answer below means the click was refused while
  // saving. The elapsed time is passed but not shown in this state.
  const auto saving = paint_pill(State::Saving, 8, 1.0f, true);
  EXPECT_EQ(saving.texts, Texts{"Saving…"});
  EXPECT_FALSE(saving.clicked) << "saving takes no click";
  // The idle pill is centred: its start button sits on the pill's middle at scale 1.
  EXPECT_EQ(paint_pill(std::nullopt, 0, 1.0f, true).clicked, std::optional<std::size_t>(0));
}

// Hovered, the widget's pill fades up to full opacity; minimised, with no one to see the fade, it
// jumps there in the first frame.
TEST(RecordingPill, TheWidgetsFadeJumpsWhileTheWindowIsMinimised) {
  // The opacity of the pill's fill in the first frame with the pointer over it, once for a normal
  // window and once for a minimised one.
  std::array<int, 2> alpha{};
  for (const bool minimised : {false, true}) {
    tk::Headless headless({800, 200});
    set_root_window_minimized(headless.ctx(), minimised);
    const tk::Rect area = tk::Rect::from_min_size({0, 0}, {600.0f, 120.0f});
    const auto frame = [&](tk::Vec2 pointer) {
      headless.move_pointer(pointer);
      headless.run([&](tk::Context &ctx) {
        tk::Ui ui(ctx, tk::LayerId::background(), tk::Id::from_text("pill"), area, area);
        (void)recording_ui::paint_recording_controls(ui, true, State::Recording, 5, 1.55f);
      });
    };
    frame({700.0f, 150.0f}); // away: the pill stands at its resting opacity
    // The pointer is now in the middle of the pill. One frame is drawn here on purpose: the normal
    // window has only begun its fade, and a second frame would bring the two values closer
    // together.
    frame({300.0f, 17.0f * 1.55f});
    for (const tk::ClippedShape &s : headless.shapes(tk::LayerId::background()))
      if (const auto *r = std::get_if<tk::RectShape>(&s.shape)) {
        // Only the first rectangle, the pill's own fill, is read; the break leaves the loop before
        // the shapes of the buttons could replace the value.
        alpha[minimised ? 1 : 0] = r->fill.a;
        break;
      }
  }
  EXPECT_GT(alpha[1], alpha[0]) << "the minimised pill did not jump to full opacity";
}

TEST(RecordingWidgetPlace, CentredOnTheMonitorAndNeverLeftOfIt) {
  // The border case: at a width of 250 the widget exactly fills the monitor and x is 0 without any
  // correction. Below that, at 200, the computed -25 has to be raised.
  EXPECT_EQ(recording_ui::recording_widget_position(250.0f), (std::array{0.0f, 12.0f}));
  EXPECT_EQ(recording_ui::recording_widget_position(200.0f), (std::array{0.0f, 12.0f}));
  EXPECT_EQ(recording_ui::recording_widget_position(std::nullopt), (std::array{515.0f, 12.0f}));
}

TEST_F(CallWindowsTest, ClosingTheWidgetWindowKeepsTheRecordingAndLeavingTheCallSavesIt) {
  ::unsetenv("DISPLAY");
  // No display variable is set in this test, so the widget is a window of its own and can be
  // closed through the host's report.
  connected_call({member(own_id, "ann", true)});
  auto [recorder, far] = TestRecorder::make();
  app_->recording.recorder.emplace(std::move(recorder));
  app_->recording.state = State::Recording;
  host_.window_reports["velmora-recording-widget"].close_requested = true;
  frame();
  // Closing turns off the preference and nothing else. The recording is not tied to its widget, so
  // the state stays and no command is sent.
  EXPECT_FALSE(app_->recording.preferences.show_system_widget);
  EXPECT_EQ(app_->recording.state, State::Recording);
  EXPECT_TRUE(far.sent().empty());
  host_.window_reports.clear();
  frame();
  // The report has been cleared, so the window would come back if only the report had kept it
  // away. It stays gone because of the stored preference.
  EXPECT_TRUE(host_.windows_in({}, "velmora-recording-widget").empty());

  // With the widget off there is no window left that could stop the recording, and leaving the
  // call must still save it. The order of events is the usual one: Stop is sent, the recorder
  // answers with the file, the toast names it.
  ui().media_connected = false;
  frame();
  EXPECT_EQ(app_->recording.state, State::Saving);
  EXPECT_EQ(far.sent(), std::vector<screen_recording::Command>{screen_recording::Command::Stop});
  (void)far.updates.send(
      screen_recording::Update::Finished{std::filesystem::path("/r/Recordings/a.webm")});
  frame();
  EXPECT_FALSE(app_->recording.state);
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "Recording saved to /r/Recordings/a.webm");
}

} // namespace

// ---- the call window --------------------------------------------------------------------------

namespace {

using ui::icons::AppIcon;

TEST(CallGrid, ColumnsFollowTheCountAndTheWidthAndCardsKeepTheirBounds) {
  // The expected columns are the rounded-up square root of the count, but no more than the width
  // allows: 5 cards want 3 columns, 10 want 4. The rows follow from that, and a count of 0 still
  // gives one column and one row, so nothing is divided by zero.
  struct Case {
    std::size_t n;
    float width;
    int columns;
    int rows;
  };
  // At 300 points (300 + 10) / 160 allows one column; at 900 five, capped by the count.
  const std::vector<Case> cases = {
      {0, 300, 1, 1}, {1, 300, 1, 1},   {2, 300, 1, 2}, {4, 300, 1, 4},  {5, 300, 1, 5},
      {9, 300, 1, 9}, {10, 300, 1, 10}, {0, 900, 1, 1}, {1, 900, 1, 1},  {2, 900, 2, 1},
      {4, 900, 2, 2}, {5, 900, 3, 2},   {9, 900, 3, 3}, {10, 900, 4, 3},
  };
  for (const Case &c : cases) {
    const auto g = window::call_grid(c.n, c.width, 400);
    EXPECT_EQ(g.columns, c.columns) << c.n << " at " << c.width;
    EXPECT_EQ(g.rows, c.rows) << c.n << " at " << c.width;
    // Checked for every row of the table, because the bounds must hold for any count. A long list
    // is allowed to become taller than the window; the cards do not shrink below 112.
    EXPECT_GE(g.card_width, 100.0f);
    EXPECT_GE(g.card_height, 112.0f);
    EXPECT_LE(g.card_height, 340.0f);
  }
  // Two columns in 900 points with a gap of 10 leave (900 - 10) / 2 = 445 for each card, and two
  // rows in 400 leave (400 - 10) / 2 = 195.
  EXPECT_FLOAT_EQ(window::call_grid(4, 900, 400).card_width, 445.0f);
  EXPECT_FLOAT_EQ(window::call_grid(4, 900, 400).card_height, 195.0f);
  EXPECT_FLOAT_EQ(window::call_grid(1, 60, 2000).card_width, 100.0f) << "a narrow window";
  EXPECT_FLOAT_EQ(window::call_grid(1, 60, 2000).card_height, 340.0f) << "a tall window";
  // Ten rows in 130 points would leave nothing for a card once the nine gaps are taken off, so the
  // lower bound decides.
  EXPECT_FLOAT_EQ(window::call_grid(10, 300, 130).card_height, 112.0f);
}

TEST(CallStatus, TheFirstMatchingRowNamesTheState) {
  // The facts of a call and the text they must give in both languages. The rows are in the order
  // of precedence, and the first ones have several facts set at once to show which of them wins.
  struct Case {
    window::CallFacts facts;
    std::string_view english;
    std::string_view russian;
  };
  // Names the five flags in the order the table uses. The remaining facts keep their defaults, as
  // the status does not need them in these rows.
  const auto facts = [](bool joined, bool connected, bool connecting, bool permanent, bool once) {
    window::CallFacts f;
    f.joined = joined;
    f.media_connected = connected;
    f.media_connecting = connecting;
    f.permanent = permanent;
    f.connected_once = once;
    return f;
  };
  // An invitation that is not joined comes before everything else. For a joined call, connecting
  // comes before connected, a permanent room before the question whether anyone has answered, and
  // the last row is what is left when this device has no connection.
  const std::vector<Case> cases = {
      {facts(false, true, true, true, true), "Incoming call", "Входящий звонок"},
      {facts(true, true, true, true, true), "Connecting…", "Подключение…"},
      {facts(true, true, false, true, false), "Connected to voice room", "Вы в войс-комнате"},
      {facts(true, true, false, false, false), "Waiting for an answer…", "Ожидание ответа…"},
      {facts(true, true, false, false, true), "Connected", "Вы в звонке"},
      {facts(true, false, false, false, true), "Disconnected or active on another device",
       "Соединение прервано или звонок открыт на другом устройстве"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(window::call_status_text(c.facts, true), c.english);
    EXPECT_EQ(window::call_status_text(c.facts, false), c.russian);
  }
}

TEST(CallControls, EnabledActiveAndIconsFollowTheOwnEntryAndTheMediaState) {
  window::CallFacts away; // joined on the server, this device not in the room
  away.joined = true;
  // The controls come in a fixed order: 0 settings, 1 camera, 2 microphone, 3 headphones, 4
  // stream, 5 leave. The later checks use these positions, and so do the names "call-control#0" to
  // "call-control#5" in the window.
  std::vector<bool> enabled;
  for (const auto &c : window::call_controls(away, true))
    enabled.push_back(c.enabled);
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, false, false, false, true}))
      << "only settings and leave";

  window::CallFacts in = away;
  in.media_connected = true;
  auto controls = window::call_controls(in, true);
  for (const auto &c : controls)
    EXPECT_TRUE(c.enabled) << c.text;
  EXPECT_EQ(controls[2].icon, AppIcon::microphone);
  EXPECT_EQ(controls[2].text, "Mute");
  EXPECT_EQ(controls[5].text, "Leave call");
  EXPECT_TRUE(controls[5].danger);

  // A moderator's mute is stored beside the own mute. The control shows that the microphone is off
  // but cannot be used, while the user's own mute alone would leave it enabled.
  in.forced_muted = true;
  in.muted = true;
  controls = window::call_controls(in, true);
  EXPECT_FALSE(controls[2].enabled) << "a forced mute cannot be lifted here";
  EXPECT_EQ(controls[2].text, "Unmute");
  EXPECT_TRUE(controls[2].active);

  window::CallFacts deaf = away;
  deaf.media_connected = true;
  deaf.deafened = true;
  controls = window::call_controls(deaf, false);
  // Being deafened includes the microphone: its control looks switched off and active although the
  // muted flag is not set. The headphones' control then offers to turn the sound on again.
  EXPECT_EQ(controls[2].icon, AppIcon::call_mute) << "deafened, though not muted";
  EXPECT_TRUE(controls[2].active);
  EXPECT_TRUE(controls[3].active);
  EXPECT_EQ(controls[3].text, "Включить звук в наушниках");

  // While a request runs, a second change could be based on a state that is about to be replaced,
  // so the controls that send something wait. The settings only open a panel and stay usable.
  deaf.busy = true;
  controls = window::call_controls(deaf, true);
  for (const std::size_t i : {2U, 3U, 4U, 5U})
    EXPECT_FALSE(controls[i].enabled) << i;
  EXPECT_TRUE(controls[0].enabled);

  // The call is not joined, which turns the last control into declining. The flags for camera and
  // stream are set as well, so their controls must show how to switch them off, whatever the
  // call's state.
  window::CallFacts ringing;
  ringing.camera_on = true;
  ringing.streaming = true;
  controls = window::call_controls(ringing, true);
  EXPECT_EQ(controls[5].text, "Decline");
  EXPECT_EQ(controls[1].icon, AppIcon::offwebcam);
  EXPECT_EQ(controls[4].text, "Stop stream");
  // The bar is 318 points wide and is centred in what is left, with 0 when it does not fit. For
  // 400.05 the half is 41.025, which is rounded to a 32nd of a point: 41.025 × 32 = 1312.8, so
  // 1313 / 32 = 41.03125.
  EXPECT_FLOAT_EQ(window::control_bar_indent(318), 0);
  EXPECT_FLOAT_EQ(window::control_bar_indent(200), 0);
  EXPECT_FLOAT_EQ(window::control_bar_indent(400.05f), 41.03125f);
}

TEST(ParticipantCard, BadgeRingAndCaption) {
  // One member goes through the states of a call, and the same list of heard users is passed
  // nearly everywhere. What changes between the checks is therefore due to the member's own flags.
  CallMember m;
  m.user_id = 7;
  m.username = "bob";
  m.joined = true;
  const std::vector<int64_t> heard{7};
  EXPECT_TRUE(window::card_facts(m, heard, true).speaking);
  EXPECT_FALSE(window::card_facts(m, heard, true).badge);
  // An empty list of heard users takes the ring away from a member who could have one, which shows
  // that the ring depends on this list as well.
  EXPECT_FALSE(window::card_facts(m, {}, true).speaking);

  m.muted = true;
  auto f = window::card_facts(m, heard, true);
  EXPECT_FALSE(f.speaking) << "a muted speaker has no ring";
  EXPECT_EQ(f.badge, AppIcon::call_mute);
  // The member is now both muted and deafened. There is room for one badge, and the headphones
  // win, as being deafened includes the mute.
  m.deafened = true;
  EXPECT_EQ(window::card_facts(m, heard, true).badge, AppIcon::offheadphones);
  EXPECT_EQ(window::card_facts(m, heard, true).caption, "@bob");

  // Starts over with an entry that has only been invited. The caption says that it is still
  // ringing, and there is no ring even though the id is in the list of heard users.
  m = {};
  m.user_id = 7;
  m.username = "bob";
  EXPECT_EQ(window::card_facts(m, heard, true).caption, "@bob · calling…");
  EXPECT_EQ(window::card_facts(m, heard, false).caption, "@bob · вызов…");
  EXPECT_FALSE(window::card_facts(m, heard, true).speaking);
}

TEST(DevicePicker, TheConfiguredNameSelectsAReportedDevice) {
  // Key and shown name of the reported devices. Two of them share a name, and one name contains a
  // colon, because the stored setting also uses a colon after its prefix.
  const std::vector<window::DeviceChoice> devices = {
      {"alsa_input.usb", "USB Mic"}, {"alsa_input.pci", "Built-in: Front"}, {"x", "USB Mic"}};
  struct Case {
    std::string_view configured;
    std::string_view key;
  };
  // A setting matches a device by its key, with or without a prefix, or by its shown name after
  // the prefix. The prefix ends at the first colon, so "Built-in: Front" is compared whole. An
  // empty answer stands for the default device.
  const std::vector<Case> cases = {
      {"alsa_input.pci", "alsa_input.pci"},
      {"wasapi:alsa_input.pci", "alsa_input.pci"},
      {"Audio/Source:USB Mic", "alsa_input.usb"}, // the first entry of that name
      {"Audio/Source:Built-in: Front", "alsa_input.pci"},
      {"Audio/Source:Built-in", ""}, // only the text after the first colon counts
      {"Audio/Source:Gone", ""},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(window::device_picker_key(c.configured, devices), c.key) << c.configured;
  // Before the engine has reported its devices the list is empty. The answer is then the default,
  // and nothing may be read from the list.
  EXPECT_EQ(window::device_picker_key("Audio/Source:USB Mic", {}), "");
}

TEST_F(CallWindowsTest, TheCallWindowShowsItsStatusCardsAndControlsAndSendsOneActionAFrame) {
  connected_call({member(own_id, "ann", true), member(7, "bo", true)});
  // Marks the call as one that has been answered before, so the status is the ordinary "Connected"
  // and not the waiting text.
  ui().snapshot.calls[0].connected_once = true;
  ui().window_open = true;
  ui::probe::set_recording(host_.ctx(), true);
  const auto pass = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  };
  pass();
  ASSERT_NE(ui::probe::find(host_.ctx(), "call-window-status"), nullptr);
  EXPECT_NE(ui::probe::find(host_.ctx(), "call-window-member#7"), nullptr);
  EXPECT_NE(ui::probe::find(host_.ctx(), "call-window-member#11"), nullptr);
  EXPECT_EQ(ui::probe::find(host_.ctx(), "call-window-join"), nullptr) << "in the call";
  // The ring has a record of its own under the speaker's id, drawn only while the member is heard.
  // Its rectangle also shows that the card has at least the smallest size of the grid, 100 by 112.
  ui().speaking = {7};
  pass();
  const auto *card = ui::probe::find(host_.ctx(), "call-window-speaking#7");
  ASSERT_NE(card, nullptr);
  EXPECT_GE(card->rect.width(), 100.0f);
  EXPECT_GE(card->rect.height(), 112.0f);

  // The microphone control sends the own state with the microphone flipped.
  const auto *mute = ui::probe::find(host_.ctx(), "call-control#2");
  ASSERT_NE(mute, nullptr);
  ASSERT_TRUE(mute->enabled);
  (void)actions();
  // The control is hovered for two passes before the press, so the toolkit knows what lies under
  // the pointer when the button goes down.
  host_.headless().move_pointer(mute->rect.center());
  pass();
  pass();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  pass();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  pass();
  const auto sent = actions();
  // Press and release run over several passes, yet only one action may go out. A control that
  // answered to the held button would send one for each pass and flip the microphone back and
  // forth.
  ASSERT_EQ(sent.size(), 1U);
  const auto &state = std::get<ca::State>(sent[0].value);
  EXPECT_EQ(state.call_id, "c1");
  EXPECT_EQ(state.session_id, "session-11");
  EXPECT_TRUE(state.muted);
  EXPECT_FALSE(state.deafened);

  // Joined on the server, this device not in the room: the Join button goes through the
  // microphone's permission, and only settings and leave are enabled.
  ui().busy = false; // the state request was answered
  // The server still lists the own entry as joined, but this device lost its media connection.
  // That is the one situation in which the window offers to join again.
  ui().media_connected = false;
  pass();
  const auto *join = ui::probe::find(host_.ctx(), "call-window-join");
  ASSERT_NE(join, nullptr);
  // The settings at 0 and leaving at 5 need no connection. The four between them act on the
  // microphone, the sound, the camera and the stream of this device and have nothing to act on.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ui::probe::find(host_.ctx(), "call-control#" + std::to_string(i))->enabled,
              i == 0 || i == 5)
        << i;
  host_.headless().move_pointer(join->rect.center());
  pass();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  pass();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  pass();
  // The microphone permission holds, so the join that waited for it is sent at once.
  const auto joined = actions();
  ASSERT_FALSE(joined.empty());
  // The last action is looked at, so anything sent before the join does not matter here; what
  // counts is that the join names the call shown in the window.
  EXPECT_EQ(std::get<ca::Join>(joined.back().value).call_id, "c1");
}

// The title bar's requests reach the call window's own window one frame later, as a native
// window draws after the frame's logic; its report has the last word on the fullscreen state.
TEST_F(CallWindowsTest, TheTitleBarMovesMinimisesAndFillsTheScreenAndEscapeLeavesIt) {
  connected_call({member(own_id, "ann", true), member(7, "bo", true)});
  ui().window_open = true;
  ui::probe::set_recording(host_.ctx(), true);
  const auto pass = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  };
  // Three passes for a click at a fixed point. The commands it causes are not among them yet,
  // which is why the callers run one more pass before they look.
  const auto press = [&](ui::toolkit::Vec2 at) {
    host_.headless().move_pointer(at);
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    pass();
  };
  // The commands sent to the call window from now on.
  auto sent = [&, from = std::size_t{0}]() mutable {
    std::vector<app::ViewportCommand> out;
    for (; from < host_.window_commands.size(); ++from) {
      // Checks each command as it is collected: whatever the title bar asks for must be addressed
      // to the call window. A minimise sent to the main window would be reported here.
      EXPECT_EQ(host_.window_commands[from].window_id, "velmora-call-window");
      out.push_back(host_.window_commands[from].command);
    }
    return out;
  };
  // Picks the fullscreen requests from a list and gives their values in order. An empty result
  // means that nobody asked, which is different from a request to leave.
  const auto fullscreen = [](const std::vector<app::ViewportCommand> &commands) {
    std::vector<bool> out;
    for (const auto &c : commands)
      if (const auto *f = std::get_if<app::command::Fullscreen>(&c)) out.push_back(f->fullscreen);
    return out;
  };
  pass();
  const auto *title = ui::probe::find(host_.ctx(), "call-window-title");
  const auto *button = ui::probe::find(host_.ctx(), "call-window-fullscreen");
  const auto *minimize = ui::probe::find(host_.ctx(), "call-window-minimize");
  ASSERT_NE(title, nullptr);
  ASSERT_NE(button, nullptr);
  ASSERT_NE(minimize, nullptr);
  // Near the title's left end: the call area's pill floats over the middle of a headless pass.
  const ui::toolkit::Vec2 title_at{title->rect.min.x + 20.0f, title->rect.center().y};
  // The positions are copied, because the records behind the pointers belong to this pass. The
  // buttons keep their place, so the same points can be clicked later on.
  const ui::toolkit::Vec2 button_at = button->rect.center();
  const ui::toolkit::Vec2 minimize_at = minimize->rect.center();

  // The first press asks for the full screen. Until the window reports its real state the program
  // goes by what it asked for, so the button already offers the way back in the next passes.
  press(button_at);
  pass();
  EXPECT_EQ(fullscreen(sent()), std::vector<bool>{true});
  pass();
  EXPECT_NE(ui::probe::find(host_.ctx(), "call-window-exit-fullscreen"), nullptr)
      << "no report yet: what was asked stands";

  // Escape leaves the filled screen; so does the button, once the window reports it.
  host_.headless().press_key(ui::toolkit::Key::escape);
  pass();
  pass();
  EXPECT_EQ(fullscreen(sent()), std::vector<bool>{false});
  // From here the window's own report says that it fills the screen, and this replaces what the
  // program last asked for. The button and Escape are then both tried against the same standing
  // report.
  host_.window_reports["velmora-call-window"].fullscreen = true;
  pass();
  press(button_at);
  pass();
  EXPECT_EQ(fullscreen(sent()), std::vector<bool>{false});
  host_.headless().press_key(ui::toolkit::Key::escape);
  pass();
  pass();
  EXPECT_EQ(fullscreen(sent()), std::vector<bool>{false});
  // The report now says that the window has its own size again. Escape must not be turned into a
  // request then, or it would be sent with every press of the key in an ordinary window.
  host_.window_reports["velmora-call-window"].fullscreen = false;
  pass();
  host_.headless().press_key(ui::toolkit::Key::escape);
  pass();
  pass();
  EXPECT_TRUE(fullscreen(sent()).empty()) << "Escape in a window of its own size does nothing";

  // A double click on the title fills the screen; a drag that starts there moves the window.
  host_.headless().move_pointer(title_at);
  // The next clicks must not be counted together with the earlier click on a button, or a single
  // click would pass for the second half of a double one. Thirty passes move the clock far enough.
  for (int i = 0; i < 30; ++i) // the last click is long past
    pass();
  // Two quick presses and releases at one point, with no movement between them, are the double
  // click that toggles the full screen.
  for (int click = 0; click < 2; ++click) {
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    pass();
  }
  pass();
  EXPECT_EQ(fullscreen(sent()), std::vector<bool>{true});
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  pass();
  // The pointer moves 40 points in four steps with the button held. The move is handed to the
  // desktop once, at the start; asking again at each step would start it anew. The full screen
  // must not be touched by this.
  for (int step = 1; step <= 4; ++step) {
    host_.headless().move_pointer({title_at.x + 10.0f * static_cast<float>(step), title_at.y});
    pass();
  }
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  pass();
  const auto dragged = sent();
  EXPECT_EQ(std::count_if(
                dragged.begin(), dragged.end(),
                [](const auto &c) { return std::holds_alternative<app::command::StartDrag>(c); }),
            1);
  EXPECT_TRUE(fullscreen(dragged).empty());

  press(minimize_at);
  pass();
  const auto minimized = sent();
  ASSERT_EQ(minimized.size(), 1U);
  // The window is only made small: the flag for it stays set, so it is neither closed nor left out
  // of the next frame, and it can be restored.
  EXPECT_TRUE(std::get<app::command::Minimized>(minimized[0]).minimized);
  EXPECT_TRUE(ui().window_open) << "minimising leaves the call window asked for";
}

TEST_F(CallWindowsTest, TheMemberMenuSetsTheVolumeAndModeratesOnlyWhereTheUserMay) {
  CallMember bo = member(7, "bo", true);
  connected_call({member(own_id, "ann", true), bo});
  // Moderating depends on the user's role in the chat the call belongs to, so the call gets the
  // remote id of the fixture's chat, where the role is "Owner".
  ui().snapshot.calls[0].chat_id = "chat-r"; // the chat "Team" the user owns
  ui().window_open = true;
  ui::probe::set_recording(host_.ctx(), true);
  const auto pass = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  };
  const auto press = [&](ui::toolkit::PointerButton button, ui::toolkit::Vec2 at) {
    host_.headless().move_pointer(at);
    pass();
    host_.headless().set_button(button, true);
    pass();
    host_.headless().set_button(button, false);
    pass();
  };
  pass();
  const auto *own_card = ui::probe::find(host_.ctx(), "call-window-member#11");
  ASSERT_NE(own_card, nullptr);
  // A right click on the own card. The user can neither change their own volume this way nor
  // remove themselves, so no menu may open although they own the chat.
  press(ui::toolkit::PointerButton::secondary, own_card->rect.center());
  EXPECT_EQ(ui::probe::find(host_.ctx(), "call-member-kick"), nullptr) << "no menu on one's own";

  const auto *card = ui::probe::find(host_.ctx(), "call-window-member#7");
  ASSERT_NE(card, nullptr);
  // Where it is, kept: the records go with the next pass. Opened at the window's right edge,
  // the menu stands whole inside it.
  const ui::toolkit::Vec2 card_at{card->rect.max.x - 4.0f, card->rect.center().y};
  press(ui::toolkit::PointerButton::secondary, card_at);
  // The volume entry comes into being when the menu first shows its slider, at 1.0. Before that,
  // the map has no entry for a member whose volume nobody changed.
  EXPECT_EQ(ui().member_volumes.at(7), 1.0) << "made at 100 % when the menu is drawn";
  pass();
  const auto *force = ui::probe::find(host_.ctx(), "call-member-force-mute");
  ASSERT_NE(force, nullptr);
  // The menu was opened four points from the right edge. Its entry must end inside the window, and
  // as the menu is more than 100 points wide, it has to be moved to the left to fit.
  EXPECT_LE(force->rect.max.x, host_.ctx().screen_rect().max.x);
  EXPECT_LT(force->rect.min.x, card_at.x - 100.0f) << "moved left of the pointer";
  (void)actions();
  press(ui::toolkit::PointerButton::primary, force->rect.center());
  const auto sent = actions();
  ASSERT_EQ(sent.size(), 1U);
  // Muting and removing are one kind of action with two flags. Only muted may be set here; with
  // kick set as well the member would be thrown out of the call.
  const auto &moderate = std::get<ca::Moderate>(sent[0].value);
  EXPECT_EQ(moderate.call_id, "c1");
  EXPECT_EQ(moderate.user_id, 7);
  EXPECT_FALSE(moderate.kick);
  EXPECT_TRUE(moderate.muted);
  pass();
  EXPECT_EQ(ui::probe::find(host_.ctx(), "call-member-force-mute"), nullptr) << "the menu closed";

  // The chat's creator is never moderated from here; a plain member moderates no one.
  app_->chats[0].created_by_public_user_id = 7;
  ui().busy = false;
  press(ui::toolkit::PointerButton::secondary, card_at);
  EXPECT_EQ(ui::probe::find(host_.ctx(), "call-member-kick"), nullptr);
  app_->chats[0].created_by_public_user_id.reset();
  // The creator is cleared, so the target could be moderated again; now it is the user's own role
  // that does not allow it. The menu is still open and is drawn with the new rights in the next
  // pass.
  app_->chats[0].role = "member";
  pass();
  EXPECT_EQ(ui::probe::find(host_.ctx(), "call-member-kick"), nullptr);
}

TEST(InviteCandidates, AContactBeatsTheSameSearchResultAndMembersAreLeftOut) {
  const auto user = [](int64_t id, std::string name, std::string first = {}) {
    client_core::models::UserSearchResult u;
    u.public_user_id = id;
    u.username = std::move(name);
    u.first_name = std::move(first);
    return u;
  };
  // User 3 is in both lists and must appear once, with the contact's details. User 7 among the
  // contacts and 9 among the results are in the call already. What is left is 3 and 4 from the
  // contacts, followed by 5 from the results.
  const std::vector contacts{user(3, "Cara", "contact"), user(4, "dana"), user(7, "bo")};
  const std::vector results{user(3, "cara", "search"), user(5, "carl"), user(9, "ann")};
  const std::vector<int64_t> members{7, 9}; // joined or only invited
  auto all = window::invite_candidates(contacts, results, members, "   ");
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[0].first_name, "contact");
  EXPECT_EQ(all[1].public_user_id, 4);
  EXPECT_EQ(all[2].public_user_id, 5);
  // The query is trimmed and compared without regard to case, so " CAR " finds "Cara" and "carl"
  // but not "dana". Spaces alone, as in the step before, filter nothing.
  const auto found = window::invite_candidates(contacts, results, members, " CAR ");
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].public_user_id, 3);
  EXPECT_EQ(found[1].public_user_id, 5);

  // The list is rebuilt every frame over whatever the server answered, in one pass.
  std::vector<client_core::models::UserSearchResult> many;
  // The remainder runs through the ids 1 to 150,000, and the last 50,000 entries repeat ids that
  // came before. Finding the repeats by searching the result list each time would take far too
  // long for a list built in every frame.
  for (int64_t id = 1; id <= 200'000; ++id)
    many.push_back(user(id % 150'000 + 1, "u"));
  const auto listed = window::invite_candidates(contacts, many, members, "");
  // 150,000 users, of them 7 and 9 in the call; 3 and 4 come first as contacts.
  ASSERT_EQ(listed.size(), 150'000U - 2U) << "each user once, members left out";
  EXPECT_EQ(listed[0].first_name, "contact");
}

TEST_F(CallWindowsTest, TheInviteDrawerSearchesUpToSixteenPeopleAndInvitesACandidate) {
  std::vector<CallMember> members{member(own_id, "ann", true)};
  // The own entry plus the ids 100 to 113 make 15 members, one below the limit of 16. Invited
  // members count like joined ones, as they may still come in.
  for (int64_t id = 100; members.size() < 15; ++id)
    members.push_back(member(id, "m", false));
  connected_call(members);
  ui().window_open = true;
  ui().invite_open = true;
  ui().invite_query = "   ";
  // The results are placed in the state directly, as if a search had been answered. The worker in
  // this test records the search but does not answer it.
  ui().invite_results = {};
  client_core::models::UserSearchResult carl;
  carl.public_user_id = 5;
  carl.username = "carl";
  ui().invite_results.push_back(carl);
  ui::probe::set_recording(host_.ctx(), true);
  const auto pass = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  };
  const auto click = [&](std::string_view id) {
    const auto *found = ui::probe::find(host_.ctx(), id);
    ASSERT_NE(found, nullptr) << id;
    host_.headless().move_pointer(found->rect.center());
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    pass(); // the page a click chose is drawn from the next pass on
  };
  pass();
  (void)worker_->sent();
  // The macro ends the test when an assertion inside the lambda fails. Without it the test would
  // go on and check actions for a click that did not take place.
  ASSERT_NO_FATAL_FAILURE(click("call-invite-search"));
  bool searched = false;
  for (auto &c : worker_->sent())
    if (const auto *s = std::get_if<cc::call_command::SearchUsers>(&c.value)) {
      EXPECT_EQ(s->query, "") << "spaces send an empty search";
      searched = true;
    }
  EXPECT_TRUE(searched);

  // The row's name carries the user's id, 5 for the result placed above. The click must send
  // exactly one invitation, with that id and the id of the shown call.
  ASSERT_NO_FATAL_FAILURE(click("call-invite#5"));
  const auto sent = actions();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<ca::Invite>(sent[0].value).call_id, "c1");
  EXPECT_EQ(std::get<ca::Invite>(sent[0].value).user_id, 5);

  // A sixteenth member leaves only the note.
  ui().busy = false;
  // The sixteenth member has only been invited, and the limit is reached all the same. The header
  // stays, so the user can read why there is nothing to choose.
  ui().snapshot.calls[0].members.push_back(member(200, "p", false));
  pass();
  EXPECT_EQ(ui::probe::find(host_.ctx(), "call-invite-search"), nullptr);
  EXPECT_EQ(ui::probe::find(host_.ctx(), "call-invite#5"), nullptr);
  EXPECT_NE(ui::probe::find(host_.ctx(), "call-invite-header"), nullptr);

  // A call of a chat has no drawer.
  ui().snapshot.calls[0].chat_id = "chat-r";
  // The members of a chat's call come from the chat. Inviting single people belongs to calls
  // without one, so the whole drawer goes, with its header.
  pass();
  EXPECT_EQ(ui::probe::find(host_.ctx(), "call-invite-header"), nullptr);
}

TEST_F(CallWindowsTest, TheGroupWindowsDisableTheirButtonsWhileNothingCanStartOrABusyRequestRuns) {
  ui::probe::set_recording(host_.ctx(), true);
  const auto pass = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  };
  // Three answers: enabled, disabled, or nothing when the button was not drawn in this pass. The
  // comparison with std::nullopt below relies on telling the last two apart.
  const auto enabled = [&](std::string_view id) {
    const auto *found = ui::probe::find(host_.ctx(), id);
    return found ? std::optional<bool>(found->enabled) : std::nullopt;
  };
  ui().snapshot.available = true;
  client_core::models::Chat local; // no server id yet
  local.id = 2;
  local.title = "Local";
  app_->chats.push_back(local);
  client_core::models::ChatMember bo;
  bo.public_user_id = 7;
  bo.username = "bo";
  client_core::models::ChatMember self;
  self.public_user_id = own_id;
  self.username = "ann";
  // Both chats have a member to call, so the disabled buttons of the first are due to its missing
  // remote id and not to an empty list. The own entry is in the second list only to show that it
  // is left out.
  app_->members_by_chat[2] = {bo};
  app_->members_by_chat[1] = {self, bo};
  app_->chat_overlays.calls.group_call_window_chat_id = 2;
  pass();
  EXPECT_EQ(enabled("create-group-call"), false);
  EXPECT_EQ(enabled("choose-group-call-user"), false);
  app_->chat_overlays.calls.group_call_window_chat_id = 1;
  pass();
  EXPECT_EQ(enabled("create-group-call"), true);
  EXPECT_EQ(enabled("choose-group-call-user"), true);
  ui().group_call_choose_user = true;
  pass();
  EXPECT_EQ(enabled("group-call-member#7"), true);
  EXPECT_EQ(enabled("group-call-member#" + std::to_string(own_id)), std::nullopt)
      << "nobody rings themselves";
  ui().group_call_choose_user = false;
  // The window is closed before the invitation is tested, so that the records of the next pass
  // belong to the incoming call alone.
  app_->chat_overlays.calls.group_call_window_chat_id.reset();

  ui().snapshot.group_calls = {call("g1", {member(own_id, "ann", false)}, "chat-r")};
  pass();
  EXPECT_EQ(enabled("accept-group-call"), true);
  // The invitation stays on screen while the request runs, but neither answer can be given. A
  // second click on a slow connection would otherwise send another join or a decline for the same
  // call.
  ui().busy = true;
  pass();
  EXPECT_EQ(enabled("accept-group-call"), false);
  EXPECT_EQ(enabled("decline-group-call"), false);
}

TEST(GroupCallRows, TheNameIsCutToTheRowsWidthButNeverBelowEightCharacters) {
  // The row keeps 62 points for everything but the name, and a character counts as 7.5: at 129.5
  // that gives 67.5 / 7.5 = 9 and at 336 it gives 274 / 7.5 = 36.5, cut to 36. Below 122 the
  // result would fall under 8, and the lower bound takes over.
  const struct {
    float width;
    std::size_t chars;
  } rows[] = {{0.0f, 8}, {62.0f, 8}, {122.0f, 8}, {129.5f, 9}, {137.0f, 10}, {336.0f, 36}};
  for (const auto &row : rows)
    EXPECT_EQ(app::group_call_row_name_limit(row.width), row.chars) << row.width;
}

// The "Call group" window as drawn: its pages, what each button offers in each state, its notes
// and what the member rows do.
TEST_F(CallWindowsTest, TheCallGroupWindowsPagesButtonsNotesAndMemberRows) {
  ui::probe::set_recording(host_.ctx(), true);
  const auto pass = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      ui::probe::begin_pass(h.ctx());
      app_->recording_and_call_windows(h, h.now());
    });
  };
  const auto enabled = [&](std::string_view id) {
    const auto *found = ui::probe::find(host_.ctx(), id);
    return found ? std::optional<bool>(found->enabled) : std::nullopt;
  };
  const auto shown = [&](std::string_view id) {
    return ui::probe::find(host_.ctx(), id) != nullptr;
  };
  const auto click = [&](std::string_view id) {
    const auto *found = ui::probe::find(host_.ctx(), id);
    ASSERT_NE(found, nullptr) << id;
    host_.headless().move_pointer(found->rect.center());
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    pass();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    pass();
  };
  client_core::models::Chat local; // no server id yet
  local.id = 2;
  local.title = "Local";
  app_->chats.push_back(local);
  std::vector<client_core::models::ChatMember> members;
  // The own account stands second, in the middle of the list. The rows that are drawn must close
  // the gap it leaves and keep the order of the others. The long name is there for the cutting.
  for (const auto &[id, name] : std::vector<std::pair<int64_t, std::string>>{
           {7, "bo"},
           {own_id, "ann"},
           {8, "a_member_with_a_very_long_username_indeed"},
           {9, "cy"}}) {
    client_core::models::ChatMember m;
    m.public_user_id = id;
    m.username = name;
    members.push_back(m);
  }
  // A member with a colour gradient, so that the painting of a coloured name runs as well. Nothing
  // below checks the colour itself.
  members[0].username_color = "#FF0000..#00FF00";
  members[0].show_username_color = true;
  app_->members_by_chat[1] = members;
  // The local chat gets the same members, because its row of the table also clicks on one of them
  // and expects that nothing happens.
  app_->members_by_chat[2] = members;

  // Whether the chat has a group call and, if so, whether the own entry in it has joined. The
  // difference matters while the user is in a call: the main button then works only for a call
  // that is already joined.
  enum Call_ { none, unjoined, joined };
  const struct {
    const char *name;
    int64_t chat;
    bool available, busy, in_call;
    Call_ group_call;
    // What the two buttons must answer on the first page. They differ in one row only: in a joined
    // call the main button still brings that call forward, while ringing a single member would
    // start a second call.
    std::optional<bool> main, choose;
    bool unavailable_note, in_call_note;
  } cases[] = {
      {"idle, no call", 1, true, false, false, none, true, true, false, false},
      {"idle, a call to join", 1, true, false, false, unjoined, true, true, false, false},
      {"no server id", 2, true, false, false, none, false, false, false, false},
      {"server unavailable", 1, false, false, false, none, false, false, true, false},
      {"a request in flight", 1, true, true, false, unjoined, false, false, false, false},
      {"in another call", 1, true, false, true, unjoined, false, false, false, true},
      {"joined this call already", 1, true, false, true, joined, true, false, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Every round sets the whole state anew, since the rounds share one program and the click at
    // the end of each may have closed the window.
    ui().snapshot.available = c.available;
    ui().busy = c.busy;
    ui().media_connected = c.in_call;
    ui().snapshot.group_calls.clear();
    if (c.group_call != none)
      ui().snapshot.group_calls = {
          call("g1", {member(own_id, "ann", c.group_call == joined)}, "chat-r")};
    ui().group_call_choose_user = false;
    app_->chat_overlays.calls.group_call_window_chat_id = c.chat;
    pass();
    EXPECT_EQ(enabled("create-group-call"), c.main);
    EXPECT_EQ(enabled("choose-group-call-user"), c.choose);
    EXPECT_FALSE(shown("group-call-back"));
    EXPECT_FALSE(shown("group-call-member#7"));
    EXPECT_EQ(shown("group-call-unavailable"), c.unavailable_note);
    EXPECT_EQ(shown("group-call-in-call"), c.in_call_note);

    // The page is changed through the state instead of a click, because the button that leads
    // there is disabled in several of the rows. The notes must still explain why nothing can be
    // started.
    ui().group_call_choose_user = true;
    pass();
    EXPECT_FALSE(shown("create-group-call"));
    EXPECT_TRUE(shown("group-call-back"));
    EXPECT_EQ(shown("group-call-unavailable"), c.unavailable_note) << "on both pages";
    EXPECT_EQ(shown("group-call-in-call"), c.in_call_note) << "on both pages";
    // A row chooses its member only while a call may start.
    ASSERT_NO_FATAL_FAILURE(click("group-call-member#9"));
    // The recording entry notes the member instead of starting a call. A refused click leaves it
    // empty and the window open, so the same value gives both expectations.
    const bool chose = !entry_->voice_calls.empty();
    EXPECT_EQ(chose, c.choose.value_or(false));
    EXPECT_EQ(app_->chat_overlays.calls.group_call_window_chat_id.has_value(), !chose)
        << "a choice closes the window";
    // Emptied for the next round, which decides from this list whether its own click had an
    // effect.
    entry_->voice_calls.clear();
  }

  // The rows: the others in list order, each across the whole width and 54 points high.
  ui().snapshot.available = true;
  ui().busy = false;
  ui().media_connected = false;
  ui().snapshot.group_calls.clear();
  ui().group_call_choose_user = true;
  app_->chat_overlays.calls.group_call_window_chat_id = 1;
  pass();
  // The records found here all come from the one pass before, so their rectangles can be compared.
  // No further pass may run until the loop is done with them.
  const ui::probe::Record *back = ui::probe::find(host_.ctx(), "group-call-back");
  ASSERT_NE(back, nullptr);
  std::vector<const ui::probe::Record *> rows;
  for (const int64_t id : {int64_t{7}, int64_t{8}, int64_t{9}})
    rows.push_back(ui::probe::find(host_.ctx(), "group-call-member#" + std::to_string(id)));
  EXPECT_FALSE(shown("group-call-member#" + std::to_string(own_id))) << "nobody rings themselves";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_NE(rows[i], nullptr) << i;
    EXPECT_FLOAT_EQ(rows[i]->rect.height(), 54.0f) << i;
    EXPECT_FLOAT_EQ(rows[i]->rect.width(), rows[0]->rect.width()) << i;
    EXPECT_GE(rows[i]->rect.width(), 300.0f) << "the window's whole width";
    EXPECT_GE(rows[i]->rect.min.y, back->rect.max.y) << "below the back button";
    if (i > 0) {
      EXPECT_GE(rows[i]->rect.min.y, rows[i - 1]->rect.max.y) << "in list order";
    }
  }

  // Back leaves the page; "Choose a user" opens it again.
  // The other page shows two passes later.
  ASSERT_NO_FATAL_FAILURE(click("group-call-back"));
  // The flag changes at once with the click, while the page on screen follows with the transition.
  // That is why the test runs two more passes before it looks for the other page's button.
  EXPECT_FALSE(ui().group_call_choose_user);
  pass();
  pass();
  EXPECT_TRUE(shown("create-group-call"));
  ASSERT_NO_FATAL_FAILURE(click("choose-group-call-user"));
  EXPECT_TRUE(ui().group_call_choose_user);
  pass();
  pass();
  ASSERT_NO_FATAL_FAILURE(click("group-call-member#7"));
  EXPECT_EQ(entry_->voice_calls, std::vector<int64_t>{7});
  EXPECT_FALSE(app_->chat_overlays.calls.group_call_window_chat_id);

  // Joined already while in that call: the main button brings the call forward.
  ui().group_call_choose_user = false;
  // Connected and joined: starting is out of the question, and the same button must instead hand
  // the call to the entry, which brings its window forward. The window for choosing has done its
  // work and closes.
  ui().media_connected = true;
  ui().snapshot.group_calls = {call("g1", {member(own_id, "ann", true)}, "chat-r")};
  app_->chat_overlays.calls.group_call_window_chat_id = 1;
  pass();
  ASSERT_NO_FATAL_FAILURE(click("create-group-call"));
  EXPECT_EQ(entry_->joined, std::vector<std::string>{"g1"});
  EXPECT_FALSE(app_->chat_overlays.calls.group_call_window_chat_id);
}

TEST_F(CallWindowsTest, TheSoundWindowOfTheCallPicksTheConfiguredDeviceAmongTheEnginesList) {
  connected_call({member(own_id, "ann", true)});
  ui().window_open = true;
  app_->window_layer.call_sound_settings_open = true;
  // The key and the shown name of each device, as the engine reports them. The setting stores
  // "Front" by its name, so the picker has to translate it into the key "alsa_input.pci".
  ui().recording_devices = {{"alsa_input.usb", "USB Mic"}, {"alsa_input.pci", "Front"}};
  ui().playback_devices = {{"alsa_output.pci", "Speakers"}};
  app_->audio.recording_device = "Audio/Source:Front";
  // A device that is unplugged at the moment. The picker shows the default for it, but the setting
  // is not overwritten, so the device is used again once it is back.
  app_->audio.playback_device = "Audio/Sink:Gone";
  frame();
  EXPECT_EQ(ui().recording_choice, "alsa_input.pci");
  EXPECT_EQ(ui().playback_choice, "") << "a device the engine does not report is the default";
  EXPECT_EQ(app_->audio.playback_device, "Audio/Sink:Gone") << "kept until the user picks";
  EXPECT_TRUE(app_->window_layer.call_sound_settings_open);
}

} // namespace
