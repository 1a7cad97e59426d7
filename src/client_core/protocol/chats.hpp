// The chat routes: the chat list, one chat, the chat search, creating a chat and changing its
// settings, avatar, members and roles, deleting it for everyone with an e-mailed code, leaving
// it, and subscribing to a channel.
//
// Every route is one call over the path's candidates (request_helpers.hpp), with two twists:
// - The search trims its query and needs two bytes of it before anything (even the token) is
//   checked; leading "@" signs are dropped and the rest is percent-encoded.
// - Leaving tries up to three forms in turn: POST ".../leave", POST on the chat, DELETE on the
//   chat. Its POST forms move on (to the next candidate, then to the next form) only while the
//   answer says the form is not there: a 404 or 405 without an error body of the server's own.
//   Any refusal, whatever its status or text, or a transport failure ends it with its text, so a
//   refused leave never ends in the chat being deleted. The DELETE form is the plain one.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/protocol/http_client.hpp"

namespace client_core::protocol::chats {

inline constexpr size_t search_query_min_bytes = 2;

// "/messenger/chats/{id}" followed by `rest`; the id is one path segment.
std::expected<std::string, std::string> chat_path(std::string_view chat_id,
                                                  std::string_view rest = "");

// The search path for a query, or none when the trimmed query is shorter than two bytes.
std::optional<std::string> chat_search_path(std::string_view query);

// Whether a final answer of one leaving form says the form is missing on this server.
bool leave_form_missing(const http_client::Response &response);

} // namespace client_core::protocol::chats
