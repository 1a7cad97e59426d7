// The user card, the QR code window and the chat action confirmation in a real window on the
// test's X server: loose screenshots of them, and the QR card copied to the X clipboard, read back
// by another X client (xclip) as "image/png".
#include "support/gui/gui_harness.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "screens/chat_deletion.hpp"
#include "screens/qr_export.hpp"
#include "screens/secondary_windows.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
namespace sw = screens::secondary_windows;

double fixed_time = 40.0;

// Everything the command prints on its standard output (binary), or none when it fails.
std::optional<std::string> run_output(const std::string &command) {
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    out.append(buffer.data(), n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

class ContactWindowsOnScreen : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    EventLoopOptions options;
    options.clock = [] { return fixed_time; };
    loop = make_loop(std::move(options));
    ASSERT_TRUE(loop);
    window = make_window(*loop, small_window(900, 620));
    ASSERT_TRUE(window);
    ui::icons::use_renderer(ctx, window->renderer());
    host = std::make_unique<velmora::testing::ContextFrameHost>(ctx);
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(
        *host, args, std::nullopt, std::nullopt,
        client_core::service::ClientCore(
            std::move(*store),
            client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
    app->language = client_core::localization::AppLanguage::English;
    ui::probe::set_recording(ctx, true);
  }

  void draw(Context &c) {
    ui::probe::begin_pass(c);
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(236, 241, 247));
    Ui ui(c, LayerId::background(), Id::from_text("root"), screen, screen);
    app->app_windows(ui, screen, false, c.input().time);
  }
  void settle(double step = 0.25) {
    int quiet = 0;
    for (int round = 0; round < 80 && quiet < 3; ++round) {
      fixed_time += step;
      const auto due = loop->wait(std::chrono::milliseconds(40));
      quiet = due.empty() ? quiet + 1 : 0;
      for (auto *w : due)
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
    }
  }
  void away() {
    const auto origin = window->position();
    move_pointer(origin[0] + 890, origin[1] + 610);
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  Context ctx;
  std::unique_ptr<velmora::testing::ContextFrameHost> host;
  std::unique_ptr<app::MessengerApp> app;
};

TEST_F(ContactWindowsOnScreen, TheUserCard) {
  client_core::models::ChatMember bo;
  bo.public_user_id = 42;
  bo.username = "bo";
  bo.first_name = "Bo";
  bo.last_name = "Lind";
  bo.about = "Designs the release notes.";
  bo.show_first_name = bo.show_last_name = bo.show_about = true;
  sw::state(ctx).user_card.open = true;
  app->user_card_member = bo;
  app->user_card_refreshed_at = 1e9; // no refresh worker during the test
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "user-card-message"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2), "user_card",
                                {.per_channel = 24, .differing_pixels = 300}));
}

TEST_F(ContactWindowsOnScreen, TheQrWindowAndItsCopyToTheClipboard) {
  settle();
  sw::open_user_qr_code(*app, ctx, 11, "@ann", std::nullopt);
  ASSERT_TRUE(app->qr_card_image);
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "qr-copy"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2), "qr_window",
                                {.per_channel = 24, .differing_pixels = 300}));

  sw::copy_qr_code(*app, ctx, fixed_time);
  EXPECT_EQ(app->status, "QR code copied.");
  const auto expected = screens::qr_export::png_bytes(
      app->qr_card_image->width, app->qr_card_image->height, app->qr_card_image->rgba);
  ASSERT_TRUE(expected);
  const auto targets = run_output("xclip -selection clipboard -t TARGETS -o");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("image/png"), std::string::npos);
  const auto read = run_output("xclip -selection clipboard -t image/png -o");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *expected);
}

TEST_F(ContactWindowsOnScreen, TheChatActionConfirmation) {
  client_core::models::NewChat chat;
  chat.title = "Bo Lind";
  chat.kind = client_core::models::ChatKind::direct;
  auto stored = app->core->store().upsert_remote_chat(chat);
  ASSERT_TRUE(stored);
  app->reload_chats();
  screens::chat_deletion::state(ctx).ask(stored->id,
                                         screens::chat_deletion::ChatAction::delete_or_leave);
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "chat-action-confirm"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_action_warning",
                                {.per_channel = 24, .differing_pixels = 300}));
}

TEST_F(ContactWindowsOnScreen, TheDeleteChatWindowAskingForTheCode) {
  client_core::models::NewChat chat;
  chat.title = "Team";
  chat.kind = client_core::models::ChatKind::group;
  auto stored = app->core->store().upsert_remote_chat(chat);
  ASSERT_TRUE(stored);
  app->reload_chats();
  auto &d = screens::chat_deletion::state(ctx);
  d.open = true;
  d.target = stored->id;
  client_core::models::LoginChallenge challenge;
  challenge.challenge_id = "delete-1";
  challenge.masked_email = "a***@example.com";
  challenge.delivery_method = "email";
  d.challenge = challenge;
  d.error = "invalid code";
  away();
  settle();
  EXPECT_NE(ui::probe::find(ctx, "confirm-destructive-chat-delete"), nullptr);
  EXPECT_TRUE(matches_reference(shrink(capture_window(window->native_handle()), 2),
                                "chat_delete_window",
                                {.per_channel = 24, .differing_pixels = 300}));
}

} // namespace
