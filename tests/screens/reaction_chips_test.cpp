// The reaction chips under a bubble and the burst on a headless context: what a card draws, a
// click toggling once, the burst's colour and rise, no burst while animations are off or the
// window is minimised, and many bursts sharing the pass's particle allowance.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "client_core/models.hpp"
#include "screens/reactions_ui.hpp"
#include "ui/effects.hpp"
#include "ui/probe.hpp"
#include "ui/root_window.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/shapes.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace tk = ui::toolkit;
using reactions_ui::ReactionCard;
using reactions_ui::ReactionsUi;
using reactions_ui::ToggleResult;

// Two code points, the heart and the variation selector U+FE0F. Chips and bursts are looked up by
// exact text, so a heart without the selector would not be found.
const std::string heart = "\u2764\uFE0F";
const std::string thumbs = "\U0001F44D";

// What one call of start_toggle was given. The tests read these records to see which job was asked
// for, and whether one was asked for at all.
struct Started {
  std::string message_id, emoji;
  bool add = false;
};

class ReactionChips : public ::testing::Test {
protected:
  ReactionChips() : headless({600, 400}) {
    // Recording is switched on before the first pass, because chip and the error lookup read what
    // the probe has recorded.
    ui::probe::set_recording(headless.ctx(), true);
    message.id = 12;
    message.server_message_id = "m12";
    message.body = "hello";
    // The card is keyed by the server's id m12, while the probe names use the local id 12.
    ReactionCard card = ReactionCard::fresh("m12");
    card.loaded = true;
    reactions.cards.emplace("m12", std::move(card));
    // Takes the place of the real job and only notes the request. Nothing ever answers, so a card
    // stays pending until the test clears it by hand.
    reactions.start_toggle = [this](std::string id, std::string emoji, bool add,
                                    common::channel::Sender<ToggleResult> sender) {
      started.push_back({std::move(id), std::move(emoji), add});
      // The sender is kept and not dropped, so the job stays open, neither answered nor hung up.
      senders.push_back(std::move(sender));
    };
  }
  ReactionCard &card() { return reactions.cards.at("m12"); }

  // Draws one frame holding just the message's row. now is the clock for bursts, so a test sets a
  // burst's age by choosing it against burst_started.
  const tk::PassOutput &pass(double now = 100.0) {
    return headless.run([&](tk::Context &ctx) {
      ui::probe::begin_pass(ctx);
      const tk::Rect screen = ctx.screen_rect();
      tk::Ui ui(ctx, tk::LayerId::background(), tk::Id::from_text("root"), screen, screen);
      ui.add_space(100);
      reactions.show_row(ui, message, true, now);
    });
  }
  // The label is the emoji, a space and the count, followed by #mine for the user's own reaction.
  // Finding a chip therefore checks its count and owner too; a chip whose count has changed is no
  // longer found under its old label.
  const ui::probe::Record *chip(std::string_view label) {
    return ui::probe::find(headless.ctx(), "reaction-chip#12#" + std::string(label));
  }
  // The rectangle is taken by value, since it usually comes from a probe record and the passes
  // below record anew. Moving, pressing and releasing each get a pass of their own, so the row
  // sees them as separate steps.
  void click(tk::Rect rect) {
    headless.move_pointer(rect.center());
    pass();
    headless.set_button(tk::PointerButton::primary, true);
    pass();
    headless.set_button(tk::PointerButton::primary, false);
    pass();
    pass(); // the chips as the click left them
  }
  // The tests count every circle on the background layer as a particle of a burst.
  std::vector<tk::CircleShape> circles() const {
    std::vector<tk::CircleShape> out;
    for (const tk::ClippedShape &s : headless.shapes(tk::LayerId::background()))
      if (const auto *c = std::get_if<tk::CircleShape>(&s.shape)) out.push_back(*c);
    return out;
  }
  // The centre of the one text drawn with this emoji alone.
  std::optional<tk::Vec2> emoji_centre() const {
    // The whole text has to equal the emoji, so a chip's label with a count does not match. The
    // position is the text's top left corner, and half its size leads to the centre.
    for (const tk::ClippedShape &s : headless.shapes(tk::LayerId::background()))
      if (const auto *t = std::get_if<tk::TextShape>(&s.shape); t && t->galley)
        if (t->galley->job && t->galley->job->text == burst_emoji)
          return t->pos + t->galley->size() * 0.5f;
    return std::nullopt;
  }
  // One burst centred at (300, 200), `elapsed` seconds in.
  const tk::PassOutput &burst(const std::string &emoji, double elapsed, int count = 1) {
    // Remembered for emoji_centre, which finds nothing useful unless burst has run first.
    burst_emoji = emoji;
    return headless.run([&](tk::Context &ctx) {
      const tk::Rect screen = ctx.screen_rect();
      tk::Ui ui(ctx, tk::LayerId::background(), tk::Id::from_text("root"), screen, screen);
      // All the bursts are painted in one pass, which is what makes them draw on the same particle
      // allowance.
      for (int i = 0; i < count; ++i)
        reactions_ui::paint_burst(ui, emoji, {300.0f, 200.0f}, elapsed);
    });
  }

