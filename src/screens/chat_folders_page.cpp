// The settings window's Chat folders page: the folders as navigation rows, each opening the
// folder editor, and a button that opens the editor for a new folder. The list is the one the
// main page reloaded from the store before it switched here.
#include <optional>
#include <string>

#include "app/messenger_app.hpp"
#include "screens/chat_folder_windows.hpp"
#include "screens/device_storage_ui.hpp"
#include "ui/buttons.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toolkit/containers.hpp"

namespace app {

using ui::toolkit::Ui;

namespace {

constexpr float kListHeight = 390.0f;

} // namespace

void MessengerApp::settings_chat_folders_page(Ui &ui) {
  settings_rows::settings_page_header(ui, tr("Папки с чатами", "Chat folders"), tr("Назад", "Back"),
                                      window_layer.settings_page);
  ui.add_space(10);
  std::optional<int64_t> clicked;
  // A copy: opening the editor may reload the list.
  const std::vector<client_core::models::ChatFolder> folders = chat_folders;
  ui::toolkit::ScrollArea::vertical()
      .id_salt("settings-chat-folders")
      .max_height(kListHeight)
      .show(ui, [&](Ui &list) {
        if (folders.empty()) {
          device_storage_ui::storage_text(
              list,
              tr("Папок пока нет. Создайте первую папку и добавьте в неё нужные чаты.",
                 "There are no folders yet. Create one and add the chats you need."),
              13.0f, ui::toolkit::Color32::from_rgb(108, 119, 132), false);
          list.add_space(12);
        }
        const std::string unit = tr("чатов", "chats");
        for (const client_core::models::ChatFolder &folder : folders) {
          const std::string subtitle =
              std::to_string(folder.chat_count) + " / " +
              std::to_string(screens::chat_folder_windows::max_chats_per_folder) + " " + unit;
          list.push_id(std::to_string(folder.id), [&](Ui &row) {
            const auto response = settings_rows::settings_nav_row(row, ui::icons::AppIcon::archive,
                                                                  folder.name, subtitle);
            ui::probe::record(row.ctx(), "settings-chat-folder-" + std::to_string(folder.id),
                              response);
            if (response.clicked) clicked = folder.id;
          });
        }
      });
  ui.add_space(10);
  if (buttons::text_button(ui, tr("Создать новую папку", "Create new folder"), true,
                           "settings-create-chat-folder")
          .clicked)
    open_chat_folder_editor(std::nullopt);
  if (clicked) open_chat_folder_editor(clicked);
}

} // namespace app
