// The account store against plain SQLite: the whole open sequence of an existing encrypted
// database, and 10,000 message inserts in one transaction. The plain figures come from
// velmora_bench_sqlite_reference (its own process: the two libraries never share one), run on a
// decrypted copy of the same database; both are printed with their ratio at the end.
// The keyring is the in-memory one, so no figure includes D-Bus and the user's keyring is never
// touched.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "client_core/storage/sqlite_store.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::storage::SqliteStore;

fs::path encrypted_path;

void open(benchmark::State &state) {
  for (auto _ : state) {
    auto store = SqliteStore::open(encrypted_path);
    if (!store) state.SkipWithError(store.error().message().c_str());
  }
}
BENCHMARK(open)->Unit(benchmark::kMicrosecond);

void insert_10000_messages(benchmark::State &state) {
  auto store = SqliteStore::open(encrypted_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  auto &db = store->connection();
  (void)db.execute_batch(
      "INSERT OR IGNORE INTO chats (id, title, kind, updated_at) VALUES (1, 'b', 'group', 1)");
  const std::string body(120, 'x');
  for (auto _ : state) {
    auto transaction = db.begin();
    auto insert = db.prepare("INSERT INTO messages (chat_id, server_message_id, author_name, body, "
                             "sent_at, direction, status) VALUES (1, ?1, 'author', ?2, ?3, "
                             "'outgoing', 'synced')");
    if (!transaction || !insert) return state.SkipWithError("prepare failed");
    for (int i = 0; i < 10000; ++i) {
      const std::string server_id = "s" + std::to_string(i);
      if (!insert->bind_all(server_id, body, int64_t{1700000000} + i) || !insert->execute())
        return state.SkipWithError("insert failed");
      insert->reset();
    }
    if (!transaction->commit()) return state.SkipWithError("commit failed");
    state.PauseTiming();
    (void)db.execute_batch("DELETE FROM messages");
    state.ResumeTiming();
  }
}
BENCHMARK(insert_10000_messages)->Unit(benchmark::kMillisecond);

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

std::map<std::string, double> reference_figures(const fs::path &plain) {
  const std::string command = "VELMORA_PLAIN_DATABASE='" + plain.string() + "' '" +
                              REFERENCE_BENCH_PATH + "' --benchmark_format=json";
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
    if (run.contains("name") && run.contains("real_time"))
      figures[run["name"].get<std::string>()] = run["real_time"].get<double>();
  return figures;
}

// An unencrypted copy of the encrypted database, made with SQLCipher's own export.
bool make_plain_copy(const fs::path &plain) {
  auto key = client_core::secure_storage::SecureStorage().database_key_hex(
      encrypted_path, client_core::secure_storage::KeyCreation::refused);
  auto db = client_core::storage::sqlite::Connection::open(encrypted_path);
  if (!key || !db || !client_core::storage::apply_sqlcipher_key(*db, *key)) return false;
  auto attach = db->prepare("ATTACH DATABASE ?1 AS plain KEY ''");
  if (!attach || !attach->bind(1, plain.string()) || !attach->execute()) return false;
  return db
      ->execute_batch("SELECT sqlcipher_export('plain'); PRAGMA plain.user_version = 13; "
                      "DETACH DATABASE plain;")
      .has_value();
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
  const fs::path plain = root / "plain.sqlite3";
  if (!SqliteStore::open(encrypted_path) || !make_plain_copy(plain)) {
    std::cerr << "could not prepare the databases\n";
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const auto reference = reference_figures(plain);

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
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
