// What the message list remembers of the messages it drew a moment ago, and the bursts it plays
// where they were: a message turning read, or one deleted or gone from the list while in view.
// Interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "ui/toolkit/basic_types.hpp"

namespace effects {

struct MessageVisual {
  ui::toolkit::Rect rect;      // where the message was last drawn
  std::uint64_t last_seen = 0; // the toolkit's cumulative pass number then
  bool read = false;           // its status was read
  bool deleted = false;        // it was shown as deleted
};

struct Burst {
  ui::toolkit::Rect rect;
  double started = 0; // the toolkit's input time when queued
  std::int64_t message_id = 0;
  bool read = false; // an outgoing message turning read; false for a deletion or a vanishing
};

// Keyed by the message's local id.
using MessageVisuals = std::map<std::int64_t, MessageVisual>;

// The end-of-frame pruning: a visual whose message left the list goes; it leaves a burst behind
// when it was not already shown deleted and was drawn at most two passes ago (one scrolled away
// long before goes quietly).
void prune_message_visuals(MessageVisuals &visuals, const std::set<std::int64_t> &in_list,
                           std::uint64_t pass, double now, std::vector<Burst> &bursts);

} // namespace effects
