// The game cards: the clock text, whose card a member row shows, and the artwork size by width.
#include <gtest/gtest.h>

#include "game_activity/artwork.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "game_activity/game_card.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace std::chrono_literals;
using client_core::game_activity::GameActivity;
using client_core::game_activity::GamePlatform;
using client_core::game_activity::GameState;
using game_activity::GameActivityUi;
using game_activity::Instant;
using ui::toolkit::Context;
using ui::toolkit::Headless;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

// Draws game cards in a headless interface and judges them by what can be measured: whether a card
// appeared, how tall it was, which text it laid out and which artwork entry it left in the
// context. The Cards fixture holds the game state and a clock the tests control. Tests fill the
// remote and running maps directly instead of receiving or scanning, then draw a frame and inspect
// the result.
GameActivity game(std::string id) {
  GameActivity g;
  g.game_id = id;
  g.name = "Game " + id;
  return g;
}

// Hours are not wrapped into days: 2678400 seconds is 31 days, shown as 744 hours. 3725 seconds
// splits into 1 hour, 2 minutes and 5 seconds.
TEST(GameCard, TheClockCountsHoursPastADay) {
  EXPECT_EQ(game_activity::elapsed_text(0), "00:00:00");
  EXPECT_EQ(game_activity::elapsed_text(3725), "01:02:05");
  EXPECT_EQ(game_activity::elapsed_text(2678400), "744:00:00");
  EXPECT_EQ(game_activity::platform_name(GamePlatform::battle_net), "Battle.net");
  EXPECT_EQ(game_activity::state_label(GameState::background, false), "Игра в фоне");
}

struct Cards : ::testing::Test {
  // Declared before games, so it is initialised before the clock that reads it. The clock captures
  // this and returns the current value on each call.
  Instant now{std::chrono::hours(5)};
  GameActivityUi games{[this] { return now; }};
  Headless h;

  // Draws the member card of `user` in an area `width` wide; its height, or none without one.
  std::optional<float> card(int64_t user, std::optional<int64_t> own, bool blocked,
                            float width = 300) {
    // Stays empty unless member_card reports that it drew, which is how callers tell a missing
    // card from a short one.
    std::optional<float> height;
    h.run([&](Context &ctx) {
      Ui ui(ctx, LayerId::background(), Id::from_text("rows"),
            Rect::from_min_size({0, 0}, {width, 2000}), ctx.screen_rect());
      if (game_activity::member_card(games, ui, true, user, own, blocked))
        height = ui.min_rect().height();
    });
    return height;
  }
};

TEST_F(Cards, BlockedUsersOwnRowAndExpiredActivities) {
  games.remote.insert_or_assign({7, "a"}, game_activity::RemoteGame{game("g"), now, now + 40s});
  // Expired 10 seconds ago but still in the map. No tick runs here to remove it, so the card and
  // the user list must check the expiry themselves.
  games.remote.insert_or_assign({8, "b"},
                                game_activity::RemoteGame{game("h"), now - 50s, now - 10s});
  EXPECT_TRUE(card(7, 1, false));
  EXPECT_FALSE(card(7, 1, true)) << "a blocked user's row shows no card while they play";
  EXPECT_FALSE(card(8, 1, false)) << "an expired activity";
  EXPECT_EQ(game_activity::users_with_cards(games, 1), std::vector<int64_t>{7});

  // The own row reads local detection only, never a received activity.
  games.remote.insert_or_assign({1, "c"}, game_activity::RemoteGame{game("r"), now, now + 40s});
  EXPECT_FALSE(card(1, 1, false)) << "no running game selected";
  EXPECT_EQ(game_activity::users_with_cards(games, 1), std::vector<int64_t>{7});
  game_activity::RunningGame mine;
  mine.game = {"own", "Own game", true, GamePlatform::steam};
  // Started 3725 seconds before the clock's time, the elapsed_secs expected from local_activity()
  // below.
  mine.started = now - 3725s;
  games.running.emplace("own", mine);
  EXPECT_TRUE(card(1, 1, false));
  const auto local = games.local_activity();
  ASSERT_TRUE(local);
  EXPECT_EQ(local->elapsed_secs, 3725U);
  EXPECT_FALSE(local->is_public);
  EXPECT_EQ(game_activity::users_with_cards(games, 1), (std::vector<int64_t>{1, 7}));
  // With no own account, user 1 is listed for the activity received under {1, "c"}. User 8 stays
  // out, as its activity has expired.
  EXPECT_EQ(game_activity::users_with_cards(games, std::nullopt), (std::vector<int64_t>{1, 7}))
      << "nobody signed in: every received activity";
}

