/*
 * Computes SHA-256 two ways: the short form calls libsodium once, while the rest feeds a Hasher
 * that wraps an OpenSSL context. A failed start or add sets a flag that stays set, so callers may
 * keep adding without checking and learn the outcome from finish.
 */
#include "common/sha256.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <vector>

#include "common/confined_fs.hpp"

namespace common::sha256 {

struct Hasher::Context {
  struct Free {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> evp{EVP_MD_CTX_new()};
};

Hasher::Hasher() : context_(std::make_unique<Context>()) {
  failed_ = !context_->evp || EVP_DigestInit_ex(context_->evp.get(), EVP_sha256(), nullptr) != 1;
}

Hasher::Hasher(Hasher &&) noexcept = default;
Hasher &Hasher::operator=(Hasher &&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::add(std::span<const uint8_t> bytes) {
  // A moved-from or finished hasher has no context; adding to it marks it failed instead of
  // dereferencing null.
  if (failed_ || !context_) {
    failed_ = true;
    return;
  }
  // An empty span may carry a null pointer, so it is skipped.
  if (!bytes.empty() && EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()) != 1)
    failed_ = true;
}

void Hasher::add(std::string_view text) {
  add(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

std::optional<Digest> Hasher::finish() {
  if (failed_ || !context_) return std::nullopt;
  Digest digest{};
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &length) == 1 &&
                  length == digest.size();
  // Dropping the context here, on success and failure alike, makes a second finish give nullopt.
  context_.reset();
  if (!ok) return std::nullopt;
  return digest;
}

Digest of(std::span<const uint8_t> bytes) {
  static const int ready = sodium_init();
  (void)ready; // the hash needs no initialisation; this only picks the fastest code
  Digest digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

Digest of(std::string_view text) {
  return of(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

std::optional<Digest> of_large(std::span<const uint8_t> bytes) {
  Hasher hasher;
  hasher.add(bytes);
  return hasher.finish();
}

std::optional<Digest> of_file(const confined_fs::File &file) {
  Hasher hasher;
  std::vector<uint8_t> buffer(64 * 1024);
  while (true) {
    const auto count = file.read(buffer);
    if (!count) return std::nullopt;
    // A read of zero bytes is the end; an empty file thus gives the digest of no bytes.
    if (*count == 0) break;
    hasher.add(std::span(buffer.data(), *count));
  }
  return hasher.finish();
}

} // namespace common::sha256
