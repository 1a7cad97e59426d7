// Realtime server events: any text gives at most one signal, never a crash, and an accepted
// game activity always passes its own check.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "client_core/realtime/events.hpp"
#include "fuzz_support.hpp"

using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  namespace realtime = client_core::realtime;
  // The 3 is the session number that the ready signal must hand back below; change both together.
  const auto signal = realtime::events::read_event(velmora::fuzz::text_of(data, size), 3);
  if (!signal) return 0;
  // get_if gives null for any other kind of signal, so the checks inside run for an activity event
  // only.
  if (const auto *game = std::get_if<realtime::RealtimeSignal::GameActivity>(&*signal)) {
    check(client_core::game_activity::valid_connection_id(game->connection_id),
          "an accepted activity event has a valid connection id");
    // An event may carry no activity at all, and that passes; only one that is present is put
    // through valid().
    check(!game->activity || client_core::game_activity::GameActivity::valid(*game->activity),
          "an accepted activity passes its check");
  }
  if (const auto *ready = std::get_if<realtime::RealtimeSignal::GameActivityReady>(&*signal))
    check(ready->session_number == 3, "the ready signal carries the session's number");
  // read_event must not produce these two kinds from server text, whatever it says.
  check(!std::holds_alternative<realtime::RealtimeSignal::Connected>(*signal) &&
            !std::holds_alternative<realtime::RealtimeSignal::Disconnected>(*signal),
        "no event stands for the connection's own state");
  return 0;
}
