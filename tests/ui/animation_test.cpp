/*
 * Pins the timing and end values of the message arrival, the easing curves, the openness spring
 * and the page fade. The pure functions are called with chosen ages and times, while the stateful
 * ones run in headless passes, where state kept under an id carries from one pass to the next. A
 * pass that asks for no repaint is taken as the sign that an animation has settled. The page tests
 * change a key between passes and read back the progress and the painter's opacity.
 */
#include "ui/animation.hpp"
#include "ui/transitions.hpp"

#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace animation_test {
namespace {

using namespace ui::toolkit;
namespace anim = ui::animation;
namespace tr = ui::transitions;

TEST(MessageArrival, StartRestAndNegativeAges) {
  for (const bool outgoing : {true, false}) {
    const anim::MessageArrival start = anim::message_arrival(outgoing, 0.0);
    EXPECT_FLOAT_EQ(start.scale, 0.94f);
    EXPECT_FLOAT_EQ(start.lift, 14.0f);
    EXPECT_FLOAT_EQ(start.opacity, 0.0f);
    EXPECT_FLOAT_EQ(start.material_size, 12.0f);
    EXPECT_FLOAT_EQ(start.material_progress, 0.0f);
    EXPECT_FLOAT_EQ(start.afterglow, 1.0f);
    EXPECT_FLOAT_EQ(start.flash, 1.0f);
    // An age below zero must equal age 0 in each field, so a message stamped slightly ahead of the
    // clock waits at its start pose.
    EXPECT_EQ(anim::message_arrival(outgoing, -1.0), start) << outgoing;

    // 0.26 s is the first age at rest; the later ages show that nothing drifts afterwards.
    for (const double age : {0.26, 0.5, 30.0}) {
      const anim::MessageArrival rest = anim::message_arrival(outgoing, age);
      EXPECT_FLOAT_EQ(rest.scale, 1.0f) << age;
      EXPECT_FLOAT_EQ(rest.lift, 0.0f) << age;
      EXPECT_FLOAT_EQ(rest.opacity, 1.0f) << age;
      EXPECT_FLOAT_EQ(rest.material_size, 18.0f) << age;
      EXPECT_FLOAT_EQ(rest.material_progress, 1.0f) << age;
      EXPECT_FLOAT_EQ(rest.afterglow, 0.0f) << age;
      EXPECT_FLOAT_EQ(rest.flash, 0.0f) << age;
    }
  }
}

TEST(MessageArrival, OutgoingOvershootNeverLiftsAboveItsPlace) {
  float peak_size = 0;
  // 101 samples 0.0026 s apart cover the whole animation, from 0 to 0.26 s. The size passes its
  // resting 18 and peaks near 26, while the lift may not go below 0.
  for (int i = 0; i <= 100; ++i) {
    const auto a = anim::message_arrival(true, 0.0026 * i);
    EXPECT_GE(a.lift, 0.0f);
    EXPECT_LE(a.scale, 1.0201f);
    peak_size = std::max(peak_size, a.material_size);
  }
  EXPECT_NEAR(peak_size, 26.0f, 0.05f);
}

TEST(Easing, EndsAndOvershoot) {
  EXPECT_FLOAT_EQ(anim::ease_out_back(0), 0.0f);
  EXPECT_FLOAT_EQ(anim::ease_out_back(1), 1.0f);
  EXPECT_GT(anim::ease_out_back(0.7f), 1.05f);
  // 1 - (1 - 0.5)^3 = 0.875.
  EXPECT_FLOAT_EQ(anim::ease_out_cubic(0.5f), 0.875f);
}

TEST(OpennessSpring, FirstCallClosedIsSettledAtZero) {
  Headless h;
  const Id id = Id::from_text("spring");
  // Starts at -1, so a pass that never ran the lambda cannot look like a spring at 0.
  float value = -1;
  const PassOutput &out =
      h.run([&](Context &ctx) { value = anim::spring_openness(ctx, id, false); });
  EXPECT_EQ(value, 0.0f);
  EXPECT_FALSE(out.repaint_after.has_value());
  const anim::Spring *stored = h.ctx().get_temp<anim::Spring>(id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->value, 0.0f);
  EXPECT_EQ(stored->velocity, 0.0f);
}

TEST(OpennessSpring, OpensToExactlyOneOnFrame25At60Fps) {
  Headless h;
  const Id id = Id::from_text("spring");
  float value = 0;
  float peak = 0;
  int settled_on = 0;
  // Stops at the first pass that wants no repaint. The bound of 60 ends the loop for a spring that
  // never settles; settled_on then stays 0 and the check for 25 fails.
  for (int frame = 1; frame <= 60 && settled_on == 0; ++frame) {
    const PassOutput &out =
        h.run([&](Context &ctx) { value = anim::spring_openness(ctx, id, true); });
    if (frame == 1) {
      EXPECT_GT(value, 0.0f);
      EXPECT_LT(value, 0.1f);
    }
    // Reads the stored spring rather than the returned value, so limiting the result could not
    // hide an overshoot.
    peak = std::max(peak, h.ctx().get_temp<anim::Spring>(id)->value);
    if (!out.repaint_after) settled_on = frame;
  }
  EXPECT_EQ(settled_on, 25);
  // Exact equality: settling has to snap to the target, not stop close to it.
  EXPECT_EQ(value, 1.0f);
  EXPECT_LT(peak, 1.002f);
}

TEST(OpennessSpring, OvershootStaysSmallAtAnyFrameRate) {
  for (const double dt : {1.0 / 30, 1.0 / 60, 1.0 / 144, 0.05}) {
    // The first field is the time of the last step. Starting at -dt makes the step at time 0 a
    // full dt long, like those after it.
    anim::Spring s{-dt, 0, 0};
    float peak = 0;
    for (int i = 0; i < 400; ++i) {
      anim::step_spring(s, i * dt, 1.0f);
      peak = std::max(peak, s.value);
    }
    EXPECT_LT(peak, 1.002f) << dt;
    EXPECT_EQ(s.value, 1.0f) << dt;
  }
}

TEST(OpennessSpring, ALongPauseAdvancesOnlyAFiftiethOfASecond) {
  anim::Spring paused{0, 0, 0};
  anim::Spring short_step{0, 0, 0};
  // The 5 s gap must move the spring exactly as far as a 0.05 s step, so a stalled window does not
  // make it jump.
  anim::step_spring(paused, 5.0, 1.0f);
  anim::step_spring(short_step, 0.05, 1.0f);
  EXPECT_EQ(paused.value, short_step.value);
  EXPECT_EQ(paused.velocity, short_step.velocity);
  // The clock still moves to the present, so the time cut off is not made up by later steps.
  EXPECT_EQ(paused.time, 5.0);
}

TEST(BirthT, AKeySeenFirstIsAlreadyThere) {
  Headless h;
  float t = 0;
  h.run([&](Context &ctx) { t = anim::birth_t(ctx, "main-depth-reveal"); });
  EXPECT_FLOAT_EQ(t, 1.0f);
}

// -----------------------------------------------------------------------------------------------
// Page transitions

struct Page {
  // No value is a key of its own: going from 7 to nullopt is a page change like any other.
  std::optional<std::int64_t> key;
  float progress = -1;
  float opacity = -1;
  void operator()(Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("page"), ctx.screen_rect(), ctx.screen_rect());
    progress = tr::section_progress(ui, "chat-transition", key);
    // Read after section_progress, which sets the opacity on this Ui's painter.
    opacity = ui.painter().opacity();
  }
};

