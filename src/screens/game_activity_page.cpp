// The "Game activity" page of the settings window: the page body of the game activity state,
// and the file chooser of its "Add executable", which runs on a worker so the page keeps
// drawing while the desktop's dialog is open.
#include <filesystem>
#include <variant>

#include "app/job_slot.hpp"
#include "app/messenger_app.hpp"
#include "screens/folder_pick.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

void take_executable_pick(MessengerApp &app, double now) {
  auto &games = app.game_activity;
  if (!games.executable_pick) return;
  auto polled = poll_once(games.executable_pick);
  auto *answer = std::get_if<FolderAnswer>(&polled);
  if (answer == nullptr) return; // still open, or the dialog's thread went without an answer
  if (!*answer) {
    app.show_toast(answer->error(), now);
    return;
  }
  if (!**answer) return; // cancelled: the name stays for another try
  games.add_picked_executable(std::filesystem::path(***answer));
}

} // namespace

void MessengerApp::game_activity_settings(ui::toolkit::Ui &ui) {
  const double now = ui.ctx().input().time;
  take_executable_pick(*this, now);
  if (!game_activity.settings(ui, english())) return;
  // No title, filter or start folder: a game's executable can be anything anywhere.
  screens::file_dialog::OpenFilesRequest request;
  request.multiple = false;
  start_path_pick(*this, std::move(request), game_activity.executable_pick);
}

} // namespace app
