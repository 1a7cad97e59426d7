// `GameActivityUi`: the per-account game-activity state of the main window, as far as the frame
// drives it today: whose account it belongs to, the realtime connection on which the server
// confirmed game-activity support, and the activities contacts publish.
//
// Server support as this state sees it:
//   disconnected (no socket time, no connection) --socket_connected--> waiting for confirmation
//   waiting --set_connection(number)--> confirmed; confirmed --socket_connected / set_connection
//   (none)--> waiting / disconnected
// Only the confirmed state may publish; every change of connection forgets what was published.
// A change of owner returns everything to the empty state. Interface thread only; no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "records/game_activity.hpp"

namespace game_activity {

using Instant = std::chrono::steady_clock::time_point;

// How long a contact's activity counts without being heard again.
inline constexpr std::chrono::seconds remote_activity_lifetime{40};

// The account's switches that the state reads.
struct Preferences {
  bool detect = true;
  bool share = true;
  bool share_elapsed = true;
  bool share_all = false;
  bool notify_contacts_playing = true;
  bool auto_add = false;
};

struct RemoteGame {
  client_core::game_activity::GameActivity activity;
  Instant received_at;
  Instant expires_at;
};

class GameActivityUi {
public:
  using Clock = std::function<Instant()>;

  GameActivityUi() = default;
  // Tests give the state their own clock.
  explicit GameActivityUi(Clock clock) : clock_(std::move(clock)) {}

  // Every frame with the signed-in account's user id (none while nobody is); a new owner starts
  // from the empty state.
  void set_owner(std::optional<int64_t> owner);
  // None when the realtime worker (re)starts or fails; the number when the server confirms
  // game-activity support on that connection.
  void set_connection(std::optional<uint64_t> connection);
  // The realtime socket connected: a new connection awaits confirmation.
  void socket_connected();
  // A contact's activity on one of their connections (none: they stopped there). Returns the
  // activity when the contact has just started a game the user should hear of.
  std::optional<client_core::game_activity::GameActivity>
  receive(int64_t contact, const std::string &connection_id,
          std::optional<client_core::game_activity::GameActivity> activity);

  std::optional<int64_t> owner;
  std::optional<uint64_t> connection;
  Preferences preferences;
  // The last activity handed to the realtime channel, and when (a clear counts too).
  std::optional<client_core::game_activity::GameActivity> published;
  std::optional<Instant> sent_at;
  std::optional<Instant> socket_connected_at;
  std::map<std::pair<int64_t, std::string>, RemoteGame> remote;
  std::map<int64_t, Instant> heard_at;

private:
  Instant now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  Clock clock_;
};

} // namespace game_activity
