// Clipboard paste and dropped files on the main screen: what the clipboard or the drop holds
// becomes the open chat's attachment draft; what cannot be taken is told in the status line and
// the toast. The root view calls this before it draws the main screen, and only in frames that
// show it, so nothing pasted or dropped under the PIN lock or the sign-in card waits for later.
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/messenger_app.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_draft.hpp"
#include "screens/attachment_files.hpp"
#include "screens/clipboard_draft.hpp"
#include "screens/clipboard_paste.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::clipboard_paste {

std::filesystem::path image_folder() { return services::app_data_directory() / "clipboard"; }

void open_attachment_draft(app::MessengerApp &app, std::vector<std::string> paths) {
  namespace ad = attachment_draft;
  // Claimed first: a batch the draft does not take releases its images, and they go at once.
  clipboard_draft::OwnedFiles claimed = ad::claim_owned_files(paths, image_folder());
  // The panel shows the running preparation; files that come meanwhile are not taken.
  if (app.media_jobs.pending_preparation) return;
  // Copies prepared for the draft as it was would send without the new files.
  if (app.media_jobs.attachment_draft) app.media_jobs.attachment_draft->prepared_attachments.reset();
  if (app.current_chat_id) {
    // A discussion whose rules cannot be read lets the files through; the send checks again.
    const auto *discussion = app.discussion_info(*app.current_chat_id);
    if (discussion != nullptr && !discussion->rules.files) {
      app.status = app.tr("Вложения запрещены правилами обсуждения",
                          "Attachments are disabled in this discussion");
      return;
    }
  }
  if (const std::vector<std::string> rejected = ad::oversized_file_names(paths);
      !rejected.empty()) {
    std::string names;
    for (const std::string &name : rejected)
      names += (names.empty() ? "" : ", ") + name;
    app.status =
        app.tr("Один файл не может быть больше 2 ГБ", "One file cannot be larger than 2 GB") +
        ": " + names;
  }
  ad::retain_sendable_sizes(paths);
  if (paths.empty()) return;
  app.surfaces.attachment_menu = false;
  auto &draft = app.media_jobs.attachment_draft;
  if (!draft) {
    draft.emplace();
    draft->caption = common::utf8::trimmed(app.composer_text);
  }
  std::ranges::move(claimed, std::back_inserter(draft->owned_files));
  // The draft panel tells media from other files by the paths themselves.
  std::ranges::move(paths, std::back_inserter(draft->paths));
  draft->spoilers.resize(draft->paths.size(), false);
}

} // namespace screens::clipboard_paste

namespace app {
namespace {

namespace cp = screens::clipboard_paste;
namespace af = screens::attachment_files;

int64_t unix_milliseconds() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::max<int64_t>(ms, 0);
}

// An earlier run's images: nothing of this run can own them.
void remove_leftover_images(cp::PasteState &p) {
  if (p.leftovers_removed) return;
  p.leftovers_removed = true;
  cp::remove_saved_images(cp::image_folder());
}

void paste_from_clipboard(MessengerApp &app, cp::PasteState &p, ui::toolkit::Context &ctx,
                          double now) {
  if (!p.clipboard) p.clipboard = cp::system_clipboard();
  cp::Clipboard &clipboard = *p.clipboard;

  // An unreadable file list counts as none.
  auto listed = clipboard.files();
  std::vector<std::string> files =
      listed ? af::accepted_clipboard_files(*listed) : std::vector<std::string>{};
  if (!files.empty()) {
    cp::handle_attachment_input(ctx);
    cp::open_attachment_draft(app, std::move(files));
    return;
  }

  std::string error;
  auto image = clipboard.image();
  if (!image) {
    error = image.error().opened ? "Clipboard does not contain an image: " + image.error().text
                                 : "Could not open the clipboard: " + image.error().text;
  } else if (auto bad = cp::image_error(*image)) {
    error = std::move(*bad);
  } else {
    auto saved = cp::save_image(cp::image_folder(), *image, ::getpid(), unix_milliseconds());
    if (saved) {
      cp::handle_attachment_input(ctx);
      cp::open_attachment_draft(app, {saved->string()});
      return;
    }
    error = std::move(saved.error());
  }

  // A clipboard with text is the composer's to paste; the image error means nothing then.
  if (auto text = clipboard.text(); text && !text->empty()) return;
  app.status = error;
  app.show_toast(error, now);
}

} // namespace

void MessengerApp::handle_paste_and_drop(ui::toolkit::Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  cp::PasteState &p = cp::state(ctx);
  remove_leftover_images(p);

  cp::PasteGate gate;
  gate.window_shown = !hidden_in_tray && !minimized;
  gate.paste_requested = cp::attachment_paste_requested(ctx.input(), gate.window_shown);
  gate.composer_focused = composer_focused;
  // Focus is what text fields take; a focused one would get the paste itself.
  gate.text_field_focused = ctx.focused().has_value();
  gate.text_window_open = surfaces.settings_window || surfaces.profile_window ||
                          surfaces.new_chat_form || qr_window_open || avatar_crop.has_value();
  gate.chat_selected = current_chat_id.has_value();
  gate.draft_open = media_jobs.attachment_draft.has_value();
  if (cp::paste_handled(gate)) paste_from_clipboard(*this, p, ctx, now);

  const std::vector<std::string> dropped = cp::take_dropped_files(ctx);
  if (dropped.empty()) return;
  if (!current_chat_id) {
    show_toast(tr("Сначала выберите чат", "Choose a chat first"), now);
    return;
  }
  std::vector<cp::DroppedEntry> entries;
  for (const std::string &path : dropped)
    entries.push_back(path.empty() ? cp::DroppedEntry{std::nullopt, {}}
                                   : cp::DroppedEntry{std::filesystem::path(path), {}});
  cp::SortedDrop sorted = cp::sort_dropped(entries);
  if (!sorted.accepted.empty()) {
    cp::open_attachment_draft(*this, std::move(sorted.accepted));
  }
  if (!sorted.rejected.empty()) {
    std::string names;
    for (const std::string &name : sorted.rejected)
      names += (names.empty() ? "" : ", ") + name;
    status = tr("Неподдерживаемые файлы", "Unsupported dropped files") + ": " + names;
    show_toast(status, now);
  }
}

} // namespace app
