// A contact's games as their fetched profile lists them, kept beside what the realtime channel
// tells (`GameActivityUi::remote`), and the contact's current game. Interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "game_activity/game_activity_ui.hpp"

namespace game_activity {

// Each valid game counts for its own time to live (at most the realtime lifetime); nothing is
// announced.
void receive_profile(GameActivityUi &state, int64_t contact,
                     const std::vector<client_core::game_activity::ActiveGame> &games,
                     Instant now = std::chrono::steady_clock::now());
// The contact's newest activity that has not expired.
std::optional<client_core::game_activity::GameActivity>
remote_activity(const GameActivityUi &state, int64_t contact,
                Instant now = std::chrono::steady_clock::now());

} // namespace game_activity
