// The sign-in form inside the signed-out card: the credentials, the e-mailed code and the device
// transfer stages, one drawn per frame from the stored state. Slow steps start a worker
// (sign_in_workers.cpp), so no frame waits for the server.
#include "app/messenger_app.hpp"

#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"
#include "ui/toolkit/context.hpp"

#include <string>

namespace app {
namespace {

namespace auth = screens::auth;
using ui::toolkit::Color32;
using ui::toolkit::Ui;

constexpr Color32 accent_blue = Color32::from_rgb(0x2A, 0x8B, 0xE0);
// One limit for both uses below: the length the typed code is cut to and the length at which it
// counts as complete.
constexpr std::size_t code_length = 10;

} // namespace

// Captioned with the product.
void MessengerApp::fill_transfer_qr() {
  // Needs device_transfer to hold a value, which the transfer branch of login_form has checked.
  // The avatar is dropped and switched off, so nothing set for another QR code shows in this one.
  qr_payload = device_transfer->qr_uri;
  qr_caption = "Velmora";
  qr_avatar_source.reset();
  qr_show_avatar = false;
  qr_transparent = false;
}

void MessengerApp::login_form(Ui &ui) {
  // Read once for the whole frame. A job started by a click below greys the buttons from the next
  // frame on.
  const bool busy = security_job.running();
  // Enter in a field of the form submits it, as the stage's main button would.
  const bool entered =
      ui.ctx().focused().has_value() && ui.ctx().input().key_pressed(ui::toolkit::Key::enter);

  // The stage follows from which optional is set. A transfer is tested first, so it hides a login
  // challenge that is set as well, and each stage returns before the next one is drawn.
  if (device_transfer) {
    const auto &transfer = *device_transfer;
    auth::text_line(ui,
                    tr("Подтвердите добавление на уже доверенном устройстве",
                       "Approve this device from an already trusted device"),
                    15.0f, auth::ink);
    ui.add_space(6.0f);
    auth::text_line(ui, tr("Код для Desktop", "Desktop code") + ": " + transfer.display_code, 18.0f,
                    accent_blue);
    auth::text_line(ui, tr("ID запроса", "Request ID") + ": " + transfer.transfer_id, 11.0f,
                    auth::muted);
    auth::text_line(ui,
                    tr("Запрос действует", "Request is valid for") + " " +
                        std::to_string(auth::transfer_minutes(transfer.expires_in_seconds)) + " " +
                        tr("минут", "minutes"),
                    14.0f, auth::muted);
    ui.add_space(10.0f);
    // Clicks are only noted while the row is laid out and acted on after it. The transfer
    // reference points into device_transfer, so all reading of it has to be over before finish or
    // cancel may change that state.
    bool show_qr = false, finish = false, cancel = false;
    ui.horizontal([&](Ui &row) {
      show_qr = buttons::text_button(row, tr("Показать QR", "Show QR"), true, "device-transfer-qr")
                    .clicked;
      finish = buttons::text_button(row, tr("Я подтвердил", "I approved it"), !busy,
                                    "device-transfer-finish")
                   .clicked;
      // Off while a job runs: the slot takes one at a time.
      cancel = buttons::text_button(row, tr("Отмена", "Cancel"), !busy, "device-transfer-cancel")
                   .clicked;
    });
    // Showing the QR code works from the stored transfer alone, which is why its button stays
    // enabled while a job runs.
    if (show_qr) {
      fill_transfer_qr();
      refresh_qr_code_image(ui.ctx(), "device-transfer-qr");
    } else if (finish) {
      finish_device_transfer();
    } else if (cancel) {
      cancel_device_transfer();
    }
    return;
  }

  if (login_challenge) {
    // Only the exact value "trusted_device" selects the chat wording. Any other delivery method is
    // shown as e-mail, with the masked address.
    const std::string sent_to =
        login_challenge->delivery_method == "trusted_device"
            ? tr("Код отправлен в чат Velmora на доверенных устройствах.",
                 "The code was sent to the Velmora chat on your trusted devices.")
            : tr("Код отправлен на", "Code sent to") + " " + login_challenge->masked_email;
    auth::text_line(ui, sent_to, 14.0f, auth::ink);
    ui.add_space(8.0f);
    form_fields::form_password(ui, tr("Код подтверждения", "Verification code"), login_code,
                               tr("10 символов", "10 characters"));
    // The cut comes before the count below, so completeness is judged on what is left of a long
    // paste, not on the text as it was entered.
    auth::cut_secret(login_code, code_length);
    ui.add_space(12.0f);
    bool verify = false, resend = false, back = false;
    // Counts characters, not bytes: ten Cyrillic letters take 20 bytes in UTF-8 and still count as
    // ten.
    const bool complete = common::utf8::char_count(login_code) == code_length;
    ui.horizontal([&](Ui &row) {
      verify = buttons::text_button(row, tr("Подтвердить", "Verify"), !busy && complete,
                                    "auth-code-submit")
                   .clicked;
      resend =
          buttons::text_button(row, tr("Запросить код", "Request code"), true, "auth-code-resend")
              .clicked;
      back = buttons::text_button(row, tr("Назад", "Back"), true, "auth-code-back").clicked;
    });
    // Enter does not pass through the button, so the button's own conditions are repeated for it.
    // The last two tests let a click on the other buttons win when Enter arrives in the same
    // frame.
    if (verify || (entered && !busy && complete && !resend && !back)) {
      submit_login_code();
    } else if (resend) {
      resend_login_code();
    } else if (back) {
      // With the challenge gone, the next frame falls through to the credentials stage. The code
      // is wiped so that a later challenge starts with an empty field; the identifier is left as
      // typed.
      login_challenge.reset();
      client_core::crypto::wipe(login_code);
      sign_in_error.reset();
    }
    return;
  }

  ui.add_space(2.0f);
  form_fields::form_text(ui, tr("Почта или username", "Email or username"), login_identifier,
                         "name@example.com");
  ui.add_space(10.0f);
  auth::text_line(ui, tr("Способ входа с passkey", "Passkey sign-in method"), 11.5f, auth::muted);
  ui.add_space(6.0f);
  bool passkey = false, transfer = false;
  // The USB key button needs an identifier that is not blank, because the login is submitted for
  // that account. The device transfer starts without one.
  ui.horizontal([&](Ui &row) {
    passkey = buttons::text_button(row, tr("USB-ключ FIDO2", "FIDO2 USB key"),
                                   !busy && !common::utf8::is_blank(login_identifier),
                                   "auth-passkey-submit")
                  .on_hover_text(tr("Подключите совместимый CTAP2/FIDO2 USB-ключ и коснитесь его "
                                    "после запроса",
                                    "Connect a compatible CTAP2/FIDO2 USB key and touch it when "
                                    "prompted"))
                  .clicked;
    transfer = buttons::text_button(row, tr("Телефон / QR", "Phone / QR"), !busy,
                                    "auth-device-transfer-start")
                   .on_hover_text(tr("Вход через доверенное устройство с подтверждением "
                                     "существующим passkey",
                                     "Sign in through a trusted device, confirmed with an existing "
                                     "passkey"))
                   .clicked;
  });
  ui.add_space(12.0f);
  auth::text_line(ui,
                  tr("Резервный вход по паролю и коду из почты",
                     "Recovery sign-in with password and email code"),
                  11.5f, auth::muted);
  ui.add_space(8.0f);
  form_fields::form_password(ui, tr("Пароль", "Password"), login_password,
                             tr("не меньше 8 символов", "at least 8 characters"));
  ui.add_space(14.0f);
  bool forgot = false, sign_in = false;
  ui.horizontal([&](Ui &row) {
    forgot = buttons::text_button(row, tr("Забыли пароль?", "Forgot password?"), true,
                                  "auth-password-reset-open")
                 .clicked;
    row.with_layout(ui::toolkit::Layout::right_to_left(), [&](Ui &right) {
      sign_in =
          buttons::text_button(right, tr("Войти", "Sign in"), true, "auth-login-submit").clicked;
    });
  });

  if (passkey) {
    // The core test is made here because the button's enabled state does not cover it. The
    // identifier is trimmed for the call only; the field keeps its text.
    if (core && !busy) submit_passkey_login(common::utf8::trimmed(login_identifier));
  } else if (transfer) {
    sign_in_error.reset();
    start_device_transfer();
  } else if (forgot) {
    // The identifier is carried over so it need not be typed again. Codes, passwords and the
    // challenge of an earlier reset are cleared before the mode changes, so the reset form starts
    // from its first step.
    reset_identifier = login_identifier;
    client_core::crypto::wipe(reset_new_password);
    client_core::crypto::wipe(reset_password_confirmation);
    client_core::crypto::wipe(reset_code);
    password_reset_challenge.reset();
    sign_in_error.reset();
    sign_in_notice.reset();
    auth_mode = AuthMode::password_reset;
  } else if (sign_in || entered) {
    // Last in the chain, so Enter signs in by password only if none of the other buttons was
    // clicked in this frame.
    submit_login();
  }
}

} // namespace app
