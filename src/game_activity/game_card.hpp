// The card of a game someone plays: artwork, name, time in game, platform, state and whether it
// was detected automatically. One painter for the profile windows (full) and the member and
// contact rows (compact); cards keep no state, and a shown card asks for the repaint that moves
// its clock on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/game_activity.hpp"

namespace ui::toolkit {
class Ui;
}

namespace game_activity {

// Hours (not limited to 24), minutes and seconds, two digits at least: 3725 gives "01:02:05".
std::string elapsed_text(std::uint32_t seconds);
std::string_view platform_name(client_core::game_activity::GamePlatform platform);
std::string_view state_label(client_core::game_activity::GameState state, bool english);

// Compact, or an area under 210 points wide, takes the small artwork; the name keeps its size.
void draw_card(ui::toolkit::Ui &ui, bool english,
               const client_core::game_activity::GameActivity &activity, bool compact,
               const std::optional<std::filesystem::path> &executable);

class GameActivityUi;

// Who has a card to show now, ascending: the other users with an unexpired activity, and the own
// id while a game of one's own is selected. Blocked users are the caller's to leave out.
std::vector<int64_t> users_with_cards(const GameActivityUi &games, std::optional<int64_t> own_id);
// A user's card: nothing for a blocked user, the own local card for the signed-in user, else the
// user's current remote activity without an executable path. Compact under member and contact
// rows, full in the user card window. Whether a card was drawn.
bool member_card(const GameActivityUi &games, ui::toolkit::Ui &ui, bool english, int64_t user,
                 std::optional<int64_t> own_id, bool blocked, bool compact = true);

} // namespace game_activity
