// Server chat records turned into local chat rows, and the chat's encrypted title and
// description.
//
// A server chat's row follows the server's record, except what stays local: the subtitle
// (the caller's), the title and description once they came encrypted (the decrypted ones stay),
// the public link of a private chat for those who may not see it, and the avatar of a direct
// chat, which is borrowed from the other member when the record has none. Members are stored
// apart, by `ClientCore::cache_remote_chat_members`.
//
// A discussion chat (the comments of one channel post) is wired to its channel when its row is
// written: its discussion record is cached, the channel is fetched when it is not stored or has
// no key, the post is imported into the channel, the channel's key becomes the discussion's and
// the discussion is titled after the channel. A channel fetched on the way is written without
// wiring a discussion of its own, so records that point at each other cannot loop.
//
// Inbound sync, for each chat: `upsert_remote_chat_metadata`, the members, the chat key from the
// record's envelopes, `apply_encrypted_chat_metadata`, then the late decryption of its messages.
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
inline constexpr std::string_view chat_metadata_invalid = "chat metadata is invalid";
inline constexpr std::string_view different_discussion_source =
    "server returned a different discussion source";

// The plaintext inside a chat's `encrypted_metadata`.
struct EncryptedChatMetadata {
  std::string title;
  std::string description;

  bool operator==(const EncryptedChatMetadata &) const = default;
};

// Both keys as texts, in any order among others; anything else is no record.
std::optional<EncryptedChatMetadata> parse_encrypted_chat_metadata(std::string_view json);

// "{channel title} · Комментарии".
std::string discussion_chat_title(std::string_view channel_title);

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
