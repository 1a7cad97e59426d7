// The WebAuthn client side of a passkey ceremony, around a CTAP2 authenticator.
//
// A server's options arrive in the WebAuthn JSON encoding; this module reads them into the
// requests an authenticator understands, builds the client data, and encodes the authenticator's
// answer as the credential JSON the server expects (byte values as base64url without padding).
//
// The origin is fixed by the client, not by the server: it must be an https URL whose host is
// the configured API host, and the relying-party id must be that host or a parent domain of it on
// a label boundary with at least two labels (an IP host only as itself). Options that fail these
// checks are refused before any authenticator is touched.
//
// The authenticator itself sits behind `Authenticator` (one key) and `UsbHidAccess` (the keys of
// this machine): the libfido2 adapter implements them for USB keys, tests implement them in
// software.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "client_core/crypto.hpp"

namespace client_core::webauthn {

using Bytes = std::vector<uint8_t>;

// COSE algorithms the client asks authenticators for, in no preferred order.
inline constexpr int cose_es256 = -7;
inline constexpr int cose_eddsa = -8;
inline constexpr int cose_rs256 = -257;

// ---- base64url ------------------------------------------------------------------------------

std::string base64url_encode(std::span<const uint8_t> bytes);
// Accepts the text with or without "=" padding; none when it is not base64url.
std::optional<Bytes> base64url_decode(std::string_view text);

// ---- origin and relying party -----------------------------------------------------------------

// The origin a ceremony runs for: "https://" host [":" port].
struct Origin {
  std::string host;
  std::optional<uint16_t> port;
  std::string serialised;
};

// Reads the server's origin and checks it against the configured API URL. Failures describe
// what is wrong, for "invalid passkey origin: {}".
std::expected<Origin, std::string> check_origin(std::string_view api_url, std::string_view origin);

// Whether `rp_id` may be used from `origin`: the host itself, or a parent domain of it on a
// label boundary that still has two labels.
bool rp_id_allowed(std::string_view rp_id, const Origin &origin);

// ---- what an authenticator is asked -----------------------------------------------------------

enum class UserVerification { discouraged, preferred, required };

struct MakeCredentialRequest {
  std::array<uint8_t, 32> client_data_hash{};
  std::string rp_id;
  std::string rp_name;
  Bytes user_id;
  std::string user_name;
  std::string user_display_name;
  // The server's algorithms that this client speaks, in its order of preference; the key uses
  // the first one it supports.
  std::vector<int> algorithms = {cose_es256};
  std::vector<Bytes> exclude_credentials;
  bool resident_key = false;
  UserVerification user_verification = UserVerification::preferred;
  std::optional<std::chrono::milliseconds> timeout;
};

struct MadeCredential {
  std::string format;
  Bytes auth_data;             // raw authenticator data
  Bytes attestation_statement; // the statement as CBOR (a map)
  Bytes credential_id;
};

struct GetAssertionRequest {
  std::array<uint8_t, 32> client_data_hash{};
  std::string rp_id;
  std::vector<Bytes> allow_credentials;
  UserVerification user_verification = UserVerification::preferred;
  std::optional<std::chrono::milliseconds> timeout;
};

struct Assertion {
  Bytes credential_id;
  Bytes auth_data; // raw authenticator data
  Bytes signature;
  Bytes user_handle; // empty when the key returned none
};

struct AuthenticatorError {
  enum class Kind { pin_required, pin_invalid, other };
  Kind kind = Kind::other;
  std::string description;
};

// One initialised CTAP2 key. Calls block until the key has answered (a touch, a time-out).
class Authenticator {
public:
  virtual ~Authenticator() = default;
  // A client PIN is set on the key.
  virtual bool has_pin() const = 0;
  // The key verifies the user itself (fingerprint).
  virtual bool has_built_in_user_verification() const = 0;
  // `pin` is none when the user was not asked.
  virtual std::expected<MadeCredential, AuthenticatorError>
  make_credential(const MakeCredentialRequest &request, const crypto::SecretText *pin) = 0;
  virtual std::expected<Assertion, AuthenticatorError>
  get_assertion(const GetAssertionRequest &request, const crypto::SecretText *pin) = 0;
};

// The FIDO2 keys of this machine.
class UsbHidAccess {
public:
  virtual ~UsbHidAccess() = default;
  // An identifier (a device path) for each connected key; a failure text when they cannot be
  // listed.
  virtual std::expected<std::vector<std::string>, std::string> list() = 0;
  // Opens and initialises one key; fails when it does not answer or does not speak CTAP2.
  virtual std::expected<std::unique_ptr<Authenticator>, std::string>
  open(const std::string &device) = 0;
};

// ---- options and results ----------------------------------------------------------------------

struct CreationOptions {
  MakeCredentialRequest request; // without the client data hash
  Bytes challenge;
  std::string attestation = "none";
};

struct RequestOptions {
  GetAssertionRequest request; // without the client data hash
  Bytes challenge;
};

// Reads {"publicKey": {...}} (other keys ignored) and checks the relying party against the
// origin. Failures describe the problem, for "invalid passkey … options: {}".
std::expected<CreationOptions, std::string> read_creation_options(const nlohmann::json &options,
                                                                  const Origin &origin);
std::expected<RequestOptions, std::string> read_request_options(const nlohmann::json &options,
                                                                const Origin &origin);

// The client data of a ceremony, serialised as the WebAuthn JSON: type, challenge, origin,
// crossOrigin false.
std::string client_data_json(std::string_view type, std::span<const uint8_t> challenge,
                             const Origin &origin);

// The CBOR attestation object {"fmt", "attStmt", "authData"}; with "none" conveyance the
// statement is replaced by the empty "none" statement.
Bytes attestation_object(const MadeCredential &credential, std::string_view conveyance);

// The credential JSON of a registration: id, rawId, response {attestationObject,
// clientDataJSON, transports}, type, extensions.
nlohmann::ordered_json registration_json(const MadeCredential &credential,
                                         std::string_view client_data, std::string_view conveyance);
// The credential JSON of a sign-in: id, rawId, response {authenticatorData, clientDataJSON,
// signature, userHandle (null when none)}, extensions, type.
nlohmann::ordered_json assertion_json(const Assertion &assertion, std::string_view client_data);

// ---- small CBOR writer (the attestation object and tests' fixtures) ---------------------------

void cbor_append_head(Bytes &out, uint8_t major, uint64_t value);
void cbor_append_bytes(Bytes &out, std::span<const uint8_t> bytes);
void cbor_append_text(Bytes &out, std::string_view text);
void cbor_append_int(Bytes &out, int64_t value);

} // namespace client_core::webauthn
