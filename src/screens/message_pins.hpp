// The open chat's pinned messages as the pinned bar shows them: their pin order, the list of
// (id, preview) entries, the per-chat navigator that remembers which pin is shown, and the pin
// toggle. Interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client_core/models.hpp"

namespace app {
class MessengerApp;
}

namespace screens::message_pins {

// Which pin of a chat is shown. `follow` belongs to the timeline: while set, the timeline moves
// the index to the pinned message at the top of its view; the bar clears it when the user
// advances the bar.
struct PinNavigation {
  std::vector<int64_t> ids;
  std::size_t index = 0;
  bool follow = false;

  // The index for the chat's current pins: kept for the same list; else the shown id's new place
  // when it is still pinned; else 0. Stores the list.
  std::size_t update(std::span<const int64_t> pin_ids);
};

struct PinnedEntry {
  int64_t id = 0;
  std::string text;
  bool operator==(const PinnedEntry &) const = default;
};

// Pin order: by pin time (else send time, else id; seconds taken as milliseconds), ties by id.
std::vector<client_core::models::Message>
ordered_pinned_messages(std::span<const client_core::models::Message> messages);

// The open chat's pins in pin order, or the chat's stored pinned message when none is loaded.
std::vector<PinnedEntry> active_pinned_messages(const app::MessengerApp &app);

// Pins or unpins a message of the open chat through the client core; on success the chats and
// messages are reloaded and the chat's navigator starts over. The status says what happened.
void pin_message(app::MessengerApp &app, int64_t message_id);

inline constexpr std::string_view message_pinned_text = "Message pinned.";
inline constexpr std::string_view message_unpinned_text = "Message unpinned.";

} // namespace screens::message_pins
