/*
 * Queues chats by arrival, and `numbers_` minus `front_number_` gives an entry's place in the
 * deque.
 */
#include "client_core/realtime/pending_chat_syncs.hpp"

namespace client_core::realtime {

void PendingChatSyncs::push(std::string chat_id, PinnedMessageChange change) {
  if (const auto found = numbers_.find(chat_id); found != numbers_.end()) {
    if (change.kind != PinnedMessageChange::Kind::unchanged)
      entries_[found->second - front_number_].second = std::move(change);
    return;
  }
  // Runs before `chat_id` is moved. After three pushes and one pop, the next number is 1 + 2 = 3,
  // at index 3 - 1.
  numbers_.emplace(chat_id, front_number_ + entries_.size());
  entries_.emplace_back(std::move(chat_id), std::move(change));
}

std::optional<PendingChatSyncs::Entry> PendingChatSyncs::pop_front() {
  if (entries_.empty()) return std::nullopt;
  Entry front = std::move(entries_.front());
  entries_.pop_front();
  numbers_.erase(front.first);
  ++front_number_;
  return front;
}

} // namespace client_core::realtime
