// A 64 MiB attachment from the loopback fake server into the media cache: downloaded whole
// (chunk route, zstd, digests, placement) and filled as a streaming file by six ranged workers,
// each beside opening the same sealed pieces in memory (and decompressing them) with one digest,
// the floor. Prints MB/s of each and the processor load (cores busy) of the run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/service/upload_package.hpp"
#include "common/sha256.hpp"
#include "signed_in_chat.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace ft = client_core::protocol::file_transfer;
using velmora::bench::now_ns;
using velmora::bench::SignedInChat;

// Times two ways of bringing one file into the media cache, each paired with a floor that does the
// decryption and hashing from memory. The four benchmarks share one Setup, built on first use,
// whose two uploads yield the storage keys and whose chat key opens the sealed pieces. The
// downloads go through the account's core and delete the cached file after each pass, while the
// floors take their pieces straight from the fake store. Wall and processor time are also read by
// hand, because report() sets one against the other.
constexpr size_t file_bytes = 64 * 1024 * 1024;

// Half log lines, half random bytes: zstd has work, and the result is not trivially small.
std::string content() {
  std::string bytes;
  bytes.reserve(file_bytes);
  // The first loop stops once 32 MiB is reached, so its last line may run a little past the half;
  // the random part then fills exactly what is left.
  for (uint64_t line = 0; bytes.size() < file_bytes / 2; ++line)
    bytes += "2026-12-19T12:00:" + std::to_string(line % 60) + " worker " +
             std::to_string(line % 17) + " handled request " + std::to_string(line) + "\n";
  // The fixed seed gives the same bytes on every run, so figures from different runs compare the
  // same work.
  std::mt19937_64 generator(64);
  while (bytes.size() < file_bytes) {
    const uint64_t word = generator();
    // Spreads each 64-bit word into bytes, lowest first. The size test inside the loop cuts the
    // last word short when the remainder is not a multiple of 8.
    for (size_t k = 0; k < 8 && bytes.size() < file_bytes; ++k)
      bytes.push_back(static_cast<char>(word >> (8 * k)));
  }
  return bytes;
}

