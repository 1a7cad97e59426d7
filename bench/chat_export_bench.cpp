// A chat export of 20,000 messages beside one of 2,000 in the same run, over a real store: the
// history paged in 250 at a time, the page built and written, one photo in every hundred copied.
// Both print their time; the aim is at most 11 times the smaller export (linear, with the fixed
// cost of the folder and its three files shared).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "ratio_reporter.hpp"
#include "screens/chat_export.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fs = std::filesystem;

fs::path fresh_home() {
  // mkdtemp replaces the six X characters inside this string, so name holds the real folder
  // afterwards and must be a writable buffer.
  std::string name = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) std::abort();
  ::setenv("HOME", name.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (name + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", name.c_str(), 1);
  return name;
}

// Stores one chat with the given number of messages and returns its local id, which the export
// later takes as chat_id. Any failure aborts, since a partly filled chat would make the timings
// meaningless.
int64_t filled_chat(client_core::storage::SqliteStore &store, const fs::path &home, int messages) {
  client_core::models::NewChat chat;
  chat.title = "Chat of " + std::to_string(messages);
  auto stored = store.upsert_remote_chat(chat);
  if (!stored) std::abort();
  // One transaction around all the inserts spares a commit per message, which would make filling
  // 22,000 rows slow.
  if (!store.connection().execute_batch("BEGIN")) std::abort();
  for (int i = 0; i < messages; ++i) {
    client_core::models::NewMessage m;
    m.chat_id = stored->id;
    m.author_name = i % 2 ? "Ann" : "Bo";
    m.outgoing = i % 2 == 0;
    m.body = "See you at the station at nine <b>sharp</b>, and bring the tickets please " +
             std::to_string(i);
    // Messages are a minute apart in rising order, so 20,000 of them span almost 14 days and 2,000
    // a little over one.
    m.sent_at = 1'700'000'000 + i * 60;
    m.status = client_core::models::MessageStatus::delivered;
    auto message = store.insert_message(m);
    if (!message) std::abort();
    // True for 0, 100, 200 and so on: 20 photos in the chat of 2,000 and 200 in that of 20,000,
    // the same share in both.
    if (i % 100 == 0) {
      // Both chats write into the same home, so the message count in the name keeps one chat's
      // photos from overwriting the other's.
      const fs::path file = home / ("photo-" + std::to_string(messages) + "-" + std::to_string(i));
      // The temporary stream closes at the end of this statement, so the whole file is on disk
      // before its attachment is stored.
      std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
      client_core::models::NewAttachment a;
      a.message_id = message->id;
      a.file_name = "photo " + std::to_string(i) + ".jpg";
      a.mime_type = "image/jpeg";
      a.local_path = file.string();
      a.size_bytes = 4096;
      if (!store.insert_attachment(a)) std::abort();
    }
  }
  if (!store.connection().execute_batch("COMMIT")) std::abort();
  return stored->id;
}

// Members are initialised in the order declared: the keyring and the home, with its environment
// variables, are in place before the constructor opens the store.
struct Fixture {
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring =
      velmora::testing::MemoryKeyring::install();
  fs::path home = fresh_home();
  std::optional<client_core::service::ClientCore> core;
  int64_t small = 0, large = 0;
  Fixture() {
    auto store = client_core::storage::SqliteStore::open(home / "messenger.sqlite3");
    if (!store) std::abort();
    small = filled_chat(*store, home, 2'000);
    large = filled_chat(*store, home, 20'000);
    // The core takes over the store only once both chats are filled, because the moved-from store
    // must not be used again.
    core.emplace(std::move(*store),
                 client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
  }
  ~Fixture() { fs::remove_all(home); }
};

// Built on the first call and kept until the program exits. Both benchmarks call it before their
// loops, so the filling is never timed.
Fixture &fixture() {
  static Fixture f;
  return f;
}

void export_chat(benchmark::State &state, int64_t chat, std::uint64_t messages) {
  Fixture &f = fixture();
  const fs::path out = f.home / "exports";
  chat_export::ChatExportOptions options;
  options.chat_id = chat;
  options.title = "Bench";
  options.destination = out.string();
  for (auto _ : state) {
    const auto done = chat_export::export_chat_history(*f.core, options);
    // A pass counts only if the export reports every message, so an export that stops early cannot
    // pass for a fast one.
    if (!done || done->message_count != messages) std::abort();
    // The export folder is removed with the clock stopped, so each pass starts without the files
    // of the last.
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  // The rate is messages times iterations over time, and kInvert turns it into time per message:
  // 2,000 messages in 20 ms show as 10 µs.
  state.counters["per_message"] = benchmark::Counter(static_cast<double>(messages),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_Export2000(benchmark::State &state) { export_chat(state, fixture().small, 2'000); }
BENCHMARK(BM_Export2000)->Unit(benchmark::kMillisecond);

void BM_Export20000(benchmark::State &state) { export_chat(state, fixture().large, 20'000); }
BENCHMARK(BM_Export20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_Export20000", "BM_Export2000", "11");
  velmora::bench::RatioReporter::print_load();
  benchmark::Shutdown();
  return 0;
}
