// Moving the client preferences between computers through the server, sealed under a one-time
// transfer code, and the account-guarded token of the small per-user services.
//
// The code "qiv-settings-v1." + base64(32 random bytes) is the key itself: the server stores only
// the ciphertext, addressed by the SHA-256 of the key text, and never sees the code. Every buffer
// that held a code or key is wiped, and no error text carries one.
#include <array>
#include <utility>

#include "common/json.hpp"
#include <sodium.h>

#include "client_core/crypto.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/local_files.hpp"
#include "common/encoding.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

constexpr std::string_view code_prefix = "qiv-settings-v1.";
constexpr std::size_t key_bytes = 32;
constexpr std::size_t key_text_chars = 44;
// Both limits are inclusive and count bytes: this one the readable package before it is sealed,
// the next one the sealed text that comes back from the server.
constexpr std::size_t package_max_bytes = 180'000;
constexpr std::size_t ciphertext_max_bytes = 262'144;
constexpr std::string_view account_changed_text = "Account changed";
constexpr std::string_view invalid_code_text = "Invalid transfer code";
constexpr std::string_view invalid_package_text = "Invalid package";

// Base64 writes four characters for each started group of three bytes: (32 + 2) / 3 is 11 groups,
// times 4 gives 44, the last group padded.
static_assert(key_text_chars == (key_bytes + 2) / 3 * 4);

CoreError account_changed() { return CoreError::message(std::string(account_changed_text)); }

// Hashes the 44 characters of the key text, not the 32 decoded bytes and not the prefix.
// Publishing, fetching and revoking must all hash this same form, or a stored package can no
// longer be found.
std::string package_address(std::string_view key_text) {
  return local_files::hex_sha256(crypto::bytes_of(key_text));
}

using crypto::WipeOnExit;

} // namespace

// Accepts a code with white space around it and returns the part after the prefix. The result is a
// view into the caller's text, so that text must outlive it.
std::expected<std::string_view, std::string> preferences_transfer_key(std::string_view code) {
  const std::string_view trimmed = common::utf8::trim(code);
  if (!trimmed.starts_with(code_prefix)) return std::unexpected(std::string(invalid_code_text));
  const std::string_view key = trimmed.substr(code_prefix.size());
  // The length first: decode_key would forgive white space inside the code.
  if (key.size() != key_text_chars || !crypto::decode_key(key))
    return std::unexpected(std::string(invalid_code_text));
  return key;
}

// Yields the access token only while the given local account is the active one. The profile, the
// token and the session come from separate reads, so the account could switch between them; the
// session is therefore matched against both earlier reads. The caller owns the returned copy and
// has to wipe it.
CoreResult<std::string> ClientCore::preferences_auth_token(int64_t account_id) {
  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  if (!*profile || (*profile)->id != account_id) return std::unexpected(account_changed());
  const std::optional<int64_t> server_user_id = (*profile)->server_user_id;
  if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);

  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  WipeOnExit wipe_token{*token};
  auto session = store_.auth_session();
  if (!session) return std::unexpected(CoreError::database(std::move(session.error())));
  if (!*session) return std::unexpected(account_changed());
  secure_storage::SecureSession &stored = **session;
  WipeOnExit wipe_access{stored.access_token};
  WipeOnExit wipe_refresh{stored.refresh_token};
  // A profile without a server user id is refused. The sizes are compared before the bytes because
  // the last call reads token->size() bytes from both buffers. A token replaced between the two
  // reads also ends as a changed account.
  const bool same =
      server_user_id && *server_user_id == stored.server_user_id &&
      stored.access_token.size() == token->size() &&
      crypto::equal_in_constant_time(stored.access_token.data(), token->data(), token->size());
  if (!same) return std::unexpected(account_changed());
  // The copy is made before the guards above wipe the session's own strings.
  return std::string(stored.access_token);
}

