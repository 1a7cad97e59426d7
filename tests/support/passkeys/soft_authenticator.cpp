/*
 * Plays a security key in software, with real key pairs and signatures, so that passkey code can
 * be tested without hardware. SoftDevices hands out the USB access and the PIN prompt, SoftUsb
 * lists and opens keys by path, and an opened handle forwards its requests to the shared SoftKey.
 * The SoftKey holds the credentials, so one made through one handle can be asserted through a
 * later one. Requests and PINs are logged before they are judged, so a test also sees the refused
 * ones.
 */
#include "support/passkeys/soft_authenticator.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sodium.h>

namespace velmora::testing::passkeys {
namespace {

using client_core::crypto::SecretText;

// The AAGUID field has a fixed length of 16 bytes; the credential id's length follows directly
// after it, so another size here would shift all that comes later.
constexpr std::array<uint8_t, 16> soft_aaguid = {0x56, 0x65, 0x6c, 0x6d, 0x6f, 0x72, 0x61, 0x2d,
                                                 0x73, 0x6f, 0x66, 0x74, 0x2d, 0x6b, 0x65, 0x79};
// Bits of the flags byte in the authenticator data: user present, user verified, and attested
// credential data included.
constexpr uint8_t flag_up = 0x01;
constexpr uint8_t flag_uv = 0x04;
constexpr uint8_t flag_at = 0x40;

wa::AuthenticatorError
failure(std::string text, wa::AuthenticatorError::Kind kind = wa::AuthenticatorError::Kind::other) {
  return wa::AuthenticatorError{kind, std::move(text)};
}

std::array<uint8_t, 32> sha256(const std::string &text) {
  std::array<uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char *>(text.data()), text.size());
  return out;
}

void append_u32(wa::Bytes &out, uint32_t value) {
  // Highest byte first, as the signature counter is encoded: 258 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

// Frees the key on every way out of a scope; a null pointer is fine. Hand on the raw pointer, not
// a copy of this object, since each copy would free the same key.
struct PKey {
  EVP_PKEY *ptr = nullptr;
  ~PKey() { EVP_PKEY_free(ptr); }
};

// A key pair: (private key as stored, COSE public key).
std::pair<wa::Bytes, wa::Bytes> new_key(int algorithm) {
  wa::Bytes cose;
  if (algorithm == wa::cose_eddsa) {
    // Only the seed is kept as the private key; sign() derives the full secret key from it again.
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
    randombytes_buf(seed.data(), seed.size());
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    // Major type 5 is a CBOR map, and its 4 must match the pairs that follow: key type, algorithm,
    // curve and public key.
    wa::cbor_append_head(cose, 5, 4);
    wa::cbor_append_int(cose, 1);
    wa::cbor_append_int(cose, 1); // OKP
    wa::cbor_append_int(cose, 3);
    wa::cbor_append_int(cose, wa::cose_eddsa);
    wa::cbor_append_int(cose, -1);
    wa::cbor_append_int(cose, 6); // Ed25519
    wa::cbor_append_int(cose, -2);
    wa::cbor_append_bytes(cose, pk);
    return {wa::Bytes(seed.begin(), seed.end()), cose};
  }
  PKey key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
  // An uncompressed P-256 point is one format byte, then 32 bytes of X and 32 of Y. That is why X
  // is read at offset 1 and Y at offset 33 below.
  std::array<uint8_t, 65> point{};
  size_t point_size = 0;
  EVP_PKEY_get_octet_string_param(key.ptr, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                  &point_size);
  // With a null pointer i2d_PrivateKey allocates the buffer itself, so it is copied and then
  // released with OPENSSL_free.
  unsigned char *der = nullptr;
  const int der_size = i2d_PrivateKey(key.ptr, &der);
  wa::Bytes stored(der, der + der_size);
  OPENSSL_free(der);
  // One pair more than for Ed25519, because this key has both an X and a Y coordinate.
  wa::cbor_append_head(cose, 5, 5);
  wa::cbor_append_int(cose, 1);
  wa::cbor_append_int(cose, 2); // EC2
  wa::cbor_append_int(cose, 3);
  wa::cbor_append_int(cose, wa::cose_es256);
  wa::cbor_append_int(cose, -1);
  wa::cbor_append_int(cose, 1); // P-256
  wa::cbor_append_int(cose, -2);
  wa::cbor_append_bytes(cose, std::span<const uint8_t>(point.data() + 1, 32));
  wa::cbor_append_int(cose, -3);
  wa::cbor_append_bytes(cose, std::span<const uint8_t>(point.data() + 33, 32));
  return {stored, cose};
}

// Signs with the credential's own algorithm. Both branches take the whole message: Ed25519 hashes
// inside its scheme, and the ES256 branch has OpenSSL apply SHA-256, so callers must not hash
// first.
wa::Bytes sign(const SoftCredential &credential, const wa::Bytes &message) {
  if (credential.algorithm == wa::cose_eddsa) {
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), credential.private_key.data());
    wa::Bytes signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), sk.data());
    // Wipes the expanded key only; the seed stays in the credential for later signatures.
    sodium_memzero(sk.data(), sk.size());
    return signature;
  }
  // d2i_AutoPrivateKey moves the pointer it is given past the parsed bytes, so it gets a local
  // one.
  const unsigned char *der = credential.private_key.data();
  PKey key{d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(credential.private_key.size()))};
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  size_t size = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.ptr);
  // The first call only reports the largest possible size. A DER-encoded ECDSA signature varies in
  // length, so the second call sets the real size and the buffer is cut to it.
  EVP_DigestSign(ctx, nullptr, &size, message.data(), message.size());
  wa::Bytes signature(size);
  EVP_DigestSign(ctx, signature.data(), &size, message.data(), message.size());
  signature.resize(size);
  EVP_MD_CTX_free(ctx);
  return signature;
}

