// The "Add detected game?" card inside the main window, in its bottom-right corner.
#include "game_activity/game_activity_ui.hpp"

#include "game_activity/proposal_place.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"

namespace game_activity {

// Runs the whole question for one frame: place, record, drawing, answer. With no place in the
// window or no pending card it returns before a window is made.
void GameActivityUi::show_proposal(ui::toolkit::Context &ctx, const app::ViewportInfo &viewport,
                                   bool english, bool suppressed) {
  const ProposalTarget target = proposal_target(viewport, ctx.input().focused, suppressed);
  if (proposal_place(target, false) != ProposalPlace::in_app) return;
  const auto card = proposal_widget(ctx, english);
  if (!card) return;
  const std::string_view title = proposal_title(card->english());
  ui::toolkit::FloatingWindow window = ui::system_windows::window(ctx, title);
  window.id(ui::toolkit::Id::from_text("game-proposal-window"))
      .anchor({1.0f, 1.0f}, {-16.0f, -16.0f})
      .default_width(390.0f);
  // Filled by the drawing callback and acted on only after the window is done, so the proposal is
  // not resolved while its card is still being drawn.
  std::optional<bool> answer;
  ui::system_windows::show_window(std::move(window), ctx, [&](ui::toolkit::Ui &ui) {
    answer = ProposalWidget::paint(*card, ui, ui.max_rect());
  });
  if (answer) resolve_proposal(ctx, card->path, *answer);
}

} // namespace game_activity
