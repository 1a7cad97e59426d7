// The "Export settings" window: what of one chat's history goes where, the running export and its
// outcome.
#include <algorithm>
#include <cmath>

#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "app/worker_start.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "screens/chat_export.hpp"
#include "screens/folder_pick.hpp"
#include "screens/layer_window.hpp"
#include "screens/security_page.hpp"
#include "screens/window_placement.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/probe.hpp"
#include "ui/slider.hpp"
#include "ui/toggle_rows.hpp"

namespace app {

namespace ce = chat_export;
using ui::toolkit::Ui;

namespace {

constexpr float export_window_width = 430.0f;
constexpr float export_window_height = 540.0f;
constexpr float export_text_size = 13.0f;
constexpr ui::toolkit::Color32 export_error_red = ui::toolkit::Color32::from_rgb(210, 72, 72);

// The picker's receiver goes into `export_window.folder_pick`, the slot that `take_folder_pick`
// polls on every frame.
void start_export_folder_pick(MessengerApp &app) {
  start_folder_pick(app, app.tr("Папка истории", "History folder"), std::nullopt,
                    app.export_window.folder_pick);
}

// Polls the picker without blocking the frame. A chosen folder replaces the old one; an error or a
// cancelled dialog leaves the earlier choice as it was.
void take_folder_pick(MessengerApp &app) {
  ce::ExportWindow &w = app.export_window;
  if (!w.folder_pick) return;
  auto polled = poll_once(w.folder_pick);
  auto *answer = std::get_if<FolderAnswer>(&polled);
  if (answer == nullptr) return; // still open, or the dialog's thread went without an answer
  // The answer is an optional inside an expected, behind a pointer: `*answer` tests for an error,
  // `**answer` for a cancelled dialog, and `***answer` is the path itself.
  if (!*answer) {
    app.export_error = std::move(answer->error());
    return;
  }
  if (!**answer) return; // cancelled
  std::string folder;
  // The path goes through the UTF-8 helper because the same string is later drawn as the window's
  // label. The helper appends, hence the fresh empty string.
  common::utf8::append_valid(folder, ***answer);
  w.folder = std::move(folder);
  // The error line is shared with the export and with opening the folder, so a successful choice
  // clears a message left by any of them.
  app.export_error.reset();
}

} // namespace

// Points the window at another chat and clears the last outcome. The folder, the attachment kinds
// and the size limit are kept from the previous use, and a job in `export_job` is not touched.
void MessengerApp::open_chat_export(const client_core::models::Chat &chat) {
  export_window.open = true;
  export_window.chat_id = chat.id;
  export_window.chat_title = chat.title;
  export_error.reset();
  last_export_report.reset();
}

// Draws the form and then acts on it. Check boxes and the slider write straight into
// `export_window`, while the buttons only set local flags that are handled once the window has
// been drawn, so a click cannot change the job or the report halfway through a frame.
void MessengerApp::chat_export_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  ce::ExportWindow &w = export_window;
  // Comes before the `open` test so that a folder chosen after the window was closed is still
  // taken and is there at the next opening.
  take_folder_pick(*this);
  if (!w.open) return;
  // Read once, so the picker button, the spinner and the export button agree within one frame. An
  // export started below shows as running from the next frame on.
  const bool running = export_job.has_value();
  bool pick = false, start = false, open_folder = false;
  const std::string title = tr("Настройки экспорта", "Export settings");
  const bool open = screens::window_layer::show_layer_window(
      ctx,
      {.key = "chat-export",
       .title = title,
       .width = export_window_width,
       .height = export_window_height,
       .max_width = export_window_width},
      [&](Ui &window) {
        namespace auth = screens::auth;
        // The whole form fits the window; on a smaller screen it scrolls rather than clips.
        ui::toolkit::ScrollArea::vertical()
            .id_salt("chat-export-form")
            .max_height(std::max(window.available_size().y, 1.0f))
            .auto_shrink(false)
            .show(window, [&](Ui &inner) {
              inner.style_mut().spacing.item_spacing.y = 6.0f;
              auth::text_line(inner, screens::chat_rows::trim_for_row(w.chat_title, 46), 16.0f,
                              auth::ink);
              auth::text_line(
                  inner,
                  tr("Текст сообщений экспортируется всегда. Выберите нужные типы вложений.",
                     "Message text is always exported. Select the attachment types you "
                     "need."),
                  12.5f, auth::muted);
              inner.add_space(12.0f);
              // `value` refers to the window's own flag, so a toggle is kept at once and there is
              // no separate apply step.
              const auto box = [&](Ui &at, bool &value, std::string_view ru, std::string_view en,
                                   std::string_view probe) {
                const auto response = toggle_rows::glass_checkbox(at, value, tr(ru, en));
                if (ui::probe::recording(ctx)) ui::probe::record(ctx, probe, response);
              };
              // Two columns, read row by row in the list's order.
              struct Kind {
                std::string_view ru, en, probe;
              };
              // In the order of `ExportAttachmentKind`.
              static constexpr Kind kinds[ce::export_kind_count] = {
                  {"Фотографии", "Photos", "chat-export-photos"},
                  {"Видеозаписи", "Videos", "chat-export-videos"},
                  {"Голосовые сообщения", "Voice messages", "chat-export-voice"},
                  {"Видеосообщения", "Video messages", "chat-export-video-notes"},
                  {"Стикеры", "Stickers", "chat-export-stickers"},
                  {"GIF", "GIF", "chat-export-gifs"},
                  {"Файлы", "Files", "chat-export-files"},
              };
              const float column = std::floor(inner.available_size().x / 2.0f);
              // Seven kinds make four rows, starting at 0, 2, 4 and 6; in the last one the inner
              // bound is min(8, 7) = 7, so it holds a single cell.
              for (std::size_t i = 0; i < std::size(kinds); i += 2)
                inner.horizontal([&](Ui &row) {
                  for (std::size_t j = i; j < std::min(i + 2, std::size(kinds)); ++j) {
                    // The cell is placed by hand at the row's cursor, and its full column width is
                    // claimed afterwards. The second column thus starts at the same x however long
                    // the first label is.
                    Ui cell = row.child_ui(
                        ui::toolkit::Rect::from_min_size(row.cursor().min, {column, 30.0f}),
                        ui::toolkit::Layout::top_down(),
                        ui::toolkit::Id::from_text(kinds[j].probe));
                    // The table position is also the index into `include`, so reordering the table
                    // alone would make a label switch another kind.
                    box(cell, w.include[j], kinds[j].ru, kinds[j].en, kinds[j].probe);
                    row.allocate_space({column, 30.0f});
                  }
                });
              inner.add_space(12.0f);
              auth::text_line(inner,
                              tr("Ограничение размера файла", "File size limit") + ": " +
                                  std::to_string(w.size_limit_mb) + " MB",
                              export_text_size, auth::ink);
              // The slider edits a float copy. Whole numbers up to 2000 are exact in a float, so
              // the round trip loses nothing.
              float limit = static_cast<float>(w.size_limit_mb);
              const auto slider = ui::slider::accent_slider(
                  inner, limit,
                  {static_cast<float>(ce::min_size_limit_mb),
                   static_cast<float>(ce::max_size_limit_mb)},
                  1.0f, std::max(inner.available_size().x, ui::slider::kMinWidth));
              if (ui::probe::recording(ctx))
                ui::probe::record(ctx, "chat-export-size-limit", slider);
              // Written back only on a change, rounded to whole megabytes: 8.4 becomes 8. The
              // clamp keeps the stored limit within 1 to 2000.
              if (slider.changed)
                w.size_limit_mb = ce::clamp_size_limit_mb(static_cast<int64_t>(std::lround(limit)));
              inner.add_space(8.0f);
              auth::text_line(inner, tr("Папка истории", "History folder"), 12.0f, auth::muted);
              inner.horizontal([&](Ui &row) {
                const bool blank = common::utf8::is_blank(w.folder);
                const float button = buttons::text_button_width(tr("Выбрать", "Choose"));
                // The label takes what the button and a 10-point gap leave: 400 available and an
                // 80-wide button give 310. The floor of 1 keeps the width positive in a very
                // narrow window.
                Ui label =
                    row.child_ui(ui::toolkit::Rect::from_min_size(
                                     row.cursor().min,
                                     {std::max(row.available_size().x - button - 10.0f, 1.0f), 30}),
                                 ui::toolkit::Layout::top_down(),
                                 ui::toolkit::Id::from_text("chat-export-folder"));
                auth::text_line(label,
                                blank ? tr("Папка не выбрана", "No folder selected")
                                      : screens::chat_rows::trim_for_row(w.folder, 39),
                                export_text_size, blank ? auth::muted : auth::ink);
                row.allocate_space({label.max_rect().width(), 30});
                // Disabled while a dialog is pending, because there is one receiver slot and a
                // second dialog would need the same one.
                pick = buttons::text_button(row, tr("Выбрать", "Choose"),
                                            !running && !w.folder_pick, "chat-export-pick-folder")
                           .clicked;
              });
              if (running) {
                inner.add_space(10.0f);
                inner.horizontal([&](Ui &row) {
                  screens::security_page::spinner(row, now);
                  auth::text_line(row,
                                  tr("Подготавливаем HTML и копируем файлы…",
                                     "Preparing HTML and copying files…"),
                                  export_text_size, auth::muted);
                });
              }
              if (export_error) {
                inner.add_space(8.0f);
                auth::text_line(inner, *export_error, export_text_size, export_error_red);
              }
              if (last_export_report) {
                inner.add_space(8.0f);
                auth::text_line(inner,
                                last_export_report->folder.string() + " · " +
                                    std::to_string(last_export_report->skipped_attachments) + " " +
                                    tr("пропущено", "skipped"),
                                11.5f, auth::muted);
                open_folder = buttons::text_button(inner, tr("Открыть папку", "Open folder"), true,
                                                   "chat-export-open-folder")
                                  .clicked;
              }
              inner.add_space(14.0f);
              // An export needs a chat, a folder that is not just blanks, and no job in progress,
              // since `export_job` holds one receiver.
              const bool may_export = !running && w.chat_id && !common::utf8::is_blank(w.folder);
              start = buttons::text_button(inner, tr("Экспортировать", "Export"), may_export,
                                           "chat-export-start")
                          .clicked &&
                      may_export;
            });
      });
  screens::window_placement::centre_once_measured(ctx, "chat-export");
  if (!open) {
    // A running export goes on; its answer still reaches the status line.
    w.open = false;
    ctx.request_repaint();
    // Leaving here also drops any button flag set in the frame that closed the window.
    return;
  }
  if (pick && !running) start_export_folder_pick(*this);
  // Handled before the start block, which resets the report whose folder is opened here.
  if (open_folder && last_export_report) {
    if (auto opened = platform_adapter::open_path_with_system(last_export_report->folder); !opened)
      export_error = std::move(opened.error());
  }
  if (start && !export_job && w.chat_id) {
    // The job gets its own copy of the settings, so changing the form or opening the window for
    // another chat during the export does not affect it.
    ce::ChatExportOptions options;
    options.title = w.chat_title;
    // Trimmed only for the job; the window keeps the text as it was chosen.
    options.destination = std::string(common::utf8::trim(w.folder));
    options.chat_id = *w.chat_id;
    options.size_limit_mb = ce::clamp_size_limit_mb(w.size_limit_mb);
    options.include = w.include;
    // Filling `export_job` is what marks an export as running and blocks a second start.
    export_job = ce::spawn_chat_export(*this, std::move(options));
    // The previous outcome goes away now, so an old folder is not shown as the result of the new
    // export.
    last_export_report.reset();
    export_error.reset();
    // This frame was drawn as not running, so another is requested to bring up the spinner without
    // waiting for input.
    ctx.request_repaint_after(0.05);
  }
}

} // namespace app
