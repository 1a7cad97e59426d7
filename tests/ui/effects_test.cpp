// The message list's bursts and rings, the spoiler cover and the shared particle allowance, on a
// headless context whose clock moves by a fixed step; what they paint is read back from the
// pass's shapes.
#include <gtest/gtest.h>

#include "client_core/models.hpp"
#include "ui/effects.hpp"
#include "ui/message_effects.hpp"
#include "ui/root_window.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/headless.hpp"

#include <variant>

namespace {

using namespace ui::toolkit;

const Id kKey = effects::conversation_key(7, 3);
const Rect kBubble = Rect::from_min_size({40, 60}, {220, 50});

client_core::models::Message message(int64_t id, bool outgoing) {
  client_core::models::Message m;
  m.id = id;
  m.outgoing = outgoing;
  return m;
}

// Tallies by how a shape is painted. A circle with both a fill and a stroke would count as a dot
// and as a ring.
struct Painted {
  std::size_t dots = 0;  // filled circles
  std::size_t rings = 0; // stroked circles
  std::size_t rects = 0;
};

Painted count(const std::vector<ClippedShape> &shapes) {
  Painted p;
  for (const ClippedShape &s : shapes) {
    if (const auto *c = std::get_if<CircleShape>(&s.shape)) {
      if (c->fill.a > 0) ++p.dots;
      if (!c->stroke.is_empty()) ++p.rings;
    } else if (std::holds_alternative<RectShape>(s.shape)) {
      ++p.rects;
    }
  }
  return p;
}

// One pass that observes the messages at `frame`, finishes it and paints what it returned.
std::vector<effects::Burst>
pass(Headless &h, std::vector<std::tuple<client_core::models::Message, bool, bool>> seen,
     std::set<int64_t> live, Painted *painted = nullptr) {
  std::vector<effects::Burst> bursts;
  h.run([&](Context &ctx) {
    const double now = ctx.input().time;
    // The tuples are the messages drawn in this pass, while the live set names those still in the
    // conversation. A message may be live without being drawn, as when it is scrolled out of view.
    for (const auto &[m, read, deleted] : seen)
      effects::observe_message(ctx, kKey, m, read, deleted, now, kBubble, ctx.cumulative_pass_nr());
    // Has to follow the observations and use the same pass number: how long ago a message was last
    // drawn decides whether its removal makes a burst.
    bursts = effects::finish_messages(ctx, kKey, live, ctx.cumulative_pass_nr(), now);
    Painter painter = ctx.layer_painter(LayerId::background());
    effects::paint_bursts(painter, bursts, now);
  });
  if (painted) *painted = count(h.shapes(LayerId::background()));
  return bursts;
}

TEST(MessageEffects, ReadAndDeletedInOneFrameDissolvesWithoutARing) {
  Headless h;
  // Sets the starting state, unread and not deleted. The effects come from a change between
  // passes, so the next pass needs something to differ from.
  pass(h, {{message(5, true), false, false}}, {5});
  Painted painted;
  const auto bursts = pass(h, {{message(5, true), true, true}}, {5}, &painted);
  // Both changes arrive together, yet only the deletion shows: one burst of particles, seeded with
  // the message's id.
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts[0].kind, effects::BurstKind::particles);
  EXPECT_EQ(bursts[0].seed, 5u);
  EXPECT_EQ(bursts[0].rect, kBubble) << "where it was last seen";
  EXPECT_EQ(painted.rings, 0u);
  EXPECT_EQ(painted.dots, effects::kParticlesPerBurst);
}

TEST(MessageEffects, OnlyAnOwnMessageTurningReadRings) {
  Headless h;
  pass(h, {{message(1, true), false, false}, {message(2, false), false, false}}, {1, 2});
  Painted painted;
  // Both messages turn read in the same pass, but only the outgoing one, id 1, gets a ring.
  const auto bursts = pass(h, {{message(1, true), true, false}, {message(2, false), true, false}},
                           {1, 2}, &painted);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts[0].kind, effects::BurstKind::ring);
  EXPECT_EQ(bursts[0].seed, 1u);
  EXPECT_EQ(painted.rings, 1u);
  EXPECT_EQ(painted.dots, 0u);
  // Read already: nothing new.
  EXPECT_EQ(pass(h, {{message(1, true), true, false}}, {1, 2}).size(), 1u) << "the ring lives on";
}

