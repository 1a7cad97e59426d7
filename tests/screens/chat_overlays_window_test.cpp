// The chat area's overlays in a real window on the test's X server: a header with its buttons,
// the pinned bar and a group call strip; the edit panel with its attachment chips. Loose
// screenshots of both, and XTest clicks on the bar, the strip, a button and the chips.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace chat_overlays_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;

// Stands in for the real call entry: joining a group call only notes the call's id, and starting a
// voice call does nothing, so a click can be checked without any call being set up.
struct RecordingCalls final : calls_ui::CallEntry {
  std::vector<std::string> joined;
  void start_voice_call(calls_ui::CallScreens &, int64_t, double) override {}
  void join_group_call(calls_ui::CallScreens &, const calls_ui::Call &call, Context &,
                       double) override {
    joined.push_back(call.id);
  }
};

// Answers each open request with the oldest queued list of paths. An empty queue gives an empty
// list and not an error, which is how a dialog closed without a choice looks.
struct ScriptedDialog final : screens::file_dialog::FileDialog {
  std::deque<std::vector<std::string>> answers;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &) override {
    if (answers.empty()) return std::vector<std::string>{};
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
};

class ChatOverlaysOnScreen : public MainScreenWindow {
protected:
  // The order matters: the window opens first, the store is filled next, and start() then takes
  // the store by move, so nothing can be written through it afterwards. The fakes and the call go
  // in last because they are set on the app.
  void SetUp() override {
    window_layer = false; // the main screen alone
    open_window(1000, 640);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    client_core::models::NewChat c;
    c.remote_id = "r-design";
    c.title = "Design team";
    c.kind = ChatKind::group;
    design = store->upsert_remote_chat(c)->id;
    // The server id is built from the time, such as "s-1700000060", so each message needs a time
    // of its own to keep the ids distinct. The local id comes back for pinning.
    const auto message = [&](std::string author, std::string body, int64_t at, bool outgoing) {
      client_core::models::NewMessage m;
      m.chat_id = design;
      m.server_message_id = "s-" + std::to_string(at);
      m.author_name = std::move(author);
      m.body = std::move(body);
      m.sent_at = at;
      m.outgoing = outgoing;
      m.status = MessageStatus::read;
      return store->insert_message(m)->id;
    };
    // Only the first and third ids are kept, so the chat has two pins with an unpinned message
    // between them.
    pins.push_back(message("mia", "Release checklist is in the wiki.", 1'700'000'000, false));
    message("me", "Thanks, reading it now.", 1'700'000'060, true);
    pins.push_back(message("bo", "Standup moves to 10:30 tomorrow.", 1'700'000'120, false));
    for (const int64_t id : pins)
      ASSERT_TRUE(store->pin_message(design, id));
    std::vector<client_core::models::ChatMember> members;
    for (const auto &[id, status] :
         {std::pair{int64_t{11}, "online"}, {int64_t{12}, "online"}, {int64_t{13}, "offline"}}) {
      client_core::models::ChatMember m;
      m.chat_id = design;
      m.public_user_id = id;
      m.username = "u" + std::to_string(id);
      m.status = status;
      members.push_back(m);
    }
    ASSERT_TRUE(store->replace_chat_members(design, members));

    start(std::move(*store), std::nullopt);
    // The app shares these two objects with the fixture, so a test can queue answers and read the
    // recorded ids while the app uses them.
    app->chat_overlays.calls.entry = calls;
    app->chat_overlays.file_dialog = dialog;
    // The user here is 11 while the call's members are 12 and 13, so the call is one this user has
    // not joined and the strip has something to join.
    app->chat_overlays.calls.call_user_id = 11;
    calls_ui::Call call;
    call.id = "call-1";
    // The call names its chat by the remote id, not by the local number in design.
    call.chat_id = "r-design";
    for (const int64_t user : {12, 13}) {
      client_core::call_types::CallMember member;
      member.user_id = user;
      member.joined = true;
      call.members.push_back(member);
    }
    app->chat_overlays.calls.calls.push_back(call);
    app->select_chat(design);
    settle();
  }

  // Parks the pointer 10 pixels from the bottom right corner of the 1000 x 640 window, so that no
  // hover effect on the header or the panel gets into a screenshot.
  void pointer_away() {
    move_pointer(origin[0] + 990, origin[1] + 630);
    settle();
  }

  std::shared_ptr<RecordingCalls> calls = std::make_shared<RecordingCalls>();
  std::shared_ptr<ScriptedDialog> dialog = std::make_shared<ScriptedDialog>();
  int64_t design = 0;
  std::vector<int64_t> pins;
};

TEST_F(ChatOverlaysOnScreen, AHeaderWithPinsAndACallStrip) {
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_header_with_pins",
                                {.per_channel = 24, .differing_pixels = 400}));

  // The bar: a click jumps to the shown pin and moves on to the next.
  click_on("pinned-cascade-tab");
  EXPECT_EQ(app->chat_overlays.pin_navigation[design].index, 1u);
  // The jump goes to an older message, so the list must stop following the newest one or it would
  // scroll straight back.
  EXPECT_FALSE(app->keep_messages_at_newest);
  click_on("group-call-widget");
  EXPECT_EQ(calls->joined, (std::vector<std::string>{"call-1"}));
  click_on("chat-header-info");
  EXPECT_TRUE(app->surfaces.chat_info && app->chat_info.docked);
  // Docking the info panel asks for a wider window instead of squeezing the chat: 1000 + 360 gives
  // 1360. The count is asserted first because the next line indexes the list.
  ASSERT_EQ(app->chat_overlays.viewport_commands.size(), 1u);
  const auto *size = std::get_if<app::command::InnerSize>(&app->chat_overlays.viewport_commands[0]);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->width, 1000 + 360);
}

TEST_F(ChatOverlaysOnScreen, TheEditPanelWithChips) {
  const auto folder = velmora::testing::test_folder() / "media";
  std::filesystem::create_directories(folder);
  const char *names[] = {"mockup.png", "walkthrough.mp4", "notes.pdf", "theme.ogg"};
  // This message lives only in the app's list and not in the store; its id just has to equal
  // editing_message_id for the panel to open on it.
  client_core::models::Message m;
  m.id = 9000;
  m.chat_id = design;
  m.body = "Updated mockups attached";
  m.outgoing = true;
  for (const char *name : names) {
    // The temporary stream closes at the end of this statement, so the file is complete on disk,
    // with the 3000 bytes that size_bytes states.
    std::ofstream(folder / name) << std::string(3000, 'x');
    client_core::models::Attachment a;
    a.file_name = name;
    a.size_bytes = 3000;
    a.local_path = (folder / name).string();
    a.upload_status = "complete"; // sent: no upload strips over the tiles
    a.upload_progress = 100;
    m.attachments.push_back(a);
  }
  app->messages.push_back(m);
  app->editing_message_id = 9000;
  pointer_away();
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "edit_panel_with_chips",
                                {.per_channel = 24, .differing_pixels = 400}));

  // Removing the second of four chips turns the edit into a replacement of the attachments, which
  // starts from the three files left.
  click_on("edit-attachment-remove#1");
  EXPECT_TRUE(app->chat_overlays.replacing_attachments);
  EXPECT_EQ(app->chat_overlays.replacement_files.size(), 3u);
  // The answer is queued before the click, since the click opens the dialog and an empty queue
  // would count as a cancel. The file is already attached to the message, so a repeated pick is
  // covered too.
  dialog->answers.push_back({(folder / "notes.pdf").string()});
  click_on("edit-attachment-chip#0");
  EXPECT_EQ(app->chat_overlays.replacement_files[0], (folder / "notes.pdf").string());
  click_on("composer-mode-cancel");
  EXPECT_FALSE(app->editing_message_id);
  EXPECT_FALSE(app->chat_overlays.replacing_attachments);
}

} // namespace
} // namespace chat_overlays_window_test
