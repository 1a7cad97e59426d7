#include "game_activity/game_activity_ui.hpp"

#include <algorithm>

namespace game_activity {

using client_core::game_activity::GameActivity;

void GameActivityUi::set_owner(std::optional<int64_t> next) {
  if (next == owner) return;
  Clock clock = std::move(clock_);
  *this = GameActivityUi(std::move(clock));
  owner = next;
}

void GameActivityUi::set_connection(std::optional<uint64_t> next) {
  if (!next) socket_connected_at.reset();
  if (next == connection) return;
  connection = next;
  published.reset();
  sent_at.reset();
  if (!next) remote.clear();
}

void GameActivityUi::socket_connected() {
  socket_connected_at.reset();
  if (connection) {
    connection.reset();
    published.reset();
    sent_at.reset();
    remote.clear();
  }
  socket_connected_at = now();
}

std::optional<GameActivity> GameActivityUi::receive(int64_t contact,
                                                    const std::string &connection_id,
                                                    std::optional<GameActivity> activity) {
  const Instant at = now();
  heard_at[contact] = at;
  const auto key = std::pair{contact, connection_id};
  if (!activity) {
    remote.erase(key);
    return std::nullopt;
  }
  const bool shown_already = std::ranges::any_of(remote, [&](const auto &entry) {
    return entry.first.first == contact && entry.second.expires_at > at &&
           entry.second.activity.game_id == activity->game_id;
  });
  const bool announce =
      preferences.notify_contacts_playing && owner && *owner != contact && !shown_already;
  remote.insert_or_assign(key, RemoteGame{*activity, at, at + remote_activity_lifetime});
  if (!announce) return std::nullopt;
  return activity;
}

} // namespace game_activity
