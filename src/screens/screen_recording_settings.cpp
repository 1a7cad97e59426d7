// The "Screen recording" page of the settings window: the folder recordings go to, the start
// button of the call window, the desktop recording widget and the three recording shortcuts.
// Every change is saved at once. The folder chooser runs on a worker, so the page keeps drawing
// while the desktop's dialog is open.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/job_slot.hpp"
#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "app/worker_start.hpp"
#include "common/utf8.hpp"
#include "screens/folder_pick.hpp"
#include "ui/buttons.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

using ui::toolkit::Color32;
using ui::toolkit::Ui;

constexpr Color32 recording_note_colour = Color32::from_rgb(108, 119, 132);

void start_recording_folder_pick(MessengerApp &app) {
  recording_ui::RecordingUi &r = app.recording;
  start_folder_pick(app, app.tr("Папка для записей", "Recording folder"),
                    r.preferences.directory().string(), r.folder_pick);
}

void take_folder_pick(MessengerApp &app, double now) {
  recording_ui::RecordingUi &r = app.recording;
  if (!r.folder_pick) return;
  auto polled = poll_once(r.folder_pick);
  auto *answer = std::get_if<FolderAnswer>(&polled);
  if (answer == nullptr) return; // still open, or the dialog's thread went without an answer
  if (!*answer) {
    app.show_toast(answer->error(), now);
    return;
  }
  if (!**answer) return; // cancelled
  r.preferences.stored_directory = std::filesystem::path(***answer);
  r.save_preferences();
}

// Creates the folder with its missing parents and opens it in the desktop's file manager.
std::expected<void, std::string> open_recording_folder(const std::filesystem::path &folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return platform_adapter::open_path_with_system(folder);
}

} // namespace

void MessengerApp::settings_screen_recording_page(Ui &ui) {
  recording_ui::RecordingUi &r = recording;
  const double now = ui.ctx().input().time;
  take_folder_pick(*this, now);

  settings_rows::settings_page_header(ui, tr("Запись экрана", "Screen recording"),
                                      tr("Назад", "Back"), window_layer.settings_page);
  ui.label(tr("Папка сохранения", "Save folder"));
  std::string shown;
  common::utf8::append_valid(shown, r.preferences.directory().string());
  ui.label(shown);
  ui.horizontal([&](Ui &row) {
    if (buttons::text_button(row, tr("Выбрать папку", "Choose folder"), !r.folder_pick,
                             "recording-folder-pick")
            .clicked)
      start_recording_folder_pick(*this);
    if (buttons::text_button(row, tr("Открыть папку", "Open folder"), true, "recording-folder-open")
            .clicked)
      if (auto opened = open_recording_folder(r.preferences.directory()); !opened)
        show_toast(tr("Не удалось открыть папку записи", "Could not open the recording folder") +
                       ". " + opened.error(),
                   now);
  });
  ui.add_space(8.0f);
  const ui::toolkit::Response start =
      toggle_rows::glass_checkbox(ui, r.preferences.show_start,
                                  tr("Показывать кнопку начала записи в окне звонка",
                                     "Show the start button in the call window"));
  const ui::toolkit::Response widget =
      toggle_rows::glass_checkbox(ui, r.preferences.show_system_widget,
                                  tr("Показывать системный виджет записи во время звонка",
                                     "Show the desktop recording widget during calls"));
  if (ui::probe::recording(ui.ctx())) {
    ui::probe::record(ui.ctx(), "recording-show-start", start);
    ui::probe::record(ui.ctx(), "recording-show-widget", widget);
  }
  // The call window and the widget draw in the main window's frame: one repaint covers them.
  if (start.changed || widget.changed) {
    r.save_preferences();
    ui.ctx().request_repaint();
  }
  ui.separator();
  const std::array<std::string, 3> labels{tr("Начать или возобновить", "Start or resume"),
                                          tr("Пауза", "Pause"), tr("Завершить", "Stop")};
  shortcut_settings(ui, recording_ui::ShortcutSurface::recording_settings, 0, labels);
  ui.colored_label(recording_note_colour,
                   tr("Для работы вне Velmora разрешите комбинации в системном диалоге.",
                      "To use shortcuts outside Velmora, allow them in the system dialog."));
}

} // namespace app
