// The location steps of the frame: the location state follows the signed-in account and its
// tracking switch, the location jobs' answers are taken (profile save, device position, place
// search, route), then the events of the share and send jobs, the live-state poll cycle of the
// page's live-location messages and their cards. No step waits; the jobs wake the window.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "screens/account_guard.hpp"
#include "ui/buttons.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"

namespace app {
namespace {

using common::channel::TryRecvError;
using location_ui::Coordinates;

constexpr double profile_refresh_seconds = 300;

// The answer of a one-result receiver: none while it waits; else the result, or none inside when
// the job ended without one.
template <class T>
std::optional<std::optional<T>> answered(std::optional<common::channel::Receiver<T>> &receiver) {
  JobPoll<T> polled = poll_once(receiver);
  if (std::holds_alternative<JobPending>(polled)) return std::nullopt;
  if (T *value = std::get_if<1>(&polled)) return std::optional<T>(std::move(*value));
  return std::optional<T>();
}

bool tracking_on(const std::optional<client_core::models::UserProfile> &profile) {
  return profile && profile->privacy.location_tracking;
}

// Starts `work` on a thread of its own; a refused thread drops what it captured, so its
// receiver reads the job as ended.
template <class Work> void start_job(Work work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error &) {
  }
}

} // namespace

void MessengerApp::start_profile_location(std::optional<Coordinates> coordinates, bool announce,
                                          double now) {
  if (location.profile_receiver) return;
  location.next_profile_location_at = now + profile_refresh_seconds;
  location.profile_location_requested = announce;
  auto [sender, receiver] = common::channel::Channel<location_ui::ProfileResult>::unbounded();
  location.profile_receiver.emplace(std::move(receiver));
  start_job([sender = std::move(sender), target = screens::account_guard::target_of(*this),
             coordinates, position = device_position, wake = waker,
             live = live_threads.enter()]() mutable {
    (void)sender.send(location_ui::save_profile_location(target, coordinates, position));
    wake.request();
  });
}

void MessengerApp::apply_location_results(FrameHost &host, double now) {
  const std::optional<int64_t> id =
      active_profile ? std::optional<int64_t>(active_profile->id) : std::nullopt;
  window_focused = host.viewport().focused.value_or(false);

  // 1. The state belongs to the signed-in account.
  if (!id || location.owner != id) {
    location.stop_all_shares();
    location = location_ui::LocationUi{};
    location.owner = id;
  }
  // 2. Tracking off: answers on their way are lost, shares end.
  if (!tracking_on(active_profile)) {
    location.device_receiver.reset();
    location.profile_receiver.reset();
    location.stop_all_shares();
  }

  // 3. The profile-location save.
  const auto notice = [&](std::string text) {
    if (location.draft && location.draft->save_to_profile) {
      location.draft->save_to_profile = false;
      location.status = text;
    }
    status = text;
    show_toast(text, now);
  };
  if (auto answer = answered(location.profile_receiver)) {
    if (*answer && **answer) {
      client_core::models::UserProfile &profile = ***answer;
      if (active_profile && profile.id == active_profile->id) {
        const bool announce = std::exchange(location.profile_location_requested, false);
        active_profile = std::move(profile);
        if (announce) {
          status = tr("Геопозиция сохранена в профиле", "Location saved to profile");
          show_toast(status, now);
        }
      }
    } else {
      const bool announce = std::exchange(location.profile_location_requested, false);
      if (announce)
        notice(*answer ? (*answer)->error()
                       : tr("Сохранение геопозиции прервалось", "Location saving was interrupted"));
    }
  }

  // 4. The automatic refresh, about every 5 minutes while the window is in front.
  if (!location.device_receiver && now >= location.next_profile_location_at && window_focused &&
      tracking_on(active_profile) && active_profile->privacy.coordinates)
    start_profile_location(std::nullopt, false, now);

  // 5. The device position.
  if (auto answer = answered(location.device_receiver)) {
    if (*answer && **answer) {
      const Coordinates point = ***answer;
      if (location.draft) {
        if (location.draft->save_to_profile) start_profile_location(point, true, now);
        if (location.draft) {
          location.map.zoom = 14;
          location.map.center(point.latitude, point.longitude);
          location.draft->coordinates = point;
          location.draft->from_device = true;
          location.draft->name.reset();
          location.draft->address.reset();
          location.route.reset();
          location.map.route.clear();
          location.status.reset();
        }
      }
    } else {
      if (location.draft) location.draft->save_to_profile = false;
      location.status =
          *answer ? (*answer)->error()
                  : tr("Определение геопозиции прервалось", "Location lookup was interrupted");
    }
  }

  // 6. The place search.
  if (auto answer = answered(location.search_receiver)) {
    if (!*answer) {
      location.status = "Place search stopped";
    } else if (!**answer) {
      location.status = (*answer)->error();
    } else {
      location.places = std::move(***answer);
      if (location.places.empty()) location.status = tr("Ничего не найдено", "No places found");
    }
  }

  // 7. The route, taken only for the point it was asked for (less than 1 m away).
  if (auto answer = answered(location.route_receiver)) {
    if (!*answer) {
      location.status = "Routing stopped";
    } else if (!**answer) {
      location.status = (*answer)->error();
    } else {
      location_search::Route &route = ***answer;
      // A line needs two points; a route of fewer draws nothing and is dropped.
      if (location.draft && route.points.size() >= 2 &&
          Coordinates::distance(route.destination, location.draft->coordinates) < 1.0) {
        const ui::toolkit::Rect screen = host.ctx().screen_rect();
        double width = std::max(static_cast<double>(screen.width()) - 120.0, 100.0);
        // The picker's map is narrower than the screen: a route fitted to the screen's width
        // would run off its sides.
        if (location.map_view_width > 0)
          width = std::min(width, static_cast<double>(location.map_view_width));
        const double height =
            std::clamp(static_cast<double>(screen.height()) - 390.0, 100.0, 250.0);
        location.map.route = route.points;
        location.map.fit_route(width, height);
        location.route = std::move(route);
      }
    }
  }
}

