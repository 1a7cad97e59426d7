/*
 * Reads the answers that list other users and makes the contact, block and user search calls.
 * Contacts are read by a field table straight from the text, while blocked users and search
 * results come from the list readers of their models and are only wrapped here. The calls get a
 * client first, send through the shared fallback helpers and, where there is a list, move it out
 * of its wrapper, so callers never see the response types. There are two user searches over the
 * same path, and they differ in how they get their client and in whether short queries are stopped
 * early.
 */
#include "client_core/protocol/contacts.hpp"

#include <array>

#include "client_core/protocol/request_helpers.hpp"
#include "common/record_reader.hpp"

namespace client_core::protocol::contacts {


namespace rr = common::record_reader;

namespace {

// Members read as every member record is: by their field table, straight from the text.
const std::array<rr::Field<ContactsResponse>, 1> contacts_fields = {
    rr::nested<ContactsResponse, &ContactsResponse::users,
               &chat_records::RemoteChatMember::from_cursor>("users", rr::required),
};

} // namespace

std::expected<ContactsResponse, std::string>
ContactsResponse::from_cursor(common::json_cursor::Cursor &cursor) {
  return rr::read(cursor, "ContactsResponse", contacts_fields);
}

// Starts a cursor over the whole text and hands it to `from_cursor`, so the rules for the fields
// live in one place.
std::expected<ContactsResponse, std::string> ContactsResponse::from_json(std::string_view text) {
  return common::json_cursor::read_document(
      text, [](common::json_cursor::Cursor &cursor) { return from_cursor(cursor); });
}

// The wrapper gives the request helpers a response type to read; the parsing, and any error text,
// is the model's own. The list is moved, not copied.
std::expected<BlockedUsersResponse, std::string>
BlockedUsersResponse::from_json(std::string_view text) {
  auto users = models::BlockedUser::list_from_json(text);
  if (!users) return std::unexpected(std::move(users.error()));
  return BlockedUsersResponse{std::move(*users)};
}

std::expected<UserSearchResponse, std::string>
UserSearchResponse::from_json(std::string_view text) {
  auto users = models::UserSearchResult::list_from_json(text);
  if (!users) return std::unexpected(std::move(users.error()));
  return UserSearchResponse{std::move(*users)};
}

// Trims first, so that " @ann " loses its spaces and then its "@", and "ann" is searched. No
// length is checked here; that is left to the caller. The encoded text is joined directly to
// `search_path`, which therefore has to end where the query value begins.
std::string search_path_for(std::string_view query) {
  std::string_view q = server_endpoint::trim(query);
  while (q.starts_with('@'))
    q.remove_prefix(1);
  return std::string(search_path) + server_endpoint::encode_query(q);
}

} // namespace client_core::protocol::contacts

namespace client_core::protocol::server_endpoint {

namespace detail = request_helpers::detail;
using chat_records::RemoteChatMember;
using request_helpers::EmptyPayload;

namespace {

// User 42 with "contact" gives "/users/42/contact". `leaf` is not encoded, so pass fixed words
// only.
std::string user_path(int64_t public_user_id, std::string_view leaf) {
  return "/users/" + path_segment(public_user_id) + "/" + std::string(leaf);
}

} // namespace

std::expected<std::vector<RemoteChatMember>, std::string>
ServerEndpoint::contacts(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = detail::json_loop<contacts::ContactsResponse>(
      *this, *client, http_client::Method::get, contacts::contacts_path, std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Moving out of the local answer hands over the vector without copying the members; `answer` is
  // not used afterwards.
  return std::move(answer->users);
}

std::expected<void, std::string> ServerEndpoint::add_contact(std::string_view token,
                                                             int64_t public_user_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return post_empty_with_fallback(*client, user_path(public_user_id, "contact"), EmptyPayload{});
}

// Same path as `add_contact`; the method alone decides between adding and removing, as it does for
// blocking and unblocking.
std::expected<void, std::string> ServerEndpoint::remove_contact(std::string_view token,
                                                                int64_t public_user_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return delete_with_fallback(*client, user_path(public_user_id, "contact"));
}

std::expected<std::vector<models::BlockedUser>, std::string>
ServerEndpoint::blocked_users(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = detail::json_loop<contacts::BlockedUsersResponse>(
      *this, *client, http_client::Method::get, contacts::blocked_path, std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->users);
}

std::expected<void, std::string> ServerEndpoint::block_user(std::string_view token,
                                                            int64_t public_user_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return post_empty_with_fallback(*client, user_path(public_user_id, "block"), EmptyPayload{});
}

std::expected<void, std::string> ServerEndpoint::unblock_user(std::string_view token,
                                                              int64_t public_user_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return delete_with_fallback(*client, user_path(public_user_id, "block"));
}

// The length is measured on the trimmed query with its "@" signs still in place, while the path is
// built without them. A query that is too short gives an empty list, not an error, even when the
// token is unusable.
std::expected<std::vector<models::UserSearchResult>, std::string>
ServerEndpoint::search_users(std::string_view token, std::string_view query) const {
  // The guard comes before the token check: typing one letter never needs a session.
  if (trim(query).size() < contacts::min_search_bytes)
    return std::vector<models::UserSearchResult>{};
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = get_json_with_fallback<contacts::UserSearchResponse>(
      *client, contacts::search_path_for(query));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->users);
}

// Gets its client from `cached_http_client` instead of `authenticated_client` and has no length
// guard, so even a one-letter query is sent to the server.
std::expected<std::vector<models::UserSearchResult>, std::string>
ServerEndpoint::call_search_users(std::string_view token, std::string_view query) const {
  auto client = cached_http_client(std::string(token), true);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = get_json_with_fallback<contacts::UserSearchResponse>(
      *client, contacts::search_path_for(query));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->users);
}

} // namespace client_core::protocol::server_endpoint
