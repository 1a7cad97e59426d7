// Message rows at scale: importing a server page of 500 messages, reading the newest page of 50 and
// searching the chat's texts for a word, each in a chat that holds 100,000 messages beside the
// same in a chat of 1,000 (the reference, measured in the same run on the same database). The
// search goes through the trigram index, whose hits of the chat are sorted and cut at the limit:
// it grows with the chat's matches, not its history; it runs at 10,000 too, to show the growth.
// The summary prints both figures and their ratio. The keyring is the in-memory one, so no figure
// includes D-Bus and the user's keyring is never touched.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "client_core/service/client_core.hpp"
#include "client_core/storage/schema.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::models::MessageStatus;
using client_core::models::NewMessage;
using client_core::storage::SqliteStore;

constexpr int64_t reference_history = 1'000;
constexpr int64_t middle_history = 10'000;
constexpr int64_t large_history = 100'000;
constexpr int64_t page_import = 500;
constexpr int64_t page_read = 50;
constexpr int64_t first_sent_at = 1'600'000'000;
constexpr int64_t word_every = 50; // one message in 50 holds the searched word
constexpr std::size_t search_hits = 200;

fs::path database_path;
std::map<int64_t, int64_t> chat_of_history; // history size -> chat id

// A chat with `count` messages, alternately incoming (read) and outgoing (synced), all known to
// the server, every tenth with a picture, written in one transaction.
std::optional<int64_t> build_chat(client_core::storage::sqlite::Connection &db, int64_t count) {
  auto transaction = db.begin(client_core::storage::sqlite::TransactionKind::immediate);
  if (!transaction) return std::nullopt;
  const std::string remote = "bench-" + std::to_string(count);
  auto chat = db.execute("INSERT INTO chats (remote_id, title, kind, updated_at) VALUES (?1, ?1, "
                         "'group', 1)",
                         remote);
  if (!chat) return std::nullopt;
  const int64_t chat_id = db.last_insert_rowid();
  auto insert = db.prepare(
      "INSERT INTO messages (chat_id, server_message_id, server_sequence_id, author_name, body, "
      "sent_at, direction, status) VALUES (?1, ?2, ?3, 'author', ?4, ?5, ?6, ?7)");
  auto attach = db.prepare("INSERT INTO attachments (message_id, file_name, mime_type, local_path, "
                           "storage_key, size_bytes, created_at) VALUES (?1, 'photo.jpg', "
                           "'image/jpeg', ?2, ?3, 250000, 1)");
  if (!insert || !attach) return std::nullopt;
  const std::string body(120, 'x');
  const std::string body_with_word = "Harbour " + std::string(112, 'x');
  for (int64_t i = 0; i < count; ++i) {
    const bool incoming = i % 2 == 0;
    const std::string server_id = remote + "-" + std::to_string(i);
    if (!insert->bind_all(chat_id, server_id, i + 1, i % word_every ? body : body_with_word,
                          first_sent_at + i, std::string_view(incoming ? "incoming" : "outgoing"),
                          std::string_view(incoming ? "read" : "synced")) ||
        !insert->execute())
      return std::nullopt;
    insert->reset();
    if (i % 10 != 0) continue;
    const int64_t message_id = db.last_insert_rowid();
    if (!attach->bind_all(message_id, "/nowhere/" + server_id + ".jpg", server_id) ||
        !attach->execute())
      return std::nullopt;
    attach->reset();
  }
  if (!transaction->commit()) return std::nullopt;
  return chat_id;
}

// The fixtures are written before any store opens: the store turns on SQLCipher's memory
// wiping, which then stays on for the whole process and makes a bulk load of 100,000 rows many
// times slower. Their connection is keyed with the same key from the same keyring.
bool build_fixtures() {
  namespace sqlite = client_core::storage::sqlite;
  std::error_code error;
  fs::create_directories(database_path.parent_path(), error);
  auto key = client_core::secure_storage::SecureStorage().database_key_hex(
      database_path, client_core::secure_storage::KeyCreation::allowed);
  if (!key) {
    std::cerr << "no database key: " << key.error() << "\n";
    return false;
  }
  auto db = sqlite::Connection::open(database_path);
  if (!db || !db->execute_batch("PRAGMA key = \"x'" + key->str() + "'\";") ||
      !client_core::storage::schema::migrate(*db)) {
    std::cerr << "could not create the database\n";
    return false;
  }
  for (const int64_t history : {reference_history, middle_history, large_history}) {
    const auto started = std::chrono::steady_clock::now();
    const auto chat_id = build_chat(*db, history);
    if (!chat_id) {
      std::cerr << "could not build the chat of " << history << " messages\n";
      return false;
    }
    chat_of_history[history] = *chat_id;
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    std::printf("fixture: %lld messages in %.0f ms\n", static_cast<long long>(history),
                took.count());
  }
  return true;
}

