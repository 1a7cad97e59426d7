// The PIN code and passkey page of the settings window: the account passkey, the one-time recovery
// codes, the local app PIN, the approval of a new desktop and the device list. Network and key
// work runs in the page's workers (src/app/pin_page_workers.cpp) and the session jobs; the local
// PIN steps and the review of a transfer request run here, on the interface thread.
#include "app/messenger_app.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "screens/pin_lock.hpp"
#include "screens/security_page.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/context.hpp"

namespace app {
namespace {

namespace auth = screens::auth;
namespace pin = screens::pin_lock;
using screens::SettingsPage;
using ui::toolkit::Color32;
using ui::toolkit::TextStyle;
using ui::toolkit::Ui;

constexpr Color32 notice_green = Color32::from_rgb(0x20, 0x82, 0x52);
constexpr Color32 error_red = Color32::from_rgb(0xB4, 0x2A, 0x2A);
constexpr Color32 codes_orange = Color32::from_rgb(0xB4, 0x60, 0x14);
// Both the digit filter and the review button use this length, so the button can't ask for more
// digits than the field keeps.
constexpr std::size_t link_code_digits = 6;

float body_size(const Ui &ui) { return ui.style().font(TextStyle::body).size; }

void heading(Ui &ui, std::string_view text) { auth::text_line(ui, text, body_size(ui), auth::ink); }
void hint(Ui &ui, std::string_view text) { auth::text_line(ui, text, 12.0f, auth::muted); }

// One recovery code in the toolkit's monospace style.
void code_line(Ui &ui, std::string_view code) {
  const auto font = ui.style().font(TextStyle::monospace);
  // The infinite wrap width keeps a code on one line, however narrow the window is.
  auto galley = ui.ctx().fonts().layout_text(code, font, auth::ink, INFINITY);
  const auto rect = ui.allocate_space(galley->size());
  // The galley is moved away here, so its size had to be read before this call.
  ui.painter().galley(rect.min, std::move(galley), auth::ink);
}

void section_break(Ui &ui, float before) {
  ui.add_space(before);
  ui.separator();
  ui.add_space(12);
}

} // namespace

void MessengerApp::settings_pin_page(Ui &ui, double now) {
  // Remembers that the page was drawn, so that `forget_recovery_codes_off_page` knows there may be
  // codes to clear once the user has left.
  pin_page_shown = true;

  // The device list first, then the count: both share the one job slot.
  load_active_sessions_when_due(ui.ctx(), now);
  // The count is asked for when it is unknown, the device list has arrived and the job slot is
  // free. Starting it earlier would take the slot the list needs.
  if (active_sessions_loaded && !recovery_codes_remaining && !security_job.running() && core) {
    // Before the retry time a frame is scheduled instead of a request. With `now` at 100 and a
    // retry at 130 the page wakes after 30 seconds and then loads, even if the user does nothing.
    if (now < recovery_status_retry_at)
      ui.ctx().request_repaint_after(recovery_status_retry_at - now);
    else
      load_recovery_code_status();
  }

  settings_rows::settings_page_header(ui, tr("PIN-код и passkey", "PIN code and passkey"),
                                      tr("Назад", "Back"), window_layer.settings_page);
  ui.add_space(14);

  heading(ui, tr("Passkey аккаунта", "Account passkey"));
  hint(ui, tr("Заранее зарегистрируйте несколько passkeys. Для добавления следующего passkey "
              "войдите через уже существующий passkey не более 5 минут назад.",
              "Register several passkeys in advance. To add another one, sign in with an "
              "existing passkey within the last 5 minutes."));
  ui.add_space(8);
  // Disabled while a job runs, because the slot holds one job at a time; the button for new
  // recovery codes follows the same rule.
  if (buttons::text_button(ui, tr("Создать на этом устройстве", "Create on this device"),
                           !security_job.running(), "passkey-enrollment-retry")
          .clicked)
    check_or_create_passkey_from_settings();

  if (security_job.running()) {
    ui.add_space(8);
    ui.horizontal([&](Ui &row) {
      screens::security_page::spinner(row, now);
      hint(row, tr("Ожидание USB-ключа FIDO2… приложение продолжает работать.",
                   "Waiting for the FIDO2 USB key… the app remains responsive."));
    });
  }
  if (security_page_notice) {
    ui.add_space(8);
    auth::text_line(ui, *security_page_notice, 12.0f, notice_green);
  }

  section_break(ui, 18);
  recovery_codes_section(ui, now);
  section_break(ui, 18);
  local_pin_section(ui);
  // The PIN steps and the transfer review share this one error line, and each success of theirs
  // clears it. The review button is drawn further down, so an error it sets appears here on the
  // next frame.
  if (security_page_error) {
    ui.add_space(8);
    auth::text_line(ui, *security_page_error, body_size(ui), error_red);
  }
  section_break(ui, 24);
  transfer_approval_section(ui);
  section_break(ui, 24);
  device_sessions_section(ui, now);
}

// Has to be called from outside the page, since the page's own code no longer runs once the user
// has left it. It does nothing until the page has been drawn, and after clearing it waits for the
// next visit.
void MessengerApp::forget_recovery_codes_off_page() {
  if (!pin_page_shown) return;
  // Both conditions are needed: a closed settings window counts as leaving even if `settings_page`
  // still names this page.
  if (surfaces.settings_window && window_layer.settings_page == SettingsPage::pin_and_passkeys)
    return;
  // Each code's buffer is wiped as it goes.
  new_recovery_codes.clear();
  pin_page_shown = false;
}

void MessengerApp::recovery_codes_section(Ui &ui, double) {
  heading(ui, tr("Одноразовые recovery-коды", "One-time recovery codes"));
  std::string count;
  // An empty optional means the count has not been loaded, which differs from a known zero: the
  // first shows "…", the second says that no codes were generated yet.
  if (!recovery_codes_remaining)
    count = "…";
  else if (*recovery_codes_remaining == 0)
    count = tr("ещё не созданы", "not generated yet");
  else
    count = std::to_string(*recovery_codes_remaining);
  hint(ui, tr("Осталось кодов", "Codes remaining") + ": " + count + ". " +
               tr("Новый набор заменяет старый. Храните его вне этого устройства.",
                  "A new set replaces the old one. Store it away from this device."));
  ui.add_space(8);
  if (buttons::text_button(ui, tr("Создать новый набор", "Generate new set"),
                           !security_job.running(), "generate-recovery-codes")
          .clicked)
    generate_recovery_codes();
  // Without a freshly generated set the section ends here; the codes are drawn from memory and are
  // gone once the list is cleared.
  if (new_recovery_codes.empty()) return;
  ui.add_space(10);
  auth::text_line(ui, tr("Коды показываются только сейчас:", "These codes are shown only now:"),
                  body_size(ui), codes_orange);
  for (const auto &code : new_recovery_codes)
    code_line(ui, code.view());
}

// Shows one of two forms: turning the PIN off if `pin_state.enabled` is set, otherwise choosing a
// length and typing a new PIN twice.
void MessengerApp::local_pin_section(Ui &ui) {
  hint(ui, tr("Этот PIN блокирует только локальное открытие приложения и не заменяет passkey "
              "или PIN устройства.",
              "This PIN only locks local app access; it does not replace your passkey or device "
              "PIN."));
  ui.add_space(10);

  if (pin_state.enabled) {
    heading(ui, tr("Код-пароль включён", "PIN is enabled") + ": " +
                    std::to_string(pin_state.pin_length) + " " + tr("цифр", "digits"));
    ui.add_space(12);
    form_fields::form_password(ui, tr("Текущий код-пароль", "Current PIN"), pin_current_input.text,
                               tr("Введите код для отключения", "Enter PIN to disable"));
    // Cuts the input to the length of the PIN that is set, not to the length chosen for a new one,
    // so the button is enabled at exactly that many digits.
    pin::keep_pin_digits(pin_current_input.text, pin_state.pin_length);
    ui.add_space(12);
    if (buttons::text_button(ui, tr("Отключить", "Disable"),
                             pin_current_input.text.size() == pin_state.pin_length, "pin-disable")
            .clicked)
      disable_local_pin();
    return;
  }

  heading(ui, tr("Длина кода", "PIN length"));
  ui.horizontal([&](Ui &row) {
    // The two lengths offered here are the same two that `enable_local_pin` accepts; a new one has
    // to be added in both places.
    toggle_rows::glass_radio_value(row, pin_length_choice, 4, tr("4 цифры", "4 digits"));
    toggle_rows::glass_radio_value(row, pin_length_choice, 6, tr("6 цифр", "6 digits"));
  });
  ui.add_space(10);
  form_fields::form_password(ui, tr("Новый код-пароль", "New PIN"), pin_new_input.text,
                             tr("Только цифры", "Digits only"));
  form_fields::form_password(ui, tr("Повторите код", "Repeat PIN"), pin_repeat_input.text,
                             tr("Повторите код-пароль", "Repeat the PIN"));
  // The clamp comes before the cast because a negative int would turn into a huge `std::size_t`,
  // and the filter would then cut nothing.
  const auto length = static_cast<std::size_t>(std::max(pin_length_choice, 0));
  // Switching from 6 to 4 digits shortens what was already typed: "123456" becomes "1234" in the
  // same frame, and the rest is wiped.
  pin::keep_pin_digits(pin_new_input.text, length);
  pin::keep_pin_digits(pin_repeat_input.text, length);
  ui.add_space(12);
  if (buttons::text_button(ui, tr("Включить", "Enable"),
                           pin_new_input.text.size() == length &&
                               pin_repeat_input.text == pin_new_input.text,
                           "pin-enable")
          .clicked)
    enable_local_pin();
}

// Checks again what the button already requires, so the rules hold for any caller. The store is
// not touched until the two inputs match and the PIN consists of 4 or 6 digits.
void MessengerApp::enable_local_pin() {
  if (pin_new_input.text != pin_repeat_input.text) {
    security_page_error = tr("Коды не совпадают", "PINs do not match");
    return;
  }
  if (!core) return;
  // An alias of the input, not a copy of the PIN. It must not be read after `pin_new_input` is
  // wiped below.
  const std::string &typed = pin_new_input.text;
  const bool digits = std::ranges::all_of(typed, [](char c) { return c >= '0' && c <= '9'; });
  if ((typed.size() != 4 && typed.size() != 6) || !digits) {
    security_page_error = "PIN must contain exactly 4 or 6 digits";
    return;
  }
  auto configured = core->store().configure_pin(typed);
  if (!configured) {
    // What was typed stays, so the user can try again.
    security_page_error = configured.error().message();
    return;
  }
  // The state the store returned replaces the old one, so the next frame shows the form for the
  // PIN now set.
  pin_state = *configured;
  // The user has just chosen this PIN, so this run counts as unlocked; otherwise the lock screen
  // would ask for it right away.
  unlocked = true;
  pin_new_input.wipe();
  pin_repeat_input.wipe();
  security_page_error.reset();
}

// Turning the PIN off requires the current one. It goes through the same `verify_pin` as the lock
// screen, with the same outcomes: unlocked, wrong with the attempts left, or locked out.
void MessengerApp::disable_local_pin() {
  if (!core) return;
  auto verified = core->store().verify_pin(pin_current_input.text, now_unix());
  if (!verified) {
    // The check itself failed and says nothing about the PIN, so the typed digits are kept for
    // another try.
    security_page_error = verified.error().message();
    return;
  }
  using client_core::storage::PinVerification;
  std::visit(
      [&](const auto &outcome) {
        using O = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<O, PinVerification::Unlocked>) {
          // If clearing fails, the function leaves with the PIN still set, `pin_state` unchanged
          // and the typed PIN in its field.
          if (auto cleared = core->store().clear_pin(); !cleared) {
            security_page_error = cleared.error().message();
            return;
          }
          auto state = core->store().pin_security_state();
          // The PIN is already cleared at this point, so a failed read must not keep the old
          // state; a default one takes its place.
          pin_state = state ? *state : client_core::storage::PinSecurityState{};
          unlocked = true;
          pin_current_input.wipe();
          security_page_error.reset();
        } else if constexpr (std::is_same_v<O, PinVerification::WrongPin>) {
          pin_current_input.wipe();
          security_page_error = tr("Осталось попыток", "Attempts remaining") + ": " +
                                std::to_string(outcome.remaining_attempts);
        } else {
          pin_current_input.wipe();
          security_page_error = tr("Вход заблокирован на 5 минут", "Locked for 5 minutes");
        }
      },
      verified->outcome);
}

