#include "client_core/storage/argon2_phc.hpp"
#include "common/encoding.hpp"

#include <argon2.h>

#include <charconv>
#include <limits>
#include <optional>
#include <utility>

namespace client_core::storage::argon2_phc {

namespace {

static_assert(version_16 == ARGON2_VERSION_10 && version_19 == ARGON2_VERSION_13);
static_assert(min_salt_bytes >= ARGON2_MIN_SALT_LENGTH && min_hash_bytes >= ARGON2_MIN_OUTLEN);

std::unexpected<ParseError> invalid(std::string_view reason, Refusal refusal = Refusal::malformed) {
  return std::unexpected(ParseError{refusal, "invalid Argon2 PHC string: " + std::string(reason)});
}

argon2_type library_type(Algorithm algorithm) {
  switch (algorithm) {
  case Algorithm::argon2d:
    return Argon2_d;
  case Algorithm::argon2i:
    return Argon2_i;
  case Algorithm::argon2id:
    break;
  }
  return Argon2_id;
}

std::string_view name_of(Algorithm algorithm) {
  switch (algorithm) {
  case Algorithm::argon2d:
    return "argon2d";
  case Algorithm::argon2i:
    return "argon2i";
  case Algorithm::argon2id:
    break;
  }
  return "argon2id";
}

// Reads the text up to the next '$' (or the end) and moves past it.
class Fields {
public:
  explicit Fields(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const auto end = rest_.find('$');
    const std::string_view field = rest_.substr(0, end);
    if (end == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(end + 1);
    }
    return field;
  }
  bool done() const { return done_; }

private:
  std::string_view rest_;
  bool done_ = false;
};

// A decimal number as PHC writes it: digits only, no leading zero, within 32 bits.
std::optional<uint32_t> decimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "<key>=<decimal>".
std::optional<uint32_t> keyed_decimal(std::string_view text, std::string_view key) {
  if (text.size() <= key.size() + 1 || !text.starts_with(key) || text[key.size()] != '=')
    return std::nullopt;
  return decimal(text.substr(key.size() + 1));
}

// Canonical standard base64 without padding into `out`; false when it does not decode.
bool decode_unpadded(std::string_view text, std::span<uint8_t> out, std::size_t &length) {
  if (text.empty()) return false;
  const auto decoded =
      common::encoding::decode_base64_into(text, out, common::encoding::Base64::standard_unpadded);
  if (!decoded) return false;
  length = *decoded;
  return true;
}

std::string encode_unpadded(std::span<const uint8_t> bytes) {
  return common::encoding::base64(bytes, common::encoding::Base64::standard_unpadded);
}

} // namespace

std::expected<PhcHash, ParseError> parse_checked(std::string_view text) {
  if (!text.starts_with('$')) return invalid("it does not begin with '$'");
  Fields fields(text.substr(1));

  PhcHash result;
  const auto algorithm = fields.next();
  if (!algorithm || algorithm->empty()) return invalid("no algorithm");
  if (*algorithm == "argon2id") {
    result.algorithm = Algorithm::argon2id;
  } else if (*algorithm == "argon2i") {
    result.algorithm = Algorithm::argon2i;
  } else if (*algorithm == "argon2d") {
    result.algorithm = Algorithm::argon2d;
  } else {
    return invalid("unknown algorithm");
  }

  auto field = fields.next();
  if (!field) return invalid("no parameters");
  if (field->starts_with("v=")) {
    const auto version = keyed_decimal(*field, "v");
    if (!version) return invalid("malformed version");
    if (*version != version_16 && *version != version_19) return invalid("unsupported version");
    result.version = *version;
    field = fields.next();
    if (!field) return invalid("no parameters");
  }

  // Exactly "m=…,t=…,p=…".
  std::string_view parameters = *field;
  std::optional<uint32_t> values[3];
  constexpr std::string_view keys[3] = {"m", "t", "p"};
  for (int i = 0; i < 3; ++i) {
    const auto comma = parameters.find(',');
    if ((i < 2) != (comma != std::string_view::npos)) return invalid("malformed parameters");
    values[i] = keyed_decimal(parameters.substr(0, comma), keys[i]);
    if (!values[i]) return invalid("malformed parameters");
    if (comma != std::string_view::npos) parameters.remove_prefix(comma + 1);
  }
  result.parameters = {*values[0], *values[1], *values[2]};
  const Parameters &p = result.parameters;
  if (p.lanes < 1 || p.lanes > max_lanes) return invalid("lanes out of range");
  if (p.passes < 1) return invalid("passes out of range");
  if (p.memory_kib < 8 * p.lanes) return invalid("memory out of range");
  if (p.passes > max_passes) return invalid("passes out of range", Refusal::too_costly);
  if (p.memory_kib > max_memory_kib) return invalid("memory out of range", Refusal::too_costly);
  if (uint64_t{p.memory_kib} * p.passes > max_memory_kib_passes)
    return invalid("memory and passes together out of range", Refusal::too_costly);

  const auto salt = fields.next();
  if (!salt) return invalid("no salt");
  result.salt.resize(common::encoding::base64_capacity(salt->size()));
  std::size_t salt_length = 0;
  if (!decode_unpadded(*salt, result.salt, salt_length)) return invalid("malformed salt");
  result.salt.resize(salt_length);
  if (salt_length < min_salt_bytes || salt_length > max_salt_bytes)
    return invalid("salt length out of range");

  const auto hash = fields.next();
  if (!hash) return invalid("no hash");
  if (!fields.done()) return invalid("unexpected fields after the hash");
  crypto::SecretBytes hash_bytes(common::encoding::base64_capacity(hash->size()));
  std::size_t hash_length = 0;
  if (!decode_unpadded(*hash, hash_bytes.span(), hash_length)) return invalid("malformed hash");
  hash_bytes.shrink_to(hash_length);
  if (hash_length < min_hash_bytes || hash_length > max_hash_bytes)
    return invalid("hash length out of range");
  result.hash = std::move(hash_bytes);
  return result;
}

std::expected<PhcHash, std::string> parse(std::string_view text) {
  auto parsed = parse_checked(text);
  if (!parsed) return std::unexpected(std::move(parsed.error().text));
  return std::move(*parsed);
}

std::string format(const PhcHash &hash) {
  const Parameters &p = hash.parameters;
  return "$" + std::string(name_of(hash.algorithm)) + "$v=" + std::to_string(hash.version) +
         "$m=" + std::to_string(p.memory_kib) + ",t=" + std::to_string(p.passes) +
         ",p=" + std::to_string(p.lanes) + "$" + encode_unpadded(hash.salt) + "$" +
         encode_unpadded(hash.hash.span());
}

std::expected<crypto::SecretBytes, std::string>
compute(Algorithm algorithm, uint32_t version, const Parameters &parameters,
        std::span<const uint8_t> secret, std::span<const uint8_t> salt, std::size_t length) {
  constexpr auto limit = std::numeric_limits<uint32_t>::max();
  if (secret.size() > limit || salt.size() > limit || length > limit)
    return std::unexpected(std::string(argon2_error_message(ARGON2_PWD_TOO_LONG)));
  crypto::SecretBytes out(length);
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<uint32_t>(length);
  // libargon2 takes non-const pointers but only reads these (no clear-password flag is set).
  context.pwd = const_cast<uint8_t *>(secret.data());
  context.pwdlen = static_cast<uint32_t>(secret.size());
  context.salt = const_cast<uint8_t *>(salt.data());
  context.saltlen = static_cast<uint32_t>(salt.size());
  context.t_cost = parameters.passes;
  context.m_cost = parameters.memory_kib;
  context.lanes = parameters.lanes;
  context.threads = 1;
  context.version = version;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int status = argon2_ctx(&context, library_type(algorithm));
  if (status != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(status)));
  return out;
}

std::expected<bool, std::string> verify(const PhcHash &hash, std::span<const uint8_t> secret) {
  auto computed =
      compute(hash.algorithm, hash.version, hash.parameters, secret, hash.salt, hash.hash.size());
  if (!computed) return std::unexpected(std::move(computed.error()));
  return crypto::equal_in_constant_time(computed->data(), hash.hash.data(), computed->size());
}

std::expected<bool, std::string> verify(std::string_view phc, std::span<const uint8_t> secret) {
  auto parsed = parse(phc);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return verify(*parsed, secret);
}

} // namespace client_core::storage::argon2_phc
