#include "client_core/crypto.hpp"

#include <cstdlib>
#include <exception>

#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace client_core::crypto {

static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == key_bytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == nonce_bytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == tag_bytes);
static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);
static_assert(crypto_sign_SEEDBYTES == 32 && crypto_sign_PUBLICKEYBYTES == 32);
static_assert(crypto_sign_BYTES == 64 && crypto_sign_SECRETKEYBYTES == 64);

namespace {

// libsodium needs one initialisation per process; without a random source nothing here is safe,
// so that (never seen in practice) case stops the program rather than make weak keys.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

constexpr std::string_view message_info = "message";
constexpr std::size_t random_id_bytes = 18;
constexpr std::size_t key_id_digest_bytes = 12;
static_assert(random_id_bytes % 3 == 0 && key_id_digest_bytes % 3 == 0,
              "ids are base64 without padding");

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

} // namespace

// ---- wiping storage ---------------------------------------------------------------------------

void wipe(void *data, std::size_t size) {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

bool equal_in_constant_time(const void *a, const void *b, std::size_t size) {
  return size == 0 || sodium_memcmp(a, b, size) == 0;
}

SecretBytes &SecretBytes::operator=(const SecretBytes &other) {
  if (this != &other) *this = SecretBytes(other);
  return *this;
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept {
  if (this != &other) {
    wipe(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::shrink_to(std::size_t size) {
  if (size >= bytes_.size()) return;
  wipe(bytes_.data() + size, bytes_.size() - size);
  bytes_.resize(size);
}

bool SecretBytes::operator==(const SecretBytes &other) const {
  return bytes_.size() == other.bytes_.size() &&
         equal_in_constant_time(bytes_.data(), other.bytes_.data(), bytes_.size());
}

SecretText &SecretText::operator=(const SecretText &other) {
  if (this != &other) *this = SecretText(other);
  return *this;
}

SecretText &SecretText::operator=(SecretText &&other) noexcept {
  if (this != &other) {
    wipe(text_.data(), text_.size());
    text_ = std::move(other.text_);
    wipe(other.text_.data(), other.text_.size()); // a short text is copied, not moved
    other.text_.clear();
  }
  return *this;
}

SecretText::~SecretText() { wipe(text_.data(), text_.size()); }

// ---- primitives
// -----------------------------------------------------------------------------------

namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12 input bits.
constexpr std::array<std::array<char, 2>, 4096> base64_pairs = [] {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t v = 0; v < 4096; ++v)
    table[v] = {base64_alphabet[v >> 6], base64_alphabet[v & 63]};
  return table;
}();

} // namespace

namespace {

// Appends the base64 of `bytes` to `out` without an intermediate text.
void append_base64(std::string &out, std::span<const uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char *o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    const auto &hi = base64_pairs[v >> 12];
    const auto &lo = base64_pairs[v & 0xFFF];
    o[0] = hi[0];
    o[1] = hi[1];
    o[2] = lo[0];
    o[3] = lo[1];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest != 0) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    o[0] = base64_alphabet[v >> 18];
    o[1] = base64_alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = base64_alphabet[(v >> 6) & 63];
  }
}

} // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

SecretText base64_encode_secret(std::span<const uint8_t> bytes) {
  ensure_sodium();
  const std::size_t length =
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(length, '\0'); // includes the terminating NUL libsodium writes
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return SecretText(std::move(out));
}

std::optional<SecretBytes> base64_decode(std::string_view text) {
  ensure_sodium();
  SecretBytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No ignored characters and no end pointer: padding, trailing bits and stray characters are
  // all refused.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.shrink_to(length);
  return out;
}

void random_bytes(std::span<uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) {
  ensure_sodium();
  std::array<uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

Result<SecretBytes> hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                                std::span<const uint8_t> info, std::size_t length) {
  // One fetch per process; the method object is shared read-only across threads.
  static EVP_KDF *const hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (hkdf == nullptr || length == 0 || length > 255 * 32) return fail("key derivation failed");
  EVP_KDF_CTX *context = EVP_KDF_CTX_new(hkdf);
  if (context == nullptr) return fail("key derivation failed");
  // OpenSSL takes non-const pointers but only reads the inputs; it refuses a null pointer even
  // for an empty input, which an empty span may carry.
  static uint8_t nothing = 0;
  auto octets = [](const char *name, std::span<const uint8_t> bytes) {
    return OSSL_PARAM_construct_octet_string(
        name, bytes.empty() ? &nothing : const_cast<uint8_t *>(bytes.data()), bytes.size());
  };
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, ikm),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes out(length);
  const bool ok = EVP_KDF_derive(context, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(context); // frees and wipes its copies of the key and the PRK
  if (!ok) return fail("key derivation failed");
  return out;
}

PublicKey x25519_public_key(const SecretKey &private_key) {
  ensure_sodium();
  PublicKey public_key{};
  crypto_scalarmult_base(public_key.data(), private_key.data());
  return public_key;
}

Result<SecretKey> x25519_agreement(const SecretKey &private_key, const PublicKey &peer_public_key) {
  ensure_sodium();
  SecretKey shared;
  // libsodium refuses (and we never use) an all-zero result, which a low-order peer key forces.
  if (crypto_scalarmult(shared.data(), private_key.data(), peer_public_key.data()) != 0)
    return fail("key agreement failed: the peer key is of low order");
  return shared;
}

namespace {

struct SigningKey {
  PublicKey public_key{};
  SecretArray<crypto_sign_SECRETKEYBYTES> secret_key;
};

SigningKey signing_key_from_seed(const SecretKey &seed) {
  ensure_sodium();
  SigningKey key;
  crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
  return key;
}

} // namespace

PublicKey ed25519_public_key(const SecretKey &seed) {
  return signing_key_from_seed(seed).public_key;
}

Signature ed25519_sign(const SecretKey &seed, std::span<const uint8_t> message) {
  const SigningKey key = signing_key_from_seed(seed);
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       key.secret_key.data());
  return signature;
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// ---- encrypted text formats -------------------------------------------------------------------

namespace {

// Trims, decodes and checks the length of a 32-byte key text.
template <class Key>
Result<Key> decode_fixed(std::string_view text, std::string_view not_base64,
                         std::string_view wrong_length) {
  const auto decoded = base64_decode(common::utf8::trim(text));
  if (!decoded) return fail(not_base64);
  if (decoded->size() != 32) return fail(wrong_length);
  Key key{};
  std::copy(decoded->data(), decoded->data() + 32, key.data());
  return key;
}

Result<SecretKey> domain_key(const SecretKey &key, std::span<const uint8_t> domain) {
  auto derived = hkdf_sha256(domain, key.span(), bytes_of(message_info), key_bytes);
  if (!derived) return std::unexpected(std::move(derived.error()));
  return SecretKey(std::span<const uint8_t, key_bytes>(derived->data(), key_bytes));
}

std::string prefixed_base64(std::string_view prefix, std::span<const uint8_t> sealed) {
  std::string text;
  text.reserve(prefix.size() + (sealed.size() + 2) / 3 * 4);
  text.append(prefix);
  append_base64(text, sealed);
  return text;
}

} // namespace

Result<SecretKey> decode_key(std::string_view key_text) {
  return decode_fixed<SecretKey>(key_text, "encryption key is not valid base64",
                                 "encryption key must be 32 bytes");
}

Result<std::vector<uint8_t>> encrypt_bytes_with_decoded_key(const SecretKey &key,
                                                            std::span<const uint8_t> plaintext,
                                                            std::span<const uint8_t> aad) {
  ensure_sodium();
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX ||
      plaintext.size() > SIZE_MAX - sealed_overhead)
    return fail("encryption failed");
  std::vector<uint8_t> sealed(plaintext.size() + sealed_overhead);
  randombytes_buf(sealed.data(), nonce_bytes);
  unsigned long long written = 0;
  // libsodium wipes its derived subkey and cipher state before it returns.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          sealed.data() + nonce_bytes, &written, plaintext.data(), plaintext.size(), aad.data(),
          aad.size(), nullptr, sealed.data(), key.data()) != 0 ||
      written != plaintext.size() + tag_bytes)
    return fail("encryption failed");
  return sealed;
}

