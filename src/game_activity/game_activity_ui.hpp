// `GameActivityUi`: the per-account game-activity state of the main window: whose account it
// belongs to and that account's preferences, the running-game scan it schedules on a short-lived
// thread, the games running now and the one it shares with contacts, the proposal of a newly
// found game, and the activities contacts publish.
//
// Preferences: one pretty-printed JSON file per account, "game-activity/{user id}.json" in the
// application data folder. They are read once, when the owner changes: the file, else the copy an
// older version kept as "game_activity_{user id}" in the install options (main file first, then
// its backup), which is then written to the account's file at once; else the defaults. Loading
// never reports anything; only a failed `save` is kept, in `save_error`. The install options are
// only read here.
//
// Server support as this state sees it:
//   disconnected (no socket time, no connection) --socket_connected--> waiting for confirmation
//   waiting --set_connection(number)--> confirmed; confirmed --socket_connected / set_connection
//   (none)--> waiting / disconnected
// Only the confirmed state may publish; every change of connection forgets what was published.
// A change of owner returns everything to the empty state. Interface thread only; no lock.
//
// Sharing: a changed activity goes out at once unless the last send is 4 s old or less (then when
// 4 s have passed); an unchanged one again every 15 s, so a receiver that hears nothing for 40 s
// may drop it. A different elapsed time alone is no change.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "client_core/realtime/realtime_types.hpp"
#include "common/channel.hpp"
#include "game_activity/detector.hpp"
#include "game_activity/preferences.hpp"
#include "game_activity/proposal_widget.hpp"
#include "records/game_activity.hpp"
#include "ui/frame_host.hpp"
#include "ui/toolkit/context.hpp"

namespace ui::toolkit {
class Ui;
}

namespace game_activity {

struct RemoteGame {
  client_core::game_activity::GameActivity activity;
  Instant received_at;
  Instant expires_at;
};

// A game running now: what the scan found, and the best known moment it started.
struct RunningGame {
  client_core::game_activity::catalog::Game game;
  std::vector<uint32_t> pids;
  std::filesystem::path exe;
  std::optional<std::chrono::nanoseconds> running_for;
  client_core::game_activity::GameState state = client_core::game_activity::GameState::running;
  Instant started;

  bool operator==(const RunningGame &) const = default;
};

// Scans start no sooner than this after the previous one started. The scan cycle runs them on its
// own thread and wakes the window only for a result that changes what it shows.
inline constexpr std::chrono::seconds scan_interval{4};
// Running games count this long after the last scan that listed them (a live cycle lists them
// again with every unchanged scan).
inline constexpr std::chrono::seconds running_games_lifetime{16};
// An unchanged activity is sent again this often, and two sends are at least this far apart.
inline constexpr std::chrono::seconds resend_interval{15};
inline constexpr std::chrono::seconds send_spacing{4};
inline constexpr std::size_t max_catalog_games = 256;

using RealtimeCommands = common::channel::Sender<client_core::realtime::RealtimeCommand>;

// What the state reaches outside itself; tests replace each part, empty parts use the system's.
struct GameActivityHooks {
  std::function<Instant()> clock;
  // Starts the scan thread; false when none could be started.
  std::function<bool(common::channel::Sender<ScanResult>, Detector, std::vector<CustomGame>)>
      start_scan;
  // Any thread may call it: asks the window for a frame (the scan thread does when it is done).
  std::function<void()> wake;
  std::function<void()> refresh_registry;
};

class GameActivityUi {
public:
  using Clock = std::function<Instant()>;

  GameActivityUi() = default;
  // Tests give the state their own clock.
  explicit GameActivityUi(Clock clock) { hooks_.clock = std::move(clock); }
  explicit GameActivityUi(GameActivityHooks hooks) : hooks_(std::move(hooks)) {}

  // The frame's repaint request for the scan thread; kept across owner changes.
  void set_wake(std::function<void()> wake) { hooks_.wake = std::move(wake); }

