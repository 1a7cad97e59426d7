/*
 * Carries out the location work behind the interface: sending one place, sharing a live position
 * until it ends, saving a position to the profile, polling live states, and forming the texts and
 * links shown with them. Jobs get an AccountTarget and open the account from it themselves, then
 * answer with a value or with events on a channel, followed by a wake. A running share is tied to
 * the interface by the stop sender it hands over in LiveStarted and by its "participant:chat:id"
 * key, which parse_live_key takes apart again. The stop sender must stay alive as long as the
 * sharing should run.
 */
#include "screens/location_ui.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>

#include <sys/random.h>

#include "client_core/service/client_core.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/location_card.hpp"

namespace location_ui {
namespace {

using client_core::service::ClientCore;
using location_types::Location;

using screens::account_guard::account_changed;
using screens::account_guard::AccountTarget;
using screens::account_guard::open_for;
constexpr std::string_view tracking_disabled = "Location tracking is disabled";

} // namespace

// Only signals the jobs: each one publishes its own stop to the server later, when its wait sees
// the signal. The send result is ignored because a job may already have ended.
void LocationUi::stop_all_shares() {
  for (LiveShare &share : live_shares)
    (void)share.stop.send(StopSignal{});
  live_shares.clear();
}

// Erasing the entry also drops its stop sender, which a job still waiting in recv_for reads as a
// stop. An unknown key changes nothing.
void LocationUi::forget_live_share(std::string_view key) {
  std::erase_if(live_shares, [&](const LiveShare &share) { return share.key == key; });
}

// The keys here are server message ids, not the "participant:" keys of the shares run by this
// program. A message without a server id has nothing to ask the server about and is passed over,
// like a deleted one.
std::vector<std::string>
live_location_keys(std::span<const client_core::models::Message> messages) {
  std::vector<std::string> keys;
  for (const auto &message : messages) {
    if (message.deleted_at || !message.server_message_id) continue;
    const auto location = Location::decode(message.body);
    if (location && location->type == "location_live") keys.push_back(*message.server_message_id);
  }
  return keys;
}

LiveStates poll_live_states(const AccountTarget &target, std::span<const std::string> keys) {
  auto core = open_for(target);
  if (!core) return {};
  return live_states_of(*core, keys);
}

// A key whose state cannot be had is left out, so the answer may be shorter than the keys; match
// entries by their key, not by index.
LiveStates live_states_of(ClientCore &core, std::span<const std::string> keys) {
  LiveStates states;
  for (const std::string &key : keys) {
    if (auto state = core.live_location_state(key)) states.emplace_back(key, std::move(*state));
  }
  return states;
}

void run_live_poll_cycle(const LivePollCycle &cycle, common::channel::Sender<LiveStates> &results,
                         common::channel::Receiver<std::monostate> &stop,
                         const std::function<void()> &wake) {
  using Clock = std::chrono::steady_clock;
  // Delivers at most one result and returns. Without `seen` the first poll starts at once and its
  // answer is sent whatever it holds; with `seen` a whole interval passes first, and only a
  // differing answer is sent.
  auto next = Clock::now();
  if (cycle.seen) next += cycle.interval;
  for (;;) {
    // Waits out the interval unless the window ends the cycle first; a stray value ends it too.
    for (auto now = Clock::now(); now < next; now = Clock::now()) {
      auto signal = stop.recv_for(next - now);
      if (signal || signal.error() == common::channel::TryRecvError::disconnected) return;
    }
    // On a first round without `seen` the wait above does not run, so this is the only check
    // before polling that both ends are still there.
    if (!results.connected() || stop.senders_gone()) return;
    next += cycle.interval;
    std::optional<LiveStates> states = cycle.poll();
    // Polls start an interval apart; one slower than that is followed by a whole interval's rest.
    if (const auto now = Clock::now(); next < now) next = now + cycle.interval;
    if (!states || (cycle.seen && *states == *cycle.seen)) continue;
    if (!results.send(std::move(*states))) return;
    if (wake) wake();
    return;
  }
}

// Ends a live message by its server id through the endpoint, without touching a local share job.
// Finished therefore carries the message id, and all failures come back as SendFailed.
Event stop_live_message(const AccountTarget &target, const std::string &server_message_id) {
  auto core = open_for(target);
  if (!core) return Event{Event::SendFailed{std::move(core.error())}};
  auto token = core->auth_token();
  if (!token) return Event{Event::SendFailed{token.error().to_string()}};
  location_types::LiveAction stop;
  stop.action = "stop";
  auto done = core->endpoint().location_action(*token, server_message_id, stop);
  if (!done) return Event{Event::SendFailed{std::move(done.error())}};
  return Event{Event::Finished{server_message_id}};
}

ProfileResult save_profile_location(const AccountTarget &target,
                                    std::optional<Coordinates> coordinates,
                                    const PositionSource &position) {
  if (!coordinates) {
    auto read = read_device_position(position);
    if (!read) return std::unexpected(std::move(read.error()));
    coordinates = *read;
  }
  auto core = open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  auto profile = core->active_profile();
  if (!profile) return std::unexpected(profile.error().to_string());
  if (!*profile) return std::unexpected(std::string(account_changed));
  // The whole profile is sent back, so the edit starts from the copy just read and changes the
  // coordinates alone; the other fields keep their values.
  client_core::models::UserProfile edited = std::move(**profile);
  if (!edited.privacy.location_tracking) return std::unexpected(std::string(tracking_disabled));
  edited.privacy.coordinates = *coordinates;
  auto saved = core->update_profile(edited);
  if (!saved) return std::unexpected(saved.error().to_string());
  return std::move(*saved);
}

PositionResult read_device_position(const PositionSource &position) {
  if (!position)
    return std::unexpected(std::string("GeoClue: the device position is not available. Choose "
                                       "a point manually if the service is unavailable."));
  return position();
}

namespace {

// Compared with >=, in whole seconds: a device fix 120 s old is still sent, one 121 s old is
// refused.
constexpr int64_t stale_fix_seconds = 121;
constexpr std::chrono::seconds fix_wait{10};
constexpr int64_t republish_seconds = 60;

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 32 bytes of the system's random source as 64 lower-case hex digits.
std::string new_live_id() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The call may return fewer bytes than asked, or -1 when it fails; the loop adds only what was
    // really filled and asks again for the rest.
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  return id;
}

std::chrono::steady_clock::time_point monotonic_now(const LiveClock &clock) {
  return clock.now ? clock.now() : std::chrono::steady_clock::now();
}

// The wait between two reads; true when it ends the sharing (a stop, or the interface gone).
bool wait_for_stop(const LiveClock &clock, common::channel::Receiver<StopSignal> &stop) {
  if (clock.wait) return clock.wait(stop, fix_wait);
  auto signal = stop.recv_for(fix_wait);
  return signal || signal.error() == common::channel::TryRecvError::disconnected;
}

// Tracking still on for the target's account; false ends a sharing quietly.
bool still_tracking(const AccountTarget &target) {
  // An account that does not open or a profile that cannot be read counts as tracking switched
  // off, so the sharing ends in those cases too.
  auto core = open_for(target);
  if (!core) return false;
  auto profile = core->active_profile();
  return profile && *profile && (*profile)->privacy.location_tracking;
}

// A live sharing of the place from the device (the send job checked the profile first).
std::expected<void, std::string> share(ClientCore &core, Location location, const SendJob &job,
                                       common::channel::Sender<Event> &events,
                                       const std::function<void()> &wake) {
  // Holds its job thread until the sharing ends. The start is published first, since the server's
  // answer brings the expiry time that bounds the loop below.
  const std::string live_id = new_live_id();
  const int64_t chat_id = job.draft.chat_id;
  const std::string key = "participant:" + std::to_string(chat_id) + ":" + live_id;
  location.type = "location_live";
  auto started = core.publish_participant_location(chat_id, live_id, "start",
                                                   job.draft.live_duration, location);
  if (!started) return std::unexpected(started.error().to_string());
  location.expires_at = started->expires_at;
  auto [stop_sender, stop] = common::channel::Channel<StopSignal>::unbounded();
  // Opens the account anew because the sharing may have run for a long time since `core` was
  // opened. The result is ignored; the sharing ends here either way.
  const auto publish_stop = [&] {
    if (auto again = open_for(job.target))
      (void)again->publish_participant_location(chat_id, live_id, "stop", std::nullopt,
                                                std::nullopt);
  };
  // If the interface is gone, nobody holds the stop sender, so the sharing just started on the
  // server is stopped at once.
  if (!events.send(Event{Event::LiveStarted{std::move(stop_sender), key}})) {
    publish_stop();
    return {};
  }
  wake();

  std::optional<std::string> error;
  auto last_publish = monotonic_now(job.clock);
  int failed_updates = 0;
  for (bool running = true; running;) {
    std::optional<Coordinates> fix;
    // Repeats until there is a fix or the sharing ends. Expiry is checked before the wait, and the
    // wait comes before the read, so the first update follows the start by at least one wait.
    for (int failed_reads = 0; running && !fix;) {
      if (location.type != "location_live" || location.stopped ||
          (location.expires_at && unix_now() >= *location.expires_at)) {
        running = false;
        break;
      }
      if (wait_for_stop(job.clock, stop) || !still_tracking(job.target)) {
        running = false;
        break;
      }
      auto read = read_device_position(job.position);
      if (read) {
        fix = *read;
      } else {
        (void)events.send(Event{Event::SendFailed{std::move(read.error())}});
        wake();
        // Counts failures in a row, as the counter starts anew with each round of the outer loop.
        // The third ends the sharing without setting `error`, since its text has already been
        // sent.
        if (++failed_reads == 3) running = false;
      }
    }
    if (!running) break;
    // A newer fix goes out at once. An unchanged one is held back until 60 s after the last
    // successful publish: with reads about 10 s apart, roughly five are skipped and the sixth is
    // sent.
    if (fix->timestamp <= location.coordinates.timestamp &&
        monotonic_now(job.clock) - last_publish < std::chrono::seconds(republish_seconds))
      continue;
    location.coordinates = *fix;
    auto core_now = open_for(job.target);
    if (!core_now) {
      error = std::move(core_now.error());
      break;
    }
    auto updated =
        core_now->publish_participant_location(chat_id, live_id, "update", std::nullopt, location);
    if (!updated) {
      (void)events.send(Event{Event::SendFailed{updated.error().to_string()}});
      wake();
      if (++failed_updates == 3) break;
      continue;
    }
    last_publish = monotonic_now(job.clock);
    failed_updates = 0;
    // The server may end the sharing itself; the loop then leaves by the same way as the other
    // endings.
    if (updated->stopped) break;
  }
  // All exits from the loop come through here, so the server gets a stop and the interface a
  // Finished with the key from LiveStarted. An `error` is returned after that and reaches the
  // interface as LiveFailed.
  publish_stop();
  (void)events.send(Event{Event::Finished{key}});
  if (error) return std::unexpected(std::move(*error));
  return {};
}

std::expected<void, std::string> send_job(const SendJob &job,
                                          common::channel::Sender<Event> &events,
                                          const std::function<void()> &wake) {
  const uint32_t duration = job.draft.live_duration;
  if (job.live && !valid_live_duration(duration))
    return std::unexpected(std::string("Invalid location duration"));
  auto core = open_for(job.target);
  if (!core) return std::unexpected(std::move(core.error()));
  // A single place chosen by hand needs no tracking permission; a live sharing or a device
  // position does. A missing profile is refused with the same text.
  if (job.live || job.draft.from_device) {
    auto profile = core->active_profile();
    if (!profile) return std::unexpected(profile.error().to_string());
    if (!*profile || !(*profile)->privacy.location_tracking)
      return std::unexpected(std::string(tracking_disabled));
  }
  Location location;
  location.coordinates = job.draft.coordinates;
  location.name = job.draft.name;
  location.address = job.draft.address;
  // A device fix keeps the time it was taken, so its age can be checked; a point chosen by hand
  // has no such time and is stamped with the present one.
  if (job.draft.from_device) {
    if (unix_now() - location.coordinates.timestamp >= stale_fix_seconds)
      return std::unexpected(std::string("Location is out of date. Find your location again."));
  } else {
    location.coordinates.timestamp = unix_now();
  }
  if (job.live) return share(*core, std::move(location), job, events, wake);
  auto sent = core->send_location(job.draft.chat_id, location, job.reply_to_message_id);
  if (!sent) return std::unexpected(sent.error().to_string());
  (void)events.send(Event{Event::Finished{std::string()}});
  return {};
}

} // namespace

