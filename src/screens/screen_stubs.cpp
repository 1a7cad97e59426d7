// Screens and window-layer steps whose own source has not landed yet: each draws nothing (the
// splash paints only the background the root view laid). A line goes when its screen arrives.
#include "app/messenger_app.hpp"
#include "ui/settings_rows.hpp"

namespace app {

using ui::toolkit::Rect;
using ui::toolkit::Ui;

// Settings pages: their header and back button until their owners draw them.
void MessengerApp::settings_styles_page(Ui &ui) {
  settings_rows::settings_page_header(ui, tr("Настройка стилей", "Style settings"),
                                      tr("Назад", "Back"), window_layer.settings_page);
}
void MessengerApp::game_activity_settings(Ui &) {}

} // namespace app
