// A full sync of 20 chats with 500 encrypted messages each from the loopback fake server, beside
// its floor measured in the same run: the import of the same server records (the very pages the
// sync reads, fetched once beforehand) into an equally fresh database, without the network, the
// page reading or the sync's own steps. The summary prints messages per second for both and
// their ratio. The keyring is the in-memory one, so no figure includes D-Bus.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/client_core.hpp"
#include "item_rates.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace crypto = client_core::crypto;
namespace fake = velmora::testing::fake_api;
namespace mr = client_core::protocol::message_records;
using client_core::service::ClientCore;

constexpr int chats = 20;
constexpr int messages_per_chat = 500;
// 20 chats of 500 make 10,000. The braces widen the first factor, so the product is computed in 64
// bits. Both benchmarks check their count against this figure and report it as the items of one
// iteration.
constexpr int64_t messages = int64_t{chats} * messages_per_chat;
constexpr int64_t far_future = 4'000'000'000;

// The order of the members matters: api is built first because the others are constructed from it,
// and it is destroyed last, after everything built on it.
struct Server {
  fake::FakeApi api;
  // The ids 7 and 70 must match the local_users row and the session that fresh_device writes, and
  // the ids main registers with the directory and the log.
  fake::AuthDesk desk{api, {fake::DeskAccount{.user_id = 7, .public_user_id = 70, .login = "me"}}};
  fake::ChatDirectory directory{api};
  fake::DeviceKeyDirectory device_keys{api};
  fake::MessageLog log{api};
  fake::DeskTokens tokens;
};

// Held by pointer so that main decides when it starts, after the keyring is installed, and when it
// goes, before the folder is removed.
std::unique_ptr<Server> server;
std::filesystem::path folder;
// One base64 key for all chats: main encrypts the payloads with it, and fresh_device stores the
// same string for each chat.
std::string chat_key;
// Every chat's change pages as the sync reads them.
std::vector<std::vector<mr::RemoteMessage>> records;
// Counts up and is never reset, so no two devices of a run share a database. The first one gets
// accounts/1.
int next_account = 0;

// The name that ties a chat's server entry, its local row and its records together; chat 3 is
// "chat-3" in all of them.
std::string remote_of(int chat) { return "chat-" + std::to_string(chat); }

// A signed-in device that knows the chats and their key but none of their messages: its sync
// reads every chat's change feed from the start.
std::unique_ptr<ClientCore> fresh_device() {
  const auto path = folder / "accounts" / std::to_string(++next_account) / "messenger.sqlite3";
  auto store = client_core::storage::SqliteStore::open(path);
  if (!store) return nullptr;
  (void)store->connection().execute_batch(
      "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
      "public_user_id) VALUES (1, 'me', 'me', 1, 7, 70);");
  (void)store->set_auth_session({7, server->tokens.access_token, server->tokens.refresh_token,
                                 far_future, server->tokens.session_id});
  for (int chat = 0; chat < chats; ++chat) {
    (void)store->connection().execute(
        "INSERT INTO chats (remote_id, title, kind, updated_at) VALUES (?1, ?1, 'group', 1)",
        remote_of(chat));
    // Read straight after the insert, since another insert on this connection would change it. The
    // key and the cursor below are stored under this id.
    const int64_t id = store->connection().last_insert_rowid();
    (void)store->set_chat_key(id, chat_key);
    (void)store->save_message_change_cursor(id, 0);
  }
  // The store moves into the client, so resetting the returned pointer releases the database along
  // with it.
  return std::make_unique<ClientCore>(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint{server->api.base_url(), ""});
}

void BM_FullSync(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto device = fresh_device();
    state.ResumeTiming();
    // A device that could not be opened and a sync that failed both count as 0, so they end in the
    // same error as a sync that imported too few messages.
    const auto synced = device ? device->sync_remote_state_from(false).value_or(0) : 0;
    if (synced != static_cast<uint64_t>(messages))
      state.SkipWithError("the sync did not import every message");
    // The device is destroyed with the clock stopped, as it was created, so only the sync is
    // timed.
    state.PauseTiming();
    device.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * messages);
}

