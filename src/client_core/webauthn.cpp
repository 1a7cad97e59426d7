/*
 * Turns the JSON options of a WebAuthn registration or sign-in into typed requests for an
 * authenticator, and turns the authenticator's answer into JSON for the relying party.
 * `check_origin` comes first: the `Origin` it builds is what both option readers check the relying
 * party id against and what `client_data_json` writes out. The challenge the readers decode goes
 * into that client data, and the same text is then passed on to `registration_json` or
 * `assertion_json`. The functions keep no state between calls, and the readers stop at the first
 * bad field and return its error text, so a caller gets complete options or none.
 */
#include "client_core/webauthn.hpp"

#include "common/json.hpp"

#include "client_core/url.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"

namespace client_core::webauthn {
namespace {

namespace sj = common::strict_json;

// A character's position is its 6-bit value; `base64url_value` is the inverse and must change
// together with it.
constexpr char base64url_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives 26 for 'a', 52 for '0' and 63 for '_'. Anything outside the alphabet is -1, including '=',
// whitespace and the '+' and '/' of ordinary base64, so the decoder refuses such text.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

bool is_ip_host(std::string_view host) {
  if (host.starts_with('[')) return true;
  for (const char c : host)
    if (!(c >= '0' && c <= '9') && c != '.') return false;
  return !host.empty();
}

// "required" and friends; an unknown value counts as absent, as WebAuthn clients treat it.
UserVerification user_verification_of(const std::optional<std::string> &text) {
  // An absent option equals neither text, so it too ends at `preferred`, as does the word
  // "preferred" itself.
  if (text == "required") return UserVerification::required;
  if (text == "discouraged") return UserVerification::discouraged;
  return UserVerification::preferred;
}

// Tells two failures apart: a missing or mistyped field keeps the reader's message, while text
// that does not decode gets one naming the key. Length is not judged here; a caller with limits
// checks the bytes itself, as is done for the user id.
std::expected<Bytes, std::string> required_bytes(sj::ObjectReader &reader, std::string_view key) {
  auto text = reader.required<std::string>(key);
  if (!text) return std::unexpected(std::move(text.error()));
  auto bytes = base64url_decode(*text);
  if (!bytes) return std::unexpected("invalid base64url in `" + std::string(key) + "`");
  return std::move(*bytes);
}

// The ids of a list of public-key credential descriptors; entries of other types are skipped.
std::expected<std::vector<Bytes>, std::string> credential_ids(const nlohmann::json *list,
                                                              std::string_view key) {
  std::vector<Bytes> ids;
  // A null pointer and a JSON null both mean that no list was given, which is no error.
  if (list == nullptr || list->is_null()) return ids;
  if (!list->is_array())
    return std::unexpected("invalid type: " + std::string(sj::kind_name(*list)) + " in `" +
                           std::string(key) + "`, expected an array");
  for (const nlohmann::json &entry : *list) {
    auto reader = sj::ObjectReader::of(entry);
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto type = reader->required<std::string>("type");
    if (!type) return std::unexpected(std::move(type.error()));
    auto id = required_bytes(*reader, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    // The type is tested last, so an entry that would be skipped must still have a readable `id`;
    // a malformed one fails the whole list. Order and duplicates are kept.
    if (*type == "public-key") ids.push_back(std::move(*id));
  }
  return ids;
}

// The result has two layers: the outer one is a reading error, the inner one is empty when no
// timeout was given. A value of 60000 becomes 60 seconds.
std::expected<std::optional<std::chrono::milliseconds>, std::string>
timeout_of(sj::ObjectReader &reader) {
  auto timeout = reader.optional<uint32_t>("timeout");
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  if (!*timeout) return std::optional<std::chrono::milliseconds>{};
  return std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(**timeout));
}

// Without a given id the origin's own host is used, which `rp_id_allowed` accepts by its equality
// test.
std::expected<std::string, std::string> checked_rp_id(const std::optional<std::string> &given,
                                                      const Origin &origin) {
  const std::string rp_id = given.value_or(origin.host);
  if (!rp_id_allowed(rp_id, origin))
    return std::unexpected("the relying party id `" + rp_id +
                           "` is not the origin's host or a parent domain of it");
  return rp_id;
}

// Keeps the relying party's order, which in WebAuthn runs from most to least preferred. Entries
// with another type or an unsupported algorithm are dropped, but each must still be well formed.
std::expected<std::vector<int>, std::string> offered_algorithms(const nlohmann::json *params) {
  if (params == nullptr || !params->is_array())
    return std::unexpected(std::string("invalid type in `pubKeyCredParams`, expected an array"));
  // An empty list means the WebAuthn defaults, ES256 and RS256.
  if (params->empty()) return std::vector<int>{cose_es256, cose_rs256};
  std::vector<int> out;
  for (const nlohmann::json &entry : *params) {
    auto reader = sj::ObjectReader::of(entry);
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto type = reader->required<std::string>("type");
    if (!type) return std::unexpected(std::move(type.error()));
    auto alg = reader->required<int32_t>("alg");
    if (!alg) return std::unexpected(std::move(alg.error()));
    if (*type == "public-key" && (*alg == cose_es256 || *alg == cose_eddsa || *alg == cose_rs256))
      out.push_back(*alg);
  }
  // Reached only for a list that had entries. Falling back to the defaults here would use
  // algorithms the relying party did not offer, so this is an error, unlike the empty list above.
  if (out.empty())
    return std::unexpected(std::string("no supported algorithm in `pubKeyCredParams`"));
  return out;
}

std::expected<sj::ObjectReader, std::string> public_key_of(const nlohmann::json &options) {
  auto outer = sj::ObjectReader::of(options);
  if (!outer) return std::unexpected(std::move(outer.error()));
  // Must stay ahead of the next step, which dereferences the pointer from `raw`.
  if (!outer->has("publicKey")) return std::unexpected(std::string("missing field `publicKey`"));
  auto reader = sj::ObjectReader::of(*outer->raw("publicKey"));
  if (!reader) return std::unexpected(std::move(reader.error()));
  return reader;
}

} // namespace

// ---- base64url ------------------------------------------------------------------------------

std::string base64url_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // This is 4n/3 rounded up, the exact length without padding: 1 byte gives 2 characters, 2 give
  // 3, and 16 give 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, read out as four 6-bit groups from the top. The bytes 4D
    // 61 6E give 19, 22, 5 and 46, which is "TWFu".
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      out += base64url_alphabet[(n >> shift) & 63];
  }
  // One or two bytes are left over at most. Their last group is filled with zero bits and no '='
  // follows: FF gives the groups 63 and 48, so "_w".
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t n = uint32_t{bytes[i]} << 16;
    out += base64url_alphabet[(n >> 18) & 63];
    out += base64url_alphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += base64url_alphabet[(n >> 18) & 63];
    out += base64url_alphabet[(n >> 12) & 63];
    out += base64url_alphabet[(n >> 6) & 63];
  }
  return out;
}

