// The settings window's main page: the signed-in user's card, the rows that open the other
// pages, the two switches kept in the install options, the update row and the version line (a
// click on which opens the read-only "Database" window).
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/autostart.hpp"
#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "screens/secondary_windows.hpp"
#include "screens/settings_window.hpp"
#include "screens/version_line.hpp"
#include "ui/avatars.hpp"
#include "ui/chat_rows.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toggle_rows.hpp"

namespace app {

namespace settings_ui = screens::settings_window;
namespace st = update_state::status;
using screens::SettingsPage;
using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Sense;
using ui::toolkit::Ui;

namespace {

// The avatar centre in settings_profile_card is placed at 36, half of this height, so a new height
// has to move that offset as well.
constexpr float kCardHeight = 72.0f;
// Longer names and usernames are cut; the card's clip keeps what is left inside it.
constexpr std::size_t kCardTextChars = 48;

// A navigation row the probe knows by `id`; true when it was clicked.
bool probed_nav_row(Ui &ui, std::string_view id, AppIcon icon, std::string_view title,
                    std::string_view subtitle) {
  // The row is drawn and recorded before the click is read, so the probe gets an entry under `id`
  // on every frame the row is shown, clicked or not.
  const auto response = settings_rows::settings_nav_row(ui, icon, title, subtitle);
  ui::probe::record(ui.ctx(), id, response);
  return response.clicked;
}

// Stores one switch under `key`. The caller has already changed its own flag, so this call just
// carries the value into the install options.
void set_install_option(std::string_view key, bool value) {
  // Write failures are ignored: the running program keeps the new value.
  (void)install_options::update_install_options([&](install_options::Options &options) {
    // Adds the key when it is absent and replaces its value when it is present; the other options
    // stay as they were handed to the callback.
    options.insert_or_assign(std::string(key), value);
  });
}

} // namespace

// Needs `active_profile` to be set, since it is dereferenced without a check; settings_main_page
// tests it before the call. The card takes one block of layout space and everything on it is
// painted at offsets from that block's corner, so long text cannot push the rows below.
void MessengerApp::settings_profile_card(Ui &ui) {
  const client_core::models::UserProfile &profile = *active_profile;
  const Rect card = ui.allocate_space({ui.available_size().x, kCardHeight});
  ui::toolkit::Painter painter = ui.painter();
  // Intersecting with the current clip keeps a partly scrolled card inside the visible area; the
  // card's rectangle alone would let it paint past that area.
  painter.set_clip_rect(card.intersected(ui.clip_rect()));
  const std::string name = profile.display_name();
  const auto texture =
      screens::avatars::avatar_texture_from_cache(avatar_cache, ui.ctx(), profile.avatar_path);
  screens::avatars::paint_avatar_with_texture(painter, name, texture, false,
                                              {card.min.x + 36.0f, card.min.y + 36.0f}, 28.0f);
  const float x = card.min.x + 76.0f;
  float y = card.min.y + 7.0f;
  const FontId name_font{17.0f, FontFamily::named(ui::emoji_fonts::kSansBold)};
  // The painted rectangle is kept because the username line is placed under the name's real bottom
  // edge.
  const Rect name_rect =
      painter.text({x, y}, {0.0f, 0.0f}, screens::chat_rows::one_line_text(name, kCardTextChars),
                   name_font, settings_ui::text_colour);
  // With no painted name there is no bottom edge to measure, so a fixed step of 22 is used. From
  // the start at 7 this gives 29, the same place as under a name 20 points high (7 + 20 + 2).
  y = name_rect.is_nothing() ? y + 22.0f : name_rect.max.y + 2.0f;
  paint_gradient_text(painter,
                      screens::chat_rows::one_line_text(profile.username_label(), kCardTextChars),
                      FontId{12.5f, FontFamily::proportional()},
                      name_effect_ui::username_paint_from_value(profile.username_color), x, y);
  // A fixed step, as the height of the username line is not measured. With the username at 29 the
  // id line starts at 47, which leaves 25 points of the card for it.
  y += 18.0f;
  // The id is optional, and a profile without one shows the pending text. Neither string goes
  // through `tr`, so this line reads the same in both languages.
  const std::string id_line = profile.public_user_id
                                  ? "USER_ID=" + std::to_string(*profile.public_user_id)
                                  : std::string("USER_ID pending");
  painter.text({x, y}, {0.0f, 0.0f}, id_line, FontId{12.0f, FontFamily::proportional()},
               settings_ui::secondary_colour);
  ui.add_space(24.0f);
}

// Runs on each frame the page is shown: it draws the rows in order and acts on a click right where
// its row is drawn. A click that picks another page does not return early, so the rest of this
// page is still drawn in that frame.
void MessengerApp::settings_main_page(Ui &ui) {
  ui::toolkit::Context &ctx = ui.ctx();
  // A reference, so the assignments to `page` below change the window's own state.
  SettingsPage &page = window_layer.settings_page;
  if (active_profile) settings_profile_card(ui);

  // Unlike the rows below it, this one raises a window flag and leaves the settings page where it
  // is.
  if (probed_nav_row(ui, "settings-profile", AppIcon::user, tr("Мой профиль", "My profile"),
                     tr("Перейти к данным аккаунта", "Open account details")))
    surfaces.profile_window = true;
  if (probed_nav_row(ui, "settings-scale", AppIcon::panel, tr("Масштаб", "Scale"),
                     settings_ui::percent_text(interface_scale)))
    page = SettingsPage::scale;
  if (probed_nav_row(ui, "settings-language", AppIcon::language, tr("Язык", "Language"),
                     english() ? "English" : "Русский"))
    page = SettingsPage::language;
  if (probed_nav_row(ui, "settings-privacy", AppIcon::privacy, tr("Конфиденциальность", "Privacy"),
                     tr("Кто видит данные профиля", "Profile visibility")))
    page = SettingsPage::privacy;
  if (probed_nav_row(ui, "settings-chat-folders", AppIcon::archive,
                     tr("Папки с чатами", "Chat folders"),
                     tr("Организация списка чатов", "Organize the chat list"))) {
    // Reloading belongs to the click, not to drawing, so it is not repeated on each frame, and it
    // is called before the page changes.
    reload_chat_folders();
    page = SettingsPage::chat_folders;
  }
  if (probed_nav_row(ui, "settings-sound", AppIcon::sound, tr("Звук и камера", "Sound and camera"),
                     tr("Устройства и звонки", "Devices and calls")))
    page = SettingsPage::sound_and_camera;
  if (probed_nav_row(ui, "settings-screen-recording", AppIcon::screensharing,
                     tr("Запись экрана", "Screen recording"),
                     tr("Папка и сочетания клавиш", "Folder and shortcuts")))
    page = SettingsPage::screen_recording;
  if (probed_nav_row(ui, "settings-device-storage", AppIcon::data,
                     tr("Память устройства", "Device storage"),
                     tr("Кэш и автоочистка", "Cache and cleanup")))
    page = SettingsPage::device_storage;
  if (probed_nav_row(ui, "settings-emoji", AppIcon::emoji, tr("Emoji и GIF", "Emoji and GIFs"),
                     tr("Теги emoji и сохранённые GIF", "Emoji tags and saved GIFs")))
    page = SettingsPage::emoji;
  if (probed_nav_row(ui, "settings-transfer", AppIcon::update,
                     tr("Перенос настроек", "Transfer settings"),
                     tr("Получить данные другого клиента", "Get data from another client")))
    page = SettingsPage::client_preferences;
  if (probed_nav_row(ui, "settings-styles", AppIcon::selections,
                     tr("Настройка стилей", "Style settings"),
                     tr("Цвета сообщений и username", "Message and username colors")))
    page = SettingsPage::styles;

  const std::string off = tr("Выключено", "Off");
  const std::string on = tr("Включено", "On");
  // The switch works on `auto_updates` itself, so the flag already holds the new value when
  // `changed` is read.
  const auto updates_switch = toggle_rows::labeled_toggle_styled(
      ui, tr("Обновлять автоматически", "Update automatically"), off, on, auto_updates, false);
  ui::probe::record(ctx, "settings-auto-updates", updates_switch);
  if (updates_switch.changed) {
    // Both directions are stored. Switching off does nothing more here, while switching on goes on
    // to act at once.
    set_install_option(install_options::key::auto_updates_selected, auto_updates);
    if (auto_updates) {
      // An update that is already known starts downloading straight away. In any other state the
      // time of the next check is set to 0 and no check is started from here.
      if (const auto *available = std::get_if<st::Available>(&update.status))
        start_update_download(available->manifest);
      else
        next_update_check = 0;
    }
  }

  // The switch gets a copy because the change can be refused. If `autostart` is false and turning
  // it on fails, the copy is true for this frame, the flag stays false, and the next frame draws
  // the switch as off again.
  bool autostart_shown = autostart;
  const auto autostart_switch = toggle_rows::labeled_toggle_styled(
      ui, tr("Автозапуск", "Auto start"), off, on, autostart_shown, false);
  ui::probe::record(ctx, "settings-auto-start", autostart_switch);
  if (autostart_switch.changed) {
    // A refused change touches neither the flag nor the option files.
    if (auto changed = autostart::set_app_autostart(autostart_shown); changed) {
      autostart = autostart_shown;
      set_install_option(install_options::key::auto_start_selected, autostart);
    } else {
      // The error text goes to the application's `status`, not to the update state.
      status = changed.error();
    }
  }

  const settings_ui::UpdateRowText row = settings_ui::update_row_text(update.status);
  std::string subtitle = tr(row.russian, row.english);
  // The space is added together with the version, so a state without one leaves no trailing blank.
  if (!row.version.empty()) subtitle += " " + row.version;
  if (probed_nav_row(ui, "settings-update", AppIcon::update,
                     tr("Проверить обновления", "Check for updates"), subtitle)) {
    // The click follows the state held in the variant: an available update is downloaded, a ready
    // one is handed to the installer, and every other state leads to start_update_check.
    if (const auto *available = std::get_if<st::Available>(&update.status))
      start_update_download(available->manifest);
    else if (const auto *ready = std::get_if<st::Ready>(&update.status))
      launch_update_installer(ready->downloaded, ctx.input().time);
    else
      start_update_check(ctx.input().time);
  }

  ui.add_space(8.0f);
  const std::string version = screens::splash::version_line();
  const FontId version_font{12.0f, FontFamily::proportional()};
  // The response covers the full width and a height of 18, so a click beside the text counts too.
  const auto version_row =
      ui.allocate_response({ui.available_size().x, 18.0f}, Sense::click_only());
  // The 0.5 anchor makes the given y the middle of the text, which centres the line in the row.
  ui.painter().text({version_row.rect.min.x, version_row.rect.center().y}, {0.0f, 0.5f}, version,
                    version_font, settings_ui::secondary_colour);
  ui::probe::record(ctx, "settings-version", version_row);
  // The flag sits in state looked up through the context and is only ever set here, so further
  // clicks leave it true.
  if (version_row.clicked) screens::secondary_windows::state(ctx).database_window_open = true;
}

} // namespace app
