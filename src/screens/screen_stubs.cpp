// Screens and window-layer steps whose own source has not landed yet: each draws nothing (the
// splash paints only the background the root view laid). A line goes when its screen arrives.
#include "app/messenger_app.hpp"

namespace app {

using ui::toolkit::Ui;

// Settings pages until their owners draw them.
void MessengerApp::game_activity_settings(Ui &) {}

} // namespace app
