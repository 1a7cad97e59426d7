/*
 * Carries a chat's message operations to the server: each ServerEndpoint member obtains an
 * authenticated client, builds a path, then posts a body or gets a page. A failure at any of these
 * steps returns its error text at once, so nothing is sent with a missing client or a rejected id.
 * The four history calls differ only in the cursor text they hand to history_page, while posting a
 * message runs through send_with_retries, which adds the repeat rules and reads the receipt.
 */
#include "client_core/protocol/messages.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "client_core/protocol/chats.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/protocol/request_helpers.hpp"

namespace client_core::protocol::messages {
namespace {

namespace mr = message_records;
namespace rh = request_helpers;
using server_endpoint::ServerEndpoint;

// Only the id passes through path_segment, which can refuse it; `rest` is appended as it stands,
// so pass a fixed, already valid suffix. An id that encodes to "m1" with "/edit" gives
// "/messenger/messages/m1/edit". The ServerEndpoint members below reach this helper as
// msg::message_path, which works because they share this source file with the unnamed namespace.
std::expected<std::string, std::string> message_path(std::string_view message_id,
                                                     std::string_view rest) {
  auto segment = server_endpoint::path_segment(message_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return "/messenger/messages/" + *segment + std::string(rest);
}

// One page of a chat's history or change feed: the clamped page size, then `cursor_query`.
std::expected<mr::MessageHistoryResponse, std::string>
history_page(const ServerEndpoint &endpoint, std::string_view token, std::string_view chat_id,
             size_t limit, const std::string &cursor_query) {
  auto client = ServerEndpoint::authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // The query is opened here by "?limit=", so `cursor_query` has to begin with "&". A limit of 500
  // and "&after_id=120" end the path in "/messages?limit=100&after_id=120".
  auto path = chats::chat_path(
      chat_id, "/messages?limit=" + std::to_string(clamp_page_limit(limit)) + cursor_query);
  if (!path) return std::unexpected(std::move(path.error()));
  return endpoint.get_json_with_fallback<mr::MessageHistoryResponse>(*client, *path);
}

} // namespace

// A limit of 0 becomes 1 and 250 becomes 100, so callers get a page of another size rather than an
// error.
size_t clamp_page_limit(size_t limit) { return std::clamp<size_t>(limit, 1, page_limit_max); }

// Judges a single outcome and knows nothing about the message, so the caller must first make sure
// that a repeat can be recognised. A 503 or 429 gives true; 200, 404 and 600 give false, as does a
// transport error with none of the three flags set.
bool send_may_repeat(
    const std::expected<http_client::Response, http_client::TransportError> &outcome) {
  if (!outcome)
    return outcome.error().connect || outcome.error().timeout || outcome.error().dropped;
  return (outcome->status >= 500 && outcome->status <= 599) || outcome->status == 429;
}

// The body is serialised once, before the first request, so every repeat carries the same client
// message id. Generating a new id per attempt would defeat the server's recognition of repeats.
std::expected<mr::MessageReceipt, std::string>
send_with_retries(const ServerEndpoint &endpoint, const http_client::Client &client,
                  std::string_view path, const mr::SendMessagePayload &message, const Wait &wait) {
  auto body = rh::detail::serialise(message);
  if (!body) return std::unexpected(std::move(body.error()));
  // Without a client message id the server could not tell a repeat from a new message.
  const rh::Repeats repeats{send_may_repeat, message.client_message_id ? send_attempts : 1,
                            send_first_wait, send_wait_step, wait};
  // `repeats` is passed by address and is a local, so it has to outlive this call, which it does.
  // With all three attempts used, the waits alone hold the caller for 200 + 400 = 600 ms on one
  // candidate.
  auto response = rh::detail::send_over_candidates(
      endpoint, client, http_client::Method::post, path, std::move(*body),
      rh::Fallback::on_404_or_405, rh::json_answer_limit, {}, &repeats);
  if (!response) return std::unexpected(std::move(response.error()));
  // The status is copied out first because the next line moves the response away, and the 404
  // check below still needs it.
  const int status = response->status;
  auto receipt = ServerEndpoint::json_or_error<mr::MessageReceipt>(std::move(*response));
  // A 404 makes the sender try another candidate, so one that arrives here is the final answer;
  // its error text gets an extra hint, while other errors pass unchanged.
  if (!receipt && status == 404)
    return std::unexpected(rh::detail::with_final_404_hint(std::move(receipt.error())));
  return receipt;
}

} // namespace client_core::protocol::messages

namespace client_core::protocol::server_endpoint {

namespace mr = message_records;
namespace msg = messages;

std::expected<mr::MessageReceipt, std::string>
ServerEndpoint::send_message(std::string_view token, std::string_view chat_id,
                             const mr::SendMessagePayload &message) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/messages");
  if (!path) return std::unexpected(std::move(path.error()));
  // The wait blocks the calling thread, so this call does not belong on a thread that must stay
  // responsive.
  return msg::send_with_retries(*this, *client, *path, message, [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  });
}

std::expected<mr::RemoteMessage, std::string> ServerEndpoint::edit_message(
    std::string_view token, std::string_view message_id, std::string_view body,
    const std::optional<std::string> &encrypted_payload,
    const std::optional<std::vector<mr::AttachmentPayload>> &attachments) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = msg::message_path(message_id, "/edit");
  if (!path) return std::unexpected(std::move(path.error()));
  // The payload owns copies of the text and the attachments. An absent attachment list stays
  // absent in the payload, which keeps it distinct from a list that is present but empty.
  return post_json_with_fallback<mr::EditMessagePayload, mr::RemoteMessage>(
      *client, *path, mr::EditMessagePayload{std::string(body), encrypted_payload, attachments});
}