// User plus system time of the whole process. RUSAGE_SELF covers all its threads, so work done off
// the benchmark's own thread counts too. A timeval of 1 s and 500,000 µs becomes 1,500,000,000 ns.
int64_t cpu_ns() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ns = [](const timeval &t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// MB here means 10^6 bytes: the file is 67.1 MB, so a pass of 0.5 s reports about 134 MB/s. 300 ms
// of processor time in 100 ms of wall time gives 3.0 cores busy. Each call overwrites the
// counters, so the last pass is the one shown.
void report(benchmark::State &state, int64_t wall_ns, int64_t busy_ns) {
  const double seconds = static_cast<double>(std::max<int64_t>(wall_ns, 1)) / 1e9;
  state.counters["MB_per_s"] = static_cast<double>(file_bytes) / 1e6 / seconds;
  state.counters["cores_busy"] = static_cast<double>(busy_ns) / static_cast<double>(wall_ns);
}

// One account and the file stored twice on the fake server: as a text file (zstd) and as a
// video (no compression, so it streams).
struct Setup {
  // Members are built in the order declared: the keyring is installed before the account exists,
  // the file store needs the account's api, and the content is ready before the constructor body
  // uploads it.
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring =
      velmora::testing::MemoryKeyring::install();
  SignedInChat account{"group"};
  fake::FileStore files{account.api};
  std::string chat_key;
  std::string original = content();
  std::string zstd_key, plain_key;

  Setup() {
    // Must come before the uploads, which seal with this key; the floors later decode the same
    // string. It relies on SignedInChat having set up chat 1.
    chat_key = account.core->store().chat_key(1).value().value().str();
    // Gives the streaming attachment, whose message_id is 1, a message row to refer to.
    if (!account.core->store().connection().execute_batch(
            "INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status) "
            "VALUES (1, 1, 'ann', '', 1, 'incoming', 'synced');"))
      std::abort();
    zstd_key = upload("server.log", "text/plain");
    plain_key = upload("clip.mp4", "video/mp4");
    // Each floor assumes one of these outcomes: the whole-file floor decompresses the joined
    // pieces, the streaming floor hashes them as they are. Any other choice by the packaging would
    // make the pairs incomparable.
    if (files.file(zstd_key)->compression != "zstd" || files.file(plain_key)->compression != "none")
      std::abort();
  }

  std::string upload(const std::string &name, const std::string &mime) {
    const fs::path source = account.folder / "picked" / name;
    fs::create_directories(source.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before packaging reads it.
    std::ofstream(source, std::ios::binary)
        .write(original.data(), std::streamsize(original.size()));
    const fs::path workspace = account.folder / ("ws-" + name);
    fs::create_directories(workspace);
    const auto digest = ft::sha256_hex(client_core::crypto::bytes_of(original));
    auto package = client_core::service::upload_package::prepare_upload_package(
        source, mime, digest, workspace, chat_key);
    if (!package) std::abort();
    auto key = ft::upload_package(account.core->endpoint(), "token-ann", {name, mime, std::nullopt},
                                  *package);
    if (!key) std::abort();
    fs::remove_all(workspace);
    return *key;
  }

  // The sealed pieces as the server holds them.
  std::vector<std::string> sealed(const std::string &key) const {
    std::vector<std::string> out;
    const auto file = files.file(key);
    // The index is dropped and the floors pass the position in the vector instead, so the pieces
    // have to come out in index order, starting at 0.
    for (const auto &[index, chunk] : file->chunks)
      out.push_back(chunk.bytes);
    return out;
  }
};

Setup &setup() {
  static Setup *const SETUP = new Setup; // lives to the process's end, with its server
  return *SETUP;
}

void BM_WholeFileDownload(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    const int64_t started = now_ns(), busy = cpu_ns();
    auto path = s.account.core->download_remote_attachment_to_cache(1, "server.log", s.zstd_key);
    // Both clocks are read before the result is checked, which keeps error handling and cleanup
    // out of the figures.
    const int64_t wall = now_ns() - started, used = cpu_ns() - busy;
    if (!path) {
      state.SkipWithError(path.error().to_string().c_str());
      return;
    }
    // Reporting and deletion are not timed. Removing the file means the next pass does not start
    // with it already in place.
    state.PauseTiming();
    report(state, wall, used);
    fs::remove(*path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WholeFileDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of the whole download: open the pieces, decompress the stream, one digest.
void BM_WholeFileFloor(benchmark::State &state) {
  Setup &s = setup();
  const auto pieces = s.sealed(s.zstd_key);
  // Decoded once ahead of the loop, so the floor times only the work on the pieces.
  auto key = client_core::crypto::decode_key(s.chat_key);
  if (!key) std::abort();
  for (auto _ : state) {
    const int64_t started = now_ns(), busy = cpu_ns();
    std::string stream;
    for (size_t i = 0; i < pieces.size(); ++i) {
      auto plain = client_core::media_chunk::decrypt_chunk_with_decoded_key(
          *key, i, client_core::crypto::bytes_of(pieces[i]));
      if (!plain) std::abort();
      // The compressed stream runs across the pieces, so they are joined before the single
      // decompression call.
      stream.append(plain->begin(), plain->end());
    }
    std::string restored(file_bytes, '\0');
    const size_t n =
        ZSTD_decompress(restored.data(), restored.size(), stream.data(), stream.size());
    // ZSTD_decompress returns either an error code or the number of bytes written; the second test
    // also catches a stream that restores to less than the full file.
    if (ZSTD_isError(n) || n != file_bytes) std::abort();
    benchmark::DoNotOptimize(common::sha256::of(client_core::crypto::bytes_of(restored)));
    report(state, now_ns() - started, cpu_ns() - busy);
  }
}
BENCHMARK(BM_WholeFileFloor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Describes the attachment by hand, so the key, size and compression must match what Setup
// uploaded as clip.mp4.
void BM_StreamingFill(benchmark::State &state) {
  Setup &s = setup();
  client_core::models::Attachment attachment;
  attachment.message_id = 1;
  attachment.file_name = "clip.mp4";
  attachment.mime_type = "video/mp4";
  attachment.storage_key = s.plain_key;
  attachment.size_bytes = static_cast<int64_t>(file_bytes);
  attachment.compression = "none";
  const auto path = client_core::service::media_cache::remote_media_cache_path(
      s.account.core->store().path(), s.plain_key, "clip.mp4");
  if (!path) std::abort();
  for (auto _ : state) {
    const int64_t started = now_ns(), busy = cpu_ns();
    // The bound is far beyond the file's 67,108,864 bytes, so it asks for the whole file.
    auto filled = s.account.core->download_media_cache_until(attachment, *path, UINT64_MAX);
    const int64_t wall = now_ns() - started, used = cpu_ns() - busy;
    if (!filled) {
      state.SkipWithError(filled.error().to_string().c_str());
      return;
    }
    state.PauseTiming();
    report(state, wall, used);
    fs::remove(*path);
    state.ResumeTiming();
  }
}
// Wall time is the measure because the fill is spread over several workers, whose work the
// benchmark thread's own processor time would miss.
BENCHMARK(BM_StreamingFill)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of the streaming fill: open the pieces (no zstd), one digest.
void BM_StreamingFloor(benchmark::State &state) {
  Setup &s = setup();
  const auto pieces = s.sealed(s.plain_key);
  auto key = client_core::crypto::decode_key(s.chat_key);
  if (!key) std::abort();
  for (auto _ : state) {
    const int64_t started = now_ns(), busy = cpu_ns();
    // Takes each piece as it is opened, so this floor needs no joined copy of the file.
    common::sha256::Hasher digest;
    for (size_t i = 0; i < pieces.size(); ++i) {
      auto plain = client_core::media_chunk::decrypt_chunk_with_decoded_key(
          *key, i, client_core::crypto::bytes_of(pieces[i]));
      if (!plain) std::abort();
      digest.add(*plain);
    }
    benchmark::DoNotOptimize(digest.finish());
    report(state, now_ns() - started, cpu_ns() - busy);
  }
}
BENCHMARK(BM_StreamingFloor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
