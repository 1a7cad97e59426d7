// The chat list reload over 1,000 chats with 20 members and a last message each, beside one bare
// read of the same chat rows, in the same run; both print their time per chat. The reload reads
// one page of one message and the members of every chat, on the interface thread: the aim is
// 200 chats inside one 16 ms frame (80 µs a chat).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"

namespace {

constexpr int chat_count = 1000;
constexpr int members_per_chat = 20;

std::filesystem::path fresh_home() {
  std::string name = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) std::abort();
  ::setenv("HOME", name.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (name + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", name.c_str(), 1);
  return name;
}

// Fills the store completely before handing it to the core, so an app built on that core finds all
// the chats already there. Any failed write aborts.
client_core::service::ClientCore filled_core(const std::filesystem::path &home) {
  auto store = client_core::storage::SqliteStore::open(home / "messenger.sqlite3");
  if (!store) std::abort();
  // All chats, members and messages go in as one transaction, which avoids a commit for each of
  // the thousands of writes.
  if (!store->connection().execute_batch("BEGIN")) std::abort();
  for (int c = 0; c < chat_count; ++c) {
    client_core::models::NewChat chat;
    chat.remote_id = "chat-" + std::to_string(c);
    chat.title = "Chat " + std::to_string(c);
    auto stored = store->upsert_remote_chat(chat);
    if (!stored) std::abort();
    std::vector<client_core::models::ChatMember> members(members_per_chat);
    for (int m = 0; m < members_per_chat; ++m) {
      members[m].chat_id = stored->id;
      // The same 20 user ids, 1000 to 1019, appear in every chat; only the chat id tells the
      // member rows apart.
      members[m].public_user_id = 1000 + m;
      members[m].username = "user" + std::to_string(m);
    }
    if (!store->replace_chat_members(stored->id, members)) std::abort();
    client_core::models::NewMessage message;
    message.chat_id = stored->id;
    message.server_message_id = "m-" + std::to_string(c);
    message.body = "See you at the station at nine, and bring the tickets please";
    message.sent_at = 1'700'000'000 + c;
    message.status = client_core::models::MessageStatus::delivered;
    if (!store->insert_message(message)) std::abort();
  }
  if (!store->connection().execute_batch("COMMIT")) std::abort();
  return client_core::service::ClientCore(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
}

// The order of the members matters: the app is built from the host, the arguments and a core
// filled in home, so it must stay declared after them, and after the keyring. It is also destroyed
// before them.
struct Fixture {
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring =
      velmora::testing::MemoryKeyring::install();
  std::filesystem::path home = fresh_home();
  velmora::testing::HeadlessFrameHost host;
  std::vector<std::string> args{"Velmora"};
  std::unique_ptr<app::MessengerApp> app =
      app::MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt, filled_core(home));
  ~Fixture() { std::filesystem::remove_all(home); }
};

// Shared by both benchmarks and built on the first call, which comes before the timed loop.
Fixture &fixture() {
  static Fixture f;
  return f;
}

void per_chat(benchmark::State &state) {
  // The counter divides a pass's time by the number of chats: a pass of 80 ms over 1,000 chats
  // shows as 80 µs, the limit aimed at.
  state.counters["per_chat"] = benchmark::Counter(
      chat_count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReloadChats(benchmark::State &state) {
  auto &app = *fixture().app;
  // The app must already hold every chat once constructed. With fewer, the time per chat would be
  // divided by a wrong count.
  if (app.chats.size() != chat_count) std::abort();
  for (auto _ : state)
    app.reload_chats();
  per_chat(state);
}
BENCHMARK(BM_ReloadChats)->Unit(benchmark::kMillisecond);

void BM_StoreChatsRead(benchmark::State &state) {
  // Reading through the app's own store gives the baseline the same database and rows as the
  // reload.
  auto &store = fixture().app->core->store();
  for (auto _ : state) {
    auto chats = store.chats();
    // The result is kept from being optimised away, and freeing it at the end of each pass is part
    // of the time.
    benchmark::DoNotOptimize(chats);
  }
  per_chat(state);
}
BENCHMARK(BM_StoreChatsRead)->Unit(benchmark::kMillisecond);

} // namespace

// The library's standard main prints no ratio, so the two per_chat figures are compared by eye.
BENCHMARK_MAIN();
