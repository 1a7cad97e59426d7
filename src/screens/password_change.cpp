// The "Change password" window: the current password and the new one twice ask for a code, the
// code changes the password and ends every session of the account, and the application signs
// out. Its three requests run on the interface thread and the frame waits for them. The typed
// passwords and code are wiped when their stage ends, on Back and when the window closes.
#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "screens/code_stage.hpp"
#include "ui/buttons.hpp"

namespace app {

namespace auth = screens::auth;
namespace code_stage = screens::code_stage;
namespace secret_field = screens::secret_field;
using ui::toolkit::Ui;

namespace {
constexpr std::size_t min_password_bytes = 8;
constexpr float heading_size = 20.0f;
} // namespace

bool MessengerApp::password_change_ready() const {
  return !current_password_input.empty() && new_password_input.str().size() >= min_password_bytes &&
         repeat_password_input == new_password_input;
}

void MessengerApp::clear_password_change() {
  secret_field::clear(current_password_input);
  secret_field::clear(new_password_input);
  secret_field::clear(repeat_password_input);
  secret_field::clear(password_change_code);
  password_change_challenge.reset();
  password_change_error.reset();
}

void MessengerApp::password_change_contents(Ui &ui, float opacity, double now) {
  ui.painter().multiply_opacity(std::clamp(opacity, 0.0f, 1.0f));
  if (!password_change_challenge) {
    auth::text_line(ui,
                    tr("Введите текущий и новый пароль. После проверки мы отправим код на почту "
                       "аккаунта.",
                       "Enter the current and new password. A verification code will then be "
                       "sent to your account email."),
                    13.0f, auth::muted);
    ui.add_space(12.0f);
    secret_field::form_secret(ui, tr("Текущий пароль", "Current password"), current_password_input,
                              "");
    ui.add_space(8.0f);
    secret_field::form_secret(ui, tr("Новый пароль", "New password"), new_password_input,
                              tr("не меньше 8 символов", "at least 8 characters"));
    ui.add_space(8.0f);
    secret_field::form_secret(ui, tr("Повторите новый пароль", "Repeat new password"),
                              repeat_password_input, "");
    ui.add_space(12.0f);
    if (buttons::text_button(ui, tr("Получить код", "Send code"), password_change_ready(),
                             "password-change-start")
            .clicked)
      start_password_change();
  } else {
    auth::text_line(ui, tr("Подтвердите смену", "Confirm the change"), heading_size, auth::ink);
    auth::text_line(
        ui, tr("Код отправлен на", "Code sent to") + " " + password_change_challenge->masked_email,
        13.0f, auth::muted);
    ui.add_space(12.0f);
    // While a security job runs, sign-out would refuse: an accepted code would then leave the
    // application signed in over a session the server and the store have already ended.
    const code_stage::Action action =
        code_stage::code_row(ui, *this, password_change_code,
                             {.verify_id = "password-change-verify",
                              .resend_id = "password-change-resend",
                              .back_id = "password-change-back",
                              .verify_label = tr("Сменить пароль", "Change password"),
                              .verify_allowed = !security_job.running(),
                              .with_back = true,
                              .gap_before_buttons = 10.0f});
    if (action == code_stage::Action::verify) {
      verify_password_change(now);
    } else if (action == code_stage::Action::resend) {
      resend_password_change_code();
    } else if (action == code_stage::Action::back) {
      password_change_challenge.reset();
      secret_field::clear(password_change_code);
      password_change_error.reset();
    }
  }

  if (password_change_error) {
    ui.add_space(8.0f);
    auth::text_line(ui, *password_change_error, 13.0f, auth::error_red);
  }
}

void MessengerApp::start_password_change() {
  if (new_password_input != repeat_password_input) {
    password_change_error = tr("Новые пароли не совпадают", "New passwords do not match");
    return;
  }
  if (!core) return;
  const bool sent = code_stage::request(
      *core, {password_change_challenge, password_change_code, password_change_error},
      [&](std::string_view token) {
        return core->endpoint().start_password_change(token, current_password_input.view(),
                                                      new_password_input.view(),
                                                      repeat_password_input.view());
      });
  // The server holds the new password until the code confirms it.
  if (sent) {
    secret_field::clear(current_password_input);
    secret_field::clear(new_password_input);
    secret_field::clear(repeat_password_input);
  }
}

void MessengerApp::verify_password_change(double now) {
  if (!password_change_challenge || !core || security_job.running()) return;
  auto changed = core->verify_password_change(password_change_challenge->challenge_id,
                                              password_change_code.view());
  if (!changed) {
    password_change_error = changed.error().to_string();
    return;
  }
  password_change_open = false;
  clear_password_change();
  logout();
  show_toast(tr("Пароль изменён, все сессии завершены. Войдите снова.",
                "Password changed and all sessions terminated. Sign in again."),
             now);
}

void MessengerApp::resend_password_change_code() {
  if (!password_change_challenge || !core) return;
  const std::string id = password_change_challenge->challenge_id;
  code_stage::request(*core,
                      {password_change_challenge, password_change_code, password_change_error},
                      [&](std::string_view token) {
                        return core->endpoint().resend_password_change_code(token, id);
                      });
}

} // namespace app
