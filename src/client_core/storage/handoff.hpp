// The account-switch hand-off. A switch ends with the program starting itself again, since only a
// new process opens the newly selected account's database. The old process proves to the new one
// that it started it within the last minute with a one-time token: "<issue seconds>:<base64 of 32
// random bytes>".
//
// The token is a secret. It lives only in the keyring (the private secret "switch-handoff" in the
// namespace of the selected account's database) and on the new process's standard input, never in
// its arguments, its environment or a file. It is compared in constant time.
//
// Entry: absent -> issued (`issue`; a later `issue` replaces it) -> deleted (a `consume` that
// accepts, `discard` when the hand-off failed, or `remove_expired` at a later start). Test step:
// "hand-off token stored" (`common::step_hook`), once `issue` has stored it. A `consume` that
// refuses leaves the entry as it was, so the right token still works within its minute after a
// wrong one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/crypto.hpp"
#include "client_core/secure_storage.hpp"

namespace client_core::storage::handoff {

inline constexpr std::string_view secret_name = "switch-handoff";
inline constexpr int64_t lifetime_seconds = 60;
inline constexpr std::size_t token_random_bytes = 32;
// The new process reads no more than this from its standard input.
inline constexpr std::size_t max_input_bytes = 96;

// The keyring namespace of the selected account's database, from a fresh read of the selection
// file; none without an application folder or a selection.
std::optional<secure_storage::SecureStorage> storage();

// A new token, stored before it is returned; none when there is no selection or storing failed.
std::optional<crypto::SecretText> issue();
// The same, issued at `now` (Unix seconds).
std::optional<crypto::SecretText> issue(int64_t now);

// True when `text` is exactly the stored token and it was issued less than a minute before now;
// the stored token is then deleted, and the hand-off is accepted only if that deletion succeeded.
bool consume(std::string_view text);
bool consume(std::string_view text, int64_t now);

// Up to `max_input_bytes` from `fd` until its end, as UTF-8 text; none on a read error or text
// that is not UTF-8. Nothing is trimmed.
std::optional<crypto::SecretText> read_token(int fd);

// Deletes the hand-off entries that can no longer be accepted (issued a minute ago or more, in the
// future, or unreadable) from the namespace of every account of this data folder: an old process
// killed before it started the new one leaves its token behind, whichever account starts next.
// The number deleted. Run at every start, after the start's own token was checked.
std::size_t remove_expired();
std::size_t remove_expired(int64_t now);

// Deletes a stored token that will never be handed over (the new process could not be started
// or not be given it); true when none is stored afterwards.
bool discard();

} // namespace client_core::storage::handoff
