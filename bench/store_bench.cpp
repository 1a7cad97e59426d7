// The account store beside plain SQLite, one row per cost the store pays: the open of an existing
// encrypted database, the first open of a new one, 10,000 message inserts in one transaction,
// one `insert_message`, one attachment lookup and the newest page of 50 in a chat of 100,000
// messages. The plain figures come from velmora_bench_sqlite_reference (its own process: the two
// libraries never share one), run on a decrypted copy of the same database before and after ours;
// the lower of its two runs is printed beside ours with the ratio.
// The keyring is the in-memory one, so no figure includes D-Bus and the user's keyring is never
// touched.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client_core/storage/schema.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fs = std::filesystem;
namespace sqlite = client_core::storage::sqlite;
using client_core::storage::SqliteStore;

constexpr int64_t history = 100'000;
constexpr int64_t first_sent_at = 1'600'000'000;

fs::path encrypted_path;
fs::path new_folder;
int64_t write_chat = 0;
int64_t history_chat = 0;
int64_t lookup_attachment = 0;

std::optional<int64_t> add_chat(sqlite::Connection &db, const std::string &remote) {
  if (!db.execute("INSERT INTO chats (remote_id, title, kind, updated_at) VALUES (?1, ?1, "
                  "'group', 1)",
                  remote))
    return std::nullopt;
  return db.last_insert_rowid();
}

// A chat of `history` messages, alternately incoming (read) and outgoing (synced), every tenth
// with a picture, and an empty chat to write into.
bool build_chats(sqlite::Connection &db) {
  auto transaction = db.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return false;
  const auto writes = add_chat(db, "bench-writes");
  const auto chat = add_chat(db, "bench-history");
  if (!writes || !chat) return false;
  write_chat = *writes;
  history_chat = *chat;
  auto insert = db.prepare(
      "INSERT INTO messages (chat_id, server_message_id, server_sequence_id, author_name, body, "
      "sent_at, direction, status) VALUES (?1, ?2, ?3, 'author', ?4, ?5, ?6, ?7)");
  auto attach = db.prepare("INSERT INTO attachments (message_id, file_name, mime_type, local_path, "
                           "storage_key, size_bytes, created_at) VALUES (?1, 'photo.jpg', "
                           "'image/jpeg', ?2, ?3, 250000, 1)");
  if (!insert || !attach) return false;
  const std::string body(120, 'x');
  for (int64_t i = 0; i < history; ++i) {
    const bool incoming = i % 2 == 0;
    const std::string server_id = "history-" + std::to_string(i);
    if (!insert->bind_all(history_chat, server_id, i + 1, body, first_sent_at + i,
                          std::string_view(incoming ? "incoming" : "outgoing"),
                          std::string_view(incoming ? "read" : "synced")) ||
        !insert->execute())
      return false;
    insert->reset();
    if (i % 10 != 0) continue;
    const int64_t message_id = db.last_insert_rowid();
    if (!attach->bind_all(message_id, "/nowhere/" + server_id + ".jpg", server_id) ||
        !attach->execute())
      return false;
    attach->reset();
    if (i == history / 2) lookup_attachment = db.last_insert_rowid();
  }
  return transaction->commit().has_value();
}

// The fixtures and their plain copy are written before any store opens: the store turns on
// SQLCipher's memory wiping, which then stays on for the whole process and would make the bulk
// load many times slower. This connection is keyed with the same key from the same keyring.
bool build_fixtures(const fs::path &plain) {
  std::error_code error;
  fs::create_directories(encrypted_path.parent_path(), error);
  auto key = client_core::secure_storage::SecureStorage().database_key_hex(
      encrypted_path, client_core::secure_storage::KeyCreation::allowed);
  if (!key) return false;
  auto db = sqlite::Connection::open(encrypted_path);
  if (!db || !db->execute_batch("PRAGMA key = \"x'" + key->str() + "'\";") ||
      !client_core::storage::schema::migrate(*db) || !build_chats(*db))
    return false;
  auto attach = db->prepare("ATTACH DATABASE ?1 AS plain KEY ''");
  if (!attach || !attach->bind(1, plain.string()) || !attach->execute()) return false;
  return db
      ->execute_batch("SELECT sqlcipher_export('plain'); PRAGMA plain.user_version = 13; "
                      "DETACH DATABASE plain;")
      .has_value();
}

void open(benchmark::State &state) {
  for (auto _ : state) {
    auto store = SqliteStore::open(encrypted_path);
    if (!store) state.SkipWithError(store.error().message().c_str());
  }
}
BENCHMARK(open)->Unit(benchmark::kMicrosecond);

void first_open(benchmark::State &state) {
  const fs::path path = new_folder / "new.sqlite3";
  for (auto _ : state) {
    {
      auto store = SqliteStore::open(path);
      if (!store) return state.SkipWithError(store.error().message().c_str());
    }
    state.PauseTiming();
    for (const char *suffix : {"", "-wal", "-shm"})
      fs::remove(path.native() + suffix);
    state.ResumeTiming();
  }
}
BENCHMARK(first_open)->Unit(benchmark::kMillisecond);

