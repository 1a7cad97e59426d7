// The "Game activity" page of the settings window (`GameActivityUi::settings`, drawn under the
// window's header): detection and sharing switches, the server's confirmation, the running game
// to show, hidden games and the user's own catalog. The page keeps nothing of its own: it edits
// the state's preferences and saves them in the frame of the change; a failed save stays on the
// page with "Retry saving" until one succeeds.
#pragma once

#include <optional>
#include <string_view>

namespace ui::toolkit {
class Ui;
}

namespace game_activity {

struct GameRowClicks {
  bool primary = false;
  bool secondary = false;
};

// One row of the page: a faint rounded frame across the width with the bold title, the grey
// detail when given, and the primary button with the secondary one when given. `key` names the
// row among its neighbours (its widgets' ids and the probes' "{key}-primary" / "{key}-secondary").
GameRowClicks game_row(ui::toolkit::Ui &ui, std::string_view key, std::string_view title,
                       std::optional<std::string_view> detail, std::string_view primary,
                       std::optional<std::string_view> secondary);

} // namespace game_activity
