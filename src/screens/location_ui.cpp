#include "screens/location_ui.hpp"

#include <algorithm>

#include "client_core/service/client_core.hpp"
#include "screens/account_guard.hpp"

namespace location_ui {
namespace {

using client_core::service::ClientCore;
using location_types::Location;

using screens::account_guard::account_changed;
constexpr std::string_view tracking_disabled = "Location tracking is disabled";

} // namespace

void LocationUi::stop_all_shares() {
  for (LiveShare &share : live_shares)
    (void)share.stop.send(StopSignal{});
  live_shares.clear();
}

void LocationUi::forget_live_share(std::string_view key) {
  std::erase_if(live_shares, [&](const LiveShare &share) { return share.key == key; });
}

std::vector<std::string> live_location_keys(std::span<const client_core::models::Message> messages) {
  std::vector<std::string> keys;
  for (const auto &message : messages) {
    if (message.deleted_at || !message.server_message_id) continue;
    const auto location = Location::decode(message.body);
    if (location && location->type == "location_live") keys.push_back(*message.server_message_id);
  }
  return keys;
}

std::expected<ClientCore, std::string> account(std::optional<int64_t> expected) {
  return screens::account_guard::open_for(expected);
}

LiveStates poll_live_states(std::optional<int64_t> expected, std::span<const std::string> keys) {
  LiveStates states;
  auto core = account(expected);
  if (!core) return states;
  for (const std::string &key : keys) {
    if (auto state = core->live_location_state(key)) states.emplace_back(key, std::move(*state));
  }
  return states;
}

ProfileResult save_profile_location(std::optional<int64_t> expected,
                                    std::optional<Coordinates> coordinates,
                                    const PositionSource &position) {
  if (!coordinates) {
    if (!position)
      return std::unexpected(std::string("GeoClue: the device position is not available. Choose "
                                         "a point manually if the service is unavailable."));
    auto read = position();
    if (!read) return std::unexpected(std::move(read.error()));
    coordinates = *read;
  }
  auto core = account(expected);
  if (!core) return std::unexpected(std::move(core.error()));
  auto profile = core->active_profile();
  if (!profile) return std::unexpected(profile.error().to_string());
  if (!*profile) return std::unexpected(std::string(account_changed));
  client_core::models::UserProfile edited = std::move(**profile);
  if (!edited.privacy.location_tracking) return std::unexpected(std::string(tracking_disabled));
  edited.privacy.coordinates = *coordinates;
  auto saved = core->update_profile(edited);
  if (!saved) return std::unexpected(saved.error().to_string());
  return std::move(*saved);
}

std::optional<std::string> live_card_body(std::string_view body, const LiveState &state) {
  std::optional<Location> location = state.location;
  if (!location) location = Location::decode(body);
  if (!location) return std::nullopt;
  location->expires_at = state.expires_at;
  location->stopped = state.stopped;
  auto encoded = location->encode();
  if (!encoded || *encoded == body) return std::nullopt;
  return std::move(*encoded);
}

} // namespace location_ui
