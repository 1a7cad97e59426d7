/*
 * Reduces window state to visibility and focus, then picks where a proposal appears.
 */
#include "game_activity/proposal_place.hpp"

namespace game_activity {

// Unknown minimized or occluded flags count as false; unknown focus falls back to `input_focused`.
ProposalTarget proposal_target(const app::ViewportInfo &viewport, bool input_focused,
                               bool suppressed) {
  return {!suppressed && !viewport.minimized.value_or(false) && !viewport.occluded.value_or(false),
          viewport.focused.value_or(input_focused)};
}

ProposalPlace proposal_place(ProposalTarget target, bool embedded) {
  if (target.visible && (target.focused || embedded)) return ProposalPlace::in_app;
  if (embedded) return ProposalPlace::none;
  return ProposalPlace::desktop_widget;
}

} // namespace game_activity
