// End-to-end encryption formats of the client.
//
// Base layer: key texts (standard base64 of 32 bytes, decoded strictly after trimming), the one
// authenticated-encryption wrapper every format is built on (XChaCha20-Poly1305, sealed bytes =
// nonce ‖ ciphertext ‖ tag), the versioned encrypted texts, the prekey chain-key derivation and
// random ids. On top of it: this device's X25519/Ed25519 key pairs and the signed public bundle
// other devices use to reach it.
// Over those: the chat-key envelopes (sealed boxes and prekey-session envelopes) and the prekey
// sessions that carry chat keys between two devices.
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
// Zeroes a text's whole buffer (its capacity: a short text's inline bytes and the tail of an
// earlier longer value go too) and empties it. The one wipe for every text that held a secret.
void wipe(std::string &text);
// Compares in time independent of the contents.
bool equal_in_constant_time(const void *a, const void *b, std::size_t size);

// Wipes the referenced text when the scope ends.
class WipeOnExit {
public:
  explicit WipeOnExit(std::string &text) : text_(text) {}
  WipeOnExit(const WipeOnExit &) = delete;
  WipeOnExit &operator=(const WipeOnExit &) = delete;
  ~WipeOnExit() { wipe(text_); }

private:
  std::string &text_;
};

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
  SecretText(SecretText &&other) noexcept;
  SecretText &operator=(const SecretText &other);
  SecretText &operator=(SecretText &&other) noexcept;
  ~SecretText();

  const std::string &str() const { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

  bool operator==(const SecretText &other) const { return text_ == other.text_; }
  bool operator==(std::string_view other) const { return text_ == other; }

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
// A new symmetric key: standard base64 of 32 random bytes.
SecretText new_key_text();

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

// ---- chat-key envelopes -------------------------------------------------------------------------

inline constexpr std::string_view sealed_box_prefix = "x25519-ed25519-hkdf-xchacha20poly1305:v1:";
inline constexpr std::string_view legacy_sealed_box_prefix = "x25519-xchacha20poly1305:v1:";
inline constexpr std::string_view signal_envelope_prefix =
    "signal-prekey-ratchet:xchacha20poly1305:v1:";
static_assert(sealed_box_prefix.size() == 41 && legacy_sealed_box_prefix.size() == 28 &&
              signal_envelope_prefix.size() == 43);

inline constexpr std::string_view sealed_box_algorithm = "x25519_ed25519_hkdf_xchacha20poly1305";
inline constexpr std::string_view legacy_sealed_box_algorithm = "x25519_xchacha20poly1305";
inline constexpr std::string_view signal_envelope_algorithm = "signal_x3dh_xchacha20poly1305";
inline constexpr std::string_view prekey_bundle_algorithm = "signal-x3dh+ratchet:v1";

// The envelope form for a recipient device key's algorithm; none: the device gets no envelope.
std::optional<std::string_view> envelope_algorithm_for(std::string_view device_key_algorithm);

// A sealed box of the chat key text for one device (plain key or verified bundle text).
Result<std::string> seal_chat_key(std::string_view recipient_public_key, std::string_view chat_key);
// The same for a key already decoded (and its bundle checked) by the caller.
Result<std::string> seal_chat_key(const PublicKey &recipient, std::string_view chat_key);
// Either prefix; errors of the key decoders and of `decrypt_text` pass through unchanged.
Result<std::string> open_chat_key(std::string_view private_key, std::string_view sealed_box);

struct SignalKeyEnvelope {
  std::string session_id;
  uint32_t message_number = 0;
  std::string sender_identity_public_key;
  std::optional<std::string> ephemeral_public_key;
  std::optional<std::string> signed_prekey_id;
  std::optional<std::string> one_time_prekey_id;
  std::string ciphertext;

  bool operator==(const SignalKeyEnvelope &) const = default;
};

// The prefix and the base64 of the compact JSON (all seven keys, nulls written).
Result<std::string> to_text(const SignalKeyEnvelope &envelope);
Result<SignalKeyEnvelope> parse_signal_key_envelope(std::string_view text);

// ---- prekey sessions ----------------------------------------------------------------------------

// Fixed HKDF salts of the session; every device must use the same values.
inline constexpr std::string_view signal_root_salt = "velmora:x3dh:1";
inline constexpr std::string_view signal_message_key_salt = "velmora:ratchet:message:1";
inline constexpr std::string_view signal_chain_key_salt = "velmora:ratchet:chain:1";
static_assert(signal_root_salt.size() == 14 && signal_message_key_salt.size() == 25 &&
              signal_chain_key_salt.size() == 23);

// How far one envelope may move a receiving chain; each step costs an HKDF, so an envelope
// announcing a huge number must not buy that much work.
inline constexpr uint32_t max_signal_skipped_messages = 2000;

struct SignalPreKeyRecord {
  std::string id;
  SecretText private_key;
  std::string public_key;
  std::optional<std::string> signature;

  bool operator==(const SignalPreKeyRecord &) const = default;
};

struct SignalPreKeyBundle {
  uint8_t version = 1;
  std::string algorithm{prekey_bundle_algorithm};
  DevicePublicKeyBundle identity_key;
  std::string signed_prekey_id;
  std::string signed_prekey_public_key;
  std::string signed_prekey_signature;
  std::optional<std::string> one_time_prekey_id;
  std::optional<std::string> one_time_prekey_public_key;

  bool operator==(const SignalPreKeyBundle &) const = default;
};

Result<std::string> to_json(const SignalPreKeyBundle &bundle);
// The JSON reader's text on failure (the set-up maps it to its own error).
Result<SignalPreKeyBundle> signal_prekey_bundle_from_json(std::string_view text);

struct SignalSessionState {
  std::string session_id;
  SecretText root_key;
  SecretText send_chain_key;
  SecretText recv_chain_key;
  uint32_t send_count = 0;
  uint32_t recv_count = 0;
  std::string remote_identity_key;
  std::optional<std::string> remote_signed_prekey_id;
  std::optional<std::string> remote_one_time_prekey_id;

  bool operator==(const SignalSessionState &) const = default;
};

// Compact JSON with all nine keys (a secret: it holds the chain keys).
Result<SecretText> to_json(const SignalSessionState &state);
Result<SignalSessionState> signal_session_state_from_json(std::string_view text);

// A fresh X25519 prekey; with a signing seed, signed over its 32 raw public key bytes.
SignalPreKeyRecord new_signal_prekey(std::string_view id_prefix,
                                     const std::optional<SecretKey> &signing_seed);
Result<SignalPreKeyRecord> new_signed_prekey(std::string_view signing_private_key);
Result<std::string> signal_prekey_bundle(std::string_view identity_bundle_json,
                                         const SignalPreKeyRecord &signed_prekey,
                                         const std::optional<SignalPreKeyRecord> &one_time_prekey);

// HKDF of the 96 or 128 concatenated agreement bytes.
Result<SecretKey> derive_signal_root_key(std::span<const uint8_t> agreements);
std::string signal_session_id(const PublicKey &initiator_identity,
                              const PublicKey &responder_identity,
                              const PublicKey &initiator_ephemeral,
                              std::string_view signed_prekey_id,
                              std::optional<std::string_view> one_time_prekey_id);
Result<SecretKey> signal_next_chain_key(const SecretKey &chain_key, uint32_t message_number);
Result<SecretKey> signal_message_key(const SecretKey &chain_key, uint32_t message_number);
std::string signal_message_aad(std::string_view session_id, uint32_t message_number);

// Seals under the next sending number and advances the state; on failure the state is unchanged.
Result<std::string>
seal_with_existing_signal_session(SignalSessionState &state, std::span<const uint8_t> plaintext,
                                  const std::optional<std::string> &sender_identity_key,
                                  const std::optional<std::string> &ephemeral_key,
                                  const std::optional<std::string> &signed_prekey_id,
                                  const std::optional<std::string> &one_time_prekey_id);
// Opens and moves the receiving chain past the number; a refused envelope (already processed,
// too far ahead, tampered) leaves the state unchanged.
Result<std::string> open_with_existing_signal_session(SignalSessionState &state,
                                                      const SignalKeyEnvelope &envelope);

struct SignalSessionStart {
  SignalSessionState state;
  std::string envelope; // prekey-session envelope text carrying the plaintext
};

// Initiator: agrees a session from the peer's published bundle and seals `plaintext` as its first
// message. With `expected_identity_key` (the peer device's verified identity bundle), a bundle
// whose identity key differs is refused as a changed identity.
Result<SignalSessionStart>
initiate_signal_session(std::string_view own_private_key, std::string_view peer_bundle_json,
                        std::span<const uint8_t> plaintext,
                        const std::optional<std::string> &expected_identity_key = std::nullopt);

// The responder's private halves, as the store holds them; none where the store has no such key.
struct SignalResponderKeys {
  SecretText device_private_key;
  std::optional<SecretText> signed_prekey_private_key;
  std::optional<SecretText> one_time_prekey_private_key; // unused one-time prekey named, if any
};

struct SignalSessionAccepted {
  SignalSessionState state; // already advanced past the opened message
  std::string plaintext;
};

// Responder: recomputes the session id from the keys and refuses an envelope whose id differs,
// refuses a one-time prekey it does not hold (unknown or already used) and, with
// `expected_sender_identity_key`, a sender identity other than the verified one.
Result<SignalSessionAccepted> accept_signal_session(
    const SignalKeyEnvelope &envelope, const SignalResponderKeys &keys,
    const std::optional<std::string> &expected_sender_identity_key = std::nullopt);

} // namespace client_core::crypto
