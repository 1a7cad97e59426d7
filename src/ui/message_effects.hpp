// What the message list remembers of the messages it drew a moment ago, and the bursts it plays
// where they were: a ring when an own message turns read, particles when a message is deleted or
// gone from the list while in view.
//
// One `ConversationEffects` per chat and account lives in the toolkit's temporary data under the
// conversation key mixed with "message-effects": a visual is made the first time its message is
// observed in view and goes once the message leaves the list; a burst lives 0.7 s and at most the
// newest 24 are kept. Interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/id.hpp"

namespace ui::toolkit {
class Context;
class Painter;
} // namespace ui::toolkit

namespace client_core::models {
struct Message;
}

namespace effects {

inline constexpr double kBurstSeconds = 0.7;
inline constexpr std::size_t kBurstsKept = 24;
inline constexpr std::uint64_t kParticlesPerBurst = 70;
// Passes a message may have been out of sight and still dissolve when it leaves the list.
inline constexpr std::uint64_t kVanishTolerance = 2;

struct MessageVisual {
  ui::toolkit::Rect rect;            // where the message was last drawn
  std::uint64_t last_seen_frame = 0; // the toolkit's cumulative pass number then
  bool read = false;                 // its status was read
  bool deleted = false;              // it was shown as deleted
};

enum class BurstKind : std::uint8_t { particles, ring };

struct Burst {
  ui::toolkit::Rect rect;
  double start = 0;       // the toolkit's input time when queued
  std::uint64_t seed = 0; // the message's local id
  BurstKind kind = BurstKind::particles;
};

// Keyed by the message's local id.
using MessageVisuals = std::map<std::int64_t, MessageVisual>;

struct ConversationEffects {
  std::vector<Burst> bursts; // oldest first
  MessageVisuals visuals;
};

// The conversation of a signed-in user (none: signed out) and a chat (none: no chat open).
ui::toolkit::Id conversation_key(std::optional<std::int64_t> user_id,
                                 std::optional<std::int64_t> chat_id);

// The end-of-frame pruning: a visual whose message left the list goes; it leaves a burst behind
// when it was not already shown deleted and was drawn at most two passes ago (one scrolled away
// long before goes quietly).
void prune_message_visuals(MessageVisuals &visuals, const std::set<std::int64_t> &in_list,
                           std::uint64_t pass, double now, std::vector<Burst> &bursts);

// A visible bubble this pass: an own message turning read rings (dissolves when also deleted), one
// turning deleted dissolves.
void observe_message(ui::toolkit::Context &ctx, ui::toolkit::Id key,
                     const client_core::models::Message &message, bool read, bool deleted,
                     double now, ui::toolkit::Rect rect, std::uint64_t frame);

// After the bubbles: the vanished messages' bursts queued, the old ones dropped; the bursts to
// draw, oldest first.
std::vector<Burst> finish_messages(ui::toolkit::Context &ctx, ui::toolkit::Id key,
                                   const std::set<std::int64_t> &live_ids, std::uint64_t frame,
                                   double now);

// Draws the bursts at `now` with particles from the pass's allowance; a repaint after 33 ms while
// animations run. Nothing while animations are off.
void paint_bursts(ui::toolkit::Painter &painter, std::span<const Burst> bursts, double now);

} // namespace effects
