/*
 * Draws the game activity settings and applies the clicks to the preferences in the same pass. The
 * controls set one shared `changed` flag, and a single save at the end writes the result. Clicks
 * that would remove an element from a list being drawn are noted in the loop and carried out after
 * it. Hiding a game touches the hidden names, the hidden files and the preferred game, which have
 * to stay in step. Adding a game takes two calls: the page reports the click on the add button,
 * and `add_picked_executable` later takes the chosen file with the name still in the field.
 */
#include "game_activity/settings_page.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "game_activity/game_activity_ui.hpp"
#include "game_activity/launchers.hpp"
#include "ui/buttons.hpp"
#include "ui/dropdown.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/input_frame.hpp"
#include "ui/probe.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/text_buffer.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace game_activity {

namespace tk = ui::toolkit;
using client_core::game_activity::GamePlatform;

namespace {

constexpr tk::Color32 kGrey = tk::Color32::from_rgb(108, 119, 132);
constexpr float kBodySize = 14.0f;
constexpr float kSmallSize = 12.0f;
// What waiting for the server's confirmation may take before the page says it did not come.
constexpr std::chrono::seconds kConfirmationWait{5};
constexpr std::size_t kMaxNameChars = 96;

tk::FontId bold(float size) {
  return tk::FontId{size, tk::FontFamily::named(ui::emoji_fonts::kSansBold)};
}
tk::FontId plain(float size) { return tk::FontId{size, tk::FontFamily::proportional()}; }

// A text that wraps at the region's width.
void wrapped(tk::Ui &ui, std::string_view text, const tk::FontId &font, tk::Color32 colour) {
  // At least 1, so a region with no width left still gives the layout a positive wrap width.
  const float wrap = std::max(ui.available_size().x, 1.0f);
  auto galley = ui.ctx().fonts().layout_text(text, font, colour, wrap);
  const tk::Rect at = ui.allocate_space(galley->size());
  ui.painter().galley(at.min, galley, colour);
}

// Records a control's response under a fixed id, and does nothing unless the context is recording.
void probe(tk::Context &ctx, std::string_view id, const tk::Response &response) {
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, id, response);
}

} // namespace

// Draws one framed row and returns its clicks. `key` scopes the row's widgets and starts both
// button ids, so it must differ between rows; callers join a list name and the game id, as in
// "game-activity-hidden#" plus id. Without `secondary` its click stays false.
GameRowClicks game_row(tk::Ui &ui, std::string_view key, std::string_view title,
                       std::optional<std::string_view> detail, std::string_view primary,
                       std::optional<std::string_view> secondary) {
  GameRowClicks clicks;
  ui.push_id(key, [&](tk::Ui &scoped) {
    tk::Frame frame;
    frame.inner_margin = tk::Margin::same(8.0f);
    frame.corner_radius = tk::CornerRadius::same(std::uint8_t{8});
    frame.fill = scoped.visuals().faint_bg_color;
    frame.show(scoped, [&](tk::Ui &row) {
      // An item of full width and no height stretches the frame across the page, so short titles
      // do not give narrow cards.
      row.allocate_space({std::max(row.available_size().x, 1.0f), 0.0f});
      wrapped(row, title, bold(kBodySize), row.visuals().text_color());
      if (detail) wrapped(row, *detail, plain(kSmallSize), kGrey);
      row.horizontal([&](tk::Ui &line) {
        const std::string first = std::string(key) + "-primary";
        clicks.primary = buttons::text_button(line, primary, true, first).clicked;
        if (secondary) {
          const std::string second = std::string(key) + "-secondary";
          clicks.secondary = buttons::text_button(line, *secondary, true, second).clicked;
        }
      });
    });
  });
  return clicks;
}