// Both ceremonies sign the authenticator data followed by the client data hash, in this order.
wa::Bytes with_hash(const wa::Bytes &auth_data, const std::array<uint8_t, 32> &hash) {
  wa::Bytes message = auth_data;
  message.insert(message.end(), hash.begin(), hash.end());
  return message;
}

// One open connection to a key. It shares ownership, so the key outlives it, and it keeps the
// key's count of open handles in step, which lets a test see whether each handle was released.
class SoftHandle final : public wa::Authenticator {
public:
  explicit SoftHandle(std::shared_ptr<SoftKey> key) : key_(std::move(key)) { ++key_->open_handles; }
  ~SoftHandle() override { --key_->open_handles; }
  bool has_pin() const override { return key_->pin.has_value(); }
  bool has_built_in_user_verification() const override { return key_->built_in_uv; }
  std::expected<wa::MadeCredential, wa::AuthenticatorError>
  make_credential(const wa::MakeCredentialRequest &request, const SecretText *pin) override {
    return key_->make_credential(request, pin);
  }
  std::expected<wa::Assertion, wa::AuthenticatorError>
  get_assertion(const wa::GetAssertionRequest &request, const SecretText *pin) override {
    return key_->get_assertion(request, pin);
  }

private:
  std::shared_ptr<SoftKey> key_;
};

} // namespace

std::optional<wa::AuthenticatorError> SoftKey::check_pin(const SecretText *given) {
  pins_seen.push_back(given != nullptr ? std::optional<std::string>(given->str()) : std::nullopt);
  // A key without a PIN accepts whatever is given, including nothing.
  if (!pin) return std::nullopt;
  if (given == nullptr)
    return failure("FIDO_ERR_PIN_REQUIRED", wa::AuthenticatorError::Kind::pin_required);
  if (given->str() != *pin)
    return failure("FIDO_ERR_PIN_INVALID", wa::AuthenticatorError::Kind::pin_invalid);
  return std::nullopt;
}

std::expected<wa::MadeCredential, wa::AuthenticatorError>
SoftKey::make_credential(const wa::MakeCredentialRequest &request, const SecretText *given) {
  made.push_back(request);
  if (auto error = check_pin(given)) return std::unexpected(*error);
  // The first of the offered algorithms that this key has, as a CTAP2 key chooses.
  int algorithm = 0;
  for (const int offered : request.algorithms) {
    if (std::find(algorithms.begin(), algorithms.end(), offered) != algorithms.end()) {
      algorithm = offered;
      break;
    }
  }
  // Zero stands for no match, so it must not be used as an algorithm number.
  if (algorithm == 0) return std::unexpected(failure("FIDO_ERR_UNSUPPORTED_ALGORITHM"));
  // An excluded id blocks only within the same relying party. This comes after the PIN and
  // algorithm checks, so their errors take precedence.
  for (const SoftCredential &c : credentials)
    for (const wa::Bytes &excluded : request.exclude_credentials)
      if (c.id == excluded && c.rp_id == request.rp_id)
        return std::unexpected(failure("FIDO_ERR_CREDENTIAL_EXCLUDED"));

  SoftCredential credential;
  credential.id.resize(32);
  randombytes_buf(credential.id.data(), credential.id.size());
  credential.rp_id = request.rp_id;
  credential.user_handle = request.user_id;
  credential.algorithm = algorithm;
  auto [private_key, cose] = new_key(algorithm);
  credential.private_key = std::move(private_key);

  // The layout is fixed: 32 bytes of relying party hash, 1 of flags, 4 of counter, 16 of AAGUID, 2
  // of id length and the 32-byte id, so the COSE key starts at offset 87.
  wa::Bytes auth_data;
  const auto rp_hash = sha256(request.rp_id);
  auth_data.insert(auth_data.end(), rp_hash.begin(), rp_hash.end());
  // Gives 0x41 without a PIN and 0x45 with one.
  auth_data.push_back(static_cast<uint8_t>(flag_up | flag_at | (given != nullptr ? flag_uv : 0)));
  append_u32(auth_data, credential.counter);
  auth_data.insert(auth_data.end(), soft_aaguid.begin(), soft_aaguid.end());
  // The length takes two bytes, high byte first: 32 is written as 00 20.
  auth_data.push_back(static_cast<uint8_t>(credential.id.size() >> 8));
  auth_data.push_back(static_cast<uint8_t>(credential.id.size()));
  auth_data.insert(auth_data.end(), credential.id.begin(), credential.id.end());
  auth_data.insert(auth_data.end(), cose.begin(), cose.end());

  wa::MadeCredential out;
  out.format = "packed";
  out.auth_data = auth_data;
  out.credential_id = credential.id;
  // The new credential signs its own attestation, so the statement holds just the algorithm and
  // the signature, with no certificate. The data must be complete by now, as later changes would
  // not be covered.
  const wa::Bytes signature = sign(credential, with_hash(auth_data, request.client_data_hash));
  wa::cbor_append_head(out.attestation_statement, 5, 2);
  wa::cbor_append_text(out.attestation_statement, "alg");
  wa::cbor_append_int(out.attestation_statement, algorithm);
  wa::cbor_append_text(out.attestation_statement, "sig");
  wa::cbor_append_bytes(out.attestation_statement, signature);
  // Moved in last, once its id has been copied and its key used; a refused request therefore
  // leaves no credential behind.
  credentials.push_back(std::move(credential));
  return out;
}

