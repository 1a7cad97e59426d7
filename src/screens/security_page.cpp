// The security page's rows and the device list. Drawing only: the session jobs and what the frame
// does with their results are src/app/session_jobs.cpp and src/app/security_results.cpp.
#include "screens/security_page.hpp"

#include <algorithm>
#include <cmath>

#include "app/messenger_app.hpp"
#include "screens/auth_screen.hpp"
#include "ui/buttons.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"

namespace screens::security_page {

using namespace ui::toolkit;
namespace auth = screens::auth;

namespace {

constexpr Color32 heading_ink = Color32::from_rgb(0x10, 0x16, 0x1F);
constexpr Color32 hint_ink = Color32::from_rgb(0x6C, 0x77, 0x84);
constexpr Color32 current_mark = Color32::from_rgb(0x2A, 0x8B, 0xE0);

// A layout without a bound reports an infinite width, and sizes computed from that would be
// useless, so the fallback stands in for it. A finite width comes back unchanged, even when it is
// tiny; the caller sets its own lower limit.
float finite_width(const Ui &ui, float fallback) {
  const float w = ui.available_size().x;
  return std::isfinite(w) ? w : fallback;
}

} // namespace

// The nested layout closures write `clicked` by reference and it is returned once the frame has
// been shown. Nothing is ended here: the caller acts on the result.
bool device_session_row(Ui &ui,
                        const client_core::protocol::device_sessions::ActiveSession &session,
                        bool busy, const DeviceRowTexts &texts) {
  bool clicked = false;
  Frame frame;
  frame.corner_radius = CornerRadius::same(std::uint8_t{12});
  frame.inner_margin = Margin{12, 12, 10, 10};
  frame.fill = Color32::from_rgba_premultiplied(248, 252, 255, 46);
  frame.show(ui, [&](Ui &inner) {
    inner.horizontal([&](Ui &row) {
      // 136 points stay free at the right for the label or the button, and the text gets at least
      // 96. A row of 400 gives the text 264; a row of 200 would leave 64, so it gets 96.
      const float text_width = std::max(finite_width(row, 400) - 136.0f, 96.0f);
      const Rect column_rect = Rect::from_min_size(row.cursor().min, {text_width, 0});
      Ui column = row.child_ui(Rect{column_rect.min, {column_rect.max.x, row.max_rect().max.y}},
                               Layout::top_down());
      const std::string name =
          session.current ? session.device_name + texts.current_suffix : session.device_name;
      auth::text_line(column, name, row.style().font(TextStyle::body).size, heading_ink);
      auth::text_line(column,
                      session.device_os + " · " + texts.last_active + ": " + session.last_active_at,
                      11.0f, hint_ink);
      // The row moves on by the whole `text_width`, not by the width the two lines really took, so
      // the label or button starts at the same x in each row of equal width. The height is the one
      // the lines used.
      row.advance_cursor_after_rect(Rect{
          column.min_rect().min, {column.min_rect().min.x + text_width, column.min_rect().max.y}});
      // The return leaves only this closure. The current device therefore gets no button and
      // `clicked` stays false for it.
      if (session.current) {
        auth::text_line(row, texts.this_device, 11.0f, current_mark);
        return;
      }
      row.push_id(session.id, [&](Ui &scoped) {
        // `busy` both disables the button and masks its result, so a click cannot start a second
        // job while one is running.
        clicked = buttons::text_button(scoped, texts.terminate, !busy,
                                       "terminate-device-session#" + session.id)
                      .clicked &&
                  !busy;
      });
    });
  });
  return clicked;
}

// Draws one moment of the turn and asks for no further frame; the caller must request repaints or
// the dot stands still.
void spinner(Ui &ui, double now) {
  const auto spot = ui.allocate_space({18, 18});
  // Four radians a second make a turn in about 1.57 s. At `now` = 2 the angle is 8 less one full
  // turn, about 1.72. The remainder is taken in double before the cast, so a large clock value
  // does not make the movement jerky.
  const float angle = static_cast<float>(std::fmod(now * 4.0, 6.283185307179586));
  ui.painter().circle_stroke(spot.center(), 7.0f, {1.5f, Color32::from_rgb(0xB8, 0xC4, 0xD2)});
  ui.painter().circle_filled(spot.center() + Vec2{7.0f * std::cos(angle), 7.0f * std::sin(angle)},
                             2.5f, current_mark);
}

} // namespace screens::security_page

