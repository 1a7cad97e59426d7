// The privacy page of the settings window: the hub of the security, personal data and game
// activity pages. Opening the security page first refreshes the blocked users it counts, on the
// interface thread.
#include "app/messenger_app.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"

namespace app {

using screens::SettingsPage;
using ui::icons::AppIcon;
using ui::toolkit::Ui;

namespace {

// A navigation row the probe knows by `id`; true when it was clicked.
bool privacy_row(Ui &ui, std::string_view id, AppIcon icon, std::string_view title,
                 std::string_view subtitle) {
  const auto response = settings_rows::settings_nav_row(ui, icon, title, subtitle);
  ui::probe::record(ui.ctx(), id, response);
  return response.clicked;
}

} // namespace

void MessengerApp::settings_privacy_page(Ui &ui) {
  SettingsPage &page = window_layer.settings_page;
  settings_rows::settings_page_header(ui, tr("Конфиденциальность", "Privacy"), tr("Назад", "Back"),
                                      page);
  ui.add_space(16.0f);
  if (privacy_row(ui, "privacy-security", AppIcon::privacy, tr("Безопасность", "Security"),
                  tr("Вход, код-пароль и блокировки", "Login, PIN and blocked users"))) {
    refresh_blocked_users();
    page = SettingsPage::security;
  }
  if (privacy_row(ui, "privacy-personal-data", AppIcon::user,
                  tr("Персональные данные", "Personal data"),
                  tr("Кто видит данные профиля", "Who can see profile data")))
    page = SettingsPage::personal_data;
  if (privacy_row(ui, "privacy-game-activity", AppIcon::game,
                  tr("Игровая активность", "Game activity"),
                  tr("Обнаружение игр, каталог и видимость", "Detection, catalog and visibility")))
    page = SettingsPage::game_activity;
}

} // namespace app