std::expected<wa::Assertion, wa::AuthenticatorError>
SoftKey::get_assertion(const wa::GetAssertionRequest &request, const SecretText *given) {
  asserted.push_back(request);
  if (auto error = check_pin(given)) return std::unexpected(*error);
  // Points into the credentials vector, which must not grow while this is in use.
  SoftCredential *chosen = nullptr;
  for (SoftCredential &c : credentials) {
    if (c.rp_id != request.rp_id) continue;
    // An empty allow list admits any credential of the relying party; of several that fit, the one
    // made first is taken.
    const bool allowed =
        request.allow_credentials.empty() ||
        std::find(request.allow_credentials.begin(), request.allow_credentials.end(), c.id) !=
            request.allow_credentials.end();
    if (allowed) {
      chosen = &c;
      break;
    }
  }
  if (chosen == nullptr) return std::unexpected(failure("FIDO_ERR_NO_CREDENTIALS"));
  // Raised before it is written, so each assertion reports a higher counter than the one before;
  // refused requests do not advance it.
  ++chosen->counter;
  wa::Assertion out;
  const auto rp_hash = sha256(request.rp_id);
  out.auth_data.insert(out.auth_data.end(), rp_hash.begin(), rp_hash.end());
  // No attested data follows here, so the flag for it stays off and the data ends after 37 bytes.
  out.auth_data.push_back(static_cast<uint8_t>(flag_up | (given != nullptr ? flag_uv : 0)));
  append_u32(out.auth_data, chosen->counter);
  out.signature = sign(*chosen, with_hash(out.auth_data, request.client_data_hash));
  out.credential_id = chosen->id;
  out.user_handle = chosen->user_handle;
  return out;
}

std::expected<std::vector<std::string>, std::string> SoftUsb::list() {
  if (list_failure) return std::unexpected(*list_failure);
  std::vector<std::string> paths;
  // The number at the end of the path is the key's index, which open() reads back:
  // "/dev/soft-hidraw2" is the third key.
  for (size_t i = 0; i < keys_.size(); ++i)
    paths.push_back("/dev/soft-hidraw" + std::to_string(i));
  return paths;
}

std::expected<std::unique_ptr<wa::Authenticator>, std::string>
SoftUsb::open(const std::string &device) {
  const std::string prefix = "/dev/soft-hidraw";
  // Expects a path made by list(): one without a number, or with an index past the last key,
  // throws instead of returning an error.
  const size_t index = std::stoul(device.substr(prefix.size()));
  const std::shared_ptr<SoftKey> &key = keys_.at(index);
  // Counted before the CTAP2 check, so a key that is then refused still shows the attempt.
  ++key->opened;
  if (!key->ctap2) return std::unexpected(std::string("FIDO_ERR_INVALID_COMMAND"));
  return std::unique_ptr<wa::Authenticator>(std::make_unique<SoftHandle>(key));
}

client_core::passkeys::CeremonyDevices SoftDevices::devices() const {
  auto keys_copy = keys;
  auto hid_count = hid_opened;
  // The PINs are copied at this point, so changes to the list afterwards do not reach devices
  // already handed out.
  auto pin_list = std::make_shared<std::vector<std::optional<std::string>>>(pins);
  auto requests = pin_requests;
  return client_core::passkeys::CeremonyDevices{
      [keys_copy, hid_count]() -> std::expected<std::unique_ptr<wa::UsbHidAccess>, std::string> {
        ++*hid_count;
        return std::unique_ptr<wa::UsbHidAccess>(std::make_unique<SoftUsb>(keys_copy));
      },
      [pin_list, requests]() -> std::optional<SecretText> {
        // Each prompt takes the next PIN. An empty slot, or a prompt past the end of the list,
        // answers with none but is still counted.
        const size_t index = static_cast<size_t>((*requests)++);
        if (index >= pin_list->size() || !(*pin_list)[index]) return std::nullopt;
        return SecretText(*(*pin_list)[index]);
      },
  };
}

} // namespace velmora::testing::passkeys