Result<SecretBytes> decrypt_bytes_with_decoded_key(const SecretKey &key,
                                                   std::span<const uint8_t> sealed,
                                                   std::span<const uint8_t> aad) {
  ensure_sodium();
  if (sealed.size() <= nonce_bytes) return fail("encrypted payload is too short");
  const std::span<const uint8_t> body = sealed.subspan(nonce_bytes);
  if (body.size() < tag_bytes) return fail("decryption failed");
  SecretBytes plaintext(body.size() - tag_bytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr, body.data(),
                                                 body.size(), aad.data(), aad.size(), sealed.data(),
                                                 key.data()) != 0)
    return fail("decryption failed");
  return plaintext;
}

Result<std::string> encrypt_text(std::string_view key_text, std::string_view plaintext) {
  const auto key = decode_key(key_text);
  if (!key) return std::unexpected(key.error());
  const auto sealed =
      encrypt_bytes_with_decoded_key(*key, bytes_of(plaintext), bytes_of(legacy_chunk_aad));
  if (!sealed) return std::unexpected(sealed.error());
  return prefixed_base64(plain_prefix, *sealed);
}

Result<std::string> encrypt_domain_text(std::string_view prefix, std::span<const uint8_t> domain,
                                        std::string_view key_text,
                                        std::span<const uint8_t> plaintext) {
  const auto key = decode_key(key_text);
  if (!key) return std::unexpected(key.error());
  const auto derived = domain_key(*key, domain);
  if (!derived) return std::unexpected(derived.error());
  const auto sealed = encrypt_bytes_with_decoded_key(*derived, plaintext, domain);
  if (!sealed) return std::unexpected(sealed.error());
  return prefixed_base64(prefix, *sealed);
}