// Approval takes two steps: a review fetches the details for the typed ID and code, and the
// approve button appears below those details. Editing either field afterwards takes the details
// away again.
void MessengerApp::transfer_approval_section(Ui &ui) {
  heading(ui, tr("Подтверждение нового Desktop", "Approve a new desktop"));
  hint(ui, tr("Введите ID и шестизначный код с нового компьютера. Сначала проверьте сведения, "
              "затем подтвердите.",
              "Enter the request ID and six-digit code shown on the new computer. Review the "
              "details before approving."));
  ui.add_space(8);
  form_fields::form_text(ui, tr("ID запроса", "Request ID"), transfer_request_id,
                         "00000000-0000-0000-0000-000000000000");
  form_fields::form_password(ui, tr("Код подключения", "Link code"), transfer_link_code, "000000");
  // The PIN filter serves here too: a code pasted as "123 456" becomes "123456".
  pin::keep_pin_digits(transfer_link_code, link_code_digits);

  // A view into the field's string, so it has to be used before that string changes.
  // `review_device_transfer` trims again and makes its own copy.
  const std::string_view request = common::utf8::trim(transfer_request_id);
  // Details reviewed for other values than the fields hold now are no longer what would be
  // approved.
  if (transfer_details &&
      (request != transfer_reviewed_request || transfer_link_code != transfer_reviewed_code.text))
    drop_reviewed_transfer();

  if (buttons::text_button(ui, tr("Проверить устройство", "Review device"),
                           !request.empty() && transfer_link_code.size() == link_code_digits,
                           "device-transfer-inspect")
          .clicked)
    review_device_transfer();
  // The review runs within the click, so after a successful one the details are drawn in this same
  // frame.
  if (!transfer_details) return;

  // A reference into the optional. Approving is the last step of the function, so nothing reads
  // the details after that call.
  const auto &details = *transfer_details;
  ui.add_space(10);
  heading(ui, details.device_name);
  const float body = body_size(ui);
  auth::text_line(ui, tr("Операционная система", "Operating system") + ": " + details.device_os,
                  body, auth::muted);
  auth::text_line(ui,
                  tr("Примерное местоположение", "Approximate location") + ": " +
                      (details.location ? *details.location : tr("не определено", "not available")),
                  body, auth::muted);
  auth::text_line(ui, tr("Время запроса", "Request time") + ": " + details.requested_at, body,
                  auth::muted);
  ui.add_space(8);
  // Details with a status other than "pending" are still shown, but they can't be approved.
  if (buttons::text_button(ui, tr("Разрешить добавление", "Approve device"),
                           details.status == "pending" && !security_job.running(),
                           "device-transfer-approve")
          .clicked)
    confirm_transfer_approval();
}

