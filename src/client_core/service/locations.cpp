// Locations between the map screens and the server: a place (or the start of a live location)
// sent as an ordinary message, this user's live position published encrypted with the chat key,
// the markers of a chat or a user, and the state of one live-location message.
//
// Positions from the server are taken only when they are current and, for published ones, only
// when they decrypt with a stored chat key into a location payload; anything else is skipped
// without an error, so a bad entry only shortens the marker list.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client_core/protocol/chat_records.hpp"
#include "client_core/protocol/user_profile.hpp"
#include "client_core/service/chat_keys.hpp"
#include "client_core/service/client_core.hpp"
#include "common/saturating.hpp"

namespace client_core::service {
namespace {

namespace lt = location_ui::location_types;

constexpr std::string_view needs_server_chat = "Live location requires a server chat";
constexpr std::string_view out_of_date = "Location is out of date";

// The windows, in seconds, of `now - timestamp` that count as current.
struct Window {
  int64_t least;
  int64_t most;
  bool holds(int64_t now, int64_t then) const {
    const int64_t age = common::saturating::sub(now, then);
    return age >= least && age <= most;
  }
};
// A live position, this user's to publish or someone's published one: 120 s old to 60 s ahead.
constexpr Window live_position{-60, 120};
constexpr Window profile_position{-300, 86'400};
// A published entry counts while it was updated at most this long ago; a future value passes.
constexpr int64_t published_update_age = 120;

CoreError store_error(storage::StoreError error) { return CoreError::database(std::move(error)); }

std::string path_of(std::string_view collection, std::string_view segment) {
  return "/messenger/" + std::string(collection) + "/" + std::string(segment) + "/locations";
}

} // namespace

CoreResult<models::Message> ClientCore::send_location(int64_t chat_id, const lt::Location &location,
                                                      std::optional<int64_t> reply_to_message_id) {
  auto chat = store_.chat(chat_id);
  if (!chat) return std::unexpected(store_error(std::move(chat.error())));
  if (!*chat) return std::unexpected(CoreError::chat_missing(chat_id));
  if (location.type == "location_live" && !(*chat)->remote_id)
    return std::unexpected(CoreError::invalid(std::string(needs_server_chat)));
  auto payload = location.encode();
  if (!payload) return std::unexpected(CoreError::invalid(std::move(payload.error())));
  auto sent = send_local_text_reply_with_forward(chat_id, std::move(*payload), reply_to_message_id,
                                                 std::nullopt);
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto reloaded = store_.message(sent->id);
  if (!reloaded) return std::unexpected(store_error(std::move(reloaded.error())));
  if (!*reloaded) return std::unexpected(CoreError::chat_missing(chat_id));
  return std::move(**reloaded);
}

CoreResult<lt::LiveState> ClientCore::publish_participant_location(
    int64_t chat_id, std::string_view source, std::string_view action,
    std::optional<uint32_t> duration_seconds, const std::optional<lt::Location> &location) {
  return publish_participant_location(chat_id, source, action, duration_seconds, location,
                                      unix_now());
}

CoreResult<lt::LiveState>
ClientCore::publish_participant_location(int64_t chat_id, std::string_view source,
                                         std::string_view action,
                                         std::optional<uint32_t> duration_seconds,
                                         const std::optional<lt::Location> &location, int64_t now) {
  now = std::max<int64_t>(now, 0);
  auto chat = store_.chat(chat_id);
  if (!chat) return std::unexpected(store_error(std::move(chat.error())));
  if (!*chat) return std::unexpected(CoreError::chat_missing(chat_id));
  if (!(*chat)->remote_id)
    return std::unexpected(CoreError::invalid(std::string(needs_server_chat)));

  lt::LiveAction body;
  body.action = std::string(action);
  body.duration_seconds = duration_seconds;
  body.source = std::string(source);
  if (location) {
    if (!live_position.holds(now, location->coordinates.timestamp))
      return std::unexpected(CoreError::invalid(std::string(out_of_date)));
    auto key = chat_key_for_write(**chat);
    if (!key) return std::unexpected(std::move(key.error()));
    auto payload = location->encode();
    if (!payload) return std::unexpected(CoreError::invalid(std::move(payload.error())));
    auto encrypted = chat_keys::encrypt_message_for_chat((*chat)->kind, key->view(), *payload);
    if (!encrypted) return std::unexpected(std::move(encrypted.error()));
    body.encrypted_payload = std::move(*encrypted);
  }
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto state = endpoint_.participant_location_action(*token, *(*chat)->remote_id, body);
  if (!state) return std::unexpected(CoreError::message(std::move(state.error())));
  return std::move(*state);
}

CoreResult<std::vector<LocationMarker>>
ClientCore::location_markers(std::optional<int64_t> chat_id,
                             std::optional<int64_t> public_user_id) {
  return location_markers(chat_id, public_user_id, unix_now());
}

CoreResult<std::vector<LocationMarker>>
ClientCore::location_markers(std::optional<int64_t> chat_id, std::optional<int64_t> public_user_id,
                             int64_t now) {
  now = std::max<int64_t>(now, 0);
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));

