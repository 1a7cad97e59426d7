// End-to-end encryption formats of the client.
//
// Base layer: key texts (standard base64 of 32 bytes, decoded strictly after trimming), the one
// authenticated-encryption wrapper every format is built on (XChaCha20-Poly1305, sealed bytes =
// nonce ‖ ciphertext ‖ tag), the versioned encrypted texts, the prekey chain-key derivation and
// random ids. On top of it: this device's X25519/Ed25519 key pairs and the signed public bundle
// other devices use to reach it.
//
// The module has no state, files or threads; every function is safe to call from any thread and
// none throws. Errors are English texts that callers pass on unchanged.
//
// Invariants: secrets (keys, seeds, shared secrets, decrypted bytes) live in `SecretArray`,
// `SecretBytes` or `SecretText`, which overwrite their memory with zeros when dropped; the
// cipher's own key copies are wiped when each call ends; an X25519 agreement that comes out all
// zero (a low-order peer key) is an error and its result is never used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace client_core::crypto {

template <class T> using Result = std::expected<T, std::string>;

// ---- wiping storage ---------------------------------------------------------------------------

// Overwrites memory with zeros in a way the compiler cannot drop.
void wipe(void *data, std::size_t size);
// Compares in time independent of the contents.
bool equal_in_constant_time(const void *a, const void *b, std::size_t size);

// A fixed-size secret, wiped when destroyed or overwritten.
template <std::size_t N> class SecretArray {
public:
  SecretArray() = default;
  explicit SecretArray(std::span<const uint8_t, N> bytes) {
    for (std::size_t i = 0; i < N; ++i)
      bytes_[i] = bytes[i];
  }
  SecretArray(const SecretArray &) = default;
  SecretArray &operator=(const SecretArray &other) {
    if (this != &other) bytes_ = other.bytes_;
    return *this;
  }
  ~SecretArray() { wipe(bytes_.data(), N); }

  static constexpr std::size_t size() { return N; }
  uint8_t *data() { return bytes_.data(); }
  const uint8_t *data() const { return bytes_.data(); }
  std::span<uint8_t, N> span() { return bytes_; }
  std::span<const uint8_t, N> span() const { return bytes_; }

  bool operator==(const SecretArray &other) const {
    return equal_in_constant_time(bytes_.data(), other.bytes_.data(), N);
  }

private:
  std::array<uint8_t, N> bytes_{};
};

// A secret byte string of a size fixed at construction, wiped when destroyed or overwritten.
class SecretBytes {
public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes &) = default;
  SecretBytes(SecretBytes &&) noexcept = default;
  SecretBytes &operator=(const SecretBytes &other);
  SecretBytes &operator=(SecretBytes &&other) noexcept;
  ~SecretBytes() { wipe(bytes_.data(), bytes_.size()); }

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  uint8_t *data() { return bytes_.data(); }
  const uint8_t *data() const { return bytes_.data(); }
  std::span<uint8_t> span() { return bytes_; }
  std::span<const uint8_t> span() const { return bytes_; }
  // Drops the tail; the dropped bytes are wiped.
  void shrink_to(std::size_t size);

  bool operator==(const SecretBytes &other) const;

private:
  std::vector<uint8_t> bytes_;
};

// A text that holds a secret (a key text, a private key, a JSON record with private keys),
// wiped when destroyed or overwritten. Moving keeps the one buffer.
class SecretText {
public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText &) = default;
  SecretText(SecretText &&) noexcept = default;
  SecretText &operator=(const SecretText &other);
  SecretText &operator=(SecretText &&other) noexcept;
  ~SecretText();

  const std::string &str() const { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

  bool operator==(const SecretText &other) const { return text_ == other.text_; }

private:
  std::string text_;
};

// ---- sizes and fixed labels ---------------------------------------------------------------------

inline constexpr std::size_t key_bytes = 32;
inline constexpr std::size_t nonce_bytes = 24;
inline constexpr std::size_t tag_bytes = 16;
inline constexpr std::size_t sealed_overhead = nonce_bytes + tag_bytes;
static_assert(sealed_overhead == 40);

using SecretKey = SecretArray<key_bytes>;
using PublicKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;

inline constexpr std::string_view double_ratchet_prefix = "double-ratchet:xchacha20poly1305:v1:";
inline constexpr std::string_view sender_key_prefix = "sender-key:xchacha20poly1305:v1:";
inline constexpr std::string_view plain_prefix = "xchacha20poly1305:v1:";
static_assert(double_ratchet_prefix.size() == 36 && sender_key_prefix.size() == 32 &&
              plain_prefix.size() == 21);

// HKDF salt and AAD of each chat-domain form. Every writer and reader must use these values.
inline constexpr std::string_view double_ratchet_domain = "velmora:dr:msg";
inline constexpr std::string_view sender_key_domain = "velmora:sk";
static_assert(double_ratchet_domain.size() == 14 && sender_key_domain.size() == 10);

// AAD of the plain form, shared with the legacy media chunk.
inline constexpr std::string_view legacy_chunk_aad = "legacy-chunk";
static_assert(legacy_chunk_aad.size() == 12);

// HKDF salt of the prekey ratchet's chain keys, the same on every device.
inline constexpr std::string_view ratchet_salt = "velmora:ratchet:1";
static_assert(ratchet_salt.size() == 17);
inline constexpr std::size_t chain_label_bytes = 20;
inline constexpr std::string_view initiator_send_chain = "initiator-send-chain";
inline constexpr std::string_view responder_send_chain = "responder-send-chain";
static_assert(initiator_send_chain.size() == chain_label_bytes &&
              responder_send_chain.size() == chain_label_bytes);

