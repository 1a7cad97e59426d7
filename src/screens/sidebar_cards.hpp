// The cards of the sidebar's chat list, shared with the panels that take the list's place (the
// voice rooms of a channel).
#pragma once

#include <cstdint>
#include <utility>

#include "client_core/models.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
class MessengerApp;
}

namespace app::sidebar_cards {

inline constexpr float row_height = 72.0f;

struct CardColours {
  ui::toolkit::Color32 title, secondary, accent;
};

// The rounded card of a row, lifted and grown a little while hovered: the card as painted and
// the colours of the texts on it.
std::pair<ui::toolkit::Rect, CardColours> paint_chat_card(ui::toolkit::Ui &ui,
                                                          ui::toolkit::Rect row,
                                                          const ui::toolkit::Response &response,
                                                          bool selected, bool dark);

// A chat's row as the list draws it: card, avatar, title, age, preview, badge and mute mark.
ui::toolkit::Response chat_row(MessengerApp &app, ui::toolkit::Ui &ui, ui::toolkit::Rect rect,
                               const client_core::models::Chat &chat, int64_t now_unix);

} // namespace app::sidebar_cards
