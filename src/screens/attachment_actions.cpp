// Opening, revealing and saving an attachment. Each runs on a worker thread with its own store and
// core, since making the file local may download it and the save dialog waits for the user; the
// frame takes the outcome as the status line (`apply_attachment_action`).
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/device_storage.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;
using client_core::models::Attachment;

// Shown when opening or revealing is refused. Saving has no such check, so it remains the way to
// get the file this text points to.
constexpr std::string_view kDangerous =
    "Potentially dangerous file. Use Save as to download it first.";

// The attachment's file on this device, downloaded and restored when needed.
std::expected<fs::path, std::string>
prepare_path(const fs::path &database,
             const client_core::protocol::server_endpoint::ServerEndpoint &endpoint,
             const Attachment &attachment) {
  auto store = client_core::storage::SqliteStore::open(database);
  // A store failure is wrapped as a CoreError first, so its text is built the same way as that of
  // a failed preparation below.
  if (!store)
    return std::unexpected(
        client_core::service::CoreError::database(std::move(store.error())).to_string());
  client_core::service::ClientCore core(std::move(*store), endpoint);
  auto path = core.prepare_attachment_file(attachment);
  if (!path) return std::unexpected(path.error().to_string());
  client_core::storage::device_storage::touch_cached_file(database, *path);
  return std::move(*path);
}

// Turns a path into the text handed back to the frame, as `done.path` or `done.copy`. File
// operations keep using the fs::path itself.
std::string path_text(const fs::path &path) {
  std::string text;
  common::utf8::append_valid(text, path.native());
  return text;
}

} // namespace

// Runs `act` on the prepared file on a worker; it gives the status line (none: say nothing).
static void start_file_action(
    MessengerApp &app, const Attachment &attachment,
    std::function<std::optional<std::string>(const fs::path &, AttachmentActionDone &)> act,
    std::function<std::expected<std::optional<std::string>, std::string>()> before = {}) {
  // The worker needs the core's database path and endpoint, so without a core no job is registered
  // and no thread starts.
  if (!app.core) {
    app.status = "Client core is not available.";
    return;
  }
  auto [sender, receiver] = common::channel::Channel<AttachmentActionResult>::unbounded();
  // Registered before the thread exists, so that a failed start still leaves the frame a receiver
  // whose sender is gone.
  app.media_jobs.attachment_action.emplace(attachment.id, std::move(receiver));
  try {
    // Everything the worker needs is copied or moved into the closure here, so the detached thread
    // never reaches back into `app`. `live` is held until the closure is destroyed.
    std::thread([sender = std::move(sender), database = app.core->store().path(),
                 endpoint = app.core->endpoint(), attachment, act = std::move(act),
                 before = std::move(before), wake = app.waker,
                 live = app.live_threads.enter()]() mutable {
      // The inner lambda turns each early return into a result, so failure, cancellation and
      // success all reach the single send and wake below.
      AttachmentActionResult result = [&]() -> AttachmentActionResult {
        std::optional<std::string> destination;
        if (before) {
          // Three outcomes: an error ends the job with that message, an empty optional means
          // cancelled, and a string becomes the destination.
          auto chosen = before();
          if (!chosen) return std::unexpected(std::move(chosen.error()));
          if (!*chosen) return AttachmentActionDone{}; // cancelled: nothing prepared or said
          destination = std::move(*chosen);
        }
        auto path = prepare_path(database, endpoint, attachment);
        if (!path) return std::unexpected(std::move(path.error()));
        AttachmentActionDone done;
        done.path = path_text(*path);
        // With a destination, `act` receives that path before anything has been copied there;
        // otherwise it receives the prepared file. `done.path` is the prepared file in both cases.
        done.status = act(destination ? fs::path(*destination) : *path, done);
        // The copy runs only if `act` left the status empty. Saving to /tmp/a.pdf gives no status
        // from `act`, so the file is copied and the outcome becomes the status. An `act` that
        // returned text would suppress the copy.
        if (destination && !done.status) {
          auto copied = screens::attachment_files::copy_attachment_file(*path, *destination);
          done.status = copied ? std::string("Attachment saved.")
                               : "Could not save attachment: " + copied.error();
        }
        return done;
      }();
      (void)sender.send(std::move(result));
      // Requested after the send, so the frame it wakes can already find the result.
      wake.request();
    }).detach();
  } catch (const std::system_error &) {
    // The sender went with the thread that never started: the frame reports the worker stopped.
  }
}

void MessengerApp::open_attachment(const Attachment &attachment) {
  if (screens::attachment_files::is_dangerous_attachment(attachment)) {
    status = kDangerous;
    return;
  }
  start_file_action(*this, attachment,
                    [](const fs::path &path, AttachmentActionDone &) -> std::optional<std::string> {
                      // A system failure is returned as ordinary status text, so the job still
                      // counts as done and keeps its path.
                      auto opened = platform_adapter::open_path_with_system(path);
                      return opened ? std::string("Attachment opened.") : opened.error();
                    });
}

void MessengerApp::reveal_attachment(const Attachment &attachment) {
  if (screens::attachment_files::is_dangerous_attachment(attachment)) {
    status = kDangerous;
    return;
  }
  start_file_action(*this, attachment,
                    [](const fs::path &path, AttachmentActionDone &) -> std::optional<std::string> {
                      auto revealed = platform_adapter::reveal_path_in_folder(path);
                      return revealed ? std::string("Attachment folder opened.") : revealed.error();
                    });
}

void MessengerApp::save_attachment_as(const Attachment &attachment) {
  // The dialog is created on first use and kept for later saves.
  if (!media_jobs.save_dialog) media_jobs.save_dialog = screens::file_dialog::portal_save_dialog();
  screens::file_dialog::SaveFileRequest request;
  request.title = tr("Сохранить как...", "Save as...");
  request.current_name = attachment.file_name;
  // The empty status from `act` is what lets the shared worker do the copy, and `before` supplies
  // the destination.
  start_file_action(
      *this, attachment,
      [](const fs::path &, AttachmentActionDone &) -> std::optional<std::string> { return {}; },
      [dialog = media_jobs.save_dialog, request]() { return dialog->save_file(request); });
}

void MessengerApp::copy_first_attachment_path(ui::toolkit::Context &ctx, int64_t message_id) {
  (void)ctx; // the clipboard is set when the file is local, in the frame that takes the answer
  surfaces.message_context_menu = false;
  // An unknown id or a message without attachments ends quietly, with the menu already closed.
  const auto found = std::ranges::find(messages, message_id, &client_core::models::Message::id);
  if (found == messages.end() || found->attachments.empty()) return;
  start_file_action(
      *this, found->attachments.front(),
      [](const fs::path &path, AttachmentActionDone &done) -> std::optional<std::string> {
        std::error_code error;
        // The error_code overload matters here: an exception escaping the detached thread would
        // end the program. Links and dot segments are resolved, so /a/b/../c.pdf becomes /a/c.pdf
        // when no links are involved, and a file that does not exist gives an error.
        const fs::path canonical = fs::canonical(path, error);
        if (error) return "Could not resolve attachment path: " + error.message();
        done.copy = path_text(canonical);
        return std::string("Attachment path copied.");
      });
}

} // namespace app