void insert_10000_messages(benchmark::State &state) {
  auto store = SqliteStore::open(encrypted_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  auto &db = store->connection();
  const std::string body(120, 'x');
  for (auto _ : state) {
    auto transaction = db.begin();
    auto insert = db.prepare("INSERT INTO messages (chat_id, server_message_id, author_name, body, "
                             "sent_at, direction, status) VALUES (?1, ?2, 'author', ?3, ?4, "
                             "'outgoing', 'synced')");
    if (!transaction || !insert) return state.SkipWithError("prepare failed");
    for (int i = 0; i < 10000; ++i) {
      const std::string server_id = "s" + std::to_string(i);
      if (!insert->bind_all(write_chat, server_id, body, int64_t{1700000000} + i) ||
          !insert->execute())
        return state.SkipWithError("insert failed");
      insert->reset();
    }
    if (!transaction->commit()) return state.SkipWithError("commit failed");
    state.PauseTiming();
    (void)db.execute("DELETE FROM messages WHERE chat_id = ?1", write_chat);
    state.ResumeTiming();
  }
}
BENCHMARK(insert_10000_messages)->Unit(benchmark::kMillisecond);

void insert_message(benchmark::State &state) {
  auto store = SqliteStore::open(encrypted_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  client_core::models::NewMessage record;
  record.chat_id = write_chat;
  record.author_name = "author";
  record.body = std::string(120, 'x');
  record.outgoing = true;
  int64_t sent_at = 1'800'000'000;
  for (auto _ : state) {
    record.sent_at = ++sent_at;
    auto inserted = store->insert_message(record);
    if (!inserted) return state.SkipWithError(inserted.error().message().c_str());
  }
  (void)store->connection().execute("DELETE FROM messages WHERE chat_id = ?1", write_chat);
}
BENCHMARK(insert_message)->Unit(benchmark::kMicrosecond);

void attachment_lookup(benchmark::State &state) {
  auto store = SqliteStore::open(encrypted_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  for (auto _ : state) {
    auto found = store->attachment(lookup_attachment);
    if (!found || !*found) return state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize((*found)->id);
  }
}
BENCHMARK(attachment_lookup)->Unit(benchmark::kMicrosecond);

void read_newest_page_of_50(benchmark::State &state) {
  auto store = SqliteStore::open(encrypted_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  for (auto _ : state) {
    auto page = store->latest_messages_from(history_chat, 50, std::nullopt);
    if (!page || page->size() != 50) return state.SkipWithError("page read failed");
    benchmark::DoNotOptimize(page->back().id);
  }
}
BENCHMARK(read_newest_page_of_50)->Unit(benchmark::kMicrosecond);

// Collects our own figures (real time per iteration, in the benchmark's unit).
class Collector : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs)
      if (!run.error_occurred) figures[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> figures;
};

// One run of the reference program; its figures by name.
std::map<std::string, double> reference_figures(const fs::path &plain, const fs::path &folder) {
  const std::string command = "VELMORA_PLAIN_DATABASE='" + plain.string() +
                              "' VELMORA_PLAIN_FOLDER='" + folder.string() +
                              "' VELMORA_BENCH_WRITE_CHAT=" + std::to_string(write_chat) +
                              " VELMORA_BENCH_HISTORY_CHAT=" + std::to_string(history_chat) +
                              " VELMORA_BENCH_ATTACHMENT=" + std::to_string(lookup_attachment) +
                              " '" + REFERENCE_BENCH_PATH + "' --benchmark_format=json";
  std::string output;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
      output += buffer.data();
    ::pclose(pipe);
  }
  std::map<std::string, double> figures;
  const auto report = nlohmann::json::parse(output, nullptr, false);
  if (report.is_discarded() || !report.contains("benchmarks")) return figures;
  for (const auto &run : report["benchmarks"])
    if (run.contains("name") && run.contains("real_time") && !run.contains("error_occurred"))
      figures[run["name"].get<std::string>()] = run["real_time"].get<double>();
  return figures;
}

} // namespace

int main(int argc, char **argv) {
  char pattern[] = "/tmp/velmora-store-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  velmora::testing::MemoryKeyring::install();
  encrypted_path = root / "encrypted" / "messenger.sqlite3";
  new_folder = root / "new";
  const fs::path plain = root / "plain.sqlite3";
  const fs::path plain_new = root / "plain-new";
  std::error_code error;
  fs::create_directories(new_folder, error);
  fs::create_directories(plain_new, error);
  const auto started = std::chrono::steady_clock::now();
  if (!build_fixtures(plain)) {
    std::cerr << "could not prepare the databases\n";
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("fixtures: %lld messages in %.1f s\n", static_cast<long long>(history), took.count());

  benchmark::Initialize(&argc, argv);
  // The reference before and after ours, so that a busy moment of the machine shows as a gap
  // between its two runs rather than as a ratio.
  auto reference = reference_figures(plain, plain_new);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  for (const auto &[name, figure] : reference_figures(plain, plain_new)) {
    const auto found = reference.find(name);
    if (found == reference.end() || figure < found->second) reference[name] = figure;
  }

  std::printf("\n%-24s %14s %14s %8s\n", "benchmark", "SQLCipher", "plain SQLite", "ratio");
  for (const auto &[name, ours] : collector.figures) {
    const auto found = reference.find(name);
    if (found == reference.end()) {
      std::printf("%-24s %14.2f %14s %8s\n", name.c_str(), ours, "-", "-");
      continue;
    }
    std::printf("%-24s %14.2f %14.2f %7.2fx\n", name.c_str(), ours, found->second,
                ours / found->second);
  }
  benchmark::Shutdown();
  fs::remove_all(root, error);
  return 0;
}