// Translates the public user id into the local account id and leaves the rest to
// preferences_auth_token, which reads the active profile again and so refuses a switch made in
// between.
CoreResult<std::string> ClientCore::report_auth_token(int64_t public_user_id) {
  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  if (!*profile || (*profile)->public_user_id != public_user_id)
    return std::unexpected(account_changed());
  const int64_t local_id = (*profile)->id;
  if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
  return preferences_auth_token(local_id);
}

CoreResult<crypto::SecretText> ClientCore::publish_preferences(int64_t account_id,
                                                               std::string_view package) {
  if (package.size() > package_max_bytes)
    return std::unexpected(CoreError::file("Preferences package is too large"));

  // The code is built in one buffer that becomes the result, so the key has no other copy.
  std::string code;
  WipeOnExit wipe_code{code};
  // Reserving the full length, 16 + 44 = 60 characters, keeps the appends from reallocating, which
  // would leave part of the key behind in freed memory.
  code.reserve(code_prefix.size() + key_text_chars);
  code += code_prefix;
  {
    // The inner block ends the life of the raw bytes before any sealing or request starts.
    crypto::SecretArray<key_bytes> key;
    randombytes_buf(key.data(), key.size());
    common::encoding::append_base64(code, key.span());
  }
  // This view points into code, which must stay unchanged until the sealing below is done.
  const std::string_view key_text = std::string_view(code).substr(code_prefix.size());

  const std::string address = package_address(key_text);
  auto sealed = crypto::encrypt_text(key_text, package);
  if (!sealed) return std::unexpected(CoreError::crypto(std::move(sealed.error())));
  // The token is fetched only after sealing has succeeded, which keeps its life short. The code
  // reaches the caller only once the server has accepted the package.
  auto token = preferences_auth_token(account_id);
  if (!token) return std::unexpected(std::move(token.error()));
  auto published = endpoint_.publish_preferences(*token, address, *sealed);
  crypto::wipe(*token);
  if (!published) return std::unexpected(CoreError::message(std::move(published.error())));
  return crypto::SecretText(std::move(code));
}

CoreResult<std::string> ClientCore::fetch_preferences(int64_t account_id, std::string_view code) {
  const auto key = preferences_transfer_key(code);
  // A malformed code ends here, before a token is read or the server is asked.
  if (!key) return std::unexpected(CoreError::crypto(key.error()));
  const std::string address = package_address(*key);
  auto token = preferences_auth_token(account_id);
  if (!token) return std::unexpected(std::move(token.error()));
  auto fetched = endpoint_.fetch_preferences(*token, address);
  crypto::wipe(*token);
  if (!fetched) return std::unexpected(CoreError::message(std::move(fetched.error())));

  const auto invalid = [] { return CoreError::crypto(std::string(invalid_package_text)); };
  // The answer's shape is checked step by step, since get_ref throws on a value that is not a
  // string. The reference it gives points into fetched, which has to stay alive through the
  // decryption.
  if (!fetched->is_object()) return std::unexpected(invalid());
  const auto found = fetched->find("ciphertext");
  if (found == fetched->end() || !found->is_string()) return std::unexpected(invalid());
  const std::string &ciphertext = found->get_ref<const std::string &>();
  if (ciphertext.size() > ciphertext_max_bytes) return std::unexpected(invalid());
  auto package = crypto::decrypt_text(*key, ciphertext);
  if (!package) return std::unexpected(CoreError::crypto(std::move(package.error())));
  return std::move(*package);
}

// Needs only the code: the address is derived from it again, and the package is neither fetched
// nor decrypted.
CoreResult<void> ClientCore::revoke_preferences(int64_t account_id, std::string_view code) {
  const auto key = preferences_transfer_key(code);
  if (!key) return std::unexpected(CoreError::crypto(key.error()));
  auto token = preferences_auth_token(account_id);
  if (!token) return std::unexpected(std::move(token.error()));
  auto revoked = endpoint_.revoke_preferences(*token, package_address(*key));
  crypto::wipe(*token);
  if (!revoked) return std::unexpected(CoreError::message(std::move(revoked.error())));
  return {};
}

} // namespace client_core::service