// Returns true in the frame in which "Add executable" is clicked. Without an owner it draws
// nothing and returns false.
bool GameActivityUi::settings(tk::Ui &ui, bool english) {
  if (!owner) return false;
  const auto tr = [english](std::string_view en, std::string_view ru) { return english ? en : ru; };
  tk::Context &ctx = ui.ctx();
  Preferences &p = preferences;
  bool changed = false;
  bool add_clicked = false;
  // Adds to `changed` and never clears it, so a later untouched box cannot hide an earlier change.
  const auto checkbox = [&](tk::Ui &in, bool &value, std::string_view en, std::string_view ru,
                            std::string_view id) {
    const tk::Response response = toggle_rows::glass_checkbox(in, value, tr(en, ru));
    changed = changed || response.changed;
    probe(ctx, id, response);
  };

  ui.add_space(12.0f);
  checkbox(ui, p.notify_contacts_playing, "Notify me when a contact starts a game",
           "Уведомлять, когда контакт запускает игру", "game-activity-notify");
  checkbox(ui, p.detect, "Detect running games", "Определять запущенные игры",
           "game-activity-detect");
  {
    tk::Response again = buttons::wide_text_button(
        ui, tr("Show game suggestions again", "Снова показывать предложения добавить игру"), true,
        "game-activity-suggestions-again");
    again.on_hover_text(tr("Clear dismissed suggestions and scan for games again",
                           "Сбросить список отклонённых предложений и повторить поиск игр"));
    if (again.clicked) {
      // An empty list needs no save, but the scan below starts over in either case.
      changed = changed || !p.dismissed.empty();
      p.dismissed.clear();
      // A scan cycle reports only what changed since its last result: a fresh one reports the
      // candidates it finds again, now that none of them is declined.
      scan.reset();
      scan_seen.reset();
      scan_started_at.reset();
      ctx.request_repaint();
    }
  }

  // With detection off these controls are left out, and their stored values stay as they are for
  // when it is turned on again.
  if (p.detect) {
    checkbox(ui, p.share, "Share game activity with my contacts",
             "Показывать игровую активность моим контактам", "game-activity-share");
    ui.scope([&](tk::Ui &scoped) {
      // Greyed out without sharing, but the stored choice is not cleared.
      scoped.set_enabled(p.share);
      checkbox(scoped, p.share_all, "Share with everyone", "Показывать всем",
               "game-activity-share-all");
    });
    checkbox(ui, p.auto_add, "Automatically add recognized game installations",
             "Автоматически добавлять распознанные установки", "game-activity-auto-add");
    if (p.share) {
      // No confirmation yet. The text depends on the socket: none gives "Reconnecting", one open
      // for less than 5 seconds gives "Waiting", and an older one gives the last text. After 2
      // seconds of waiting the next frame is asked for in 3.
      if (!connection) {
        std::string_view status;
        if (!socket_connected_at) {
          status = tr("Reconnecting to the server…", "Соединение с сервером восстанавливается…");
        } else if (const auto waited = now() - *socket_connected_at; waited < kConfirmationWait) {
          status = tr("Waiting for server confirmation…", "Ожидание подтверждения от сервера…");
          // Nothing else may draw a frame when the wait ends.
          ctx.request_repaint_after(
              std::chrono::duration<double>(kConfirmationWait - waited).count());
        } else {
          status = tr("The server has not confirmed support for game activity.",
                      "Сервер не подтвердил поддержку игровых статусов.");
        }
        wrapped(ui, status, plain(kSmallSize), kGrey);
      }
      checkbox(ui, p.share_elapsed, "Share time in game", "Показывать время в игре",
               "game-activity-share-elapsed");
    }

    if (!running.empty()) {
      // Points into `running`, so nothing may be erased from that map until the rows below are
      // drawn; the one erase on this page comes later, in the catalog part.
      std::vector<const RunningGame *> shown;
      for (const auto &[id, game] : running) {
        const std::optional<std::filesystem::path> exe =
            game.exe.empty() ? std::nullopt : std::optional(game.exe);
        if (!p.is_hidden(id, exe)) shown.push_back(&game);
      }
      std::string closed(tr("Choose game automatically", "Выбирать игру автоматически"));
      // A preferred game that is not running leaves the automatic label on the closed control, and
      // the preference itself is kept.
      if (p.preferred)
        if (const auto found = running.find(*p.preferred); found != running.end())
          closed = found->second.game.name;
      std::vector<std::pair<std::optional<std::string>, std::string>> options;
      options.emplace_back(std::nullopt, tr("Automatic", "Автоматически"));
      for (const RunningGame *game : shown)
        options.emplace_back(game->game.id, game->game.name);
      // The dropdown works on a copy, so the old value is still there to compare with. Picking the
      // current choice again saves nothing.
      std::optional<std::string> choice = p.preferred;
      const tk::Response picked = ui::dropdown::animated_dropdown(
          ui, "game-activity-preferred", choice, closed, options,
          std::max(ui.available_size().x, ui::dropdown::kMinButtonWidth));
      probe(ctx, "game-activity-preferred", picked);
      if (picked.changed && choice != p.preferred) {
        p.preferred = std::move(choice);
        changed = true;
      }
      // Only noted here and applied after the loop, so the remaining rows are still drawn in this
      // frame.
      std::optional<const RunningGame *> hide;
      for (const RunningGame *game : shown)
        if (game_row(ui, "game-activity-running#" + game->game.id, game->game.name, std::nullopt,
                     tr("Hide", "Скрыть"), std::nullopt)
                .primary)
          hide = game;
      if (hide) {
        const RunningGame &game = **hide;
        // The name is stored with the id, because the hidden list must show it when the game is no
        // longer running.
        p.hidden.insert_or_assign(game.game.id, game.game.name);
        // The file is stored as well when it is known, since `is_hidden` is asked with both id and
        // file.
        if (!game.exe.empty()) p.hidden_executables.insert_or_assign(game.game.id, game.exe);
        // A hidden game cannot stay the preferred one, so the choice falls back to automatic.
        if (p.preferred == game.game.id) p.preferred.reset();
        changed = true;
      }
    }
  }

  ui.add_space(12.0f);
  wrapped(ui, tr("Hidden games", "Скрытые игры"), bold(kBodySize), ui.visuals().text_color());
  if (p.hidden.empty()) {
    wrapped(ui, tr("No hidden games", "Нет скрытых игр"), plain(kBodySize), kGrey);
  } else {
    // A copy of the id, erased after the loop: erasing inside it would invalidate the iterator in
    // use.
    std::optional<std::string> show;
    for (const auto &[id, name] : p.hidden)
      if (game_row(ui, "game-activity-hidden#" + id, name, std::nullopt, tr("Show", "Показывать"),
                   std::nullopt)
              .primary)
        show = id;
    if (show) {
      p.hidden.erase(*show);
      changed = true;
    }
  }
  // Keeps the rule that a hidden file belongs to a hidden id. Showing a game erases only its name
  // above, and its file goes here. The catalog part below adds files only for ids that are hidden,
  // so it does not break the rule.
  if (changed)
    std::erase_if(p.hidden_executables,
                  [&](const auto &entry) { return !p.hidden.contains(entry.first); });

  ui.add_space(12.0f);
  wrapped(ui, tr("Local catalog", "Локальный каталог"), bold(kBodySize), ui.visuals().text_color());
  // While the chooser is open the name it will be added under stays as it was.
  const bool picking = executable_pick.has_value();
  // Built from the page's id and a fixed text, so the field keeps its identity from frame to
  // frame.
  const tk::Id field_id = ui.id().with("game-activity-name");
  ui.scope([&](tk::Ui &scoped) {
    scoped.set_enabled(!picking);
    tk::PlainBuffer buffer(new_game_name);
    auto edit = tk::TextEdit::single_line(buffer)
                    .id(field_id)
                    .hint_text(std::string(tr("Game name", "Название игры")))
                    .char_limit(kMaxNameChars)
                    .desired_width(std::max(
                        scoped.available_size().x - 2 * screens::input_frame::kMarginX, 1.0f));
    probe(ctx, "game-activity-name", screens::input_frame::unified_text_edit(scoped, edit));
  });
  // The name is judged trimmed, as `add_picked_executable` will use it, so spaces alone do not
  // enable the button.
  const bool can_add = !picking && valid_name(common::utf8::trim(new_game_name)) &&
                       p.custom.size() < max_catalog_games;
  if (buttons::wide_text_button(ui, tr("Add executable", "Добавить исполняемый файл"), can_add,
                                "game-activity-add-executable")
          .clicked &&
      can_add)
    add_clicked = true;

  std::optional<std::string> removed;
  for (const CustomGame &game : p.custom) {
    std::string detail;
    common::utf8::append_valid(detail, game.executable.native());
    // Read before the clicks are handled. The hide button is missing for a hidden game, which is
    // shown again from the list above.
    const bool hidden = p.is_hidden(game.id, game.executable);
    const GameRowClicks clicks =
        game_row(ui, "game-activity-catalog#" + game.id, game.name, detail, tr("Remove", "Удалить"),
                 hidden ? std::nullopt : std::optional(tr("Hide", "Скрыть")));
    if (clicks.secondary && !hidden) {
      p.hidden.insert_or_assign(game.id, game.name);
      p.hidden_executables.insert_or_assign(game.id, game.executable);
      changed = true;
    }
    if (clicks.primary) removed = game.id;
  }
  // `removed` is a copy of the id, because the entry it came from is destroyed below.
  if (removed) {
    // Looked up before `erase_if`, which invalidates this iterator; the file path has to be taken
    // from it first.
    const auto entry = std::ranges::find(p.custom, *removed, &CustomGame::id);
    // A hidden game stays hidden by its file once its catalog entry is gone.
    if (p.hidden.contains(*removed) && entry != p.custom.end())
      p.hidden_executables.insert_or_assign(*removed, entry->executable);
    std::erase_if(p.custom, [&](const CustomGame &game) { return game.id == *removed; });
    if (p.preferred == *removed) p.preferred.reset();
    // Dropped at once, so the game does not stay listed as running until a new scan reports.
    running.erase(*removed);
    // The running scan knows the old catalog: the next frame starts one with the new.
    scan.reset();
    scan_seen.reset();
    scan_started_at.reset();
    changed = true;
  }

  // The retry button only sets `changed`, so a retry takes the same path as any other save.
  if (save_error) {
    wrapped(ui, std::string(tr("Could not save.", "Ошибка сохранения.")) + " " + *save_error,
            plain(kBodySize), ui.visuals().text_color());
    if (buttons::wide_text_button(ui, tr("Retry saving", "Повторить сохранение"), true,
                                  "game-activity-retry-save")
            .clicked)
      changed = true;
  }

  // One save per frame, however many controls changed, after the lists above have been brought
  // into step.
  if (changed) {
    save();
    ctx.request_repaint();
  }
  return add_clicked;
}

// Adds the chosen file under the name still in the field. An invalid name or a full catalog ends
// it quietly and leaves the field as it was; otherwise the field is cleared for the next game.
void GameActivityUi::add_picked_executable(const std::filesystem::path &picked) {
  std::string name = common::utf8::trimmed(new_game_name);
  // The catalog may have filled (an accepted proposal) while the chooser was open.
  if (!valid_name(name) || preferences.custom.size() >= max_catalog_games) return;
  new_game_name.clear();
  std::error_code error;
  // Resolves symbolic links and relative parts, so one file reached by two routes is stored under
  // one path. If that fails, the path is used as picked.
  std::filesystem::path executable = std::filesystem::canonical(picked, error);
  if (error) executable = picked;
  std::optional<GamePlatform> platform;
  // The platform stays unset when no launcher installation is found for the file, and the game is
  // added all the same.
  if (const auto installed = launchers::installation(executable)) platform = installed->platform;
  add_game(std::move(name), executable, platform, false);
}

} // namespace game_activity
