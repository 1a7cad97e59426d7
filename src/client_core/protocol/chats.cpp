/*
 * Builds the chat paths and makes the calls behind them. Most calls follow one sequence: get a
 * client for the token, build the path from the chat id, then hand both to a fallback helper that
 * sends the request and reads the answer; the first step to fail returns its error text and
 * nothing later runs. Search builds its path first, since a short query needs no client. Leaving a
 * chat does not use those helpers but runs `leave_step` up to three times, because it must tell a
 * refusal from a route that does not exist.
 */
#include "client_core/protocol/chats.hpp"

#include <utility>

#include "client_core/models.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/protocol/request_helpers.hpp"

namespace client_core::protocol::chats {

namespace rh = request_helpers;
using server_endpoint::ServerEndpoint;

// The id is turned into a path segment and may be rejected, in which case the error is passed on
// and no path exists. `rest` is appended as it stands, so callers supply its leading slash and
// encode any variable part themselves. For example, "abc" with "/settings" gives
// "/messenger/chats/abc/settings".
std::expected<std::string, std::string> chat_path(std::string_view chat_id, std::string_view rest) {
  auto segment = server_endpoint::path_segment(chat_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return "/messenger/chats/" + *segment + std::string(rest);
}

std::optional<std::string> chat_search_path(std::string_view query) {
  std::string_view text = server_endpoint::trim(query);
  // Counts bytes, not letters, and does so before the "@" signs are dropped. A single "a" is too
  // short, a single Cyrillic letter passes with its two UTF-8 bytes, and "@a" passes and searches
  // for "a".
  if (text.size() < search_query_min_bytes) return std::nullopt;
  // What follows the "@" signs is sent as it stands, spaces included.
  while (text.starts_with('@'))
    text.remove_prefix(1);
  return "/messenger/chats/search?q=" + server_endpoint::encode_query(text);
}

// Tells "no such route here" from "the server said no". A bare 404 counts as missing, a 404
// carrying the server's error body does not, and a 403 never does.
bool leave_form_missing(const http_client::Response &response) {
  // The server's own error body is a refusal, whatever its text says.
  return (response.status == 404 || response.status == 405) &&
         !rh::detail::carries_error_response(response);
}

namespace {

// Outcome of trying one leaving form. `form_missing` adds to a failed result only; on success and
// on a transport failure it stays false, which tells the caller to stop.
struct LeaveStep {
  std::expected<void, std::string> result;
  bool form_missing = false;
};

// Runs one form over the endpoint's candidates and sorts the final answer into success, refusal or
// missing form.
LeaveStep leave_step(const ServerEndpoint &endpoint, const http_client::Client &client,
                     http_client::Method method, std::string_view path) {
  const bool post = method == http_client::Method::post;
  // A POST carries an empty JSON object and moves to the next candidate only on a bare 404 or 405,
  // so a refusal is never retried elsewhere. A DELETE has no body and falls back on 404 alone.
  auto response = rh::detail::send_over_candidates(
      endpoint, client, method, path, post ? std::optional<std::string>("{}") : std::nullopt,
      post ? rh::Fallback::on_bare_404_or_405 : rh::Fallback::on_404_only, rh::error_answer_limit);
  // Without an answer nothing is known about the form, and the request may even have arrived.
  // Reporting the form as missing here would let the caller go on towards DELETE.
  if (!response) return {std::unexpected(std::move(response.error())), false};
  // Any 2xx counts, so a 204 without a body is as good as a 200; the body is not read.
  if (response->status >= 200 && response->status <= 299) return {{}, false};
  return {std::unexpected(rh::detail::failed_call_error(*response)), leave_form_missing(*response)};
}

} // namespace
} // namespace client_core::protocol::chats

namespace client_core::protocol::server_endpoint {

namespace cr = chat_records;
namespace rh = request_helpers;

std::expected<cr::ChatListResponse, std::string>
ServerEndpoint::list_chats(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return get_json_with_fallback<cr::ChatListResponse>(*client, "/messenger/chats");
}

std::expected<cr::RemoteChat, std::string> ServerEndpoint::chat(std::string_view token,
                                                                std::string_view chat_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id);
  if (!path) return std::unexpected(std::move(path.error()));
  return get_json_with_fallback<cr::RemoteChat>(*client, *path);
}

// A query that is too short is a success with no chats, which the caller cannot tell from a search
// that found nothing.
std::expected<cr::ChatSearchResponse, std::string>
ServerEndpoint::search_chats(std::string_view token, std::string_view query) const {
  const auto path = chats::chat_search_path(query);
  if (!path) return cr::ChatSearchResponse{};
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return get_json_with_fallback<cr::ChatSearchResponse>(*client, *path);
}

std::expected<cr::RemoteChat, std::string>
ServerEndpoint::create_chat(std::string_view token, const cr::CreateChatPayload &chat) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return post_json_with_fallback<cr::CreateChatPayload, cr::RemoteChat>(*client, "/messenger/chats",
                                                                        chat);
}

