// The fixture of the window layer's headless window tests: a real store in the default place
// (signed in with a session, or only with the local account), the loopback fake API as the
// server, and frames of the window layer alone on a headless host of 1000 by 700.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/layer_frames.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace velmora::testing::layer_windows {

using app::MessengerApp;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using client_core::models::Message;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;
using velmora::testing::fake_api::FakeApi;
using velmora::testing::fake_api::Request;

class Windows : public velmora::testing::LayerFrames {
protected:
  void SetUp() override {
    env.emplace("ORVANE_API_URL", api.base_url());
    host.headless().input().screen_rect = {{0, 0}, {1000, 700}};
    time = 100.0;
  }
  // Signed in with a session, or only with the local account (sends to local chats then stay
  // on this device and succeed).
  void start(bool with_session = true) {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    if (with_session) {
      velmora::testing::add_signed_in_account(*store, false);
    } else {
      ASSERT_TRUE(store->connection().execute_batch(
          "INSERT INTO local_users (id, display_name, username, created_at, public_user_id) "
          "VALUES (1, 'ann', 'ann', 1, 11);"));
    }
    start_app(client_core::service::ClientCore(
                  std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default()),
              host.headless().input().screen_rect.size()); // a test may have set its own screen
    frame();
  }
  bool settle(const std::function<bool()> &done, double dt = 0.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      frame(dt);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  int64_t local_chat(std::string title, ChatKind kind = ChatKind::group,
                     std::optional<std::string> remote = std::nullopt) {
    client_core::models::NewChat c;
    c.remote_id = std::move(remote);
    c.title = std::move(title);
    c.kind = kind;
    auto stored = app->core->store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    app->reload_chats();
    return stored ? stored->id : 0;
  }
  Message stored_message(int64_t chat_id, std::string body, int64_t sent_at) {
    client_core::models::NewMessage m;
    m.chat_id = chat_id;
    m.author_name = "bo";
    m.body = std::move(body);
    m.sent_at = sent_at;
    m.status = client_core::models::MessageStatus::delivered;
    auto stored = app->core->store().insert_message(m);
    EXPECT_TRUE(stored);
    return stored ? *stored : Message{};
  }
  ChatMember member(int64_t id, std::string first = "Bo") {
    ChatMember m;
    m.public_user_id = id;
    m.username = "bo";
    m.first_name = std::move(first);
    m.show_first_name = true;
    return m;
  }
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const Request &r : api.requests())
      if (r.path == path) ++n;
    return n;
  }

  FakeApi api;
  std::optional<velmora::testing::ScopedEnv> env;
};

} // namespace velmora::testing::layer_windows