void import_page_of_500(benchmark::State &state) {
  const int64_t history = state.range(0);
  auto store = SqliteStore::open(database_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  const int64_t chat_id = chat_of_history.at(history);
  const std::string body(120, 'y');
  int64_t round = 0;
  for (auto _ : state) {
    // The page the server sends after the stored history: new incoming messages.
    for (int64_t i = 0; i < page_import; ++i) {
      NewMessage record;
      record.chat_id = chat_id;
      record.server_message_id = "page-" + std::to_string(round) + "-" + std::to_string(i);
      record.server_sequence_id = history + 1 + i;
      record.author_name = "author";
      record.body = body;
      record.sent_at = first_sent_at + history + i;
      record.status = MessageStatus::delivered;
      auto imported = store->insert_remote_message_if_missing(record);
      if (!imported) return state.SkipWithError(imported.error().message().c_str());
    }
    state.PauseTiming();
    (void)store->connection().execute(
        "DELETE FROM messages WHERE chat_id = ?1 AND server_message_id LIKE 'page-%'", chat_id);
    ++round;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * page_import);
}
BENCHMARK(import_page_of_500)
    ->Arg(reference_history)
    ->Arg(large_history)
    ->Unit(benchmark::kMillisecond);

void read_newest_page_of_50(benchmark::State &state) {
  auto store = SqliteStore::open(database_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  const int64_t chat_id = chat_of_history.at(state.range(0));
  for (auto _ : state) {
    auto page = store->latest_messages_from(chat_id, page_read, std::nullopt);
    if (!page || page->size() != static_cast<std::size_t>(page_read))
      return state.SkipWithError("page read failed");
    benchmark::DoNotOptimize(page->back().id);
  }
}
BENCHMARK(read_newest_page_of_50)
    ->Arg(reference_history)
    ->Arg(large_history)
    ->Unit(benchmark::kMicrosecond);

void search_word(benchmark::State &state) {
  auto store = SqliteStore::open(database_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  client_core::service::ClientCore core(std::move(*store), {"http://127.0.0.1:9", ""});
  const int64_t chat_id = chat_of_history.at(state.range(0));
  const auto expected = std::min<std::size_t>(search_hits, state.range(0) / word_every);
  for (auto _ : state) {
    auto hits = core.search_local_messages(chat_id, "harbour", search_hits);
    if (!hits || hits->size() != expected) return state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits->front().id);
  }
}
BENCHMARK(search_word)
    ->Arg(reference_history)
    ->Arg(middle_history)
    ->Arg(large_history)
    ->Unit(benchmark::kMillisecond);

// Collects the figures (real time per iteration, in the benchmark's unit) by name and argument.
class Collector : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs)
      if (!run.error_occurred) figures[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> figures;
};

} // namespace

int main(int argc, char **argv) {
  char pattern[] = "/tmp/velmora-message-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  velmora::testing::MemoryKeyring::install();
  database_path = root / "store" / "messenger.sqlite3";
  if (!build_fixtures()) return 1;

  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\n%-26s %16s %16s %8s\n", "benchmark", "100,000 in chat", "1,000 in chat", "ratio");
  for (const char *name : {"import_page_of_500", "read_newest_page_of_50", "search_word"}) {
    const auto large =
        collector.figures.find(std::string(name) + "/" + std::to_string(large_history));
    const auto reference =
        collector.figures.find(std::string(name) + "/" + std::to_string(reference_history));
    if (large == collector.figures.end() || reference == collector.figures.end()) continue;
    std::printf("%-26s %16.3f %16.3f %7.2fx\n", name, large->second, reference->second,
                large->second / reference->second);
  }
  const auto middle = collector.figures.find("search_word/" + std::to_string(middle_history));
  if (middle != collector.figures.end())
    std::printf("%-26s %16.3f ms at 10,000 in chat\n", "search_word", middle->second);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
