/*
 * Reads and updates live location state through the messenger HTTP API, for single messages and
 * for whole chats. Each method first obtains a client for the caller's token and goes on only if
 * that succeeds. Ids must then pass through `path_segment` before they become part of a URL path.
 * The first step that fails ends the call, and its error text is returned to the caller.
 */
#include "client_core/protocol/locations.hpp"

#include "client_core/protocol/request_helpers.hpp"
#include "records/location_types.hpp"

namespace client_core::protocol::server_endpoint {

namespace lt = location_ui::location_types;
namespace rh = request_helpers;

std::expected<lt::LiveState, std::string>
ServerEndpoint::location_state(std::string_view token, std::string_view message_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // An id that `path_segment` refuses ends the call here, before the path is built or the GET is
  // sent.
  auto segment = path_segment(message_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  const std::string path = "/messenger/messages/" + *segment + "/location";
  // With no candidate URL for this path there is nothing to try, so the caller gets a fixed text
  // instead.
  if (endpoint_urls(path).empty())
    return std::unexpected(std::string(locations::location_api_unavailable));
  auto response = rh::detail::send_over_candidates(*this, *client, http_client::Method::get, path,
                                                   std::nullopt, rh::Fallback::on_404_or_405,
                                                   rh::json_answer_limit);
  if (!response) return std::unexpected(std::move(response.error()));
  return json_or_error<lt::LiveState>(std::move(*response));
}

std::expected<lt::LiveState, std::string>
ServerEndpoint::location_action(std::string_view token, std::string_view message_id,
                                const lt::LiveAction &action) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto segment = path_segment(message_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  // Posts to the same path that `location_state` reads; a segment of `m1` gives
  // `/messenger/messages/m1/location`.
  return post_json_with_fallback<lt::LiveAction, lt::LiveState>(
      *client, "/messenger/messages/" + *segment + "/location", action);
}

std::expected<lt::LiveState, std::string>
ServerEndpoint::participant_location_action(std::string_view token, std::string_view chat_id,
                                            const lt::LiveAction &action) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto segment = path_segment(chat_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  // Keyed by chat rather than message, and the last path part is the plural `locations`.
  return post_json_with_fallback<lt::LiveAction, lt::LiveState>(
      *client, "/messenger/chats/" + *segment + "/locations", action);
}

// `path` is passed on as given, without `path_segment`, so the caller must have encoded any id in
// it.
std::expected<std::vector<lt::ParticipantLocation>, std::string>
ServerEndpoint::participant_locations(std::string_view token, std::string_view path) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = get_json_with_fallback<lt::ParticipantLocations>(*client, path);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // A member of `answer` is not moved implicitly on return; without `std::move` the whole vector
  // would be copied.
  return std::move(answer->locations);
}

} // namespace client_core::protocol::server_endpoint
