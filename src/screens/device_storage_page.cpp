// The settings window's Device storage page: what the signed-in account keeps on this device, by
// kind, as a ring and a list; clearing the cached copies of chosen kinds, a rescan, and the
// limits of the automatic cleanup. It never touches the disk: every button starts the device
// storage job, whose answer the frame writes back into the page's state.
#include <cmath>
#include <string>

#include "app/messenger_app.hpp"
#include "screens/device_storage_ui.hpp"
#include "screens/security_page.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toggle_rows.hpp"

namespace app {

namespace dsu = device_storage_ui;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Layout;
using ui::toolkit::Rect;
using ui::toolkit::Stroke;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

constexpr Color32 kGrey = Color32::from_rgb(108, 119, 132);
constexpr Color32 kError = Color32::from_rgb(255, 128, 128);
constexpr float kRingAreaHeight = 188.0f;
// Thickness of the grey track only. The coloured band takes its inner and outer radius from dsu,
// so a change here alone leaves that band as it was.
constexpr float kRingStroke = 22.0f;
constexpr const char *kMiddleDot = " \u00B7 ";

// The 10-wide box with the kind's dot, as tall as the row's label so the dot sits level with it.
void kind_dot(Ui &row, std::size_t kind, float height) {
  const Rect box = row.allocate_space({10, height});
  row.painter().circle_filled(box.center(), 4.0f, dsu::kinds[kind].colour);
}

// Copied index by index, because the ring mesh pairs colours[i] with sizes[i].
std::array<Color32, dsu::kind_count> kind_colours() {
  std::array<Color32, dsu::kind_count> colours{};
  for (std::size_t i = 0; i < dsu::kind_count; ++i)
    colours[i] = dsu::kinds[i].colour;
  return colours;
}

std::string kind_name(const MessengerApp &app, std::size_t kind) {
  const dsu::Kind &k = dsu::kinds[kind];
  // The one name that is the same in every language is not looked up.
  if (k.english == "GIF") return std::string(k.english);
  return app.tr(k.russian, k.english);
}

} // namespace

