/*
 * Turns the loaded messages into the pinned bar's entries and toggles a pin through the client
 * core. Candidates are copied from the application's lists, put in pin order, stripped of repeated
 * ids and given a display text; the chat's own stored pin fills in when they yield nothing. The
 * navigator follows the shown id rather than its position, so it survives a changed list, and a
 * successful toggle erases it after the chats are reloaded.
 */
#include "screens/message_pins.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "app/messenger_app.hpp"
#include "screens/message_actions.hpp"

namespace screens::message_pins {
namespace {

using client_core::models::Chat;
using client_core::models::Message;

// Below this a time is taken as seconds.
constexpr int64_t milliseconds_threshold = 100'000'000'000;

// Seconds and milliseconds must share one scale to compare: 1,700,000,000 becomes
// 1,700,000,000,000, while a value at or above the threshold stays as it is. An id used for want
// of a time is scaled too, so 42 becomes 42,000.
int64_t pin_key(const Message &m) {
  int64_t t = m.pinned_at ? *m.pinned_at : m.sent_at > 0 ? m.sent_at : m.id;
  if (t < milliseconds_threshold) {
    int64_t scaled = 0;
    // Only a hugely negative value can overflow here, as a positive one is below the threshold; it
    // becomes the smallest key and sorts first.
    t = __builtin_mul_overflow(t, int64_t{1000}, &scaled) ? std::numeric_limits<int64_t>::min()
                                                          : scaled;
  }
  return t;
}

const Chat *open_chat(const app::MessengerApp &app) {
  if (!app.current_chat_id) return nullptr;
  for (const Chat &c : app.chats)
    if (c.id == *app.current_chat_id) return &c;
  return nullptr;
}

} // namespace

// With ids {5, 9} and index 1, the new list {9, 12} gives index 0, because 9 is still the shown
// pin.
std::size_t PinNavigation::update(std::span<const int64_t> pin_ids) {
  if (std::ranges::equal(ids, pin_ids)) return index;
  std::size_t next = 0;
  // The shown id is read from the old list, so this must come before the list is replaced. An
  // index past its end, as with an empty list, leaves 0.
  if (index < ids.size()) {
    const auto found = std::ranges::find(pin_ids, ids[index]);
    if (found != pin_ids.end()) next = static_cast<std::size_t>(found - pin_ids.begin());
  }
  ids.assign(pin_ids.begin(), pin_ids.end());
  index = next;
  return index;
}

std::vector<Message> ordered_pinned_messages(std::span<const Message> messages) {
  std::vector<Message> sorted(messages.begin(), messages.end());
  std::ranges::stable_sort(sorted, [](const Message &a, const Message &b) {
    const int64_t ka = pin_key(a), kb = pin_key(b);
    return ka != kb ? ka < kb : a.id < b.id;
  });
  return sorted;
}

std::vector<PinnedEntry> active_pinned_messages(const app::MessengerApp &app) {
  const Chat *chat = open_chat(app);
  std::optional<PinnedEntry> fallback;
  if (chat != nullptr && chat->pinned_message_id)
    fallback =
        PinnedEntry{*chat->pinned_message_id,
                    chat->pinned_message_body ? *chat->pinned_message_body
                                              : app.tr("Закрепленное сообщение", "Pinned message")};
  // The two lists are never merged: the timeline's messages serve only when the pinned list is
  // empty.
  const std::vector<Message> &source =
      app.pinned_messages.empty() ? app.messages : app.pinned_messages;
  std::vector<Message> pinned;
  for (const Message &m : source)
    if (m.is_pinned && !m.deleted_at && (!app.current_chat_id || m.chat_id == *app.current_chat_id))
      pinned.push_back(m);
  std::vector<PinnedEntry> entries;
  std::set<int64_t> seen;
  for (const Message &m : ordered_pinned_messages(pinned))
    // A pinned security notice shows its text, never its code.
    if (seen.insert(m.id).second)
      entries.push_back({m.id, message_actions::copy_text(m, app.english())});
  if (entries.empty() && fallback) {
    // The stored pin may outlast its message. It is dropped when the source holds that message as
    // deleted, and kept when the source does not hold it at all.
    const bool deleted = std::ranges::any_of(
        source, [&](const Message &m) { return m.id == fallback->id && m.deleted_at; });
    if (!deleted) entries.push_back(std::move(*fallback));
  }
  return entries;
}

void pin_message(app::MessengerApp &app, int64_t message_id) {
  if (!app.core) {
    app.status =
        client_core::service::CoreError::chat_missing(app.current_chat_id.value_or(0)).to_string();
    return;
  }
  if (!app.current_chat_id) return;
  const int64_t chat_id = *app.current_chat_id;
  const auto pinned_in = [&](const std::vector<Message> &list) -> std::optional<bool> {
    for (const Message &m : list)
      if (m.id == message_id) return m.is_pinned;
    return std::nullopt;
  };
  // The former state is taken before the toggle, because the status text depends on it. One of the
  // three places saying "pinned" is enough; a message that is absent or unpinned in one falls
  // through to the next.
  bool was_pinned = false;
  if (const auto loaded = pinned_in(app.messages); loaded && *loaded)
    was_pinned = true;
  else if (const auto listed = pinned_in(app.pinned_messages); listed && *listed)
    was_pinned = true;
  else if (const Chat *chat = open_chat(app))
    was_pinned = chat->pinned_message_id == message_id;
  // A refused pin leaves the menu open, for another try.
  if (auto toggled = app.core->pin_message(chat_id, message_id); !toggled) {
    app.status = toggled.error().to_string();
    return;
  }
  app.surfaces.message_context_menu = false;
  app.reload_chats();
  app.chat_overlays.pin_navigation.erase(chat_id);
  app.status = std::string(was_pinned ? message_unpinned_text : message_pinned_text);
}

} // namespace screens::message_pins