TEST(MessageEffects, AMessageGoneWithinTwoFramesBurstsAndOneGoneAfterThreeDoesNot) {
  // Pairs of passes out of view and bursts expected. With 0 or 1 such passes the message was drawn
  // 1 or 2 passes before its removal and bursts; with 2 or 3 it was 3 or 4, too long ago.
  for (const auto &[unseen_passes, bursts] :
       std::vector<std::pair<int, std::size_t>>{{0, 1}, {1, 1}, {2, 0}, {3, 0}}) {
    Headless h;
    pass(h, {{message(9, false), false, false}}, {9});
    // Still listed, scrolled out of view: not observed.
    for (int i = 0; i < unseen_passes; ++i)
      pass(h, {}, {9});
    // Removed: this pass is 1 + unseen_passes after the one it was drawn in.
    EXPECT_EQ(pass(h, {}, {}).size(), bursts) << unseen_passes << " passes out of view";
  }
}

TEST(MessageEffects, BurstsEndAfterSevenTenthsOfASecondAndTheNewest24Stay) {
  Headless h;
  // A tiny step, so the bursts have hardly aged when the lifetime is measured further down.
  h.time_step = 0.001;
  std::vector<std::tuple<client_core::models::Message, bool, bool>> seen;
  std::set<int64_t> live;
  for (int64_t id = 1; id <= 30; ++id) {
    seen.emplace_back(message(id, false), false, false);
    live.insert(id);
  }
  pass(h, seen, live);
  Painted painted;
  // Nothing is drawn and nothing is live, so all 30 messages burst at once. 24 are kept, which
  // drops ids 1 to 6 and leaves 7 in front.
  const auto bursts = pass(h, {}, {}, &painted);
  ASSERT_EQ(bursts.size(), effects::kBurstsKept);
  EXPECT_EQ(bursts.front().seed, 7u) << "the oldest six went";
  EXPECT_EQ(bursts.back().seed, 30u);
  // 24 bursts of 70 would be 1,680: the pass's allowance caps them.
  EXPECT_EQ(painted.dots, effects::kParticlesPerPass);
  // The clock moves by its step between passes.
  h.time_step = 0.69;
  // The clock had already moved by the old step, so the bursts are 0.001 s old here. The next pass
  // sees 0.691 s, still under 0.7, and the one after it 1.381 s.
  EXPECT_EQ(pass(h, {}, {}).size(), effects::kBurstsKept);
  EXPECT_EQ(pass(h, {}, {}).size(), effects::kBurstsKept) << "0.691 s old";
  EXPECT_TRUE(pass(h, {}, {}).empty());
}

