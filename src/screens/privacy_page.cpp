// The privacy page of the settings window: the hub of the security, personal data and game
// activity pages. Opening the security page first refreshes the blocked users it counts, on the
// interface thread.
#include "app/messenger_app.hpp"
#include "ui/settings_rows.hpp"

namespace app {

using screens::SettingsPage;
using ui::icons::AppIcon;
using ui::toolkit::Ui;

void MessengerApp::settings_privacy_page(Ui &ui) {
  SettingsPage &page = window_layer.settings_page;
  settings_rows::settings_page_header(ui, tr("Конфиденциальность", "Privacy"), tr("Назад", "Back"),
                                      page);
  ui.add_space(16.0f);
  if (settings_rows::settings_nav_row(
          ui, AppIcon::privacy, tr("Безопасность", "Security"),
          tr("Вход, код-пароль и блокировки", "Login, PIN and blocked users"))
          .clicked) {
    refresh_blocked_users();
    page = SettingsPage::security;
  }
  if (settings_rows::settings_nav_row(ui, AppIcon::user, tr("Персональные данные", "Personal data"),
                                      tr("Кто видит данные профиля", "Who can see profile data"))
          .clicked)
    page = SettingsPage::personal_data;
  if (settings_rows::settings_nav_row(
          ui, AppIcon::game, tr("Игровая активность", "Game activity"),
          tr("Обнаружение игр, каталог и видимость", "Detection, catalog and visibility"))
          .clicked)
    page = SettingsPage::game_activity;
}

} // namespace app
