// Linked and child accounts: the list (compact in the main menu, full in My profile), the "Add
// account" form and the creation of a child account. Both workers carry the account they were
// started for and answer "Account changed" when the signed-in account is another by then.

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/registration_phone.hpp"
#include "screens/account_guard.hpp"
#include "screens/register_form.hpp"
#include "ui/buttons.hpp"
#include "ui/probe.hpp"

namespace app {

using client_core::models::LinkedAccounts;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

namespace {

const Color32 muted = Color32::from_rgb(0x6C, 0x77, 0x84);
const Color32 error_red = Color32::from_rgb(0xD8, 0x4D, 0x4E);

// A line at least 22 points high; a long text (a server error) wraps instead of running past
// the window's edge.
void text_line(Ui &ui, std::string_view text, Color32 colour) {
  const float width = ui.available_size().x;
  auto galley = ui.ctx().fonts().layout_text(text, FontId{13.5f, FontFamily::proportional()},
                                             colour, std::max(width, 1.0f));
  // Read before the galley is moved into the painter below. A text 16 high sits centred in a row
  // of 22, while one 48 high makes the row 48.
  const ui::toolkit::Vec2 size = galley->size();
  const Rect r = ui.allocate_space({width, std::max(22.0f, size.y)});
  ui.painter().galley({r.min.x, r.center().y - size.y * 0.5f}, std::move(galley), colour);
}

} // namespace

// Drops every leading "@" before adding one: "@@ann" becomes "@ann", and an empty name or one of
// only "@" becomes "@".
std::string linked_account_display_name(std::string_view username) {
  const auto first = username.find_first_not_of('@');
  return "@" +
         std::string(first == std::string_view::npos ? std::string_view() : username.substr(first));
}

// Does nothing while a load is running or nobody is signed in, so linked_accounts_ui may call it
// from a frame. The result arrives through `linked_accounts_job`, which that method polls.
void MessengerApp::load_linked_accounts() {
  if (linked_accounts_job.running() || !signed_in()) return;
  // Shared between the worker and the failed-start branch below, so either can deliver the job's
  // result.
  auto sender =
      std::make_shared<common::channel::Sender<LinkedAccountsResult>>(linked_accounts_job.start());
  // Must be cleared here: a leftover error would keep linked_accounts_ui showing it instead of the
  // pending load.
  linked_accounts_error.reset();
  const bool started = app::start_worker(
      *this, [sender, target = screens::account_guard::target_of(*this), done = worker_done()]() {
        LinkedAccountsResult result = [&]() -> LinkedAccountsResult {
          auto core = screens::account_guard::open_for(target);
          if (!core) return std::unexpected(std::move(core.error()));
          auto accounts = core->linked_accounts();
          if (!accounts) return std::unexpected(accounts.error().to_string());
          return std::move(*accounts);
        }();
        (void)sender->send(std::move(result));
        // Called after the send, so the result is already waiting when completion is signalled.
        done();
      });
  // A failed start is sent as an ordinary result, so the next poll ends the job and reports it
  // like any other error.
  if (!started)
    (void)sender->send(std::unexpected(
        tr("Не удалось запустить загрузку аккаунтов", "Could not start loading the accounts")));
}

// Takes in a finished load, then shows one of three states: an error, nothing while loading, or
// the list. An error from a reload leaves an older list in place and is shown only when there is
// no list.
void MessengerApp::linked_accounts_ui(Ui &ui, bool full) {
  if (linked_accounts_job.running()) {
    auto polled = linked_accounts_job.poll();
    if (auto *accounts = std::get_if<1>(&polled)) {
      if (*accounts)
        linked_accounts = std::move(**accounts);
      else
        linked_accounts_error = std::move(accounts->error());
    } else if (std::holds_alternative<JobLost>(polled)) {
      linked_accounts_error = tr("Список аккаунтов недоступен", "Account list is unavailable");
    }
  }
  if (!linked_accounts) {
    // An error stops the automatic loading; without this check a failing load would start again
    // frame after frame. Only the full view offers the retry, and the compact one draws nothing.
    if (linked_accounts_error) {
      if (!full) return;
      text_line(ui, *linked_accounts_error, muted);
      if (ui.button(tr("Обновить список", "Reload accounts")).clicked) load_linked_accounts();
      return;
    }
    load_linked_accounts();
    return;
  }
  const LinkedAccounts accounts = *linked_accounts;
  const bool busy = security_job.running() || account_switch_in_progress;
  // Without a profile or its public id no row counts as active, and every account gets a button.
  const std::optional<int64_t> current =
      active_profile ? active_profile->public_user_id : std::nullopt;
  // Only noted in the loop and acted on at the end, so all the rows and the add button are drawn
  // before the switch starts.
  std::optional<int64_t> chosen;
  for (const auto &account : accounts.accounts) {
    const std::string name = linked_account_display_name(account.username);
    if (current && *current == account.public_user_id) {
      text_line(ui, name + " \xC2\xB7 " + tr("Активен", "Active"), ui.visuals().weak_text());
      continue;
    }
    // The id scope comes from the account's number, so the rows stay distinct even if two names
    // look the same.
    ui.push_id(std::to_string(account.public_user_id), [&](Ui &row) {
      row.set_enabled(!busy);
      const auto response = row.button(name);
      if (ui::probe::recording(row.ctx()))
        ui::probe::record(row.ctx(), "linked-account#" + std::to_string(account.public_user_id),
                          response);
      if (response.clicked && !busy) chosen = account.public_user_id;
    });
  }
  if (full && accounts.can_add &&
      buttons::text_button(ui, tr("Добавить аккаунт", "Add account"), !busy, "profile-add-account")
          .clicked)
    child_account_open = true;
  if (chosen) start_account_switch(*chosen);
}

// `busy` is what holds back a second submission: submit_child_account starts `security_job`
// without checking whether it is running.
void MessengerApp::child_account_contents(Ui &ui, bool busy) {
  ui.set_enabled(!busy);
  if (account_ui::registration_form(ui, english(), child_account_draft, !busy))
    submit_child_account();
  if (child_account_error) text_line(ui, *child_account_error, error_red);
}

void MessengerApp::submit_child_account() {
  if (!active_profile) return;
  // The one phone rule of the sign-in screens; the request gets the texts as typed.
  if (!registration_phone::normalized_phone(child_account_draft.phone)) {
    child_account_error = tr("Введите корректный номер телефона", "Enter a valid phone number");
    return;
  }
  // Wipes the password when the last owner lets go, whether the worker ran or failed to start.
  // Holding it by shared pointer means copies of the worker's closure share one password instead
  // of duplicating it.
  struct Draft {
    client_core::models::RegistrationDraft texts;
    ~Draft() { client_core::crypto::wipe(texts.password); }
  };
  auto copy = std::make_shared<Draft>();
  copy->texts = child_account_draft;
  auto sender =
      std::make_shared<common::channel::Sender<SecurityWorkerMessage>>(security_job.start());
  child_account_error.reset();
  // The token keeps the state's end waiting for the thread; the frame polls the slot itself.
  const bool started =
      app::start_worker(*this, [sender, copy, target = screens::account_guard::target_of(*this),
                                done = worker_done()]() {
        std::expected<void, std::string> result;
        {
          auto core = screens::account_guard::open_for(target);
          if (!core) {
            result = std::unexpected(std::move(core.error()));
          } else if (auto created = core->create_child_account(copy->texts); !created) {
            result = std::unexpected(created.error().to_string());
          }
        }
        (void)sender->send(
            SecurityWorkerMessage{security_worker::ChildAccountCreated{std::move(result)}});
        done();
      });
  // Answers through the same channel, so a job that never got its thread still finishes with an
  // error.
  if (!started)
    (void)sender->send(SecurityWorkerMessage{security_worker::ChildAccountCreated{
        std::unexpected(tr("Не удалось запустить фоновую операцию безопасности",
                           "Could not start the background security operation"))}});
}

} // namespace app
