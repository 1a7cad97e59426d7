// The settings page "Transfer settings": choose the categories, create a package and show its
// code on one device; paste the code, fetch, choose what to import and apply on another. The
// code field shows only bullets and never copies; the copy button is the way out.
#include <algorithm>
#include <cmath>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/secret_field.hpp"
#include "screens/security_page.hpp"
#include "screens/settings_window.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/context.hpp"

namespace app {

namespace prefs = client_preferences_ui;
namespace settings_ui = screens::settings_window;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Response;
using ui::toolkit::Ui;

namespace {

// Seconds until the next frame while a job runs, so about ten frames a second. The spinner is
// drawn from the input time, so it moves on only when a frame is drawn.
constexpr double running_redraw_seconds = 0.1;
constexpr std::size_t code_field_chars = 100;

// A wrapping line of small secondary text.
void small_note(Ui &ui, std::string_view text) {
  // The floor of 1 keeps the wrap width positive when the parent has no room left.
  const float width = std::max(ui.available_size().x, 1.0f);
  auto galley = ui.ctx().fonts().layout_text(text, FontId{12.0f, FontFamily::proportional()},
                                             settings_ui::secondary_colour, width);
  // The text is laid out before its space is claimed, because the height depends on how many lines
  // it wraps to. The size has to be read here, ahead of the move of the galley below.
  const auto rect = ui.allocate_space(galley->size());
  ui.painter().galley(rect.min, std::move(galley), settings_ui::secondary_colour);
}

} // namespace

void MessengerApp::settings_client_preferences_page(Ui &ui) {
  // A reference to the page's shared state, not a copy: what one control changes is seen by the
  // controls drawn after it in the same frame.
  prefs::PreferencesUi &p = client_preferences;
  const bool en = english();
  const auto pick = [en](std::string_view english_text, std::string_view russian) {
    return std::string(en ? english_text : russian);
  };
  settings_rows::settings_page_header(ui, tr("Перенос настроек", "Transfer settings"),
                                      tr("Назад", "Back"), window_layer.settings_page);

  ui.scope([&](Ui &body) {
    body.style_mut().spacing.item_spacing.y = 10.0f;
    // `running` and `pending` are sampled once and hold for the whole frame, even after a button
    // below starts a job or drops the package. Code that has to see such a change reads
    // `p.transfer` or `p.received` again.
    const bool running = p.transfer.running();
    const bool pending = p.received.has_value();

    body.colored_label(
        settings_ui::text_colour,
        pick("On the source client select data and create a package. On another client of this "
             "account paste the code and fetch it. The code contains the key: share it only with "
             "your own device.",
             "На исходном клиенте выберите данные и создайте пакет. На другом клиенте этого "
             "аккаунта вставьте код и получите данные. Код содержит ключ: передавайте его только "
             "своему устройству."));
    body.colored_label(
        settings_ui::secondary_colour,
        pick("Access expires after 24 hours. A new package replaces the previous one. Selected "
             "categories replace local settings after Apply.",
             "Срок доступа — 24 часа. Новый пакет заменяет предыдущий. Выбранные категории "
             "заменяют локальные настройки после нажатия «Применить»."));

    // The boxes show the import selection while a package waits, else the held criteria.
    const bool importing = pending && p.import_selection.has_value();
    // A working copy: the checkboxes write into it, and nothing is kept until the block that tests
    // `changed`. A package that arrives without a selection shows the held criteria, and the first
    // tick then creates the selection.
    prefs::Criteria boxes = importing ? *p.import_selection : p.preferences.criteria;
    const std::string gifs_label = pick("Saved GIFs", "Сохранённые GIF");
    const Response tags_box = toggle_rows::glass_checkbox(
        body, boxes.tags, pick("Emoji tags and search", "Теги и поиск emoji"));
    ui::probe::record(body.ctx(), "transfer-tags", tags_box);
    const Response recent_box =
        toggle_rows::glass_checkbox(body, boxes.recent, pick("Recent emoji", "Недавние emoji"));
    ui::probe::record(body.ctx(), "transfer-recent", recent_box);
    const Response appearance_box = toggle_rows::glass_checkbox(
        body, boxes.appearance, pick("Theme and language", "Тема и язык"));
    ui::probe::record(body.ctx(), "transfer-appearance", appearance_box);
    const Response gifs_box = toggle_rows::glass_checkbox(body, boxes.gifs, gifs_label);
    ui::probe::record(body.ctx(), "transfer-gifs", gifs_box);
    small_note(body, pick("GIFs: transfers the collection, tags and links. Animations download "
                          "when used.",
                          "GIF: переносятся список, теги и ссылки. Анимации загружаются при "
                          "использовании."));

    // The same four boxes have two targets. With a package waiting, a tick changes just the import
    // selection in memory; otherwise it changes the held criteria, which are saved at once.
    if (tags_box.changed || recent_box.changed || appearance_box.changed || gifs_box.changed) {
      if (pending) {
        p.import_selection = boxes;
      } else {
        // The change is made on a candidate and adopted after the save succeeds, so the criteria
        // in memory don't run ahead of the saved ones. When the save fails, its error becomes the
        // status line and the next frame draws the box with its old value, because `boxes` is
        // rebuilt from `p.preferences`.
        prefs::Preferences candidate = p.preferences;
        candidate.criteria = boxes;
        if (auto saved = save_client_preferences(candidate); saved)
          p.preferences = std::move(candidate);
        else
          p.status = std::move(saved.error());
      }
    }

    if (pending) {
      small_note(body, pick("These categories select what to import from the received package.",
                            "Выбраны категории полученного пакета для импорта."));
      const Response cancel = prefs::settings_action_button(
          body, pick("Cancel import", "Отменить импорт"), !running, "cancel-preferences-import");
      ui::probe::record(body.ctx(), "cancel-preferences-import", cancel);
      // The selection belongs to the package, so both go together. Since the code below reads
      // `p.received` afresh, the package's summary is already gone in this frame and Create is no
      // longer held back by it.
      if (cancel.clicked) {
        p.received.reset();
        p.import_selection.reset();
      }
    }

    // Read after the checkboxes, so a tick saved in this frame already counts. With all four
    // categories off there is nothing to pack and Create stays disabled; a package waiting for
    // import disables it too.
    const prefs::Criteria &held = p.preferences.criteria;
    const bool any_held = held.tags || held.recent || held.appearance || held.gifs;
    const Response create =
        prefs::settings_action_button(body, pick("Create package", "Создать пакет"),
                                      !running && !p.received && any_held, "publish-preferences");
    ui::probe::record(body.ctx(), "publish-preferences", create);
    // The argument selects the job: 0 from Create, 1 from Fetch and 2 from Revoke further down.
    if (create.clicked) start_preferences_transfer(0);

    screens::secret_field::form_secret(body, {}, p.transfer_code,
                                       pick("Transfer code", "Код переноса"), code_field_chars);

    // Two tests, because a field of spaces is not empty but is blank: Copy is then enabled while
    // Fetch and Revoke are not. Copy starts no job, so it also stays available while one runs.
    const bool has_code = !p.transfer_code.empty();
    const bool usable_code = !common::utf8::is_blank(p.transfer_code.view());
    body.horizontal([&](Ui &row) {
      const Response copy = prefs::settings_action_button(
          row, pick("Copy code", "Копировать код"), has_code, "copy-preferences");
      ui::probe::record(row.ctx(), "copy-preferences", copy);
      if (copy.clicked) row.ctx().copy_text(p.transfer_code.str());
      const Response fetch = prefs::settings_action_button(row, pick("Fetch", "Получить"),
                                                           !running && usable_code,
                                                           "fetch-preferences");
      ui::probe::record(row.ctx(), "fetch-preferences", fetch);
      if (fetch.clicked) start_preferences_transfer(1);
      const Response revoke = prefs::settings_action_button(row, pick("Revoke", "Отозвать"),
                                                            !running && usable_code,
                                                            "revoke-preferences");
      ui::probe::record(row.ctx(), "revoke-preferences", revoke);
      if (revoke.clicked) start_preferences_transfer(2);
    });

    // Tests the optional itself and not `pending`: Cancel may have emptied it earlier in this
    // frame, and `pending` would still be true.
    if (p.received) {
      const prefs::Package &package = *p.received;
      // A part the package lacks counts as 0, so here a missing collection and an empty one look
      // alike. Appearance has no count and is shown as included or absent.
      const std::size_t gif_count = package.gifs ? package.gifs->size() : 0;
      const std::size_t tagged = package.emoji ? package.emoji->tags.size() : 0;
      const std::size_t recent = package.recent ? package.recent->entries.size() : 0;
      body.colored_label(settings_ui::text_colour,
                         gifs_label + ": " + std::to_string(gif_count));
      body.colored_label(
          settings_ui::text_colour,
          pick("Tagged emoji", "Emoji с тегами") + ": " + std::to_string(tagged) + " · " +
              pick("Recent", "Недавние") + ": " + std::to_string(recent) + " · " +
              pick("Appearance", "Оформление") + ": " +
              (package.appearance ? pick("included", "есть") : pick("absent", "нет")));
      // Without a selection, or with all four of its categories off, `any_chosen` is false and
      // Apply is disabled. The fallback to the held criteria in the call below keeps that call
      // well defined without a selection.
      const std::optional<prefs::Criteria> &chosen = p.import_selection;
      const bool any_chosen =
          chosen && (chosen->tags || chosen->recent || chosen->appearance || chosen->gifs);
      const Response apply = prefs::settings_action_button(
          body, pick("Apply selected", "Применить выбранное"), !running && any_chosen,
          "apply-preferences");
      ui::probe::record(body.ctx(), "apply-preferences", apply);
      if (apply.clicked) {
        // A copy: the apply discards the pending package when it succeeds.
        const prefs::Package received = package;
        apply_preferences_package(received, chosen.value_or(p.preferences.criteria));
      }
    }

    // Asks the transfer again and not `running`, so a job started by a button above gets its
    // spinner in this same frame. The repaint request keeps frames coming without any input from
    // the user, and ends with the job.
    if (p.transfer.running()) {
      screens::security_page::spinner(body, body.ctx().input().time);
      body.ctx().request_repaint_after(running_redraw_seconds);
    }
    body.colored_label(settings_ui::text_colour, p.status);
  });
}

} // namespace app