void BM_ImportFloor(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto device = fresh_device();
    state.ResumeTiming();
    uint64_t imported = 0;
    // Without a device the loop does not run at all, and the count of 0 fails the check below.
    for (int chat = 0; device && chat < chats; ++chat) {
      // This lookup falls in the timed part, once per chat.
      const auto row = device->store().chat_by_remote_id(remote_of(chat)).value().value();
      auto done =
          device->import_remote_messages(row, records[static_cast<size_t>(chat)], 70, std::nullopt);
      if (done) imported += *done;
    }
    if (imported != static_cast<uint64_t>(messages)) state.SkipWithError("import failed");
    state.PauseTiming();
    device.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * messages);
}

// Real time counts the waiting for the server as well as the processor time of this thread. One
// iteration is one import of all 10,000 messages.
BENCHMARK(BM_ImportFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FullSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  auto keyring = velmora::testing::MemoryKeyring::install();
  folder = std::filesystem::temp_directory_path() / "velmora-inbound-sync-bench";
  // The folder has a fixed name and account numbers restart at 1, so databases left by an
  // interrupted run would otherwise be opened again with their old rows.
  std::filesystem::remove_all(folder);
  server = std::make_unique<Server>();
  // The session comes first, because the directory and the log register the user under its access
  // token.
  server->tokens = server->desk.start_session(7);
  server->directory.add_user(server->tokens.access_token, 70, "me");
  server->log.add_user(server->tokens.access_token, 70);

  crypto::SecretKey key;
  crypto::random_bytes(key.span());
  chat_key = crypto::base64_encode(key.span());
  for (int chat = 0; chat < chats; ++chat) {
    fake::ChatEntry entry;
    entry.id = remote_of(chat);
    entry.title = entry.id;
    entry.kind = "group";
    entry.members = {{70, "admin"}};
    server->directory.add_chat(entry);
    std::vector<std::string> payloads;
    // Texts are 96 to 98 characters long: 15 for the prefix, one to three for the number and 80 of
    // padding.
    for (int i = 0; i < messages_per_chat; ++i)
      payloads.push_back(crypto::encrypt_text(chat_key, "message number " + std::to_string(i) +
                                                            std::string(80, 'x'))
                             .value());
    server->log.seed_encrypted(entry.id, payloads);
  }

  // The floor's records: the same change pages, read once through the endpoint.
  const client_core::protocol::server_endpoint::ServerEndpoint endpoint{server->api.base_url(), ""};
  records.resize(chats);
  for (int chat = 0; chat < chats; ++chat)
    for (int64_t cursor = 0;;) {
      auto page =
          endpoint.chat_message_changes(server->tokens.access_token, remote_of(chat), cursor, 100);
      // Without a cursor there is no place to read on from, so the run ends rather than measure a
      // floor with too few records.
      if (!page || !page->change_cursor) {
        std::fprintf(stderr, "the change feed did not answer\n");
        return 1;
      }
      for (auto &message : page->messages)
        records[static_cast<size_t>(chat)].push_back(std::move(message));
      // The next request starts where this page ended; the loop began at 0, the same cursor
      // fresh_device saves for each chat.
      cursor = *page->change_cursor;
      if (!page->more_changes) break;
    }

  velmora::bench::ItemRates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double sync_rate = reporter.rate("BM_FullSync");
  const double floor_rate = reporter.rate("BM_ImportFloor");
  // Both handle the same number of messages, so the ratio of times is the inverse ratio of rates:
  // a floor of 20,000 per second and a sync of 5,000 give 4.00x. A sync without a rate prints
  // 0.00x instead of dividing by zero.
  std::printf("messages per second: full sync %.0f, import floor %.0f; the sync takes %.2fx "
              "the time of the floor\n",
              sync_rate, floor_rate, sync_rate > 0 ? floor_rate / sync_rate : 0.0);
  server.reset();
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
}
