// A FIDO2 key in software, for the passkey ceremonies' tests.
//
// `SoftKey` answers make-credential and get-assertion as a CTAP2 key would: real authenticator
// data (relying-party hash, flags, counter, AAGUID, credential id, COSE key), Ed25519 (libsodium)
// or ES256 (OpenSSL) key pairs, a "packed" self attestation and assertion signatures over the
// authenticator data and the client-data hash. It can hold a PIN, refuse CTAP2, and it records
// what it was asked, so tests can check what reached the key and that nothing did.
// `SoftUsb` plays the machine's USB HID access over any number of such keys.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/passkeys.hpp"
#include "client_core/webauthn.hpp"

namespace velmora::testing::passkeys {

namespace wa = client_core::webauthn;

struct SoftCredential {
  wa::Bytes id;
  std::string rp_id;
  wa::Bytes user_handle;
  int algorithm = 0;
  wa::Bytes private_key; // Ed25519 seed, or the DER of the P-256 private key
  uint32_t counter = 0;
};

class SoftKey {
public:
  std::optional<std::string> pin; // a client PIN is set
  bool ctap2 = true;              // false: opening the key fails as for a U2F-only key
  bool built_in_uv = false;
  std::vector<int> algorithms = {wa::cose_eddsa, wa::cose_es256};

  // What reached the key.
  int opened = 0;
  int open_handles = 0;
  std::vector<std::optional<std::string>> pins_seen; // per command, none when sent without
  std::vector<wa::MakeCredentialRequest> made;
  std::vector<wa::GetAssertionRequest> asserted;
  std::vector<SoftCredential> credentials;

  std::expected<wa::MadeCredential, wa::AuthenticatorError>
  make_credential(const wa::MakeCredentialRequest &request,
                  const client_core::crypto::SecretText *pin);
  std::expected<wa::Assertion, wa::AuthenticatorError>
  get_assertion(const wa::GetAssertionRequest &request, const client_core::crypto::SecretText *pin);

private:
  std::optional<wa::AuthenticatorError> check_pin(const client_core::crypto::SecretText *pin);
};

class SoftUsb final : public wa::UsbHidAccess {
public:
  explicit SoftUsb(std::vector<std::shared_ptr<SoftKey>> keys) : keys_(std::move(keys)) {}
  std::optional<std::string> list_failure; // list() fails with this text

  std::expected<std::vector<std::string>, std::string> list() override;
  std::expected<std::unique_ptr<wa::Authenticator>, std::string>
  open(const std::string &device) override;

private:
  std::vector<std::shared_ptr<SoftKey>> keys_;
};

// Ceremony devices over these keys; `pins` are handed out one per PIN request (none after the
// last), and every request is counted in `pin_requests`.
struct SoftDevices {
  std::vector<std::shared_ptr<SoftKey>> keys;
  std::vector<std::optional<std::string>> pins;
  std::shared_ptr<int> pin_requests = std::make_shared<int>(0);
  std::shared_ptr<int> hid_opened = std::make_shared<int>(0);

  client_core::passkeys::CeremonyDevices devices() const;
};

} // namespace velmora::testing::passkeys
