// Chat keys and their per-device envelopes, both ways.
//
// Every chat has one symmetric key (32 random bytes as base64, in the keyring through the store).
// It never travels itself: for every member device the server lists, it is sealed as an envelope,
// a sealed box for a device that published an X25519 key, or a message of a pairwise prekey
// session for a device that published a prekey bundle. The `ClientCore` methods (declared in
// client_core.hpp, defined in chat_keys.cpp) are the two roads:
//
// Sending: `chat_key_for_write` finds the key (a discussion chat takes its channel's; only the
// personal notes chat and a chat that exists only here may get a new one), the text is encrypted
// with `encrypt_message_for_chat`, and `chat_key_envelopes` seals the same key for the devices
// listed now; `upload_current_chat_key_with_retry` uploads a chat's key the same way.
//
// Receiving: `import_chat_key_from_envelopes` opens the envelope addressed to this device. The
// first key of a chat here is taken as it comes (trust on first use, like the pins below). After
// that an envelope is only opened for a message the stored keys cannot read, and its key must
// decrypt that message. It becomes the key written with only when the envelope proves its sender:
// a prekey session whose remote identity is pinned for a device of a stored member of the chat.
// A sealed box proves nothing (anyone who knows the device's published key can make one), so its
// key, like a session's of an unknown identity, is kept for reading only: the others still hold
// the key this device writes with. A replaced key stays as a superseded key, and
// `decrypt_chat_text` tries the chat's key, then those and the keys kept for reading.
//
// Trust: the server chooses which devices are listed, so the identity key of every (user, device)
// is pinned the first time a signed key of it is seen. A key is sealed for a device only when it
// matches the pin or, with no pin yet, is a signed bundle; a bare key with no pin gets nothing. A
// different identity for a pinned device is refused, recorded beside the pin and reported as the
// error of the whole envelope build.
//
// Prekey sessions: an opened envelope's key is stored before its session is saved, so a failure in
// between leaves an envelope that opens again rather than one refused as a replay. A responder
// session is the row of its own session id, so sessions of different senders never replace each
// other.
#pragma once

#include <string>
#include <string_view>

#include "client_core/models.hpp"
#include "client_core/service/client_core.hpp"

namespace client_core::service::chat_keys {

inline constexpr std::string_view not_provisioned =
    "chat key has not been provisioned to this device yet; keep another signed-in device online "
    "and retry synchronization";
inline constexpr std::string_view key_unavailable = "chat key is not available on this device";
inline constexpr std::string_view does_not_decrypt =
    "the chat key from the envelope does not decrypt the message";
inline constexpr int upload_attempts = 2;
inline constexpr int upload_pause_ms = 350;

// A direct chat's text as "double-ratchet:xchacha20poly1305:v1:…", a group's or channel's as
// "sender-key:xchacha20poly1305:v1:…", each under its domain's key derived from the chat key.
CoreResult<std::string> encrypt_message_for_chat(models::ChatKind kind, std::string_view chat_key,
                                                 std::string_view plaintext);

// The error of an envelope build that met a changed identity.
std::string changed_identity(int64_t public_user_id, std::string_view device);

} // namespace client_core::service::chat_keys