// Takes text with or without padding, and gives nothing for malformed input. Empty text decodes to
// zero bytes, which is a success.
std::optional<Bytes> base64url_decode(std::string_view text) {
  size_t padding = 0;
  // Removes two '=' at most; a third stays in the text and fails as a character outside the
  // alphabet.
  while (padding < 2 && text.ends_with('=')) {
    text.remove_suffix(1);
    ++padding;
  }
  // Padding is optional, but when present it must complete a group of four: "_w==" passes and
  // "_w=" does not.
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  // A single character left after the groups of four holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  // Never cleared: bits already used move up and fall off the unsigned top, and the mask below
  // picks out the current byte.
  uint32_t buffer = 0;
  // Counts the low bits of `buffer` not yet written out; after each character it is 0, 2, 4 or 6.
  // For "_w" the 12 bits are 111111110000: FF is written and four zero bits remain, so it passes.
  // "_x" leaves 0001 and is refused.
  int bits = 0;
  for (const char c : text) {
    const int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, so each byte string has exactly one text.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// ---- origin and relying party -----------------------------------------------------------------

std::expected<Origin, std::string> check_origin(std::string_view api_url, std::string_view origin) {
  // The origin has to be an absolute https URL without credentials whose host equals the API's
  // host. Of the API URL only the host is compared, not its scheme or port.
  const auto parsed = url::parse_absolute(origin);
  if (!parsed) return std::unexpected("`" + std::string(origin) + "` is not an absolute URL");
  const auto api = url::parse_absolute(api_url);
  if (!api || api->host.empty())
    return std::unexpected(std::string("no API host is configured to check the origin against"));
  if (parsed->scheme != "https")
    return std::unexpected("the origin `" + std::string(origin) + "` does not use https");
  if (parsed->has_credentials)
    return std::unexpected("the origin `" + std::string(origin) + "` carries credentials");
  // An exact match, so neither a subdomain nor a parent domain of the API host is accepted.
  if (parsed->host != api->host)
    return std::unexpected("the origin's host `" + parsed->host + "` is not the API host `" +
                           api->host + "`");
  Origin out;
  out.host = parsed->host;
  out.port = parsed->port;
  out.serialised = "https://" + out.host;
  if (out.port) out.serialised += ":" + std::to_string(*out.port);
  return out;
}

bool rp_id_allowed(std::string_view rp_id, const Origin &origin) {
  if (rp_id.empty()) return false;
  // Comes before the address and label tests, so an IP address or a single-label host may still
  // name itself.
  if (rp_id == origin.host) return true;
  if (is_ip_host(origin.host)) return false;
  const std::string_view host = origin.host;
  // For the host "login.example.com" (17 characters) and the id "example.com" (11), the host must
  // be longer than 12: room for the dot and at least one character before it. This also keeps the
  // index in the next step in range.
  if (host.size() <= rp_id.size() + 1 || !host.ends_with(rp_id)) return false;
  // The character before the suffix, index 5 in that example, must be the dot. Without this test
  // "notexample.com" would accept "example.com".
  if (host[host.size() - rp_id.size() - 1] != '.') return false;
  // A parent domain keeps at least two non-empty labels ("example.com", not "com").
  const size_t dot = rp_id.find('.');
  return dot != std::string_view::npos && dot > 0 && !rp_id.ends_with('.') &&
         rp_id.find("..") == std::string_view::npos;
}

// ---- options --------------------------------------------------------------------------------

std::expected<CreationOptions, std::string> read_creation_options(const nlohmann::json &options,
                                                                  const Origin &origin) {
  auto pk = public_key_of(options);
  if (!pk) return std::unexpected(std::move(pk.error()));
  CreationOptions out;
  // An alias into `out`, so filling the request fills the value returned at the end.
  MakeCredentialRequest &request = out.request;

  if (!pk->has("rp")) return std::unexpected(std::string("missing field `rp`"));
  auto rp = sj::ObjectReader::of(*pk->raw("rp"));
  if (!rp) return std::unexpected(std::move(rp.error()));
  auto rp_name = rp->required<std::string>("name");
  if (!rp_name) return std::unexpected(std::move(rp_name.error()));
  auto rp_id = rp->optional<std::string>("id");
  if (!rp_id) return std::unexpected(std::move(rp_id.error()));
  auto checked = checked_rp_id(*rp_id, origin);
  if (!checked) return std::unexpected(std::move(checked.error()));
  request.rp_id = std::move(*checked);
  request.rp_name = std::move(*rp_name);

  if (!pk->has("user")) return std::unexpected(std::string("missing field `user`"));
  auto user = sj::ObjectReader::of(*pk->raw("user"));
  if (!user) return std::unexpected(std::move(user.error()));
  auto user_id = required_bytes(*user, "id");
  if (!user_id) return std::unexpected(std::move(user_id.error()));
  // The limit applies to the decoded bytes, not the text: 64 bytes arrive as 86 characters of
  // unpadded base64url.
  if (user_id->empty() || user_id->size() > 64)
    return std::unexpected(std::string("the user id must hold 1 to 64 bytes"));
  auto user_name = user->required<std::string>("name");
  if (!user_name) return std::unexpected(std::move(user_name.error()));
  auto display_name = user->required<std::string>("displayName");
  if (!display_name) return std::unexpected(std::move(display_name.error()));
  request.user_id = std::move(*user_id);
  request.user_name = std::move(*user_name);
  request.user_display_name = std::move(*display_name);

  auto challenge = required_bytes(*pk, "challenge");
  if (!challenge) return std::unexpected(std::move(challenge.error()));
  out.challenge = std::move(*challenge);

  // Tested apart so that an absent list is reported as missing; `offered_algorithms` would call it
  // a type error.
  if (!pk->has("pubKeyCredParams"))
    return std::unexpected(std::string("missing field `pubKeyCredParams`"));
  auto algorithms = offered_algorithms(pk->raw("pubKeyCredParams"));
  if (!algorithms) return std::unexpected(std::move(algorithms.error()));
  request.algorithms = std::move(*algorithms);

  auto timeout = timeout_of(*pk);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  request.timeout = *timeout;

  auto excluded = credential_ids(pk->raw("excludeCredentials"), "excludeCredentials");
  if (!excluded) return std::unexpected(std::move(excluded.error()));
  request.exclude_credentials = std::move(*excluded);

  if (const nlohmann::json *selection = pk->raw("authenticatorSelection");
      selection != nullptr && !selection->is_null()) {
    auto reader = sj::ObjectReader::of(*selection);
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto resident = reader->optional<std::string>("residentKey");
    if (!resident) return std::unexpected(std::move(resident.error()));
    auto require_resident = reader->optional<bool>("requireResidentKey");
    if (!require_resident) return std::unexpected(std::move(require_resident.error()));
    auto verification = reader->optional<std::string>("userVerification");
    if (!verification) return std::unexpected(std::move(verification.error()));
    // `residentKey` decides whenever it is present, and the older boolean counts only without it.
    // So "preferred" together with `requireResidentKey` true gives false.
    request.resident_key = *resident ? **resident == "required" : require_resident->value_or(false);
    request.user_verification = user_verification_of(*verification);
  }

  auto attestation = pk->optional<std::string>("attestation");
  if (!attestation) return std::unexpected(std::move(attestation.error()));
  // The text is taken over as given, without a check against known values; when absent, the field
  // keeps its initial value.
  if (*attestation) out.attestation = std::move(**attestation);
  return out;
}

std::expected<RequestOptions, std::string> read_request_options(const nlohmann::json &options,
                                                                const Origin &origin) {
  auto outer = sj::ObjectReader::of(options);
  if (!outer) return std::unexpected(std::move(outer.error()));
  // `mediation` stands beside `publicKey`, not inside it, hence the separate outer reader. A value
  // of the wrong type fails the call.
  auto mediation = outer->optional<std::string>("mediation");
  if (!mediation) return std::unexpected(std::move(mediation.error()));

  auto pk = public_key_of(options);
  if (!pk) return std::unexpected(std::move(pk.error()));
  RequestOptions out;
  GetAssertionRequest &request = out.request;

  auto challenge = required_bytes(*pk, "challenge");
  if (!challenge) return std::unexpected(std::move(challenge.error()));
  out.challenge = std::move(*challenge);

  auto rp_id = pk->optional<std::string>("rpId");
  if (!rp_id) return std::unexpected(std::move(rp_id.error()));
  auto checked = checked_rp_id(*rp_id, origin);
  if (!checked) return std::unexpected(std::move(checked.error()));
  request.rp_id = std::move(*checked);

  auto timeout = timeout_of(*pk);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  request.timeout = *timeout;

  // The list may be absent, leaving no ids. In WebAuthn that asks the authenticator for a
  // credential it can find by relying party id alone.
  auto allowed = credential_ids(pk->raw("allowCredentials"), "allowCredentials");
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  request.allow_credentials = std::move(*allowed);

  auto verification = pk->optional<std::string>("userVerification");
  if (!verification) return std::unexpected(std::move(verification.error()));
  request.user_verification = user_verification_of(*verification);
  return out;
}

// ---- client data and results ------------------------------------------------------------------

std::string client_data_json(std::string_view type, std::span<const uint8_t> challenge,
                             const Origin &origin) {
  namespace jw = common::json_writer;
  // Written by hand to fix the key order and leave out whitespace. WebAuthn signatures cover a
  // hash of these exact bytes, so this same string must be hashed and later handed to the result
  // functions, not built again.
  std::string out = "{\"type\":";
  jw::append_string(out, type);
  out += ",\"challenge\":";
  // Encoded anew from the bytes, so the challenge appears without padding even if it arrived with
  // some.
  jw::append_string(out, base64url_encode(challenge));
  out += ",\"origin\":";
  jw::append_string(out, origin.serialised);
  out += ",\"crossOrigin\":false}";
  return out;
}

// Writes a CBOR item's first byte, with the major type in the top three bits, and then its value
// or length in the shortest form. Values below 24 fit in that byte; otherwise its low bits, 24 to
// 27, announce 1, 2, 4 or 8 further bytes. Major type 2 with length 37 gives 58 25.
void cbor_append_head(Bytes &out, uint8_t major, uint64_t value) {
  const auto head = static_cast<uint8_t>(major << 5);
  if (value < 24) {
    out.push_back(static_cast<uint8_t>(head | value));
    return;
  }
  int bytes;
  uint8_t info;
  if (value <= 0xFF) {
    bytes = 1, info = 24;
  } else if (value <= 0xFFFF) {
    bytes = 2, info = 25;
  } else if (value <= 0xFFFFFFFF) {
    bytes = 4, info = 26;
  } else {
    bytes = 8, info = 27;
  }
  out.push_back(static_cast<uint8_t>(head | info));
  // Most significant byte first, as CBOR requires: 300 with major type 0 gives 19 01 2C.
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void cbor_append_bytes(Bytes &out, std::span<const uint8_t> bytes) {
  cbor_append_head(out, 2, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The length counts UTF-8 bytes, not characters. The text is copied unchecked, so the caller must
// pass valid UTF-8.
void cbor_append_text(Bytes &out, std::string_view text) {
  cbor_append_head(out, 3, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// CBOR stores a negative n as -1 - n under major type 1: -7 is stored as 6, giving the byte 26.
// Adding one before negating keeps the smallest `int64_t` from overflowing.
void cbor_append_int(Bytes &out, int64_t value) {
  if (value >= 0)
    cbor_append_head(out, 0, static_cast<uint64_t>(value));
  else
    cbor_append_head(out, 1, static_cast<uint64_t>(-(value + 1)));
}

Bytes attestation_object(const MadeCredential &credential, std::string_view conveyance) {
  constexpr uint8_t empty_map = 0xA0;
  // An empty statement also counts as "none": appending nothing would leave the "attStmt" key
  // without a value and break the map.
  const bool none = conveyance == "none" || credential.attestation_statement.empty();
  Bytes out;
  // Opens a map of three pairs, so the number must match the keys written below. Their order,
  // shorter keys first, is the canonical one of CTAP2.
  cbor_append_head(out, 5, 3);
  cbor_append_text(out, "fmt");
  cbor_append_text(out, none ? std::string_view("none") : std::string_view(credential.format));
  cbor_append_text(out, "attStmt");
  if (none)
    out.push_back(empty_map);
  else
    out.insert(out.end(), credential.attestation_statement.begin(),
               credential.attestation_statement.end());
  // The statement above goes in as it is and must already be one complete CBOR item, while the
  // authenticator data is raw bytes and needs the byte-string head.
  cbor_append_text(out, "authData");
  cbor_append_bytes(out, credential.auth_data);
  return out;
}

nlohmann::ordered_json registration_json(const MadeCredential &credential,
                                         std::string_view client_data,
                                         std::string_view conveyance) {
  // One text serves as both `id` and `rawId`, since JSON cannot carry the raw bytes.
  const std::string id = base64url_encode(credential.credential_id);
  nlohmann::ordered_json response = nlohmann::ordered_json::object();
  response["attestationObject"] = base64url_encode(attestation_object(credential, conveyance));
  // Encodes the client data byte for byte, so the relying party can hash the same bytes the
  // authenticator's answer was made for.
  response["clientDataJSON"] = base64url_encode(crypto::bytes_of(client_data));
  response["transports"] = nlohmann::ordered_json::array({"usb"});
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["rawId"] = id;
  out["response"] = std::move(response);
  out["type"] = "public-key";
  out["extensions"] = nlohmann::ordered_json::object();
  return out;
}

nlohmann::ordered_json assertion_json(const Assertion &assertion, std::string_view client_data) {
  const std::string id = base64url_encode(assertion.credential_id);
  nlohmann::ordered_json response = nlohmann::ordered_json::object();
  response["authenticatorData"] = base64url_encode(assertion.auth_data);
  response["clientDataJSON"] = base64url_encode(crypto::bytes_of(client_data));
  response["signature"] = base64url_encode(assertion.signature);
  // The key is present either way: null says that the authenticator returned no user handle, which
  // an empty text would not make clear.
  if (assertion.user_handle.empty())
    response["userHandle"] = nullptr;
  else
    response["userHandle"] = base64url_encode(assertion.user_handle);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["rawId"] = id;
  out["response"] = std::move(response);
  out["extensions"] = nlohmann::ordered_json::object();
  out["type"] = "public-key";
  return out;
}

} // namespace client_core::webauthn
