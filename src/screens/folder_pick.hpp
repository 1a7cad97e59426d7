// A folder or a file chosen in the desktop's file dialog on a worker, so the window keeps drawing
// while the dialog is open.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "common/channel.hpp"
#include "screens/file_dialog.hpp"

namespace app {

class MessengerApp;

// The chosen folder, none when the dialog was cancelled, or the dialog's error.
using FolderAnswer = std::expected<std::optional<std::string>, std::string>;

// Opens the dialog titled `title` (in `current_folder` when given) unless `slot` already waits
// for one; the answer arrives in `slot`, which stays empty when no worker could start.
void start_folder_pick(MessengerApp &app, std::string title,
                       std::optional<std::string> current_folder,
                       std::optional<common::channel::Receiver<FolderAnswer>> &slot);
// The same for the first path of any request (a file: `multiple` and `directory` off).
void start_path_pick(MessengerApp &app, screens::file_dialog::OpenFilesRequest request,
                     std::optional<common::channel::Receiver<FolderAnswer>> &slot);

} // namespace app