// Runs in the interface thread and waits for the server's answer. The result is stored together
// with the ID and code it was asked for, so that later edits can be noticed.
void MessengerApp::review_device_transfer() {
  if (!core) return;
  const std::string request(common::utf8::trim(transfer_request_id));
  // Whatever was reviewed before goes, whether or not this review succeeds.
  drop_reviewed_transfer();
  auto token = core->auth_token();
  if (!token) {
    security_page_error = token.error().to_string();
    return;
  }
  // Set up as soon as the token is known to exist, so it is wiped on each way out from here,
  // including the failed request.
  const client_core::crypto::WipeOnExit wipe(*token);
  auto details = core->endpoint().inspect_device_transfer(*token, request, std::nullopt,
                                                          std::string_view(transfer_link_code));
  if (!details) {
    security_page_error = std::move(details.error());
    return;
  }
  transfer_details = std::move(*details);
  // The trimmed ID is stored and compared, so a blank added around it later does not discard the
  // review, while a changed character does.
  transfer_reviewed_request = request;
  transfer_reviewed_code.text = transfer_link_code;
  security_page_error.reset();
}

// The details and the two values they were fetched with go together; details left without them
// could not be matched to the fields. The code is wiped, not just cleared.
void MessengerApp::drop_reviewed_transfer() {
  transfer_details.reset();
  transfer_reviewed_request.clear();
  transfer_reviewed_code.wipe();
}

} // namespace app
