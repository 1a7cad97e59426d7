// The registration tab of the signed-out card: the phone is checked here, the account is made by
// a security worker (sign_in_workers.cpp), and its result is applied by the frame's security step.
#include "screens/register_form.hpp"

#include "app/messenger_app.hpp"
#include "client_core/registration_phone.hpp"
#include "ui/buttons.hpp"
#include "ui/form_fields.hpp"

#include <string_view>

namespace account_ui {
namespace {

using ui::toolkit::Rect;
using ui::toolkit::Ui;

// The Russian text comes first, as in the app's tr(). The result is a view of one of the
// arguments, so it must not outlive them; the callers here pass literals.
std::string_view pick(bool english, std::string_view russian, std::string_view english_text) {
  return english ? english_text : russian;
}

// Two fields side by side in equal columns, 8 points apart, laid out like the form.
template <class Left, class Right> void two_columns(Ui &ui, Left left, Right right) {
  constexpr float gap = 8.0f;
  // The row's height is unknown until both columns are drawn, so it starts unbounded and is
  // measured afterwards.
  const Rect row = Rect::from_min_size(ui.cursor().min, {ui.available_size().x, INFINITY});
  // A row 308 wide gives two columns of 150, the right one starting at 158. The floor of 1 keeps a
  // very narrow card from producing a negative width.
  const float half = std::max((row.width() - gap) / 2.0f, 1.0f);
  Ui a =
      ui.child_ui(Rect::from_min_size(row.min, {half, INFINITY}), ui.layout(), ui.make_id("left"));
  left(a);
  Ui b = ui.child_ui(Rect::from_min_size({row.min.x + half + gap, row.min.y}, {half, INFINITY}),
                     ui.layout(), ui.make_id("right"));
  right(b);
  const float bottom = std::max(a.min_rect().max.y, b.min_rect().max.y);
  // The columns were placed at explicit rects, so the parent's space is claimed here, as tall as
  // the taller column. Without this the next field would be laid over the row.
  ui.allocate_rect(Rect{row.min, {row.min.x + row.width(), std::max(bottom, row.min.y)}},
                   ui::toolkit::Sense::hover());
}

} // namespace

// Edits go straight into `draft` and nothing is validated here; the click is handed back for the
// caller to judge.
bool registration_form(Ui &ui, bool english, client_core::models::RegistrationDraft &draft,
                       bool enabled) {
  ui.add_space(2.0f);
  two_columns(
      ui,
      [&](Ui &c) {
        form_fields::form_text(c, pick(english, "Имя", "First name"), draft.first_name,
                               pick(english, "Анна", "Anna"));
      },
      [&](Ui &c) {
        form_fields::form_text(c, pick(english, "Фамилия", "Last name"), draft.last_name,
                               pick(english, "Смирнова", "Smith"));
      });
  ui.add_space(8.0f);
  two_columns(
      ui, [&](Ui &c) { form_fields::form_text(c, "Username", draft.username, "anna_smith"); },
      [&](Ui &c) {
        form_fields::form_text(c, pick(english, "Почта", "Email"), draft.email, "anna@example.com");
      });
  ui.add_space(8.0f);
  form_fields::form_text(ui, pick(english, "Телефон", "Phone"), draft.phone, "+7");
  ui.add_space(8.0f);
  form_fields::form_password(ui, pick(english, "Пароль", "Password"), draft.password,
                             pick(english, "не меньше 8 символов", "at least 8 characters"));
  ui.add_space(14.0f);
  return buttons::text_button(ui, pick(english, "Создать", "Create"), enabled,
                              "auth-register-submit")
      .clicked;
}

} // namespace account_ui

namespace app {

void MessengerApp::register_form(ui::toolkit::Ui &ui) {
  if (!account_ui::registration_form(ui, english(), registration_draft, !security_job.running()))
    return;
  // A click without a core, or with a security job already running, is dropped silently.
  if (!core || security_job.running()) return;
  // The normalized number serves only as a test, and the draft is submitted as typed. Clearing the
  // notice keeps an older message from standing beside the error.
  if (!registration_phone::normalized_phone(registration_draft.phone)) {
    sign_in_notice.reset();
    sign_in_error = tr("Введите корректный номер телефона", "Enter a valid phone number");
    return;
  }
  submit_register(registration_draft);
}

} // namespace app
