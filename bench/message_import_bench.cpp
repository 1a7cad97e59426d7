// Importing 10,000 server messages into an empty chat: read from the server's page text,
// decrypted and written as rows, beside its two floors measured in the same run on the same
// database: the bare decryption of the same payloads, and the bare store write of the same rows,
// a commit per row and a commit per page. The import takes a page at a time, as a sync does. The
// summary prints messages per second for all four and the import's ratio to the slower floor of
// a commit per page. The keyring is the in-memory one, so no figure includes D-Bus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite.hpp"
#include "item_rates.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace crypto = client_core::crypto;
namespace mr = client_core::protocol::message_records;
using client_core::service::ClientCore;

constexpr int64_t messages = 10'000;
constexpr int64_t page_size = 100;

std::unique_ptr<ClientCore> core;
std::string chat_key;
int64_t next_chat = 0;

// A new empty chat under the shared key; its remote id.
std::pair<int64_t, std::string> empty_chat() {
  const std::string remote = "bench-" + std::to_string(++next_chat);
  auto &db = core->store().connection();
  (void)db.execute("INSERT INTO chats (remote_id, title, kind, updated_at) VALUES (?1, ?1, "
                   "'group', 1)",
                   remote);
  const int64_t id = db.last_insert_rowid();
  (void)core->store().set_chat_key(id, chat_key);
  return {id, remote};
}

// The history pages the server sends for `remote`, as their text.
std::vector<std::string> pages(const std::string &remote) {
  std::vector<std::string> out;
  for (int64_t first = 0; first < messages; first += page_size) {
    nlohmann::ordered_json page = nlohmann::ordered_json::array();
    for (int64_t i = first; i < first + page_size; ++i)
      page.push_back({{"id", i + 1},
                      {"server_message_id", remote + "-" + std::to_string(i)},
                      {"chat_id", remote},
                      {"from_public_user_id", 8},
                      {"from_username", "bob"},
                      {"body", ""},
                      {"encrypted_payload",
                       crypto::encrypt_text(chat_key, "message number " + std::to_string(i) +
                                                          std::string(80, 'x'))
                           .value()},
                      {"message_type", "message"},
                      {"delivery_status", "delivered"},
                      {"created_at", "2025-03-01T10:15:30Z"},
                      {"attachments", nlohmann::ordered_json::array()}});
    out.push_back(nlohmann::ordered_json{{"messages", std::move(page)},
                                         {"change_cursor", first + page_size},
                                         {"more_changes", first + page_size < messages}}
                      .dump());
  }
  return out;
}

std::vector<mr::RemoteMessage> read_page(const std::string &text) {
  auto page = mr::MessageHistoryResponse::from_json(nlohmann::json::parse(text));
  return page ? std::move(page->messages) : std::vector<mr::RemoteMessage>();
}

void BM_ImportPages(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto [id, remote] = empty_chat();
    const auto chat = core->store().chat(id).value().value();
    const auto texts = pages(remote);
    state.ResumeTiming();
    int64_t imported = 0;
    // A page at a time, as a sync takes them.
    for (const std::string &text : texts) {
      auto page = read_page(text);
      const auto size = static_cast<int64_t>(page.size());
      auto stored = core->import_remote_messages(chat, std::move(page), 7, std::nullopt);
      if (!stored || static_cast<int64_t>(*stored) != size) state.SkipWithError("import failed");
      imported += size;
    }
    if (imported != messages) state.SkipWithError("a page did not read");
  }
  state.SetItemsProcessed(state.iterations() * messages);
}

void BM_DecryptFloor(benchmark::State &state) {
  std::vector<std::string> payloads;
  for (int64_t i = 0; i < messages; ++i)
    payloads.push_back(
        crypto::encrypt_text(chat_key, "message number " + std::to_string(i) + std::string(80, 'x'))
            .value());
  for (auto _ : state)
    for (const std::string &payload : payloads)
      benchmark::DoNotOptimize(crypto::decrypt_text(chat_key, payload));
  state.SetItemsProcessed(state.iterations() * messages);
}

// The same rows, a commit each (`batched` false) or one per page of 100.
void insert_floor(benchmark::State &state, bool batched) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto [id, remote] = empty_chat();
    state.ResumeTiming();
    std::optional<client_core::storage::sqlite::Transaction> page;
    for (int64_t i = 0; i < messages; ++i) {
      if (batched && i % page_size == 0) {
        if (page && !page->commit()) state.SkipWithError("commit failed");
        page.emplace(core->store().connection().begin().value());
      }
      client_core::models::NewMessage row;
      row.chat_id = id;
      row.server_message_id = remote + "-" + std::to_string(i);
      row.server_sequence_id = i + 1;
      row.author_name = "@bob";
      row.body = "message number " + std::to_string(i) + std::string(80, 'x');
      row.sent_at = 1740824130;
      row.status = client_core::models::MessageStatus::delivered;
      if (!core->store().insert_remote_message_if_missing(row))
        state.SkipWithError("insert failed");
    }
    if (page && !page->commit()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * messages);
}
void BM_InsertFloor(benchmark::State &state) { insert_floor(state, false); }
void BM_BatchedInsertFloor(benchmark::State &state) { insert_floor(state, true); }

BENCHMARK(BM_DecryptFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertFloor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BatchedInsertFloor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportPages)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  auto keyring = velmora::testing::MemoryKeyring::install();
  const auto folder = std::filesystem::temp_directory_path() / "velmora-message-import-bench";
  std::filesystem::remove_all(folder);
  auto store =
      client_core::storage::SqliteStore::open(folder / "accounts" / "1" / "messenger.sqlite3");
  if (!store) {
    std::fprintf(stderr, "store: %s\n", store.error().message().c_str());
    return 1;
  }
  (void)store->connection().execute_batch(
      "INSERT INTO local_users (id, display_name, created_at, server_user_id, public_user_id) "
      "VALUES (1, 'me', 1, 70, 7);");
  core = std::make_unique<ClientCore>(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
  crypto::SecretKey key;
  crypto::random_bytes(key.span());
  chat_key = crypto::base64_encode(key.span());

  velmora::bench::ItemRates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double import_rate = reporter.rate("BM_ImportPages");
  const double decrypt_rate = reporter.rate("BM_DecryptFloor");
  const double insert_rate = reporter.rate("BM_InsertFloor");
  const double batched_rate = reporter.rate("BM_BatchedInsertFloor");
  const double floor = std::min(decrypt_rate, batched_rate);
  std::printf("messages per second: import %.0f, decrypt floor %.0f, insert floor %.0f a commit "
              "each, %.0f a commit per page; the import takes %.2fx the time of the slower floor "
              "with a commit per page (aim: at most 1.5x)\n",
              import_rate, decrypt_rate, insert_rate, batched_rate,
              import_rate > 0 ? floor / import_rate : 0.0);
  core.reset();
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
}
