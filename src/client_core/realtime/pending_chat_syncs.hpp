// The chat sync requests the interface parks while a chat sync job runs.
//
// A first-in, first-out queue with at most one entry per chat: a repeated chat keeps its place,
// and its pinned-message change is replaced unless the new one is "unchanged". The chat ids come
// from the server, so a push finds a queued chat through an index rather than a walk of the queue.
// Owned by the interface thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "client_core/realtime/realtime_types.hpp"

namespace client_core::realtime {

class PendingChatSyncs {
public:
  using Entry = std::pair<std::string, PinnedMessageChange>;

  void push(std::string chat_id, PinnedMessageChange change);
  // The front entry, removed; none when the queue is empty.
  std::optional<Entry> pop_front();

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::deque<Entry> &entries() const { return entries_; }

private:
  std::deque<Entry> entries_;
  // Chat id to the number of its entry; the front entry's number is `front_number_`.
  std::unordered_map<std::string, uint64_t> numbers_;
  uint64_t front_number_ = 0;
};

} // namespace client_core::realtime