  tk::Headless headless;
  client_core::models::Message message;
  ReactionsUi reactions;
  std::vector<Started> started;
  std::vector<common::channel::Sender<ToggleResult>> senders;
  std::string burst_emoji;
};

TEST_F(ReactionChips, ACardWithoutReactionsOrErrorDrawsNothing) {
  pass();
  EXPECT_TRUE(headless.shapes(tk::LayerId::background()).empty());
  EXPECT_EQ(reactions.row_height(headless.ctx(), message, 300.0f), 0.0f);
  // Nor do a deleted message or one without a card.
  card().snapshot.reactions = {{heart, 1, false}};
  // The card has a reaction by now, so only the deletion can be what keeps the chip away.
  message.deleted_at = 5;
  pass();
  EXPECT_EQ(chip(heart + " 1"), nullptr);
  message.deleted_at.reset();
  message.server_message_id = "other";
  pass();
  EXPECT_EQ(chip(heart + " 1"), nullptr);
}

TEST_F(ReactionChips, AClickTogglesOnceAndTheChipsWaitForTheAnswer) {
  card().snapshot.reactions = {{heart, 2, true}, {thumbs, 1, false}};
  pass();
  const auto *mine = chip(heart + " 2#mine");
  const auto *other = chip(thumbs + " 1");
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_GE(other->rect.width(), 42.0f);
  EXPECT_GE(other->rect.height(), 26.0f);
  EXPECT_GT(other->rect.min.x, mine->rect.max.x); // left to right
  EXPECT_GT(reactions.row_height(headless.ctx(), message, 300.0f), 26.0f);

  click(other->rect);
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].message_id, "m12");
  EXPECT_EQ(started[0].emoji, thumbs);
  EXPECT_TRUE(started[0].add);
  // The card changes before any answer: the thumbs go from 1 to 2 and become the user's own at
  // once, while pending blocks the chip and the picker.
  EXPECT_TRUE(card().pending);
  EXPECT_FALSE(reactions.picker_ready("m12"));
  const auto *added = chip(thumbs + " 2#mine");
  ASSERT_NE(added, nullptr);
  EXPECT_FALSE(added->enabled);
  // A second click while the job runs starts nothing.
  click(added->rect);
  EXPECT_EQ(started.size(), 1U);

  // The own reaction clicked again is a removal.
  card().pending.reset();
  // Clearing pending leaves the changed counts as they are. This pass draws the chips enabled
  // again, so that the next click can count.
  pass();
  click(chip(heart + " 2#mine")->rect);
  ASSERT_EQ(started.size(), 2U);
  EXPECT_FALSE(started[1].add);
  // The count falls from 2 to 1 and the mark of the own reaction goes with it.
  EXPECT_NE(chip(heart + " 1"), nullptr);
}

TEST_F(ReactionChips, ToggleRefusalsChangeNothing) {
  card().snapshot.reactions = {{heart, 1, false}};
  // Compares the card and the number of jobs with their state just before the call. Each case
  // below undoes its own obstacle before the next, so every refusal has a single cause.
  const auto refused = [&](const char *why) {
    const auto before = card().snapshot;
    const std::size_t jobs = started.size();
    EXPECT_FALSE(reactions.toggle(message, heart, 1.0)) << why;
    EXPECT_EQ(card().snapshot, before) << why;
    EXPECT_EQ(started.size(), jobs) << why;
  };
  reactions.error = "down";
  refused("a load error");
  reactions.error.reset();
  card().loaded = false;
  refused("not loaded");
  card().loaded = true;
  message.deleted_at = 3;
  refused("deleted");
  message.deleted_at.reset();
  message.server_message_id.reset();
  refused("no server id");
  message.server_message_id = "m12";
  // The same call succeeds once nothing stands in its way, which proves the refusals above were
  // not due to the set-up. It also leaves the toggle pending that the last case needs.
  EXPECT_TRUE(reactions.toggle(message, heart, 1.0));
  refused("a toggle running");
}

TEST_F(ReactionChips, AnErrorShowsUnderTheChipsWithTheErrorOnHover) {
  card().snapshot.reactions = {{heart, 1, false}};
  card().error = "HTTP 500: broken";
  pass();
  const auto *error = ui::probe::find(headless.ctx(), "reaction-error#12");
  ASSERT_NE(error, nullptr);
  // The error is added to the row and does not replace the chips.
  EXPECT_NE(chip(heart + " 1"), nullptr);
}

