// The server's passkey and recovery-code routes, as the fake API plays them.
//
// Mounted on a `FakeApi`, it runs both WebAuthn ceremonies as a relying party would: the start
// calls hand out a ceremony id, the configured origin and WebAuthn options with a fresh
// challenge; the finish calls check the credential (client data type, challenge and origin, the
// relying-party hash and flags of the authenticator data, the packed self attestation or the
// assertion signature with the stored public key, and a rising counter), then answer a sign-in
// record with a new token. The status and recovery-code routes need a bearer token the server
// knows. Every refusal is a 400 or 401 with {"error": text}, and the last reason is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

struct PasskeyServerConfig {
  std::string origin; // sent in every options answer and required in the client data
  std::string rp_id;  // sent as rp.id / rpId; its hash is required in the authenticator data
  std::string login = "ann";
  int64_t user_id = 42;
  std::optional<int64_t> public_user_id = {};  // sent in the user record when set
  std::string session_token = "session-token"; // a token the server accepts from the start
  std::string transfer_id = "transfer-1";
  std::string transfer_secret = "transfer-secret";
  std::string user_verification = "preferred";
  std::vector<int> algorithms = {-8, -7};
};

class PasskeyServer {
public:
  PasskeyServer(FakeApi &api, PasskeyServerConfig config);

  size_t passkey_count() const;
  int64_t remaining_codes() const;
  void set_remaining_codes(int64_t remaining);
  std::vector<std::string> issued_tokens() const; // by the finish calls, in order
  int64_t user_id() const;
  const std::string &login() const;
  std::optional<std::string> last_refusal() const;
  // Sign-in answers name this user from now on (a server that mixes up accounts).
  void answer_as(int64_t user_id, std::optional<int64_t> public_user_id);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
