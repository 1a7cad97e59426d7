/*
 * Issues, checks and clears the one-time token that links an old process to the one it starts.
 * issue writes the token to the keyring and returns it; the receiving side gets it through
 * read_token and passes it to consume, which accepts it only if it is fresh, equal to the stored
 * one and then deleted. All of these find the keyring entry through storage(), so both processes
 * must see the same account selection. remove_expired instead walks the namespaces of all account
 * folders, and shares the age rule in still_valid with consume.
 */
#include "client_core/storage/handoff.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "client_core/storage/account_storage.hpp"
#include "common/clock.hpp"
#include "common/services.hpp"
#include "common/step_hook.hpp"
#include "common/utf8.hpp"

namespace client_core::storage::handoff {

namespace {

// The longest token: a signed 64-bit number, ":" and 44 base64 characters.
constexpr std::size_t max_token_bytes = 20 + 1 + 44;
// The sum is 65 bytes. That fits the reader's 96, and a write of at most PIPE_BUF bytes to a pipe
// is atomic, so the token is not split.
static_assert(max_token_bytes <= max_input_bytes && max_token_bytes <= PIPE_BUF);

// The issue time comes from untrimmed outside text and may be any 64-bit number, so a plain
// subtraction could overflow. The result is clamped instead: now = 100 minus the smallest int64
// gives the maximum, an age far beyond the lifetime.
int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return difference;
}

// An optional "+" or "-", then digits only; none on anything else or on overflow.
std::optional<int64_t> signed_decimal(std::string_view text) {
  // Only one sign is removed, so "+-5" fails at the digit check below because "-" is left in
  // front. A lone sign leaves nothing and is refused too.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a leading "-" but not a "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

} // namespace

std::optional<secure_storage::SecureStorage> storage() {
  const auto folder = services::try_app_data_directory();
  if (!folder) return std::nullopt;
  const std::filesystem::path data = *folder / "data";
  const auto selection = account_storage::read_selection(data);
  if (!selection) return std::nullopt;
  return secure_storage::SecureStorage::for_database(
      account_storage::database(data, selection->legacy, selection->active));
}

std::optional<crypto::SecretText> issue() { return issue(common::clock::now_unix()); }

std::optional<crypto::SecretText> issue(int64_t now) {
  crypto::SecretBytes random(token_random_bytes);
  crypto::random_bytes(random.span());
  const crypto::SecretText encoded = crypto::base64_encode_secret(random.span());
  // Reserved past the small-string size, so the one buffer moves into the wiped text.
  std::string joined;
  joined.reserve(max_token_bytes);
  joined.append(std::to_string(now)).append(":").append(encoded.view());
  crypto::SecretText token(std::move(joined));

  // The token is returned only after the keyring has taken it, so a caller never holds one that
  // consume could not find.
  const auto keyring = storage();
  if (!keyring) return std::nullopt;
  if (!keyring->set_private_secret(secret_name, token.view())) return std::nullopt;
  common::step_hook::reached("hand-off token stored");
  return token;
}

bool consume(std::string_view text) { return consume(text, common::clock::now_unix()); }

namespace {

// Whether a token issued as `text` says could still be accepted at `now`.
bool still_valid(std::string_view text, int64_t now) {
  // The age must lie in 0 to 59 seconds. For a token issued at 1000, now = 1059 is accepted, 1060
  // is too old, and 999 gives -1, an issue time in the future.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto issued = signed_decimal(text.substr(0, colon));
  if (!issued) return false;
  const int64_t age = saturating_sub(now, *issued);
  return age >= 0 && age < lifetime_seconds;
}

} // namespace

bool consume(std::string_view text, int64_t now) {
  const auto keyring = storage();
  if (!keyring) return false;
  auto secret = keyring->private_secret(secret_name);
  if (!secret || !*secret) return false;
  const crypto::SecretText &stored = **secret;

  // The age is read from the offered text, not the stored one. That is enough because the
  // comparison below demands that both are identical, issue time included.
  if (!still_valid(text, now)) return false;
  // The lengths are compared first because the constant-time comparison takes a single length for
  // both buffers.
  if (text.size() != stored.view().size() ||
      !crypto::equal_in_constant_time(text.data(), stored.view().data(), text.size()))
    return false;
  // Deleting is what makes the token work once; if it fails, the answer is false even though the
  // text matched.
  return keyring->delete_private_secret(secret_name).has_value();
}

std::optional<crypto::SecretText> read_token(int fd) {
  std::string buffer(max_input_bytes, '\0');
  std::size_t length = 0;
  // A pipe may deliver the token in pieces, so reading goes on until the end or until 96 bytes are
  // in. Longer input is cut there and cannot match, as an issued token has at most 65 bytes.
  while (length < max_input_bytes) {
    const ssize_t got = ::read(fd, buffer.data() + length, max_input_bytes - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      crypto::wipe(buffer.data(), length);
      return std::nullopt;
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  buffer.resize(length); // the tail was never written
  crypto::SecretText token(std::move(buffer));
  if (!common::utf8::valid(token.view())) return std::nullopt;
  return token;
}

std::size_t remove_expired() { return remove_expired(common::clock::now_unix()); }

std::size_t remove_expired(int64_t now) {
  const auto folder = services::try_app_data_directory();
  if (!folder) return 0;
  const std::filesystem::path data = *folder / "data";
  // The shared namespace of the legacy database and one per account folder.
  std::vector<secure_storage::SecureStorage> namespaces{secure_storage::SecureStorage()};
  std::error_code error;
  // Stepped with an error code: a folder that fails part-way ends the walk, never the program.
  for (std::filesystem::directory_iterator
           entries(data / account_storage::accounts_folder_name, error),
       end;
       !error && entries != end; entries.increment(error)) {
    const auto &entry = *entries;
    const std::string name = entry.path().filename().string();
    std::error_code kind_error;
    // Only directories named with 1 to 18 digits count as account folders, and 18 digits always
    // fit a signed 64-bit id.
    if (name.empty() || name.size() > 18 ||
        name.find_first_not_of("0123456789") != std::string::npos ||
        !entry.is_directory(kind_error))
      continue;
    namespaces.push_back(secure_storage::SecureStorage::for_database(
        entry.path() / account_storage::database_file_name));
  }
  std::size_t removed = 0;
  for (const auto &keyring : namespaces) {
    auto secret = keyring.private_secret(secret_name);
    // An entry whose text does not parse also counts as no longer valid and is deleted. A
    // namespace that cannot be read is passed over, and only deletions that succeed are counted.
    if (!secret || !*secret || still_valid((*secret)->view(), now)) continue;
    if (keyring.delete_private_secret(secret_name)) ++removed;
  }
  return removed;
}

bool discard() {
  const auto keyring = storage();
  if (!keyring) return false;
  return keyring->delete_private_secret(secret_name).has_value();
}

} // namespace client_core::storage::handoff
