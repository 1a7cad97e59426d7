// The game-activity state's owner, connection and contacts' activities, on a clock the test moves.
#include <gtest/gtest.h>

#include "game_activity/game_activity_ui.hpp"

namespace {

using namespace std::chrono_literals;
using client_core::game_activity::GameActivity;
using game_activity::GameActivityUi;
using game_activity::Instant;

const std::string device_a = "0d6f3a0e-1b2c-4d5e-8f90-a1b2c3d4e5f6";
const std::string device_b = "1d6f3a0e-1b2c-4d5e-8f90-a1b2c3d4e5f6";

GameActivity game(std::string id) {
  GameActivity g;
  g.game_id = id;
  g.name = "Game " + id;
  return g;
}

class GameActivityUiTest : public ::testing::Test {
protected:
  Instant now{std::chrono::hours(1)};
  GameActivityUi state{[this] { return now; }};
};

TEST_F(GameActivityUiTest, ANewOwnerStartsFromTheEmptyState) {
  state.set_owner(1);
  state.set_connection(4);
  state.preferences.notify_contacts_playing = false;
  (void)state.receive(7, device_a, game("g"));
  state.set_owner(1); // the same owner changes nothing
  EXPECT_EQ(state.connection, 4U);
  EXPECT_EQ(state.remote.size(), 1U);

  state.set_owner(2);
  EXPECT_EQ(state.owner, 2);
  EXPECT_FALSE(state.connection);
  EXPECT_TRUE(state.remote.empty());
  EXPECT_TRUE(state.preferences.notify_contacts_playing);
  // The clock stays the test's.
  state.socket_connected();
  EXPECT_EQ(state.socket_connected_at, now);
  state.set_owner(std::nullopt);
  EXPECT_FALSE(state.owner);
}

TEST_F(GameActivityUiTest, ConnectionChangesForgetWhatWasPublished) {
  state.set_owner(1);
  state.socket_connected();
  EXPECT_EQ(state.socket_connected_at, now);
  state.set_connection(3); // the ready signal
  state.published = game("mine");
  state.sent_at = now;
  state.set_connection(3); // the same session: kept
  EXPECT_TRUE(state.published);

  state.set_connection(4);
  EXPECT_FALSE(state.published);
  EXPECT_FALSE(state.sent_at);
  EXPECT_EQ(state.connection, 4U);

  (void)state.receive(7, device_a, game("g"));
  state.published = game("mine");
  now += 1s;
  state.socket_connected(); // a new socket: back to waiting, contacts forgotten
  EXPECT_FALSE(state.connection);
  EXPECT_FALSE(state.published);
  EXPECT_TRUE(state.remote.empty());
  EXPECT_EQ(state.socket_connected_at, now);

  state.set_connection(5);
  (void)state.receive(7, device_a, game("g"));
  state.set_connection(std::nullopt); // a restart or an error
  EXPECT_FALSE(state.connection);
  EXPECT_FALSE(state.socket_connected_at);
  EXPECT_TRUE(state.remote.empty());
}

TEST_F(GameActivityUiTest, AContactStartingAGameIsAnnouncedOnce) {
  state.set_owner(1);
  EXPECT_EQ(state.receive(7, device_a, game("g")), game("g"));
  // The same game on another device of the contact, or again: no news.
  EXPECT_FALSE(state.receive(7, device_b, game("g")));
  EXPECT_FALSE(state.receive(7, device_a, game("g")));
  EXPECT_EQ(state.remote.size(), 2U);
  // Another game is.
  EXPECT_EQ(state.receive(7, device_b, game("h")), game("h"));
  // The own account never is.
  EXPECT_FALSE(state.receive(1, device_a, game("g")));
  // Stopping on one device removes only that device's entry.
  EXPECT_FALSE(state.receive(7, device_a, std::nullopt));
  EXPECT_FALSE(state.remote.contains({7, device_a}));
  EXPECT_TRUE(state.remote.contains({7, device_b}));
  EXPECT_EQ(state.heard_at.at(7), now);
}

TEST_F(GameActivityUiTest, AnActivityCountsForFortySeconds) {
  state.set_owner(1);
  ASSERT_TRUE(state.receive(7, device_a, game("g")));
  EXPECT_EQ(state.remote.at({7, device_a}).expires_at, now + 40s);
  now += 39s;
  EXPECT_FALSE(state.receive(7, device_b, game("g")));
  now += 40s; // both copies have expired: the game is news again
  EXPECT_TRUE(state.receive(7, device_a, game("g")));
}

TEST_F(GameActivityUiTest, NothingIsAnnouncedWithoutAnOwnerOrWithNoticesOff) {
  EXPECT_FALSE(state.receive(7, device_a, game("g")));
  state.set_owner(1);
  state.preferences.notify_contacts_playing = false;
  EXPECT_FALSE(state.receive(8, device_a, game("g")));
  EXPECT_EQ(state.remote.size(), 1U);
}

} // namespace
