#include "client_core/realtime/pending_chat_syncs.hpp"

namespace client_core::realtime {

void PendingChatSyncs::push(std::string chat_id, PinnedMessageChange change) {
  for (auto &[id, pending] : entries_) {
    if (id != chat_id) continue;
    if (change.kind != PinnedMessageChange::Kind::unchanged) pending = std::move(change);
    return;
  }
  entries_.emplace_back(std::move(chat_id), std::move(change));
}

std::optional<PendingChatSyncs::Entry> PendingChatSyncs::pop_front() {
  if (entries_.empty()) return std::nullopt;
  Entry front = std::move(entries_.front());
  entries_.pop_front();
  return front;
}

} // namespace client_core::realtime
