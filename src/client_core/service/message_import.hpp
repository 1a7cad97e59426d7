// The inbound side of one server message: its timestamps, its body, its row.
//
// `ClientCore::import_remote_message` (declared in client_core.hpp, defined in
// message_import.cpp) turns one server record into one local row. Its order, under the
// process-wide import lock that lets only one import run at a time:
//   cleared history / hidden / deleted / auto-deleted  -> nothing shown (deleted or hidden)
//   key envelopes -> the chat key when the chat has none
//   body: decrypted with the chat's keys; when that fails and the message brings envelopes, a key
//         from them that decrypts it; else a placeholder, or the good body already stored
//   author: an encrypted message of a user the chat's stored members do not name is withheld, a
//         placeholder until a member list names the author (no members stored: not judged)
//   the row, its read state, attachments, voice transcript and pin
// Nothing in it goes to the network: the read state takes the signed-in user from the store.
//
// Bodies that do not decrypt: a stored good body keeps its own payload and edit time, so the row
// never claims an edit it cannot show; the same message arriving again once its key is here brings
// the edit. A placeholder row is filled in later by `refresh_cached_encrypted_messages`, a withheld
// one only once it is released: by `cache_remote_chat_members` when the author is a member, or by
// the import of the same message once the author is. The chat update import runs one member
// refresh for messages withheld since the last one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/service/remote_records.hpp"

namespace client_core::service::message_import {

inline constexpr std::string_view different_chat = "server returned a message for a different chat";
inline constexpr std::string_view placeholder_prefix = "[Encrypted message:";
// A chat that has a key takes no cleartext from the server in place of a message of a member.
inline constexpr std::string_view not_encrypted = "the message arrived without encryption";
// An encrypted message whose author is not among the chat's stored members.
inline constexpr std::string_view not_a_member = "the sender is not a member of this chat";

// "[Encrypted message: {reason}]".
std::string placeholder(std::string_view reason);

// The server time readers of the member records.
using service::days_from_civil;
using service::parse_server_timestamp;

// A server time text in milliseconds, with up to three digits of the fraction.
std::optional<int64_t> parse_server_pin_timestamp(std::string_view text);

// One message import at a time in the whole process, whichever database or thread; a page of
// them holds it for the whole page.
std::recursive_mutex &import_lock();

} // namespace client_core::service::message_import
