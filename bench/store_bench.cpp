// The account store beside plain SQLite, one row per cost the store pays: the open of an existing
// encrypted database, the first open of a new one, 10,000 message inserts in one transaction
// (outgoing, and incoming unread ones that move the chat's unread number), one `insert_message`,
// one attachment lookup, the newest page of 50 in a chat of 100,000 messages, the local message
// search in chats of 1,000, 10,000 and 100,000 (a word through the index, and a two-letter needle
// by the newest-first scan), and a GIF of 12 MiB remembered and read back. The plain figures come
// from velmora_bench_sqlite_reference (its own process: the two libraries never share one), run on
// a decrypted copy of the same database before and after ours; the lower of its two runs is
// printed beside ours with the ratio.
// The keyring is the in-memory one, so no figure includes D-Bus and the user's keyring is never
// touched.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "client_core/storage/gif_storage.hpp"
#include "client_core/storage/message_search.hpp"
#include "client_core/storage/schema.hpp"
#include "client_core/storage/sqlite_heap.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "records/gif_types.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fs = std::filesystem;
namespace sqlite = client_core::storage::sqlite;
using client_core::storage::SqliteStore;

constexpr int64_t history = 100'000;
constexpr int64_t first_sent_at = 1'600'000'000;
// One message in 50 holds the searched word; a search asks for 200 hits, as the chat view does.
constexpr int64_t word_every = 50;
constexpr std::size_t search_hits = 200;
constexpr int64_t search_sizes[] = {1'000, 10'000, history};

fs::path encrypted_path;
fs::path new_folder;
int64_t write_chat = 0;
int64_t history_chat = 0;
int64_t lookup_attachment = 0;
std::map<int64_t, int64_t> search_chat; // messages in the chat -> chat id

std::optional<int64_t> add_chat(sqlite::Connection &db, const std::string &remote) {
  if (!db.execute("INSERT INTO chats (remote_id, title, kind, updated_at) VALUES (?1, ?1, "
                  "'group', 1)",
                  remote))
    return std::nullopt;
  return db.last_insert_rowid();
}

