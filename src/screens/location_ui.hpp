// The location state of the application: the place picker's draft and jobs, the running live
// shares of this device (the one share registry) and the live states of the live-location
// messages on screen; the account guard every location job builds its client core with, and the
// live-state poll job. Interface thread only, except the jobs, which own their inputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client_core/models.hpp"
#include "common/channel.hpp"
#include "records/location_types.hpp"
#include "screens/account_guard.hpp"
#include "screens/location_map.hpp"
#include "screens/location_search.hpp"

namespace client_core::service {
class ClientCore;
}

namespace ui::toolkit {
class Ui;
}

namespace location_ui {

using location_types::LiveState;

// A live share's stop channel carries empty messages; dropping the sender ends it too.
using StopSignal = std::monostate;
using StopSender = common::channel::Sender<StopSignal>;

struct LiveShare {
  std::string key; // "participant:{chat}:{live id}" or a server message id
  StopSender stop;
};

// What the send, live-sharing and stop jobs report.
struct Event {
  struct LiveStarted {
    StopSender stop;
    std::string key;
  };
  struct SendFailed { // a notice: shown, nothing else changes
    std::string text;
  };
  struct LiveFailed {
    std::string text;
  };
  struct Finished { // empty for a static point, a participant key or a message id
    std::string key;
  };
  std::variant<LiveStarted, SendFailed, LiveFailed, Finished> value;
};

// The place picker's point; present exactly while the location window is open.
struct Draft {
  Coordinates coordinates;
  std::optional<std::string> name;
  std::optional<std::string> address;
  int64_t chat_id = 0;
  uint32_t live_duration = 900;
  bool from_device = false;
  bool save_to_profile = false;
};

using PositionResult = std::expected<Coordinates, std::string>;
using ProfileResult = std::expected<client_core::models::UserProfile, std::string>;
using PlacesResult = std::expected<std::vector<location_search::Place>, std::string>;
using RouteResult = std::expected<location_search::Route, std::string>;
using LiveStates = std::vector<std::pair<std::string, LiveState>>;

// Reads the device position (blocking, on a job thread).
using PositionSource = std::function<PositionResult()>;

// One person on an info panel's map.
struct SectionMarker {
  int64_t public_user_id = 0;
  std::string name;
  Coordinates coordinates;
  bool operator==(const SectionMarker &) const = default;
};
using SectionMarkers = std::vector<SectionMarker>;

// The map section of the user card ("Location") and of the chat info ("Participants’
// locations"): the live locations shared with the signed-in user, reloaded on a job thread every
// 5 s while the section is drawn, one load at a time. A time of 0 reloads at once.
struct SectionMap {
  static constexpr double refresh_seconds = 5.0;
  static constexpr float map_height = 165.0f;

  std::optional<int64_t> subject; // the user or chat shown
  Map map;
  std::optional<common::channel::Receiver<SectionMarkers>> marker_receiver;
  SectionMarkers section_markers;
  double next_refresh = 0;

  // Starts a job thread; false when none could be started (the job is then dropped).
  using Spawn = std::function<bool(std::function<void()>)>;
  // The frame's part of `show` without drawing: a new subject starts afresh, an arrived list
  // replaces the markers (fitting the map when other people arrived), a lost load empties them;
  // then a due load starts. Whether a load is in flight afterwards.
  bool advance(int64_t subject_id, bool is_chat, bool may_load, double now, float width,
               const screens::account_guard::AccountTarget &account, const Spawn &spawn,
               std::function<void()> wake);
  // Fits the map to every marker in a section `width` wide.
  void fit(float width);
  // Draws the section (heading, markers over the map area, attribution, "Show all locations" or
  // the empty note). An attribution link the desktop would not open gives its error text.
  std::optional<std::string> show(ui::toolkit::Ui &ui, int64_t subject_id, bool is_chat,
                                  bool may_load,
                                  const screens::account_guard::AccountTarget &account,
                                  bool english, const Spawn &spawn, std::function<void()> wake);
};

// Whether the arrived markers name other people than the shown ones: another count, or someone
// who is not among them.
bool other_people(std::span<const SectionMarker> shown, std::span<const SectionMarker> arrived);

// The markers of a chat's participants or of one user, through the account's own client core;
// blocking, for the job thread. Any failure (another account signed in by now, the server) is an
// empty list: no error reaches the user.
SectionMarkers load_section_markers(const screens::account_guard::AccountTarget &account,
                                    int64_t subject_id, bool is_chat);

struct LocationUi {
  std::optional<int64_t> owner; // the user id the state belongs to
  Map map;
  SectionMap user_card_map;
  SectionMap chat_info_map;
  std::optional<Draft> draft;
  std::optional<location_search::Route> route;
  std::optional<common::channel::Receiver<PositionResult>> device_receiver;
  std::optional<common::channel::Receiver<ProfileResult>> profile_receiver;
  // The live-state poll cycle of the page's live-location messages: its answer, present while it
  // runs, and its stop, whose drop ends it at once.
  std::optional<common::channel::Receiver<LiveStates>> live_state_receiver;
  std::optional<common::channel::Sender<std::monostate>> live_poll_stop;
  std::vector<std::string> live_poll_keys; // the keys the cycle polls
  // The profile and server user the cycle polls for: its target is fixed when it starts.
  std::pair<std::optional<int64_t>, std::optional<int64_t>> live_poll_account;
  std::optional<LiveStates> live_seen; // the last answer taken, which the next cycle compares
  std::optional<common::channel::Receiver<PlacesResult>> search_receiver;
  std::optional<common::channel::Receiver<RouteResult>> route_receiver;
  std::vector<common::channel::Receiver<Event>> event_receivers;
  std::vector<LiveShare> live_shares;
  std::string search_text;
  std::vector<location_search::Place> places;
  std::optional<std::string> status; // the window's one-line message
  std::map<std::string, LiveState> live_states;
  double next_profile_location_at = 0;
  bool profile_location_requested = false;
  bool route_requested = false;
  bool live_starting = false;
  int last_send_mode = 0; // 0 a one-time place, 1 live sharing
  // The picker's map as last drawn (0 before): a route is fitted to what the user sees.
  float map_view_width = 0;