TEST_F(Cards, ANarrowAreaTakesTheSmallArtworkEvenWhenNotCompact) {
  // Subtracting two heights cancels the spacing both cards share, leaving the artwork's difference
  // of 76 - 42 = 34 points.
  const auto full = [&](float width) {
    float height = 0;
    h.run([&](Context &ctx) {
      Ui ui(ctx, LayerId::background(), Id::from_text("profile"),
            Rect::from_min_size({0, 0}, {width, 2000}), ctx.screen_rect());
      game_activity::draw_card(ui, true, game("g"), false, std::nullopt);
      height = ui.min_rect().height();
    });
    return height;
  };
  // Until a picture is known the artwork is its placeholder square, 76 or 42 points a side.
  EXPECT_NEAR(full(400) - full(200), 76.0F - 42.0F, 0.5F);
  // The name keeps the full card's 18 points in the narrow area.
  full(200);
  // Reads the shapes of the last frame, which is why the 200-point card is drawn again just
  // before. If the name is not found this stays empty and the comparison fails.
  std::optional<float> name_size;
  for (const auto &clipped : h.shapes(LayerId::background()))
    if (const auto *t = std::get_if<ui::toolkit::TextShape>(&clipped.shape);
        t && t->galley && t->galley->job && t->galley->job->text == "Game g")
      name_size = t->galley->job->sections.at(0).format.font.size;
  EXPECT_EQ(name_size, 18.0F);
}

TEST_F(Cards, TheUserCardIsFullAndLooksUpAnotherUsersPictureWithoutAPath) {
  games.remote.insert_or_assign({7, "a"}, game_activity::RemoteGame{game("g"), now, now + 40s});
  // A game of the same id runs here, with an executable: it is not the other user's.
  game_activity::RunningGame mine;
  mine.game = {"g", "Game g", false, std::nullopt};
  // The path would give this game a different artwork id from the one used without a path, so the
  // two lookups can be told apart.
  mine.exe = "/home/me/games/g/run";
  mine.started = now;
  games.running.emplace("g", mine);
  // Both calls use a width of 340, enough for the large artwork, so only the compact flag changes
  // the height.
  const auto drawn = [&](bool compact) {
    float height = 0;
    h.run([&](Context &ctx) {
      Ui ui(ctx, LayerId::background(), Id::from_text("card"),
            Rect::from_min_size({0, 0}, {340, 2000}), ctx.screen_rect());
      EXPECT_TRUE(game_activity::member_card(games, ui, true, 7, 1, false, compact));
      height = ui.min_rect().height();
    });
    return height;
  };
  EXPECT_NEAR(drawn(false) - drawn(true), 76.0F - 42.0F, 0.5F) << "the full card's artwork";
  using game_activity::artwork::Artwork;
  // Drawing leaves an Artwork in the context under its id, so the cards must be drawn before this
  // check. An entry without a path, and none for the local executable, shows that user 7's card
  // ignored the game running here.
  EXPECT_NE(h.ctx().get_temp<Artwork>(game_activity::artwork::artwork_id("g", std::nullopt)),
            nullptr);
  EXPECT_EQ(h.ctx().get_temp<Artwork>(
                game_activity::artwork::artwork_id("g", std::filesystem::path(mine.exe))),
            nullptr);
}

} // namespace