void run_send_job(const SendJob &job, common::channel::Sender<Event> &events,
                  const std::function<void()> &wake) {
  // LiveFailed is sent only once the live job is over, whereas SendFailed can also arrive from a
  // sharing that goes on. The wake comes last, after the final event is in the channel.
  if (auto done = send_job(job, events, wake); !done) {
    if (job.live)
      (void)events.send(Event{Event::LiveFailed{std::move(done.error())}});
    else
      (void)events.send(Event{Event::SendFailed{std::move(done.error())}});
  }
  wake();
}

// Works from the keys alone, without the jobs. A key that does not parse is passed over, and a
// failure for one does not keep the rest from being tried.
void publish_live_stops(const AccountTarget &target, std::span<const std::string> keys) {
  for (const std::string &key : keys) {
    const auto live = parse_live_key(key);
    if (!live) continue;
    if (auto core = open_for(target))
      (void)core->publish_participant_location(live->first, live->second, "stop", std::nullopt,
                                               std::nullopt);
  }
}

bool valid_live_duration(uint32_t seconds) {
  return std::ranges::find(live_durations, seconds) != std::end(live_durations);
}

// Counts characters after trimming, not bytes: a single Cyrillic letter takes two bytes and is
// still too short, and so is one letter among spaces.
bool search_allowed(std::string_view text) {
  return common::utf8::char_count(common::utf8::trim(text)) >= 2;
}

