// The password reset mode of the signed-out card, in two stages: the account and the new password
// ask for a code, then the code confirms. Its three requests run on the interface thread and the
// frame waits for them; the typed passwords and code are wiped as soon as a stage is over.
#include "screens/reset_form.hpp"

#include "app/messenger_app.hpp"
#include "client_core/crypto.hpp"
#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"

namespace screens::reset_form {

// The two length limits use different units: the minimum counts characters, the maximum counts
// UTF-8 bytes. Eight Cyrillic letters pass as 8 characters in 16 bytes, while 40 of them take 80
// bytes and are refused. A blank account fails first, whatever the passwords hold.
bool start_ready(std::string_view account, std::string_view new_password,
                 std::string_view repetition) {
  return !common::utf8::is_blank(account) &&
         common::utf8::char_count(new_password) >= min_password_chars &&
         new_password.size() <= max_password_bytes && repetition == new_password;
}

} // namespace screens::reset_form

namespace app {
namespace {

namespace auth = screens::auth;
namespace reset = screens::reset_form;
using client_core::crypto::wipe;
using ui::toolkit::Color32;
using ui::toolkit::Ui;

constexpr Color32 warning = Color32::from_rgb(0xB4, 0x60, 0x14);

} // namespace

// `password_reset_challenge` alone decides the stage: empty draws the account and password fields,
// set draws the code field. Handlers run after the drawing, so a stage change shows from the next
// frame.
void MessengerApp::password_reset_form(Ui &ui) {
  auth::text_line(ui, tr("Восстановление аккаунта", "Account recovery"), 15.0f, auth::ink);
  ui.add_space(4.0f);

  if (!password_reset_challenge) {
    auth::text_line(ui,
                    tr("Укажите аккаунт и новый пароль. Сначала код будет отправлен на доверенные "
                       "устройства. Если их нет, включится 24-часовая задержка и подтверждение "
                       "через email.",
                       "Enter the account and a new password. A code is sent to trusted devices "
                       "first. If none are available, a 24-hour delay and email verification are "
                       "used."),
                    12.5f, auth::muted);
    ui.add_space(8.0f);
    form_fields::form_text(ui, tr("Почта или username", "Email or username"), reset_identifier,
                           "name@example.com");
    ui.add_space(8.0f);
    form_fields::form_password(ui, tr("Новый пароль", "New password"), reset_new_password,
                               tr("не меньше 8 символов", "at least 8 characters"));
    ui.add_space(8.0f);
    form_fields::form_password(ui, tr("Повторите новый пароль", "Repeat new password"),
                               reset_password_confirmation,
                               tr("повторите пароль", "repeat password"));
    // Computed after the three fields are drawn, so the button's state follows what was typed in
    // this very frame.
    const bool ready =
        reset::start_ready(reset_identifier, reset_new_password, reset_password_confirmation);
    ui.add_space(14.0f);
    // The clicks are only noted inside the row and acted on after it is laid out, so a slow
    // request or a wipe never happens halfway through the row.
    bool send = false, cancel = false;
    ui.horizontal([&](Ui &row) {
      send = buttons::text_button(row, tr("Получить код", "Send code"), ready,
                                  "auth-password-reset-start")
                 .clicked;
      cancel = buttons::text_button(row, tr("Назад ко входу", "Back to sign in"), true,
                                    "auth-password-reset-cancel")
                   .clicked;
    });
    // Without a core the click does nothing. On an error the typed fields stay as they are, so the
    // user can correct them and send again.
    if (send && core) {
      auto challenge = core->start_password_reset(reset_identifier, reset_new_password,
                                                  reset_password_confirmation);
      if (!challenge) {
        sign_in_error = challenge.error().to_string();
      } else {
        password_reset_challenge = std::move(*challenge);
        // The server holds the new password until the code confirms it.
        wipe(reset_code);
        wipe(reset_new_password);
        wipe(reset_password_confirmation);
        sign_in_error.reset();
        sign_in_notice.reset();
      }
    } else if (cancel) {
      // "Forgot password?" empties these again, so nothing typed here is worth keeping.
      wipe(reset_new_password);
      wipe(reset_password_confirmation);
      wipe(reset_code);
      // Cancelling leaves `reset_identifier` alone; only the two passwords and the code are wiped
      // here.
      auth_mode = AuthMode::sign_in;
      sign_in_error.reset();
      sign_in_notice.reset();
    }
    // This return guarantees that the optional holds a value for everything below.
    return;
  }

  // A reference into the optional, not a copy: each branch below must finish reading it before it
  // resets or replaces `password_reset_challenge`.
  const auto &challenge = *password_reset_challenge;
  // Any method other than "trusted_device" is worded as a delivery to `masked_email`; the delay
  // note below needs exactly "email".
  auth::text_line(ui,
                  challenge.delivery_method == "trusted_device"
                      ? tr("Код отправлен на все ранее доверенные устройства.",
                           "The code was sent to every previously trusted device.")
                      : tr("Код восстановления отправлен на", "Recovery code sent to") + " " +
                            challenge.masked_email,
                  13.0f, auth::ink);
  if (challenge.delivery_method == "email")
    auth::text_line(
        ui,
        tr("Критическое восстановление доступно после", "Critical recovery is available after") +
            ": " + challenge.available_at.value_or("—") + ". " +
            tr("До этого момента используйте recovery-код или подтвердите вход с "
               "доверенного устройства.",
               "Until then, use a recovery code or approve access from a trusted "
               "device."),
        12.0f, warning);
  ui.add_space(10.0f);
  form_fields::form_password(
      ui, tr("Код подтверждения или recovery-код", "Verification or recovery code"), reset_code,
      tr("код с устройства, email или recovery-код", "device, email, or recovery code"));
  // Cut before the button below counts the characters, so both the count and the request see at
  // most 32. A code of 9 characters leaves the button disabled, 10 enable it.
  auth::cut_secret(reset_code, reset::max_code_chars);
  ui.add_space(14.0f);
  bool verify = false, resend = false, back = false;
  ui.horizontal([&](Ui &row) {
    verify = buttons::text_button(row, tr("Сменить пароль", "Change password"),
                                  common::utf8::char_count(reset_code) >= reset::min_code_chars,
                                  "auth-password-reset-verify")
                 .clicked;
    resend =
        buttons::text_button(row, tr("Новый код", "New code"), true, "auth-password-reset-resend")
            .clicked;
    back = buttons::text_button(row, tr("Назад", "Back"), true, "auth-password-reset-back").clicked;
  });
  // A refused code returns early with the challenge and the typed code kept, so the same challenge
  // can be tried again.
  if (verify && core) {
    auto verified = core->verify_password_reset(challenge.challenge_id, reset_code);
    if (!verified) {
      sign_in_error = verified.error().to_string();
      return;
    }
    // The notice is meant for the sign-in card, which the mode switch below brings up; that is why
    // this branch clears only the error and not the notice. The account is carried over, the login
    // password is emptied.
    sign_in_notice = tr("Пароль восстановлен. Теперь войдите с новым паролем.",
                        "Password reset. You can now sign in with the new password.");
    login_identifier = reset_identifier;
    wipe(login_password);
    wipe(reset_new_password);
    wipe(reset_password_confirmation);
    wipe(reset_code);
    // `challenge` dangles from here on, so its id has to be used before this line.
    password_reset_challenge.reset();
    auth_mode = AuthMode::sign_in;
    sign_in_error.reset();
  } else if (resend && core) {
    auto renewed = core->endpoint().resend_password_reset_code(challenge.challenge_id);
    if (!renewed) {
      sign_in_error = std::move(renewed.error());
      return;
    }
    // The renewed challenge replaces the old one whole, so the next check uses the id and delivery
    // text that came with it. The typed code belonged to the earlier one and goes too. On an error
    // neither is touched.
    password_reset_challenge = std::move(*renewed);
    wipe(reset_code);
    sign_in_error.reset();
    sign_in_notice.reset();
  } else if (back) {
    // Back leads to the first stage, not to the sign-in card, since `auth_mode` stays. The account
    // is still filled in, but the passwords were wiped when the code was requested and must be
    // typed again.
    password_reset_challenge.reset();
    wipe(reset_code);
    sign_in_error.reset();
    sign_in_notice.reset();
  }
}

} // namespace app
