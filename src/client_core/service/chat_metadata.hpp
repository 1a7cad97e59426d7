// Server chat records turned into local chat rows, and the chat's encrypted title and
// description.
//
// A server chat's row follows the server's record, except what stays local: the subtitle
// (the caller's), the title and description once they came encrypted (the decrypted ones stay),
// the public link of a private chat for those who may not see it, and the avatar of a direct
// chat, which is borrowed from the other member when the record has none. Members are stored
// apart, by `ClientCore::cache_remote_chat_members`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/models.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/service/client_core.hpp"

namespace client_core::service {

inline constexpr std::string_view chat_metadata_encoding_failed = "could not encode chat metadata";

// The public link of a server chat may be shown: the chat is not private, or the user's role is
// "owner", "admin" or "moderator".
bool visible_remote_chat_link(const protocol::chat_records::RemoteChat &chat);

// The row of a server chat as its record describes it, with `subtitle` and the user's own public
// id (for the direct-chat avatar); title and description are the record's.
models::NewChat new_chat_from_remote(const protocol::chat_records::RemoteChat &chat,
                                     std::string_view subtitle,
                                     std::optional<int64_t> own_public_user_id);

// {"title","description"} (both trimmed), compact, sealed under the chat key.
CoreResult<std::string> encrypt_chat_metadata(std::string_view chat_key, std::string_view title,
                                              std::string_view description);

} // namespace client_core::service
