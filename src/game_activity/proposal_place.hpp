// Where the "Add detected game?" card goes this frame: inside the main window while the user
// looks at it, else the desktop widget, so that a user inside a game still sees the question.
#pragma once

#include "ui/frame_host.hpp"

namespace game_activity {

struct ProposalTarget {
  bool visible = false;
  bool focused = false;
};

// Visible: not suppressed, and neither minimised nor occluded as far as the window says. Focused:
// the window's focus, else the toolkit's input focus.
ProposalTarget proposal_target(const app::ViewportInfo &viewport, bool input_focused,
                               bool suppressed);

enum class ProposalPlace { none, in_app, desktop_widget };

// `embedded`: extra windows are drawn inside the main window, so an unfocused main window still
// shows its own card, and a hidden one shows none.
ProposalPlace proposal_place(ProposalTarget target, bool embedded);

} // namespace game_activity
