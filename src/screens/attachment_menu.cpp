// The attach menu at the composer's attach button and the overlay shown while files are dragged
// over the window.
#include "screens/attachment_menu.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "screens/attachment_files.hpp"
#include "screens/clipboard_paste.hpp"
#include "screens/file_dialog.hpp"
#include "ui/menu_rows.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::attachment_menu {
namespace {

using Answer = chat_overlays::FilePick::Answer;
// Key of the single pending pick in the context's temporary store. An entry under it is what marks
// a dialog as open, so start_pick adds it and take_picked_files removes it.
const ui::toolkit::Id pick_id = ui::toolkit::Id::from_text("attachment-pick");

// What happens to the chosen files: `draft` opens a new attachment draft, `append` extends the one
// already open, `qr_card` sends a single picture.
enum class PickFor : std::uint8_t { draft, append, qr_card };

// What the frame keeps while the worker waits for the user. The answer slot is shared with that
// worker, so it stays alive whichever side lets go first. With both flags false the files open a
// new draft.
struct PendingPick {
  std::shared_ptr<Answer> answer;
  bool append = false;  // the panel's "Add"
  bool qr_card = false; // "Send as QR code"
};

void start_pick(app::MessengerApp &app, ui::toolkit::Context &ctx, bool media, PickFor use);

} // namespace

void send_selected_file(app::MessengerApp &app, ui::toolkit::Context &ctx, bool media) {
  start_pick(app, ctx, media, PickFor::draft);
}

void add_to_draft(app::MessengerApp &app, ui::toolkit::Context &ctx) {
  start_pick(app, ctx, false, PickFor::append);
}

void pick_qr_picture(app::MessengerApp &app, ui::toolkit::Context &ctx) {
  start_pick(app, ctx, false, PickFor::qr_card);
}

namespace {

// Returns at once: the dialog runs on the worker, and the frame and the worker meet only in the
// shared answer slot. While a pick is pending, further calls do nothing, whatever use they ask
// for.
void start_pick(app::MessengerApp &app, ui::toolkit::Context &ctx, bool media, PickFor use) {
  if (ctx.get_temp<PendingPick>(pick_id) != nullptr) return;
  auto &dialog = app.chat_overlays.file_dialog;
  // Made on first use and kept for later picks; a dialog already set here is used as it is.
  if (!dialog) dialog = file_dialog::portal_file_dialog();
  auto answer = std::make_shared<Answer>();
  const bool qr_card = use == PickFor::qr_card;
  // The answer is copied into the worker, not moved, because the pending record below needs its
  // own share of it.
  const bool started =
      app::start_worker(app, [shown = dialog, answer, media, qr_card, done = app.worker_done()] {
        auto chosen = qr_card ? attachment_files::pick_qr_picture_answer(*shown)
                              : attachment_files::pick_message_files_answer(*shown, media);
        {
          // The lock covers only the store, not the time the dialog is open, so a frame that looks
          // for the answer does not wait for the user.
          const std::lock_guard lock(answer->mutex);
          answer->result = std::move(chosen);
        }
        // Comes after the answer is stored and the lock released, so whatever this sets off can
        // already read the result.
        done();
      });
  // Without a worker no record is kept; one would never be answered and would block every later
  // pick.
  if (started)
    ctx.insert_temp(pick_id, PendingPick{std::move(answer), use == PickFor::append, qr_card});
}

} // namespace