// ---- primitives
// -----------------------------------------------------------------------------------

// Standard base64 with "=" padding. Table-driven: for public bytes such as sealed payloads.
std::string base64_encode(std::span<const uint8_t> bytes);
// The same text, computed in constant time: for secret bytes.
SecretText base64_encode_secret(std::span<const uint8_t> bytes);
// Strict standard base64: canonical padding, zero unused bits, nothing outside the alphabet
// (no white space either). None when the text does not decode.
std::optional<SecretBytes> base64_decode(std::string_view text);

// Fills `out` from the operating system's random source.
void random_bytes(std::span<uint8_t> out);

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes);

// RFC 5869 extract-then-expand; failure gives "key derivation failed".
Result<SecretBytes> hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                                std::span<const uint8_t> info, std::size_t length);

// RFC 7748. The public key of a private scalar (clamped as the RFC says).
PublicKey x25519_public_key(const SecretKey &private_key);
// RFC 7748 agreement. An all-zero result (a low-order peer key) gives
// "key agreement failed: the peer key is of low order"; nothing of it is returned.
Result<SecretKey> x25519_agreement(const SecretKey &private_key, const PublicKey &peer_public_key);

// RFC 8032 from the 32-byte seed.
PublicKey ed25519_public_key(const SecretKey &seed);
Signature ed25519_sign(const SecretKey &seed, std::span<const uint8_t> message);

std::span<const uint8_t> bytes_of(std::string_view text);

// ---- encrypted text formats -------------------------------------------------------------------

// Trims, decodes strictly and requires 32 bytes.
Result<SecretKey> decode_key(std::string_view key_text);

// Sealed bytes: a fresh 24-byte nonce, then ciphertext and 16-byte tag (n + 40 bytes).
Result<std::vector<uint8_t>> encrypt_bytes_with_decoded_key(const SecretKey &key,
                                                            std::span<const uint8_t> plaintext,
                                                            std::span<const uint8_t> aad);
Result<SecretBytes> decrypt_bytes_with_decoded_key(const SecretKey &key,
                                                   std::span<const uint8_t> sealed,
                                                   std::span<const uint8_t> aad);

// "xchacha20poly1305:v1:" + base64(sealed), under the key itself with AAD "legacy-chunk".
Result<std::string> encrypt_text(std::string_view key_text, std::string_view plaintext);
// `prefix` + base64(sealed), under HKDF(salt = domain, IKM = key, info = "message") with
// AAD = domain. Only (double_ratchet_prefix, double_ratchet_domain) and (sender_key_prefix,
// sender_key_domain) are readable by `decrypt_text`.
Result<std::string> encrypt_domain_text(std::string_view prefix, std::span<const uint8_t> domain,
                                        std::string_view key_text,
                                        std::span<const uint8_t> plaintext);
// Any of the three forms, recognised by its prefix.
Result<std::string> decrypt_text(std::string_view key_text, std::string_view encrypted_text);

// Chain key of the prekey ratchet: HKDF(salt = ratchet_salt, IKM = key, info = label), where the
// label is one of the two 20-byte chain labels (another length gives "key derivation failed").
Result<SecretKey> derive_key(const SecretKey &key, std::string_view label);

// `prefix` + "-" + base64 of 18 random bytes (24 characters, no padding).
std::string random_id(std::string_view prefix);

// ---- device keys and signed bundles -------------------------------------------------------------

inline constexpr std::string_view bundle_algorithm = "x25519+ed25519";
inline constexpr uint8_t bundle_version = 1;

// This device's public keys, the X25519 key signed by the Ed25519 key over its 32 raw bytes.
struct DevicePublicKeyBundle {
  uint8_t version = bundle_version;
  std::string algorithm{bundle_algorithm};
  std::string x25519_public_key;
  std::string ed25519_public_key;
  std::string x25519_signature;

  bool operator==(const DevicePublicKeyBundle &) const = default;
};

// Compact JSON, keys in field order.
Result<std::string> to_json(const DevicePublicKeyBundle &bundle);
// All five keys required, unknown keys ignored, a repeated key or a wrong type refused. The
// error is the JSON reader's own text.
Result<DevicePublicKeyBundle> device_public_key_bundle_from_json(std::string_view text);

// A fresh device key pair; every key as its base64 key text.
struct DeviceKeyPair {
  std::string key_id;
  SecretText private_key; // X25519
  std::string public_key;
  SecretText signing_private_key; // Ed25519 seed
  std::string signing_public_key;
  std::string public_key_bundle; // DevicePublicKeyBundle JSON

  bool operator==(const DeviceKeyPair &) const = default;
};

DeviceKeyPair new_device_key_pair();
// "x25519-" + base64 of the first 12 bytes of SHA-256 of the raw key (16 characters, no padding).
std::string device_key_id(const PublicKey &x25519_public_key);

Result<SecretKey> decode_private_key(std::string_view text);
Result<PublicKey> decode_public_key_bytes(std::string_view text);
// Plain base64 of an X25519 key, or a bundle JSON (first non-white-space character "{") whose
// signature is checked first.
Result<PublicKey> decode_public_key(std::string_view text);
Result<void> verify_key_signature(std::span<const uint8_t, 32> message,
                                  std::string_view ed25519_public_key_text,
                                  std::string_view signature_text);
Result<void> verify_device_public_key_bundle(const DevicePublicKeyBundle &bundle);

} // namespace client_core::crypto
