/*
 * Plays a server's passkey sign-up and sign-in for tests, by registering handlers on a fake API
 * that share one mutex-guarded state. A start call opens a numbered ceremony with a fresh random
 * challenge, and the matching finish call uses it up, checks the client data, authenticator data
 * and signature against it, and answers with a new bearer token. Registration has to succeed
 * first, because authentication looks the credential up among those stored and compares its
 * counter. Tokens handed out by either finish then open the status and recovery-code routes. The
 * accessors at the end let a test read or change the same state while requests are being served.
 */
#include "support/fake_api/passkey_server.hpp"

#include <map>
#include <mutex>

#include "common/json.hpp"
#include <sodium.h>

#include "support/passkeys/webauthn_verifier.hpp"

namespace velmora::testing::fake_api {

namespace wv = velmora::testing::passkeys;
using json = nlohmann::json;

struct StoredCredential {
  wv::ByteString id;
  wv::ByteString cose_key;
  // The counter from the last accepted authenticator data; the next sign-in has to bring a higher
  // one.
  uint32_t counter = 0;
};

// An opened start call waiting for its finish. The flag ties it to one kind, so an id from a
// registration start is unknown to the authentication finish and the other way round.
struct Ceremony {
  bool registration = false;
  wv::ByteString challenge;
};

// Shared by the route handlers and the server object. The mutex is not recursive, so the methods
// below never take it themselves and count on the caller holding it.
struct PasskeyServer::State {
  PasskeyServerConfig config;
  mutable std::mutex lock;
  std::vector<StoredCredential> credentials;
  std::map<std::string, Ceremony> ceremonies;
  std::vector<std::string> tokens;
  std::optional<std::string> last_refusal;
  int64_t remaining = 0;
  int ceremony_number = 0;
  int code_batch = 0;
  wv::ByteString user_handle{0x75, 0x2d, 0x34, 0x32};

  // Each answer is built under the lock.
  Reply refuse(int status, std::string reason) {
    // Kept so a test can ask why a call failed. A later success does not clear it, so it names the
    // latest refusal and not the outcome of the latest call.
    last_refusal = reason;
    return Reply::json(status, json{{"error", reason}}.dump());
  }

  // Accepts the configured session token or any token a finish call has issued. The prefix match
  // is exact, with one space: "Bearer abc" gives "abc" after dropping 7 characters, while "bearer
  // abc" is refused. Issued tokens are not withdrawn, so older ones keep working after a new
  // sign-in.
  bool known_token(const Request &request) const {
    const auto header = request.header("Authorization");
    if (!header || !header->starts_with("Bearer ")) return false;
    const std::string token = header->substr(7);
    if (token == config.session_token) return true;
    for (const std::string &t : tokens)
      if (t == token) return true;
    return false;
  }

  // Stores the challenge under a new id and also hands it back through the parameter, for the
  // options the caller builds. Both kinds share one running number: a registration followed by a
  // sign-in gives "reg-1" and "auth-2". Several ceremonies may be open at once.
  std::string new_ceremony(bool registration, wv::ByteString &challenge) {
    challenge.resize(32);
    randombytes_buf(challenge.data(), challenge.size());
    const std::string id = (registration ? "reg-" : "auth-") + std::to_string(++ceremony_number);
    ceremonies[id] = Ceremony{registration, challenge};
    return id;
  }

  // Has a side effect: each call issues a token, so call it only once a finish has passed its
  // checks. The token number is taken before the push and the session number after it, so they
  // agree: the first answer holds "passkey-token-1", "refresh-passkey-token-1" and "session-1".
  json auth_answer() {
    const std::string token = "passkey-token-" + std::to_string(tokens.size() + 1);
    tokens.push_back(token);
    json user{{"id", config.user_id},
              {"username", config.login},
              {"email", config.login + "@example.test"},
              {"first_name", "Ann"},
              {"last_name", "Lee"}};
    if (config.public_user_id) user["public_user_id"] = *config.public_user_id;
    return json{{"token", token},
                {"refresh_token", "refresh-" + token},
                {"expires_in", 3600},
                {"session_id", "session-" + std::to_string(tokens.size())},
                {"user", user}};
  }

