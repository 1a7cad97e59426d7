/*
 * Compares each drawn message with what was stored for it on an earlier pass and turns the
 * differences into short bursts. During a pass observe_message runs for the visible bubbles, then
 * finish_messages prunes the messages that left the list, drops old bursts and returns the rest
 * for paint_bursts. The first two reach the same stored state through the conversation key, so
 * they must be given the same key and pass counter.
 */
#include "ui/message_effects.hpp"

#include "client_core/models.hpp"
#include "ui/effects.hpp"
#include "ui/toolkit/context.hpp"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {

using ui::toolkit::Color32;
using ui::toolkit::Vec2;

ConversationEffects &conversation(ui::toolkit::Context &ctx, ui::toolkit::Id key) {
  return ctx.get_temp_or_default<ConversationEffects>(key.with("message-effects"));
}

std::uint8_t scaled(std::uint8_t c, float f) {
  return static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(c) * f), 0.0f, 255.0f));
}

// The accent (42, 139, 224, 255) with every component times `f`: a premultiplied fade.
Color32 accent_times(float f) {
  // At f = 0.5 this gives (21, 70, 112, 128); alpha shrinks with the colour, which keeps the value
  // premultiplied.
  return Color32::from_rgba_premultiplied(scaled(42, f), scaled(139, f), scaled(224, f),
                                          scaled(255, f));
}

float fract(float x) {
  // fmod keeps the sign of x, so -0.25 stays -0.25 and is moved up to 0.75.
  const float r = std::fmod(x, 1.0f);
  return r < 0.0f ? r + 1.0f : r;
}

} // namespace

ui::toolkit::Id conversation_key(std::optional<std::int64_t> user_id,
                                 std::optional<std::int64_t> chat_id) {
  ui::toolkit::Id id = ui::toolkit::Id::from_text("conversation");
  // A 1 or 0 goes in before each optional id, so an absent id differs from an id of 0 and a lone
  // user id is not taken for a lone chat id.
  id = user_id ? id.with(std::uint64_t{1}).with(static_cast<std::uint64_t>(*user_id))
               : id.with(std::uint64_t{0});
  return chat_id ? id.with(std::uint64_t{1}).with(static_cast<std::uint64_t>(*chat_id))
                 : id.with(std::uint64_t{0});
}

void prune_message_visuals(MessageVisuals &visuals, const std::set<std::int64_t> &in_list,
                           std::uint64_t pass, double now, std::vector<Burst> &bursts) {
  for (auto it = visuals.begin(); it != visuals.end();) {
    if (in_list.contains(it->first)) {
      ++it;
      continue;
    }
    const MessageVisual &v = it->second;
    // The guard keeps the unsigned subtraction from wrapping. A message last seen on pass 10
    // leaves particles if pruned on pass 12, but none on pass 13.
    const std::uint64_t since = pass > v.last_seen_frame ? pass - v.last_seen_frame : 0;
    if (!v.deleted && since <= kVanishTolerance)
      bursts.push_back({v.rect, now, static_cast<std::uint64_t>(it->first), BurstKind::particles});
    it = visuals.erase(it);
  }
}

void observe_message(ui::toolkit::Context &ctx, ui::toolkit::Id key,
                     const client_core::models::Message &message, bool read, bool deleted,
                     double now, ui::toolkit::Rect rect, std::uint64_t frame) {
  ConversationEffects &effects = conversation(ctx, key);
  const auto seed = static_cast<std::uint64_t>(message.id);
  // A message seen for the first time has nothing to compare with and starts no burst. One call
  // queues at most one burst: turning read is tested first, and takes particles in place of the
  // ring if the message is deleted.
  if (const auto old = effects.visuals.find(message.id); old != effects.visuals.end()) {
    const MessageVisual &was = old->second;
    if (!was.read && read && message.outgoing)
      effects.bursts.push_back(
          {was.rect, now, seed, deleted ? BurstKind::particles : BurstKind::ring});
    else if (!was.deleted && deleted)
      effects.bursts.push_back({was.rect, now, seed, BurstKind::particles});
  }
  effects.visuals.insert_or_assign(message.id, MessageVisual{rect, frame, read, deleted});
}

std::vector<Burst> finish_messages(ui::toolkit::Context &ctx, ui::toolkit::Id key,
                                   const std::set<std::int64_t> &live_ids, std::uint64_t frame,
                                   double now) {
  ConversationEffects &effects = conversation(ctx, key);
  // Pruning comes first because it can queue bursts, which then count towards the limit below.
  prune_message_visuals(effects.visuals, live_ids, frame, now, effects.bursts);
  std::erase_if(effects.bursts, [now](const Burst &b) { return !(now - b.start < kBurstSeconds); });
  if (effects.bursts.size() > kBurstsKept)
    effects.bursts.erase(effects.bursts.begin(),
                         effects.bursts.end() - static_cast<std::ptrdiff_t>(kBurstsKept));
  return effects.bursts;
}

void paint_bursts(ui::toolkit::Painter &painter, std::span<const Burst> bursts, double now) {
  ui::toolkit::Context &ctx = painter.ctx();
  if (!animations_enabled(ctx)) return;
  const ui::toolkit::Rect clip = painter.clip_rect();
  for (const Burst &burst : bursts) {
    const auto t = static_cast<float>(std::clamp((now - burst.start) / kBurstSeconds, 0.0, 1.0));
    if (burst.kind == BurstKind::ring) {
      painter.circle_stroke(burst.rect.max - Vec2{15.0f, 15.0f}, 4.0f + 18.0f * t,
                            {1.5f, accent_times(1.0f - t)});
    } else if (burst.rect.expanded(30.0f).intersects(clip)) {
      // The visibility test comes before this, so a burst out of view takes nothing from the
      // particle allowance.
      const std::uint64_t n = take_from_budget(ctx, kParticlesPerBurst);
      const auto s = static_cast<float>(burst.seed % 997);
      const Vec2 size = burst.rect.size();
      const Color32 colour = accent_times(0.8f * (1.0f - t));
      for (std::uint64_t i = 0; i < n; ++i) {
        const float angle = static_cast<float>(i) * 2.399963f + s;
        const float sn = std::sin(angle);
        const float cs = std::cos(angle);
        // The fractions pick a fixed starting point inside the bubble from the angle; the terms
        // with t then carry the particle up and sideways.
        const Vec2 at = burst.rect.min +
                        Vec2{fract(sn * 473.1f) * size.x, fract(cs * 719.3f) * size.y} +
                        Vec2{sn * 28.0f * t, cs * 8.0f - 35.0f * t};
        painter.circle_filled(at, 2.0f - t, colour);
      }
    }
    ctx.request_repaint_after(0.033);
  }
}

} // namespace effects
