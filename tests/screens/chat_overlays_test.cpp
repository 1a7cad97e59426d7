// The chat area's overlays: the header with its buttons and the window widening, the group call
// strip, the pinned messages bar and the reply / edit / forward panel with its attachment chips.
// Pure rules first, then headless passes over a real SQLCipher store and the loopback fake API.
#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <thread>

#include "app/messenger_app.hpp"
#include "calls_ui/call_entry.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "screens/attachment_files.hpp"
#include "screens/chat_overlays.hpp"
#include "screens/composer.hpp"
#include "screens/message_pins.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/headless_frame_host.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/chat_rows.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
namespace co = screens::chat_overlays;
using app::MessengerApp;
using client_core::models::Attachment;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using client_core::models::Message;
using client_core::service::ClientCore;
using screens::message_pins::PinNavigation;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// ---- pure rules --------------------------------------------------------------------------------

TEST(PinNavigation, KeepsFollowsOrResetsTheShownPin) {
  // The navigator keeps the index together with the id list it belongs to. That lets update() look
  // up the shown id in a new list instead of trusting the old position.
  PinNavigation nav;
  EXPECT_EQ(nav.update(std::vector<int64_t>{10, 20, 30}), 0u);
  nav.index = 1; // 20 is shown
  EXPECT_EQ(nav.update(std::vector<int64_t>{10, 20, 30}), 1u) << "the same list keeps the index";
  // Pin 20 moves from index 1 to index 2 when 5 goes in front. Returning the old index would
  // switch the bar to pin 10 without a click.
  EXPECT_EQ(nav.update(std::vector<int64_t>{5, 10, 20, 30}), 2u)
      << "a pin inserted before it keeps the shown id";
  EXPECT_EQ(nav.ids, (std::vector<int64_t>{5, 10, 20, 30}));
  // With 20 gone there is no id to follow, so the index falls back to the first pin and not to a
  // neighbour of the removed one.
  EXPECT_EQ(nav.update(std::vector<int64_t>{5, 10, 30}), 0u) << "the shown pin removed";
  nav.index = 7; // out of the list
  EXPECT_EQ(nav.update(std::vector<int64_t>{5}), 0u);
  // An empty list also gives 0, so the returned index is no proof that a pin exists. Check the
  // list before indexing with it.
  EXPECT_EQ(nav.update(std::vector<int64_t>{}), 0u);
}

