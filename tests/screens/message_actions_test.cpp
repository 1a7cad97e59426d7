// The message menu: which rows a message gets, what copying a security notice hands out, and the
// rows' actions over a real SQLCipher store and the loopback fake API (pin, delete, selection).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "records/location_types.hpp"
#include "screens/chat_overlays.hpp"
#include "screens/composer.hpp"
#include "screens/message_actions.hpp"
#include "screens/message_bubble.hpp"
#include "screens/message_pins.hpp"
#include "screens/secondary_windows.hpp"
#include "screens/selection_marker.hpp"
#include "shared/polls.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/location_desk.hpp"
#include "support/fake_api/message_extras_desk.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/headless_frame_host.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/message_effects.hpp"
#include "ui/probe.hpp"

namespace message_actions_test {
namespace {

namespace fake = velmora::testing::fake_api;
namespace ma = screens::message_actions;
using client_core::models::Attachment;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::Message;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;
using ui::toolkit::Vec2;

// ---- rows ---------------------------------------------------------------------------------------

Chat group_chat(std::string role = "member") {
  // Id 1 is also the `chat_id` that `own_synced_text` sets, so the pair fits together without a
  // store. Only kind and role matter to the row tests, and they vary both from here.
  Chat c;
  c.id = 1;
  c.kind = ChatKind::group;
  c.role = std::move(role);
  return c;
}

// Outgoing, with a server id and no attachment or deletion time, this is the message that gets the
// fullest plain menu. Each test takes one property away from it, so a changed flag can be put down
// to that property alone.
Message own_synced_text() {
  Message m;
  m.id = 7;
  m.chat_id = 1;
  m.outgoing = true;
  m.body = "hello";
  m.server_message_id = "msg-7";
  m.status = MessageStatus::read;
  return m;
}

// The row count is followed through three states of one message. The full menu has 8 rows: the
// five every message has, plus reply, pin and edit. Deletion takes pin and edit away and leaves 6.
// Reactions are a block of their own above or beside the rows, so they change the height but not
// the count.
TEST(MessageMenuRows, DeletedOwnSyncedAndFailed) {
  const Chat chat = group_chat();
  {
    Message m = own_synced_text();
    const ma::MenuFlags f = ma::menu_flags(m, chat);
    EXPECT_TRUE(f.can_reply && f.can_pin && f.can_edit && f.reactions && f.for_everyone);
    EXPECT_FALSE(f.can_retry || f.has_attachments);
    EXPECT_EQ(ma::menu_rows(f), 8);
    // Worked out, 8 rows of 42 make 336, the fixed 8 brings that to 344, and the reaction block
    // adds 260, so 604 in all. The deleted message below has no reactions and stops at 6 * 42 + 8
    // = 260.
    EXPECT_EQ(ma::menu_height(f), 8 * 42.0f + 8.0f + 260.0f);
  }
  {
    Message m = own_synced_text();
    m.deleted_at = 100;
    const ma::MenuFlags f = ma::menu_flags(m, chat);
    EXPECT_FALSE(f.reactions || f.can_pin || f.can_edit || f.can_retry || f.for_everyone);
    EXPECT_EQ(ma::menu_rows(f), 6) << "reply and the five rows every message has";
    EXPECT_EQ(ma::menu_height(f), 6 * 42.0f + 8.0f);
  }
  {
    Message m = own_synced_text();
    // A failed send has no server id but still has the client id it was sent under. Both matter:
    // the missing server id takes the reactions away, and the client id is what makes a retry
    // possible.
    m.server_message_id.reset();
    m.client_message_id = "c-1";
    m.status = MessageStatus::failed;
    ma::MenuFlags f = ma::menu_flags(m, chat);
    EXPECT_TRUE(f.can_retry);
    EXPECT_FALSE(f.reactions);
    EXPECT_EQ(ma::menu_rows(f), 9);
    // One empty attachment is enough, since its presence decides and not its content. Retry goes,
    // yet the count climbs from 9 to 12, because the rows for attachments more than make up for
    // the lost one.
    m.attachments.push_back(Attachment{});
    f = ma::menu_flags(m, chat);
    EXPECT_FALSE(f.can_retry) << "a failed file goes again from its own panel";
    EXPECT_EQ(ma::menu_rows(f), 12);
    m.attachments.clear();
    m.client_message_id.reset();
    EXPECT_FALSE(ma::menu_flags(m, chat).can_retry) << "nothing to send again without a client id";
  }
}

// Someone else's message in a channel leaves a plain member just the five common rows, but
// reactions stay open: 5 * 42 + 8 + 260 = 478. Changing the role to admin, with the message
// untouched, brings pin back, so the role is what withheld it.
TEST(MessageMenuRows, AChannelsPlainMemberGetsNeitherReplyNorPin) {
  Chat channel = group_chat("member");
  channel.kind = ChatKind::channel;
  Message m = own_synced_text();
  m.outgoing = false;
  const ma::MenuFlags f = ma::menu_flags(m, channel);
  EXPECT_FALSE(f.can_reply || f.can_pin || f.can_edit || f.for_everyone);
  EXPECT_TRUE(f.reactions);
  EXPECT_EQ(ma::menu_rows(f), 5);
  EXPECT_EQ(ma::menu_height(f), 5 * 42.0f + 8.0f + 260.0f);
  channel.role = "admin";
  EXPECT_TRUE(ma::menu_flags(m, channel).can_pin);
}

// The table covers two ways to earn the offer: the message is one's own, or the role in a group or
// channel is high enough. A role counts for nothing in a direct chat, where even an owner can't
// delete the other side's message. Roles are compared exactly, so "Moderator" with a capital earns
// nothing, and neither does an empty role.
TEST(MessageMenuRows, DeleteForEveryone) {
  struct Case {
    ChatKind kind;
    std::string role;
    bool own;
    bool offered;
  };
  const Case cases[] = {
      {ChatKind::direct, "member", true, true},     {ChatKind::direct, "owner", false, false},
      {ChatKind::group, "moderator", false, true},  {ChatKind::group, "admin", false, true},
      {ChatKind::group, "owner", false, true},      {ChatKind::group, "member", false, false},
      {ChatKind::group, "Moderator", false, false}, {ChatKind::channel, "admin", false, true},
      {ChatKind::channel, "", false, false},
  };
  for (const Case &c : cases) {
    Chat chat = group_chat(c.role);
    chat.kind = c.kind;
    // The message has a server id in each case, so a refusal comes from the kind, role and
    // ownership in the table and not from a message the server doesn't know.
    Message m = own_synced_text();
    m.outgoing = c.own;
    EXPECT_EQ(ma::menu_flags(m, chat).for_everyone, c.offered)
        << static_cast<int>(c.kind) << " " << c.role << " " << c.own;
  }
}

// A notice is stored as a prefix followed by JSON, and the one-time code sits in that JSON beside
// the titles. Copying must therefore build its text from chosen fields: the title has to be there
// and the code must not.
TEST(MessageMenuRows, ASecurityNoticeNeverHandsOutItsCode) {
  Message m;
  m.id = 3;
  m.body = R"(VELMORA_EVENT:{"kind":"login","title_en":"New sign-in","body_en":"Code below",)"
           R"("title_ru":"Вход","body_ru":"Код","code":"482913"})";
  ASSERT_TRUE(ma::is_security_notice(m));
  const std::string copied = ma::copy_text(m, true);
  EXPECT_EQ(copied.find("482913"), std::string::npos) << copied;
  EXPECT_NE(copied.find("New sign-in"), std::string::npos) << copied;
  // Here the digits stay in the body but the JSON can't be parsed. Falling back on the raw body
  // would put the code on the clipboard, so the copy has to come out empty.
  m.body = "VELMORA_EVENT:{not json 482913";
  EXPECT_EQ(ma::copy_text(m, true), "") << "an unreadable notice is not copied raw";
  // Made outgoing so that ownership can't be the reason for the refusal: a notice is closed to
  // editing even when it counts as one's own.
  m.outgoing = true;
  EXPECT_FALSE(ma::menu_flags(m, group_chat()).can_edit);
}

std::string live_location_body(std::optional<int64_t> expires_at, bool stopped,
                               std::string type = "location_live") {
  // The coordinates are fixed filler. What the tests vary is the type, the end time and the
  // stopped flag, where an absent end time means a share that runs until someone stops it.
  location_ui::location_types::Location l;
  l.type = std::move(type);
  l.coordinates.latitude = 52.52;
  l.coordinates.longitude = 13.40;
  l.coordinates.timestamp = 1000;
  l.expires_at = expires_at;
  l.stopped = stopped;
  return l.encode().value();
}

// Five conditions must hold together: a live type, not stopped, not past its end, one's own, and
// known to the server. Each refused row in the table breaks one of them, apart from the plain
// text, which is no location at all.
TEST(MessageMenuRows, StopLiveLocationOnlyForAnOwnRunningShare) {
  struct Case {
    std::string body;
    bool own;
    bool on_server;
    bool offered;
  };
  const Case cases[] = {
      {live_location_body(std::nullopt, false), true, true, true},
      {live_location_body(5001, false), true, true, true},
      {live_location_body(5000, false), true, true, false}, // its end is now
      {live_location_body(std::nullopt, true), true, true, false},
      {live_location_body(std::nullopt, false, "location_static"), true, true, false},
      {live_location_body(std::nullopt, false), false, true, false},
      {live_location_body(std::nullopt, false), true, false, false},
      {"just text", true, true, false},
  };
  for (const Case &c : cases) {
    Message m = own_synced_text();
    m.body = c.body;
    m.outgoing = c.own;
    if (!c.on_server) m.server_message_id.reset();
    // The moment is passed in as 5000, so the boundary can be tested exactly. An end at 5001 still
    // runs, while an end at 5000 is already over: the comparison is strict.
    EXPECT_EQ(ma::live_location_running(m, 5000), c.offered) << c.body << " " << c.own;
  }
  // `menu_flags` takes no time argument, so this share is given no end. With an end time the
  // result would hang on the clock of the machine running the test.
  Message running = own_synced_text();
  running.body = live_location_body(std::nullopt, false);
  const ma::MenuFlags f = ma::menu_flags(running, group_chat());
  EXPECT_TRUE(f.can_stop_live);
  EXPECT_FALSE(f.can_edit) << "a location is never edited as text";
  // The full menu's 8 rows lose edit, which makes 7. The stop row is offered but not counted, so
  // the menu's height doesn't grow for it.
  EXPECT_EQ(ma::menu_rows(f), 7) << "the stop row is left to the scroll area";
}

TEST(MessageMenuRows, WhiteSpaceRunsCollapse) {
  // Spaces, tabs and line breaks count alike. A run between words becomes one space and a run at
  // either end disappears, so nothing is left to trim.
  EXPECT_EQ(ma::collapse_whitespace("  a \n\t b  c "), "a b c");
  EXPECT_EQ(ma::collapse_whitespace(""), "");
}

// The first argument is how far the marker has slid in and the second how far it is selected, both
// from 0 to 1. The test pins the two ends of the selection, its middle, and a marker that is fully
// out.
TEST(SelectionMarker, AtRestSelectedAndHalfway) {
  namespace sm = screens::selection_marker;
  using ui::toolkit::Color32;
  const sm::MarkerLook rest = sm::marker_look(1, 0, 0, 0);
  EXPECT_EQ(rest.side, 20.0f);
  EXPECT_EQ(rest.x_shift, 0.0f);
  EXPECT_EQ(rest.fill, Color32::from_rgba_premultiplied(248, 252, 255, 184));
  EXPECT_EQ(rest.border, Color32::from_rgba_premultiplied(78, 139, 184, 210));
  EXPECT_EQ(rest.glow_alpha, 0.0f);
  EXPECT_EQ(rest.check_first, 0.0f);

  const sm::MarkerLook on = sm::marker_look(1, 1, 0, 0);
  EXPECT_EQ(on.side, 20.0f);
  EXPECT_EQ(on.fill, Color32::from_rgba_premultiplied(42, 139, 224, 255));
  EXPECT_EQ(on.border, Color32::from_rgba_premultiplied(232, 232, 232, 232));
  EXPECT_EQ(on.glow_alpha, 82.0f);
  EXPECT_EQ(on.glow_grow, 2.0f);
  EXPECT_EQ(on.check_first, 1.0f);
  EXPECT_EQ(on.check_second, 1.0f);
  EXPECT_EQ(on.check_alpha, 255.0f);

  // The side is 20 at both ends and larger only in between, so checks at 0 and 1 alone would miss
  // the pop. The value comes out of float arithmetic, hence the tolerant comparison.
  EXPECT_FLOAT_EQ(sm::marker_look(1, 0.5f, 0, 0).side, 22.2f) << "the pop halfway";

  // The marker is selected here but not slid in: visibility wins, and it rests 20 to the side. The
  // -3 below gives the same shift, so values under 0 are clamped rather than moving it further
  // away.
  const sm::MarkerLook hidden = sm::marker_look(0, 1, 0, 0);
  EXPECT_LE(hidden.eased, 0.01f) << "nothing painted";
  EXPECT_EQ(hidden.x_shift, 20.0f);
  EXPECT_EQ(sm::marker_look(-3, 0, 0, 0).x_shift, 20.0f);
}

// Each entry holds where a message was last drawn and in which pass. A message that is missing
// from the live ids bursts only if it was drawn a moment ago and wasn't already shown as deleted.
// In pass 101 that picks message 1, one pass old, and passes over message 2, four passes old.
TEST(VanishedMessages, AMessageGoneRightAfterDrawingBurstsOnce) {
  const ui::toolkit::Rect at = ui::toolkit::Rect::from_min_size({10, 20}, {200, 40});
  effects::MessageVisuals visuals;
  visuals[1] = {at, 100, false, false}; // drawn in pass 100
  visuals[2] = {at, 97, false, false};  // scrolled away three passes before
  visuals[3] = {at, 100, false, true};  // already shown deleted
  visuals[4] = {at, 100, true, false};  // still in the list
  std::vector<effects::Burst> bursts;
  effects::prune_message_visuals(visuals, {4}, 101, 5.5, bursts);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts[0].seed, 1u);
  EXPECT_EQ(bursts[0].rect, at);
  EXPECT_EQ(bursts[0].start, 5.5);
  EXPECT_EQ(bursts[0].kind, effects::BurstKind::particles);
  // The three missing messages are all forgotten, including the two that played nothing. An entry
  // left behind would be looked at again in each later pass.
  EXPECT_EQ(visuals.size(), 1u);
  EXPECT_TRUE(visuals.contains(4));
  // Gone for good: the next pass plays nothing again.
  effects::prune_message_visuals(visuals, {4}, 102, 5.6, bursts);
  EXPECT_EQ(bursts.size(), 1u);
  // Two passes is still "a moment ago"; a pass number behind the visual's counts as none.
  visuals[5] = {at, 100, false, false};
  visuals[6] = {at, 200, false, false};
  // At pass 102 message 5 is two passes old and still bursts. Message 6 claims pass 200, which is
  // ahead of the current one; an unsigned subtraction left to wrap would make that a huge age, so
  // it is held at zero and bursts too. The list is appended to, which is why the count goes from 1
  // to 3.
  effects::prune_message_visuals(visuals, {4}, 102, 6.0, bursts);
  ASSERT_EQ(bursts.size(), 3u);
  EXPECT_EQ(bursts[1].seed, 5u);
  EXPECT_EQ(bursts[2].seed, 6u);
}

// ---- the rows' actions on a real store ----------------------------------------------------------

constexpr int64_t self_id = 11;

// Drives the real app without a window. `SetUp` builds the store, the fake server and a core; a
// test may add messages; `start` then hands the core to the app and opens the group. From there
// nothing moves by itself: each `frame` advances the clock by a 60th of a second, draws, and
// collects what workers have finished. Widgets are found by their probe ids.
class MessageActions : public ::testing::Test {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    auto opened = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                          "account" / "messenger.sqlite3");
    ASSERT_TRUE(opened);
    velmora::testing::add_signed_in_account(*opened, false); // ann, public id 11, "token-ann"
    // The core talks to the fake API's loopback address, so a delete or pin started in the menu
    // can be checked in `log_`. The account's token must be the one registered with both fakes
    // just below.
    core_.emplace(std::move(*opened),
                  client_core::protocol::server_endpoint::ServerEndpoint{api_.base_url(), ""});
    chats_.add_user("token-ann", self_id, "ann");
    log_.add_user("token-ann", self_id, "ann");
    // Positions written out in the tests, such as (150, 700) for a click outside a menu and (700,
    // 400) for the timeline, depend on this size.
    host_.headless().input().screen_rect = {{0, 0}, {1180, 760}};
    fake::ChatEntry entry;
    entry.id = "r-team";
    entry.title = "Team";
    entry.kind = "group";
    // The user is a plain member on purpose. A higher role would be offered deletion for everyone
    // on other people's messages, and the tests that expect a local delete would no longer hold.
    entry.members = {{self_id, "member"}};
    chats_.add_chat(std::move(entry));
    // The server's log gets five messages, while the local store gets just two, tied to "msg-1"
    // and "msg-2". In the tests index 0 of the log is therefore `theirs_` and index 1 is `own_`.
    log_.seed("r-team", 5);
    client_core::models::NewChat c;
    c.remote_id = "r-team";
    c.title = "Team";
    c.kind = ChatKind::group;
    c.allow_message_editing = true;
    auto stored = store().upsert_remote_chat(c);
    ASSERT_TRUE(stored);
    group_ = stored->id;
    theirs_ = message("theirs", 1001, "msg-1", false);
    own_ = message("mine", 1002, "msg-2", true);
  }
  void TearDown() override {
    // Gives background threads up to 1000 * 5 ms, five seconds, to end before the fixture's
    // members are destroyed. `app_` is checked because a test can fail in `SetUp` or before
    // `start`, and this still runs.
    for (int i = 0; i < 1000 && app_ && app_->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The store lives in `core_` until `start` and in the app afterwards. Going through here lets
  // `message` work at both times; reaching for `core_` directly after `start` would dereference an
  // empty optional.
  client_core::storage::SqliteStore &store() { return app_ ? app_->core->store() : core_->store(); }
  // Stores a message locally and returns its local id, or 0 after a failed insert. Passing no
  // server id makes a message that was never synced. The fake server isn't told of it, so a test
  // whose action reaches the server needs an id the server already has. `EXPECT` is used because
  // `ASSERT` can't return from a function with a result.
  int64_t message(std::string body, int64_t sent_at, std::optional<std::string> server_id,
                  bool outgoing) {
    client_core::models::NewMessage m;
    m.chat_id = group_;
    m.server_message_id = std::move(server_id);
    m.author_name = outgoing ? "ann" : "bo";
    m.outgoing = outgoing;
    m.body = std::move(body);
    m.sent_at = sent_at;
    m.status = MessageStatus::read;
    auto stored = store().insert_message(m);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  void start() {
    // The core is moved out, so `core_` is reset right after and can't be used by mistake.
    // Messages a test wants loaded from the outset must be stored before this, since `select_chat`
    // below opens the group.
    app_ = app::MessengerApp::new_with_core(host_, args_, std::nullopt, std::nullopt,
                                            std::move(*core_));
    core_.reset();
    // Status lines and titles are compared word for word, so the language can't be left to the
    // machine's settings.
    app_->language = client_core::localization::AppLanguage::English;
    // Recording has to be on before the first frame, as `probe` and `press` only find widgets that
    // were recorded while drawing.
    ui::probe::set_recording(host_.ctx(), true);
    app_->select_chat(group_);
    frame();
  }
  // One pass a 60th of a second after the last: the main screen, then the window layer.
  void frame() {
    // Time comes from this counter and not from the wall clock, so an animation or a click guard
    // lasts the same number of frames on a slow machine. Twelve frames are always 0.2 s.
    time_ += 1.0 / 60.0;
    host_.headless().input().time = time_;
    host_.run_frame([&](app::FrameHost &host) {
      ui::toolkit::Context &ctx = host.ctx();
      ui::probe::begin_pass(ctx);
      velmora::testing::draw_main_screen(*app_, ctx, host.now());
      const ui::toolkit::Rect screen = ctx.screen_rect();
      ui::toolkit::Ui root(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("root"), screen, screen);
      app_->app_windows(root, screen, false, host.now());
      // Results of background work enter the app here, inside the frame and on the test's thread.
      // A test that waits for a worker must keep calling `frame`; sleeping alone would never show
      // the outcome.
      app_->poll_send_workers(host, host.now());
      app_->apply_media_loads(host);
      screens::chat_overlays::send_viewport_commands(*app_, host);
    });
  }
  const ui::probe::Record *probe(std::string_view id) { return ui::probe::find(host_.ctx(), id); }
  // Takes four frames, about 0.067 s: two to bring the pointer over the widget, one with the
  // button down and one with it up, so the press and the release are seen in separate passes. A
  // missing widget fails the test but returns only from this helper, so the caller runs on.
  void press(ui::toolkit::PointerButton button, std::string_view id) {
    const auto *record = probe(id);
    ASSERT_NE(record, nullptr) << id;
    host_.headless().move_pointer(record->rect.center());
    frame();
    // Where it is now (a reload may have moved it).
    record = probe(id);
    ASSERT_NE(record, nullptr) << id;
    host_.headless().move_pointer(record->rect.center());
    frame();
    host_.headless().set_button(button, true);
    frame();
    host_.headless().set_button(button, false);
    frame();
  }
  void click(std::string_view id) { press(ui::toolkit::PointerButton::primary, id); }
  // Opens the message's menu and lets it finish opening.
  void open_menu(int64_t message_id) {
    // Twelve frames are 0.2 s, time for a menu opened earlier in the same test to go away. Without
    // them the click could land on it instead of on the message.
    for (int i = 0; i < 12; ++i)
      frame(); // a closing menu still takes the pointer
    const std::string id = "timeline-message#" + std::to_string(message_id);
    press(ui::toolkit::PointerButton::secondary, id);
    ASSERT_TRUE(app_->surfaces.message_context_menu)
        << id << " " << probe(id)->rect.min.y << ".." << probe(id)->rect.max.y;
    ASSERT_EQ(app_->window_layer.context_menu_message_id, message_id);
    // Twenty frames are about 0.33 s, well past the 0.12 s during which a click outside is
    // ignored. Tests that examine that guard must open the menu with `press` instead.
    for (int i = 0; i < 20; ++i)
      frame(); // past the open animation and the click guard
  }
  // Adds the chat on both sides, to the fake server so that forwards have somewhere to arrive and
  // to the store so that the app can find it. It isn't part of `SetUp` because one test needs it
  // to be absent at first. A running app must reload its chat list to notice it.
  int64_t saved_messages_chat() {
    fake::ChatEntry entry;
    entry.id = "r-saved";
    entry.title = "Saved messages";
    entry.kind = "direct";
    entry.members = {{self_id, "owner"}};
    chats_.add_chat(std::move(entry));
    client_core::models::NewChat c;
    c.remote_id = "r-saved";
    c.title = "Saved messages";
    c.kind = ChatKind::direct;
    c.is_system = true;
    auto stored = store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    if (app_) app_->reload_chats();
    return stored ? stored->id : 0;
  }
  // Frames until the send jobs have reported.
  void finish_send_jobs() {
    // The limit is real time, because the jobs run on real threads while the frame clock is
    // simulated. A job that hangs ends in a failed assertion after 20 s and not in an endless
    // loop.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!app_->send_workers.empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
    ASSERT_TRUE(app_->send_workers.empty());
  }
  // Returns the very optional the dialog draws from, not a copy. Tests set the chosen scope
  // through it, and an empty optional means that no question is open.
  std::optional<screens::message_windows::DeleteMessageRequest> &pending_delete() {
    return screens::secondary_windows::state(host_.ctx()).delete_message_request;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  fake::FakeApi api_;
  // Both fakes take `api_` by reference, so it has to stay declared above them.
  fake::ChatDirectory chats_{api_};
  fake::MessageLog log_{api_};
  std::optional<client_core::service::ClientCore> core_;
  velmora::testing::HeadlessFrameHost host_;
  std::vector<std::string> args_{"/usr/bin/Velmora"};
  // Declared after the host, the arguments and the fake server, and therefore destroyed before
  // them: the app was given references or addresses belonging to those members.
  std::unique_ptr<app::MessengerApp> app_;
  int64_t group_ = 0, theirs_ = 0, own_ = 0;
  double time_ = 0;
};

// Follows one delete from the menu to the server: the menu closes and leaves a request, the dialog
// confirms it, and the server's log shows the message deleted. The eight names listed are the same
// eight rows that `menu_rows` counts for a message like this.
TEST_F(MessageActions, AnOwnMessagesMenuDeletesItForEveryone) {
  start();
  open_menu(own_);
  for (const char *row :
       {"message-menu-reply", "message-menu-pin", "message-menu-edit", "message-menu-copy",
        "message-menu-forward", "message-menu-save", "message-menu-delete", "message-menu-select"})
    EXPECT_NE(probe(row), nullptr) << row;
  EXPECT_EQ(probe("message-menu-retry"), nullptr);
  click("message-menu-delete");
  EXPECT_FALSE(app_->surfaces.message_context_menu);
  ASSERT_TRUE(pending_delete());
  EXPECT_TRUE(pending_delete()->for_everyone);
  EXPECT_EQ(pending_delete()->text, "mine");
  frame();
  // The second choice is "Delete for everyone"; the dialog keeps the choice between frames.
  pending_delete()->chosen_for_everyone = true;
  frame();
  // What plays for the message goes with it.
  app_->voice_playbacks.emplace(own_, screens::media_player_jobs::InlineVoicePlayback(own_));
  click("message-delete-confirm");
  EXPECT_FALSE(pending_delete());
  EXPECT_EQ(app_->status, "Message deleted globally.");
  EXPECT_FALSE(app_->voice_playbacks.contains(own_));
  const auto logged = log_.messages("r-team");
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_TRUE(logged[1].deleted);
  // The neighbour is checked as well, so a delete that hit the wrong message, or more than one,
  // would show.
  EXPECT_FALSE(logged[0].deleted);
}

TEST_F(MessageActions, AFailingDeleteShowsTheServersTextAndKeepsTheMessage) {
  start();
  // This reply replaces the fake's usual answer for this one message, so the refusal comes from
  // the server after the app has already offered the choice and sent the request.
  api_.route("POST", "/messenger/messages/msg-2/delete",
             fake::Reply::json(403, R"({"error":"not allowed here"})"));
  open_menu(own_);
  click("message-menu-delete");
  ASSERT_TRUE(pending_delete());
  pending_delete()->chosen_for_everyone = true;
  frame();
  click("message-delete-confirm");
  EXPECT_NE(app_->status.find("not allowed here"), std::string::npos) << app_->status;
  const auto kept = std::ranges::find(app_->messages, own_, &Message::id);
  ASSERT_NE(kept, app_->messages.end());
  EXPECT_FALSE(kept->deleted_at);
  EXPECT_FALSE(log_.messages("r-team")[1].deleted);

  // Another's message of a plain member: deleted here only, and the dialog offers no more.
  open_menu(theirs_);
  click("message-menu-delete");
  ASSERT_TRUE(pending_delete());
  EXPECT_FALSE(pending_delete()->for_everyone);
  // The request is set to a scope it doesn't offer, as if the choice were left over. Confirming
  // must still delete locally, which the status line and the untouched entry 0 of the log both
  // show.
  pending_delete()->chosen_for_everyone = true; // never honoured when not offered
  frame();
  click("message-delete-confirm");
  EXPECT_EQ(app_->status, "Message deleted locally.");
  EXPECT_FALSE(log_.messages("r-team")[0].deleted);
}

TEST_F(MessageActions, AClickOutsideRightAfterOpeningKeepsTheMenuALaterOneClosesIt) {
  start();
  for (int i = 0; i < 12; ++i)
    frame();
  // `open_menu` can't be used here, as its closing frames would carry the test past the guard it
  // wants to catch.
  press(ui::toolkit::PointerButton::secondary, "timeline-message#" + std::to_string(theirs_));
  ASSERT_TRUE(app_->surfaces.message_context_menu);
  const ui::toolkit::Vec2 outside{150.0f, 700.0f};
  const auto click_outside = [&] {
    host_.headless().move_pointer(outside);
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    frame();
  };
  // Two passes after the opening click, well inside 0.12 s.
  click_outside();
  EXPECT_TRUE(app_->surfaces.message_context_menu) << "the opening click's own moment";
  // Eight frames are 8 / 60, about 0.133 s, so this wait alone outlasts the 0.12 s guard, whatever
  // the earlier clicks took.
  for (int i = 0; i < 8; ++i)
    frame();
  click_outside();
  EXPECT_FALSE(app_->surfaces.message_context_menu);
}

// The delete dialog names a poll by its question, never by its payload.
TEST_F(MessageActions, APollIsPreviewedByItsQuestion) {
  // The body that gets stored is the encoded poll. Requesting the delete directly, without the
  // menu, keeps the test on one thing: the text the request carries is the question behind a
  // symbol, with no options and no encoding.
  shared::polls::PollDefinition poll;
  poll.question = "Lunch at noon?";
  poll.options = {"Yes", "No"};
  poll.rules.option_count = 2;
  const int64_t asked = message(poll.encode(), 1003, "msg-3", false);
  start();
  ASSERT_TRUE(std::ranges::any_of(app_->messages, [&](const Message &m) { return m.id == asked; }));
  ma::request_delete_message(*app_, host_.ctx(), asked, false);
  ASSERT_TRUE(pending_delete());
  EXPECT_EQ(pending_delete()->text, "\xF0\x9F\x93\x8A Lunch at noon?");
}

// The dialog's width tells which form was drawn: 372 with both scopes, 318 when there is only the
// local one. Cancelling the first and opening the second also shows that no choice is carried over
// from one request to the next.
TEST_F(MessageActions, WithoutDeleteForEveryoneTheDialogIsNarrowAndDeletesHereOnly) {
  const int64_t spaced = message("first\tline\n\n  second   line", 1003, "msg-3", false);
  start();
  open_menu(own_);
  click("message-menu-delete");
  frame();
  ASSERT_NE(probe("message-delete-dialog"), nullptr);
  EXPECT_EQ(probe("message-delete-dialog")->rect.width(), 372.0f) << "an own message: both";
  click("message-delete-cancel");
  EXPECT_FALSE(pending_delete());

  open_menu(spaced);
  click("message-menu-delete");
  ASSERT_TRUE(pending_delete());
  EXPECT_FALSE(pending_delete()->for_everyone);
  EXPECT_FALSE(pending_delete()->chosen_for_everyone) << "each request starts at Delete locally";
  // The request may keep the message's line breaks and tabs. It is the collapsed form that has to
  // read as one line.
  EXPECT_EQ(ma::collapse_whitespace(pending_delete()->text), "first line second line");
  // A scope set earlier (say by a request this one replaced) is never honoured.
  pending_delete()->chosen_for_everyone = true;
  frame();
  ASSERT_NE(probe("message-delete-dialog"), nullptr);
  EXPECT_EQ(probe("message-delete-dialog")->rect.width(), 318.0f);
  EXPECT_EQ(probe("message-delete-dialog")->rect.height(), 174.0f);
  host_.headless().press_key(ui::toolkit::Key::escape);
  frame();
  ASSERT_TRUE(pending_delete()) << "only its buttons end the question";
  click("message-delete-confirm");
  EXPECT_EQ(app_->status, "Message deleted locally.");
  for (const auto &logged : log_.messages("r-team"))
    EXPECT_FALSE(logged.deleted) << "nothing went to the server";
  // Accepts either outcome for a local delete: the message has left the list, or it is still there
  // with a deletion time. What may not remain is a live copy.
  EXPECT_TRUE(std::ranges::none_of(app_->messages, [&](const Message &m) {
    return m.id == spaced && !m.deleted_at;
  }));
}

TEST_F(MessageActions, PinSelectAndEditFromTheMenu) {
  start();
  open_menu(theirs_);
  click("message-menu-pin");
  EXPECT_EQ(app_->status, "Message pinned.");
  EXPECT_TRUE(log_.messages("r-team")[0].pinned);
  EXPECT_FALSE(app_->surfaces.message_context_menu);

  SCOPED_TRACE("edit");
  // This unsent text is the thread through the next two steps. Editing replaces it with the
  // message's body, and choosing reply ends the edit and must bring it back; losing it would cost
  // the user what they had typed.
  app_->composer_text = "half-written";
  open_menu(own_);
  click("message-menu-edit");
  EXPECT_EQ(app_->editing_message_id, own_);
  EXPECT_EQ(app_->composer_text, "mine");
  EXPECT_FALSE(app_->reply_to_message_id);

  SCOPED_TRACE("reply");
  open_menu(theirs_);
  click("message-menu-reply");
  EXPECT_EQ(app_->reply_to_message_id, theirs_);
  EXPECT_FALSE(app_->editing_message_id);
  EXPECT_EQ(app_->composer_text, "half-written") << "the draft from before the edit is back";

  SCOPED_TRACE("select");
  open_menu(theirs_);
  click("message-menu-select");
  EXPECT_TRUE(app_->selection_mode);
  EXPECT_EQ(app_->selected_message_ids, (std::set<int64_t>{theirs_}));
  for (int i = 0; i < 15; ++i)
    frame(); // the markers slide in
  // A marker works as a toggle. This click adds the own message to the one chosen from the menu,
  // and the next click takes that first one out again without leaving selection mode.
  click("selection-marker#" + std::to_string(own_));
  EXPECT_EQ(app_->selected_message_ids, (std::set<int64_t>{theirs_, own_}));
  click("selection-marker#" + std::to_string(theirs_));
  EXPECT_EQ(app_->selected_message_ids, (std::set<int64_t>{own_}));
}

// The composer must get the source with its asterisks and underscores, since saving the rendered
// text would strip the formatting. While an edit is open, `send_current_message` saves it and
// sends no new message, then gives back the draft that was there before.
TEST_F(MessageActions, EditTakesTheMarkdownSourceAndSavingGivesTheDraftBack) {
  const int64_t styled = message("**bold** and _it_", 1003, std::nullopt, true); // not sent yet
  start();
  app_->composer_text = "draft";
  ma::begin_edit_message(*app_, styled);
  EXPECT_EQ(app_->composer_text, "**bold** and _it_");
  app_->composer_text = "**bold** and more";
  app_->send_current_message();
  EXPECT_EQ(app_->status, "Message edited.");
  EXPECT_FALSE(app_->editing_message_id);
  EXPECT_EQ(app_->composer_text, "draft");
}

TEST_F(MessageActions, AFailingPinShowsTheServersText) {
  start();
  // A refused pin leaves the menu open, unlike a delete, where the menu has already made way for
  // the dialog by the time the server answers.
  api_.route("POST", "/messenger/chats/r-team/pin-message",
             fake::Reply::json(403, R"({"error":"pins are closed"})"));
  open_menu(theirs_);
  click("message-menu-pin");
  EXPECT_NE(app_->status.find("pins are closed"), std::string::npos) << app_->status;
  EXPECT_FALSE(log_.messages("r-team")[0].pinned);
  EXPECT_TRUE(app_->surfaces.message_context_menu) << "left open for another try";
}

// The bar's text has several sources, tried here one after another: the chat row's stored text,
// then a general label when the row has an id but no text, and nothing at all once that message is
// loaded and known to be deleted.
TEST_F(MessageActions, ThePinnedBarFallsBackOnTheChatRowAndNeverShowsANoticesCode) {
  namespace mp = screens::message_pins;
  start();
  const auto row = std::ranges::find(app_->chats, group_, &Chat::id);
  ASSERT_NE(row, app_->chats.end());
  row->pinned_message_id = 9999;
  row->pinned_message_body = "from the row";
  app_->pinned_messages.clear();
  auto entries = mp::active_pinned_messages(*app_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, 9999);
  EXPECT_EQ(entries[0].text, "from the row");
  row->pinned_message_body.reset();
  entries = mp::active_pinned_messages(*app_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "Pinned message");
  Message gone;
  gone.id = 9999;
  gone.chat_id = group_;
  gone.deleted_at = 5;
  app_->messages.push_back(gone);
  EXPECT_TRUE(mp::active_pinned_messages(*app_).empty()) << "not when it is loaded as deleted";

  Message notice;
  notice.id = 4242;
  notice.chat_id = group_;
  notice.is_pinned = true;
  notice.body = R"(VELMORA_EVENT:{"kind":"login","title_en":"New sign-in","body_en":"b",)"
                R"("title_ru":"t","body_ru":"b","code":"482913"})";
  // The row still points at the deleted 9999, so exactly one entry has to come back, the notice.
  // Its text goes through the same care as copying does and must not hold the code.
  app_->messages.push_back(notice);
  entries = mp::active_pinned_messages(*app_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, 4242);
  EXPECT_EQ(entries[0].text.find("482913"), std::string::npos) << entries[0].text;
}

// The selection is a set, so the request lists the ids in ascending order. Deleting a selection is
// local even though it includes an own message that could be deleted for everyone when picked
// alone.
TEST_F(MessageActions, DeletingASelectionAsksWithItsCountFirst) {
  const int64_t third = message("three", 1003, "msg-3", false);
  start();
  app_->selection_mode = true;
  app_->selected_message_ids = {theirs_, own_, third};
  ma::request_delete_selection(*app_, host_.ctx());
  ASSERT_TRUE(pending_delete());
  EXPECT_EQ(pending_delete()->selection, (std::vector<int64_t>{theirs_, own_, third}));
  EXPECT_FALSE(pending_delete()->for_everyone);
  EXPECT_EQ(ma::delete_selection_title(*app_, 3), "Delete 3 messages?");
  frame();
  EXPECT_EQ(app_->messages.size(), 3u) << "nothing goes before the answer";
  click("message-delete-confirm");
  EXPECT_EQ(app_->status, "3 messages deleted locally.");
  EXPECT_FALSE(app_->selection_mode);
  EXPECT_TRUE(app_->selected_message_ids.empty());
  EXPECT_TRUE(app_->messages.empty());
  for (const auto &logged : log_.messages("r-team"))
    EXPECT_FALSE(logged.deleted);
}

TEST_F(MessageActions, ASelectionWithAFailureShowsItsTextAndCancelKeepsAll) {
  start();
  app_->selection_mode = true;
  app_->selected_message_ids = {theirs_};
  ma::request_delete_selection(*app_, host_.ctx());
  frame();
  click("message-delete-cancel");
  EXPECT_FALSE(pending_delete());
  EXPECT_TRUE(app_->selection_mode) << "Cancel keeps the selection";
  EXPECT_EQ(app_->messages.size(), 2u);

  // A loaded message the store no longer has fails; the others still go.
  Message gone;
  gone.id = 9999;
  gone.chat_id = group_;
  gone.body = "gone";
  // Put into the loaded list but not into the store, so its deletion is bound to fail while the
  // two real messages can succeed.
  app_->messages.push_back(gone);
  app_->selected_message_ids = {theirs_, own_, 9999};
  // Called directly, without the question, because the mixture of success and failure is the
  // subject here. The failure's text takes the place of the usual count, and the loaded list still
  // ends up empty.
  ma::delete_selected_messages(*app_);
  EXPECT_EQ(app_->status, "chat 0 does not exist");
  EXPECT_TRUE(app_->messages.empty());

  app_->selection_mode = true;
  app_->selected_message_ids.clear();
  ma::request_delete_selection(*app_, host_.ctx());
  EXPECT_FALSE(pending_delete()) << "an empty selection only ends selection mode";
  EXPECT_FALSE(app_->selection_mode);
}

// The width is 8 for each character plus 26, held between 78 and 130. "Cancel" gives 6 * 8 + 26 =
// 74 and is raised to 78; the 25 characters of the long text give 226 and are cut to 130; "Cancel
// all" falls between at 106. Counted in bytes, the Russian word would have 12 and come to 122.
TEST(SelectionBar, LabelsCountAndTheCancelLinkFitsItsWord) {
  EXPECT_EQ(ma::with_count("Forward", 3), "Forward 3");
  EXPECT_EQ(ma::with_count("Delete", 0), "Delete") << "the bare word while nothing is selected";
  EXPECT_EQ(ma::cancel_link_width("Cancel"), 78.0f);
  EXPECT_EQ(ma::cancel_link_width("Отмена"), 78.0f) << "counted in characters, not bytes";
  EXPECT_EQ(ma::cancel_link_width("a much longer cancel text"), 130.0f);
  EXPECT_EQ(ma::cancel_link_width("Cancel all"), 10 * 8.0f + 26.0f);
}

// Walks through the bar's three buttons in one session. Opening the picker and cancelling the
// delete question must both leave the selection as it was, while the bar's own cancel ends the
// mode and clears the ids without touching a message.
TEST_F(MessageActions, TheSelectionBarForwardsInIdOrderDeletesAfterAskingAndCancels) {
  const int64_t third = message("three", 1003, "msg-3", false);
  start();
  open_menu(third);
  click("message-menu-select");
  for (int i = 0; i < 20; ++i)
    frame(); // the bar and the markers slide in
  ASSERT_NE(probe("selection-forward"), nullptr);
  EXPECT_TRUE(probe("selection-forward")->enabled);
  // Picked last to first: the forward still lists them by id.
  click("selection-marker#" + std::to_string(theirs_));
  EXPECT_EQ(app_->selected_message_ids, (std::set<int64_t>{theirs_, third}));
  click("selection-forward");
  EXPECT_TRUE(app_->surfaces.forward_picker);
  EXPECT_EQ(app_->window_layer.forward_candidate_ids, (std::vector<int64_t>{theirs_, third}));
  // The picker is closed through its flag, and the frames after it let it leave the screen before
  // the next click on the bar.
  app_->surfaces.forward_picker = false;
  for (int i = 0; i < 20; ++i)
    frame();

  click("selection-delete");
  ASSERT_TRUE(pending_delete()) << "the bar asks before anything goes";
  EXPECT_EQ(pending_delete()->selection, (std::vector<int64_t>{theirs_, third}));
  EXPECT_FALSE(pending_delete()->for_everyone) << "a selection goes on this device only";
  click("message-delete-cancel");
  EXPECT_TRUE(app_->selection_mode);

  click("selection-cancel");
  EXPECT_FALSE(app_->selection_mode);
  EXPECT_TRUE(app_->selected_message_ids.empty());
  EXPECT_EQ(app_->messages.size(), 3u);
  for (int i = 0; i < 20; ++i)
    frame();
  EXPECT_EQ(probe("selection-forward"), nullptr) << "the bar slid away";
}

TEST_F(MessageActions, AnEmptySelectionShowsDisabledButtons) {
  start();
  open_menu(theirs_);
  click("message-menu-select");
  for (int i = 0; i < 20; ++i)
    frame();
  // For a moment nothing may be selected while the mode is still on.
  app_->selected_message_ids.clear();
  frame();
  // The records are fetched after the frame that drew the empty selection. `press` looks its
  // record up again for the same reason: a pointer from before a frame may describe an older
  // layout.
  const auto *forward = probe("selection-forward");
  const auto *remove = probe("selection-delete");
  ASSERT_TRUE(forward && remove);
  EXPECT_FALSE(forward->enabled);
  EXPECT_FALSE(remove->enabled);
  // Cancel must keep working with nothing selected, or the user would be stuck in selection mode.
  EXPECT_TRUE(probe("selection-cancel")->enabled);
}

TEST_F(MessageActions, StopLiveLocationEndsTheSharingOnTheServer) {
  fake::LocationDesk locations(api_);
  // The message and the live share opened at the fake desk are tied by the same server id,
  // "msg-live". The share has no end time, so the menu offers to stop it whatever the clock says.
  const int64_t live = message(live_location_body(std::nullopt, false), 1003, "msg-live", true);
  locations.open_live_message("msg-live", 0, "");
  start();
  open_menu(live);
  click("message-menu-stop-live");
  EXPECT_FALSE(app_->surfaces.message_context_menu);
  // The request goes out on another thread, so the test waits for it to arrive at the desk, for 20
  // s at the most. No frames are needed for that; only taking in the answer needs them.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (locations.actions().empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(locations.actions().size(), 1u);
  EXPECT_EQ(locations.actions()[0],
            R"({"action":"stop","duration_seconds":null,"source":null,"encrypted_payload":null})");

  // A text offers no stop.
  for (int i = 0; i < 20 && !app_->location.event_receivers.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Lets the app take in the answer to the stop request before the next menu is opened. The loop
    // is short, 20 turns of 5 ms, and ends as soon as no receiver is waiting.
    host_.run_frame([&](app::FrameHost &host) { app_->tick_locations(host, host.now()); });
  }
  open_menu(own_);
  EXPECT_EQ(probe("message-menu-stop-live"), nullptr);
}

// ---- older pages --------------------------------------------------------------------------------

class OlderPages : public MessageActions {
protected:
  // Wheel turns over the timeline until the view stands at the top of what is loaded.
  void scroll_to_top() {
    // The wheel acts on what lies under the pointer, so it has to be over the timeline first.
    host_.headless().move_pointer({700, 400});
    // The job may answer within the frame that started it.
    const std::size_t loaded = app_->messages.size();
    for (int i = 0;
         i < 200 && !app_->media_jobs.older_page_loading && app_->messages.size() == loaded; ++i) {
      // Each turn is far larger than the view is high, so few are needed. The loop stops on a
      // started page or a changed message count, and gives up after 200 turns, which is the
      // expected end when no page is allowed.
      host_.headless().scroll({0, 4000});
      frame();
    }
  }
  // Frames until the older page has been put in.
  void finish_older_page() {
    // The receiver is there for as long as a page is on its way, and a frame removes it once the
    // answer is in. The extra frame at the end draws the timeline with the new messages, so probes
    // see the final positions.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app_->media_jobs.older_page && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
    ASSERT_FALSE(app_->media_jobs.older_page);
    frame();
  }
  std::vector<int64_t> ids;
};

TEST_F(OlderPages, TheTopBringsThePageBeforeAndTheViewStaysOnTheOldFirstMessage) {
  for (int i = 0; i < 130; ++i)
    ids.push_back(message("old " + std::to_string(i), 100 + i, std::nullopt, i % 2 == 0));
  start();
  // There are 132 messages, 130 old ones and the two from `SetUp`. The newest 100 are loaded,
  // which are those two and "old 32" to "old 129". Order goes by time sent and not by id, as the
  // old ones were stored last.
  ASSERT_EQ(app_->messages.size(), 100u);
  const int64_t first_loaded = app_->messages.front().id;
  EXPECT_FALSE(app_->media_jobs.older_page_loading) << "a chat opens at its newest";

  scroll_to_top();
  finish_older_page();
  ASSERT_EQ(app_->messages.size(), 130u + 2u);
  EXPECT_EQ(app_->messages.front().body, "old 0");
  EXPECT_FALSE(app_->media_jobs.older_page_loading);
  const auto *kept = probe("timeline-message#" + std::to_string(first_loaded));
  ASSERT_NE(kept, nullptr) << "the message that was first stays in view";
  EXPECT_LT(kept->rect.min.y, 400.0f);
  // The page brought the remaining 32 messages, and nothing older exists, but the app can't tell
  // that yet. Only an empty page ends paging, which is why one more trip to the top is needed.
  EXPECT_TRUE(app_->older_history_available);

  // Back at the top once more: nothing older is left, and paging ends.
  scroll_to_top();
  finish_older_page();
  EXPECT_FALSE(app_->older_history_available);
  EXPECT_EQ(app_->messages.size(), 132u);
}

TEST_F(OlderPages, NoPageIsAskedInSelectionModeOrForAnEmptyChat) {
  for (int i = 0; i < 130; ++i)
    message("old " + std::to_string(i), 100 + i, std::nullopt, false);
  start();
  app_->selection_mode = true;
  // The selection holds one id so that the mode is on with something picked, as it would be in
  // use.
  app_->selected_message_ids = {app_->messages.back().id};
  scroll_to_top();
  EXPECT_FALSE(app_->media_jobs.older_page_loading);

  // One page at a time: a request while one runs starts nothing.
  app_->selection_mode = false;
  // The test keeps the sending end, which makes it the worker: the page stays on its way for
  // exactly as long as the test wants. Both the receiver and the loading flag are set, as for a
  // page that was really asked for.
  auto [running, receiver] = common::channel::Channel<app::OlderPageResult>::unbounded();
  app_->media_jobs.older_page.emplace(std::move(receiver));
  app_->media_jobs.older_page_loading = true;
  app_->request_older_messages();
  frame();
  EXPECT_NE(probe("timeline-loading-history"), nullptr) << "shown while the page is on its way";
  // Sending succeeds only while the receiver is still held. Had the second request put its own in
  // place, this would fail.
  ASSERT_TRUE(running.send(std::vector<Message>{}));
  frame();
  EXPECT_FALSE(app_->media_jobs.older_page) << "the running one answered, and no other was started";
  EXPECT_FALSE(app_->older_history_available) << "an empty page ends paging";

  // Paging was just switched off by the empty page, so it is switched on again. Otherwise that
  // flag, and not the empty list, would be what stops the request.
  app_->older_history_available = true;
  app_->messages.clear();
  app_->request_older_messages();
  EXPECT_FALSE(app_->media_jobs.older_page) << "nothing to page from";
}

TEST_F(MessageActions, AForwardsSenderIsFoundByIdFirstAndAnUnknownOneSaysSo) {
  namespace mb = screens::message_bubble;
  start();
  client_core::models::ChatMember bo;
  bo.public_user_id = 40;
  bo.username = "bo";
  client_core::models::ChatMember other_bo;
  other_bo.public_user_id = 41;
  other_bo.username = "@Bo";
  // One "bo" is a contact and the other, written "@Bo", is a member of the open chat. Both match
  // the name, and only the ids 40 and 41 tell them apart.
  app_->members_by_chat[group_] = {other_bo};
  app_->contacts = {bo};
  const auto &card = app_->user_card_member;

  // The id names bo, although another member took the username "@Bo".
  mb::ForwardOriginTarget sender{mb::ForwardOriginTarget::Kind::sender, "@bo", {}, 40, "@bo"};
  ma::open_forward_origin(*app_, host_.ctx(), sender);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->public_user_id, 40);

  // Without an id the username decides, ignoring case and "@".
  mb::ForwardOriginTarget by_name{mb::ForwardOriginTarget::Kind::sender, "@bo", {}, {}, "bo"};
  ma::open_forward_origin(*app_, host_.ctx(), by_name);
  ASSERT_TRUE(card);
  // With the id gone both people match, and the member of the open chat is taken before the
  // contact.
  EXPECT_EQ(card->public_user_id, 41);

  mb::ForwardOriginTarget nobody{mb::ForwardOriginTarget::Kind::sender, "@x", {}, {}, "x"};
  // Cleared first, so the text checked next can only come from this call.
  app_->status.clear();
  ma::open_forward_origin(*app_, host_.ctx(), nobody);
  EXPECT_EQ(app_->status, "Sender profile is unavailable");

  mb::ForwardOriginTarget channel{mb::ForwardOriginTarget::Kind::chat, "News", "r-news", {}, {}};
  ma::open_forward_origin(*app_, host_.ctx(), channel);
  EXPECT_EQ(app_->status, "Channel is not in your chat list: News");
}

TEST_F(MessageActions, SavingToSavedMessagesWaitsForTheChatThenForwards) {
  start();
  open_menu(theirs_);
  click("message-menu-save");
  EXPECT_EQ(app_->status, "Saved messages is still syncing. Try again in a few seconds.");
  EXPECT_TRUE(app_->surfaces.message_context_menu) << "left open for another try";

  // The chat arrives while the menu is still open, so the second click uses the same menu. This is
  // the retry the first message told the user to make.
  saved_messages_chat();
  frame();
  click("message-menu-save");
  EXPECT_FALSE(app_->surfaces.message_context_menu);
  EXPECT_EQ(app_->status, "Forwarding in background...");
  finish_send_jobs();
  const auto saved = log_.messages("r-saved");
  ASSERT_EQ(saved.size(), 1u) << (app_->toast ? app_->toast->text : app_->status);
  EXPECT_EQ(saved[0].forwarded_from_message_id, "msg-1");
}

// The third of five messages has no server id, so the server couldn't be told what to forward. The
// fourth and fifth could have gone, and their absence shows that the worker stops there and
// doesn't skip ahead.
TEST_F(MessageActions, TheForwardWorkerStopsAtTheFirstFailure) {
  const int64_t third = message("never synced", 1003, std::nullopt, true);
  const int64_t fourth = message("four", 1004, "msg-4", false);
  const int64_t fifth = message("five", 1005, "msg-5", false);
  start();
  const int64_t saved = saved_messages_chat();
  app_->start_forward_to_chat(saved, {theirs_, own_, third, fourth, fifth});
  finish_send_jobs();
  const auto forwarded = log_.messages("r-saved");
  ASSERT_EQ(forwarded.size(), 2u) << "the first two stay forwarded, the last two never go";
  EXPECT_EQ(forwarded[0].forwarded_from_message_id, "msg-1");
  EXPECT_EQ(forwarded[1].forwarded_from_message_id, "msg-2");
  // The failure comes as a toast: the target is not the open chat.
  ASSERT_TRUE(app_->toast);
  EXPECT_FALSE(app_->toast->text.empty());
  // This is the text a complete run of five would have given, so the toast can't be claiming
  // success.
  EXPECT_NE(app_->toast->text, "Forwarded 5 message(s).");
}

TEST_F(MessageActions, ASecurityNoticeIsNeitherForwardedNorSaved) {
  client_core::models::NewMessage notice;
  notice.chat_id = group_;
  notice.server_message_id = "msg-3";
  notice.author_name = "Velmora";
  notice.body = R"(VELMORA_EVENT:{"kind":"login","title_en":"New sign-in","body_en":"b",)"
                R"("title_ru":"t","body_ru":"b","code":"482913"})";
  notice.sent_at = 1003;
  auto stored = store().insert_message(notice);
  ASSERT_TRUE(stored);
  start();
  saved_messages_chat();
  ma::save_message_to_favorites(*app_, stored->id);
  EXPECT_EQ(app_->status, "Security notices cannot be forwarded");
  EXPECT_TRUE(app_->send_workers.empty());
  // An ordinary message goes along with the notice. The whole request is turned down; the picker
  // doesn't open for the remaining one.
  app_->open_forward_picker({theirs_, stored->id});
  EXPECT_FALSE(app_->surfaces.forward_picker);
  EXPECT_EQ(app_->status, "Security notices cannot be forwarded");
  // Deleting a notice stays possible. Its preview has to name it by title, again without the code.
  ma::request_delete_message(*app_, host_.ctx(), stored->id, false);
  ASSERT_TRUE(pending_delete());
  EXPECT_EQ(pending_delete()->text.find("482913"), std::string::npos) << pending_delete()->text;
  EXPECT_NE(pending_delete()->text.find("New sign-in"), std::string::npos)
      << pending_delete()->text;
}

// The menu's reaction picker: its search takes typed text, the emoji found is the reaction set at
// once, the menu closes, and the chip under the bubble shows the server's answer.
TEST_F(MessageActions, TheMenusReactionSearchFindsTheEmojiThatReactsAtOnce) {
  fake::MessageExtrasDesk extras(api_);
  start();
  // Draws frames until the condition holds, with a 2 ms pause for the workers in each round. After
  // 2000 rounds it gives up and reports the condition's last value, so the caller's assertion
  // fails and the test doesn't hang.
  const auto settle = [&](const std::function<bool()> &done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
    return done();
  };
  // The picker's data comes from the fake server, so the menu is opened only once it is there for
  // this message. Opened sooner, the search might not be usable yet.
  ASSERT_TRUE(settle([&] { return app_->reactions.picker_ready("msg-1"); }));
  open_menu(theirs_);
  ASSERT_NE(probe("emoji-search"), nullptr);
  EXPECT_TRUE(probe("emoji-search")->enabled);
  click("emoji-search");
  host_.headless().send(ui::toolkit::EventKind::text, "red heart");
  frame();
  frame();
  EXPECT_EQ(app_->emoji_picker.search, "red heart");
  // The heart is two code points, the sign and a variation selector. Probe ids are compared as
  // text, so leaving out the second would look for a different widget.
  const std::string heart = "\u2764\uFE0F";
  ASSERT_NE(probe("emoji-" + heart), nullptr);
  click("emoji-" + heart);
  EXPECT_FALSE(app_->surfaces.message_context_menu);
  // The chip's id spells out its state: the message, the emoji, a count of 1, and the mark for a
  // reaction of one's own. Finding it checks all four at once. It must be enabled too, so a chip
  // that is merely drawn doesn't end the wait.
  const std::string chip = "reaction-chip#" + std::to_string(theirs_) + "#" + heart + " 1#mine";
  EXPECT_TRUE(settle([&] { return probe(chip) != nullptr && probe(chip)->enabled; }));
}

} // namespace
} // namespace message_actions_test
