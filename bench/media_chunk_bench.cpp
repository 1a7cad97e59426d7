// Sealing and opening a 64 MiB file as media chunks against the floor: raw libsodium
// XChaCha20-Poly1305 over the same bytes in pieces of the same size. The chunk format adds a
// random salt, a per-chunk HKDF key, its AAD and the 20-byte header; the figures should stay
// within a few percent of the raw cipher (the target is at least 0.8 of its throughput).
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"

namespace crypto = client_core::crypto;
namespace media_chunk = client_core::media_chunk;

namespace {

// Measures sealing and opening as two pairs, the raw cipher against the chunk format, over one
// random file. sample() prepares the key, the file and its sealed chunks once, and the benchmarks
// only read them, so both sides of a pair handle the same bytes under the same file key. The seal
// runs cut the file with over_pieces(); the open runs walk pieces sealed before their loops, so no
// sealing is timed there.
constexpr std::size_t file_bytes = 64u << 20;
constexpr std::size_t piece_bytes = media_chunk::max_piece_bytes;

// The constructor fills the key and the file before it seals anything. A chunk's place in the
// vector is also the number it was sealed with, and BM_media_chunk_open relies on that when it
// opens chunks[n] as n.
struct Sample {
  crypto::SecretKey key;
  std::vector<uint8_t> file;
  std::vector<std::vector<uint8_t>> chunks;
  Sample() : file(file_bytes) {
    crypto::random_bytes(key.span());
    crypto::random_bytes(file);
    for (std::size_t at = 0, n = 0; at < file.size(); at += piece_bytes, ++n)
      chunks.push_back(
          media_chunk::encrypt_chunk_with_decoded_key(
              key, n, std::span(file).subspan(at, std::min(piece_bytes, file.size() - at)))
              .value());
  }
};

// Built on the first call, which each benchmark makes ahead of its timed loop.
const Sample &sample() {
  static const Sample s;
  return s;
}

// Calls each(n, piece) in file order, the last piece holding whatever remains. With pieces of 10
// bytes, a file of 25 would give 0–9, 10–19 and 20–24 as numbers 0, 1 and 2.
template <class Each> void over_pieces(const Sample &s, Each each) {
  for (std::size_t at = 0, n = 0; at < s.file.size(); at += piece_bytes, ++n)
    each(n, std::span(s.file).subspan(at, std::min(piece_bytes, s.file.size() - at)));
}

void BM_reference_raw_aead_seal(benchmark::State &state) {
  const Sample &s = sample();
  // Room for a full piece and its tag, which also fits a shorter last piece. It is reused, so the
  // raw loop allocates nothing.
  std::vector<uint8_t> out(piece_bytes + crypto::tag_bytes);
  std::array<uint8_t, crypto::nonce_bytes> nonce{};
  for (auto _ : state) {
    over_pieces(s, [&](std::size_t, std::span<const uint8_t> piece) {
      // Drawn for each piece inside the loop, so the reference includes the cost of a random
      // nonce.
      randombytes_buf(nonce.data(), nonce.size());
      unsigned long long written = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, piece.data(), piece.size(),
                                                 nullptr, 0, nullptr, nonce.data(), s.key.data());
      benchmark::DoNotOptimize(out.data());
    });
  }
  // Counts plaintext only, leaving out tags and headers, as the other three do, so the throughputs
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
}

void BM_media_chunk_seal(benchmark::State &state) {
  const Sample &s = sample();
  for (auto _ : state) {
    over_pieces(s, [&](std::size_t n, std::span<const uint8_t> piece) {
      auto chunk = media_chunk::encrypt_chunk_with_decoded_key(s.key, n, piece);
      benchmark::DoNotOptimize(chunk->data());
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
}

void BM_reference_raw_aead_open(benchmark::State &state) {
  const Sample &s = sample();
  // Raw sealed pieces under the file key itself, so the open can succeed.
  std::vector<std::vector<uint8_t>> sealed;
  // Stays unchanged through the whole function, since opening needs the nonce used for sealing.
  std::array<uint8_t, crypto::nonce_bytes> nonce{};
  over_pieces(s, [&](std::size_t, std::span<const uint8_t> piece) {
    std::vector<uint8_t> out(piece.size() + crypto::tag_bytes);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, piece.data(), piece.size(),
                                               nullptr, 0, nullptr, nonce.data(), s.key.data());
    sealed.push_back(std::move(out));
  });
  std::vector<uint8_t> plain(piece_bytes);
  for (auto _ : state) {
    for (const auto &piece : sealed) {
      unsigned long long written = 0;
      // Returns 0 only if the tag verifies, so a failed open is reported as an error and not
      // counted as a fast pass.
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, piece.data(),
                                                     piece.size(), nullptr, 0, nonce.data(),
                                                     s.key.data()) != 0)
        state.SkipWithError("raw open failed");
      benchmark::DoNotOptimize(plain.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
}

void BM_media_chunk_open(benchmark::State &state) {
  const Sample &s = sample();
  for (auto _ : state) {
    for (std::size_t n = 0; n < s.chunks.size(); ++n) {
      auto plain = media_chunk::decrypt_chunk_with_decoded_key(s.key, n, s.chunks[n]);
      if (!plain) state.SkipWithError("chunk open failed");
      benchmark::DoNotOptimize(plain->data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
}

} // namespace

BENCHMARK(BM_reference_raw_aead_seal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_media_chunk_seal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_raw_aead_open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_media_chunk_open)->Unit(benchmark::kMillisecond);
