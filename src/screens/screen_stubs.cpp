// Screens and window-layer steps whose own source has not landed yet: each draws nothing (the
// splash paints only the background the root view laid). A line goes when its screen arrives.
#include "app/messenger_app.hpp"

namespace app {

using ui::toolkit::Rect;
using ui::toolkit::Ui;

void MessengerApp::chat_info_side_panel(Ui &, Rect, double) {}
void MessengerApp::attachment_menu_contents(Ui &, double) {}
void MessengerApp::attachment_drop_overlay(Ui &, Rect, double, std::size_t) {}

void MessengerApp::new_chat_window(Ui &, double) {}
void MessengerApp::settings_window(Ui &, double) {}
void MessengerApp::subscription_window(Ui &, double) {}
void MessengerApp::chat_export_window(Ui &, double) {}
void MessengerApp::contacts_picker_window(Ui &, int, double) {}
void MessengerApp::report_window(Ui &, double) {}
void MessengerApp::attachment_viewer_layer(Ui &, double) {}

} // namespace app
