/*
 * Merges profile games into the shared `remote` map and picks a contact's current activity from it
 * by receive time.
 */
#include "game_activity/profile_games.hpp"

#include <algorithm>

namespace game_activity {

using client_core::game_activity::GameActivity;

void receive_profile(GameActivityUi &state, int64_t contact,
                     const std::vector<client_core::game_activity::ActiveGame> &games,
                     Instant now) {
  for (const auto &game : games) {
    if (!client_core::game_activity::valid_connection_id(game.connection_id)) continue;
    if (!GameActivity::valid(game.activity)) continue;
    // A lifetime of 300 becomes 40 and 15 stays. Clamping while still unsigned also makes the
    // later signed cast safe from overflow.
    const auto ttl = std::min<std::uint64_t>(
        game.ttl_secs, static_cast<std::uint64_t>(remote_activity_lifetime.count()));
    if (ttl == 0) continue;
    state.remote.insert_or_assign(
        std::pair{contact, game.connection_id},
        RemoteGame{game.activity, now, now + std::chrono::seconds(static_cast<std::int64_t>(ttl))});
  }
}

// An entry expiring exactly at `now` no longer counts. Games of one profile share a receive time,
// and on such a tie the first in map order wins.
std::optional<GameActivity> remote_activity(const GameActivityUi &state, int64_t contact,
                                            Instant now) {
  const RemoteGame *newest = nullptr;
  for (const auto &[key, game] : state.remote)
    if (key.first == contact && game.expires_at > now &&
        (newest == nullptr || game.received_at > newest->received_at))
      newest = &game;
  if (newest == nullptr) return std::nullopt;
  return newest->activity;
}

} // namespace game_activity
