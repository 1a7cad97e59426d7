// Server records turned into local values: the server's time texts and the member records of
// chats, contacts and user search. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "client_core/models.hpp"
#include "client_core/protocol/chat_records.hpp"

namespace client_core::service {

// Unix seconds of a server time text: a date, "T", a time of day with seconds and an optional
// zone ("Z", "+03:00"); fractions of a second are skipped. None for any other text.
std::optional<int64_t> parse_server_timestamp(std::string_view text);

// Days from 1970-01-01 to the proleptic Gregorian date.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// A member of chat `chat_id` as the server describes it; values behind a visibility flag that
// is off are left empty, except phone and e-mail, which the server already filtered.
models::ChatMember chat_member_from_remote(int64_t chat_id,
                                           const protocol::chat_records::RemoteChatMember &member);

// A user found by search, added to chat `chat_id` with `role`.
models::ChatMember chat_member_from_search(int64_t chat_id, const models::UserSearchResult &user,
                                           std::string_view role);

// The signed-in user in a chat made on this device: the profile's public fields, "admin",
// "online".
models::ChatMember chat_member_from_profile(int64_t chat_id, int64_t public_user_id,
                                            const models::UserProfile &profile);

} // namespace client_core::service