// A chat of `count` messages, alternately incoming (read) and outgoing (synced), every tenth
// with a picture and every fiftieth with the searched word. The attachment of its middle message.
std::optional<int64_t> fill_chat(sqlite::Connection &db, int64_t chat, int64_t count,
                                 const std::string &prefix) {
  auto insert = db.prepare(
      "INSERT INTO messages (chat_id, server_message_id, server_sequence_id, author_name, body, "
      "sent_at, direction, status) VALUES (?1, ?2, ?3, 'author', ?4, ?5, ?6, ?7)");
  auto attach = db.prepare("INSERT INTO attachments (message_id, file_name, mime_type, local_path, "
                           "storage_key, size_bytes, created_at) VALUES (?1, 'photo.jpg', "
                           "'image/jpeg', ?2, ?3, 250000, 1)");
  if (!insert || !attach) return std::nullopt;
  const std::string body(120, 'x');
  const std::string body_with_word = "Harbour " + std::string(112, 'x');
  int64_t middle = 0;
  for (int64_t i = 0; i < count; ++i) {
    const bool incoming = i % 2 == 0;
    const std::string server_id = prefix + std::to_string(i);
    if (!insert->bind_all(chat, server_id, i + 1, i % word_every ? body : body_with_word,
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
    if (i == count / 2) middle = db.last_insert_rowid();
  }
  return middle;
}

// The chat of `history` messages, the two smaller chats of the search, and an empty chat to
// write into.
bool build_chats(sqlite::Connection &db) {
  auto transaction = db.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return false;
  std::cerr << "building the chats\n";
  const auto writes = add_chat(db, "bench-writes");
  const auto chat = add_chat(db, "bench-history");
  if (!writes || !chat) return false;
  write_chat = *writes;
  history_chat = *chat;
  const auto middle = fill_chat(db, history_chat, history, "history-");
  if (!middle) return false;
  lookup_attachment = *middle;
  search_chat[history] = history_chat;
  for (const int64_t size : search_sizes) {
    if (size == history) continue;
    const std::string name = "bench-search-" + std::to_string(size);
    const auto small = add_chat(db, name);
    if (!small || !fill_chat(db, *small, size, name + "-")) return false;
    search_chat[size] = *small;
  }
  return transaction->commit().has_value();
}

// The fixtures and their plain copy are written before any store opens: the store turns on
// SQLCipher's memory wiping, which then stays on for the whole process and would make the bulk
// load many times slower. This connection is keyed with the same key from the same keyring.
// Says which step failed.
bool done(const sqlite::Result<void> &step, const char *what) {
  if (!step) std::cerr << what << ": " << step.error().message() << "\n";
  return step.has_value();
}

bool build_fixtures(const fs::path &plain) {
  std::error_code error;
  fs::create_directories(encrypted_path.parent_path(), error);
  auto key = client_core::secure_storage::SecureStorage().database_key_hex(
      encrypted_path, client_core::secure_storage::KeyCreation::allowed);
  if (!key) return false;
  auto db = sqlite::Connection::open(encrypted_path);
  if (!db || !done(db->execute_batch("PRAGMA key = \"x'" + key->str() + "'\";"), "key") ||
      !done(client_core::storage::schema::migrate(*db), "schema") ||
      !done(client_core::storage::schema::create_table_if_missing(
                *db, "gif_library", client_core::storage::gif_storage::table_sql),
            "GIF table") ||
      !build_chats(*db))
    return false;
  const auto attach_plain = [&] {
    auto attach = db->prepare("ATTACH DATABASE ?1 AS plain KEY ''");
    return attach && attach->bind(1, plain.string()) && attach->execute();
  };
  if (!attach_plain() ||
      !done(db->execute_batch("SELECT sqlcipher_export('plain'); PRAGMA plain.user_version = 13; "
                              "DETACH DATABASE plain;"),
            "plain copy"))
    return false;
  // The system library predates FTS5's contentless delete: the reference makes its own search
  // table of the same trigrams, kept by the same lower-casing functions. Attached again, so that
  // the schema the export wrote is read.
  return attach_plain() && done(db->execute_batch("DROP TRIGGER plain.message_search_insert; "
                                                  "DROP TRIGGER plain.message_search_update; "
                                                  "DROP TRIGGER plain.message_search_delete; "
                                                  "DROP TABLE plain.message_search; "
                                                  "DETACH DATABASE plain;"),
                                "plain search table");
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

// Outgoing messages (argument 0), or incoming unread ones (1), whose every insert moves the
// chat's unread number.
void insert_10000_messages(benchmark::State &state) {
  auto store = SqliteStore::open(encrypted_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  auto &db = store->connection();
  const std::string body(120, 'x');
  const bool incoming = state.range(0) != 0;
  for (auto _ : state) {
    auto transaction = db.begin();
    auto insert = db.prepare("INSERT INTO messages (chat_id, server_message_id, author_name, body, "
                             "sent_at, direction, status) VALUES (?1, ?2, 'author', ?3, ?4, ?5, "
                             "'synced')");
    if (!transaction || !insert) return state.SkipWithError("prepare failed");
    for (int i = 0; i < 10000; ++i) {
      const std::string server_id = "s" + std::to_string(i);
      if (!insert->bind_all(write_chat, server_id, body, int64_t{1700000000} + i,
                            std::string_view(incoming ? "incoming" : "outgoing")) ||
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
BENCHMARK(insert_10000_messages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

// `needle` in the chat of `state.range(0)` messages, as `search_local_messages` runs it.
void search(benchmark::State &state, std::string_view needle) {
  auto store = SqliteStore::open(encrypted_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  const int64_t chat = search_chat.at(state.range(0));
  const auto expected = std::min<std::size_t>(search_hits, state.range(0) / word_every);
  for (auto _ : state) {
    auto hits = client_core::storage::message_search::search(*store, chat, needle, search_hits);
    if (!hits || hits->size() != expected) return state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits->front().id);
  }
}
void search_word(benchmark::State &state) { search(state, "harbour"); }
BENCHMARK(search_word)->Arg(1'000)->Arg(10'000)->Arg(history)->Unit(benchmark::kMicrosecond);
void search_two_letters(benchmark::State &state) { search(state, "ha"); }
BENCHMARK(search_two_letters)->Arg(1'000)->Arg(10'000)->Arg(history)->Unit(benchmark::kMicrosecond);

// The largest GIF the library takes: remembered (one transaction) and its media read back, both
// through mappings of their own outside the small-block heap.
void gif_of_12_mib(benchmark::State &state) {
  auto store = SqliteStore::open(encrypted_path);
  if (!store) return state.SkipWithError(store.error().message().c_str());
  gif_types::Gif gif;
  gif.id = "large";
  gif.provider = "giphy";
  gif.preview_url = "https://media.example/large.webp";
  gif.media_url = "https://media.example/large.mp4";
  gif.width = 480;
  gif.height = 270;
  std::vector<uint8_t> media(client_core::storage::gif_storage::max_media_bytes);
  for (std::size_t i = 0; i < media.size(); ++i)
    media[i] = static_cast<uint8_t>(i * 131);
  for (auto _ : state) {
    if (auto remembered = store->remember_gif(7, gif, media, false); !remembered)
      return state.SkipWithError(remembered.error().message().c_str());
    auto read = store->gif_media(7, gif.key());
    if (!read || !*read || (*read)->size() != media.size())
      return state.SkipWithError("read failed");
  }
}
BENCHMARK(gif_of_12_mib)->Unit(benchmark::kMillisecond);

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
  const std::string command =
      "VELMORA_PLAIN_DATABASE='" + plain.string() + "' VELMORA_PLAIN_FOLDER='" + folder.string() +
      "' VELMORA_BENCH_WRITE_CHAT=" + std::to_string(write_chat) +
      " VELMORA_BENCH_HISTORY_CHAT=" + std::to_string(history_chat) +
      " VELMORA_BENCH_ATTACHMENT=" + std::to_string(lookup_attachment) +
      " VELMORA_BENCH_SEARCH_CHATS=" + std::to_string(search_chat[1'000]) + "," +
      std::to_string(search_chat[10'000]) + "," + std::to_string(search_chat[history]) + " '" +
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
  // The heap the store wants (16-32 MiB); the lock limit of a desktop session (8 MiB by default)
  // gives it less, which the export of the plain copy (its search table of 111,000 messages)
  // does not fit.
  sqlite::set_heap_bytes(32 * 1024 * 1024);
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

  std::printf("\n%-32s %14s %14s %8s\n", "benchmark", "SQLCipher", "plain SQLite", "ratio");
  for (const auto &[name, ours] : collector.figures) {
    const auto found = reference.find(name);
    if (found == reference.end()) {
      std::printf("%-32s %14.2f %14s %8s\n", name.c_str(), ours, "-", "-");
      continue;
    }
    std::printf("%-32s %14.2f %14.2f %7.2fx\n", name.c_str(), ours, found->second,
                ours / found->second);
  }
  benchmark::Shutdown();
  fs::remove_all(root, error);
  return 0;
}