void MessengerApp::tick_locations(FrameHost &host, double) {
  // 1. Every event of every source, in arrival order; ended sources go once drained.
  std::vector<location_ui::Event> events;
  std::erase_if(location.event_receivers, [&](common::channel::Receiver<location_ui::Event> &r) {
    for (;;) {
      auto event = r.try_recv();
      if (event) {
        events.push_back(std::move(*event));
        continue;
      }
      return event.error() == TryRecvError::disconnected;
    }
  });

  // 2. Apply them.
  const auto pending_request_done = [&] {
    location.user_card_map.next_refresh = 0;
    location.chat_info_map.next_refresh = 0;
  };
  for (location_ui::Event &event : events) {
    if (auto *started = std::get_if<location_ui::Event::LiveStarted>(&event.value)) {
      location.live_shares.push_back({std::move(started->key), std::move(started->stop)});
      location.live_starting = false;
      pending_request_done();
    } else if (auto *failed = std::get_if<location_ui::Event::SendFailed>(&event.value)) {
      location.status = failed->text;
      status = std::move(failed->text);
    } else if (auto *live_failed = std::get_if<location_ui::Event::LiveFailed>(&event.value)) {
      location.live_starting = false;
      location.status = live_failed->text;
      status = std::move(live_failed->text);
    } else if (auto *finished = std::get_if<location_ui::Event::Finished>(&event.value)) {
      location.forget_live_share(finished->key);
      if (finished->key.starts_with("participant:")) {
        pending_request_done();
        continue;
      }
      if (finished->key.empty()) {
        reload_messages();
        reload_chats();
      }
      location.live_states.erase(finished->key);
      // The poll starts over at once.
      location.live_state_receiver.reset();
      location.live_poll_stop.reset();
      location.live_seen.reset();
      start_remote_sync_with_mode(true);
    }
  }

  // 3. The live states the poll cycle brought: it sends only an answer that changed, and ends.
  if (auto answer = answered(location.live_state_receiver)) {
    location.live_poll_stop.reset();
    if (*answer) {
      for (const auto &[key, state] : **answer)
        location.live_states.insert_or_assign(key, state);
      location.live_seen = std::move(**answer);
    }
  }

  // 4. The poll of the page's live-location messages, every 10 s on a cycle of its own: a new set
  // of keys starts it over with a poll at once.
  // So does another profile or server user (the one signed in learns its server id later).
  std::vector<std::string> keys = location_ui::live_location_keys(messages);
  std::pair<std::optional<int64_t>, std::optional<int64_t>> account;
  if (active_profile) account = {active_profile->id, active_profile->server_user_id};
  if (keys != location.live_poll_keys || account != location.live_poll_account) {
    location.live_state_receiver.reset();
    location.live_poll_stop.reset();
    location.live_seen.reset();
    location.live_poll_keys = keys;
    location.live_poll_account = account;
  }
  if (!keys.empty() && !location.live_state_receiver) start_live_poll_cycle(std::move(keys));

  // 5. The live cards of the page (memory only).
  if (!location.live_states.empty()) {
    bool changed = false;
    for (auto &message : messages) {
      if (!message.server_message_id) continue;
      const auto state = location.live_states.find(*message.server_message_id);
      if (state == location.live_states.end()) continue;
      if (auto body = location_ui::live_card_body(message.body, state->second)) {
        message.body = std::move(*body);
        changed = true;
      }
    }
    if (changed) ++messages_revision;
  }

  // 6. A running or starting share ticks once a second.
  if (!location.live_shares.empty() || location.live_starting)
    host.request_repaint_after(std::chrono::seconds(1));
}

