#include "client_core/storage/app_security.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "client_core/crypto.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/encoding.hpp"

namespace client_core::storage {

namespace {

constexpr std::string_view phc_prefix = "$argon2id$";
constexpr std::size_t min_phc_length = 10;
static_assert(phc_prefix.size() == min_phc_length);

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return difference;
}

uint32_t clamp_to_u32(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

// The stored hash columns are held as wiped text: a hash of a 4-digit PIN is as good as the PIN.
struct StoredPin {
  std::optional<crypto::SecretText> hash;
  std::optional<crypto::SecretText> salt;
  int64_t failed_attempts = 0;
  int64_t locked_until = 0;
};

StoreResult<StoredPin> read_stored_pin(sqlite::Connection &connection) {
  auto statement = connection.prepare_cached(
      "SELECT pin_hash, pin_salt, failed_attempts, locked_until FROM app_security WHERE id = 1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::unexpected(StoreError::no_rows());
  const sqlite::Row row = statement->row();
  std::optional<std::string> hash, salt;
  StoredPin stored;
  sqlite::FieldReader read(row);
  read(0, hash);
  read(1, salt);
  read(2, stored.failed_attempts);
  read(3, stored.locked_until);
  if (hash) stored.hash.emplace(std::move(*hash));
  if (salt) stored.salt.emplace(std::move(*salt));
  if (read.failure) return std::unexpected(std::move(*read.failure));
  return stored;
}

// A string that does not parse or cannot be computed never matches. One whose costs are past the
// bounds is reported as damaged instead of counted, so such a row cannot lock the user out.
StoreResult<bool> phc_matches(const crypto::SecretText &hash, std::string_view pin) {
  auto parsed = argon2_phc::parse_checked(hash.view());
  if (!parsed) {
    if (parsed.error().refusal == argon2_phc::Refusal::too_costly)
      return std::unexpected(
          StoreError::wrapped("the stored PIN hash is damaged: " + parsed.error().text));
    return false;
  }
  const auto verified = argon2_phc::verify(*parsed, crypto::bytes_of(pin));
  return verified && *verified;
}

bool legacy_matches(const crypto::SecretText &hash, const crypto::SecretText &salt,
                    std::string_view pin) {
  // Reserved past the small-string size, so the one buffer moves into the wiped text.
  std::string joined;
  joined.reserve(std::max<std::size_t>(salt.view().size() + 1 + pin.size(), 32));
  joined.append(salt.view()).append(":").append(pin);
  const crypto::SecretText input(std::move(joined));
  auto digest = crypto::sha256(crypto::bytes_of(input.view()));
  const crypto::SecretText expected(common::encoding::hex(digest));
  crypto::wipe(digest.data(), digest.size());
  return expected.view().size() == hash.view().size() &&
         crypto::equal_in_constant_time(expected.view().data(), hash.view().data(),
                                        expected.view().size());
}

StoreResult<void> checked(sqlite::Result<int64_t> changed) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

} // namespace

std::expected<std::string, sqlite::StoreError> argon2id_pin_hash(std::string_view pin) {
  argon2_phc::PhcHash hash;
  hash.algorithm = argon2_phc::Algorithm::argon2id;
  hash.version = argon2_phc::version_19;
  hash.parameters = pin_hash_parameters;
  hash.salt.resize(pin_salt_bytes);
  crypto::random_bytes(hash.salt);
  auto computed = argon2_phc::compute(hash.algorithm, hash.version, hash.parameters,
                                      crypto::bytes_of(pin), hash.salt, pin_hash_bytes);
  if (!computed)
    return std::unexpected(
        StoreError::wrapped("could not hash PIN with Argon2id: " + computed.error()));
  hash.hash = std::move(*computed);
  return argon2_phc::format(hash);
}

StoreResult<PinSecurityState> SqliteStore::configure_pin(std::string_view pin) {
  auto hash = argon2id_pin_hash(pin);
  if (!hash) return std::unexpected(std::move(hash.error()));
  auto changed = checked(connection_.execute(
      "UPDATE app_security SET pin_hash = ?1, pin_salt = NULL, pin_length = ?2, "
      "failed_attempts = 0, locked_until = 0 WHERE id = 1",
      *hash, static_cast<int64_t>(pin.size())));
  if (!changed) return std::unexpected(std::move(changed.error()));
  return pin_security_state();
}

StoreResult<PinSecurityState> SqliteStore::pin_security_state() {
  auto statement =
      connection_.prepare_cached("SELECT pin_hash IS NOT NULL, pin_length, failed_attempts, "
                                 "locked_until FROM app_security WHERE id = 1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::unexpected(StoreError::no_rows());
  PinSecurityState state;
  int64_t pin_length = 0, failed_attempts = 0;
  const sqlite::Row row = statement->row();
  sqlite::FieldReader read(row);
  read(0, state.enabled);
  read(1, pin_length);
  read(2, failed_attempts);
  read(3, state.locked_until);
  if (read.failure) return std::unexpected(std::move(*read.failure));
  state.pin_length = static_cast<std::size_t>(std::max<int64_t>(pin_length, 0));
  state.failed_attempts = clamp_to_u32(failed_attempts);
  return state;
}

StoreResult<PinVerification> SqliteStore::verify_pin(std::string_view pin) {
  return verify_pin(pin, common::clock::now_unix());
}

StoreResult<PinVerification> SqliteStore::verify_pin(std::string_view pin, int64_t now) {
  auto stored = read_stored_pin(connection_);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!stored->hash) return PinVerification{PinVerification::Unlocked{}};

  if (const int64_t remaining = saturating_sub(stored->locked_until, now); remaining > 0)
    return PinVerification{PinVerification::Locked{remaining}};

  const crypto::SecretText &hash = *stored->hash;
  bool correct = false;
  if (hash.view().size() >= min_phc_length && hash.view().starts_with(phc_prefix)) {
    auto matched = phc_matches(hash, pin);
    if (!matched) return std::unexpected(std::move(matched.error()));
    correct = *matched;
  } else if (stored->salt && legacy_matches(hash, *stored->salt, pin)) {
    auto upgraded = argon2id_pin_hash(pin);
    if (!upgraded) return std::unexpected(std::move(upgraded.error()));
    auto changed = checked(connection_.execute(
        "UPDATE app_security SET pin_hash = ?1, pin_salt = NULL, failed_attempts = 0, "
        "locked_until = 0 WHERE id = 1",
        *upgraded));
    if (!changed) return std::unexpected(std::move(changed.error()));
    return PinVerification{PinVerification::Unlocked{}};
  }

  if (correct) {
    auto changed = checked(connection_.execute(
        "UPDATE app_security SET failed_attempts = 0, locked_until = 0 WHERE id = 1"));
    if (!changed) return std::unexpected(std::move(changed.error()));
    return PinVerification{PinVerification::Unlocked{}};
  }

  // Clamped before adding, so a damaged counter cannot overflow; any count from the limit on locks.
  const int64_t attempts =
      std::clamp<int64_t>(stored->failed_attempts, 0, pin_attempts_before_lockout - 1) + 1;
  if (attempts < pin_attempts_before_lockout) {
    auto changed = checked(connection_.execute(
        "UPDATE app_security SET failed_attempts = ?1, locked_until = 0 WHERE id = 1", attempts));
    if (!changed) return std::unexpected(std::move(changed.error()));
    return PinVerification{
        PinVerification::WrongPin{static_cast<uint32_t>(pin_attempts_before_lockout - attempts)}};
  }
  auto changed = checked(connection_.execute(
      "UPDATE app_security SET failed_attempts = 0, locked_until = ?1 WHERE id = 1",
      saturating_add(now, pin_lockout_seconds)));
  if (!changed) return std::unexpected(std::move(changed.error()));
  return PinVerification{PinVerification::Locked{pin_lockout_seconds}};
}

StoreResult<void> SqliteStore::clear_pin() {
  return checked(connection_.execute("UPDATE app_security SET pin_hash = NULL, pin_salt = NULL, "
                                     "pin_length = 0, failed_attempts = 0, locked_until = 0 "
                                     "WHERE id = 1"));
}

} // namespace client_core::storage
