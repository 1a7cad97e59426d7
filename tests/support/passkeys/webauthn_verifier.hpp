// The relying party's side of WebAuthn, as a test server checks a credential: base64url,
// the attestation object and authenticator data (CBOR read with libcbor), and signatures with
// the public key of a COSE key (Ed25519 through libsodium, ES256 through OpenSSL).
//
// Written from the WebAuthn and CTAP2 formats, without client code, so that the fake API server
// can use it and a mistake in the client is not mirrored here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing::passkeys {

using ByteString = std::vector<uint8_t>;

std::string to_base64url(const ByteString &bytes);
// Unpadded base64url only, as WebAuthn JSON writes it.
std::optional<ByteString> from_base64url(std::string_view text);

std::array<uint8_t, 32> sha256_of(std::string_view text);
ByteString bytes_of_text(std::string_view text);

struct AuthData {
  std::array<uint8_t, 32> rp_id_hash{};
  uint8_t flags = 0;
  uint32_t counter = 0;
  // With attested credential data (flag AT):
  ByteString aaguid;
  ByteString credential_id;
  ByteString cose_key;
  bool has_trailing_bytes = false;
};
std::optional<AuthData> parse_auth_data(const ByteString &bytes);

struct AttestationObject {
  std::vector<std::string> keys; // in the order written
  std::string fmt;
  ByteString auth_data;
  bool statement_empty = false;
  std::optional<int64_t> statement_alg;
  ByteString statement_sig;
};
std::optional<AttestationObject> parse_attestation_object(const ByteString &bytes);

// The COSE key's algorithm (3), or none when it is not a map with one.
std::optional<int64_t> cose_algorithm(const ByteString &cose_key);
bool verify_with_cose_key(const ByteString &cose_key, const ByteString &message,
                          const ByteString &signature);

} // namespace velmora::testing::passkeys
