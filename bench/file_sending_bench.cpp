// A 64 MiB file sent end to end against the loopback fake server (cache copy, digests, sealing
// into chunks, chunk upload, the post with its key envelopes), beside the raw sealing of the same
// bytes into chunks under the same kind of key, the floor. Prints MB/s of both.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "signed_in_chat.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/memory_keyring.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
using velmora::bench::now_ns;
using velmora::bench::SignedInChat;

// Times one complete send of a generated file through the client core, and separately the sealing
// of identical bytes in memory. Both take their own span with now_ns and hand it to report, which
// sets the MB_per_s counter.
constexpr size_t file_bytes = 64 * 1024 * 1024;

void report(benchmark::State &state, int64_t elapsed_ns) {
  // A megabyte here is 1e6 bytes: 67,108,864 bytes in 500 ms give about 134.2 MB/s. The floor of 1
  // ns avoids a division by zero. Each call overwrites the counter, so after several iterations
  // the last one's rate remains.
  state.counters["MB_per_s"] = static_cast<double>(file_bytes) / 1e6 /
                               (static_cast<double>(std::max<int64_t>(elapsed_ns, 1)) / 1e9);
}

std::vector<uint8_t> content() {
  std::vector<uint8_t> bytes(file_bytes);
  // The fixed seed makes every call return the same bytes, so both benchmarks work on equal input.
  std::mt19937_64 generator(64);
  // Writes eight bytes per step without a bounds check, so file_bytes must stay a multiple of 8.
  // Shifting takes the low byte first, whatever the machine's byte order.
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t word = generator();
    for (size_t k = 0; k < 8; ++k)
      bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  return bytes;
}

std::string new_key() {
  std::array<uint8_t, 32> bytes{};
  client_core::crypto::random_bytes(bytes);
  return client_core::crypto::base64_encode(bytes);
}

void BM_SendFileEndToEnd(benchmark::State &state) {
  auto keyring = velmora::testing::MemoryKeyring::install();
  const auto bytes = content();
  for (auto _ : state) {
    state.PauseTiming();
    // Held in an optional so that reset() can destroy the account while timing is paused.
    std::optional<SignedInChat> account(std::in_place, "group");
    fake::FileStore files{account->api};
    const fs::path source = account->folder / "picked" / "archive.bin";
    fs::create_directories(source.parent_path());
    // The temporary stream closes at the end of this statement, which flushes the file to its full
    // size before the send reads it.
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    const std::vector<fs::path> paths{source};
    state.ResumeTiming();

    const int64_t started = now_ns();
    auto sent = account->core->send_local_files(1, paths, "", std::nullopt);
    const int64_t elapsed = now_ns() - started;
    // A returned message that is not synced counts as a failure too, so an unfinished send never
    // yields a rate.
    if (!sent || sent->status != client_core::models::MessageStatus::synced) {
      state.SkipWithError(sent ? "not synced" : sent.error().to_string().c_str());
      return;
    }

    state.PauseTiming();
    report(state, elapsed);
    account.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SendFileEndToEnd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SealChunksFloor(benchmark::State &state) {
  const auto bytes = content();
  // Decoded once, outside the measured span, so the floor holds no key decoding.
  auto key = client_core::crypto::decode_key(new_key());
  if (!key) std::abort();
  namespace ft = client_core::protocol::file_transfer;
  for (auto _ : state) {
    const int64_t started = now_ns();
    uint64_t index = 0;
    // The index rises by one with each chunk and is passed to the sealing call. The last chunk
    // takes whatever bytes remain, if fewer than a full chunk.
    for (size_t at = 0; at < bytes.size(); at += ft::chunk_plaintext_size, ++index) {
      const size_t n = std::min<size_t>(ft::chunk_plaintext_size, bytes.size() - at);
      auto sealed = client_core::media_chunk::encrypt_chunk_with_decoded_key(
          *key, index, std::span<const uint8_t>(bytes.data() + at, n));
      if (!sealed) std::abort();
      benchmark::DoNotOptimize(sealed->data());
    }
    report(state, now_ns() - started);
  }
}
BENCHMARK(BM_SealChunksFloor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