// Meant to be called again and again: until the worker has stored its answer, the record stays in
// place and the call changes nothing. The call that finds an answer removes the record, so each
// answer is handled once.
void take_picked_files(app::MessengerApp &app, ui::toolkit::Context &ctx) {
  PendingPick *pending = ctx.get_temp<PendingPick>(pick_id);
  if (pending == nullptr) return;
  std::optional<std::expected<std::vector<std::string>, std::string>> result;
  {
    const std::lock_guard lock(pending->answer->mutex);
    result = std::move(pending->answer->result);
  }
  if (!result) return;
  // Copied out first, since `pending` points into the record that remove_temp takes away.
  const bool append = pending->append;
  const bool qr_card = pending->qr_card;
  ctx.remove_temp<PendingPick>(pick_id);
  // Two layers: the outer optional tells whether the worker has answered, the inner expected
  // whether the dialog worked. A cancelled dialog comes through as an empty list, not as an error.
  if (!*result) {
    app.status = std::move(result->error());
    return;
  }
  if ((*result)->empty()) return;
  if (qr_card) {
    app.surfaces.attachment_menu = false;
    // The check for an empty list above makes front() valid. Only the first path is used here.
    app.send_qr_picture((*result)->front());
    return;
  }
  if (append) {
    auto &draft = app.media_jobs.attachment_draft;
    // The draft may have been closed, or its preparation begun, while the dialog was open. The
    // chosen files are then dropped without a status text.
    if (!draft || app.media_jobs.pending_preparation) return;
    // Flags are matched to paths by position, so they are first fitted to the old list. With 2
    // paths and 3 flags, the third flag is cut before a new file is appended; otherwise that file
    // would inherit it. The second resize gives each new file false.
    draft->spoilers.resize(draft->paths.size(), false);
    std::ranges::move(**result, std::back_inserter(draft->paths));
    draft->spoilers.resize(draft->paths.size(), false);
    // Copies prepared for the shorter list would send without the new files.
    draft->prepared_attachments.reset();
    return;
  }
  // The attach menu stays open in this case, as its flag is cleared only further down.
  if (!app.current_chat_id) {
    app.status = "Choose a chat before attaching a file.";
    return;
  }
  app.surfaces.attachment_menu = false;
  clipboard_paste::open_attachment_draft(app, std::move(**result));
}

} // namespace screens::attachment_menu

namespace app {

void MessengerApp::send_selected_qr_code(ui::toolkit::Context &ctx) {
  screens::attachment_menu::pick_qr_picture(*this, ctx);
}

using ui::icons::AppIcon;
using ui::toolkit::Color32;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

// Each row is drawn by the same call that tests it for a click, so the order of the conditions
// below is the order on screen, and rows after a clicked one are not drawn in that pass.
void MessengerApp::attachment_menu_contents(Ui &ui, double now) {
  (void)now;
  ui::toolkit::Context &ctx = ui.ctx();
  const Rect rect = ui.max_rect();
  const ui::toolkit::Frame frame = ui::system_windows::frame(ctx);
  ui.painter().rect_filled(rect, frame.corner_radius, frame.fill);
  ui.painter().rect_stroke(rect, frame.corner_radius, frame.stroke);
  // The rows take the menu's width less 8 (at least 1).
  const float width = std::max(rect.width() - 8.0f, 1.0f);
  // Inset by 4 on each side: a menu 220 wide has rows 212 wide. The bottom is held at least 1
  // below the top, so a tiny menu still gives a positive rectangle.
  const Rect inner{{rect.min.x + 4.0f, rect.min.y + 4.0f},
                   {rect.min.x + 4.0f + width, std::max(rect.max.y - 4.0f, rect.min.y + 5.0f)}};
  Ui rows = ui.child_ui(inner, ui::toolkit::Layout::top_down(),
                        ui::toolkit::Id::from_text("attachment-menu-rows"));
  rows.style_mut().spacing.item_spacing.y = 0.0f;
  const bool primary_clicked = ctx.input().button_clicked(ui::toolkit::PointerButton::primary);
  // Draws one row and tells whether it was chosen. A primary click while the pointer is over the
  // row counts even if the row itself reports no click.
  const auto entry = [&](AppIcon icon, std::string label, const char *probe) {
    const ui::toolkit::Response row =
        menu_rows::menu_action_ex(rows, icon, label, false, false, false);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, probe, row);
    return row.clicked || (row.hovered && primary_clicked);
  };
  // The two file entries and the QR entry leave the menu open while the dialog is up;
  // take_picked_files closes it once files arrive. Post and Article close it here, before their
  // own screens open.
  if (entry(AppIcon::photo, tr("Фото или видео", "Photo or video"), "attach-media"))
    screens::attachment_menu::send_selected_file(*this, ctx, true);
  else if (entry(AppIcon::document, tr("Документ", "Document"), "attach-document"))
    screens::attachment_menu::send_selected_file(*this, ctx, false);
  else if (entry(AppIcon::qr_code, tr("Отправить как QR-код", "Send as QR code"), "attach-qr-code"))
    send_selected_qr_code(ctx);
  else if (entry(AppIcon::poll, tr("Опрос", "Poll"), "attach-poll"))
    open_poll();
  else if (entry(AppIcon::location, tr("Геопозиция", "Location"), "attach-location"))
    (void)open_location();
  else if (entry(AppIcon::document, tr("Пост", "Post"), "attach-post")) {
    surfaces.attachment_menu = false;
    open_post();
  } else if (entry(AppIcon::document, tr("Статья", "Article"), "attach-article")) {
    surfaces.attachment_menu = false;
    open_article();
  }
}

