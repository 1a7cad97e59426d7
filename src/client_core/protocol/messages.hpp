// The message routes: posting a message, editing, deleting and pinning it, read receipts and
// read states, and pages of a chat's history and of its change feed.
//
// Every route is one call over the path's candidates (request_helpers.hpp). Posting alone may
// send its request again on the same candidate: only a post that carries a client message id,
// since the server recognises a repeated post by that id, and only after an outcome that leaves
// the post's fate open or asks to come back later (no connection, a time-out, a connection that
// dropped before any answer, 5xx, 429). At most three requests per candidate, with waits of
// 200 ms and 400 ms on the caller's thread. Page sizes are clamped to 1..100.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "client_core/protocol/http_client.hpp"
#include "client_core/protocol/server_endpoint.hpp"

namespace client_core::protocol::message_records {
struct MessageReceipt;
struct SendMessagePayload;
} // namespace client_core::protocol::message_records

namespace client_core::protocol::messages {

using namespace std::chrono_literals;

inline constexpr int send_attempts = 3;
inline constexpr std::chrono::milliseconds send_first_wait = 200ms;
inline constexpr std::chrono::milliseconds send_wait_step = 200ms;
inline constexpr size_t page_limit_max = 100;

size_t clamp_page_limit(size_t limit);

// Whether one outcome of a post that carries a client message id may be sent again.
bool send_may_repeat(
    const std::expected<http_client::Response, http_client::TransportError> &outcome);

using Wait = std::function<void(std::chrono::milliseconds)>;

// The sending loop over `path`'s candidates with `client`; `wait` sleeps between attempts.
std::expected<message_records::MessageReceipt, std::string>
send_with_retries(const server_endpoint::ServerEndpoint &endpoint,
                  const http_client::Client &client, std::string_view path,
                  const message_records::SendMessagePayload &message, const Wait &wait);

} // namespace client_core::protocol::messages
