/*
 * Checks a digest against a detached Ed25519 signature, with signature and key both arriving as
 * base64 text. verify decodes and checks each part in turn and returns the first problem as an
 * error; only a signature that libsodium accepts gives the empty success value.
 */
#include "common/update_signature.hpp"

#include <sodium.h>

#include <algorithm>

#include "common/encoding.hpp"
#include "common/utf8.hpp"

namespace common::update_signature {
namespace {

constexpr std::array<uint8_t, 12> der_header = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
static_assert(der_header.size() + crypto_sign_PUBLICKEYBYTES == 44);
static_assert(crypto_sign_BYTES == 64);

} // namespace

std::expected<PublicKey, std::string> decode_public_key(std::string_view text) {
  const auto bytes = encoding::decode_base64(utf8::trim(text));
  if (!bytes)
    return std::unexpected(std::string("Update signature public key is not valid base64."));
  PublicKey key{};
  // The size test comes first, so equal never reads past a short input. A 44-byte key is 12 header
  // bytes and 32 key bytes; exactly 32 bytes are taken as the raw key.
  if (bytes->size() == der_header.size() + key.size() &&
      std::equal(der_header.begin(), der_header.end(), bytes->begin())) {
    std::copy(bytes->begin() + der_header.size(), bytes->end(), key.begin());
    return key;
  }
  if (bytes->size() == key.size()) {
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
  }
  return std::unexpected(std::string(
      "Update signature public key must be raw Ed25519 or DER SubjectPublicKeyInfo base64."));
}

std::expected<void, std::string> verify(const Digest &digest, std::string_view signature,
                                        std::string_view key_text) {
  if (utf8::is_blank(signature))
    return std::unexpected(std::string("Update signature is missing."));
  const auto key = decode_public_key(key_text);
  if (!key) return std::unexpected(key.error());
  const auto bytes = encoding::decode_base64(utf8::trim(signature));
  if (!bytes) return std::unexpected(std::string("Update signature is not valid base64."));
  // crypto_sign_verify_detached takes no signature length and reads 64 bytes, so a shorter buffer
  // must not reach it.
  if (bytes->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("Update signature must be 64 bytes."));
  if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(key->data()) != 1)
    return std::unexpected(std::string("Update signature public key is invalid."));
  // The signed message is the digest's bytes, not the package itself.
  if (crypto_sign_verify_detached(bytes->data(), digest.data(), digest.size(), key->data()) != 0)
    return std::unexpected(std::string("Update signature is invalid."));
  return {};
}

std::filesystem::path signature_path(const std::filesystem::path &package) {
  std::filesystem::path path = package;
  // += appends to the file name without a separator and keeps the package's own extension.
  path += std::string(signature_suffix);
  return path;
}

} // namespace common::update_signature