TEST(SectionProgress, FirstPageIsShownAndAChangeFadesIn) {
  Headless h;
  Page page{7};
  // std::ref makes the pass write into this page; a copied callable would keep the results to
  // itself.
  const PassOutput &first = h.run(std::ref(page));
  EXPECT_EQ(page.progress, 1.0f);
  EXPECT_EQ(page.opacity, 1.0f);
  EXPECT_FALSE(first.repaint_after.has_value());

  page.key = std::nullopt;
  const PassOutput &changed = h.run(std::ref(page));
  EXPECT_EQ(page.progress, 0.0f);
  EXPECT_FLOAT_EQ(page.opacity, 0.35f);
  EXPECT_TRUE(changed.repaint_after.has_value());

  const int passes = h.settle(std::ref(page));
  EXPECT_EQ(page.progress, 1.0f);
  EXPECT_EQ(page.opacity, 1.0f);
  // Settling must take the fade's duration to within two frames.
  EXPECT_NEAR(passes * h.time_step, tr::kDuration, 2 * h.time_step);
}

TEST(SectionProgress, SwitchingBackAndForthRestartsEachTime) {
  Headless h;
  Page page{1};
  h.run(std::ref(page));
  // The page starts on key 1, so each entry is a change, and 1 comes back after having been shown.
  // The first pass restarts at 0 and the second is part-way.
  for (const std::int64_t key : {2, 1, 2}) {
    page.key = key;
    h.run(std::ref(page));
    EXPECT_EQ(page.progress, 0.0f) << key;
    h.run(std::ref(page));
    EXPECT_GT(page.progress, 0.0f) << key;
    EXPECT_LT(page.progress, 1.0f) << key;
  }
}

TEST(SectionProgress, AnotherKeyTypeUnderTheSameIdCountsAsFirstShown) {
  Headless h;
  Page page{1};
  h.run(std::ref(page));
  float progress = -1;
  h.run([&](Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("page"), ctx.screen_rect(), ctx.screen_rect());
    // Same Ui id and same name as in Page, but a string key. The state held for the integer key
    // must not be read as a previous page, which would give 0 here.
    progress = tr::section_progress(ui, "chat-transition", std::string("settings"));
  });
  EXPECT_EQ(progress, 1.0f);
}

} // namespace
} // namespace animation_test
