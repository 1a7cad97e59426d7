// The poll card drawn in place of a poll message's bubble. Interface thread.
#pragma once

#include "screens/message_bubble.hpp"
#include "shared/polls.hpp"

namespace app {
class MessengerApp;
}

namespace poll_ui {

struct PollUi;

// Draws the card of `message` in `row` (its question, options in display order, results, votes
// and deadline), takes in its finished request and, only while it is on screen and has a server
// id, starts the next one. Returns the height the card took with its space around; the timeline
// gives the row that height from the next frame on.
float bubble(ui::toolkit::Ui &ui, app::MessengerApp &app,
             const client_core::models::Message &message,
             const shared::polls::PollDefinition &definition, bool english, PollUi &polls,
             ui::toolkit::Vec2 max_size, const screens::message_bubble::BubbleFrame &style,
             ui::toolkit::Rect row, screens::message_bubble::MessageBubbleResponse &out);

// The row height a card asks for: the last drawn one, or a guess before it was drawn.
float card_height(ui::toolkit::Context &ctx, const client_core::models::Message &message,
                  std::size_t options);

} // namespace poll_ui