  // Sends a stop on every share and forgets them all.
  void stop_all_shares();
  // Forgets every share with this key (its stop sender dropped unsent); the rest keep their order.
  void forget_live_share(std::string_view key);
  // Whether a job of the window (device position, search, route, an event source) is pending.
  bool jobs_pending() const {
    return device_receiver || search_receiver || route_receiver || !event_receivers.empty();
  }
};

// The keys of the live-location messages of a page, in order: not deleted, a body that decodes
// as "location_live", and a server id.
std::vector<std::string> live_location_keys(std::span<const client_core::models::Message> messages);

// The live-state poll: each key's state in order, failed lookups left out; an empty list when the
// account changed. Blocking: runs on the job's thread.
LiveStates poll_live_states(const screens::account_guard::AccountTarget &target,
                            std::span<const std::string> keys);
// The same through an open client core.
LiveStates live_states_of(client_core::service::ClientCore &core,
                          std::span<const std::string> keys);

// The live-state poll cycle, run by a thread of its own: the first poll at once (after one
// `interval` when there is a `seen` answer), then one every `interval` for as long as each answer
// equals `seen`. The first answer that differs, or any answer without `seen`, goes into `results`,
// `wake` is called and the cycle returns: an unchanged poll costs the window no frame. A poll
// that gives none (the account could not be opened) is no answer and is tried again after the
// interval. It returns at once, sending nothing, when every sender of `stop` is gone or `results`
// has no receiver.
struct LivePollCycle {
  std::optional<LiveStates> seen;
  std::chrono::nanoseconds interval{std::chrono::seconds(10)};
  std::function<std::optional<LiveStates>()> poll;
};
void run_live_poll_cycle(const LivePollCycle &cycle, common::channel::Sender<LiveStates> &results,
                         common::channel::Receiver<std::monostate> &stop,
                         const std::function<void()> &wake);

// The stop job of a live-location message: "stop" for it on the server; `Finished` with its id,
// or `SendFailed` with the error. Blocking: runs on the job's thread.
Event stop_live_message(const screens::account_guard::AccountTarget &target,
                        const std::string &server_message_id);

// The profile-location job: the given point or the device's, saved to the signed-in profile.
ProfileResult save_profile_location(const screens::account_guard::AccountTarget &target,
                                    std::optional<Coordinates> coordinates,
                                    const PositionSource &position);

// The device position through the source; an error text when there is none.
PositionResult read_device_position(const PositionSource &position);

// The live loop's clocks; empty ones are the program's own (tests run the 10 s and 60 s rules
// on theirs).
struct LiveClock {
  // The monotonic time the 60 s rule counts in.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Waits up to `span` for a stop; true when one came or the interface has gone.
  std::function<bool(common::channel::Receiver<StopSignal> &, std::chrono::seconds span)> wait;
};

// What the location window's send job is given.
struct SendJob {
  Draft draft;
  bool live = false;
  screens::account_guard::AccountTarget target; // the signed-in account at the start
  std::optional<int64_t> reply_to_message_id;
  PositionSource position; // the live sharing's fixes
  LiveClock clock;
};
// The send job: the place sent into the chat, or a live sharing run until it ends; every outcome
// reported as events (a failure as `SendFailed` for a place, `LiveFailed` for a live sharing).
// `wake` asks the window for a frame. Blocking: runs on the job's thread.
void run_send_job(const SendJob &job, common::channel::Sender<Event> &events,
                  const std::function<void()> &wake);

// ---- the place picker's texts and rules -----------------------------------------------------

// The live-sharing durations offered, in seconds (0: until stopped).
inline constexpr uint32_t live_durations[] = {900, 3600, 28800, 0};
// Whether the send job takes this live duration.
bool valid_live_duration(uint32_t seconds);
// "Search places" wants at least two characters once white space is trimmed.
bool search_allowed(std::string_view text);
// "🚗 {:.1} km · {} min": kilometres with one decimal, minutes rounded up.
std::string route_summary(const location_search::Route &route);
// The public map's directions from the route's origin to `destination`, 7 decimals each.
std::string directions_url(const location_search::Route &route, const Coordinates &destination);
// "{label}: ±{} m" with the metres in their shortest decimal form.
std::string accuracy_text(std::string_view label, double metres);
// The chat id and live id of a live key "participant:{chat}:{live id}"; none for any other key.
std::optional<std::pair<int64_t, std::string>> parse_live_key(std::string_view key);

// "stop" published for each live key's sharing through the target's own client core, failures
// ignored (the server's expiry ends what is missed). Blocking: runs on a job's thread.
void publish_live_stops(const screens::account_guard::AccountTarget &target,
                        std::span<const std::string> keys);

// The live card of a message under a known state: its location payload with the state's position
// (or its own), timing and stopped flag, encoded again; none when the body stays as it is.
std::optional<std::string> live_card_body(std::string_view body, const LiveState &state);

} // namespace location_ui