void MessengerApp::attachment_drop_overlay(Ui &ui, Rect area, double now, std::size_t files) {
  (void)now;
  ui::toolkit::Context &ctx = ui.ctx();
  const Rect screen = ctx.screen_rect();
  (void)area;
  const Color32 blue = Color32::from_rgb(42, 139, 224);
  const Color32 grey = Color32::from_rgb(108, 119, 132);
  ui.painter().rect_filled(screen, {}, Color32::from_rgba_premultiplied(7, 13, 21, 118));
  // The window's size less 32, held between 1 and 520 across and 1 and 250 down: a 400 by 300
  // window gets a card of 368 by 250.
  const ui::toolkit::Vec2 size{std::min(std::max(screen.width() - 32.0f, 1.0f), 520.0f),
                               std::min(std::max(screen.height() - 32.0f, 1.0f), 250.0f)};
  const Rect card = Rect::from_center_size(screen.center(), size);
  // The count is in the name, so a test sees which hover the frame drew.
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "attachment-drop-overlay-" + std::to_string(files),
                      ui::toolkit::Id::from_text("attachment-drop-overlay"), card, true, false);
  const ui::toolkit::Frame frame = ui::system_windows::frame(ctx);
  ui.painter().rect_filled(card, frame.corner_radius, frame.fill);
  ui.painter().rect_stroke(card, frame.corner_radius, frame.stroke);
  const Rect outline{{card.min.x + 14.0f, card.min.y + 14.0f},
                     {card.max.x - 14.0f, card.max.y - 14.0f}};
  ui.painter().rect_stroke(outline, ui::toolkit::CornerRadius::same(std::uint8_t{18}),
                           ui::toolkit::Stroke{2.0f, blue});
  const ui::toolkit::Vec2 c = card.center();
  // Places a line centred on the card's middle, `dy` below it (negative: above).
  const auto text = [&](float dy, const std::string &line, float points, Color32 colour) {
    ui.painter().text({c.x, c.y + dy}, {0.5f, 0.5f}, line,
                      ui::toolkit::FontId{points, ui::toolkit::FontFamily::proportional()}, colour);
  };
  text(-28.0f, tr("Перетащите сюда медиа или архивы", "Drop media or archives here"), 24.0f, blue);
  // The longer wording of some languages takes two lines, each centred, inside the outline.
  const ui::toolkit::FontId note_font{13.0f, ui::toolkit::FontFamily::proportional()};
  // Leaves 12 free on either side inside the outline: a full card of 520 has an outline of 492 and
  // room for 468.
  const float room = std::max(outline.width() - 24.0f, 40.0f);
  // The endless wrap width keeps the line whole, so this is its natural width.
  const auto width_of = [&](const std::string &line) {
    return ctx.fonts().layout_text(line, note_font, grey, INFINITY)->size().x;
  };
  std::vector<std::string> lines;
  std::istringstream words(tr("Другие файлы принимаются только в форматах ZIP, RAR, 7z, GZip, "
                              "BZip, XZ и TAR",
                              "Other files must be ZIP, RAR, 7z, GZip, BZip, XZ or TAR"));
  // Greedy wrapping: a word joins the last line while the two fit together, else it starts a new
  // one. A word wider than the room still gets a line of its own.
  for (std::string word; words >> word;) {
    if (!lines.empty() && width_of(lines.back() + " " + word) <= room)
      lines.back() += " " + word;
    else
      lines.push_back(word);
  }
  const float line_height = 17.0f;
  // Keeps the block centred 18 below the card's middle for any number of lines: one line sits at
  // 18, two at 9.5 and 26.5.
  const float first = 18.0f - line_height * static_cast<float>(lines.size() - 1) / 2.0f;
  for (std::size_t i = 0; i < lines.size(); ++i)
    text(first + line_height * static_cast<float>(i), lines[i], 13.0f, grey);
  text(52.0f, tr("файлов", "files") + ": " + std::to_string(files), 12.0f, grey);
}

} // namespace app
