#include "ui/message_effects.hpp"

namespace effects {

void prune_message_visuals(MessageVisuals &visuals, const std::set<std::int64_t> &in_list,
                           std::uint64_t pass, double now, std::vector<Burst> &bursts) {
  for (auto it = visuals.begin(); it != visuals.end();) {
    if (in_list.contains(it->first)) {
      ++it;
      continue;
    }
    const MessageVisual &v = it->second;
    const std::uint64_t since = pass > v.last_seen ? pass - v.last_seen : 0;
    if (!v.deleted && since <= 2) bursts.push_back({v.rect, now, it->first, false});
    it = visuals.erase(it);
  }
}

} // namespace effects