  // The client data of a finish call, checked against its ceremony.
  std::optional<std::string> check_client_data(const json &response, const Ceremony &ceremony,
                                               std::string &client_data) {
    // The result is the reason for a refusal, or nothing when the client data passes.
    if (!response.contains("clientDataJSON") || !response["clientDataJSON"].is_string())
      return "clientDataJSON missing";
    const auto decoded = wv::from_base64url(response["clientDataJSON"].get<std::string>());
    if (!decoded) return "clientDataJSON is not base64url";
    // The caller gets the decoded bytes exactly as sent, since the signature covers their hash.
    // Dumping the parsed JSON again could change spacing or key order and break verification.
    client_data.assign(decoded->begin(), decoded->end());
    json data;
    try {
      data = json::parse(client_data);
    } catch (const json::exception &) {
      return "clientDataJSON is not JSON";
    }
    const std::string type = ceremony.registration ? "webauthn.create" : "webauthn.get";
    if (data.value("type", "") != type) return "wrong client data type";
    if (data.value("challenge", "") != wv::to_base64url(ceremony.challenge))
      return "challenge mismatch";
    if (data.value("origin", "") != config.origin) return "origin mismatch";
    // The key has to be there and be false; leaving it out is refused too.
    if (!data.contains("crossOrigin") || data["crossOrigin"] != false) return "cross-origin";
    return std::nullopt;
  }

  // The caller has checked that "credential" exists, which the read-only lookup below needs, as it
  // does not add a missing key.
  Reply finish_registration(const json &body) {
    const auto found = ceremonies.find(body.value("ceremony_id", ""));
    if (found == ceremonies.end() || !found->second.registration)
      return refuse(400, "unknown ceremony");
    // Copied before the erase, which invalidates the iterator. Erasing ahead of the checks makes a
    // ceremony good for one attempt: after any later refusal the client has to start again with a
    // new challenge.
    const Ceremony ceremony = found->second;
    ceremonies.erase(found);
    const json &credential = body["credential"];
    if (!credential.is_object() || credential.value("type", "") != "public-key" ||
        !credential.contains("response") || !credential["response"].is_object())
      return refuse(400, "not a public-key credential");
    // The two defaults differ on purpose: with both fields missing, "" is compared with "-" and
    // the credential is refused instead of passing as equal.
    if (credential.value("id", "") != credential.value("rawId", "-"))
      return refuse(400, "id and rawId differ");
    const json &response = credential["response"];
    std::string client_data;
    if (auto problem = check_client_data(response, ceremony, client_data))
      return refuse(400, *problem);
    const auto object_bytes = wv::from_base64url(response.value("attestationObject", ""));
    if (!object_bytes) return refuse(400, "attestationObject is not base64url");
    const auto object = wv::parse_attestation_object(*object_bytes);
    if (!object) return refuse(400, "attestationObject is not CBOR");
    const auto auth_data = wv::parse_auth_data(object->auth_data);
    if (!auth_data || auth_data->has_trailing_bytes) return refuse(400, "bad authenticator data");
    if (auth_data->rp_id_hash != wv::sha256_of(config.rp_id)) return refuse(400, "rp id mismatch");
    // Both bits have to be set: flags 0x41 pass this check and the next, while 0x01 passes here
    // but fails as having no attested credential.
    if ((auth_data->flags & 0x01) == 0) return refuse(400, "user not present");
    if ((auth_data->flags & 0x40) == 0) return refuse(400, "no attested credential");
    // Ties the id the client names to the one inside the authenticator data, which is the one
    // stored.
    if (wv::to_base64url(auth_data->credential_id) != credential.value("rawId", ""))
      return refuse(400, "credential id mismatch");
    // A "packed" statement is checked as self attestation: the new credential's own key has to
    // verify the signature over the authenticator data followed by the SHA-256 of the client data,
    // under the algorithm that key names. Otherwise only "none" with an empty statement passes.
    if (object->fmt == "packed") {
      wv::ByteString message = object->auth_data;
      const auto hash = wv::sha256_of(client_data);
      message.insert(message.end(), hash.begin(), hash.end());
      if (object->statement_alg != wv::cose_algorithm(auth_data->cose_key) ||
          !wv::verify_with_cose_key(auth_data->cose_key, message, object->statement_sig))
        return refuse(400, "attestation signature does not verify");
    } else if (object->fmt != "none" || !object->statement_empty) {
      return refuse(400, "unexpected attestation format");
    }
    credentials.push_back(
        StoredCredential{auth_data->credential_id, auth_data->cose_key, auth_data->counter});
    return Reply::json(200, auth_answer().dump());
  }