namespace app {

namespace page = screens::security_page;
using screens::SettingsPage;
using ui::icons::AppIcon;
using ui::toolkit::Ui;

namespace {

// A navigation row the probe knows by `id`; true when it was clicked.
bool nav_row(Ui &ui, std::string_view id, AppIcon icon, std::string_view title,
             std::string_view subtitle) {
  const auto response = settings_rows::settings_nav_row(ui, icon, title, subtitle);
  ui::probe::record(ui.ctx(), id, response);
  return response.clicked;
}

} // namespace

// Meant to be called every frame: it starts a load only when the list is not loaded, the retry
// time has passed and the security job is free.
void MessengerApp::load_active_sessions_when_due(ui::toolkit::Context &ctx, double now) {
  if (active_sessions_loaded) return;
  if (now < active_sessions_retry_at) {
    // With no input there may be no next frame, so one is requested for the moment the wait ends.
    // With a retry time of 105 and `now` at 102 that is 3 s ahead.
    ctx.request_repaint_after(active_sessions_retry_at - now);
    return;
  }
  // Another security job may hold the slot. Nothing is queued then; a later frame simply tries
  // again.
  if (!security_job.running()) load_active_sessions();
}

void MessengerApp::settings_security_page(Ui &ui, double now) {
  load_active_sessions_when_due(ui.ctx(), now);

  // A reference, so a row that assigns it switches the window's page, while the rest of this page
  // is still drawn in the current frame.
  SettingsPage &settings_page = window_layer.settings_page;
  settings_rows::settings_page_header(ui, tr("Безопасность", "Security"), tr("Назад", "Back"),
                                      settings_page);
  ui.add_space(14);

  if (nav_row(ui, "security-auto-delete", AppIcon::timer,
              tr("Автоудаление сообщений", "Auto-delete messages"), tr("Настроить", "Configure")))
    settings_page = SettingsPage::auto_delete;

  std::string pin_subtitle;
  // The order decides what the row says: a loaded list shows its device count, for example "Active
  // devices: 3", even when a PIN is set. The PIN state appears only while the list is not loaded.
  if (active_sessions_loaded)
    pin_subtitle =
        tr("Активных устройств", "Active devices") + ": " + std::to_string(active_sessions.size());
  else if (pin_state.enabled)
    pin_subtitle = tr("Вкл.", "On") + " (" + std::to_string(pin_state.pin_length) + " " +
                   tr("цифр", "digits") + ")";
  else
    pin_subtitle = tr("Выкл.", "Off");
  if (nav_row(ui, "security-pin-and-passkey", AppIcon::pin_code,
              tr("PIN-код и passkey", "PIN code and passkey"), pin_subtitle)) {
    pin_length_choice = page::pin_length_preset(static_cast<int>(pin_state.pin_length));
    // Only the flag is reset. The old entries stay in `active_sessions`, so the device list can go
    // on showing them above its waiting mark until a new result replaces them.
    active_sessions_loaded = false;
    // A visit is an explicit retry: it does not wait out a failed load.
    active_sessions_retry_at = 0;
    settings_page = SettingsPage::pin_and_passkeys;
  }

  if (nav_row(ui, "security-change-password", AppIcon::pass,
              tr("Сменить пароль", "Change password"),
              tr("Подтверждение по почте", "Email verification")))
    open_password_change_window();

  // Without a profile the row shows the same "***" that the mask gives for text without an "@". A
  // four-character name keeps its first two characters and gets three stars, the minimum.
  const std::string masked =
      active_profile ? page::mask_email_for_ui(active_profile->email) : std::string("***");
  if (nav_row(ui, "security-login-email", AppIcon::email_in, tr("Почта для входа", "Login email"),
              masked))
    open_email_change_window();

  if (nav_row(ui, "security-blocked-users", AppIcon::block,
              tr("Заблокированные пользователи", "Blocked users"),
              std::to_string(blocked_users.size())))
    open_blocked_users_window();
}

// Draws the list and passes clicks to the revoke jobs. It starts no load itself, so
// `load_active_sessions_when_due` has to be called elsewhere for the waiting mark to go away.
void MessengerApp::device_sessions_section(Ui &ui, double now) {
  namespace auth = screens::auth;
  const bool busy = security_job.running();
  const float body = ui.style().font(ui::toolkit::TextStyle::body).size;
  auth::text_line(ui,
                  tr("Активные и связанные устройства", "Active and linked devices") + " (" +
                      std::to_string(active_sessions.size()) + ")",
                  body, auth::ink);
  auth::text_line(ui,
                  tr("Повторные входы с одного клиента объединены. Завершение устройства "
                     "отключает все его сессии.",
                     "Repeated sign-ins from one client are grouped. Terminating a device revokes "
                     "all its sessions."),
                  12.0f, auth::muted);
  ui.add_space(8);

  const page::DeviceRowTexts texts{
      tr(" · текущее", " · current"), tr("последняя активность", "last active"),
      tr("Это устройство", "This device"), tr("Завершить", "Terminate")};
  std::optional<std::string> terminate;
  // A copy: a click only records the id, the list may change once the call is made.
  const auto shown = active_sessions;
  for (const auto &session : shown) {
    if (page::device_session_row(ui, session, busy, texts)) terminate = session.id;
    ui.add_space(6);
  }
  // The flag is also false while a retry is being waited for, so the mark does not prove that a
  // job is running. Rows kept from an earlier load stay above it.
  if (!active_sessions_loaded) {
    ui.horizontal([&](Ui &row) {
      page::spinner(row, now);
      auth::text_line(row, tr("Загружаем устройства…", "Loading devices…"), body, auth::ink);
    });
    // About ten frames a second keep the mark turning without input, 0.4 radians a step.
    ui.ctx().request_repaint_after(0.1);
  }
  // Runs after the loop, so every row of this frame has been drawn from the same list before the
  // job is asked for.
  if (terminate) revoke_active_session(std::move(*terminate));

  ui.add_space(8);
  auto all = buttons::text_button(ui, tr("Завершить все сессии", "Terminate all sessions"),
                                  !security_job.running() && !active_sessions.empty(),
                                  "terminate-all-device-sessions");
  all.on_hover_text(tr("Используйте после компрометации аккаунта. Потребуется повторный вход.",
                       "Use after an account compromise. You will need to sign in again."));
  // The job is asked again instead of using `busy`, which was read before the call above and would
  // miss a job started by it in this same frame.
  if (all.clicked && !security_job.running() && !active_sessions.empty())
    revoke_all_active_sessions();
}

} // namespace app
