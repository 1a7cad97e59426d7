// The first-run setup card ("--first-run-setup"): the language, signed updates, autostart and
// whether to open the program afterwards. "Finish setup" turns autostart on or off first; only
// when that worked are the choices applied and written into both install-options files.
#include "app/autostart.hpp"
#include "app/messenger_app.hpp"
#include "screens/auth_screen.hpp"
#include "ui/buttons.hpp"
#include "ui/probe.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"

#include "common/json.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace app {
namespace {

namespace auth = screens::auth;
namespace options = install_options;
using client_core::localization::AppLanguage;
using ui::toolkit::Color32;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

constexpr std::string_view card_id = "initial-setup-card";

} // namespace

bool MessengerApp::initial_setup_screen(Ui &ui, double) {
  if (!first_run_setup) return false;
  FirstRunSetup &setup = *first_run_setup;
  ui::toolkit::Context &ctx = ui.ctx();
  // The card's own texts follow its radio choice at once, not the text cache.
  const bool en = setup.language == AppLanguage::English;
  const auto pick = [en](std::string_view russian, std::string_view english_text) {
    return en ? english_text : russian;
  };

  const Rect area = ui.max_rect();
  const float content_width = std::min(560.0f, std::max(1.0f, area.width() - 92.0f));
  const ui::toolkit::Id id = ui::toolkit::Id::from_text(card_id);
  // Centred by the size it had last pass; a change asks for one more pass to re-centre.
  const Vec2 last_size = ctx.area_state_or_insert(id, area.center()).size;
  const Vec2 pos{area.center().x - last_size.x / 2.0f, area.center().y - last_size.y / 2.0f};

  ui::toolkit::Frame frame;
  frame.inner_margin = {34.0f, 34.0f, 14.0f, 14.0f};
  frame.corner_radius = ui::toolkit::CornerRadius::same(std::uint8_t{24});
  frame.shadow = {{0.0f, 18.0f}, 48.0f, 0.0f, Color32::from_rgba_premultiplied(0, 0, 0, 48)};
  frame.fill = dark_mode ? Color32::from_rgb(20, 27, 36) : Color32::from_rgb(249, 252, 255);
  frame.stroke = {1.0f, dark_mode ? Color32::from_white_alpha(70)
                                  : Color32::from_rgba_premultiplied(0, 0, 0, 28)};
  const Color32 strong =
      dark_mode ? Color32::from_rgb(236, 242, 250) : Color32::from_rgb(16, 22, 31);
  const Color32 muted =
      dark_mode ? Color32::from_rgb(158, 173, 188) : Color32::from_rgb(108, 119, 132);

  bool finish = false;
  ui::toolkit::Area(id)
      .fixed_pos(pos)
      .constrain_to_screen(false)
      .default_width(content_width + frame.inner_margin.sum().x)
      .show(ctx, [&](Ui &card) {
        frame.show(card, [&](Ui &inner) {
          ui::toolkit::ScrollArea::vertical()
              .id_salt("initial-setup-scroll")
              .max_height(std::max(1.0f, area.height() - 52.0f))
              .show(inner, [&](Ui &c) {
                auth::text_line(c, pick("Первоначальная настройка Velmora", "Set up Velmora"),
                                22.0f, strong);
                c.add_space(6.0f);
                auth::text_line(c,
                                pick("Проверьте параметры перед первым запуском. Их можно "
                                     "изменить позже в настройках.",
                                     "Review these options before the first launch. You can "
                                     "change them later in Settings."),
                                13.0f, muted);
                c.add_space(22.0f);
                auth::text_line(c, pick("Язык", "Language"), 14.5f, strong);
                c.horizontal([&](Ui &row) {
                  const auto ru = toggle_rows::glass_radio_value(row, setup.language,
                                                                 AppLanguage::Russian, "Русский");
                  const auto en = toggle_rows::glass_radio_value(row, setup.language,
                                                                 AppLanguage::English, "English");
                  ui::probe::record(ctx, "initial-setup-language-ru", ru);
                  ui::probe::record(ctx, "initial-setup-language-en", en);
                  // The texts above were drawn in the old language: the next pass comes at once.
                  if (ru.changed || en.changed) ctx.request_repaint();
                });
                c.add_space(14.0f);
                ui::probe::record(ctx, "initial-setup-auto-updates",
                                  toggle_rows::glass_checkbox(
                                      c, setup.auto_updates,
                                      pick("Автоматически проверять подписанные обновления",
                                           "Automatically check for signed updates")));
                ui::probe::record(
                    ctx, "initial-setup-autostart",
                    toggle_rows::glass_checkbox(c, setup.autostart,
                                                pick("Запускать фоновый режим при входе в macOS",
                                                     "Start background mode when signing in to "
                                                     "macOS")));
                ui::probe::record(ctx, "initial-setup-launch-after",
                                  toggle_rows::glass_checkbox(
                                      c, setup.launch_after_install,
                                      pick("Открыть приложение после завершения настройки",
                                           "Open the app after setup")));
                if (setup.error) {
                  c.add_space(12.0f);
                  auth::text_line(c, *setup.error, 13.0f, Color32::from_rgb(210, 72, 72));
                }
                c.add_space(22.0f);
                finish = buttons::text_button(c, pick("Завершить настройку", "Finish setup"), true,
                                              "initial-setup-finish")
                             .clicked;
              });
        });
      });
  if (ctx.area_state_or_insert(id, pos).size != last_size) ctx.request_repaint();
  return finish;
}

void MessengerApp::finish_initial_setup(FrameHost &host) {
  if (!first_run_setup) return;
  FirstRunSetup &setup = *first_run_setup;
  if (auto started = autostart::set_app_autostart(setup.autostart); !started) {
    setup.error = std::move(started.error());
    return;
  }

  const std::string_view code = client_core::localization::app_language::code(setup.language);
  language = setup.language;
  if (texts) texts->ensure_loaded(code);
  auto_updates = setup.auto_updates;
  autostart = setup.autostart;

  // Failures to write are not reported: the choices hold in memory for this run.
  (void)options::update_install_options([&](options::Options &stored) {
    stored.insert_or_assign(std::string(options::key::language), std::string(code));
    stored.insert_or_assign(std::string(options::key::auto_updates_selected), setup.auto_updates);
    stored.insert_or_assign(std::string(options::key::auto_start_selected), setup.autostart);
    stored.insert_or_assign(std::string(options::key::launch_after_install),
                            setup.launch_after_install);
    stored.insert_or_assign(std::string(options::key::setup_completed), true);
    stored.insert_or_assign(std::string(options::key::setup_completed_at_unix),
                            std::max<int64_t>(now_unix(), 0));
  });

  const bool launch = setup.launch_after_install;
  const bool check_updates = setup.auto_updates;
  first_run_setup.reset();
  if (check_updates) {
    // The update check is due at once.
    last_update_check = 0;
    next_update_check = 0;
  }
  if (!launch) {
    // Closing quits instead of hiding in the tray.
    quitting = true;
    host.send(command::Close{});
  }
}

} // namespace app