void MessengerApp::start_live_poll_cycle(std::vector<std::string> keys) {
  auto [sender, receiver] = common::channel::Channel<location_ui::LiveStates>::unbounded();
  auto [stop, stopped] = common::channel::Channel<std::monostate>::unbounded();
  location.live_state_receiver.emplace(std::move(receiver));
  location.live_poll_stop.emplace(std::move(stop));
  location_ui::LivePollCycle cycle;
  cycle.seen = location.live_seen;
  cycle.interval = live_poll_interval;
  cycle.poll = [target = screens::account_guard::target_of(*this),
                keys = std::move(keys)]() -> std::optional<location_ui::LiveStates> {
    auto core = screens::account_guard::open_for(target);
    if (!core) return std::nullopt;
    return location_ui::live_states_of(*core, keys);
  };
  start_job([cycle = std::move(cycle), sender = std::move(sender), stopped = std::move(stopped),
             wake = waker, live = live_threads.enter()]() mutable {
    location_ui::run_live_poll_cycle(cycle, sender, stopped, [&wake] { wake.request(); });
  });
}

void MessengerApp::stop_location(const std::string &key) {
  for (location_ui::LiveShare &share : location.live_shares)
    if (share.key == key) (void)share.stop.send(location_ui::StopSignal{});
  if (key.starts_with("participant:")) return;
  auto [sender, receiver] = common::channel::Channel<location_ui::Event>::unbounded();
  location.event_receivers.push_back(std::move(receiver));
  start_job([sender = std::move(sender), target = screens::account_guard::target_of(*this), key,
             wake = waker, live = live_threads.enter()]() mutable {
    (void)sender.send(location_ui::stop_live_message(target, key));
    wake.request();
  });
}

std::optional<std::string> MessengerApp::live_location_status(ui::toolkit::Context &ctx) {
  if (location.live_shares.empty()) return std::nullopt;
  ui::toolkit::FloatingWindow window =
      ui::system_windows::window(ctx, tr("Трансляция геопозиции", "Live location"));
  // As wide as its row: the search field and the chat's header stay reachable beside it.
  window.id(ui::toolkit::Id::from_text("live-location-status"))
      .anchor({0.5f, 0.0f}, {0.0f, 8.0f})
      .default_width(380.0f);
  std::optional<std::string> clicked;
  ui::system_windows::show_window(std::move(window), ctx, [&](ui::toolkit::Ui &ui) {
    ui.horizontal([&](ui::toolkit::Ui &row) {
      const ui::toolkit::Response text =
          row.label(tr("📍 Вы транслируете геопозицию", "📍 You are sharing live location"));
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "live-location-status", text);
      for (const location_ui::LiveShare &share : location.live_shares) {
        row.push_id(share.key, [&](ui::toolkit::Ui &button) {
          // One probe name for the first button: the key holds a random id.
          const bool first = &share == &location.live_shares.front();
          if (buttons::text_button(button, tr("Остановить", "Stop"), true,
                                   first ? "live-location-stop" : "live-location-stop-more")
                  .clicked)
            clicked = share.key;
        });
      }
    });
  });
  return clicked;
}

void MessengerApp::stop_live_shares_for_exit(std::chrono::milliseconds budget) {
  std::vector<std::string> keys;
  for (const location_ui::LiveShare &share : location.live_shares)
    keys.push_back(share.key);
  location.stop_all_shares();
  if (keys.empty()) return;
  // A loop waiting between reads publishes its own "stop" at once, but one in the middle of a
  // position read (up to about 25 s) would be cut off by the process's end: "stop" goes out from
  // here as well, and the server takes the second one as a no-op.
  struct Done {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  start_job([done, target = screens::account_guard::target_of(*this), keys = std::move(keys),
             live = live_threads.enter()] {
    location_ui::publish_live_stops(target, keys);
    const std::lock_guard hold(done->lock);
    done->done = true;
    done->changed.notify_all();
  });
  std::unique_lock hold(done->lock);
  done->changed.wait_for(hold, budget, [&] { return done->done; });
}

std::optional<double> MessengerApp::location_deadline(double now) const {
  std::optional<double> due;
  const auto at = [&](double seconds) { due = due ? std::min(*due, seconds) : seconds; };
  if (!location.live_shares.empty() || location.live_starting) at(1.0);
  if (window_focused && !location.device_receiver && !location.profile_receiver &&
      tracking_on(active_profile) && active_profile->privacy.coordinates)
    at(std::max(location.next_profile_location_at - now, 0.0));
  return due;
}

} // namespace app