std::expected<void, std::string> ServerEndpoint::delete_message(std::string_view token,
                                                                std::string_view message_id,
                                                                bool global) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = msg::message_path(message_id, "/delete");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_empty_with_fallback(*client, *path, mr::DeleteMessagePayload{global});
}

std::expected<void, std::string>
ServerEndpoint::pin_message(std::string_view token, std::string_view chat_id,
                            const std::optional<std::string> &message_id, bool pinned) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/pin-message");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_empty_with_fallback(*client, *path, mr::PinMessagePayload{message_id, pinned});
}

// MessageIdsPayload holds a reference to the caller's vector instead of a copy, so the vector must
// stay alive and unchanged until the call returns.
std::expected<void, std::string>
ServerEndpoint::mark_messages_read(std::string_view token,
                                   const std::vector<std::string> &message_ids) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return post_empty_with_fallback(*client, "/messenger/messages/read",
                                  mr::MessageIdsPayload{message_ids});
}

std::expected<std::vector<std::string>, std::string>
ServerEndpoint::message_read_status(std::string_view token,
                                    const std::vector<std::string> &message_ids) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto read = post_json_with_fallback<mr::MessageIdsPayload, mr::ReadMessageIds>(
      *client, "/messenger/messages/read-status", mr::MessageIdsPayload{message_ids});
  if (!read) return std::unexpected(std::move(read.error()));
  // Moves the ids out of the local answer, which is not used afterwards, instead of copying the
  // whole list.
  return std::move(read->ids);
}

std::expected<mr::MessageHistoryResponse, std::string>
ServerEndpoint::chat_history_after(std::string_view token, std::string_view chat_id,
                                   int64_t after_id, size_t limit) const {
  return msg::history_page(*this, token, chat_id, limit, "&after_id=" + std::to_string(after_id));
}

std::expected<mr::MessageHistoryResponse, std::string>
ServerEndpoint::chat_history_before(std::string_view token, std::string_view chat_id,
                                    int64_t before_id, size_t limit) const {
  return msg::history_page(*this, token, chat_id, limit, "&before_id=" + std::to_string(before_id));
}

std::expected<mr::MessageHistoryResponse, std::string>
ServerEndpoint::chat_history_latest(std::string_view token, std::string_view chat_id,
                                    size_t limit) const {
  return msg::history_page(*this, token, chat_id, limit, "&latest=true");
}

// A cursor of 57 yields "&after_change=57&latest=false", and -1 yields
// "&after_change=-1&latest=true". Only exactly -1 asks for the newest page; any other negative
// number is sent as an ordinary cursor.
std::expected<mr::MessageHistoryResponse, std::string>
ServerEndpoint::chat_message_changes(std::string_view token, std::string_view chat_id,
                                     int64_t change_cursor, size_t limit) const {
  // -1 is "no cursor yet": the server answers its newest page with the current cursor.
  return msg::history_page(*this, token, chat_id, limit,
                           "&after_change=" + std::to_string(change_cursor) +
                               "&latest=" + (change_cursor == -1 ? "true" : "false"));
}

} // namespace client_core::protocol::server_endpoint