TEST(PinOrder, PinTimeThenSendTimeThenIdWithSecondsAsMilliseconds) {
  // Sets only the three fields that take part in the order; all others keep their defaults.
  const auto message = [](int64_t id, std::optional<int64_t> pinned_at, int64_t sent_at) {
    Message m;
    m.id = id;
    m.pinned_at = pinned_at;
    m.sent_at = sent_at;
    return m;
  };
  // Small times are seconds: a pin time of 1500 counts as 1 500 000 ms, after a send time of 2 s
  // and an id of 9; a time that overflows as milliseconds sorts first.
  const std::vector<Message> list{message(4, 1500, 0), message(3, std::nullopt, 2),
                                  message(1, 2000, 0), message(9, std::nullopt, 0),
                                  message(7, -99'000'000'000'000'000, 0)};
  std::vector<int64_t> ids;
  for (const auto &m : screens::message_pins::ordered_pinned_messages(list))
    ids.push_back(m.id);
  // The keys in milliseconds are 2 000 for message 3, 9 000 for message 9, 1 500 000 for 4 and 2
  // 000 000 for 1. Message 9 has neither a pin time nor a send time, so its id stands in and is
  // scaled as seconds too; left unscaled, 9 would sort before 2 000.
  EXPECT_EQ(ids, (std::vector<int64_t>{7, 3, 9, 4, 1}));

  // 1 700 000 000 s is 1 700 000 000 000 ms, before a pin at 1 700 000 000 500 ms; equal times go
  // to the smaller id; seconds near the 64-bit minimum overflow to it and sort first.
  const std::vector<Message> close{message(5, 1'700'000'000'500, 0), message(6, 1'700'000'000, 0),
                                   message(2, 1'700'000'000, 0),
                                   message(8, std::numeric_limits<int64_t>::min() + 1, 0)};
  ids.clear();
  for (const auto &m : screens::message_pins::ordered_pinned_messages(close))
    ids.push_back(m.id);
  // Messages 6 and 2 share the key 1 700 000 000 000 and 6 comes first in the input. Seeing 2
  // before 6 therefore proves the id decides a tie, not the input order.
  EXPECT_EQ(ids, (std::vector<int64_t>{8, 2, 6, 5}));
}

TEST(PinnedBarGeometry, WidthBoundsAndLabel) {
  // 230 and 520 are the narrowest and widest bar: a width of 100 is raised to the first, a width
  // of 2000 cut to the second.
  EXPECT_EQ(co::pin_bar_geometry(0, 100, 0).bar.width(), 230.0f);
  EXPECT_EQ(co::pin_bar_geometry(0, 2000, 0).bar.width(), 520.0f);
  // A column of 600 starting at x 14 leaves 600 − 520 = 80 points beside the widest bar, 40 on
  // each side, so the bar starts at 54.
  const auto g = co::pin_bar_geometry(14, 600, 50);
  EXPECT_EQ(g.bar.width(), 520.0f - 0.0f);
  EXPECT_EQ(g.bar.min.x, 14 + 40.0f);
  EXPECT_EQ(g.bar.min.y, 142.0f);
  EXPECT_EQ(g.bar.max.y, 166.0f);
  EXPECT_EQ(g.unpin.center().x, g.bar.max.x - 17);
  // The tab ends 4 points before the unpin button, so the two click areas never overlap here.
  EXPECT_EQ(g.tab.max.x, g.unpin.min.x - 4);
  // A single pin gets no counter. With more, the zero-based index is shown counting from one:
  // index 1 of 5 reads 2/5.
  EXPECT_EQ(co::pin_label("Pinned", 0, 1), "Pinned");
  EXPECT_EQ(co::pin_label("Pinned", 1, 5), "Pinned 2/5");
}

TEST(ChipGrid, HeightsAndEveryChipInsideThePanel) {
  // Five attachments in three columns: two rows, 46 + 32 × 2 + 6 + 10.
  const auto five = co::chip_grid(560, 5);
  EXPECT_EQ(five.columns, 3u);
  EXPECT_EQ(five.rows, 2u);
  EXPECT_EQ(five.height, 126.0f);
  // Without chips only the 46 points of the mode row remain; the padding of 10 is added only when
  // there is a chip row.
  EXPECT_EQ(co::chip_grid(560, 0).height, 46.0f);
  EXPECT_EQ(co::chip_grid(560, 1, true).height, 46.0f + 32 + 10 + co::chip_label_band);
  // At 500 points the panel width alone would give three columns but the inner width two: the
  // count is taken once, so the chips' rows are the rows the height holds.
  const auto wide_count = static_cast<int>((500.0f + 6) / 166);
  // At 500 points, 506 / 166 gives 3 columns, while the inner width gives 474 / 166, which
  // truncates to 2.
  const auto inner_count = static_cast<int>((500.0f - 32 + 6) / 166);
  ASSERT_NE(wide_count, inner_count);
  // The sweep also meets widths where the two counts differ, such as 494 and 501. A height
  // computed for three columns with chips laid out in two would push the last row out of the panel
  // there.
  for (float width = 60; width <= 1400; width += 7)
    for (std::size_t n = 1; n <= 11; ++n)
      for (const bool labelled : {false, true}) {
        const auto grid = co::chip_grid(width, n, labelled);
        // The panel's bottom is fixed and it grows upwards, so an error in the height moves the
        // top and with it every chip.
        const float top = 300 - grid.height; // the panel's bottom at 300
        const Rect panel{{20, top}, {20 + width, 300}};
        for (std::size_t i = 0; i < n; ++i) {
          // 20 is the panel's left edge and 16 the inner margin; chip_rect takes the left edge of
          // the chips, not of the panel.
          const Rect chip = co::chip_rect(grid, 20 + 16, top, i);
          // The last row must end above the 46 points of the mode row and 8 more. The 0.01 allows
          // for float rounding.
          EXPECT_LE(chip.max.y, panel.max.y - 46 - 8 + 0.01f) << width << " " << n << " " << i;
          EXPECT_GE(chip.min.y, panel.min.y);
          // Below 92 points the inner width, after two margins of 16, is under 60. The right edge
          // is not checked for such panels, only the vertical bounds.
          if (width >= 60 + 32) {
            EXPECT_LE(chip.max.x, panel.max.x - 16 + 0.01f) << width << " " << n << " " << i;
          }
        }
      }
}

TEST(HeaderRules, WindowSizesTitleAreaCountsAndStripText) {
  // The panel's share is 360 points: 1000 + 360 = 1360 and back again. Narrowing stops at 900, so
  // 1100 gives 900 and not 740. The height is never changed.
  EXPECT_EQ(co::widened_size({1000, 700}), (std::array<int, 2>{1360, 700}));
  EXPECT_EQ(co::narrowed_size({1360, 700}), (std::array<int, 2>{1000, 700}));
  EXPECT_EQ(co::narrowed_size({1100, 700}), (std::array<int, 2>{900, 700}));
  const Rect header{{0, 8}, {800, 82}};
  EXPECT_EQ(co::title_area_right(header, false), 640.0f);
  // The title ends 160 points before the header's right edge, or 204 with one more button: 800 −
  // 204 = 596. A header of 100 points would give a negative edge, which is held at 0.
  EXPECT_EQ(co::title_area_right(header, true), 596.0f);
  EXPECT_EQ(co::title_area_right({{0, 8}, {100, 82}}, true), 0.0f);
  // C2 B7 is the middle dot in UTF-8. The strip's words are passed in already translated, so the
  // function only joins them with the count.
  EXPECT_EQ(co::call_strip_text("Group call", "Participants", 3, "Join"),
            "Group call \xC2\xB7 Participants: 3 \xC2\xB7 Join");

  using screens::chat_rows::chat_member_count_text;
  struct Count {
    ChatKind kind;
    std::size_t n;
    const char *english;
    const char *russian;
  };
  // The Russian forms follow the last digits: 1 and 101 take the singular, 22 the form for two to
  // four, 0 and 112 the plural, since 11 to 14 are exceptions. English has the singular for
  // exactly 1, so 101 stays plural. A direct chat ignores the count.
  for (const Count &c : {Count{ChatKind::group, 0, "0 participants", "0 участников"},
                         Count{ChatKind::group, 1, "1 participant", "1 участник"},
                         Count{ChatKind::group, 22, "22 participants", "22 участника"},
                         Count{ChatKind::group, 112, "112 participants", "112 участников"},
                         Count{ChatKind::channel, 101, "101 subscribers", "101 подписчик"},
                         Count{ChatKind::channel, 1, "1 subscriber", "1 подписчик"},
                         Count{ChatKind::direct, 2, "Direct", "Личный чат"}}) {
    EXPECT_EQ(chat_member_count_text(true, c.kind, c.n), c.english);
    EXPECT_EQ(chat_member_count_text(false, c.kind, c.n), c.russian);
  }
}

TEST(EditAttachmentChips, FromPathsAndAttachmentsAndTheRemainingPaths) {
  namespace af = screens::attachment_files;
  const auto folder = velmora::testing::test_folder() / "chips";
  std::filesystem::create_directories(folder);
  const std::string photo = (folder / "Photo.JPG").string();
  // 2048 bytes make exactly 2.0 KB. The upper-case extension checks that the kind is found
  // regardless of letter case.
  std::ofstream(photo) << std::string(2048, 'x');
  // gone.mp4 is never written, yet it still gets the video kind below: the kind comes from the
  // name, only the size needs the file.
  const std::vector<std::string> paths{photo, (folder / "gone.mp4").string(),
                                       (folder / "bad\xFFname.txt").string()};
  // The byte FF cannot occur in UTF-8, so this name cannot be shown as text. The file is still
  // reached through its raw path, which is why its chip has the real size of 2 bytes.
  std::ofstream(paths[2]) << "12";
  const auto chips = af::chips_from_paths(paths, "files");
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].name, "Photo.JPG");
  EXPECT_EQ(chips[0].subtitle, "2.0 KB");
  EXPECT_EQ(chips[0].kind, af::AttachmentKind::image);
  EXPECT_EQ(chips[1].subtitle, "files") << "a file that is gone shows the files word";
  EXPECT_EQ(chips[1].kind, af::AttachmentKind::video);
  EXPECT_EQ(chips[2].name, "file") << "a name that is not text";
  EXPECT_EQ(chips[2].subtitle, "2 B");

  std::vector<Attachment> attachments(3);
  attachments[0].file_name = "a.ogg";
  // One byte over 3 MB still reads 3.0 MB, as the size is shown with one decimal.
  attachments[0].size_bytes = 3 * 1024 * 1024 + 1;
  // The spaces around the path are there to be trimmed: the remaining paths below must hold it
  // without them.
  attachments[0].local_path = "  /tmp/a.ogg ";
  attachments[1].file_name = "b.pdf";
  // A negative size is shown as 0 B.
  attachments[1].size_bytes = -5;
  attachments[1].local_path = "/tmp/b.pdf";
  // A path of nothing but spaces counts as no local copy, so this third attachment appears in
  // neither list of remaining paths below.
  attachments[2].local_path = "   ";
  const auto from_message = af::chips_from_attachments(attachments);
  EXPECT_EQ(from_message[0].subtitle, "3.0 MB");
  EXPECT_EQ(from_message[0].kind, af::AttachmentKind::audio);
  EXPECT_EQ(from_message[1].subtitle, "0 B");
  EXPECT_EQ(af::remaining_attachment_paths(attachments, 1),
            (std::vector<std::string>{"/tmp/a.ogg"}));
  EXPECT_EQ(af::remaining_attachment_paths(attachments, 0),
            (std::vector<std::string>{"/tmp/b.pdf"}));
}

// ---- the seams ---------------------------------------------------------------------------------

// The call screens' entry points as a test sees them.
struct RecordingCalls final : calls_ui::CallEntry {
  // Only the ids are kept. Tests compare the whole list, so a call placed twice or to the wrong
  // user shows up as well.
  std::vector<int64_t> voice_calls;
  std::vector<std::string> joined;
  void start_voice_call(calls_ui::CallScreens &, int64_t user_id, double) override {
    voice_calls.push_back(user_id);
  }
  void join_group_call(calls_ui::CallScreens &, const calls_ui::Call &call, ui::toolkit::Context &,
                       double) override {
    joined.push_back(call.id);
  }
};

// Answers in order; with none left the user cancels.
struct ScriptedDialog final : screens::file_dialog::FileDialog {
  // An answer is either the chosen paths or an error text. Queue it before the click that opens
  // the dialog; click() then waits for the pick to end before the test looks at the result.
  std::deque<std::expected<std::vector<std::string>, std::string>> answers;
  std::vector<screens::file_dialog::OpenFilesRequest> asked;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &request) override {
    // Recorded before the answer is chosen, so cancelled dialogs count in the number of requests
    // too.
    asked.push_back(request);
    // A cancel is an empty list and not an error: the panel must leave its files and the status
    // alone.
    if (answers.empty()) return std::vector<std::string>{};
    // Moved out before pop_front, which destroys the element at the front.
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
};

// ---- headless passes
// -----------------------------------------------------------------------------

constexpr int64_t self_id = 11;

// Runs the main screen without a window against a real store and the fake API. Fill the store
// first with chat(), members() and message(), then call start(), which hands the core to the app,
// then open() a chat and act with click() or frame(). Rows written after start() are not in what
// the app has already loaded, which some tests use on purpose.
class ChatOverlays : public ::testing::Test {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    velmora::testing::add_signed_in_account(*store, false); // ann, public id 11, "token-ann"
    // The core takes over the store here, so from now on it is reached through store() and no
    // longer through the local variable.
    core_.emplace(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint{api_.base_url(), ""});
    // Token and id must match the account put into the store, and both fakes need the user: one
    // answers for the chats, the other for the messages.
    chats_.add_user("token-ann", self_id, "ann");
    log_.add_user("token-ann", self_id, "ann");
    screen(1180);
  }
  // Jobs the frames started (the first read-receipt flush among them) end before the state goes.
  void TearDown() override {
    // Waits at most 1000 × 5 ms, five seconds. app_ is null when a test ended before start(),
    // hence the check.
    for (int i = 0; i < 1000 && app_ && app_->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The server's side of the chat. Its id must be the remote id the store has for the group, or
  // requests about the group would find nothing.
  void team_on_server() {
    fake::ChatEntry entry;
    entry.id = "r-team";
    entry.title = "Team";
    entry.kind = "group";
    chats_.add_chat(std::move(entry));
  }
  // Three pinned messages of the team, known to the server as msg-1 to msg-3.
  std::vector<int64_t> three_pins(int64_t group) {
    // The group must already be in the store; this adds the server's chat and messages that belong
    // to it. The returned ids are the store's, in the order of the pins.
    team_on_server();
    log_.seed("r-team", 3);
    std::vector<int64_t> ids;
    for (int i = 1; i <= 3; ++i) {
      // The send times 1001 to 1003 lie below those of the other messages a test adds, so the pins
      // are the oldest in the chat.
      ids.push_back(
          message(group, "pin " + std::to_string(i), 1000 + i, "msg-" + std::to_string(i)));
      EXPECT_TRUE(store().pin_message(group, ids.back()));
    }
    return ids;
  }
  // Takes effect with the next frame. The host does not resize itself on a window command, so a
  // test calls this to play the part of the window manager.
  void screen(float width) { host_.headless().input().screen_rect = {{0, 0}, {width, 760}}; }

  // The store changes owner in start(): before it the fixture's core holds it, afterwards the
  // app's. Helpers that go through here work in both phases.
  client_core::storage::SqliteStore &store() { return app_ ? app_->core->store() : core_->store(); }

  // Returns the store's own id, which differs from the remote id. 0 means the insert failed, with
  // a failure already recorded.
  int64_t chat(std::string remote, std::string title, ChatKind kind, bool system = false) {
    client_core::models::NewChat c;
    c.remote_id = std::move(remote);
    c.title = std::move(title);
    c.kind = kind;
    c.is_system = system;
    auto stored = store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  // Replaces the chat's whole member list, so every member has to be named in a single call. The
  // tuples are user id, status and last-seen label.
  void members(int64_t chat_id, std::vector<std::tuple<int64_t, std::string, std::string>> list) {
    std::vector<ChatMember> rows;
    for (auto &[id, status, seen] : list) {
      ChatMember m;
      m.chat_id = chat_id;
      m.public_user_id = id;
      m.username = "u" + std::to_string(id);
      m.status = status;
      m.last_seen_label = seen;
      rows.push_back(std::move(m));
    }
    ASSERT_TRUE(store().replace_chat_members(chat_id, rows));
  }
  int64_t message(int64_t chat_id, std::string body, int64_t sent_at,
                  std::optional<std::string> server_id = std::nullopt) {
    client_core::models::NewMessage m;
    m.chat_id = chat_id;
    // Without a server id the name is made from the send time, so such messages need different
    // times to get different ids.
    m.server_message_id = server_id ? *server_id : "local-" + std::to_string(sent_at);
    m.author_name = "bo";
    m.body = std::move(body);
    m.sent_at = sent_at;
    m.status = client_core::models::MessageStatus::read;
    auto stored = store().insert_message(m);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }

  void start() {
    // Moves the core out of the fixture, so start() can run only once per test.
    app_ = MessengerApp::new_with_core(host_, args_, std::nullopt, std::nullopt, std::move(*core_));
    // A moved-from optional still holds a value; the reset makes it plainly empty.
    core_.reset();
    // Fixed because the tests compare English text.
    app_->language = client_core::localization::AppLanguage::English;
    app_->chat_overlays.calls.entry = calls_;
    app_->chat_overlays.file_dialog = dialog_;
    // Without recording no widget rectangles are kept and probe() would find nothing.
    ui::probe::set_recording(host_.ctx(), true);
  }
  // Draws one frame right away, as probe() and painted() only know what a frame has drawn.
  void open(int64_t chat_id) {
    app_->select_chat(chat_id);
    frame();
  }
  // One pass: the sidebar and the chat area, then the window commands to the host.
  void frame() {
    host_.run_frame([&](app::FrameHost &host) {
      // Starts a new set of probe records before drawing, so a widget missing from this frame is
      // not found through an older one.
      ui::probe::begin_pass(host.ctx());
      velmora::testing::draw_main_screen(*app_, host.ctx(), host.now());
      // Sent after drawing because it is the clicks handled while drawing that ask for a new
      // window size.
      co::send_viewport_commands(*app_, host);
    });
  }
  const ui::probe::Record *probe(std::string_view id) { return ui::probe::find(host_.ctx(), id); }
  void click(std::string_view id) {
    const auto *record = probe(id);
    ASSERT_NE(record, nullptr) << id;
    // Copied out, since the frames below begin new probe passes and the record may not outlive
    // them.
    const Vec2 at = record->rect.center();
    // Moving, pressing and releasing each get a frame of their own, so the widget sees the hover,
    // then the press, then the release that makes it a click. The state a test reads afterwards is
    // that of the release frame.
    host_.headless().move_pointer(at);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    frame();
    // A file dialog answers on its own thread; a later frame takes its answer.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Without a file dialog this loop is skipped. With one it keeps drawing, because only a frame
    // takes over the answer; after ten seconds it gives up and leaves the failure to the test's
    // own checks.
    while (app_->chat_overlays.file_pick && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
  }
  // Reads the background layer only, so texts of menus and windows on other layers are not found
  // here.
  std::vector<std::string> painted_texts() {
    std::vector<std::string> out;
    const auto layer = ui::toolkit::LayerId::background();
    const auto &all = host_.headless().shapes(layer);
    // The shorter of the two lengths is used, so the loop stays inside the list and counts only
    // shapes the context reports for the layer.
    const std::size_t n = std::min(all.size(), host_.ctx().layer_shape_count(layer));
    for (std::size_t i = 0; i < n; ++i)
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape))
        if (t->galley && t->galley->job) out.push_back(t->galley->job->text);
    return out;
  }
  // Compares beginnings, so a text also matches when more follows it, as with the subtitle or a
  // cut preview.
  bool painted(std::string_view text) {
    for (const auto &t : painted_texts())
      if (t.starts_with(text)) return true;
    return false;
  }
  // Holds every size sent since the test began, not just the last frame's, so an unchanged count
  // proves that nothing was sent.
  std::vector<std::array<int, 2>> sizes_sent() const {
    std::vector<std::array<int, 2>> out;
    for (const auto &c : host_.commands())
      if (const auto *size = std::get_if<app::command::InnerSize>(&c.command))
        out.push_back({size->width, size->height});
    return out;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  // The order of these members matters: the chat directory and the message log are built on the
  // API and must go before it, and the app, declared after the host and the API, is destroyed
  // before both.
  fake::FakeApi api_;
  fake::ChatDirectory chats_{api_};
  fake::MessageLog log_{api_};
  std::optional<ClientCore> core_;
  velmora::testing::HeadlessFrameHost host_;
  std::vector<std::string> args_{"/usr/bin/Velmora"};
  std::unique_ptr<MessengerApp> app_;
  std::shared_ptr<RecordingCalls> calls_ = std::make_shared<RecordingCalls>();
  std::shared_ptr<ScriptedDialog> dialog_ = std::make_shared<ScriptedDialog>();
};

TEST_F(ChatOverlays, HeaderButtonsFollowTheKindOfChat) {
  const int64_t saved = chat("r-saved", "Saved messages", ChatKind::direct, true);
  const int64_t channel = chat("r-news", "News", ChatKind::channel);
  const int64_t group = chat("r-team", "Team", ChatKind::group);
  start();
  struct Case {
    int64_t chat;
    bool call;
    bool rooms;
    float reserve;
  };
  // A system chat offers neither calls nor voice rooms, a channel only rooms, a group only calls.
  // The last number is the width the title leaves free.
  for (const Case c : {Case{saved, false, false, 160}, Case{channel, false, true, 204},
                       Case{group, true, false, 204}}) {
    open(c.chat);
    for (const char *id : {"chat-header-more", "chat-header-info", "chat-header-search"})
      EXPECT_NE(probe(id), nullptr) << id << " " << c.chat;
    EXPECT_EQ(probe("chat-header-call") != nullptr, c.call) << c.chat;
    EXPECT_EQ(probe("chat-header-voice-rooms") != nullptr, c.rooms) << c.chat;
    const auto *more = probe("chat-header-more");
    ASSERT_NE(more, nullptr);
    // The header's right edge is not recorded, so it is derived from the last button, which ends
    // 18 points before it.
    const float hx1 = more->rect.max.x + 18;
    EXPECT_EQ(probe("chat-header-open-info")->rect.max.x, hx1 - c.reserve) << c.chat;
    const auto *controls = probe("chat-header-controls");
    // The extra button takes 44 points, 186 − 142, the same step as between the reserves 160 and
    // 204. The title's click area therefore ends 18 points before the buttons.
    EXPECT_EQ(controls->rect.min.x, hx1 - (c.call || c.rooms ? 186.0f : 142.0f));
  }
  // The loop ended on the group, which has no voice rooms button.
  open(channel);
  click("chat-header-voice-rooms");
  EXPECT_EQ(app_->calls.ui.rooms.sidebar_chat, channel);
  click("chat-header-search");
  EXPECT_TRUE(app_->chat_overlays.search_in_chat_open);
  click("chat-header-more");
  EXPECT_TRUE(app_->surfaces.chat_more_menu);
  // Looked up again, as the click drew several frames since the last lookup.
  const auto *more = probe("chat-header-more");
  EXPECT_EQ(app_->window_layer.chat_more_menu_anchor.x, more->rect.max.x - 318);
  EXPECT_EQ(app_->window_layer.chat_more_menu_anchor.y, more->rect.max.y + 8);
}

TEST_F(ChatOverlays, SubtitleCountsMembersShowsTypingAndPresence) {
  const int64_t group = chat("r-team", "Team", ChatKind::group);
  const int64_t direct = chat("r-bo", "Bo", ChatKind::direct);
  const int64_t seen = chat("r-cy", "Cy", ChatKind::direct);
  const int64_t alone = chat("r-me", "Me", ChatKind::direct);
  const int64_t effect = chat("r-fx", "Glow", ChatKind::group);
  // Neither offline nor away counts as online, and the part with 0 is shown all the same.
  members(group, {{self_id, "offline", ""}, {12, "away", ""}});
  // The partner's label is blank, so the subtitle must fall back to the kind of chat and not show
  // an empty line.
  members(direct, {{self_id, "online", ""}, {12, "offline", "   "}});
  members(seen, {{12, "offline", "was online recently"}});
  members(alone, {{self_id, "online", ""}});
  // Written with SQL so that the broken value reaches the app as it is, and before start() so that
  // it is loaded with the chats.
  ASSERT_TRUE(store().connection().execute_batch(
      "UPDATE chats SET profile_background = '#112233;fx1={not json' WHERE id = " +
      std::to_string(effect) + ";"));
  start();
  open(group);
  EXPECT_TRUE(painted("2 participants, 0 online")) << "the online part stays at 0";
  // The key joins the chat's remote id and the user's id. While the notice stands, typing takes
  // the place of the member count.
  app_->typing_notices["r-team:12"] = {"r-team", "bo", "Bo", 12, 1e12};
  frame();
  EXPECT_TRUE(painted("Bo is typing..."));
  open(direct);
  EXPECT_TRUE(painted("Direct")) << "blank presence";
  open(seen);
  EXPECT_TRUE(painted("was online recently"));
  open(alone);
  EXPECT_TRUE(painted("Direct")) << "the only member is the user";
  open(effect);
  // A malformed effect value leaves the title plain: one text, every glyph in the title colour.
  const auto layer = ui::toolkit::LayerId::background();
  const auto &all = host_.headless().shapes(layer);
  const ui::toolkit::TextShape *title = nullptr;
  for (std::size_t i = 0; i < std::min(all.size(), host_.ctx().layer_shape_count(layer)); ++i)
    if (const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape))
      if (t->galley && t->galley->job && t->galley->job->text == "Glow") title = t;
  ASSERT_NE(title, nullptr);
  // An effect would colour the glyphs themselves, so every vertex is compared with the colour the
  // text was given as a whole.
  for (const auto &row : title->galley->rows)
    for (const auto &v : row.mesh.vertices)
      EXPECT_EQ(v.color, title->fallback_color);
}

TEST_F(ChatOverlays, ChatInfoWidensAndNarrowsTheWindow) {
  const int64_t group = chat("r-team", "Team", ChatKind::group);
  screen(1000);
  start();
  open(group);
  click("chat-header-info");
  EXPECT_TRUE(app_->surfaces.chat_info && app_->chat_info.docked);
  // 1000 + 360 = 1360; the height of 760 is sent along unchanged.
  ASSERT_EQ(sizes_sent(), (std::vector<std::array<int, 2>>{{1360, 760}}));
  screen(1360); // the window took the size
  frame();
  click("chat-header-info");
  EXPECT_FALSE(app_->surfaces.chat_info);
  EXPECT_FALSE(app_->chat_info.docked);
  // Closing the docked panel gives the 360 points back.
  EXPECT_EQ(sizes_sent().back(), (std::array<int, 2>{1000, 760}));
  screen(1000);
  frame();

  // Docked again, then the title: the floating window, and the width given back.
  click("chat-header-info");
  screen(1360);
  frame();
  // The title opens the same panel as a floating window: it stays open but is no longer docked, so
  // the widened width has to be returned.
  click("chat-header-open-info");
  EXPECT_TRUE(app_->surfaces.chat_info);
  EXPECT_FALSE(app_->chat_info.docked);
  EXPECT_FALSE(app_->chat_info.widened);
  EXPECT_EQ(sizes_sent().back(), (std::array<int, 2>{1000, 760}));
  screen(1000);
  frame();

  // A window that refused to grow is not narrowed when the panel closes.
  app_->surfaces.chat_info = false;
  // Asks for 1360 once more, the fifth size of this test. The screen stays at 1000 in the next
  // frame, which is how the app can tell that the window did not grow.
  click("chat-header-info");
  frame();
  EXPECT_EQ(sizes_sent().size(), 5u);
  click("chat-header-info");
  EXPECT_FALSE(app_->surfaces.chat_info);
  EXPECT_FALSE(app_->chat_info.widened);
  // Still five sizes. Narrowing without having grown would have shrunk the user's window from 1000
  // to 900.
  EXPECT_EQ(sizes_sent().size(), 5u);
}

TEST_F(ChatOverlays, CallReloadsMembersAndFindsThePartner) {
  const int64_t alone = chat("r-me", "Me", ChatKind::direct);
  const int64_t direct = chat("r-bo", "Bo", ChatKind::direct);
  const int64_t group = chat("r-team", "Team", ChatKind::group);
  members(alone, {{self_id, "online", ""}});
  start();
  // Tells the call screens who the user is, so that the partner can be told apart in the member
  // list.
  app_->chat_overlays.calls.call_user_id = self_id;
  open(alone);
  click("chat-header-call");
  // The user is the only member, so there is nobody to call: the status says so and the call entry
  // is not reached.
  EXPECT_EQ(app_->status, "Could not load the chat participant");
  EXPECT_TRUE(calls_->voice_calls.empty());

  // The partner arrived in the store since the chats were loaded: Call reads the members again.
  members(direct, {{self_id, "online", ""}, {12, "offline", ""}});
  open(direct);
  // The app loaded its chats in start(), before these members were stored, so its own list is
  // still empty.
  EXPECT_EQ(app_->members_by_chat[direct].size(), 0u);
  click("chat-header-call");
  EXPECT_EQ(app_->members_by_chat[direct].size(), 2u);
  EXPECT_EQ(calls_->voice_calls, (std::vector<int64_t>{12}));

  // A group needs no partner: the button opens the group call window for this chat, and the voice
  // call list is not involved.
  open(group);
  click("chat-header-call");
  EXPECT_EQ(app_->chat_overlays.calls.group_call_window_chat_id, group);
  EXPECT_FALSE(app_->chat_overlays.calls.group_call_choosing_user);
}

TEST_F(ChatOverlays, CallStripFromTheSecondListReturnsTheUser) {
  const int64_t group = chat("r-team", "Team", ChatKind::group);
  const int64_t other = chat("r-else", "Else", ChatKind::group);
  start();
  auto &calls = app_->chat_overlays.calls;
  calls.call_user_id = self_id;
  calls_ui::Call call;
  call.id = "call-7";
  // Calls name their chat by remote id, so the strip has to be matched through that and not
  // through the store's id.
  call.chat_id = "r-team";
  for (const auto &[user, joined] :
       {std::pair{int64_t{12}, true}, {self_id, true}, {int64_t{13}, false}}) {
    client_core::call_types::CallMember member;
    member.user_id = user;
    member.joined = joined;
    call.members.push_back(member);
  }
  calls.group_calls.push_back(call);
  open(other);
  EXPECT_EQ(probe("group-call-widget"), nullptr);
  open(group);
  const auto *strip = probe("group-call-widget");
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->rect.height(), 44.0f);
  // Three members are listed but only 12 and the user have joined, so the count is 2. The user
  // being among them turns Join into Return.
  EXPECT_TRUE(painted("Group call \xC2\xB7 Participants: 2 \xC2\xB7 Return"));
  click("group-call-widget");
  // Return goes through the same entry point as Join.
  EXPECT_EQ(calls_->joined, (std::vector<std::string>{"call-7"}));

  // Index 1 is the user, by the order of the loop above. With them out, one participant is left
  // and the strip offers Join.
  calls.group_calls[0].members[1].joined = false;
  frame();
  EXPECT_TRUE(painted("Group call \xC2\xB7 Participants: 1 \xC2\xB7 Join"));
}

TEST_F(ChatOverlays, PinnedBarCyclesLoadsJumpsAndUnpins) {
  const int64_t group = chat("r-team", "Team", ChatKind::group);
  const std::vector<int64_t> ids = three_pins(group);
  // Newer than the pins and enough of them to push the pins off the page loaded on opening. The
  // jump below therefore has to load another page.
  for (int i = 0; i < 150; ++i)
    message(group, "filler " + std::to_string(i), 5000 + i);
  start();
  open(group);
  ASSERT_EQ(app_->pinned_messages.size(), 3u);
  EXPECT_TRUE(std::ranges::none_of(app_->messages, [&](const Message &m) {
    return m.id == ids[0];
  })) << "the first pins are older than the loaded page";
  EXPECT_TRUE(painted("Pinned 1/3"));
  EXPECT_TRUE(painted("pin 1"));

  // Sets the bar to the last pin directly, so that the click shows the wrap-around.
  app_->chat_overlays.pin_navigation[group].index = 2;
  frame();
  EXPECT_TRUE(painted("Pinned 3/3"));
  app_->chat_overlays.pin_navigation[group].follow = true;
  click("pinned-cascade-tab");
  // The target is set in the release frame after the timeline was drawn, so it can still be read
  // here; the next frame uses it up.
  EXPECT_EQ(app_->chat_overlays.scroll_to_message_id, ids[2]) << "the click jumps to the third";
  frame();
  // From index 2 of 3 the next one is 0.
  EXPECT_TRUE(painted("Pinned 1/3")) << "after the third pin the bar starts over";
  EXPECT_FALSE(app_->chat_overlays.scroll_to_message_id) << "the timeline took the target";
  EXPECT_FALSE(app_->chat_overlays.pin_navigation[group].follow);
  // Holding the view at the newest message would pull it away from the pin just jumped to.
  EXPECT_FALSE(app_->keep_messages_at_newest);
  EXPECT_TRUE(std::ranges::any_of(app_->messages, [&](const Message &m) { return m.id == ids[2]; }))
      << "the page around the pin was loaded";

  // The page load fails (the chat went from the store): the messages stay, the target is set.
  const auto kept = app_->messages;
  // With foreign keys off only the chat's row goes; the rows that refer to it neither block the
  // delete nor vanish with it.
  ASSERT_TRUE(store().connection().execute_batch("PRAGMA foreign_keys = OFF; DELETE FROM chats "
                                                 "WHERE id = " +
                                                 std::to_string(group) + ";"));
  // Set back to true, so that false at the end must come from this click.
  app_->keep_messages_at_newest = true;
  click("pinned-cascade-tab");
  // The bar stood at 1/3 after the wrap, so the target is the first pin.
  EXPECT_EQ(app_->chat_overlays.scroll_to_message_id, ids[0]);
  EXPECT_EQ(app_->messages.size(), kept.size());
  EXPECT_FALSE(app_->keep_messages_at_newest);
}

TEST_F(ChatOverlays, UnpinThroughTheServerRestartsTheBar) {
  const int64_t group = chat("r-team", "Team", ChatKind::group);
  const std::vector<int64_t> ids = three_pins(group);
  start();
  open(group);
  app_->chat_overlays.pin_navigation[group].index = 1;
  frame();
  ASSERT_TRUE(painted("Pinned 2/3"));
  // Unpins the one shown, at index 1, which the server knows as msg-2.
  click("pinned-cascade-unpin");
  EXPECT_EQ(app_->status, "Message unpinned.");
  frame();
  // Keeping index 1 would show the third pin as 2/2; instead the bar starts over at the first.
  EXPECT_TRUE(painted("Pinned 1/2")) << "a fresh navigator shows the first pin";
  EXPECT_TRUE(painted("pin 1"));
  const auto logged = log_.messages("r-team");
  ASSERT_EQ(logged.size(), 3u);
  // The log keeps all three messages in their seeded order and only the flag of the second
  // changes: unpinning deletes nothing.
  EXPECT_FALSE(logged[1].pinned);
  EXPECT_EQ(app_->chat_overlays.pin_navigation[group].ids, (std::vector<int64_t>{ids[0], ids[2]}));

  // A refusal of the server is the status, and the pin stays.
  api_.route("POST", "/messenger/chats/r-team/pin-message",
             fake::Reply::json(403, R"({"error":"nope"})"));
  // The route set above now answers for unpinning with 403. The pin must leave the bar only after
  // the server has agreed.
  click("pinned-cascade-unpin");
  EXPECT_NE(app_->status, "Message unpinned.");
  EXPECT_TRUE(painted("Pinned 1/2"));
}

TEST_F(ChatOverlays, TheTimelineJumpsToALoadedTarget) {
  const int64_t group = chat("r-team", "Team", ChatKind::group);
  std::vector<int64_t> ids;
  // A chat opens at its newest messages, and sixty rows do not fit in 760 points, so the first
  // ones start out of view.
  for (int i = 0; i < 60; ++i)
    ids.push_back(message(group, "row " + std::to_string(i), 100 + i));
  start();
  open(group);
  frame();
  EXPECT_FALSE(painted("row 0 ") || painted("row 0\n"));
  app_->chat_overlays.scroll_to_message_id = ids[1];
  frame();
  EXPECT_TRUE(painted("row 1"));
  // A target is used once; left set, it would hold the view in place on every later frame.
  EXPECT_FALSE(app_->chat_overlays.scroll_to_message_id);
  // A target that is not loaded moves nothing.
  app_->chat_overlays.scroll_to_message_id = 999999;
  frame();
  EXPECT_TRUE(painted("row 1"));
}

// Adds a message with files to the chat overlay fixture. The message is put straight into the
// app's loaded list and not into the store, so a reload of the messages would drop it.
class EditPanel : public ChatOverlays {
protected:
  // A message of the open chat with three attachments, the second without a local copy.
  void edit_message_with_files(bool second_local = false) {
    const auto folder = velmora::testing::test_folder() / "media";
    std::filesystem::create_directories(folder);
    for (const char *name : {"one.png", "two.mp4", "three.pdf", "new.ogg", "other.txt"})
      std::ofstream(folder / name) << name;
    Message m;
    m.id = 500;
    // A chat must be open before this is called, as the current chat id is read without a check.
    m.chat_id = *app_->current_chat_id;
    m.body = "the edited text";
    m.outgoing = true;
    const char *names[] = {"one.png", "two.mp4", "three.pdf"};
    for (int i = 0; i < 3; ++i) {
      Attachment a;
      a.file_name = names[i];
      a.size_bytes = 1000;
      // The paths are padded with spaces, so the comparisons with media() pass only if the panel
      // trims them.
      a.local_path = i == 1 && !second_local ? "" : " " + (folder / names[i]).string() + " ";
      m.attachments.push_back(a);
    }
    app_->messages.push_back(m);
    app_->editing_message_id = 500;
    frame();
  }
  std::string media(const char *name) {
    return (velmora::testing::test_folder() / "media" / name).string();
  }
};

TEST_F(EditPanel, ChipsReplaceRemoveAndReset) {
  const int64_t direct = chat("r-bo", "Bo", ChatKind::direct);
  start();
  open(direct);
  edit_message_with_files();
  EXPECT_TRUE(painted("Editing"));
  EXPECT_TRUE(painted("the edited text"));
  ASSERT_NE(probe("edit-attachment-chip#2"), nullptr);
  EXPECT_TRUE(painted("three.pdf"));

  // Replacing one file while another has no local copy is refused and changes nothing.
  dialog_->answers.push_back(std::vector<std::string>{media("new.ogg")});
  // The second attachment has no local path, so a full replacement list cannot be built. The
  // dialog is still asked and its answer is thrown away.
  click("edit-attachment-chip#0");
  EXPECT_EQ(app_->status, "Download the other files before replacing one attachment.");
  EXPECT_FALSE(app_->chat_overlays.replacing_attachments);
  EXPECT_TRUE(app_->chat_overlays.replacement_files.empty());

  // Removing one builds the list from the local paths there are.
  click("edit-attachment-remove#2");
  EXPECT_TRUE(app_->chat_overlays.replacing_attachments);
  EXPECT_EQ(app_->chat_overlays.replacement_files, (std::vector<std::string>{media("one.png")}));
  frame();
  EXPECT_TRUE(painted("Selected files:"));
  EXPECT_TRUE(painted("files: 1"));
  EXPECT_EQ(probe("edit-attachment-chip#1"), nullptr);

  // In replace mode a chip click replaces its entry; a cancelled dialog changes nothing.
  dialog_->answers.push_back(std::vector<std::string>{media("new.ogg"), media("other.txt")});
  click("edit-attachment-chip#0");
  EXPECT_EQ(app_->chat_overlays.replacement_files, (std::vector<std::string>{media("new.ogg")}));
  // No answer is left in the script, so this one is a cancel.
  click("edit-attachment-chip#0");
  EXPECT_EQ(app_->chat_overlays.replacement_files, (std::vector<std::string>{media("new.ogg")}));
  // One request each for the refused click, the replacement and the cancel.
  EXPECT_EQ(dialog_->asked.size(), 3u);
  EXPECT_FALSE(dialog_->asked.back().filter) << "no file-type filter";

  // Every file removed: one row with "No files" and a count of 0.
  click("edit-attachment-remove#0");
  EXPECT_TRUE(app_->chat_overlays.replacing_attachments);
  EXPECT_TRUE(app_->chat_overlays.replacement_files.empty());
  frame();
  EXPECT_TRUE(painted("No files"));
  EXPECT_TRUE(painted("files: 0"));

  // Leaving replace mode brings back the message's own three attachments, which were never
  // changed.
  click("edit-replace-reset");
  EXPECT_FALSE(app_->chat_overlays.replacing_attachments);
  frame();
  EXPECT_TRUE(painted("Replace files"));
  EXPECT_NE(probe("edit-attachment-chip#2"), nullptr);
}

TEST_F(EditPanel, RemovingTheOnlyFileLeavesAnEmptyListNotTheOldFile) {
  const int64_t direct = chat("r-bo", "Bo", ChatKind::direct);
  start();
  open(direct);
  edit_message_with_files(true);
  // Cut down to a single file with a local copy, so that removing it leaves nothing.
  app_->messages.back().attachments.resize(1);
  frame();
  EXPECT_FALSE(painted("Selected files:"));
  click("edit-attachment-remove#0");
  EXPECT_TRUE(app_->chat_overlays.replacing_attachments);
  EXPECT_TRUE(app_->chat_overlays.replacement_files.empty());
  frame();
  EXPECT_TRUE(painted("Selected files:"));
  EXPECT_TRUE(painted("No files"));
  EXPECT_EQ(probe("edit-attachment-chip#0"), nullptr) << "the old file is not shown again";
}

TEST_F(EditPanel, ReplaceFilesAndReplacingOneWithAllLocal) {
  const int64_t direct = chat("r-bo", "Bo", ChatKind::direct);
  start();
  open(direct);
  edit_message_with_files(true);
  click("edit-replace-files"); // cancelled
  EXPECT_FALSE(app_->chat_overlays.replacing_attachments);
  // An error, unlike a cancel, reaches the user: its text becomes the status as it is.
  dialog_->answers.push_back(std::unexpected(std::string("File dialog: no portal")));
  click("edit-replace-files");
  EXPECT_FALSE(app_->chat_overlays.replacing_attachments);
  EXPECT_EQ(app_->status, "File dialog: no portal");

  // With all files local the replacement keeps its place: the new file stands in the middle and
  // the neighbours keep their order.
  dialog_->answers.push_back(std::vector<std::string>{media("new.ogg")});
  click("edit-attachment-chip#1");
  EXPECT_EQ(app_->chat_overlays.replacement_files,
            (std::vector<std::string>{media("one.png"), media("new.ogg"), media("three.pdf")}));

  // Here the whole list is replaced, with every chosen file in the order of the answer.
  dialog_->answers.push_back(std::vector<std::string>{media("other.txt"), media("new.ogg")});
  click("edit-replace-files");
  EXPECT_EQ(app_->chat_overlays.replacement_files,
            (std::vector<std::string>{media("other.txt"), media("new.ogg")}));

  // Cancel must clear the replacement files along with the edit, or they would carry over to the
  // next message being edited.
  click("composer-mode-cancel");
  EXPECT_FALSE(app_->editing_message_id);
  EXPECT_FALSE(app_->chat_overlays.replacing_attachments);
  EXPECT_TRUE(app_->chat_overlays.replacement_files.empty());
}

TEST_F(EditPanel, PanelHeightAndForwardCancel) {
  const int64_t direct = chat("r-bo", "Bo", ChatKind::direct);
  start();
  open(direct);
  // Five attachments in a panel whose inner width takes three columns.
  Message m;
  m.id = 600;
  m.chat_id = direct;
  m.body = "five files";
  m.attachments.resize(5);
  app_->messages.push_back(m);
  app_->editing_message_id = 600;
  // 365.8 and the two margins of 14 are what the rest of the screen takes from the width.
  screen(365.8f + 14 * 2 + 560); // the content column 560 wide
  frame();
  const auto *cancel = probe("composer-mode-cancel");
  const auto *chip = probe("edit-attachment-chip#0");
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(chip, nullptr);
  // The cancel button sits in the middle of the 46-point mode row at the panel's bottom, so the
  // edge is 23 below its centre.
  const float bottom = cancel->rect.center().y + 23;
  // The first chip starts 2 points below the panel's top. 126 is two chip rows: 46 + 32 × 2 + 6 +
  // 10.
  EXPECT_NEAR(bottom - (chip->rect.min.y - 2), 126.0f, 0.01f);
  EXPECT_NE(probe("edit-attachment-chip#4"), nullptr);
  // With three columns chip 3 opens the second row, one chip of 32 and a gap of 6 further down.
  EXPECT_NEAR(probe("edit-attachment-chip#3")->rect.min.y, chip->rect.min.y + 38, 0.01f);

  // Forward mode: Cancel empties the ids and the preview though nothing is edited.
  app_->editing_message_id.reset();
  // These ids belong to no loaded message; the count comes from the ids and the body from the
  // stored preview text.
  app_->window_layer.pending_forward_ids = {1, 2};
  app_->window_layer.pending_forward_preview = "two lines";
  frame();
  EXPECT_TRUE(painted("Forwarding messages: 2"));
  const auto preview = screens::composer::composer_mode_preview(*app_);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->body, "two lines");
  click("composer-mode-cancel");
  EXPECT_TRUE(app_->window_layer.pending_forward_ids.empty());
  EXPECT_TRUE(app_->window_layer.pending_forward_preview.empty());
  EXPECT_FALSE(screens::composer::composer_mode_preview(*app_));

  // A reply whose message is not loaded gives no panel by itself.
  app_->reply_to_message_id = 999;
  EXPECT_FALSE(screens::composer::composer_mode_preview(*app_));
  // Message 600 is still in the loaded list, so this reply finds its message and gets a panel.
  app_->reply_to_message_id = 600;
  EXPECT_EQ(screens::composer::composer_mode_preview(*app_)->title, "Replying");
}

} // namespace
