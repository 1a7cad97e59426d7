// Text encryption of a 4 KiB message body against its floor, the raw libsodium
// XChaCha20-Poly1305 call on the same bytes. The format adds a key-text decode, the HKDF domain
// key, a fresh nonce and the base64 text; the parts are timed alone so a regression can be
// placed. Decryption is timed the same way.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <string>
#include <vector>

#include "client_core/crypto.hpp"

namespace crypto = client_core::crypto;

namespace {

constexpr std::size_t body_bytes = 4096;

struct Sample {
  std::string key_text;
  crypto::SecretKey key;
  std::string body;
  Sample() : body(body_bytes, 'x') {
    std::array<uint8_t, 32> raw{};
    crypto::random_bytes(raw);
    key_text = crypto::base64_encode(raw);
    key = crypto::decode_key(key_text).value();
    for (std::size_t i = 0; i < body.size(); ++i)
      body[i] = static_cast<char>('a' + i % 26);
  }
};

const Sample &sample() {
  static const Sample s;
  return s;
}

void BM_reference_raw_aead_encrypt(benchmark::State &state) {
  const Sample &s = sample();
  std::vector<uint8_t> out(body_bytes + crypto::tag_bytes);
  std::array<uint8_t, crypto::nonce_bytes> nonce{};
  const auto domain = crypto::bytes_of(crypto::double_ratchet_domain);
  for (auto _ : state) {
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out.data(), &written, reinterpret_cast<const uint8_t *>(s.body.data()), s.body.size(),
        domain.data(), domain.size(), nullptr, nonce.data(), s.key.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body_bytes));
}

void BM_encrypt_domain_text(benchmark::State &state) {
  const Sample &s = sample();
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto::encrypt_domain_text(
        crypto::double_ratchet_prefix, crypto::bytes_of(crypto::double_ratchet_domain), s.key_text,
        crypto::bytes_of(s.body)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body_bytes));
}

void BM_reference_raw_aead_decrypt(benchmark::State &state) {
  const Sample &s = sample();
  const auto domain = crypto::bytes_of(crypto::double_ratchet_domain);
  const auto sealed =
      crypto::encrypt_bytes_with_decoded_key(s.key, crypto::bytes_of(s.body), domain).value();
  std::vector<uint8_t> out(body_bytes);
  for (auto _ : state) {
    unsigned long long written = 0;
    benchmark::DoNotOptimize(crypto_aead_xchacha20poly1305_ietf_decrypt(
        out.data(), &written, nullptr, sealed.data() + crypto::nonce_bytes,
        sealed.size() - crypto::nonce_bytes, domain.data(), domain.size(), sealed.data(),
        s.key.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body_bytes));
}

void BM_decrypt_text(benchmark::State &state) {
  const Sample &s = sample();
  const std::string text =
      crypto::encrypt_domain_text(crypto::double_ratchet_prefix,
                                  crypto::bytes_of(crypto::double_ratchet_domain), s.key_text,
                                  crypto::bytes_of(s.body))
          .value();
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto::decrypt_text(s.key_text, text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body_bytes));
}

// The parts of the format's own cost. The HKDF here is the general one; a domain key keeps its
// salt's state and costs less.
void BM_part_domain_key_hkdf(benchmark::State &state) {
  const Sample &s = sample();
  const auto domain = crypto::bytes_of(crypto::double_ratchet_domain);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        crypto::hkdf_sha256(domain, s.key.span(), crypto::bytes_of("message"), 32));
}

// The system's random source, which sealing reaches only to key its per-thread nonce stream.
void BM_part_nonce(benchmark::State &state) {
  std::array<uint8_t, crypto::nonce_bytes> nonce{};
  for (auto _ : state) {
    crypto::random_bytes(nonce);
    benchmark::DoNotOptimize(nonce.data());
  }
}

void BM_part_base64_of_sealed_body(benchmark::State &state) {
  const std::vector<uint8_t> sealed(body_bytes + crypto::sealed_overhead, 0x5a);
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto::base64_encode(sealed));
}

void BM_part_base64_of_sealed_body_libsodium(benchmark::State &state) {
  const std::vector<uint8_t> sealed(body_bytes + crypto::sealed_overhead, 0x5a);
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto::base64_encode_secret(sealed));
}

BENCHMARK(BM_reference_raw_aead_encrypt);
BENCHMARK(BM_encrypt_domain_text);
BENCHMARK(BM_reference_raw_aead_decrypt);
BENCHMARK(BM_decrypt_text);
BENCHMARK(BM_part_domain_key_hkdf);
BENCHMARK(BM_part_nonce);
BENCHMARK(BM_part_base64_of_sealed_body);
BENCHMARK(BM_part_base64_of_sealed_body_libsodium);

} // namespace
