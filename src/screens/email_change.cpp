// The "Login email" window: a new sign-in address in two stages (the address asks for a code,
// the code switches the address). Its three requests run on the interface thread and the frame
// waits for them; the typed code is wiped when its stage ends.
#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "screens/code_stage.hpp"
#include "screens/security_page.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"

namespace app {

namespace auth = screens::auth;
namespace code_stage = screens::code_stage;
namespace secret_field = screens::secret_field;
using ui::toolkit::Ui;

namespace {
constexpr float heading_size = 20.0f;
} // namespace

void MessengerApp::email_change_contents(Ui &ui, float opacity, double now) {
  // The clamp keeps the multiplier between 0 and 1 even when the caller's fade value overshoots,
  // so 1.2 paints as fully opaque.
  ui.painter().multiply_opacity(std::clamp(opacity, 0.0f, 1.0f));
  // The current address is shown masked; without a loaded profile a plain "***" stands in its
  // place.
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

  // The stored challenge decides the stage: without one the address form is drawn, with one the
  // code row. It is handed to code_stage::request by both request functions below and reset once a
  // code is verified.
  if (!email_change_challenge) {
    form_fields::form_text(ui, tr("Новая почта", "New email"), new_email_input, "name@example.com");
    ui.add_space(10.0f);
    // Only an @ is looked for, so the button is enabled while the address is still being typed;
    // "name@" is enough.
    const bool ready = new_email_input.find('@') != std::string::npos;
    if (buttons::text_button(ui, tr("Изменить", "Change"), ready, "email-change-start").clicked)
      start_email_change();
  } else {
    ui.label(tr("Код отправлен на", "Code sent to") + " " + email_change_challenge->masked_email);
    const code_stage::Action action =
        code_stage::code_row(ui, *this, email_change_code,
                             {.verify_id = "email-change-verify",
                              .resend_id = "email-change-resend",
                              .verify_label = tr("Подтвердить", "Verify")});
    if (action == code_stage::Action::verify)
      verify_email_change(now);
    else if (action == code_stage::Action::resend)
      resend_email_change_code();
  }

  if (email_change_error) {
    ui.add_space(8.0f);
    auth::text_line(ui, *email_change_error, 13.0f, auth::error_red);
  }
}

void MessengerApp::start_email_change() {
  if (!core) return;
  // The shared request step gets the challenge, the code and the error together, while the lambda
  // supplies only the endpoint call for the token it is given.
  code_stage::request(*core, {email_change_challenge, email_change_code, email_change_error},
                      [&](std::string_view token) {
                        return core->endpoint().start_email_change(token, new_email_input);
                      });
}

void MessengerApp::verify_email_change(double now) {
  if (!email_change_challenge || !core) return;
  auto profile =
      core->verify_email_change(email_change_challenge->challenge_id, email_change_code.view());
  // A failure changes only the error text. The challenge and the typed code stay, so the window
  // remains in the code stage and the user can correct the code or ask for another.
  if (!profile) {
    email_change_error = profile.error().to_string();
    return;
  }
  active_profile = std::move(*profile);
  email_change_open = false;
  // Without a challenge the window starts with the address form the next time it is opened.
  email_change_challenge.reset();
  secret_field::clear(email_change_code);
  email_change_error.reset();
  // The new address shows in the editor: it is filled again from the changed profile.
  profile_windows.profile_editor_source.reset();
  sync_profile_editor();
  show_toast(tr("Почта изменена", "Email changed"), now);
}

void MessengerApp::resend_email_change_code() {
  if (!email_change_challenge || !core) return;
  // The id is copied out because the challenge itself is also handed to the request; the lambda
  // then does not depend on what happens to it there.
  const std::string id = email_change_challenge->challenge_id;
  code_stage::request(
      *core, {email_change_challenge, email_change_code, email_change_error},
      [&](std::string_view token) { return core->endpoint().resend_email_change_code(token, id); });
}

} // namespace app