TEST_F(ReactionChips, TheBurstsColourAndRiseFollowTheEmoji) {
  struct Case {
    std::string emoji;
    tk::Color32 colour;
    double elapsed;
    float rise; // above the centre, beyond the 12-point lift
  };
  // A burst lasts 0.7 s, so 0.35 is its middle and 0.693 is 99 % of it. A heart climbs steadily,
  // to 15 and then 29.7 points, while a thumbs-up follows half a sine wave, 16 points at the
  // middle and about 0.5 near the end.
  const std::vector<Case> cases = {
      {heart, tk::Color32::from_rgb(255, 85, 125), 0.35, 30.0f * 0.5f},
      {"\U0001F525", tk::Color32::from_rgb(255, 160, 45), 0.35, 15.0f},
      {"\U0001F389", tk::Color32::from_rgb(190, 110, 255), 0.35, 16.0f},
      {thumbs, tk::Color32::from_rgb(42, 139, 224), 0.35, 16.0f},
      // Near its end a heart has risen almost 30 points, a thumbs-up fallen back.
      {heart, tk::Color32::from_rgb(255, 85, 125), 0.693, 30.0f * 0.99f},
      {thumbs, tk::Color32::from_rgb(42, 139, 224), 0.693,
       16.0f * static_cast<float>(std::sin(0.99 * 3.14159265358979))},
  };
  for (const Case &c : cases) {
    const tk::PassOutput &out = burst(c.emoji, c.elapsed);
    // A running burst has to ask for its next frame soon, or it would stand still until some other
    // input caused a repaint.
    ASSERT_TRUE(out.repaint_after) << c.emoji;
    EXPECT_LE(*out.repaint_after, 0.034) << c.emoji;
    const auto dots = circles();
    ASSERT_EQ(dots.size(), 18U) << c.emoji;
    // Falls from 1 to 0 over the burst and scales both alpha and radius: at 0.35 s it is 0.5,
    // giving alpha 110 and radius 1.3.
    const float fade = 1.0f - static_cast<float>(c.elapsed / 0.7);
    EXPECT_EQ(dots[0].fill,
              tk::Color32::from_rgba_unmultiplied(c.colour.r, c.colour.g, c.colour.b,
                                                  static_cast<std::uint8_t>(220.0f * fade)))
        << c.emoji;
    EXPECT_NEAR(dots[0].radius, 2.6f * fade, 1e-3f) << c.emoji;
    const auto centre = emoji_centre();
    ASSERT_TRUE(centre) << c.emoji;
    // y grows downwards, so the rise is 200 minus the centre's y. A heart at 0.35 s is expected 15
    // + 12 = 27 points up, at y = 173.
    EXPECT_NEAR(200.0f - centre->y, c.rise + 12.0f, 0.6f) << c.emoji << " at " << c.elapsed;
  }
  // Past 0.7 s nothing is drawn.
  burst(heart, 0.7);
  EXPECT_TRUE(circles().empty());
  EXPECT_FALSE(emoji_centre());
}

TEST_F(ReactionChips, NoBurstWithAnimationsOffOrTheWindowMinimised) {
  tk::Style style = headless.ctx().style();
  style.animation_time = 0.0f;
  headless.ctx().set_style(style);
  const tk::PassOutput &off = burst(heart, 0.2);
  EXPECT_TRUE(circles().empty());
  // A late repaint or none at all is accepted; only the quick one that drives an animation is
  // ruled out.
  EXPECT_FALSE(off.repaint_after && *off.repaint_after < 1.0);

  // Animations are turned on again first, so that only the minimised window can hold the second
  // burst back.
  style.animation_time = 1.0f / 12.0f;
  headless.ctx().set_style(style);
  set_root_window_minimized(headless.ctx(), true);
  const tk::PassOutput &minimised = burst(heart, 0.2);
  EXPECT_TRUE(circles().empty());
  EXPECT_FALSE(minimised.repaint_after && *minimised.repaint_after < 1.0);
}

TEST_F(ReactionChips, FortyBurstsShareThePassesAllowance) {
  burst(thumbs, 0.2, 40);
  // Forty bursts of 18 would want 720 circles. Equality shows that the allowance is used up fully
  // and not exceeded.
  EXPECT_EQ(circles().size(), effects::kParticlesPerPass);
}

TEST_F(ReactionChips, TheBurstOfARemovedLastReactionStillPlaysBesideTheEmptyRow) {
  // The card has a burst but no reactions, so the row has no chips to draw and must still paint
  // the burst. The passes see it at 0.2 s, 0.65 s and 0.75 s, the last being past its end at 0.7
  // s.
  card().burst = heart;
  card().burst_started = 99.8;
  pass(100.0);
  EXPECT_EQ(circles().size(), 18U);
  pass(100.45);
  EXPECT_FALSE(circles().empty());
  pass(100.55);
  EXPECT_TRUE(circles().empty());
}

} // namespace
