/*
 * Runs the desktop's file dialog on a worker and brings its answer back through a channel.
 * start_folder_pick fills in a request for one directory and passes it to start_path_pick, which
 * starts the worker. The receiver goes into the caller's slot, where a filled slot also blocks a
 * second dialog.
 */
#include "screens/folder_pick.hpp"

#include <memory>
#include <utility>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"

namespace app {

void start_path_pick(MessengerApp &app, screens::file_dialog::OpenFilesRequest request,
                     std::optional<common::channel::Receiver<FolderAnswer>> &slot) {
  if (slot) return;
  auto &dialog = app.chat_overlays.file_dialog;
  if (!dialog) dialog = screens::file_dialog::portal_file_dialog();
  auto [sender, receiver] = common::channel::Channel<FolderAnswer>::unbounded();
  auto shared = std::make_shared<common::channel::Sender<FolderAnswer>>(std::move(sender));
  if (start_worker(app, [shown = dialog, shared, request = std::move(request),
                         done = app.worker_done()] {
        auto chosen = shown->open_files(request);
        // Three outcomes fold into one answer: an error stays an error, an empty list becomes no
        // path, and otherwise the first path counts, so {"/a", "/b"} gives "/a".
        FolderAnswer answer = chosen
                                  ? FolderAnswer(chosen->empty() ? std::optional<std::string>()
                                                                 : std::optional(chosen->front()))
                                  : FolderAnswer(std::unexpected(std::move(chosen.error())));
        (void)shared->send(std::move(answer));
        // Called after the send, so the answer is already in the channel.
        done();
      }))
    slot.emplace(std::move(receiver));
}

void start_folder_pick(MessengerApp &app, std::string title,
                       std::optional<std::string> current_folder,
                       std::optional<common::channel::Receiver<FolderAnswer>> &slot) {
  screens::file_dialog::OpenFilesRequest request;
  request.title = std::move(title);
  request.multiple = false;
  request.directory = true;
  request.current_folder = std::move(current_folder);
  start_path_pick(app, std::move(request), slot);
}

} // namespace app