Result<std::string> decrypt_text(std::string_view key_text, std::string_view encrypted_text) {
  const std::string_view text = common::utf8::trim(encrypted_text);
  std::string_view prefix;
  std::string_view domain;
  if (text.starts_with(double_ratchet_prefix)) {
    prefix = double_ratchet_prefix;
    domain = double_ratchet_domain;
  } else if (text.starts_with(sender_key_prefix)) {
    prefix = sender_key_prefix;
    domain = sender_key_domain;
  } else if (text.starts_with(plain_prefix)) {
    prefix = plain_prefix;
  } else {
    return fail("unsupported encrypted payload");
  }
  const auto sealed = base64_decode(text.substr(prefix.size()));
  if (!sealed) return fail("encrypted payload is not valid base64");
  const auto key = decode_key(key_text);
  if (!key) return std::unexpected(key.error());

  Result<SecretBytes> plaintext = fail("decryption failed");
  if (!domain.empty()) {
    const auto derived = domain_key(*key, bytes_of(domain));
    if (!derived) return std::unexpected(derived.error());
    plaintext = decrypt_bytes_with_decoded_key(*derived, sealed->span(), bytes_of(domain));
  } else {
    plaintext = decrypt_bytes_with_decoded_key(*key, sealed->span(), bytes_of(legacy_chunk_aad));
  }
  if (!plaintext) return std::unexpected(plaintext.error());
  const std::string_view decrypted(reinterpret_cast<const char *>(plaintext->data()),
                                   plaintext->size());
  if (!common::utf8::valid(decrypted)) return fail("decrypted payload is not UTF-8");
  return std::string(decrypted);
}

Result<SecretKey> derive_key(const SecretKey &key, std::string_view label) {
  if (label.size() != chain_label_bytes) return fail("key derivation failed");
  auto derived = hkdf_sha256(bytes_of(ratchet_salt), key.span(), bytes_of(label), key_bytes);
  if (!derived) return std::unexpected(std::move(derived.error()));
  return SecretKey(std::span<const uint8_t, key_bytes>(derived->data(), key_bytes));
}

std::string random_id(std::string_view prefix) {
  std::array<uint8_t, random_id_bytes> bytes{};
  random_bytes(bytes);
  std::string id;
  id.reserve(prefix.size() + 1 + random_id_bytes / 3 * 4);
  id.append(prefix);
  id.push_back('-');
  append_base64(id, bytes);
  return id;
}

// ---- device keys and signed bundles -------------------------------------------------------------

Result<std::string> to_json(const DevicePublicKeyBundle &bundle) {
  try {
    nlohmann::ordered_json json;
    json["version"] = bundle.version;
    json["algorithm"] = bundle.algorithm;
    json["x25519_public_key"] = bundle.x25519_public_key;
    json["ed25519_public_key"] = bundle.ed25519_public_key;
    json["x25519_signature"] = bundle.x25519_signature;
    return json.dump();
  } catch (const std::exception &error) {
    return fail(error.what()); // text that is not UTF-8
  }
}

