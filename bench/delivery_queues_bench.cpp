// The composer's four delivery queues against a server that answers every post after 50 ms: 40
// texts over four chats (one per queue, delivered side by side) beside 40 texts in one chat (one
// queue, strictly in order), each from the first queued text until the last result arrived.
// Prints both and their ratio. Aim: four chats take at most 0.35 of one chat's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "signed_in_chat.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
using Clock = std::chrono::steady_clock;

constexpr int text_count = 40;
constexpr auto server_delay = std::chrono::milliseconds(50);

// Ann signed in with four direct chats of her own (local ids 1 to 4: queues 1, 2, 3 and 0).
struct Account {
  fake::FakeApi api;
  fake::ChatDirectory chats{api};
  fake::DeviceKeyDirectory device_keys{api};
  fake::MessageLog log{api};
  std::filesystem::path folder = velmora::bench::fresh_folder();
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;

  Account() {
    auto store = client_core::storage::SqliteStore::open(folder / "account" / "messenger.sqlite3");
    if (!store) std::abort();
    if (!store->connection().execute_batch(
            "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
            "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);"))
      std::abort();
    if (!store->set_auth_session({110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}))
      std::abort();
    client_core::service::ClientCore core(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    chats.add_user("token-ann", 11, "ann");
    if (!core.publish_current_device_key("token-ann")) std::abort();
    for (int i = 1; i <= 4; ++i) {
      const std::string remote = "chat-" + std::to_string(i);
      client_core::models::NewChat c;
      c.remote_id = remote;
      c.title = remote;
      c.kind = client_core::models::ChatKind::direct;
      auto stored = core.store().upsert_remote_chat(c);
      if (!stored || stored->id != i) std::abort();
      fake::ChatEntry entry;
      entry.id = remote;
      entry.title = remote;
      entry.kind = "direct";
      entry.members.push_back({11, "member"});
      chats.add_chat(std::move(entry));
      for (const auto &key : device_keys.keys())
        chats.add_device_key(remote, fake::device_key_json(11, key));
      if (!core.store().ensure_chat_key(i)) std::abort();
    }
    api.wrap([](const fake::Request &request, const fake::Handler &next) {
      if (request.method == "POST" && request.path.ends_with("/messages"))
        std::this_thread::sleep_for(server_delay);
      return next(request);
    });
    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt, std::move(core));
    app->reload_chats();
  }
  ~Account() {
    app.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Queues the texts into the chats in turn and waits for every result.
  double deliver(int chats_used) {
    const auto t0 = Clock::now();
    for (int i = 0; i < text_count; ++i) {
      const int64_t chat = 1 + i % chats_used;
      auto queued =
          app->core->queue_text_message(chat, "text " + std::to_string(i), std::nullopt, {});
      if (!queued) std::abort();
      app->queue_text_delivery(chat, queued->id);
    }
    while (!app->send_workers.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      host.run_frame([&](app::FrameHost &h) { app->poll_send_workers(h, h.now()); });
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

void BM_FortyTextsOverFourChatsBesideOne(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  for (auto _ : state) {
    double one = 0, four = 0;
    {
      Account account;
      one = account.deliver(1);
    }
    {
      Account account;
      four = account.deliver(4);
    }
    state.SetIterationTime(four);
    state.counters["one_chat_ms"] = 1e3 * one;
    state.counters["four_chats_ms"] = 1e3 * four;
    state.counters["ratio"] = four / one;
    std::printf("40 texts, 50 ms server delay: one chat %.0f ms, four chats %.0f ms, ratio %.2f "
                "(aim at most 0.35)\n",
                1e3 * one, 1e3 * four, four / one);
  }
}
BENCHMARK(BM_FortyTextsOverFourChatsBesideOne)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