TEST(MessageEffects, ABurstFarOutsideTheClipTakesNoParticles) {
  Headless h;
  std::uint64_t left = 0;
  h.run([&](Context &ctx) {
    // The clip ends at x = 100, so a burst at 131 starts 31 points outside it, just past the band
    // of 30 that still counts.
    Painter painter(ctx, LayerId::background(), Rect::from_min_size({0, 0}, {100, 100}));
    const effects::Burst near{Rect::from_min_size({125, 0}, {40, 40}), ctx.input().time, 1,
                              effects::BurstKind::particles};
    const effects::Burst far{Rect::from_min_size({131, 0}, {40, 40}), ctx.input().time, 2,
                             effects::BurstKind::particles};
    effects::paint_bursts(painter, std::vector{far}, ctx.input().time);
    // Asks for more than a whole pass may have, so the answer is whatever remains. Getting the
    // full allowance shows that the far burst took nothing, which is why that one is painted
    // first.
    left = effects::take_from_budget(ctx, 10'000);
    effects::paint_bursts(painter, std::vector{near}, ctx.input().time);
  });
  EXPECT_EQ(left, effects::kParticlesPerPass) << "30 points around the clip still count";
}

TEST(Spoilers, ASpentAllowanceKeepsTheCoverWithoutParticles) {
  Headless h;
  const Rect rect = Rect::from_min_size({10, 10}, {180, 120});
  EXPECT_EQ(effects::spoiler_particles(rect), 100u);
  // The count does not shrink in step with the area: 21,600 square points get 100 particles, and a
  // mere 100 square points still get 12.
  EXPECT_EQ(effects::spoiler_particles(Rect::from_min_size({0, 0}, {10, 10})), 12u);
  for (const bool spent : {false, true}) {
    h.run([&](Context &ctx) {
      Painter painter = ctx.layer_painter(LayerId::background());
      // Has to happen in the same pass and before the cover is painted, as the allowance is
      // counted anew for each pass.
      if (spent) effects::take_from_budget(ctx, effects::kParticlesPerPass);
      effects::spoiler(painter, rect, 42, false, 0.0f);
    });
    const Painted painted = count(h.shapes(LayerId::background()));
    // The rectangle is what hides the media, so it has to be there even when no particle can be
    // paid for.
    EXPECT_EQ(painted.rects, 1u) << "the cover";
    EXPECT_EQ(painted.dots, spent ? 0u : 100u);
  }
}

TEST(Spoilers, RevealGrowsFromTheStoredPointOrTheCentreAndEndsEmpty) {
  Headless h;
  const Rect rect = Rect::from_min_size({0, 0}, {200, 100});
  // The cover below is given only this id's value, while the point of the click is stored under
  // the id itself. Both have to come from the same id, or the reveal would not find its starting
  // point.
  const Id id = Id::from_text("media-spoiler").with(std::uint64_t{1});
  const auto dots_at = [&](float progress) {
    h.run([&](Context &ctx) {
      Painter painter = ctx.layer_painter(LayerId::background());
      effects::spoiler(painter, rect, id.value(), true, progress);
    });
    return count(h.shapes(LayerId::background())).dots;
  };
  const std::size_t hidden = dots_at(0.0f);
  EXPECT_EQ(hidden, 100u);
  // No click has been stored yet, so this reveal starts from the centre. Its count is the
  // yardstick for the two checks at the end.
  const std::size_t half_from_centre = dots_at(0.3f);
  EXPECT_LT(half_from_centre, hidden);
  EXPECT_EQ(dots_at(1.0f), 0u);
  // Reads the shapes of the pass just run at full progress, where the cover has to be gone along
  // with its particles.
  EXPECT_EQ(count(h.shapes(LayerId::background())).rects, 0u) << "nothing of the cover";
  // A click at the left edge clears less of the right half than the centre would.
  h.run([&](Context &ctx) { effects::set_spoiler_open(ctx, id, true, Vec2{0, 50}); });
  EXPECT_TRUE(effects::spoiler_open(h.ctx(), id));
  // Same progress and same seed, so a different count can only come from the new starting point in
  // the middle of the left edge.
  EXPECT_NE(dots_at(0.3f), half_from_centre);
  h.run([&](Context &ctx) { effects::set_spoiler_open(ctx, id, false, std::nullopt); });
  EXPECT_FALSE(effects::spoiler_open(h.ctx(), id));
  EXPECT_EQ(dots_at(0.3f), half_from_centre) << "the origin went with the closing";
}

TEST(Spoilers, WithoutAnimationsARevealIsImmediateAndNothingMoves) {
  Headless h;
  const Rect rect = Rect::from_min_size({0, 0}, {200, 100});
  // Minimising the root window is what switches animations off here. It gets a pass of its own,
  // ahead of the one that measures.
  h.run([&](Context &ctx) { set_root_window_minimized(ctx, true); });
  float progress = 0;
  h.run([&](Context &ctx) {
    const Id id = Id::from_text("media-spoiler");
    // The first call records the closed state and the second opens it in the same pass. With
    // animations on, the second would have to start near 0; here it has to be 1 at once.
    progress = effects::spoiler_progress(ctx, id, false);
    progress = effects::spoiler_progress(ctx, id, true);
    Painter painter = ctx.layer_painter(LayerId::background());
    // The progress of 0.2 would leave most of a cover in place, but without animations an open
    // spoiler paints nothing. The burst after it has to stay away too, so the layer ends up empty.
    effects::spoiler(painter, rect, id.value(), true, 0.2f);
    effects::paint_bursts(
        painter,
        std::vector{effects::Burst{rect, ctx.input().time, 1, effects::BurstKind::particles}},
        ctx.input().time);
  });
  EXPECT_EQ(progress, 1.0f);
  EXPECT_TRUE(h.shapes(LayerId::background()).empty());
}

TEST(RecordingRing, LevelsAboveOneAndBelowZero) {
  Headless h;
  const auto dots = [&](float level) {
    h.run([&](Context &ctx) {
      Painter painter = ctx.layer_painter(LayerId::background());
      // The time is fixed at 0, so the dots depend on the level alone and not on the clock of the
      // pass.
      effects::audio(painter, {100, 100}, level, 0.0);
    });
    // The circles are copied out, so the loud ring can still be looked at after a later run has
    // repainted the layer.
    std::vector<CircleShape> out;
    for (const ClippedShape &s : h.shapes(LayerId::background()))
      if (const auto *c = std::get_if<CircleShape>(&s.shape)) out.push_back(*c);
    return out;
  };
  const auto loud = dots(3.0f);
  ASSERT_EQ(loud.size(), 16u);
  EXPECT_FLOAT_EQ(loud[0].radius, 1.7f);
  EXPECT_EQ(loud[0].fill, Color32::from_rgba_premultiplied(255, 125, 145, 255));
  const auto quiet = dots(-1.0f);
  // The number of dots stays at 16 for a level below zero as for one above one; what differs is
  // their size.
  ASSERT_EQ(quiet.size(), 16u);
  EXPECT_LT(quiet[0].radius, 0.7f);
  EXPECT_NEAR((quiet[0].center - Vec2{100, 100}).length(), 8.0f, 1e-4);
}

} // namespace