  // Every frame after the realtime signals: expiry, the scan cycle and what is shared. No
  // realtime worker: `commands` is null.
  void tick(ui::toolkit::Context &ctx, const RealtimeCommands *commands);
  // The running game to show: the preferred one, else the foreground one, else the latest
  // started; hidden games never.
  const RunningGame *selected() const;
  // The own card: the selected running game with its time since it started (capped like a
  // shared one), never public; none while no game is selected.
  std::optional<client_core::game_activity::GameActivity> local_activity() const;
  // Draws that card (game_card.cpp); false, and nothing drawn, without one.
  bool local_card(ui::toolkit::Ui &ui, bool english, bool compact) const;
  // The "Game activity" page's body under the header the settings window draws
  // (settings_page.cpp): every change is saved in the frame it is made. Draws nothing while no
  // account owns the state. True when "Add executable" was clicked: the caller opens the file
  // chooser and keeps its answer in `executable_pick` until it comes.
  bool settings(ui::toolkit::Ui &ui, bool english);
  // The file picked for "Add executable": added under the trimmed "Game name" (the field
  // emptied), its path made canonical where it can be, the platform that of the launcher
  // installation it belongs to, if any. A name that no longer passes adds nothing.
  void add_picked_executable(const std::filesystem::path &picked);
  // A catalog entry with this executable is updated, else one is appended; then saved.
  void add_game(std::string name, const std::filesystem::path &executable,
                std::optional<client_core::game_activity::GamePlatform> platform, bool automatic);
  // Launcher candidates become catalog entries (confident ones with auto-add) or the proposal.
  void accept_candidates(std::vector<Candidate> candidates);
  // The pending proposal for the desktop widget; none when detection is off or none is pending.
  std::optional<ProposalWidget> proposal_widget(const ui::toolkit::Context &ctx,
                                                bool english) const;
  // The card in the main window's bottom-right corner while the user looks at the window (not
  // `suppressed`: hidden to the tray or minimised), and the answer given there applied.
  void show_proposal(ui::toolkit::Context &ctx, const app::ViewportInfo &viewport, bool english,
                     bool suppressed);
  // The user's answer to the card for `path`; an answer for another path than the pending one is
  // stale and changes nothing. Declined paths are never proposed again.
  void resolve_proposal(ui::toolkit::Context &ctx, const std::filesystem::path &path, bool accept);

  // Every frame with the signed-in account's user id (none while nobody is); a new owner starts
  // from the empty state with that account's preferences loaded.
  void set_owner(std::optional<int64_t> owner);
  // Writes the preferences to the owner's file; `save_error` tells how it went.
  void save();
  // "game-activity/{id}.json" in the application data folder; creates nothing.
  static std::filesystem::path preferences_path(int64_t user_id);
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
  // A fetched profile's games, for the account it was fetched for; a profile requested before
  // the contact's latest realtime event is older than what is known and changes nothing.
  void receive_profile(std::optional<int64_t> fetched_for, int64_t contact, Instant requested_at,
                       const std::vector<client_core::game_activity::ActiveGame> &games);
  // What the contact plays now: the foreground device first, then the one heard last; the
  // elapsed time advanced to now.
  std::optional<client_core::game_activity::GameActivity> remote_activity(int64_t contact) const;

  Instant now() const { return hooks_.clock ? hooks_.clock() : std::chrono::steady_clock::now(); }

  std::optional<int64_t> owner;
  std::optional<uint64_t> connection;
  // Present while a scan thread runs.
  std::optional<common::channel::Receiver<ScanResult>> scan;
  // The last result taken, which the next scan cycle compares with; none before the first.
  std::optional<ScanSeen> scan_seen;
  Preferences preferences;
  // A fresh one while a scan runs; the scan's comes back with its result.
  Detector detector;
  std::string new_game_name; // the settings page's "Game name" field
  // The chooser "Add executable" opened, until it answers: the chosen path, none when the user
  // cancelled, or why no dialog could be shown. The name field waits meanwhile.
  using ExecutablePick = std::expected<std::optional<std::string>, std::string>;
  std::optional<common::channel::Receiver<ExecutablePick>> executable_pick;
  // The last activity handed to the realtime channel, and when (a clear counts too).
  std::optional<client_core::game_activity::GameActivity> published;
  std::optional<Candidate> proposal; // the pending "Add detected game?"
  // Why the last save failed; none after a good save and after an owner switch.
  std::optional<std::string> save_error;
  std::optional<Instant> scan_started_at;
  std::optional<Instant> games_updated_at;
  std::optional<Instant> sent_at;
  std::optional<Instant> socket_connected_at;
  std::map<std::pair<int64_t, std::string>, RemoteGame> remote;
  std::map<int64_t, Instant> heard_at;
  std::map<std::string, RunningGame> running; // by game id

private:
  void stop_detection();
  void start_scan(Instant at);
  void rebuild_running(std::vector<DetectedGame> games, Instant at);
  void publish(ui::toolkit::Context &ctx, const RealtimeCommands *commands, Instant at);
  std::optional<client_core::game_activity::GameActivity> activity_to_share(Instant at) const;

  GameActivityHooks hooks_;
};

} // namespace game_activity
