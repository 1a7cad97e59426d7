// The settings window: its frame, the page transition, one scroll area per page and the
// dispatch to the page functions.
#include "screens/settings_window.hpp"

#include <cmath>
#include <string>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/layer_window.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/transitions.hpp"

namespace screens::settings_window {

namespace st = app::update_state::status;

// The clamp keeps the result within 0..`slide_points` for any progress outside 0..1. For progress
// 0.3 it is 0.7 x 8 x 32 = 179.2, rounded to 179, and 179 / 32 = 5.59375 points.
float slide_offset(float progress) {
  const float p = std::clamp(progress, 0.0f, 1.0f);
  return std::round((1.0f - p) * slide_points * 32.0f) / 32.0f;
}

// Rounds instead of cutting off, because steps of 0.05 have no exact float: 1.15f is slightly
// below 1.15, so the product is just under 115 and a plain cast would show "114%".
std::string percent_text(float scale) {
  return std::to_string(std::lround(static_cast<double>(scale) * 100.0)) + "%";
}

// The two texts are views of string literals and the version is a string of its own, so the result
// stays valid after `status` changes. Two results share the English key "Ready"; the Russian text
// and the version tell them apart.
UpdateRowText update_row_text(const app::update_state::UpdateStatus &status) {
  const auto trimmed = [](const std::string &version) {
    return std::string(common::utf8::trim(version));
  };
  if (std::holds_alternative<st::Checking>(status)) return {"Checking...", "Проверка...", {}};
  if (std::holds_alternative<st::UpToDate>(status)) return {"Up to date", "Актуальная", {}};
  if (const auto *a = std::get_if<st::Available>(&status))
    return {"Available", "Доступна", trimmed(a->manifest.version)};
  if (std::holds_alternative<st::Downloading>(status)) return {"Downloading...", "Загрузка...", {}};
  if (const auto *r = std::get_if<st::Ready>(&status))
    return {"Ready", "Готова", trimmed(r->downloaded.manifest.version)};
  if (std::holds_alternative<st::Installing>(status)) return {"Installing...", "Установка...", {}};
  if (std::holds_alternative<st::Failed>(status)) return {"Error", "Ошибка", {}};
  // Reached by a state that none of the tests above names, so a new alternative of the status
  // shows this text until it gets a line of its own.
  return {"Ready", "Готово", {}};
}

} // namespace screens::settings_window

namespace app {

namespace settings_ui = screens::settings_window;
namespace wl = screens::window_layer;
using screens::SettingsPage;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

namespace {

// The outer size less the system frame's margins.
constexpr float body_width = settings_ui::window_width - 32.0f;
constexpr float body_height = settings_ui::window_height - 28.0f;

} // namespace

void MessengerApp::settings_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  // A closed window runs none of the code below, so no page is laid out and no transition is
  // advanced.
  if (!surfaces.settings_window) return;
  const std::string title = tr("Настройки", "Settings");
  const bool open = wl::show_layer_window(
      ctx,
      {.key = settings_ui::window_key,
       .title = title,
       .width = body_width,
       .height = body_height,
       .max_width = body_width},
      [&](Ui &body) {
        // Centres the content column in the body: 460 - 32 = 428 points less 420 leaves 4 on each
        // side. The height is kept at 1 or more when the body has no room.
        const Rect content = Rect::from_min_size(
            {body.cursor().min.x + (body_width - settings_ui::content_width) / 2,
             body.cursor().min.y},
            {settings_ui::content_width, std::max(1.0f, body.available_size().y)});
        Ui inner = body.child_ui(content, ui::toolkit::Layout::top_down(),
                                 body.id().with("settings-content"));
        // The slide pushes the page down by up to 8 points; the clip keeps what it draws inside
        // the content area and inside whatever already clips the body.
        inner.set_clip_rect(content.intersected(body.clip_rect()));
        // Taken once per frame. The page functions work with `window_layer.settings_page` itself,
        // and this copy keeps the transition, the scroll area's salt and the dispatch on one page
        // even if the stored value changes while the page is drawn.
        const SettingsPage page = window_layer.settings_page;
        const float progress =
            ui::transitions::section_progress(inner, settings_ui::transition_id, page);
        // Added ahead of the scroll area, whose height limit is taken from the space left after
        // it.
        inner.add_space(settings_ui::slide_offset(progress));
        const std::string salt = "settings-page-" + std::to_string(static_cast<int>(page));
        ui::toolkit::ScrollArea::vertical()
            .id_salt(salt)
            .max_height(std::max(64.0f, inner.available_size().y))
            .auto_shrink(false)
            .show(inner, [&](Ui &page_ui) { settings_page_contents(page_ui, page, now); });
        // The page was drawn in a child with a rectangle of its own, so the body is told here how
        // much space that took.
        body.allocate_space(content.size());
      });
  // The flag is cleared after the call has returned. The repaint request then brings a frame in
  // which the early return at the top leaves the window out.
  if (!open) {
    surfaces.settings_window = false;
    ctx.request_repaint();
  }
}

void MessengerApp::settings_page_contents(Ui &ui, SettingsPage page, double now) {
  // For the pages whose functions draw just their controls; a page such as the transfer page draws
  // its own header. The texts go Russian first, as in `tr`.
  const auto header = [&](std::string_view russian, std::string_view english_text) {
    settings_rows::settings_page_header(ui, tr(russian, english_text), tr("Назад", "Back"),
                                        window_layer.settings_page);
  };
  // Each named page returns from its case, so just `main` and values without a case reach the call
  // at the end. A new page needs a case here, or it shows the main page.
  switch (page) {
  case SettingsPage::game_activity:
    header("Игровая активность", "Game activity");
    game_activity_settings(ui);
    return;
  case SettingsPage::auto_delete:
    header("Автоудаление сообщений", "Auto-delete messages");
    auto_delete_controls(ui, std::nullopt, true);
    return;
  case SettingsPage::sound_and_camera:
    header("Звук и камера", "Sound and camera");
    sound_camera_settings_content(ui);
    return;
  case SettingsPage::scale:
    settings_scale_page(ui);
    return;
  case SettingsPage::language:
    settings_language_page(ui);
    return;
  case SettingsPage::privacy:
    settings_privacy_page(ui);
    return;
  case SettingsPage::security:
    settings_security_page(ui, now);
    return;
  case SettingsPage::device_storage:
    settings_device_storage_page(ui);
    return;
  case SettingsPage::personal_data:
    settings_personal_data_page(ui);
    return;
  case SettingsPage::pin_and_passkeys:
    settings_pin_page(ui, now);
    return;
  case SettingsPage::chat_folders:
    settings_chat_folders_page(ui);
    return;
  case SettingsPage::screen_recording:
    settings_screen_recording_page(ui);
    return;
  case SettingsPage::emoji:
    settings_emoji_page(ui);
    return;
  case SettingsPage::client_preferences:
    settings_client_preferences_page(ui);
    return;
  case SettingsPage::styles:
    settings_styles_page(ui);
    return;
  case SettingsPage::main:
    break;
  }
  // The main page, and whatever value a newer build may have left.
  settings_main_page(ui);
}

} // namespace app
