// The "Login email" window: a new sign-in address in two stages (the address asks for a code,
// the code switches the address). Its three requests run on the interface thread and the frame
// waits for them; the typed code is wiped when its stage ends.
#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "screens/secret_field.hpp"
#include "screens/security_page.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"

namespace app {

namespace auth = screens::auth;
namespace secret_field = screens::secret_field;
using ui::toolkit::Ui;

namespace {
constexpr std::size_t code_chars = 10;
constexpr float heading_size = 20.0f;
} // namespace

void MessengerApp::email_change_contents(Ui &ui, float opacity, double now) {
  ui.painter().multiply_opacity(std::clamp(opacity, 0.0f, 1.0f));
  auth::text_line(ui,
                  active_profile ? screens::security_page::mask_email_for_ui(active_profile->email)
                                 : std::string("***"),
                  heading_size, auth::ink);
  auth::text_line(ui,
                  tr("Этот адрес электронной почты используется для подтверждения каждого "
                     "нового входа.",
                     "This email address is used to confirm every new sign-in."),
                  13.0f, auth::muted);
  ui.add_space(14.0f);

  if (!email_change_challenge) {
    form_fields::form_text(ui, tr("Новая почта", "New email"), new_email_input, "name@example.com");
    ui.add_space(10.0f);
    const bool ready = new_email_input.find('@') != std::string::npos;
    if (buttons::text_button(ui, tr("Изменить", "Change"), ready, "email-change-start").clicked)
      start_email_change();
  } else {
    ui.label(tr("Код отправлен на", "Code sent to") + " " + email_change_challenge->masked_email);
    secret_field::form_secret(ui, tr("Код подтверждения", "Verification code"), email_change_code,
                              tr("10 символов", "10 characters"), code_chars);
    bool verify = false, resend = false;
    ui.horizontal([&](Ui &row) {
      verify =
          buttons::text_button(row, tr("Подтвердить", "Verify"),
                               common::utf8::char_count(email_change_code.view()) == code_chars,
                               "email-change-verify")
              .clicked;
      resend = buttons::text_button(row, tr("Запросить код", "Request code"), true,
                                    "email-change-resend")
                   .clicked;
    });
    if (verify)
      verify_email_change(now);
    else if (resend)
      resend_email_change_code();
  }

  if (email_change_error) {
    ui.add_space(8.0f);
    auth::text_line(ui, *email_change_error, 13.0f, auth::error_red);
  }
}

void MessengerApp::start_email_change() {
  if (!core) return;
  auto token = core->auth_token();
  if (!token) {
    email_change_error = token.error().to_string();
    return;
  }
  auto challenge = core->endpoint().start_email_change(*token, new_email_input);
  client_core::crypto::wipe(*token);
  if (!challenge) {
    email_change_error = std::move(challenge.error());
    return;
  }
  email_change_challenge = std::move(*challenge);
  secret_field::clear(email_change_code);
  email_change_error.reset();
}

void MessengerApp::verify_email_change(double now) {
  if (!email_change_challenge || !core) return;
  auto profile =
      core->verify_email_change(email_change_challenge->challenge_id, email_change_code.view());
  if (!profile) {
    email_change_error = profile.error().to_string();
    return;
  }
  active_profile = std::move(*profile);
  email_change_open = false;
  email_change_challenge.reset();
  secret_field::clear(email_change_code);
  email_change_error.reset();
  sync_profile_editor();
  show_toast(tr("Почта изменена", "Email changed"), now);
}

void MessengerApp::resend_email_change_code() {
  if (!email_change_challenge || !core) return;
  auto token = core->auth_token();
  if (!token) {
    email_change_error = token.error().to_string();
    return;
  }
  auto challenge =
      core->endpoint().resend_email_change_code(*token, email_change_challenge->challenge_id);
  client_core::crypto::wipe(*token);
  if (!challenge) {
    email_change_error = std::move(challenge.error());
    return;
  }
  email_change_challenge = std::move(*challenge);
  secret_field::clear(email_change_code);
  email_change_error.reset();
}

} // namespace app