  Reply finish_authentication(const json &body) {
    const auto found = ceremonies.find(body.value("ceremony_id", ""));
    if (found == ceremonies.end() || found->second.registration)
      return refuse(400, "unknown ceremony");
    const Ceremony ceremony = found->second;
    // Used up before the checks, as in registration, so a failed sign-in cannot be retried with
    // the same challenge.
    ceremonies.erase(found);
    const json &credential = body["credential"];
    if (!credential.is_object() || credential.value("type", "") != "public-key" ||
        !credential.contains("response") || !credential["response"].is_object())
      return refuse(400, "not a public-key credential");
    const auto id = wv::from_base64url(credential.value("rawId", ""));
    // Points into the vector, so nothing may be added to the credentials while it is in use. It
    // stays null when the id does not decode or matches no entry.
    StoredCredential *stored = nullptr;
    for (StoredCredential &c : credentials)
      if (id && c.id == *id) stored = &c;
    if (stored == nullptr) return refuse(400, "unknown credential");
    const json &response = credential["response"];
    std::string client_data;
    if (auto problem = check_client_data(response, ceremony, client_data))
      return refuse(400, *problem);
    const auto auth_bytes = wv::from_base64url(response.value("authenticatorData", ""));
    const auto signature = wv::from_base64url(response.value("signature", ""));
    if (!auth_bytes || !signature) return refuse(400, "not base64url");
    const auto auth_data = wv::parse_auth_data(*auth_bytes);
    if (!auth_data || auth_data->has_trailing_bytes) return refuse(400, "bad authenticator data");
    if (auth_data->rp_id_hash != wv::sha256_of(config.rp_id)) return refuse(400, "rp id mismatch");
    if ((auth_data->flags & 0x01) == 0) return refuse(400, "user not present");
    // The signed message starts with the authenticator data as received, not a rebuilt form, and
    // ends with the client data hash.
    wv::ByteString message = *auth_bytes;
    const auto hash = wv::sha256_of(client_data);
    message.insert(message.end(), hash.begin(), hash.end());
    if (!wv::verify_with_cose_key(stored->cose_key, message, *signature))
      return refuse(400, "signature does not verify");
    // An equal counter is refused as well: with 5 stored, 5 fails and 6 passes and becomes the new
    // mark.
    if (auth_data->counter <= stored->counter) return refuse(400, "counter did not rise");
    stored->counter = auth_data->counter;
    // The user handle is optional: missing or null is accepted, but one that is sent has to be the
    // handle given out in the registration options.
    if (response.contains("userHandle") && !response["userHandle"].is_null() &&
        response["userHandle"] != wv::to_base64url(user_handle))
      return refuse(400, "user handle mismatch");
    return Reply::json(200, auth_answer().dump());
  }

  // Serves as the exclude list when registering and the allow list when signing in, so both follow
  // the stored credentials.
  json credential_list() const {
    // Starts as an explicit array so that no credentials come out as [] and not as null.
    json list = json::array();
    for (const StoredCredential &c : credentials)
      list.push_back({{"type", "public-key"}, {"id", wv::to_base64url(c.id)}});
    return list;
  }