  // The positions users keep in their profiles, for whoever has no live one.
  std::vector<LocationMarker> fallback;
  std::string path;
  if (public_user_id) {
    if (auto profile = endpoint_.user_profile(*token, *public_user_id);
        profile && profile->user.profile_coordinates)
      fallback.push_back(
          {*public_user_id, profile->user.username, *profile->user.profile_coordinates});
    path = path_of("users", protocol::server_endpoint::path_segment(*public_user_id));
  } else if (chat_id) {
    auto chat = store_.chat(*chat_id);
    if (!chat) return std::unexpected(store_error(std::move(chat.error())));
    if (!*chat) return std::unexpected(CoreError::chat_missing(*chat_id));
    const auto &remote_id = (*chat)->remote_id;
    if (!remote_id) return std::vector<LocationMarker>{};
    if (auto record = endpoint_.chat(*token, *remote_id))
      for (const auto &member : record->members)
        if (member.profile_coordinates)
          fallback.push_back({member.public_user_id, member.username, *member.profile_coordinates});
    auto segment = protocol::server_endpoint::path_segment(*remote_id);
    if (!segment) return std::vector<LocationMarker>{};
    path = path_of("chats", *segment);
  } else {
    return std::vector<LocationMarker>{};
  }

  std::vector<LocationMarker> markers;
  std::set<int64_t> placed;
  auto published = endpoint_.participant_locations(*token, path);
  if (!published) published.emplace();
  for (const lt::ParticipantLocation &entry : *published) {
    if (placed.contains(entry.public_user_id)) continue;
    if (entry.expires_at && *entry.expires_at <= now) continue;
    if (common::saturating::sub(now, entry.updated_at) > published_update_age) continue;
    auto chat = store_.chat_by_remote_id(entry.chat_id);
    if (!chat || !*chat) continue;
    auto text = decrypt_remote_message_body((*chat)->id, "", entry.encrypted_payload);
    if (!text) continue;
    const auto place = lt::Location::decode(*text);
    if (!place || !live_position.holds(now, place->coordinates.timestamp)) continue;
    placed.insert(entry.public_user_id);
    markers.push_back({entry.public_user_id, entry.username, place->coordinates});
  }
  for (LocationMarker &entry : fallback) {
    if (!entry.coordinates.validate() ||
        !profile_position.holds(now, entry.coordinates.timestamp) ||
        placed.contains(entry.public_user_id))
      continue;
    placed.insert(entry.public_user_id);
    markers.push_back(std::move(entry));
  }
  return markers;
}

CoreResult<lt::LiveState> ClientCore::live_location_state(std::string_view server_message_id) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto state = endpoint_.location_state(*token, server_message_id);
  if (!state) return std::unexpected(CoreError::message(std::move(state.error())));
  auto message = store_.message_by_server_id(server_message_id);
  if (!message) return std::unexpected(store_error(std::move(message.error())));
  if (!*message) return std::unexpected(CoreError::chat_missing(0));
  if (state->encrypted_payload) {
    auto text = decrypt_remote_message_body((*message)->chat_id, "", state->encrypted_payload);
    if (!text) return std::unexpected(std::move(text.error()));
    state->location = lt::Location::decode(*text);
  }
  return std::move(*state);
}

} // namespace client_core::service
