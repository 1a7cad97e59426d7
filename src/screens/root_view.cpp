// The root view: what the main window shows inside its root frame every frame.
#include "app/messenger_app.hpp"

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {

void MessengerApp::show(FrameHost &host, ui::toolkit::Ui &ui) {
  const double now = host.now();
  if (!first_frame_time) first_frame_time = now;

  if (!core) {
    ui.add_space(24);
    ui.heading("Core startup failed");
    ui.label(status);
  }
  schedule_repaint(host, now);
}

} // namespace app
