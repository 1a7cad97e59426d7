/*
 * Runs the attachment file dialog on a worker thread and brings its answer back to the draft that
 * asked for it. start_file_pick leaves the receiving end of a channel in the articles state, and
 * apply_file_pick polls it without waiting, so it has to be called again until an answer or a
 * disconnect arrives. While a pick is pending, further starts do nothing.
 */
#include <memory>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "screens/article_menus.hpp"
#include "screens/file_dialog.hpp"

namespace article_ui {

using PickAnswer = std::expected<std::vector<std::string>, std::string>;

ui::toolkit::Id editor_id(std::int64_t chat_id) {
  return ui::toolkit::Id::from_text("article-body").with(static_cast<std::uint64_t>(chat_id));
}

void start_file_pick(app::MessengerApp &app, std::int64_t chat_id) {
  ArticleUi &a = app.articles;
  if (a.file_pick) return;
  auto &dialog = app.chat_overlays.file_dialog;
  if (!dialog) dialog = screens::file_dialog::portal_file_dialog();
  auto [sender, receiver] = common::channel::Channel<PickAnswer>::unbounded();
  auto shared = std::make_shared<common::channel::Sender<PickAnswer>>(std::move(sender));
  screens::file_dialog::OpenFilesRequest request;
  request.multiple = true;
  // A thread the system refuses drops the sender, which reads as a cancelled dialog.
  if (app::start_worker(app, [shown = dialog, shared, request, done = app.worker_done()] {
        (void)shared->send(shown->open_files(request));
        done();
      }))
    a.file_pick = FilePick{chat_id, std::move(receiver)};
}

void apply_file_pick(app::MessengerApp &app, ui::toolkit::Context &ctx) {
  ArticleUi &a = app.articles;
  if (!a.file_pick) return;
  auto answer = a.file_pick->answer.try_recv();
  if (!answer && answer.error() == common::channel::TryRecvError::empty) return;
  const std::int64_t chat_id = a.file_pick->chat_id;
  // Cleared before the answer is looked at, so a disconnect, an error and an empty choice all free
  // the slot for the next pick.
  a.file_pick.reset();
  if (!answer) return;
  if (!*answer) {
    app.status = std::move(answer->error());
    return;
  }
  if ((*answer)->empty()) return;
  // Looked up again by chat, since the draft may be gone by the time the dialog closes; the paths
  // are then dropped.
  const auto draft = a.drafts.find(chat_id);
  if (draft == a.drafts.end()) return;
  draft->second.attach(ctx, editor_id(chat_id), **answer);
  ctx.request_repaint();
}

} // namespace article_ui