// The switches are plain booleans and are always sent, so callers should start from the chat's
// current settings. A default payload with only a new title would also send `is_private` as false
// and `allow_message_editing` as true.
std::expected<cr::RemoteChat, std::string>
ServerEndpoint::update_chat_settings(std::string_view token, std::string_view chat_id,
                                     const cr::ChatSettingsPayload &settings) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/settings");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_json_with_fallback<cr::ChatSettingsPayload, cr::RemoteChat>(*client, *path, settings);
}

std::expected<cr::RemoteChat, std::string>
ServerEndpoint::update_chat_avatar(std::string_view token, std::string_view chat_id,
                                   const std::optional<std::string> &avatar_path) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/avatar");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_json_with_fallback<cr::ChatAvatarPayload, cr::RemoteChat>(
      *client, *path, cr::ChatAvatarPayload{avatar_path});
}

std::expected<cr::RemoteChat, std::string>
ServerEndpoint::add_chat_members(std::string_view token, std::string_view chat_id,
                                 const std::vector<int64_t> &public_user_ids) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/members");
  if (!path) return std::unexpected(std::move(path.error()));
  // The temporary payload only refers to `public_user_ids`; that is enough because both live until
  // this call has returned.
  return post_json_with_fallback<cr::ChatMembersPayload, cr::RemoteChat>(
      *client, *path, cr::ChatMembersPayload{public_user_ids});
}

std::expected<cr::RemoteChat, std::string>
ServerEndpoint::remove_chat_member(std::string_view token, std::string_view chat_id,
                                   int64_t public_user_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // The numeric overload of `path_segment` yields plain text with no error to check. User 42 in
  // chat "abc" gives "/messenger/chats/abc/members/42", and the removal is a POST with an empty
  // payload to that path.
  auto path = chats::chat_path(chat_id, "/members/" + path_segment(public_user_id));
  if (!path) return std::unexpected(std::move(path.error()));
  return post_json_with_fallback<rh::EmptyPayload, cr::RemoteChat>(*client, *path,
                                                                   rh::EmptyPayload{});
}

std::expected<cr::RemoteChat, std::string>
ServerEndpoint::set_chat_member_role(std::string_view token, std::string_view chat_id,
                                     int64_t public_user_id, std::string_view role) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/members/" + path_segment(public_user_id) + "/role");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_json_with_fallback<cr::ChatMemberRolePayload, cr::RemoteChat>(
      *client, *path, cr::ChatMemberRolePayload{std::string(role)});
}

// First of two steps: this returns a challenge, and the deletion is requested by
// `confirm_chat_delete` with that challenge's id and the code.
std::expected<models::LoginChallenge, std::string>
ServerEndpoint::start_chat_delete(std::string_view token, std::string_view chat_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/delete-challenge");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_json_with_fallback<rh::EmptyPayload, models::LoginChallenge>(*client, *path,
                                                                           rh::EmptyPayload{});
}

std::expected<void, std::string> ServerEndpoint::confirm_chat_delete(std::string_view token,
                                                                     std::string_view chat_id,
                                                                     std::string_view challenge_id,
                                                                     std::string_view code) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/delete-confirm");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_empty_with_fallback(
      *client, *path, rh::VerifyCodePayload{std::string(challenge_id), std::string(code)});
}

std::expected<void, std::string>
ServerEndpoint::delete_or_leave_chat(std::string_view token, std::string_view chat_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto leave_path = chats::chat_path(chat_id, "/leave");
  if (!leave_path) return std::unexpected(std::move(leave_path.error()));
  // Dereferenced without a check because the same id has just passed for `leave_path`, and the id
  // is the only part that can fail. Keep this below that check.
  const std::string chat_path = *chats::chat_path(chat_id);

  auto step = chats::leave_step(*this, *client, http_client::Method::post, *leave_path);
  // Goes on only when the form is missing. If "/leave" answers a bare 404, the chat path is tried
  // next; if it answers 403, that error is returned and DELETE is never reached.
  if (step.result || !step.form_missing) return step.result;
  step = chats::leave_step(*this, *client, http_client::Method::post, chat_path);
  if (step.result || !step.form_missing) return step.result;
  // Last form, so its missing flag is ignored and its result, good or bad, is the final one.
  return chats::leave_step(*this, *client, http_client::Method::delete_, chat_path).result;
}

std::expected<cr::RemoteChat, std::string>
ServerEndpoint::subscribe_channel(std::string_view token, std::string_view chat_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = chats::chat_path(chat_id, "/subscribe");
  if (!path) return std::unexpected(std::move(path.error()));
  return post_json_with_fallback<rh::EmptyPayload, cr::RemoteChat>(*client, *path,
                                                                   rh::EmptyPayload{});
}

} // namespace client_core::protocol::server_endpoint