namespace {

// Room for every digit of any finite double: a router's answer is only checked to be finite.
std::string fixed(double value, int decimals) {
  char text[400];
  // Writes a point as the decimal mark whatever the locale, which the coordinates in
  // directions_url depend on. A failed conversion gives an empty string.
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, written.ec == std::errc{} ? written.ptr : text);
}

} // namespace

std::string route_summary(const location_search::Route &route) {
  // Not through an integer: a duration past its range has no value there.
  const double minutes = std::ceil(std::max(route.duration, 0.0) / 60.0);
  return "\xF0\x9F\x9A\x97 " + fixed(route.distance / 1000.0, 1) + " km \xC2\xB7 " +
         fixed(minutes, 0) + " min";
}

// Starts from the origin stored in the route, not from a new device position. Points are written
// latitude first and parted by ";", such as 52.5000000,13.4000000.
std::string directions_url(const location_search::Route &route, const Coordinates &destination) {
  return std::string(kOpenStreetMapSite) +
         "/directions?engine=fossgis_osrm_car&route=" + fixed(route.origin.latitude, 7) + "," +
         fixed(route.origin.longitude, 7) + ";" + fixed(destination.latitude, 7) + "," +
         fixed(destination.longitude, 7);
}

std::string accuracy_text(std::string_view label, double metres) {
  // Fixed: the plain shortest form would write 100000 as "1e+05". Room for any double's digits.
  char digits[400];
  const auto written =
      std::to_chars(digits, digits + sizeof digits, metres, std::chars_format::fixed);
  const std::string_view value(digits, written.ec == std::errc{} ? written.ptr - digits : 0);
  return std::string(label) + ": \xC2\xB1" + std::string(value) + " m";
}

// Splits at the first colon after the prefix: "participant:42:ab" gives 42 and "ab". An empty chat
// or id is refused.
std::optional<std::pair<int64_t, std::string>> parse_live_key(std::string_view key) {
  constexpr std::string_view prefix = "participant:";
  if (!key.starts_with(prefix)) return std::nullopt;
  key.remove_prefix(prefix.size());
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == key.size()) return std::nullopt;
  int64_t chat = 0;
  const auto parsed = std::from_chars(key.data(), key.data() + colon, chat);
  // The second test refuses trailing characters: in "4x" the parser stops at "x" without an error.
  // A number too large for 64 bits fails the first.
  if (parsed.ec != std::errc{} || parsed.ptr != key.data() + colon) return std::nullopt;
  return std::pair{chat, std::string(key.substr(colon + 1))};
}

// No value means that the card keeps its present body, either because nothing could be decoded or
// encoded or because nothing changed. A location in the state wins over the one in the body, but
// expiry and stop come from the state in both cases.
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