// Runs once per frame: it reads the last known usage, draws it, and lets the checkboxes and
// sliders edit the page's state in place. Edited limits reach a job only through the save button,
// and the chosen kinds only through the clear button.
void MessengerApp::settings_device_storage_page(Ui &ui) {
  dsu::DeviceStorageUi &d = device_storage;
  settings_rows::settings_page_header(ui, tr("Память устройства", "Device storage"),
                                      tr("Назад", "Back"), window_layer.settings_page);
  // A job in progress locks the checkboxes, the sliders and all three action buttons, so the page
  // starts no second job and the selection stays as it was when the job began.
  const bool busy = d.job.has_value();
  const bool in_use = cache_files_in_use();
  const dsu::KindSizes sizes = dsu::kind_sizes(d.usage);
  const std::uint64_t total = dsu::total_size(sizes);
  // File rows show their share of the files alone, the database row its share of everything. With
  // 300 bytes of files and 100 of database, a file kind of 150 reads 50% (150 of 300) and the
  // database 25% (100 of 400).
  const std::uint64_t files_total = dsu::file_kinds_size(sizes);
  const Color32 text = ui.visuals().text_color();
  const Color32 weak = ui.visuals().weak_text();

  // The ring, its track and the total in its middle.
  const Rect ring_area = ui.allocate_space({ui.available_size().x, kRingAreaHeight});
  const Vec2 centre = ring_area.center();
  ui::toolkit::Painter &painter = ui.painter();
  // The track goes down before the coloured band, and it is all that shows of the ring while the
  // total is zero and the mesh stays empty.
  painter.circle_stroke(centre, dsu::ring_radius,
                        Stroke{kRingStroke, ui.visuals().widgets.noninteractive.bg_fill});
  // Built on the first call and kept, while the mesh below is filled anew from the current sizes
  // in each frame.
  static const std::array<Color32, dsu::kind_count> colours = kind_colours();
  dsu::fill_storage_ring_mesh(painter.add_mesh(), centre, sizes, colours);
  painter.text(centre, {0.5f, 0.5f}, dsu::storage_size(total),
               FontId{23.0f, FontFamily::proportional()}, text);
  ui.with_layout(Layout::top_down(ui::toolkit::Align::center), [&](Ui &centred) {
    dsu::storage_text(centred, tr("Локальные данные приложения", "Local application data"), 14.0f,
                      kGrey, false);
  });
  ui.add_space(12);

  // One row per file kind, with its selection for "Clear selected".
  ui.scope([&](Ui &rows) {
    // Set on a scope of its own, so the disabling ends with these rows and the texts below keep
    // their normal look.
    rows.set_enabled(!busy);
    // Stops at the file categories: the database gets its own row further down, without a
    // checkbox, and cannot be chosen for clearing.
    for (std::size_t kind = 0; kind < dsu::ds::category_count; ++kind) {
      // The English name serves as the id in every language, so switching the language does not
      // change the ids of the row's widgets.
      rows.push_id(dsu::kinds[kind].english, [&](Ui &scoped) {
        scoped.horizontal([&](Ui &row) {
          kind_dot(row, kind, 30.0f); // a checkbox row's height
          const auto box =
              toggle_rows::glass_checkbox(row, d.selection[kind], kind_name(*this, kind));
          ui::probe::record(row.ctx(), "storage-kind-" + std::to_string(kind), box);
          // Laid out from the right edge: the size is added first and ends up outermost, with the
          // share to its left.
          row.with_layout(Layout::right_to_left(ui::toolkit::Align::center), [&](Ui &right) {
            dsu::storage_text(right, dsu::storage_size(sizes[kind]), 13.0f, text, false);
            // Without any file bytes a share says nothing, so it is left out instead of showing 0%
            // in each row.
            if (files_total > 0)
              dsu::storage_text(right, dsu::share_text(sizes[kind], files_total), 13.0f, weak,
                                false);
          });
        });
      });
      rows.add_space(4);
    }
  });

  // Files in use block clearing alone; kinds can still be ticked meanwhile.
  if (in_use)
    dsu::storage_text(
        ui,
        tr("Закройте просмотр медиа и остановите воспроизведение, чтобы очистить кэш.",
           "Close the media viewer and stop playback to clear the cache."),
        13.0f, weak, false);
  const std::uint64_t selected = dsu::selected_size(sizes, d.selection);
  // Judged by bytes, not by ticks: choosing only kinds that hold nothing leaves the button
  // disabled.
  const bool can_clear = !busy && !in_use && selected > 0;
  if (dsu::storage_action_button(
          ui, tr("Очистить выбранное", "Clear selected") + kMiddleDot + dsu::storage_size(selected),
          "clear-cache", can_clear)
          .clicked &&
      can_clear) {
    // An earlier notice says nothing about this clearing, so it goes before the job starts.
    d.notice.reset();
    start_device_storage_job(dsu::CleanSelected{d.selection});
  }
  dsu::storage_text(ui,
                    tr("Очищаются только локальные копии отправленных файлов. Данные остаются на "
                       "сервере; при открытии файла приложение загрузит его снова.",
                       "Only local copies of uploaded files are cleared. Data stays on the "
                       "server; opening a file downloads it again."),
                    12.0f, kGrey, false);
  ui.add_space(8);

  ui.horizontal([&](Ui &row) {
    kind_dot(row, dsu::database_kind, 10.0f);
    dsu::storage_text(row,
                      kind_name(*this, dsu::database_kind) + ": " +
                          dsu::storage_size(sizes[dsu::database_kind]) + kMiddleDot +
                          dsu::share_text(sizes[dsu::database_kind], total),
                      13.0f, text, false);
  });
  dsu::storage_text(ui,
                    tr("История, ключи, черновики и неотправленные файлы сохраняются.",
                       "History, keys, drafts and unsent files are kept."),
                    13.0f, weak, false);
  // Needs only that no job is running; a rescan is offered even while media files are in use.
  if (dsu::storage_action_button(ui, tr("Обновить размер", "Refresh usage"), "scan-cache", !busy)
          .clicked &&
      !busy)
    start_device_storage_job(dsu::Scan{});

  ui.separator();
  dsu::storage_text(ui, tr("Автоматическая очистка кэша", "Automatic cache cleanup"), 14.0f, text,
                    true);
  // The sliders write straight into d.policy, so this copy is what shows afterwards whether any
  // limit moved.
  const dsu::ds::CachePolicy before = d.policy;
  // A slider stays held while the button pressed on it is down, also once a job disables it.
  const bool pointer_down = ui.ctx().input().button_down(ui::toolkit::PointerButton::primary);
  // Must come before the sliders, which set the mark again while they are pressed or dragged. The
  // mark tells take_stored_limits which value to leave under the user's hand when stored limits
  // arrive.
  if (!pointer_down) d.held_limit.reset();
  ui.scope([&](Ui &sliders) {
    sliders.set_enabled(!busy);
    // Takes the value by reference into d.policy, and notes the limit as held on a mere press,
    // before the value has moved.
    const auto limit = [&](dsu::Limit which, std::string_view label, std::uint64_t &value,
                           std::uint64_t upper, std::uint64_t step) {
      const auto slid = dsu::storage_limit_slider(sliders, label, value, upper, step);
      if (slid.is_pointer_button_down_on || slid.dragged) d.held_limit = which;
    };
    // Upper end and step are in megabytes here: 16384 in steps of 128 gives 128 steps across the
    // slider. The age slider below counts single days.
    limit(dsu::Limit::total, tr("Общий лимит кэша, МБ", "Total cache limit, MB"),
          d.policy.max_total_mb, 16384, 128);
    limit(dsu::Limit::media, tr("Лимит медиа, МБ", "Media limit, MB"), d.policy.max_media_mb, 8192,
          128);
    limit(dsu::Limit::age,
          tr("Удалять неиспользуемые файлы через, дней", "Remove unused files after, days"),
          d.policy.max_age_days, 365, 1);
  });
  // Once a limit differs from what it was before the sliders, the notice on show no longer fits
  // the values.
  if (d.policy != before) d.notice.reset();
  dsu::storage_text(ui,
                    tr("0 — без ограничения. Сначала удаляются давно неиспользуемые файлы. "
                       "Проверка каждые 5 минут, в том числе в фоне.",
                       "0 means no limit. Least recently used files are removed first. Checked "
                       "every 5 minutes, including in the background."),
                    13.0f, weak, false);
  if (dsu::storage_action_button(ui, tr("Сохранить ограничения", "Save limits"),
                                 "save-cache-policy", !busy)
          .clicked &&
      !busy)
    start_device_storage_job(dsu::SetPolicy{d.policy});

  if (busy) {
    ui.horizontal([&](Ui &row) {
      screens::security_page::spinner(row, row.ctx().input().time);
      dsu::storage_text(row, tr("Обработка…", "Working…"), 13.0f, text, false);
    });
    // The spinner is drawn from the input time and moves only when a new frame comes. Asking for
    // one after a tenth of a second keeps it turning without any user input.
    ui.ctx().request_repaint_after(0.1);
  }
  // Notice and error are independent of each other, so both can be on show at once.
  if (d.notice) ui::probe::record(ui.ctx(), "storage-notice", ui.label(*d.notice));
  if (d.error) dsu::storage_text(ui, *d.error, 13.0f, kError, false);
}

} // namespace app
