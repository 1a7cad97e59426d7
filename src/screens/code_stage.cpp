// The code field and its buttons of the e-mail and password change windows.
#include "screens/code_stage.hpp"

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "ui/buttons.hpp"

namespace screens::code_stage {

// Draws the code field and its buttons for one frame and returns the button clicked in it, or
// `Action::none`. It acts on nothing itself; sending the code or leaving is left to the caller.
Action code_row(ui::toolkit::Ui &ui, const app::MessengerApp &app,
                client_core::crypto::SecretText &code, const RowOptions &options) {
  secret_field::form_secret(ui, app.tr("Код подтверждения", "Verification code"), code,
                            app.tr("10 символов", "10 characters"), code_chars);
  if (options.gap_before_buttons > 0) ui.add_space(options.gap_before_buttons);
  // Counts characters, not bytes, so the test agrees with the field's own limit even for non-ASCII
  // input.
  const bool full = common::utf8::char_count(code.view()) == code_chars;
  Action action = Action::none;
  ui.horizontal([&](ui::toolkit::Ui &row) {
    if (buttons::text_button(row, options.verify_label, full && options.verify_allowed,
                             options.verify_id)
            .clicked)
      action = Action::verify;
    if (buttons::text_button(row, app.tr("Запросить код", "Request code"), true, options.resend_id)
            .clicked)
      action = Action::resend;
    // `with_back` is tested first, so without it the button is not even drawn.
    if (options.with_back &&
        buttons::text_button(row, app.tr("Назад", "Back"), true, options.back_id).clicked)
      action = Action::back;
  });
  return action;
}

} // namespace screens::code_stage
