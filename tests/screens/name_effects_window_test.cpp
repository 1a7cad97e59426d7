// Names in their own colours and effects in a real window on the test's X server, clock fixed: a
// group chat whose title flows in a palette, and bubbles whose senders carry a gradient with fire
// and particles, a neon glow, and a hidden colour (painted in the bubble's plain name colour).
// Once more with animations off: the clock stops at zero and nothing asks for frames.
#include "support/gui/gui_harness.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/ui.hpp"

namespace name_effects_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;

double fixed_time = 40.0;

client_core::models::ChatMember member(int64_t id, std::string username, std::string colour,
                                       bool shown) {
  client_core::models::ChatMember m;
  m.public_user_id = id;
  m.username = username;
  m.first_name = std::move(username);
  m.username_color = std::move(colour);
  m.show_username_color = shown;
  return m;
}

class NameEffectsOnScreen : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    keyring = velmora::testing::MemoryKeyring::install();
    EventLoopOptions options;
    options.clock = [] { return fixed_time; };
    loop = make_loop(std::move(options));
    ASSERT_TRUE(loop);
    window = make_window(*loop, small_window(1000, 640));
    ASSERT_TRUE(window);
    ui::icons::use_renderer(ctx, window->renderer());
    host = std::make_unique<velmora::testing::ContextFrameHost>(ctx);

    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    client_core::models::NewChat c;
    c.remote_id = "r-team";
    c.title = "Velmora developers";
    c.kind = ChatKind::group;
    c.updated_at = now - 3600;
    c.profile_background = R"(#FFFFFF;fx1={"style":"gradient_flow","count":4})";
    group = store->upsert_remote_chat(c)->id;
    const auto message = [&](std::string author, std::string body, int64_t at) {
      client_core::models::NewMessage m;
      m.chat_id = group;
      m.server_message_id = "s-" + std::to_string(at);
      m.author_name = std::move(author);
      m.body = std::move(body);
      m.sent_at = at;
      m.status = MessageStatus::read;
      ASSERT_TRUE(store->insert_message(m));
    };
    message("ann", "Welcome to the developers' group.", 1'700'000'000);
    message("bob", "Glad to be here.", 1'700'000'060);
    message("cara", "My colour stays private.", 1'700'000'120);
    // The messages moved the chat's time; the row shows an age that holds for the day.
    ASSERT_TRUE(store->connection().execute_batch(
        "UPDATE chats SET updated_at = " + std::to_string(now - 3600) +
        " WHERE id = " + std::to_string(group) + ";"));
    const std::vector<client_core::models::ChatMember> members = {
        member(4200, "ann",
               R"(#E0245E..#2A6BE0;fx1={"style":"fire","particles":true,"density":40})", true),
        member(5100, "bob", R"(#7A3FE0;fx1={"style":"neon_glow","intensity":1.0})", true),
        member(6100, "cara", "#00A86B", false),
    };
    ASSERT_TRUE(store->replace_chat_members(group, members));

    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(
        *host, args, std::nullopt, std::nullopt,
        client_core::service::ClientCore(
            std::move(*store),
            client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
    app->language = client_core::localization::AppLanguage::English;
    app->select_chat(group);
    app->members_by_chat[group] = members;
    move_pointer(window->position()[0] + 990, window->position()[1] + 630);
  }

  void draw(Context &c) {
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(250, 252, 255));
    velmora::testing::draw_main_screen(*app, c, c.input().time);
  }
  // A fixed number of frames a quarter second apart: the effects keep asking for frames, so the
  // window never falls quiet while they run. Returns how many of the last rounds drew nothing.
  int frames(int rounds) {
    int quiet = 0;
    for (int round = 0; round < rounds; ++round) {
      fixed_time += 0.25;
      const auto due = loop->wait(std::chrono::milliseconds(40));
      quiet = due.empty() ? quiet + 1 : 0;
      for (auto *w : due)
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
    }
    return quiet;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  Context ctx;
  std::unique_ptr<velmora::testing::ContextFrameHost> host;
  std::unique_ptr<app::MessengerApp> app;
  int64_t group = 0;
};

TEST_F(NameEffectsOnScreen, SendersAndTheChatTitleInTheirColours) {
  fixed_time = 40.0;
  frames(40);
  // The effects still run: every round of the last ten drew a frame.
  EXPECT_EQ(frames(10), 0);
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "name_effects_group",
                                {.per_channel = 32, .differing_pixels = 2500}));
}

TEST_F(NameEffectsOnScreen, AnimationsOffFreezeTheEffectsAndAskForNoFrame) {
  Style still = ctx.style();
  still.animation_time = 0.0f;
  ctx.set_style(still);
  fixed_time = 40.0;
  frames(40);
  EXPECT_GE(frames(10), 3) << "nothing asks for frames once drawn";
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "name_effects_group_still",
                                {.per_channel = 32, .differing_pixels = 2500}));
}

} // namespace
} // namespace name_effects_window_test