Result<DevicePublicKeyBundle> device_public_key_bundle_from_json(std::string_view text) {
  try {
    const auto json = common::strict_json::parse(text);
    if (!json) return std::unexpected(json.error());
    auto reader = common::strict_json::ObjectReader::of(*json);
    if (!reader) return std::unexpected(reader.error());
    DevicePublicKeyBundle bundle;
    auto version = reader->required<uint8_t>("version");
    if (!version) return std::unexpected(version.error());
    bundle.version = *version;
    for (auto [key, field] : {std::pair{"algorithm", &bundle.algorithm},
                              std::pair{"x25519_public_key", &bundle.x25519_public_key},
                              std::pair{"ed25519_public_key", &bundle.ed25519_public_key},
                              std::pair{"x25519_signature", &bundle.x25519_signature}}) {
      auto value = reader->required<std::string>(key);
      if (!value) return std::unexpected(value.error());
      *field = std::move(*value);
    }
    return bundle;
  } catch (const std::exception &error) {
    return fail(error.what());
  }
}

std::string device_key_id(const PublicKey &x25519_public_key) {
  const auto digest = sha256(x25519_public_key);
  return "x25519-" + base64_encode(std::span(digest).first<key_id_digest_bytes>());
}

DeviceKeyPair new_device_key_pair() {
  SecretKey private_key;
  random_bytes(private_key.span());
  const PublicKey public_key = x25519_public_key(private_key);
  SecretKey seed;
  random_bytes(seed.span());
  const SigningKey signing = signing_key_from_seed(seed);
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, public_key.data(), public_key.size(),
                       signing.secret_key.data());

  DeviceKeyPair pair;
  pair.private_key = base64_encode_secret(private_key.span());
  pair.public_key = base64_encode(public_key);
  pair.signing_private_key = base64_encode_secret(seed.span());
  pair.signing_public_key = base64_encode(signing.public_key);
  DevicePublicKeyBundle bundle;
  bundle.x25519_public_key = pair.public_key;
  bundle.ed25519_public_key = pair.signing_public_key;
  bundle.x25519_signature = base64_encode(signature);
  auto json = to_json(bundle);
  pair.public_key_bundle = json ? std::move(*json) : pair.public_key;
  const auto read_back = decode_public_key(pair.public_key_bundle);
  pair.key_id = read_back ? device_key_id(*read_back) : random_id("key");
  return pair;
}

Result<SecretKey> decode_private_key(std::string_view text) {
  return decode_fixed<SecretKey>(text, "private key is not valid base64",
                                 "private key must be 32 bytes");
}

Result<PublicKey> decode_public_key_bytes(std::string_view text) {
  return decode_fixed<PublicKey>(text, "public key is not valid base64",
                                 "public key must be 32 bytes");
}

Result<PublicKey> decode_public_key(std::string_view text) {
  const std::string_view trimmed = common::utf8::trim(text);
  if (!trimmed.starts_with('{')) return decode_public_key_bytes(trimmed);
  const auto bundle = device_public_key_bundle_from_json(trimmed);
  if (!bundle) return fail("public key bundle is not valid JSON");
  if (auto verified = verify_device_public_key_bundle(*bundle); !verified)
    return std::unexpected(std::move(verified.error()));
  return decode_public_key_bytes(bundle->x25519_public_key);
}

Result<void> verify_key_signature(std::span<const uint8_t, 32> message,
                                  std::string_view ed25519_public_key_text,
                                  std::string_view signature_text) {
  ensure_sodium();
  const auto key = base64_decode(common::utf8::trim(ed25519_public_key_text));
  if (!key) return fail("ed25519 public key is not valid base64");
  if (key->size() != crypto_sign_PUBLICKEYBYTES) return fail("ed25519 public key must be 32 bytes");
  // Stricter than bare decompression: non-canonical and small-order points are refused as well.
  if (crypto_core_ed25519_is_valid_point(key->data()) != 1)
    return fail("ed25519 public key is invalid");
  const auto signature = base64_decode(common::utf8::trim(signature_text));
  if (!signature) return fail("key signature is not valid base64");
  if (signature->size() != crypto_sign_BYTES) return fail("key signature must be 64 bytes");
  if (crypto_sign_verify_detached(signature->data(), message.data(), message.size(), key->data()) !=
      0)
    return fail("key signature is invalid");
  return {};
}

Result<void> verify_device_public_key_bundle(const DevicePublicKeyBundle &bundle) {
  if (bundle.version != bundle_version || bundle.algorithm != bundle_algorithm)
    return fail("public key bundle algorithm is not supported");
  const auto key = decode_public_key_bytes(bundle.x25519_public_key);
  if (!key) return std::unexpected(key.error());
  return verify_key_signature(*key, bundle.ed25519_public_key, bundle.x25519_signature);
}

} // namespace client_core::crypto