  json registration_options(const wv::ByteString &challenge) const {
    json params = json::array();
    for (const int alg : config.algorithms)
      params.push_back({{"type", "public-key"}, {"alg", alg}});
    return {{"publicKey",
             {{"rp", {{"id", config.rp_id}, {"name", "Velmora"}}},
              {"user",
               {{"id", wv::to_base64url(user_handle)},
                {"name", config.login},
                {"displayName", "Ann Lee"}}},
              {"challenge", wv::to_base64url(challenge)},
              {"pubKeyCredParams", params},
              {"timeout", 60000},
              {"excludeCredentials", credential_list()},
              {"authenticatorSelection",
               {{"residentKey", "discouraged"}, {"userVerification", config.user_verification}}},
              {"attestation", "direct"}}}};
  }

  json request_options(const wv::ByteString &challenge) const {
    return {{"publicKey",
             {{"challenge", wv::to_base64url(challenge)},
              {"timeout", 60000},
              {"rpId", config.rp_id},
              {"allowCredentials", credential_list()},
              {"userVerification", config.user_verification}}},
            {"mediation", "optional"}};
  }
};

namespace {

// Gives nothing for malformed JSON and also for valid JSON that is not an object, such as a bare
// array, so handlers can look up keys without checking the type again.
std::optional<json> body_of(const Request &request) {
  try {
    json body = json::parse(request.body);
    if (body.is_object()) return body;
  } catch (const json::exception &) {
  }
  return std::nullopt;
}

// The key itself is required: null is accepted, absence is not.
bool is_text_or_null(const json &body, const char *key) {
  return body.contains(key) && (body[key].is_string() || body[key].is_null());
}

} // namespace

PasskeyServer::PasskeyServer(FakeApi &api, PasskeyServerConfig config)
    : state_(std::make_shared<State>()) {
  state_->config = std::move(config);
  // Each handler captures its own copy of the shared pointer, so the state outlives this object
  // for as long as the routes are registered.
  auto state = state_;

  api.route("GET", "/users/me/passkeys/status", [state](const Request &request) {
    std::lock_guard lock(state->lock);
    if (!state->known_token(request)) return state->refuse(401, "unauthorized");
    const auto count = static_cast<int64_t>(state->credentials.size());
    return Reply::json(200, json{{"registered", count > 0}, {"passkey_count", count}}.dump());
  });

  api.route("POST", "/auth/passkey/register/start", [state](const Request &request) {
    std::lock_guard lock(state->lock);
    const auto body = body_of(request);
    // Five entries plus a check on each of the five names means exactly these keys and no others.
    // The size has to be tested first, because the lookups on a mutable object insert a null for a
    // missing key, which then fails the string test.
    if (!body || body->size() != 5 || !(*body)["device_name"].is_string() ||
        !(*body)["device_os"].is_string() || !is_text_or_null(*body, "location") ||
        !is_text_or_null(*body, "transfer_id") || !is_text_or_null(*body, "transfer_secret"))
      return state->refuse(400, "bad registration start body");
    // A string transfer id selects the transfer way, where id and secret stand in for the bearer
    // token. With a null id the token is required and the secret is not looked at.
    const bool transfer = (*body)["transfer_id"].is_string();
    if (transfer) {
      if ((*body)["transfer_id"] != state->config.transfer_id ||
          (*body)["transfer_secret"] != state->config.transfer_secret)
        return state->refuse(401, "unknown transfer");
    } else if (!state->known_token(request)) {
      return state->refuse(401, "unauthorized");
    }
    wv::ByteString challenge;
    const std::string id = state->new_ceremony(true, challenge);
    return Reply::json(200, json{{"ceremony_id", id},
                                 {"origin", state->config.origin},
                                 {"public_key", state->registration_options(challenge)}}
                                .dump());
  });

  api.route("POST", "/auth/passkey/register/finish", [state](const Request &request) {
    std::lock_guard lock(state->lock);
    const auto body = body_of(request);
    if (!body || !body->contains("credential")) return state->refuse(400, "bad finish body");
    return state->finish_registration(*body);
  });

  api.route("POST", "/auth/passkey/authenticate/start", [state](const Request &request) {
    std::lock_guard lock(state->lock);
    const auto body = body_of(request);
    // No bearer token is asked for here, since signing in is how a client gets one. The login is
    // checked before the credentials, so a wrong login is reported as such even when no passkey is
    // registered.
    if (!body || body->value("login", "") != state->config.login)
      return state->refuse(400, "unknown login");
    if (state->credentials.empty()) return state->refuse(400, "no passkey registered");
    wv::ByteString challenge;
    const std::string id = state->new_ceremony(false, challenge);
    return Reply::json(200, json{{"ceremony_id", id},
                                 {"origin", state->config.origin},
                                 {"public_key", state->request_options(challenge)}}
                                .dump());
  });

  api.route("POST", "/auth/passkey/authenticate/finish", [state](const Request &request) {
    std::lock_guard lock(state->lock);
    const auto body = body_of(request);
    if (!body || !body->contains("credential")) return state->refuse(400, "bad finish body");
    return state->finish_authentication(*body);
  });

  api.route("GET", "/users/me/recovery-codes", [state](const Request &request) {
    std::lock_guard lock(state->lock);
    if (!state->known_token(request)) return state->refuse(401, "unauthorized");
    return Reply::json(200, json{{"remaining", state->remaining}}.dump());
  });

  api.route("POST", "/users/me/recovery-codes", [state](const Request &request) {
    std::lock_guard lock(state->lock);
    if (!state->known_token(request)) return state->refuse(401, "unauthorized");
    // Compared as raw text, so even "{ }" with a space is refused.
    if (request.body != "{}") return state->refuse(400, "the body must be {}");
    // The batch number makes each set of codes distinct: the first call gives "code-1-1" to
    // "code-1-10", the second "code-2-1" to "code-2-10".
    ++state->code_batch;
    json codes = json::array();
    for (int i = 1; i <= 10; ++i)
      codes.push_back("code-" + std::to_string(state->code_batch) + "-" + std::to_string(i));
    // A new batch sets the count to 10 instead of adding to what was left.
    state->remaining = 10;
    return Reply::json(200, json{{"codes", codes}, {"remaining", state->remaining}}.dump());
  });
}

size_t PasskeyServer::passkey_count() const {
  std::lock_guard lock(state_->lock);
  return state_->credentials.size();
}

int64_t PasskeyServer::remaining_codes() const {
  std::lock_guard lock(state_->lock);
  return state_->remaining;
}

// None of the routes here uses up a code, so a test sets the count itself to play a user who has
// few or none left.
void PasskeyServer::set_remaining_codes(int64_t remaining) {
  std::lock_guard lock(state_->lock);
  state_->remaining = remaining;
}

int64_t PasskeyServer::user_id() const {
  std::lock_guard lock(state_->lock);
  return state_->config.user_id;
}
// Returns a reference into the state without the lock. That holds only while the login stays
// unchanged after construction, as it does here: answer_as changes just the two ids.
const std::string &PasskeyServer::login() const { return state_->config.login; }

// A copy in the order of issue, from registrations and sign-ins alike; the configured session
// token is not among them.
std::vector<std::string> PasskeyServer::issued_tokens() const {
  std::lock_guard lock(state_->lock);
  return state_->tokens;
}

// Changes the user named in later finish answers. Tokens already issued stay valid, the login
// stays the same, and passing no public id leaves that field out of the answer.
void PasskeyServer::answer_as(int64_t user_id, std::optional<int64_t> public_user_id) {
  std::lock_guard lock(state_->lock);
  state_->config.user_id = user_id;
  state_->config.public_user_id = public_user_id;
}

std::optional<std::string> PasskeyServer::last_refusal() const {
  std::lock_guard lock(state_->lock);
  return state_->last_refusal;
}

} // namespace velmora::testing::fake_api
